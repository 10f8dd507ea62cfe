// The controls inside the log: editing a question, answering again, the queue
// of waiting messages and the stalled answer's buttons.

import { invokeCounted } from "./bridge.js";
import { setActivity } from "./chat_activity.js";
import { focusComposer } from "./chat_header.js";
import { drawChatLog } from "./chat_log.js";
import { interjectQueued, rewindAndSend, stopTab } from "./chat_send.js";
import { currentTab } from "./chat_tabs.js";
import { joinBlank } from "./text.js";

function onLogClick(e) {
  const tab = currentTab;
  const b = e.target instanceof Element ? e.target.closest("[data-chat-action]") : null;
  if (b) {
    switch (b.dataset.chatAction) {
      case "edit":
        tab.editing = Number(b.dataset.index);
        tab.editText = undefined;
        drawChatLog();
        focusEditField(tab.editing);
        break;
      case "edit-cancel":
        tab.editing = undefined;
        tab.editText = undefined;
        drawChatLog();
        break;
      case "retry": {
        let at = -1;
        for (let i = tab.log.length - 1; i >= 0 && at < 0; i--) if (tab.log[i].role === "user") at = i;
        if (at >= 0) rewindAndSend(tab, at, tab.log[at].text);
        break;
      }
      case "queue-cancel":
        tab.queued = "";
        drawChatLog();
        break;
      case "queue-edit": {
        const input = document.getElementById("chat-input");
        const text = joinBlank(tab.queued, input ? input.value : "");
        if (input) input.value = text;
        tab.draft = text;
        tab.queued = "";
        drawChatLog();
        focusComposer();
        break;
      }
      case "queue-interject":
        interjectQueued(tab);
        break;
      case "queue-stop-send":
      case "stall-stop":
        stopTab(tab);
        break;
      case "keep-waiting":
        tab.stalled = false;
        setActivity(tab, "Bekleniyor");
        drawChatLog();
        invokeCounted("chat_keep_waiting", { tab: tab.id }).catch(() => {});
        break;
    }
    return;
  }
}

function focusEditField(index) {
  const field = document.querySelector(`#chat-log .chat-edit-input[data-index="${index}"]`);
  if (field) field.focus();
}

function onLogInput(e) {
  const t = e.target;
  if (t instanceof HTMLTextAreaElement && t.classList.contains("chat-edit-input")) currentTab.editText = t.value;
}

function onLogKey(e) {
  const t = e.target;
  if (!(t instanceof HTMLTextAreaElement) || !t.classList.contains("chat-edit-input")) return;
  if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
    e.preventDefault();
    submitEdit(t.closest("form"));
  }
}

function onLogSubmit(e) {
  const form = e.target;
  if (!(form instanceof HTMLFormElement) || !form.classList.contains("chat-edit")) return;
  e.preventDefault();
  submitEdit(form);
}

function submitEdit(form) {
  if (!form) return;
  const field = form.querySelector(".chat-edit-input");
  const text = field ? field.value.trim() : "";
  if (text === "") return;
  rewindAndSend(currentTab, Number(form.dataset.editIndex), text);
}

export function wireLogControls(log) {
  log.addEventListener("click", onLogClick);
  log.addEventListener("input", onLogInput);
  log.addEventListener("keydown", onLogKey);
  log.addEventListener("submit", onLogSubmit);
}
