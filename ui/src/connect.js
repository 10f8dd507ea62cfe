// The connect screen («Yapay zekâ bağla»): the AI applications found on this
// computer, and the research server's entry in their configuration written
// or removed (set_client).

import { appState, setCurrentScreen } from "./app_state.js";
import { invokeCounted, openExternal } from "./bridge.js";
import { screenElement, showFlash } from "./flash.js";
import { clientGuides, renderGuide, wireGuide } from "./guides.js";
import { errorText, escapeHtml } from "./html.js";
import { registerScreen, renderLayout } from "./layout.js";
import { isAgentProvider } from "./providers.js";

const ADDED = "Vadri Zelvo eklendi. Uygulamayı yeniden başlatın.";
const REMOVED = "Vadri Zelvo kaldırıldı.";

// The screen's record for the run: the guides opened under their cards.
const connectState = { openGuides: new Set() };

const TILES = Object.freeze([
  ["Bağla'ya basın", "Kullandığınız programın satırındaki «Bağla» düğmesi."],
  ["Programı yeniden açın", "Programı tamamen kapatıp tekrar açın; Vadri Zelvo hazırdır."],
  ["Sorunuzu sorun", "Program, cevap verirken Vadri Zelvo'da arama yapar."],
]);

function agentMissing(id) {
  return isAgentProvider(id) && !(appState && Array.isArray(appState.agents) && appState.agents.includes(id));
}

function clientCardHtml(c) {
  const id = escapeHtml(c.id);
  const label = escapeHtml(c.label);
  const path = typeof c.path === "string" && c.path !== "" ? c.path : null;
  const guide = !c.installed && Object.hasOwn(clientGuides, c.id) ? clientGuides[c.id] : null;
  const open = guide && connectState.openGuides.has(c.id);
  const note =
    c.connected && agentMissing(c.id)
      ? `<p class="connect-note">${label}'ın kendi penceresinde hazır. Vadri Zelvo'nun Sohbet ekranında da kullanmak için komut aracını kurun: ` +
        `<button type="button" class="link-button" data-connect-settings>Ayarlar</button> › model sağlayıcısında ${label}'ı seçin.</p>`
      : "";
  const action = c.connected
    ? `<button type="button" class="btn-ghost" data-client-action="remove" data-client="${id}">Bağlantıyı kaldır</button>`
    : `<button type="button" class="btn-primary" data-client-action="add" data-client="${id}"${c.installed ? "" : " disabled"}>Bağla</button>`;
  return (
    `<div class="card connect-card" id="client-${id}">` +
    '<div class="connect-row"><div class="connect-main">' +
    `<p class="connect-label">${label}` +
    (c.connected ? ' <span class="badge badge-ok">Bağlı</span>' : "") +
    (c.installed ? "" : ' <span class="badge badge-err">Bulunamadı</span>') +
    "</p>" +
    `<p class="connect-path text-xs text-muted" title="${escapeHtml(path ?? "")}">${escapeHtml(path ?? "—")}</p>` +
    "</div>" +
    '<div class="connect-buttons">' +
    (guide ? `<button type="button" class="btn-ghost" data-client-guide="${id}" aria-expanded="${open ? "true" : "false"}">Nasıl kurulur?</button>` : "") +
    action +
    "</div></div>" +
    note +
    (guide ? `<div class="connect-guide" data-guide-of="${id}"${open ? "" : " hidden"}>${renderGuide(guide)}</div>` : "") +
    "</div>"
  );
}

function drawClients(list, clients) {
  const items = Array.isArray(clients) ? clients.filter((c) => c && typeof c === "object" && typeof c.id === "string") : [];
  list.innerHTML = items.map(clientCardHtml).join("");
  wireGuide(list, openExternal, (m) => showFlash(m, true));
  for (const b of list.querySelectorAll("[data-connect-settings]")) {
    b.addEventListener("click", () => {
      setCurrentScreen("settings");
      renderLayout();
    });
  }
  for (const b of list.querySelectorAll("[data-client-guide]")) {
    b.addEventListener("click", () => {
      const id = b.dataset.clientGuide;
      const panel = list.querySelector(`[data-guide-of="${CSS.escape(id)}"]`);
      panel.hidden = !panel.hidden;
      b.setAttribute("aria-expanded", String(!panel.hidden));
      if (panel.hidden) connectState.openGuides.delete(id);
      else connectState.openGuides.add(id);
    });
  }
  for (const b of list.querySelectorAll("[data-client-action]")) {
    b.addEventListener("click", () => setClient(list, b, b.dataset.client, b.dataset.clientAction === "add"));
  }
}

async function setClient(list, button, id, connect) {
  button.disabled = true;
  let clients;
  try {
    clients = await invokeCounted("set_client", { id, connect });
  } catch (err) {
    button.disabled = false;
    showFlash(errorText(err));
    return;
  }
  if (list.isConnected) drawClients(list, clients);
  showFlash(connect ? ADDED : REMOVED, true);
}

async function loadClients(list) {
  let clients;
  try {
    clients = await invokeCounted("list_clients");
  } catch (err) {
    if (list.isConnected) showFlash(errorText(err));
    return;
  }
  if (list.isConnected) drawClients(list, clients);
}

export function renderConnect() {
  const screen = screenElement();
  screen.innerHTML =
    '<div class="connect-screen">' +
    '<div class="connect-head"><h1 class="screen-title">Yapay zekâ bağla</h1>' +
    '<button type="button" class="btn-ghost" id="connect-rescan">↻ Yeniden tara</button></div>' +
    "<p class=\"wizard-text\">Kullandığınız yapay zekâ programına Vadri Zelvo'yu ekleyin; sorularınızı Vadri Zelvo'daki karar ve mevzuata dayanarak yanıtlasın.</p>" +
    `<ol class="connect-tiles">${TILES.map(([title, text], i) => `<li class="card connect-tile"><p class="connect-tile-title"><span class="connect-tile-number">${i + 1}</span>${escapeHtml(title)}</p><p class="text-muted">${escapeHtml(text)}</p></li>`).join("")}</ol>` +
    '<p class="settings-note">«Bulunamadı» yazan program bu bilgisayarda kurulu değildir; yanındaki «Nasıl kurulur?» adım adım anlatır.</p>' +
    '<div class="connect-list" id="connect-list">Yükleniyor…</div>' +
    "</div>";
  const list = screen.querySelector("#connect-list");
  screen.querySelector("#connect-rescan").addEventListener("click", () => loadClients(list));
  loadClients(list);
}

registerScreen("connect", renderConnect);
