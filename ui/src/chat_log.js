// The message log of the current chat tab: one element per entry, kept while
// its entry is unchanged, so that a streamed answer redraws only its own
// bubble; below the entries the retry line, the running answer's activity
// line and the interjected and queued messages. The entries themselves are
// drawn by chat_entries.js; a redraw waits while the user types in a card's
// form.

import { focusInCardForm, restoreCardForms } from "./card_forms.js";
import { renderSources } from "./cards.js";
import { refreshActivityText } from "./chat_activity.js";
import {
  catchingUp,
  drawEarlierBlocks,
  drawStreamed,
  entryVariant,
  isStreamingEntry,
  patchChildren,
  renderEntryParts,
  renderNewEntryParts,
  streamDrawn,
  streamedRender,
} from "./chat_entries.js";
import { canExportChat } from "./chat_export.js";
import { holdsPlace, placeLog } from "./chat_log_end.js";
import { currentTab, logElement } from "./chat_tabs.js";
import { escapeHtml } from "./html.js";
import { chosenProvider, isAgentProvider } from "./providers.js";

const EMPTY_LOG_TEXT = "Vadri Zelvo arşivinde arama yapan bir hukuk araştırma asistanıyla konuşun.";
// A long log drawn from nothing (a saved chat opened) draws at once the last
// entries that fill the view (at most DRAW_NEAR of them, or about
// DRAW_NEAR_CHARS of their text: some 80 lines of the widest answer) and the
// rest in steps of at most DRAW_STEP after it shows.
const LONG_LOG = 200;
const DRAW_NEAR = 30;
const DRAW_NEAR_CHARS = 8_000;
const DRAW_STEP = 25;
const DRAW_STEP_MS = 6; // a step ends after this long
// The entries' elements sit in groups of LOG_CHUNK: the browser skips the
// layout and painting of a group far from the view as one, and a growing last
// entry lays out its own group, not every entry of a long log.
const LOG_CHUNK = 50;

let logFrame = 0; // the pending animation frame of a requested redraw
let scrollToEnd = false; // the next drawing scrolls to the end

// The next drawing of the log scrolls to its end (a question just sent).
export function scrollLogToEnd() {
  scrollToEnd = true;
}

// The log's own part of that class. Its few children are looked at, not the
// whole log: a selector query walks every element of a long answer.
function logPart(log, className) {
  for (const part of log.children) if (part.classList.contains(className)) return part;
  return null;
}

// ---- Held while the user types in a card's form

export let drawHeld = false; // a redraw of the log waits until the focus leaves a card's form
const heldLogs = new WeakSet(); // log elements with the focus-leaving listener

// A card's own change draws at once: a focus left on its form's button would hold it.
export function redrawCardsLog() {
  const a = document.activeElement;
  if (a && a.closest && a.closest(".placeholder-form, .rule-form")) a.blur();
  drawChatLog();
}

let heldScreenRedraw = null; // a redraw of the whole chat screen that waits like the log's

function holdLog(log) {
  drawHeld = true;
  if (heldLogs.has(log)) return;
  heldLogs.add(log);
  log.addEventListener("focusout", () => {
    setTimeout(() => {
      if (!(drawHeld || heldScreenRedraw) || !log.isConnected || focusInCardForm(log)) return;
      const screen = heldScreenRedraw;
      heldScreenRedraw = null;
      if (screen) screen();
      else redrawCardsLog();
    }, 0);
  });
}

// Before the log draws: true when the redraw is held because the user is
// typing in a card's form; `refreshActivity` then moves only the activity text.
export function cardsBeforeDraw(log, refreshActivity) {
  if (!focusInCardForm(log)) {
    drawHeld = false;
    return false;
  }
  holdLog(log);
  if (refreshActivity) refreshActivity();
  return true;
}

// Before the chat screen is drawn again: true when that waits, as the log's
// redraw does, until the focus leaves a card's form; `redraw` then runs.
export function cardsHoldScreen(redraw) {
  const log = document.getElementById("chat-log");
  if (!log || !focusInCardForm(log)) {
    heldScreenRedraw = null;
    return false;
  }
  heldScreenRedraw = redraw;
  holdLog(log);
  return true;
}

// After the log drew: what was typed in the cards' forms put back, and the
// sources column. `drawn` are the entries' elements written in this drawing:
// a form elsewhere kept its fields.
export function cardsAfterDraw(log, tab, drawn) {
  restoreCardForms(drawn.flatMap((el) => Array.from(el.querySelectorAll(".placeholder-form, .rule-form"))), tab);
  let last = null;
  for (let i = tab.log.length - 1; i >= 0 && !last; i--) if (tab.log[i].role === "assistant") last = tab.log[i];
  // A folded answer that streams keeps the sources of what it shows; one
  // that streams reads them from the text it showed.
  const index = last ? tab.log.lastIndexOf(last) : -1;
  const streaming = last !== null && isStreamingEntry(tab, index);
  if (streaming && last === frozenEntry) return;
  if (streaming && streamDrawn.entry === last) renderSources(last.text, streamDrawn.shown, streamDrawn.sources);
  else renderSources(last ? last.text : "");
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
export function requestLogDraw() {
  if (logFrame) return;
  logFrame = requestAnimationFrame(() => {
    logFrame = 0;
    drawChatLog();
  });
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
export function drawChatLog() {
  if (logFrame) {
    cancelAnimationFrame(logFrame);
    logFrame = 0;
  }
  const log = logElement();
  const tab = currentTab;
  if (!log || !tab) return;
  if (cardsBeforeDraw(log, refreshActivityText)) return;
  watchMenus(log);
  const editing = focusedEditField(log);
  // The place is read only where it is kept: reading it lays the log out,
  // and a log drawn at its end is laid out once, after the drawing.
  const oldScroll = holdsPlace(tab) ? log.scrollTop : 0;
  let fresh = false; // drawn from nothing: no place to keep

  let entries = logPart(log, "chat-entries");
  let tail = logPart(log, "chat-tail");
  let empty = logPart(log, "chat-empty");
  if (entries && entries.__tab !== tab) entries = null;
  if (!entries) {
    fresh = true;
    log.textContent = "";
    empty = document.createElement("p");
    empty.className = "chat-empty text-muted";
    empty.textContent = EMPTY_LOG_TEXT;
    entries = document.createElement("div");
    entries.className = "chat-entries";
    entries.__tab = tab;
    tail = document.createElement("div");
    tail.className = "chat-tail";
    log.append(empty, entries, tail);
  }
  empty.hidden = tab.log.length > 0;

  const wasCatchingUp = catchingUp;
  const drawnFrom = !entries.firstElementChild && tab.log.length > LONG_LOG ? firstDrawnAtOnce(tab.log) : -1;
  const drawn = []; // the elements written in this drawing
  let node = firstEntryElement(entries);
  for (let i = 0; i < tab.log.length; i++) {
    const entry = tab.log[i];
    if (entry.role === "tool") continue;
    const variant = entryVariant(tab, i);
    // An answer that ends keeps its element: its blocks are the same.
    const ended = node && node.__entry === entry && entry.role === "assistant" && node.__variant !== variant && node.__variant === `a${i}:s`;
    if (node && node.__entry === entry && (node.__variant === variant || ended)) {
      // A streaming answer drawn folded shows no more of what arrives.
      if (node.__frozen && !ended) {
        node = nextEntryElement(node);
        continue;
      }
      if (node.__text !== entry.text || ended || entry === catchingUp) {
        // The same entry with more text (a streaming answer): only what changed is redrawn.
        const drawnBefore = streamDrawn.entry === entry ? streamDrawn.chars : 0;
        const t = performance.now();
        const html = renderEntryParts(tab, i);
        // A streamed answer holds no card form: its blocks are not searched for one.
        if (streamedRender && streamedRender.entry === entry) drawStreamed(node);
        else {
          patchChildren(node, html);
          drawn.push(node);
        }
        if (node.__waits) entryDrawn(node);
        node.__text = entry.text;
        node.__variant = variant;
        node.__frozen = frozenAnswer(entry, variant);
        if (streamDrawn.entry === entry) measured = { added: streamDrawn.chars - drawnBefore, since: t };
      }
      node = nextEntryElement(node);
      continue;
    }
    const el = document.createElement("div");
    el.className = `chat-entry chat-entry-${String(entry.role).replace(/[^a-z_]/g, "")}`;
    el.dataset.entry = String(i);
    if (i < drawnFrom && canDrawLater(tab, i)) {
      (entries.__later ??= []).push(el);
      el.__waits = true;
    } else {
      drawNewEntry(el, tab, i);
      if (hasEarlierBlocks(el)) (entries.__later ??= []).push(el);
      drawn.push(el);
    }
    el.__entry = entry;
    el.__text = entry.text;
    el.__variant = variant;
    el.__frozen = el.firstChild !== null && frozenAnswer(entry, variant);
    if (node) {
      const next = nextEntryElement(node);
      node.replaceWith(el);
      node = next;
    } else {
      appendEntryElement(entries, el);
    }
    if (!el.__waits) entryDrawn(el);
  }
  while (node) {
    const next = nextEntryElement(node);
    node.remove();
    node = next;
  }
  while (entries.lastElementChild && !entries.lastElementChild.firstElementChild) entries.lastElementChild.remove();

  if (drawnFrom > 0) {
    hideWaitingChunks(entries);
    showNearChunks(entries);
  } else if (entries.__later && entries.__later.length) drawLaterEntries(entries);
  // An answer that arrived faster than it is drawn goes on in the next frame,
  // and is drawn as finished once it caught up.
  const behind = catchingUp !== null && tab.log.lastIndexOf(catchingUp) >= 0;
  if (behind || (wasCatchingUp !== null && catchingUp === null && !tab.busy)) requestLogDraw();

  const tailHtml = renderLogTail(tab);
  if (tail.__html !== tailHtml) {
    tail.innerHTML = tailHtml;
    tail.__html = tailHtml;
  }
  refreshActivityText();
  showExportControls();

  if (editing) restoreEditField(log, editing);
  cardsAfterDraw(log, tab, drawn);
  placeLog(log, tab, scrollToEnd || fresh, oldScroll);
  if (measured) {
    adaptBudget(measured.added, performance.now() - measured.since);
    measured = null;
  }
  scrollToEnd = false;
}

// A group of entries holding an open menu is drawn whatever its place (its
// menu may reach past it); the log marks it as a menu opens or closes.
function watchMenus(log) {
  if (log.__menus) return;
  log.__menus = true;
  log.addEventListener(
    "toggle",
    (e) => {
      const chunk = e.target instanceof Element ? e.target.closest(".chat-chunk") : null;
      if (chunk) chunk.classList.toggle("chat-chunk-open", chunk.querySelector("details[open]") !== null);
    },
    true,
  );
}

// A streaming answer's frame draws about FRAME_MS of work, its layout
// included: the characters it draws follow how long the last ones took.
const FRAME_MS = 12;
const MIN_BUDGET = 512;
const MAX_BUDGET = 262_144;
let measured = null; // the streaming answer's drawing in this frame: { added, since }

function adaptBudget(added, ms) {
  if (added < 256 || !(ms > 0)) return;
  const proposed = (added / Math.max(ms, 1)) * FRAME_MS;
  // Halfway (in ratio) to what the last frame asks: one slow frame does not swing it.
  const next = Math.sqrt(streamDrawn.budget * proposed);
  streamDrawn.budget = Math.round(Math.min(MAX_BUDGET, Math.max(MIN_BUDGET, next)));
}

// Whether the answer just drawn streams and was folded: the rest of it is not drawn until it ends.
let frozenEntry = null;

function frozenAnswer(entry, variant) {
  const frozen = variant.endsWith(":s") && streamedRender !== null && streamedRender.entry === entry && streamedRender.folded === true;
  if (frozen) frozenEntry = entry;
  return frozen;
}

// The entries' elements in order, across their groups. Entries are only ever
// added or taken away at the end, so every group but the last is full.
function firstEntryElement(entries) {
  const chunk = entries.firstElementChild;
  return chunk ? chunk.firstElementChild : null;
}

function nextEntryElement(el) {
  if (el.nextElementSibling) return el.nextElementSibling;
  const chunk = el.parentElement.nextElementSibling;
  return chunk ? chunk.firstElementChild : null;
}

function appendEntryElement(entries, el) {
  let chunk = entries.lastElementChild;
  if (!chunk || chunk.childElementCount >= LOG_CHUNK) {
    chunk = document.createElement("div");
    chunk.className = "chat-chunk";
    entries.append(chunk);
  }
  chunk.append(el);
}

// The groups of a log drawn from nothing whose entries all wait to be drawn
// are left out of its layout (a long chat has hundreds) until one is drawn.
function hideWaitingChunks(entries) {
  for (const chunk of entries.children) {
    let waits = true;
    for (const el of chunk.children) if (!el.__waits) waits = false;
    if (waits) chunk.hidden = true;
  }
}

// The groups drawn at once are laid out in the first frame whatever the
// browser's guess of where they are: skipped until it knows, the log's end
// would take the guessed size of a group, and the newest entries would show
// a frame or two later. Past that frame they are skipped again when far, and
// the steps that draw the waiting entries begin: the page takes input first.
function showNearChunks(entries) {
  const near = [];
  for (const chunk of entries.children) {
    if (chunk.hidden) continue;
    chunk.classList.add("chat-chunk-near");
    near.push(chunk);
  }
  requestAnimationFrame(() =>
    setTimeout(() => {
      for (const c of near) c.classList.remove("chat-chunk-near");
      if (entries.__later && entries.__later.length) drawLaterEntries(entries);
    }, 0),
  );
}

function entryDrawn(el) {
  el.__waits = false;
  const chunk = el.parentElement;
  if (chunk && chunk.hidden) chunk.hidden = false;
}

// The first of the entries that a long log drawn from nothing draws at once.
function firstDrawnAtOnce(log) {
  let i = log.length;
  for (let chars = 0; i > 0 && log.length - i < DRAW_NEAR && chars < DRAW_NEAR_CHARS; ) {
    const text = log[--i].text;
    chars += typeof text === "string" ? text.length : 0;
  }
  return i;
}

// An entry's element drawn from nothing; a long answer may leave its first
// blocks for the steps that draw the rest of the log.
function drawNewEntry(el, tab, i) {
  const html = renderNewEntryParts(tab, i);
  if (streamedRender && streamedRender.entry === tab.log[i]) drawStreamed(el);
  else el.innerHTML = html;
}

function hasEarlierBlocks(el) {
  const bubble = el.querySelector("[data-md-blocks]");
  return !!(bubble && bubble.__earlier);
}

// Entries whose drawing can wait: they hold no form and do not stream.
function canDrawLater(tab, index) {
  const e = tab.log[index];
  return (e.role === "user" && tab.editing !== index) || (e.role === "assistant" && !isStreamingEntry(tab, index));
}

// Draws the waiting entries of a log, those nearest its end first, a short
// step at a time; one that changed since is left to the redraw that replaces
// it. Entries drawn above the view keep what the reader sees in place. While
// the tab's answer streams nothing is drawn (each step lays the log out): the
// next drawing of the log after the answer goes on.
function drawLaterEntries(entries) {
  if (entries.__laterTimer || (entries.__tab && entries.__tab.busy === true)) return;
  entries.__laterTimer = setTimeout(() => {
    entries.__laterTimer = 0;
    const tab = entries.__tab;
    if (!entries.isConnected || !tab || tab.busy === true) return;
    const later = entries.__later;
    const log = entries.parentElement;
    const lowest = later[later.length - 1];
    // Where the step draws: an entry still empty, or above the blocks drawn of an answer.
    const at = lowest && (lowest.querySelector("[data-md-blocks] > *") || lowest);
    const above = at && log ? (at === lowest ? at.getBoundingClientRect().bottom : at.getBoundingClientRect().top) <= log.getBoundingClientRect().top : false;
    const fromEnd = log ? log.scrollHeight - log.scrollTop : 0;
    const start = performance.now();
    for (let n = 0; n < DRAW_STEP && later.length && (n === 0 || performance.now() - start < DRAW_STEP_MS); n++) {
      const el = later.pop();
      const i = Number(el.dataset.entry);
      if (!el.isConnected || tab.log[i] !== el.__entry || el.__variant !== entryVariant(tab, i) || el.__text !== el.__entry.text) continue;
      if (el.firstChild === null) drawNewEntry(el, tab, i);
      entryDrawn(el);
      if (hasEarlierBlocks(el) && drawEarlierBlocks(el, start + DRAW_STEP_MS)) {
        later.push(el);
        break;
      }
    }
    // A log read at its end stays there; one read above keeps what the reader sees.
    if (log) placeLog(log, tab, false, above ? log.scrollHeight - fromEnd : log.scrollTop);
    if (later.length) drawLaterEntries(entries);
  }, 0);
}

// An entry whose card changed what it shows, with its entry unchanged, is drawn anew.
export function redrawEntryOf(el) {
  const holder = el && el.closest(".chat-entry");
  if (holder) holder.__variant = null;
  redrawCardsLog();
}

// The header's export button follows whether the chat can be exported.
function showExportControls() {
  const button = document.getElementById("chat-export");
  if (button) button.hidden = !canExportChat();
}

// Test hook: a redraw that waits for the next frame runs now.
export function flushLogDraw() {
  if (logFrame) drawChatLog();
}

// Test hook: whether a redraw waits for the next frame.
export function logFramePending() {
  return logFrame !== 0;
}
