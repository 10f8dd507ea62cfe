// The message log of the current chat tab: one element per entry, kept while
// its entry is unchanged, so that a streamed answer redraws only its own
// bubble; below the entries the retry line, the running answer's activity
// line and the interjected and queued messages. Answers, petitions and rule
// proposals are drawn by one function each.

const EMPTY_LOG_TEXT = "Vadri Zelvo arşivinde arama yapan bir hukuk araştırma asistanıyla konuşun.";
const FOLD_LINES = 8;
const FOLD_CHARS = 700;
const FOLD_SHOWN_LINES = 6;
const FOLD_SHOWN_CHARS = 500;
const SCROLLED_UP_PX = 40;

let logFrame = 0; // the pending animation frame of a requested redraw

const PASTE_MARKER = /\[Pasted text #\d+ ?\+\d+ lines?\]/gi;

function stripPasteMarkers(text) {
  return String(text ?? "")
    .replace(PASTE_MARKER, "")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

// Text as the user wrote it, escaped; a long one shows its start and keeps
// the rest in a disclosure.
function foldUserText(text) {
  const s = String(text ?? "");
  const lines = s.split("\n");
  const chars = Array.from(s);
  if (lines.length <= FOLD_LINES && chars.length <= FOLD_CHARS) return escapeHtml(s);
  const shown = Array.from(lines.slice(0, FOLD_SHOWN_LINES).join("\n")).slice(0, FOLD_SHOWN_CHARS).join("");
  const rest = s.slice(shown.length);
  return (
    escapeHtml(shown) +
    `<details class="chat-fold"><summary>Devamını göster (toplam ${lines.length} satır)</summary>${escapeHtml(rest)}</details>`
  );
}

// ---- Answers, petitions and rule proposals (their cards are cards.js's)

function cardNotice(text) {
  return `<div class="chat-bubble chat-notice">⚠️ ${escapeHtml(text)}</div>`;
}

function renderAssistantEntry(entry, index, tab) {
  return renderAnswer(entry.text, index, "chat-bubble chat-answer md-body", isStreamingEntry(tab, index));
}

// A saved chat damaged by hand gives a notice, not an undrawable chat.
function renderPetitionEntry(entry, index) {
  const record = parseRecord(entry.text);
  return record ? renderPetitionCard(record, index) : cardNotice("Bu dosya kartı okunamadı (kayıt bozuk).");
}

// A proposal whose edit form is open stays open through redraws.
function renderRuleEntry(entry, index) {
  const record = parseRecord(entry.text);
  if (!record) return cardNotice("Bu kural önerisi okunamadı (kayıt bozuk).");
  if (ruleFormOpen(entry, record)) return `<div class="rule-card" data-rule-entry="${index}">${renderRuleForm(record)}</div>`;
  return renderRuleCard(record, index);
}

// ---- Entries

function isStreamingEntry(tab, index) {
  return tab.busy === true && index === tab.log.length - 1;
}

// What besides the entry's own text decides its drawing; an element is kept
// while its entry, its text and this stay the same.
function entryVariant(tab, index) {
  const e = tab.log[index];
  switch (e.role) {
    case "user":
      if (tab.editing === index) return `e${index}:${countAnswersAfter(tab.log, index)}`;
      return `u${index}`;
    case "duration":
      return index > 0 && tab.log[index - 1].role === "notice" ? "f" : "d";
    case "assistant":
      return `a${index}:${isStreamingEntry(tab, index) ? "s" : ""}${tab.busy ? "b" : ""}`;
    case "petition":
    case "rule":
      return `${e.role[0]}${index}:${tab.busy ? "b" : ""}`;
    default:
      return "";
  }
}

function countAnswersAfter(log, index) {
  let n = 0;
  for (let i = index + 1; i < log.length; i++) if (log[i].role === "user" || log[i].role === "assistant") n++;
  return n;
}

function renderEditForm(tab, index) {
  const entry = tab.log[index];
  const value = typeof tab.editText === "string" ? tab.editText : entry.text;
  const after = countAnswersAfter(tab.log, index);
  const note =
    after > 0
      ? `<p class="chat-edit-note">Gönderince bu mesajdan sonraki ${after} mesaj sohbetten silinir; oluşturulan dosyalar diskte kalır.</p>`
      : "";
  return (
    `<form class="chat-edit" data-edit-index="${index}">` +
    `<textarea class="field chat-edit-input" data-index="${index}" rows="3" aria-label="Mesajı düzenle">${escapeHtml(value)}</textarea>` +
    note +
    '<div class="chat-edit-buttons"><button type="button" class="btn-ghost" data-chat-action="edit-cancel">Vazgeç</button>' +
    '<button type="submit" class="btn-primary">Gönder</button></div></form>'
  );
}

function renderEntry(tab, index) {
  const e = tab.log[index];
  const text = String(e.text ?? "");
  switch (e.role) {
    case "duration": {
      const failed = index > 0 && tab.log[index - 1].role === "notice";
      return `<p class="chat-duration${failed ? " chat-duration-failed" : ""}">${escapeHtml(durationLine(Number(text) || 0, failed))}</p>`;
    }
    case "notice":
      return `<div class="chat-bubble chat-notice">⚠️ ${escapeHtml(text)}</div>`;
    case "rule":
      return renderRuleEntry(e, index, tab);
    case "petition":
      return renderPetitionEntry(e, index, tab);
    case "assistant":
      return renderAssistantEntry(e, index, tab);
    case "user":
      if (tab.editing === index) return renderEditForm(tab, index);
      return (
        '<div class="chat-user">' +
        `<div class="chat-bubble chat-bubble-user">${foldUserText(stripPasteMarkers(text))}</div>` +
        `<button type="button" class="chat-edit-button" data-chat-action="edit" data-index="${index}">✎ Düzenle</button></div>`
      );
    default:
      return `<div class="chat-bubble${e.role === "error" ? " chat-error" : ""}">${foldUserText(stripPasteMarkers(text))}</div>`;
  }
}

// ---- Below the entries

function renderLogTail(tab) {
  const parts = [];
  const hasUser = tab.log.some((e) => e.role === "user");
  if (!tab.busy && typeof tab.editing !== "number" && hasUser) {
    const exportable = canExportChat();
    parts.push(
      '<div class="chat-after">' +
        '<button type="button" class="btn-ghost" data-chat-action="retry">↻ Yeniden yanıtla</button>' +
        (exportable ? '<button type="button" class="btn-ghost" data-chat-export>⇩ Tüm sohbeti kaydet / yazdır</button>' : "") +
        "</div>",
    );
  }
  if (tab.busy) {
    parts.push(
      '<div class="chat-activity" role="status" aria-live="polite"><span class="spinner" aria-hidden="true"></span>' +
        '<span id="chat-activity-text"></span></div>',
    );
    if (tab.stalled) {
      parts.push(
        '<div class="chat-stalled">' +
          '<button type="button" class="btn-ghost" data-chat-action="keep-waiting">Beklemeye devam</button>' +
          '<button type="button" class="btn-ghost" data-chat-action="stall-stop">Durdur</button></div>',
      );
    }
  }
  if (tab.interjecting) {
    parts.push(
      '<div class="chat-user chat-pending">' +
        `<div class="chat-bubble chat-bubble-user chat-bubble-pending">${escapeHtml(tab.interjecting)}</div>` +
        '<p class="chat-pending-note">Yanıta ekleniyor: yapay zekâ bir sonraki adımda görecek</p></div>',
    );
  }
  if (tab.queued) {
    const interject = !isAgentProvider(chosenProvider())
      ? '<button type="button" class="btn-ghost" data-chat-action="queue-interject" title="Yanıt durmadan, yapay zekâ bir sonraki adımda görür">Yanıta ekle</button>'
      : "";
    parts.push(
      '<div class="chat-user chat-pending">' +
        `<div class="chat-bubble chat-bubble-user chat-bubble-pending">${escapeHtml(tab.queued)}</div>` +
        '<p class="chat-pending-note">Sırada: yanıt bitince gönderilecek</p>' +
        '<div class="chat-queue-buttons">' +
        interject +
        '<button type="button" class="btn-ghost" data-chat-action="queue-stop-send">Durdur ve gönder</button>' +
        '<button type="button" class="btn-ghost" data-chat-action="queue-edit">Düzenle</button>' +
        '<button type="button" class="btn-ghost" data-chat-action="queue-cancel">Vazgeç</button></div></div>',
    );
  }
  return parts.join("");
}

// ---- Drawing

// Asks for a redraw of the log on the next frame; many requests in one frame draw once.
function requestLogDraw() {
  if (logFrame) return;
  logFrame = requestAnimationFrame(() => {
    logFrame = 0;
    drawChatLog();
  });
}

function logElement() {
  if (currentScreen !== "chat" || chatSubTab !== "chat") return null;
  return document.getElementById("chat-log");
}

// The edit field of the log that has the focus, with its selection and scroll.
function focusedEditField(log) {
  const a = document.activeElement;
  if (!(a instanceof HTMLTextAreaElement) || !a.classList.contains("chat-edit-input") || !log.contains(a)) return null;
  return { index: a.dataset.index, start: a.selectionStart, end: a.selectionEnd, direction: a.selectionDirection, scroll: a.scrollTop };
}

function restoreEditField(log, kept) {
  const field = log.querySelector(`.chat-edit-input[data-index="${kept.index}"]`);
  if (!field) return;
  if (document.activeElement !== field) field.focus({ preventScroll: true });
  field.setSelectionRange(kept.start, kept.end, kept.direction);
  field.scrollTop = kept.scroll;
}

// Redraws the log of the current tab. Elements of entries that did not change
// stay in place (with their focus, selection and open disclosures); the rest
// are drawn anew.
function drawChatLog() {
  if (logFrame) {
    cancelAnimationFrame(logFrame);
    logFrame = 0;
  }
  const log = logElement();
  const tab = currentTab;
  if (!log || !tab) return;
  if (cardsBeforeDraw(log, refreshActivityText)) return;
  const editing = focusedEditField(log);
  const scrolledUp = log.scrollHeight - log.scrollTop - log.clientHeight > SCROLLED_UP_PX;
  const oldScroll = log.scrollTop;

  let entries = log.querySelector(":scope > .chat-entries");
  let tail = log.querySelector(":scope > .chat-tail");
  let empty = log.querySelector(":scope > .chat-empty");
  if (!entries) {
    log.textContent = "";
    empty = document.createElement("p");
    empty.className = "chat-empty text-muted";
    empty.textContent = EMPTY_LOG_TEXT;
    entries = document.createElement("div");
    entries.className = "chat-entries";
    tail = document.createElement("div");
    tail.className = "chat-tail";
    log.append(empty, entries, tail);
  }
  empty.hidden = tab.log.length > 0;

  let node = entries.firstElementChild;
  for (let i = 0; i < tab.log.length; i++) {
    const entry = tab.log[i];
    if (entry.role === "tool") continue;
    const variant = entryVariant(tab, i);
    if (node && node.__entry === entry && node.__text === entry.text && node.__variant === variant) {
      node = node.nextElementSibling;
      continue;
    }
    const el = document.createElement("div");
    el.className = `chat-entry chat-entry-${String(entry.role).replace(/[^a-z_]/g, "")}`;
    el.dataset.entry = String(i);
    el.innerHTML = renderEntry(tab, i);
    el.__entry = entry;
    el.__text = entry.text;
    el.__variant = variant;
    if (node) {
      const next = node.nextElementSibling;
      node.replaceWith(el);
      node = next;
    } else {
      entries.append(el);
    }
  }
  while (node) {
    const next = node.nextElementSibling;
    node.remove();
    node = next;
  }

  const tailHtml = renderLogTail(tab);
  if (tail.__html !== tailHtml) {
    tail.innerHTML = tailHtml;
    tail.__html = tailHtml;
  }
  refreshActivityText();
  showExportControls();

  if (editing) restoreEditField(log, editing);
  cardsAfterDraw(log, tab);
  if (!scrollToEnd && (typeof tab.editing === "number" || scrolledUp)) log.scrollTop = oldScroll;
  else log.scrollTop = log.scrollHeight;
  scrollToEnd = false;
}

// An entry whose card changed what it shows, with its entry unchanged, is drawn anew.
function redrawEntryOf(el) {
  const holder = el && el.closest(".chat-entry");
  if (holder) holder.__variant = null;
  redrawCardsLog();
}

// The header's export button follows whether the chat can be exported.
function showExportControls() {
  const button = document.getElementById("chat-export");
  if (button) button.hidden = !canExportChat();
}
