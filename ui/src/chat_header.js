// What the chat screen and its history share above their content: the
// sub-tabs, the strip of open tabs, the new-tab button and the privacy note.

import { chatSubTab, chatTabs, closeChatTab, currentTab, maxChatTabs, newChatTab, selectChatTab, showChatSubTab, tabLabel, tabLimitMessage } from "./chat_tabs.js";
import { escapeHtml } from "./html.js";
import { drawScreen } from "./layout.js";

export const privacyNote = "Sohbetleriniz yalnızca bu bilgisayarda saklanır; Vadri Zelvo'ya gönderilmez.";

export function focusComposer() {
  const input = document.getElementById("chat-input");
  if (input) input.focus();
}

export function renderTabStrip() {
  const closable = chatTabs.length > 1;
  const chips = chatTabs
    .map((t, i) => {
      const current = t === currentTab;
      const mark = t.busy
        ? '<span class="spinner chat-tab-spinner" title="Yanıt yazılıyor"></span>'
        : t.done
          ? '<span class="chat-tab-done" title="Yanıt tamamlandı"></span>'
          : "";
      return (
        `<span class="chat-tab${current ? " chat-tab-current" : ""}">` +
        `<button type="button" class="chat-tab-select" data-tab-index="${i}"${current ? ' aria-current="true"' : ""}>${mark}<span class="chat-tab-label">${escapeHtml(tabLabel(t))}</span></button>` +
        (closable ? `<button type="button" class="chat-tab-close" data-tab-close="${i}" aria-label="Sohbeti kapat" title="Sohbeti kapat">×</button>` : "") +
        "</span>"
      );
    })
    .join("");
  return `<div class="chat-tabs" id="chat-tabs">${chips}</div>`;
}

export function renderChatSubTabs() {
  const tab = (id, label) =>
    `<button type="button" class="chat-subtab${chatSubTab === id ? " chat-subtab-current" : ""}" data-subtab="${id}"${chatSubTab === id ? ' aria-current="true"' : ""}>${label}</button>`;
  return `<div class="chat-subtabs" id="chat-subtabs">${tab("chat", "Sohbet")}${tab("history", "Geçmiş sohbetler")}</div>`;
}

export function wireChatSubTabs(root) {
  for (const b of root.querySelectorAll("[data-subtab]")) {
    b.addEventListener("click", () => {
      showChatSubTab(b.dataset.subtab);
      drawScreen();
      focusComposer();
    });
  }
}

export function wireTabStrip(root) {
  for (const b of root.querySelectorAll("[data-tab-index]")) {
    b.addEventListener("click", () => {
      const tab = chatTabs[Number(b.dataset.tabIndex)];
      if (!tab) return;
      selectChatTab(tab);
      drawScreen();
      focusComposer();
    });
  }
  for (const b of root.querySelectorAll("[data-tab-close]")) {
    b.addEventListener("click", () => {
      const tab = chatTabs[Number(b.dataset.tabClose)];
      if (!tab) return;
      closeChatTab(tab);
      drawScreen();
    });
  }
}

// Draws the strip again (a turn that starts shows its spinner at once).
export function refreshTabStrip() {
  const strip = document.getElementById("chat-tabs");
  if (!strip) return;
  const t = document.createElement("template");
  t.innerHTML = renderTabStrip();
  const fresh = t.content.firstElementChild;
  strip.replaceWith(fresh);
  wireTabStrip(fresh);
}

export function newTabButton() {
  const full = chatTabs.length >= maxChatTabs;
  return `<button type="button" class="btn-ghost" id="chat-new"${full ? ` disabled title="${escapeHtml(tabLimitMessage)}"` : ""}>Yeni sohbet</button>`;
}

export function wireNewTabButton(root) {
  const b = root.querySelector("#chat-new");
  if (!b) return;
  b.addEventListener("click", () => {
    if (chatTabs.length >= maxChatTabs) return;
    newChatTab();
    drawScreen();
    focusComposer();
  });
}
