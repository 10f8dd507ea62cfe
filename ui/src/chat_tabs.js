// The open chat tabs (each with its own backend session), the tab on screen
// and the chat screen's sub-tab. Other modules read these and change them
// only through the functions here.

import { currentScreen } from "./app_state.js";
import { invokeCounted } from "./bridge.js";
import { dropFlashIn, screenElement } from "./flash.js";

export const maxChatTabs = 5;
export const tabLimitMessage = `En fazla ${maxChatTabs} sohbet açık olabilir; yeni sohbet için açık sohbetlerden birini kapatın.`;
export const chatTabs = [];
export let currentTab = null;
export let chatSubTab = "chat";

// A random version-4 UUID (getRandomValues works in every context of the page).
function randomUuid() {
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

function makeChatTab() {
  return { id: randomUuid(), log: [], busy: false, model: null, title: null, savedId: null };
}

// Another tab takes the screen: what the log showed of the one before goes.
function showTab(tab) {
  if (tab !== currentTab) dropFlashIn(document.getElementById("chat-log"));
  currentTab = tab;
}

export function startChatTabs() {
  chatTabs.push(makeChatTab());
  currentTab = chatTabs[0];
}

export function newChatTab() {
  if (chatTabs.length >= maxChatTabs) throw new Error(tabLimitMessage);
  const tab = makeChatTab();
  chatTabs.push(tab);
  showTab(tab);
  chatSubTab = "chat";
  return tab;
}

// Frees the tab's session. A running answer is stopped instead; the session
// is freed when the turn has ended (endClosedTurn), as its end would otherwise
// make the session again.
export function closeChatTab(tab) {
  const at = chatTabs.indexOf(tab);
  if (at < 0) return;
  chatTabs.splice(at, 1);
  tab.closed = true;
  if (tab.busy) invokeCounted("chat_stop", { tab: tab.id }).catch(() => {});
  else if (!tab.saving) invokeCounted("chat_close", { tab: tab.id }).catch(() => {});
  if (chatTabs.length === 0) chatTabs.push(makeChatTab());
  if (currentTab === tab) showTab(chatTabs[Math.min(at, chatTabs.length - 1)]);
}

export function tabLabel(tab) {
  if (tab.title) return tab.title;
  return tab.log.length > 0 ? "Sohbet" : "Yeni sohbet";
}

export function isTabShown(tab) {
  return tab === currentTab && !tab.closed && currentScreen === "chat" && chatSubTab === "chat";
}

export function logElement() {
  if (currentScreen !== "chat" || chatSubTab !== "chat") return null;
  return document.getElementById("chat-log");
}

// Shows the tab: the chat screen draws it next.
export function selectChatTab(tab) {
  showTab(tab);
}

// "chat" (the log of the tab on screen) or "history" (the saved chats).
export function showChatSubTab(id) {
  chatSubTab = id;
}

// The screen element the chat draws into, marked (with the main area around
// it) as a screen that fills the main area, its log scrolling rather than the
// page. A class and not a selector that looks into the screen: such a
// selector is matched again on every change inside the log. A navigation
// draws a new layout, whose screen is unmarked.
export function chatScreenElement() {
  const screen = screenElement();
  screen.classList.add("screen-fills");
  if (screen.parentElement) screen.parentElement.classList.add("main-fills");
  return screen;
}
