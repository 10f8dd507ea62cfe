// The chat screen: the open chat tabs (each with its own backend session),
// the history of saved chats, the attachments of a tab, the composer, and the
// turns: a message goes out through chat_send, its events become log entries,
// the activity line and notifications, and its end saves the log and sends
// what was queued meanwhile.

const maxChatTabs = 5;
const tabLimitMessage = `En fazla ${maxChatTabs} sohbet açık olabilir; yeni sohbet için açık sohbetlerden birini kapatın.`;
const privacyNote = "Sohbetleriniz yalnızca bu bilgisayarda saklanır; Vadri Zelvo'ya gönderilmez.";
const STOPPED_TEXT = "Yanıt durduruldu.";
const THINKING = "Düşünülüyor";
const NO_ANSWER_NOTICE = "Yapay zekâ bir cevap yazmadan bitirdi. Sorunuzu yeniden ya da farklı biçimde sormayı deneyin.";
const COMPOSER_PLACEHOLDER = "Sorunuzu yazın (ör. kira tespit davasında hakkaniyet indirimi hakkında Yargıtay kararları)";
const HINT_MESSAGES = 6;
const FAILURE_NOTE_CHARS = 180;
const TITLE_MAX_CHARS = 120;

const chatTabs = [];
let currentTab = null;
let chatSubTab = "chat";
let scrollToEnd = false;
let activityTimer = null;
const historyState = { chats: null, query: "", renaming: null, loaded: false };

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

function startChatTabs() {
  chatTabs.push(makeChatTab());
  currentTab = chatTabs[0];
}

function installChatListeners() {
  chatDropHandler = onChatDrop;
}

// ---- Providers and small texts

function chosenProvider() {
  const s = appState && appState.settings;
  return s && typeof s.provider === "string" && s.provider !== "" ? s.provider : "anthropic";
}

function providerLabel(id) {
  const p = providerTable.find((x) => x.id === id);
  return p ? p.label : String(id ?? "");
}

function isAgentProvider(id) {
  return providerTable.some((p) => p.id === id && p.kind === "agent");
}

function formatChatTime(time) {
  return new Date(Number(time)).toLocaleString("tr-TR", {
    day: "numeric",
    month: "long",
    year: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
}

function formatDuration(ms) {
  const s = Math.max(1, Math.round(Number(ms) / 1000));
  if (s < 60) return `${s} sn`;
  const r = s % 60;
  return `${Math.floor(s / 60)} dk${r !== 0 ? ` ${r} sn` : ""}`;
}

function durationLine(ms, failed) {
  const d = formatDuration(ms);
  if (failed) return `Yanıt ${d} sürdü, işlem yapılamadı`;
  return `✓ Yanıt ${d}${d.endsWith("dk") ? "'da" : "'de"} tamamlandı`;
}

function trLower(text) {
  return String(text ?? "").toLocaleLowerCase("tr");
}

function joinBlank(...parts) {
  return parts.filter((p) => typeof p === "string" && p !== "").join("\n\n");
}

// ---- Tabs

function newChatTab() {
  if (chatTabs.length >= maxChatTabs) throw new Error(tabLimitMessage);
  const tab = makeChatTab();
  chatTabs.push(tab);
  currentTab = tab;
  chatSubTab = "chat";
  return tab;
}

// Frees the tab's session. A running answer is stopped instead; the session
// is freed when the turn has ended (endClosedTurn), as its end would otherwise
// make the session again.
function closeChatTab(tab) {
  const at = chatTabs.indexOf(tab);
  if (at < 0) return;
  chatTabs.splice(at, 1);
  tab.closed = true;
  if (tab.busy) invokeCounted("chat_stop", { tab: tab.id }).catch(() => {});
  else if (!tab.saving) invokeCounted("chat_close", { tab: tab.id }).catch(() => {});
  if (chatTabs.length === 0) chatTabs.push(makeChatTab());
  if (currentTab === tab) currentTab = chatTabs[Math.min(at, chatTabs.length - 1)];
}

function tabLabel(tab) {
  if (tab.title) return tab.title;
  return tab.log.length > 0 ? "Sohbet" : "Yeni sohbet";
}

function isTabShown(tab) {
  return tab === currentTab && !tab.closed && currentScreen === "chat" && chatSubTab === "chat";
}

function focusComposer() {
  const input = document.getElementById("chat-input");
  if (input) input.focus();
}

function renderTabStrip() {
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

function renderChatSubTabs() {
  const tab = (id, label) =>
    `<button type="button" class="chat-subtab${chatSubTab === id ? " chat-subtab-current" : ""}" data-subtab="${id}"${chatSubTab === id ? ' aria-current="true"' : ""}>${label}</button>`;
  return `<div class="chat-subtabs" id="chat-subtabs">${tab("chat", "Sohbet")}${tab("history", "Geçmiş sohbetler")}</div>`;
}

function wireChatSubTabs(root) {
  for (const b of root.querySelectorAll("[data-subtab]")) {
    b.addEventListener("click", () => {
      chatSubTab = b.dataset.subtab;
      renderChat();
      focusComposer();
    });
  }
}

function wireTabStrip(root) {
  for (const b of root.querySelectorAll("[data-tab-index]")) {
    b.addEventListener("click", () => {
      const tab = chatTabs[Number(b.dataset.tabIndex)];
      if (!tab) return;
      currentTab = tab;
      renderChat();
      focusComposer();
    });
  }
  for (const b of root.querySelectorAll("[data-tab-close]")) {
    b.addEventListener("click", () => {
      const tab = chatTabs[Number(b.dataset.tabClose)];
      if (!tab) return;
      closeChatTab(tab);
      renderChat();
    });
  }
}

// Draws the strip again (a turn that starts shows its spinner at once).
function refreshTabStrip() {
  const strip = document.getElementById("chat-tabs");
  if (!strip) return;
  const t = document.createElement("template");
  t.innerHTML = renderTabStrip();
  const fresh = t.content.firstElementChild;
  strip.replaceWith(fresh);
  wireTabStrip(fresh);
}

function newTabButton() {
  const full = chatTabs.length >= maxChatTabs;
  return `<button type="button" class="btn-ghost" id="chat-new"${full ? ` disabled title="${escapeHtml(tabLimitMessage)}"` : ""}>Yeni sohbet</button>`;
}

function wireNewTabButton(root) {
  const b = root.querySelector("#chat-new");
  if (!b) return;
  b.addEventListener("click", () => {
    if (chatTabs.length >= maxChatTabs) return;
    newChatTab();
    renderChat();
    focusComposer();
  });
}

// ---- Activity

function setActivity(tab, text) {
  if (tab.activity && tab.activity.text === text) return;
  tab.activity = { text, since: Date.now() };
  if (tab === currentTab) refreshActivityText();
}

function activityText(tab) {
  const a = tab.activity;
  const from = typeof tab.askedAt === "number" ? tab.askedAt : a ? a.since : Date.now();
  return `${a && a.text ? a.text : THINKING}… (${formatDuration(Date.now() - from)})`;
}

// Rewrites only the text of the shown activity line.
function refreshActivityText() {
  const el = document.getElementById("chat-activity-text");
  if (!el || !currentTab || !currentTab.busy || !logElement()) return;
  const text = activityText(currentTab);
  if (el.textContent !== text) el.textContent = text;
}

function startActivityTimer() {
  if (activityTimer) return;
  activityTimer = setInterval(() => {
    if (!chatTabs.some((t) => t.busy)) {
      clearInterval(activityTimer);
      activityTimer = null;
      return;
    }
    if (currentTab && currentTab.busy) refreshActivityText();
  }, 1000);
}

// ---- Saved chats

async function openSavedChat(id) {
  const open = chatTabs.find((t) => t.savedId === id);
  if (open) {
    currentTab = open;
    chatSubTab = "chat";
    renderChat();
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
  chatSubTab = "chat";
  if (currentScreen === "chat") renderChat();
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

async function askYes(message) {
  try {
    return (await invokeCounted("ask", { message })) === true;
  } catch (err) {
    showFlash(errorText(err));
    return false;
  }
}

function renderChatHistory() {
  const screen = screenElement();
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

// ---- The screen

function modelLine(tab) {
  const provider = chosenProvider();
  const settingsModel = appState && appState.settings && typeof appState.settings.model === "string" ? appState.settings.model : "";
  const entry = providerTable.find((p) => p.id === provider);
  const model =
    [tab.model, settingsModel, entry ? entry.model : ""].find((m) => typeof m === "string" && m !== "") ||
    (isAgentProvider(provider) ? "ajanın varsayılan modeli" : "model seçilmedi");
  return `${providerLabel(provider)} · ${model}`;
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

function renderChat() {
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
  chatDropHandler = onChatDrop;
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
  log.addEventListener("click", onLogClick);
  log.addEventListener("input", onLogInput);
  log.addEventListener("keydown", onLogKey);
  log.addEventListener("submit", onLogSubmit);
}

function stopTab(tab) {
  invokeCounted("chat_stop", { tab: tab.id }).catch(() => {});
}

function submitComposer(tab) {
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

// ---- Attachments

function lastComponent(path) {
  const parts = String(path).split(/[/\\]/).filter((p) => p !== "");
  return parts.length ? parts[parts.length - 1] : String(path);
}

const FILE_ICON = '<svg class="icon chip-icon" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.7" aria-hidden="true"><path d="M14 3H6a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V9z"/><path d="M14 3v6h6"/></svg>';

async function showAttachedFolders(tab, paths, save) {
  const list = Array.isArray(paths) ? paths : [];
  if (save && tab.log.length > 0) {
    try {
      tab.savedId = await invokeCounted("chat_save", { tab: tab.id, messages: tab.log });
    } catch {
      // The attachment itself has changed; the saved chat follows at the next turn.
    }
  }
  let kinds = [];
  if (list.length > 0) {
    try {
      const k = await invokeCounted("are_files", { paths: list });
      kinds = Array.isArray(k) ? k : [];
    } catch {
      kinds = [];
    }
  }
  const el = document.getElementById("chat-folders");
  if (!el || tab !== currentTab) return;
  if (list.length === 0) {
    el.innerHTML = '<span class="text-muted text-sm">yok</span>';
    return;
  }
  el.innerHTML = list
    .map((p, i) => {
      const kind = kinds[i];
      const missing = kind === null;
      const iconHtml = kind === true ? FILE_ICON : icon("folder", "icon chip-icon");
      const title = missing ? `Bulunamadı: ${p}` : p;
      return (
        `<span class="chat-chip${missing ? " chat-chip-missing" : ""}" title="${escapeHtml(title)}">${iconHtml}` +
        `<span class="chat-chip-label">${escapeHtml(lastComponent(p))}</span>${missing ? '<span class="chat-chip-note">(bulunamadı)</span>' : ""}` +
        `<button type="button" class="chat-chip-remove" data-detach="${escapeHtml(p)}" aria-label="Kaldır" title="Kaldır">×</button></span>`
      );
    })
    .join("");
}

function attachFromPicker(tab, files) {
  invokeCounted("chat_attach_folder", { tab: tab.id, files }).then(
    (paths) => showAttachedFolders(tab, paths, true),
    (err) => showFlash(errorText(err)),
  );
}

function onChatDrop(paths) {
  const tab = currentTab;
  invokeCounted("chat_attach_paths", { tab: tab.id, paths }).then(
    (list) => showAttachedFolders(tab, list, true),
    (err) => showFlash(errorText(err)),
  );
}

async function toggleCasePicker(tab) {
  const picker = document.getElementById("chat-case-picker");
  const toggle = document.getElementById("chat-case-toggle");
  if (!picker) return;
  if (!picker.hidden) {
    picker.hidden = true;
    picker.textContent = "";
    if (toggle) toggle.setAttribute("aria-expanded", "false");
    return;
  }
  picker.hidden = false;
  if (toggle) toggle.setAttribute("aria-expanded", "true");
  picker.innerHTML = '<p class="text-muted">Dosyalar yükleniyor…</p>';
  let folders;
  try {
    folders = await invokeCounted("case_folder_list");
  } catch (err) {
    picker.textContent = errorText(err);
    return;
  }
  if (picker.hidden || !picker.isConnected) return;
  folders = Array.isArray(folders) ? folders : [];
  picker.innerHTML =
    '<div class="chat-case-head"><input type="search" class="field" id="chat-case-search" placeholder="Mahkeme, esas no ya da portal ile ara" aria-label="Dosya ara">' +
    '<button type="button" class="btn-ghost" id="chat-case-close">Kapat</button></div><div class="chat-case-list" id="chat-case-list"></div>';
  const search = picker.querySelector("#chat-case-search");
  const list = picker.querySelector("#chat-case-list");
  let shown = [];
  const draw = () => {
    const q = trLower(search.value);
    shown = folders.filter((f) => trLower([f.case, f.portal, f.owner].join(" ")).includes(q));
    if (shown.length === 0) {
      list.innerHTML = `<p class="text-muted">${
        folders.length > 0
          ? "Aramanızla eşleşen dosya yok."
          : "Henüz Vadri Zelvo dosyası yok. Portallar'da bir dosyayı açıp «Sohbete aktar»a basın ya da evrak indirin."
      }</p>`;
      return;
    }
    list.innerHTML = shown
      .map(
        (f, i) =>
          `<button type="button" class="chat-case-row" data-case="${i}"><span class="font-semibold">${escapeHtml(f.case)}</span>` +
          `<span class="text-xs text-muted">${escapeHtml([f.portal, f.owner].join(" · "))}</span>` +
          `<span class="text-xs">${escapeHtml(`${f.documents} evrak${f.has_info === true ? " · bilgiler" : ""}`)}</span></button>`,
      )
      .join("");
  };
  draw();
  search.addEventListener("input", draw);
  search.focus();
  picker.querySelector("#chat-case-close").addEventListener("click", () => toggleCasePicker(tab));
  list.addEventListener("click", (e) => {
    const row = e.target instanceof Element ? e.target.closest("[data-case]") : null;
    if (!row) return;
    const folder = shown[Number(row.dataset.case)];
    if (!folder) return;
    invokeCounted("chat_attach_path", { tab: tab.id, path: folder.path }).then(
      (paths) => {
        showAttachedFolders(tab, paths, true);
        picker.hidden = true;
        picker.textContent = "";
        if (toggle) toggle.setAttribute("aria-expanded", "false");
      },
      (err) => showFlash(errorText(err)),
    );
  });
}

// ---- The log's controls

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

async function interjectQueued(tab) {
  const text = tab.queued || "";
  if (text === "") return;
  tab.queued = "";
  let taken;
  try {
    taken = await invokeCounted("chat_interject", { tab: tab.id, text });
  } catch (err) {
    tab.queued = joinBlank(tab.queued, text);
    if (isTabShown(tab)) drawChatLog();
    showFlash(errorText(err));
    return;
  }
  if (taken === true && tab.busy) tab.interjecting = joinBlank(tab.interjecting, text);
  else tab.queued = joinBlank(tab.queued, text);
  if (isTabShown(tab)) drawChatLog();
}

// ---- Turns

function hasPetitionJson(text) {
  const s = String(text ?? "");
  return s.includes("```json") && /"(paragraphs|changes|documents|markdown)"/.test(s);
}

function joinSegments(segments) {
  const kept = [];
  for (const raw of segments) keepSegment(kept, raw);
  return kept.join("\n\n");
}

// The answer entry of a streaming turn: its text is its segments joined when
// it is read (once a frame), not on every event; the segments before the last
// are joined once. Setting the text makes it a plain one.
function streamedAnswerEntry(segments) {
  const entry = { role: "assistant" };
  let head = { count: -1, kept: [], text: "" };
  let text = "";
  let version = -1;
  Object.defineProperty(entry, "text", {
    enumerable: true,
    configurable: true,
    get() {
      if (version === segments.version) return text;
      const n = segments.length - 1;
      if (head.count !== n) {
        const kept = [];
        for (let i = 0; i < n; i++) keepSegment(kept, segments[i]);
        head = { count: n, kept, text: kept.join("\n\n") };
      }
      const kept = head.kept.slice(-1);
      if (n >= 0 && keepSegment(kept, segments[n])) text = head.text === "" ? kept.at(-1) : `${head.text}\n\n${kept.at(-1)}`;
      else text = head.text;
      version = segments.version;
      return text;
    },
    set(value) {
      Object.defineProperty(entry, "text", { value, writable: true, enumerable: true, configurable: true });
    },
  });
  return entry;
}

// Adds a segment to those kept by joinSegments: true when it was kept.
function keepSegment(kept, raw) {
  let s = String(raw).trim();
  if (s.length >= 40 && s.length % 2 === 0) {
    const half = s.length / 2;
    const first = s.slice(0, half).trim();
    if (first === s.slice(half).trim()) s = first;
  }
  if (s === "") return false;
  if (kept.length > 0 && kept[kept.length - 1] === s) return false;
  kept.push(s);
  return true;
}

const DENIED_NOTICE = (actions) =>
  `Bu işlem yapılamadı: ${actions}. Vadri Zelvo, güvenlik için yapay zekânın bilgisayarınızda dosya silmesine, taşımasına ya da komut çalıştırmasına izin vermez. Gerekiyorsa dosyayı kendiniz silebilirsiniz (dosya kartındaki «Klasörde göster» ile).`;

const PROBLEMS = Object.freeze({
  busy: { activity: "Yapay zekâ hizmeti yoğun; bekleniyor", title: "Yapay zekâ hizmeti yoğun" },
  quota: { activity: "Kullanım kotası dolmuş", title: "Kullanım kotası dolmuş" },
  other: { activity: "Oturum ya da anahtar sorunu", title: "Oturum ya da anahtar sorunu" },
});

// One event of a turn's channel; it changes only the turn's own tab.
function handleChatEvent(tab, turn, event) {
  if (!event || typeof event !== "object") return;
  const shown = () => isTabShown(tab);
  if (tab.stalled && event.type !== "stalled") {
    tab.stalled = false;
    if (shown()) requestLogDraw();
  }
  switch (event.type) {
    case "stalled": {
      tab.stalled = true;
      const minutes = Math.max(1, Math.round(Number(event.seconds) / 60));
      setActivity(tab, `Yapay zekâdan ${minutes} dakikadır haber yok; hizmet yoğun olabilir ya da kotanız dolmuş olabilir`);
      if (shown()) requestLogDraw();
      notifyDesktop(
        "stalled",
        "Yapay zekâdan haber yok",
        `${minutes} dakikadır yanıt gelmiyor; beklemeye devam edebilir ya da durdurabilirsiniz.`,
        tab.title,
      );
      return;
    }
    case "problem": {
      turn.problem = true;
      const p = Object.hasOwn(PROBLEMS, event.kind) && event.kind !== "other" ? PROBLEMS[event.kind] : PROBLEMS.other;
      setActivity(tab, p.activity);
      notifyDesktop("problem", p.title, String(event.text ?? ""), tab.title);
      return;
    }
    case "text": {
      if (!turn.assistant) {
        turn.assistant = streamedAnswerEntry(turn.segments);
        tab.log.push(turn.assistant);
      }
      const segments = turn.segments;
      if (turn.newSegment) {
        segments.push("");
        turn.newSegment = false;
      }
      const piece = String(event.text ?? "");
      const last = segments.length - 1;
      // A petition's JSON fence may arrive split over two events.
      if (!segments.json) segments.json = (segments[last].slice(-6) + piece).includes("```json");
      segments[last] += piece;
      segments.version = (segments.version ?? 0) + 1;
      setActivity(tab, segments.json ? "Dosya hazırlanıyor" : "Yanıt yazılıyor");
      break;
    }
    case "interjected":
      tab.log.push({ role: "user", text: String(event.text ?? "") });
      tab.interjecting = "";
      turn.assistant = null;
      turn.segments = [];
      turn.newSegment = true;
      break;
    case "status":
      setActivity(tab, String(event.text ?? "").replace(/…$/, ""));
      return;
    case "tool_result":
      if (typeof event.label === "string" && event.label !== "") setActivity(tab, event.label);
      else if (turn.labelledCall) setActivity(tab, "Bulunanlar değerlendiriliyor");
      return;
    case "found":
      if (!tab.found) tab.found = {};
      for (const d of Array.isArray(event.documents) ? event.documents : []) {
        if (!d || typeof d.id !== "string") continue;
        if (!Object.hasOwn(tab.found, d.id)) tab.found[d.id] = {};
        const f = tab.found[d.id];
        if (f.terms == null && d.terms != null) f.terms = d.terms;
        if (d.madde != null) f.madde = d.madde;
      }
      return;
    case "denied": {
      const what = String(event.what ?? "");
      if (!turn.denied.includes(what)) turn.denied.push(what);
      return;
    }
    case "model": {
      tab.model = typeof event.name === "string" ? event.name : null;
      if (shown()) {
        const line = document.getElementById("chat-model");
        if (line) line.textContent = modelLine(tab);
      }
      return;
    }
    case "tool_call": {
      turn.newSegment = true;
      const label = typeof event.label === "string" && event.label !== "" ? event.label : null;
      turn.labelledCall = label !== null;
      if (label) setActivity(tab, label);
      break;
    }
    default:
      return;
  }
  if (shown()) requestLogDraw();
}

// The petition documents and the rule proposals of an answer.
async function runAnswerSteps(tab, userIndex) {
  const after = tab.log.slice(userIndex + 1);
  if (after.some((e) => e.role === "assistant" && hasPetitionJson(e.text))) await makePetition(tab, userIndex);
  await makeRuleProposals(tab, userIndex);
}

function turnAnswered(tab, userIndex) {
  return tab.log
    .slice(userIndex + 1)
    .some((e) => (e.role === "assistant" && String(e.text ?? "").trim() !== "") || e.role === "petition" || e.role === "rule");
}

async function sendMessage(text, tab = currentTab) {
  if (!tab || tab.busy || tab.closed) return;
  tab.busy = true;
  if (isTabShown(tab)) {
    scrollToEnd = true;
    const send = document.getElementById("chat-send");
    if (send) send.textContent = "Sıraya ekle";
    const stop = document.getElementById("chat-stop");
    if (stop) stop.hidden = false;
  }
  tab.log.push({ role: "user", text });
  if (isTabShown(tab)) refreshTabStrip();
  const userIndex = tab.log.length - 1;
  tab.askedAt = Date.now();
  tab.activity = { text: THINKING, since: tab.askedAt };
  const turn = { assistant: null, segments: [], newSegment: true, labelledCall: false, denied: [], problem: false };
  const channel = new window.zelvo.Channel((m) => handleChatEvent(tab, turn, m));
  if (isTabShown(tab)) drawChatLog();
  startActivityTimer();
  const hint = tab.log
    .filter((e) => e.role === "user")
    .slice(-HINT_MESSAGES)
    .map((e) => e.text)
    .join("\n");

  let failure = null;
  try {
    await invokeCounted("chat_send", { tab: tab.id, text, onEvent: channel, hint });
  } catch (err) {
    failure = err;
  }
  if (tab.closed) {
    // The tab was closed while it answered: nothing of the turn is kept.
    endClosedTurn(tab);
    return;
  }
  if (failure === null) {
    try {
      await runAnswerSteps(tab, userIndex);
    } catch (err) {
      failure = err;
    }
    if (tab.closed) {
      // Closed while its petition or rule proposals were being made.
      endClosedTurn(tab);
      return;
    }
  }
  if (failure === null) {
    const answered = turnAnswered(tab, userIndex);
    if (turn.denied.length > 0) tab.log.push({ role: "notice", text: DENIED_NOTICE(turn.denied.join("; ")) });
    else if (!answered) tab.log.push({ role: "notice", text: NO_ANSWER_NOTICE });
    tab.log.push({ role: "duration", text: String(Date.now() - tab.askedAt) });
    if (turn.denied.length > 0) {
      notifyDesktop("denied", "İşlem yapılamadı", "Yapay zekâ izin gerektiren bir işlemi yapamadı.", tab.title);
    } else {
      notifyDesktop("completed", "Sohbet tamamlandı", answered ? "Yanıt hazır." : "Yapay zekâ bir cevap yazmadan bitirdi.", tab.title);
    }
  } else {
    const message = errorText(failure);
    tab.log.push({ role: "error", text: message });
    if (!turn.problem && message !== STOPPED_TEXT) {
      notifyDesktop("failed", "Yanıt alınamadı", Array.from(message).slice(0, FAILURE_NOTE_CHARS).join(""), tab.title);
    }
  }

  tab.stalled = false;
  tab.busy = false;
  tab.done = true;
  // A save that met a freed session would make it again, with no saved chat: a second copy.
  tab.saving = true;
  await saveTurn(tab);
  tab.saving = false;
  if (tab.closed) {
    invokeCounted("chat_close", { tab: tab.id }).catch(() => {});
    return;
  }

  if (tab.interjecting) {
    tab.queued = joinBlank(tab.interjecting, tab.queued);
    tab.interjecting = "";
  }
  if (typeof tab.after === "function") {
    const after = tab.after;
    tab.after = null;
    after();
  } else if (tab.queued) {
    const queued = tab.queued;
    tab.queued = "";
    sendMessage(queued, tab);
  }
  if (currentScreen === "chat") redrawChatKeepingFocus(tab);
}

// The turn of a closed tab is over: its session can go now.
function endClosedTurn(tab) {
  tab.busy = false;
  tab.stalled = false;
  invokeCounted("chat_close", { tab: tab.id }).catch(() => {});
}

async function saveTurn(tab) {
  try {
    tab.savedId = await invokeCounted("chat_save", { tab: tab.id, messages: tab.log });
  } catch (err) {
    showFlash(`Sohbet kaydedilemedi: ${errorText(err)}`);
    return;
  }
  if (tab.title) return;
  try {
    const list = await invokeCounted("chat_list");
    const mine = Array.isArray(list) ? list.find((c) => c && c.id === tab.savedId) : null;
    tab.title = mine && typeof mine.title === "string" ? mine.title : null;
  } catch {
    // The tab keeps its label until a later save finds the title.
  }
}

// Draws the screen again; the composer or an edit field of the log that had
// the focus gets it back with its selection.
function redrawChatKeepingFocus(finished) {
  // The history keeps its fields and its list; only the strip shows the end.
  if (chatSubTab === "history") {
    refreshTabStrip();
    return;
  }
  // While the user types in a card's form only the strip and the activity move;
  // the screen is drawn once the focus has left the form.
  if (cardsHoldScreen(() => redrawChatKeepingFocus(null))) {
    refreshTabStrip();
    refreshActivityText();
    return;
  }
  const a = document.activeElement;
  let kept = null;
  if (a instanceof HTMLTextAreaElement && (a.id === "chat-input" || a.classList.contains("chat-edit-input"))) {
    kept = { id: a.id, index: a.dataset.index, start: a.selectionStart, end: a.selectionEnd, direction: a.selectionDirection };
  }
  renderChat();
  if (kept) {
    const field = kept.id === "chat-input" ? document.getElementById("chat-input") : document.querySelector(`#chat-log .chat-edit-input[data-index="${kept.index}"]`);
    if (field) {
      field.focus();
      field.setSelectionRange(kept.start, kept.end, kept.direction);
      return;
    }
  }
  if (finished === currentTab) focusComposer();
}

async function rewindAndSend(tab, index, text) {
  if (tab.busy) {
    tab.after = () => rewindAndSend(tab, index, text);
    stopTab(tab);
    return;
  }
  const kept = tab.log.slice(0, index);
  const users = (list) => list.filter((e) => e.role === "user").length;
  try {
    await invokeCounted("chat_rewind", { tab: tab.id, turn: users(kept), turns: users(tab.log), before: kept });
  } catch (err) {
    showFlash(errorText(err));
    return;
  }
  tab.log = kept;
  tab.editing = undefined;
  tab.editText = undefined;
  await sendMessage(text, tab);
}
