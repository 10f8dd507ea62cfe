// The main layout: sidebar with the navigation, update banner, page-level
// flash box, the group's tab bar, the screen, and the footer; the navigation
// between screens; and the screen table in which every screen registers.

import { appState, currentScreen, lastGroupTab, rememberGroupTab, setCurrentScreen } from "./app_state.js";
import { invokeCounted } from "./bridge.js";
import { dropPendingFlash } from "./flash.js";
import { escapeHtml } from "./html.js";
import { LOGO, icon } from "./icons.js";
import { renderUpdateBanner } from "./update.js";

const NAV_ENTRIES = Object.freeze([
  { id: "account", icon: "user" },
  { id: "search", label: "Hızlı Arama", icon: "search" },
  { id: "library", label: "Evraklarım", icon: "folder" },
  { id: "chat", label: "Sohbet", icon: "chat" },
  { id: "uyap", label: "Portallar", icon: "scales" },
  { id: "settings", label: "Ayarlar", icon: "gear" },
]);

export const groupTabs = Object.freeze({
  uyap: [
    { id: "uyap", label: "UYAP", subtitle: "Avukat Portal", icon: "scales" },
    { id: "uets", label: "UETS", subtitle: "Elektronik tebligat", icon: "envelope" },
    { id: "bilirkisi", label: "Bilirkişi", subtitle: "Atanan dosyalar", icon: "docSearch" },
    { id: "arabulucu", label: "Arabulucu", subtitle: "Arabuluculuk işleri", icon: "bubbles" },
    { id: "vatandas", label: "Vatandaş", subtitle: "Kendi dosyalarınız", icon: "idCard" },
  ],
  settings: [
    { id: "settings", label: "Genel", subtitle: "Sağlayıcı ve görünüm", icon: "gear" },
    { id: "connect", label: "Yapay zekâ bağla", subtitle: "Yapay zekâ programları", icon: "link" },
  ],
});

// The group remembered across visits: the portals.
const REMEMBERED_GROUP = "uyap";

// The screen table, the one place where a screen plugs in: a screen's module
// registers its id with its drawing function and, for a navigation entry,
// what the entry's button does before the screen is drawn. The layout draws
// the screen of `currentScreen` from here (an unknown id draws `account`).
const SCREENS = new Map(); // id -> { render, onNavigate }

export function registerScreen(id, render, { onNavigate } = {}) {
  if (SCREENS.has(id)) throw new Error(`screen ${id} is registered twice`);
  SCREENS.set(id, { render, onNavigate });
}

// The setup wizard draws in place of the whole layout while `shown()` holds.
let wizard = { shown: () => false, render: () => {} };

export function registerWizard(shown, render) {
  wizard = { shown, render };
}

// Draws the current screen into the screen container again.
export function drawScreen() {
  (SCREENS.get(currentScreen) ?? SCREENS.get("account")).render();
}

function groupOf(screen) {
  for (const [group, tabs] of Object.entries(groupTabs)) {
    if (tabs.some((t) => t.id === screen)) return group;
  }
  return screen;
}

function navLabel(entry) {
  if (entry.id === "account") return appState && appState.profile ? "Hesabım" : "Giriş";
  return entry.label;
}

function tabBarHtml(group) {
  const tabs = Object.hasOwn(groupTabs, group) ? groupTabs[group] : null;
  if (!tabs) return "";
  const buttons = tabs
    .map((t) => {
      const current = t.id === currentScreen;
      return (
        `<button type="button" class="group-tab${current ? " group-tab-current" : ""}" data-tab="${t.id}"${current ? ' aria-current="page"' : ""}>` +
        `${icon(t.icon)}<span class="group-tab-text"><span class="group-tab-label">${escapeHtml(t.label)}</span>` +
        `<span class="group-tab-subtitle">${escapeHtml(t.subtitle)}</span></span></button>`
      );
    })
    .join("");
  return `<div class="group-tabs" id="group-tabs">${buttons}</div>`;
}

function footerHtml() {
  const name = appState && appState.profile && appState.profile.name ? appState.profile.name : "Giriş yapılmadı";
  const service = `${appState ? appState.base_url : ""} · v${appState ? appState.version : ""}`;
  return (
    '<footer class="footer" id="footer">' +
    `<span class="footer-user" id="footer-user">${escapeHtml(name)}</span>` +
    `<span class="footer-service" id="footer-service">${escapeHtml(service)}</span>` +
    "</footer>"
  );
}

export function navigate(id) {
  const entry = SCREENS.get(id);
  if (entry && entry.onNavigate) entry.onNavigate();
  const drawer = document.getElementById("doc-drawer");
  if (drawer) drawer.remove();
  setCurrentScreen(Object.hasOwn(lastGroupTab, id) ? lastGroupTab[id] : id);
  renderLayout();
}

// The screen the layout last drew: a flash belongs to the screen it was shown on.
let drawnScreen = null;

export function renderLayout() {
  const app = document.getElementById("app");
  dropPendingFlash(drawnScreen === currentScreen);
  if (wizard.shown()) {
    wizard.render();
    return;
  }
  const group = groupOf(currentScreen);
  if (group === REMEMBERED_GROUP) rememberGroupTab(group, currentScreen);
  drawnScreen = currentScreen;

  const nav = NAV_ENTRIES.map((e) => {
    const current = e.id === group;
    return (
      `<button type="button" class="nav-item${current ? " nav-current" : ""}" data-nav="${e.id}"${current ? ' aria-current="true"' : ""}>` +
      `${icon(e.icon)}<span>${escapeHtml(navLabel(e))}</span></button>`
    );
  }).join("");
  app.innerHTML =
    '<div class="layout">' +
    '<aside class="sidebar">' +
    `<div class="brand">${LOGO}<span class="brand-name">Vadri <span class="accent">Zelvo</span></span></div>` +
    `<nav class="nav" aria-label="Bölümler">${nav}</nav>` +
    "</aside>" +
    '<div class="main">' +
    '<div class="update-banner" id="update-banner" hidden></div>' +
    '<div class="flash-box" id="flash" hidden></div>' +
    tabBarHtml(group) +
    '<main class="screen" id="screen"></main>' +
    "</div>" +
    "</div>" +
    footerHtml();

  for (const b of app.querySelectorAll("[data-nav]")) b.addEventListener("click", () => navigate(b.dataset.nav));
  for (const b of app.querySelectorAll("[data-tab]")) {
    b.addEventListener("click", () => {
      setCurrentScreen(b.dataset.tab);
      renderLayout();
    });
  }
  renderUpdateBanner();
  if (currentScreen !== "search") invokeCounted("search_hide").catch(() => {});
  drawScreen();
}
