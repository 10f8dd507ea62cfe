// The composer under the log: the message field with the tab's draft, Enter to
// send, and the stop button; a message written while the tab answers waits in
// its queue.

import { drawChatLog } from "./chat_log.js";
import { sendMessage, stopTab } from "./chat_send.js";
import { escapeHtml } from "./html.js";
import { joinBlank } from "./text.js";

export const COMPOSER_PLACEHOLDER = "Sorunuzu yazın (ör. kira tespit davasında hakkaniyet indirimi hakkında Yargıtay kararları)";

export function composerHtml(tab) {
  return (
    '<form class="chat-composer" id="chat-composer">' +
    `<textarea class="field" id="chat-input" rows="2" aria-label="Mesaj" placeholder="${escapeHtml(COMPOSER_PLACEHOLDER)}"></textarea>` +
    `<button type="submit" class="btn-primary" id="chat-send">${tab.busy ? "Sıraya ekle" : "Gönder"}</button>` +
    `<button type="button" class="btn-ghost" id="chat-stop"${tab.busy ? "" : " hidden"}>■ Durdur</button>` +
    "</form>"
  );
}

export function wireComposer(screen, tab) {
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
}

export function submitComposer(tab) {
  const input = document.getElementById("chat-input");
  if (!input) return;
  const text = input.value.trim();
  if (text === "") return;
  input.value = "";
  tab.draft = "";
  if (tab.busy) {
    tab.queued = joinBlank(tab.queued, text);
    drawChatLog();
    return;
  }
  sendMessage(text, tab);
}
