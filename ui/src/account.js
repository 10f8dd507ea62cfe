// The account screen: for the signed-in user a dashboard that greets the
// lawyer and sums up the AI setup, the connected AI applications and the
// recent chats, with shortcuts to the other screens.

import { appState, setCurrentScreen } from "./app_state.js";
import { invokeCounted } from "./bridge.js";
import { privacyNote } from "./chat_header.js";
import { formatChatTime, openSavedChat } from "./chat_history.js";
import { featureCardsHtml } from "./feature_cards.js";
import { screenElement, showFlash } from "./flash.js";
import { errorText, escapeHtml } from "./html.js";
import { registerScreen, renderLayout } from "./layout.js";
import { loadAppState } from "./load_state.js";
import { chosenProvider, isAgentProvider, isApiKeyProvider, providerLabel, providerTable } from "./providers.js";
import { reopenWizard } from "./wizard_state.js";

export const quickAccess = Object.freeze([
  { screen: "search", icon: "🔎", label: "Hızlı Arama" },
  { screen: "uyap", icon: "⚖️", label: "UYAP" },
  { screen: "uets", icon: "📨", label: "UETS" },
  { screen: "vatandas", icon: "🏛️", label: "Vatandaş" },
  { screen: "bilirkisi", icon: "🧾", label: "Bilirkişi" },
  { screen: "arabulucu", icon: "🤝", label: "Arabulucu" },
]);

const RECENT_CHATS = 4;
const BAR_MAX_PX = 64;
const BAR_MIN_PX = 3;

// The greeting of the hour (0-23) and its emoji ("" for none).
export function greetingForHour(hour) {
  if (hour >= 5 && hour <= 10) return { text: "Günaydın", emoji: "☀️" };
  if (hour >= 11 && hour <= 13) return { text: "Tünaydın", emoji: "🌤️" };
  if (hour >= 14 && hour <= 17) return { text: "İyi günler", emoji: "" };
  if (hour >= 18 && hour <= 20) return { text: "İyi akşamlar", emoji: "🌆" };
  return { text: "İyi geceler", emoji: "🌙" };
}

// The local calendar date of a time in milliseconds, as a key.
function dayKey(time) {
  const d = new Date(time);
  return `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
}

// The chats of the last seven days (today and the six before it, oldest
// first), counted by the local calendar date of their last change.
export function renderChatBars(chats) {
  const now = new Date(Date.now());
  const days = [];
  for (let back = 6; back >= 0; back--) {
    const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - back, 12);
    days.push({ key: dayKey(d.getTime()), name: d.toLocaleDateString("tr-TR", { weekday: "short" }), count: 0 });
  }
  for (const c of Array.isArray(chats) ? chats : []) {
    const time = Number(c && c.updated_at);
    if (!Number.isFinite(time)) continue;
    const day = days.find((d) => d.key === dayKey(time));
    if (day) day.count++;
  }
  const highest = Math.max(1, ...days.map((d) => d.count));
  const columns = days.map(
    (d) =>
      '<div class="chat-bar">' +
      `<span class="chat-bar-count">${d.count > 0 ? d.count : ""}</span>` +
      `<span class="chat-bar-fill" style="height: ${Math.max(BAR_MIN_PX, (d.count / highest) * BAR_MAX_PX)}px"></span>` +
      `<span class="chat-bar-day">${escapeHtml(d.name)}</span>` +
      "</div>",
  );
  return `<div class="chat-bars" role="img" aria-label="Son 7 günde sohbet sayısı">${columns.join("")}</div>`;
}

function chosenReady(provider) {
  if (isAgentProvider(provider)) return Array.isArray(appState.agents) && appState.agents.includes(provider);
  if (isApiKeyProvider(provider)) return Array.isArray(appState.provider_keys) && appState.provider_keys.includes(provider);
  return true; // local
}

function modelText(provider) {
  const model = appState.settings && appState.settings.model;
  if (typeof model === "string" && model !== "") return model;
  if (isAgentProvider(provider)) return "ajanın varsayılan modeli";
  const entry = providerTable.find((p) => p.id === provider);
  return entry && entry.model ? entry.model : "model seçilmedi";
}

function screenButton(screen, html, cls = "link-button") {
  return `<button type="button" class="${cls}" data-screen="${screen}">${html}</button>`;
}

function headerHtml(profile) {
  const now = new Date(Date.now());
  const g = greetingForHour(now.getHours());
  const date = now.toLocaleDateString("tr-TR", { weekday: "long", day: "numeric", month: "long", year: "numeric" });
  return (
    '<div class="dashboard-header">' +
    `<div><h1 class="dashboard-greeting" id="dashboard-greeting">${escapeHtml(`${g.text}, ${profile && profile.name ? profile.name : ""}`)}${g.emoji ? ` ${g.emoji}` : ""}</h1>` +
    `<p class="text-muted" id="dashboard-date">${escapeHtml(date)}</p></div>` +
    '<div class="dashboard-actions">' +
    '<button type="button" class="btn-ghost" id="dashboard-guide">Kılavuzu aç</button>' +
    '<button type="button" class="btn-ghost" id="dashboard-logout">Çıkış yap</button>' +
    "</div></div>"
  );
}

function clientsCardHtml() {
  return (
    '<section class="card dashboard-card" id="dashboard-clients">' +
    '<h2 class="dashboard-card-title">Yapay zekâ programları</h2>' +
    '<div class="dashboard-clients" id="dashboard-clients-body">Yükleniyor…</div>' +
    screenButton("connect", "Yapay zekâ bağla →") +
    "</section>"
  );
}

function chatCardHtml() {
  const provider = chosenProvider();
  const ready = chosenReady(provider);
  const status = ready
    ? '<span class="status-dot status-ok"></span>Kullanıma hazır'
    : `<span class="status-dot status-warn"></span>${isAgentProvider(provider) ? "Kurulu değil — Ayarlar'da kurulum adımları var" : "API anahtarı girilmemiş"}`;
  return (
    '<section class="card dashboard-card" id="dashboard-chat">' +
    '<h2 class="dashboard-card-title">Uygulama içi sohbet</h2>' +
    `<p class="dashboard-provider">${escapeHtml(providerLabel(provider))}</p>` +
    `<p class="text-muted" id="dashboard-model">${escapeHtml(modelText(provider))}</p>` +
    `<p class="dashboard-status${ready ? " dashboard-ready" : " dashboard-not-ready"}" id="dashboard-status">${status}</p>` +
    '<div class="dashboard-row">' +
    (ready ? screenButton("chat", "Sohbete başla →") : screenButton("settings", "Ayarlara git →")) +
    '<button type="button" class="btn-ghost btn-small" id="dashboard-wizard" title="Yapay zekâyı değiştirmek ya da kurulumu baştan yapmak için">Kurulum sihirbazı</button>' +
    "</div></section>"
  );
}

function chatsCardHtml() {
  return (
    '<section class="card dashboard-card dashboard-wide" id="dashboard-chats">' +
    '<div class="dashboard-card-head"><h2 class="dashboard-card-title">Sohbetleriniz</h2><span class="text-muted" id="dashboard-chat-total"></span></div>' +
    '<div class="dashboard-chats">' +
    `<div><p class="dashboard-label">Son 7 gün</p><div id="dashboard-bars">${renderChatBars([])}</div></div>` +
    '<div><p class="dashboard-label">Son sohbetler</p><div id="dashboard-recent">…</div></div>' +
    "</div>" +
    `<p class="text-xs text-muted">🔒 ${escapeHtml(privacyNote)}</p>` +
    "</section>"
  );
}

function quickCardHtml() {
  const buttons = quickAccess.map((q) => screenButton(q.screen, `<span aria-hidden="true">${q.icon}</span> ${escapeHtml(q.label)}`, "btn-ghost quick-button"));
  return (
    '<section class="card dashboard-card" id="dashboard-quick">' +
    '<h2 class="dashboard-card-title">Hızlı erişim</h2>' +
    `<div class="quick-grid">${buttons.join("")}</div>` +
    "</section>"
  );
}

export function renderDashboard(profile) {
  const screen = screenElement();
  screen.innerHTML =
    '<div class="dashboard">' +
    headerHtml(profile) +
    '<div class="dashboard-grid">' +
    clientsCardHtml() +
    chatCardHtml() +
    chatsCardHtml() +
    quickCardHtml() +
    "</div>" +
    '<h2 class="dashboard-section-title">Vadri Zelvo ile neler yapabilirsiniz?</h2>' +
    featureCardsHtml() +
    `<p class="dashboard-footer text-xs text-muted">${escapeHtml(`Vadri Zelvo Masaüstü v${appState.version ?? ""} · Evraklar: ${appState.download_dir ?? ""}`)}</p>` +
    "</div>";
  wireDashboard(screen);
  loadClients(screen.querySelector("#dashboard-clients-body"));
  loadChats(screen.querySelector("#dashboard-chats"));
}

export function renderAccount() {
  renderDashboard(appState && appState.profile);
}

function wireDashboard(screen) {
  for (const b of screen.querySelectorAll("[data-screen]")) {
    b.addEventListener("click", () => {
      setCurrentScreen(b.dataset.screen);
      renderLayout();
    });
  }
  screen.querySelector("#dashboard-guide").addEventListener("click", () =>
    invokeCounted("open_url", { path: "/guide" }).catch((err) => showFlash(errorText(err))),
  );
  screen.querySelector("#dashboard-logout").addEventListener("click", logout);
  screen.querySelector("#dashboard-wizard").addEventListener("click", () => reopenWizard());
}

// Signing out brings the wizard back at its sign-in step. The state is
// reloaded even when the sign-out failed; its failure is shown on what the
// reload drew.
async function logout() {
  let failure = null;
  try {
    await invokeCounted("logout");
  } catch (err) {
    failure = err;
  }
  try {
    await loadAppState();
  } catch (err) {
    failure = failure ?? err;
  }
  if (failure !== null) showFlash(errorText(failure));
}

async function loadClients(body) {
  let clients;
  try {
    clients = await invokeCounted("list_clients");
  } catch {
    if (body.isConnected) body.textContent = "Okunamadı.";
    return;
  }
  if (!body.isConnected) return;
  const list = Array.isArray(clients) ? clients.filter((c) => c && typeof c === "object") : [];
  const connected = list.filter((c) => c.connected === true);
  const installed = list.filter((c) => c.installed === true).length;
  body.innerHTML =
    `<p class="dashboard-count"><span class="dashboard-big">${connected.length}</span> / ${installed} kurulu programa bağlı</p>` +
    (connected.length
      ? `<ul class="dashboard-connected">${connected.map((c) => `<li><span class="status-dot status-ok"></span>${escapeHtml(c.label)}</li>`).join("")}</ul>`
      : '<p class="dashboard-none">Henüz hiçbir programa bağlı değil.</p>');
}

async function loadChats(card) {
  let chats;
  try {
    chats = await invokeCounted("chat_list");
  } catch {
    return; // the card stays as first drawn
  }
  if (!card.isConnected) return;
  const list = Array.isArray(chats) ? chats.filter((c) => c && typeof c === "object") : [];
  card.querySelector("#dashboard-chat-total").textContent = `Toplam ${list.length} sohbet`;
  card.querySelector("#dashboard-bars").innerHTML = renderChatBars(list);
  const recent = card.querySelector("#dashboard-recent");
  if (list.length === 0) {
    recent.textContent = "Henüz sohbet yok.";
    return;
  }
  recent.innerHTML =
    '<ul class="dashboard-recent">' +
    list
      .slice(0, RECENT_CHATS)
      .map(
        (c, i) =>
          `<li><button type="button" class="link-button" data-recent="${i}">${escapeHtml(c.title)}</button>` +
          `<span class="text-xs text-muted">${escapeHtml(formatChatTime(c.updated_at))}</span></li>`,
      )
      .join("") +
    "</ul>";
  for (const b of recent.querySelectorAll("[data-recent]")) {
    b.addEventListener("click", () => {
      const chat = list[Number(b.dataset.recent)];
      setCurrentScreen("chat");
      renderLayout();
      openSavedChat(chat.id);
    });
  }
}

registerScreen("account", renderAccount);
