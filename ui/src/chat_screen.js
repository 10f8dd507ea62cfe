// The chat screen: its header, the sub-tabs and the strip of open tabs, the
// attachments, the log of the tab on screen with its sources column, and the
// composer; or, on the history sub-tab, the saved chats.

import { appState } from "./app_state.js";
import { invokeCounted } from "./bridge.js";
import { installAnswerBar, wireCardActions } from "./card_actions.js";
import { attachFromPicker, onChatDrop, showAttachedFolders, toggleCasePicker } from "./chat_attachments.js";
import { COMPOSER_PLACEHOLDER, submitComposer } from "./chat_composer.js";
import { installChatExport } from "./chat_export.js";
import { newTabButton, privacyNote, renderChatSubTabs, renderTabStrip, wireChatSubTabs, wireNewTabButton, wireTabStrip } from "./chat_header.js";
import { renderChatHistory } from "./chat_history.js";
import { drawChatLog, keepLogEntries } from "./chat_log.js";
import { wireLogControls } from "./chat_log_controls.js";
import { stopTab } from "./chat_send.js";
import { chatSubTab, currentTab } from "./chat_tabs.js";
import { setChatDropHandler } from "./drop.js";
import { screenElement, showFlash } from "./flash.js";
import { errorText, escapeHtml } from "./html.js";
import { navigate, registerScreen } from "./layout.js";
import { chosenProvider, isApiKeyProvider, modelLine, providerLabel } from "./providers.js";

// The chat's document-wide listeners: drops, the answers' action bars and the
// whole-chat export.
export function installChatListeners() {
  setChatDropHandler(onChatDrop);
  installAnswerBar();
  installChatExport();
}

function keyNotice() {
  const provider = chosenProvider();
  const keys = appState && Array.isArray(appState.provider_keys) ? appState.provider_keys : [];
  if (!isApiKeyProvider(provider) || keys.includes(provider)) return "";
  return (
    `<p>Bu sohbet ekranı kendi API anahtarınızla çalışır ve ${escapeHtml(providerLabel(provider))} için anahtar kayıtlı değil. ` +
    '<button type="button" class="link-button" id="chat-open-settings">Ayarlar</button>\'dan anahtar girin.</p>' +
    '<p class="text-xs">Anahtar istemeyen seçenekler: bilgisayarınızda kurulu Claude Code, Cursor (cursor-agent) ya da OpenCode.</p>'
  );
}

export function renderChat() {
  if (chatSubTab === "history") {
    renderChatHistory();
    return;
  }
  const tab = currentTab;
  tab.done = false;
  const screen = screenElement();
  const notice = keyNotice();
  keepLogEntries();
  screen.innerHTML =
    '<div class="chat-screen">' +
    '<div class="chat-header">' +
    `<p class="screen-title">Sohbet${tab.title ? ` — ${escapeHtml(tab.title)}` : ""}</p>` +
    `<span class="chat-model text-xs text-muted" id="chat-model">${escapeHtml(modelLine(tab))}</span>` +
    '<span class="chat-header-buttons"><button type="button" class="btn-ghost" id="chat-export" data-chat-export title="Tüm sohbeti kaydet / yazdır" aria-label="Tüm sohbeti kaydet / yazdır" hidden>⇩</button>' +
    newTabButton() +
    "</span></div>" +
    renderChatSubTabs() +
    renderTabStrip() +
    `<div class="chat-notices" id="chat-notices"${notice ? "" : " hidden"}>${notice}</div>` +
    '<div class="chat-attachments" id="chat-attachments"><span class="text-sm">Bağlı klasör ve dosyalar:</span>' +
    '<span class="chat-folders" id="chat-folders"></span>' +
    '<span class="chat-attach-menu-holder">' +
    '<button type="button" class="btn-ghost" id="chat-attach-menu" aria-haspopup="true" aria-expanded="false" aria-controls="chat-attach-items" title="Bilgisayarınızdan bir klasör ya da evraklar seçin">+ Yerel klasör / dosya</button>' +
    '<span class="chat-attach-items" id="chat-attach-items" hidden>' +
    '<button type="button" data-attach="folder"><span>Klasör seç</span><span class="text-xs text-muted">İçindeki bütün evraklar</span></button>' +
    '<button type="button" data-attach="files"><span>Dosya seç</span><span class="text-xs text-muted">⌘ (Windows\'ta Ctrl) ile birden çok seçebilirsiniz</span></button>' +
    "</span></span>" +
    '<button type="button" class="btn-ghost" id="chat-case-toggle" aria-expanded="false" aria-controls="chat-case-picker" title="Portallardan indirdiğiniz dosyalardan birini seçin">+ Vadri Zelvo dosyaları</button>' +
    "</div>" +
    '<div class="chat-case-picker" id="chat-case-picker" hidden></div>' +
    '<div class="chat-body"><div class="chat-log" id="chat-log"></div>' +
    '<aside class="chat-sources" id="chat-sources" hidden></aside></div>' +
    '<form class="chat-composer" id="chat-composer">' +
    `<textarea class="field" id="chat-input" rows="2" aria-label="Mesaj" placeholder="${escapeHtml(COMPOSER_PLACEHOLDER)}"></textarea>` +
    `<button type="submit" class="btn-primary" id="chat-send">${tab.busy ? "Sıraya ekle" : "Gönder"}</button>` +
    `<button type="button" class="btn-ghost" id="chat-stop"${tab.busy ? "" : " hidden"}>■ Durdur</button>` +
    "</form>" +
    `<p class="chat-privacy text-xs text-muted">🔒 ${escapeHtml(privacyNote)} API anahtarınız da yalnızca bu bilgisayarın anahtar zincirindedir.</p>` +
    "</div>";

  drawChatLog();
  setChatDropHandler(onChatDrop);
  wireChatScreen(screen, tab);
  invokeCounted("chat_folders", { tab: tab.id }).then(
    (paths) => showAttachedFolders(tab, paths, false),
    () => {},
  );
}

function wireChatScreen(screen, tab) {
  wireChatSubTabs(screen);
  wireTabStrip(screen);
  wireNewTabButton(screen);
  const settings = screen.querySelector("#chat-open-settings");
  if (settings) settings.addEventListener("click", () => navigate("settings"));

  const input = screen.querySelector("#chat-input");
  input.value = tab.draft || "";
  input.addEventListener("input", () => {
    tab.draft = input.value;
  });
  input.addEventListener("keydown", (e) => {
    if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      submitComposer(tab);
    }
  });
  screen.querySelector("#chat-composer").addEventListener("submit", (e) => {
    e.preventDefault();
    submitComposer(tab);
  });
  screen.querySelector("#chat-stop").addEventListener("click", () => stopTab(tab));

  const menu = screen.querySelector("#chat-attach-menu");
  const items = screen.querySelector("#chat-attach-items");
  menu.addEventListener("click", () => {
    const open = menu.getAttribute("aria-expanded") !== "true";
    menu.setAttribute("aria-expanded", String(open));
    items.hidden = !open;
  });
  for (const b of items.querySelectorAll("[data-attach]")) {
    b.addEventListener("click", () => {
      menu.setAttribute("aria-expanded", "false");
      items.hidden = true;
      attachFromPicker(tab, b.dataset.attach === "files");
    });
  }
  screen.querySelector("#chat-case-toggle").addEventListener("click", () => toggleCasePicker(tab));
  screen.querySelector("#chat-folders").addEventListener("click", (e) => {
    const b = e.target instanceof Element ? e.target.closest("[data-detach]") : null;
    if (!b) return;
    invokeCounted("chat_detach_folder", { tab: tab.id, path: b.dataset.detach }).then(
      (paths) => showAttachedFolders(tab, paths, true),
      (err) => showFlash(errorText(err)),
    );
  });

  const log = screen.querySelector("#chat-log");
  wireLogControls(log);
  wireCardActions(log);
}

registerScreen("chat", renderChat);
