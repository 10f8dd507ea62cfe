// The composer under the log: the message field with the tab's draft, Enter to
// send, and the stop button; a message written while the tab answers waits in
// its queue.

import { drawChatLog } from "./chat_log.js";
import { sendMessage } from "./chat_send.js";
import { joinBlank } from "./text.js";

export const COMPOSER_PLACEHOLDER = "Sorunuzu yazın (ör. kira tespit davasında hakkaniyet indirimi hakkında Yargıtay kararları)";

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
