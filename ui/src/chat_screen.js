// The chat screen: its header, the sub-tabs and the strip of open tabs, the
// attachments, the log of the tab on screen with its sources column, and the
// composer; or, on the history sub-tab, the saved chats.

import { appState } from "./app_state.js";
import { invokeCounted } from "./bridge.js";
import { installAnswerBar, wireCardActions } from "./card_actions.js";
import { attachmentsHtml, onChatDrop, showAttachedFolders, wireAttachments } from "./chat_attachments.js";
import { composerHtml, wireComposer } from "./chat_composer.js";
import { installChatExport } from "./chat_export.js";
import { focusComposer, newTabButton, privacyNote, renderChatSubTabs, renderTabStrip, wireChatSubTabs, wireNewTabButton, wireTabStrip } from "./chat_header.js";
import { renderChatHistory } from "./chat_history.js";
import { drawChatLog } from "./chat_log.js";
import { wireLogControls } from "./chat_log_controls.js";
import { chatScreenElement, chatSubTab, currentTab } from "./chat_tabs.js";
import { setChatDropHandler } from "./drop.js";
import { escapeHtml } from "./html.js";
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
  const screen = chatScreenElement();
  const notice = keyNotice();
  // Coming to the chat from elsewhere (a navigation draws a new screen): the
  // composer takes the focus. A redraw of the chat itself leaves it to its caller.
  const arriving = !(screen.firstElementChild && screen.firstElementChild.classList.contains("chat-screen"));
  const html =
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
    attachmentsHtml() +
    '<div class="chat-body"><div class="chat-log" id="chat-log"></div>' +
    '<aside class="chat-sources" id="chat-sources" hidden></aside></div>' +
    composerHtml(tab) +
    `<p class="chat-privacy text-xs text-muted">🔒 ${escapeHtml(privacyNote)} API anahtarınız da yalnızca bu bilgisayarın anahtar zincirindedir.</p>` +
    "</div>";
  if (!redrawAroundLog(screen, html)) screen.innerHTML = html;

  drawChatLog();
  setChatDropHandler(onChatDrop);
  wireChatScreen(screen, tab);
  if (arriving) focusComposer();
  invokeCounted("chat_folders", { tab: tab.id }).then(
    (paths) => showAttachedFolders(tab, paths, false),
    () => {},
  );
}

// A chat screen drawn again keeps its log and sources in place and rewrites
// what is around them: a log taken out of the page and put back is laid out
// and styled again whole, for seconds after a long answer.
function redrawAroundLog(screen, html) {
  const shown = screen.firstElementChild;
  const bodyOf = (el) => Array.from(el.children).find((c) => c.classList.contains("chat-body")) || null;
  const body = shown && shown.classList.contains("chat-screen") ? bodyOf(shown) : null;
  if (!body) return false;
  const t = document.createElement("template");
  t.innerHTML = html;
  const fresh = t.content.firstElementChild;
  const freshBody = bodyOf(fresh);
  for (const el of Array.from(shown.children)) if (el !== body) el.remove();
  let before = true;
  for (const el of Array.from(fresh.children)) {
    if (el === freshBody) before = false;
    else if (before) body.before(el);
    else shown.append(el);
  }
  return true;
}

function wireChatScreen(screen, tab) {
  wireChatSubTabs(screen);
  wireTabStrip(screen);
  wireNewTabButton(screen);
  const settings = screen.querySelector("#chat-open-settings");
  if (settings) settings.addEventListener("click", () => navigate("settings"));

  wireComposer(screen, tab);
  wireAttachments(screen, tab);

  const log = screen.querySelector("#chat-log");
  if (log.__wired) return;
  log.__wired = true;
  wireLogControls(log);
  wireCardActions(log);
}

registerScreen("chat", renderChat);
