// The history of saved chats: the list with its search, renaming and
// deleting, and opening a saved chat into a tab.

import { currentScreen } from "./app_state.js";
import { askYes } from "./ask.js";
import { invokeCounted } from "./bridge.js";
import { privacyNote, renderChatSubTabs, wireChatSubTabs } from "./chat_header.js";
import { chatScreenElement, chatTabs, currentTab, maxChatTabs, newChatTab, selectChatTab, showChatSubTab, tabLimitMessage } from "./chat_tabs.js";
import { showFlash } from "./flash.js";
import { errorText, escapeHtml } from "./html.js";
import { drawScreen } from "./layout.js";
import { chosenProvider, providerLabel } from "./providers.js";
import { trLower } from "./text.js";

const TITLE_MAX_CHARS = 120;
const historyState = { chats: null, query: "", renaming: null, loaded: false };

export function formatChatTime(time) {
  return new Date(Number(time)).toLocaleString("tr-TR", {
    day: "numeric",
    month: "long",
    year: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
}

export async function openSavedChat(id) {
  const open = chatTabs.find((t) => t.savedId === id);
  if (open) {
    selectChatTab(open);
    showChatSubTab("chat");
    drawScreen();
    return;
  }
  if (currentTab.log.length > 0 || currentTab.busy) {
    if (chatTabs.length >= maxChatTabs) {
      showFlash(tabLimitMessage);
      return;
    }
    newChatTab();
  }
  const tab = currentTab;
  let chat;
  try {
    chat = await invokeCounted("chat_open", { tab: tab.id, id });
  } catch (err) {
    showFlash(errorText(err));
    return;
  }
  tab.log = Array.isArray(chat.messages) ? chat.messages : [];
  tab.title = typeof chat.title === "string" ? chat.title : null;
  tab.savedId = chat.id;
  tab.model = null;
  tab.editing = undefined;
  tab.editText = undefined;
  showChatSubTab("chat");
  if (currentScreen === "chat") drawScreen();
  const chosen = chosenProvider();
  if (chat.provider && chat.provider !== chosen) {
    showFlash(
      `Bu sohbet ${providerLabel(chat.provider)} ile yapılmıştı. Şu an ${providerLabel(chosen)} seçili; yazdığınız yeni mesajlar onunla yanıtlanır.`,
      true,
    );
  }
}

// Every open tab that held a deleted chat forgets it; a tab that is not
// answering also loses the log that its session no longer has.
function forgetDeletedChats(ids) {
  for (const t of chatTabs) {
    if (t.savedId == null || !ids.has(t.savedId)) continue;
    t.savedId = null;
    t.title = null;
    if (!t.busy) {
      t.log = [];
      t.editing = undefined;
      t.editText = undefined;
    }
  }
}

export function renderChatHistory() {
  const screen = chatScreenElement();
  screen.innerHTML =
    '<div class="chat-screen chat-history-screen">' +
    '<div class="chat-header"><p class="screen-title">Sohbet</p></div>' +
    renderChatSubTabs() +
    `<p class="chat-privacy chat-privacy-ok">🔒 ${escapeHtml(privacyNote)} Bir sohbete devam etmek için adına tıklayın.</p>` +
    '<div class="chat-history-bar" id="chat-history-bar">' +
    `<input type="search" class="field" id="chat-history-search" placeholder="Sohbetlerde ara (ada göre)" aria-label="Sohbetlerde ara" value="${escapeHtml(historyState.query)}">` +
    '<button type="button" class="btn-ghost" id="chat-delete-all">Tümünü sil</button></div>' +
    '<div class="chat-history-list" id="chat-history-list"><p class="text-muted">Yükleniyor…</p></div>' +
    "</div>";
  wireChatSubTabs(screen);
  const search = screen.querySelector("#chat-history-search");
  search.addEventListener("input", () => {
    historyState.query = search.value;
    drawHistoryList();
  });
  screen.querySelector("#chat-delete-all").addEventListener("click", deleteAllChats);
  const list = screen.querySelector("#chat-history-list");
  list.addEventListener("click", onHistoryClick);
  list.addEventListener("keydown", onHistoryKey);
  historyState.openId = currentTab ? currentTab.savedId : null;
  historyState.loaded = false;
  const drawn = screen.firstElementChild;
  invokeCounted("chat_list").then(
    (chats) => {
      historyState.chats = Array.isArray(chats) ? chats : [];
      historyState.loaded = true;
      if (screen.firstElementChild === drawn) drawHistoryList();
    },
    (err) => {
      historyState.chats = [];
      historyState.loaded = true;
      if (screen.firstElementChild === drawn) {
        drawHistoryList();
        showFlash(errorText(err));
      }
    },
  );
}

function drawHistoryList() {
  const list = document.getElementById("chat-history-list");
  if (!list || !historyState.loaded) return;
  const all = historyState.chats || [];
  const q = trLower(historyState.query);
  const shown = all.filter((c) => trLower(c.title).includes(q));
  if (shown.length === 0) {
    list.innerHTML = `<p class="text-muted chat-history-empty">${
      all.length > 0
        ? "Aramanızla eşleşen sohbet yok."
        : "Henüz kayıtlı sohbet yok. Sohbet sekmesinde bir soru sorduğunuzda sohbet burada kendiliğinden saklanır."
    }</p>`;
    return;
  }
  const renaming = historyState.renaming;
  list.innerHTML = shown
    .map((c) => {
      const id = escapeHtml(c.id);
      if (renaming && renaming.id === c.id) {
        return (
          `<div class="chat-history-row" id="chat-row-${id}" data-chat-id="${id}">` +
          `<input type="text" class="field chat-rename-input" maxlength="${TITLE_MAX_CHARS}" aria-label="Yeni sohbet adı" value="${escapeHtml(renaming.text)}">` +
          '<button type="button" class="btn-primary" data-history="rename-save">Kaydet</button>' +
          '<button type="button" class="btn-ghost" data-history="rename-cancel">Vazgeç</button></div>'
        );
      }
      const open = c.id === historyState.openId ? " · <strong>açık sohbet</strong>" : "";
      return (
        `<div class="chat-history-row" id="chat-row-${id}" data-chat-id="${id}">` +
        `<div class="chat-history-main"><button type="button" class="link-button chat-history-title" data-history="open">${escapeHtml(c.title)}</button>` +
        `<p class="text-xs text-muted">${escapeHtml(`${formatChatTime(c.updated_at)} · ${providerLabel(c.provider)} · ${c.message_count} mesaj`)}${open}</p></div>` +
        '<button type="button" class="btn-ghost" data-history="rename">Adını değiştir</button>' +
        '<button type="button" class="btn-ghost" data-history="delete">Sil</button></div>'
      );
    })
    .join("");
  const field = list.querySelector(".chat-rename-input");
  if (field) {
    field.addEventListener("input", () => {
      if (historyState.renaming) historyState.renaming.text = field.value;
    });
    if (renaming && !renaming.focused) {
      renaming.focused = true;
      field.focus();
      field.select();
    }
  }
}

function chatOfRow(el) {
  const row = el.closest("[data-chat-id]");
  if (!row || !historyState.chats) return null;
  return historyState.chats.find((c) => c.id === row.dataset.chatId) || null;
}

function onHistoryClick(e) {
  const b = e.target instanceof Element ? e.target.closest("[data-history]") : null;
  if (!b) return;
  const chat = chatOfRow(b);
  if (!chat) return;
  switch (b.dataset.history) {
    case "open":
      openSavedChat(chat.id);
      break;
    case "rename":
      historyState.renaming = { id: chat.id, text: chat.title, focused: false };
      drawHistoryList();
      break;
    case "rename-save":
      renameChat(chat);
      break;
    case "rename-cancel":
      historyState.renaming = null;
      drawHistoryList();
      break;
    case "delete":
      deleteChat(chat);
      break;
  }
}

function onHistoryKey(e) {
  if (!(e.target instanceof HTMLInputElement) || !e.target.classList.contains("chat-rename-input")) return;
  const chat = chatOfRow(e.target);
  if (!chat) return;
  if (e.key === "Enter" && !e.isComposing) {
    e.preventDefault();
    renameChat(chat);
  } else if (e.key === "Escape") {
    e.preventDefault();
    historyState.renaming = null;
    drawHistoryList();
  }
}

async function renameChat(chat) {
  const field = document.querySelector(".chat-rename-input");
  const text = field ? field.value : historyState.renaming ? historyState.renaming.text : chat.title;
  try {
    await invokeCounted("chat_rename", { id: chat.id, title: text });
  } catch (err) {
    showFlash(errorText(err));
    return;
  }
  chat.title = text.trim();
  for (const t of chatTabs) if (t.savedId === chat.id) t.title = chat.title;
  historyState.renaming = null;
  drawHistoryList();
}

async function deleteChat(chat) {
  if (!(await askYes(`«${chat.title}» sohbeti bu bilgisayardan silinsin mi? Bu işlem geri alınamaz.`))) return;
  try {
    await invokeCounted("chat_delete", { id: chat.id });
  } catch (err) {
    showFlash(errorText(err));
    return;
  }
  historyState.chats = historyState.chats.filter((c) => c !== chat);
  forgetDeletedChats(new Set([chat.id]));
  drawHistoryList();
  showFlash("Sohbet silindi.", true);
}

async function deleteAllChats() {
  const chats = (historyState.chats || []).slice();
  if (chats.length === 0) {
    showFlash("Silinecek sohbet yok.");
    return;
  }
  if (!(await askYes(`Kayıtlı ${chats.length} sohbetin tamamı bu bilgisayardan silinsin mi? Bu işlem geri alınamaz.`))) return;
  const deleted = new Set();
  let failure = null;
  for (const c of chats) {
    try {
      await invokeCounted("chat_delete", { id: c.id });
    } catch (err) {
      failure = err;
      break;
    }
    deleted.add(c.id);
  }
  historyState.chats = (historyState.chats || []).filter((c) => !deleted.has(c.id));
  forgetDeletedChats(deleted);
  drawHistoryList();
  if (failure !== null) showFlash(errorText(failure));
  else if (historyState.chats.length === 0) showFlash("Bütün sohbetler silindi.", true);
}
