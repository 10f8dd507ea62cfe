// One entry of the chat log as HTML (questions, answers, cards, notices and
// durations), and the drawing of an answer's element from its blocks, so that
// a streamed answer redraws only its last blocks.

import { answerCache, badgedBlocks, cutBlocks, laterBlocks, markdownByBlocks, streamedView } from "./answer_blocks.js";
import { answerText, parseAnalysisPlan, parseRecord, stripPasteMarkers } from "./answer_text.js";
import { ruleFormOpen } from "./card_forms.js";
import { renderAnalysisPlan, renderAnswerActions, renderPetitionCard, renderRuleCard } from "./cards.js";
import { durationLine } from "./chat_activity.js";
import { escapeHtml } from "./html.js";
import { breakLongRuns, collectSources } from "./markdown.js";
import { renderRuleForm } from "./rule_form.js";

const FOLD_LINES = 8;
const FOLD_CHARS = 700;
const FOLD_SHOWN_LINES = 6;
const FOLD_SHOWN_CHARS = 500;

// Text as the user wrote it, escaped; a long one shows its start and keeps
// the rest in a disclosure.
export function foldUserText(text) {
  const s = String(text ?? "");
  const lines = s.split("\n");
  const chars = Array.from(s);
  if (lines.length <= FOLD_LINES && chars.length <= FOLD_CHARS) return breakLongRuns(escapeHtml(s));
  const shown = Array.from(lines.slice(0, FOLD_SHOWN_LINES).join("\n")).slice(0, FOLD_SHOWN_CHARS).join("");
  const rest = s.slice(shown.length);
  return (
    breakLongRuns(escapeHtml(shown)) +
    `<details class="chat-fold keep-open"><summary>Devamını göster (toplam ${lines.length} satır)</summary>${breakLongRuns(escapeHtml(rest))}</details>`
  );
}

// An answer whose turn failed or was stopped while it was written: its text
// stays as it came, marked as not finished.
const CUT_NOTE = '<p class="chat-cut-note" role="note">Yanıt yarıda kaldı; bu metin eksik olabilir.</p>';
// The error a stop asked for by the user ends its turn with.
export const STOPPED_TEXT = "Yanıt durduruldu.";

function cardNotice(text) {
  return `<div class="chat-bubble chat-notice">⚠️ ${escapeHtml(text)}</div>`;
}

// An answer is drawn as its plan card, then its Markdown block by block with
// the source badges of the whole text put into the blocks that link a source;
// a finished answer ends with its action bar. The blocks of the answer that
// streamed are the same when it ends: its element keeps them.
//
// An answer longer than ANSWER_DRAWN_CHARS (far longer than any real one) is
// drawn up to there, folded: a note says so, and the answer bar saves the
// whole text to a file.
export const ANSWER_DRAWN_CHARS = 2_000_000;

export function renderAssistantEntry(entry, index, tab) {
  const streaming = isStreamingEntry(tab, index);
  const full = String(entry.text ?? "");
  let limit = ANSWER_DRAWN_CHARS;
  if (streaming) {
    limit = Math.min(limit, (streamDrawn.entry === entry ? streamDrawn.chars : 0) + streamDrawn.budget);
    limit = pastClippedRow(full, limit);
  }
  const raw = full.length > limit ? full.slice(0, limit) : full;
  const folded = full.length > ANSWER_DRAWN_CHARS && raw.length === ANSWER_DRAWN_CHARS;
  if (streaming) {
    streamDrawn.entry = entry;
    streamDrawn.chars = raw.length;
    catchingUp = raw.length < full.length && !folded ? entry : null;
  }
  let plan;
  let shown;
  let plain = false;
  let view = null;
  if (streaming) {
    view = streamedView(raw, entry);
    if (view.text === "") return "";
    plan = view.plan;
    shown = view.shown;
    plain = view.plain;
    streamDrawn.shown = shown;
  } else {
    const text = stripPasteMarkers(raw);
    if (text === "") return "";
    plan = parseAnalysisPlan(text, false).plan;
    shown = answerText(text, false);
  }
  const planHtml = plan ? renderAnalysisPlan(plan, streaming) : "";
  // A plain streamed text is trimmed already.
  if ((view !== null && view.plain ? shown : shown.trim()) === "") return planHtml;
  const cache = answerCache(entry);
  // The sources of a shown text that goes on from the one last read for
  // this answer are read on from there.
  const grown = view !== null && cache.sourcesOf > 0 && (cache.sourcesOf === view.serial || cache.sourcesOf === view.grownFrom);
  const sources = collectSources(shown, cache, grown);
  cache.sourcesOf = view !== null ? view.serial : 0;
  if (streaming) streamDrawn.sources = sources;
  // A long finished answer drawn from nothing shows its last groups at once;
  // its earlier blocks are rendered as the log draws them, above the view.
  let from = 0;
  if (!streaming && lazyDrawing && shown.length > DRAWN_FIRST_CHARS) {
    const cut = cutBlocks(shown, cache);
    let size = 0;
    for (from = cut.length; from > 0 && size < DRAWN_FIRST_CHARS && cut.length - from < DRAWN_FIRST; ) size += cut[--from].length;
  }
  const blocks = badgedBlocks(markdownByBlocks(shown, cache, plain, from), sources, cache);
  const after = streaming
    ? folded
      ? foldedNote(true)
      : ""
    : (entry.cut === true ? CUT_NOTE : "") + renderAnswerActions(index, folded ? foldedNote(false) : "");
  const html = streamedBubble(entry, planHtml + '<div class="chat-bubble chat-answer md-body" data-md-blocks>', blocks, after, "</div>", streaming);
  streamedRender.folded = folded;
  if (from > 0) {
    streamedRender.grouped = true;
    streamedRender.from = from;
    streamedRender.later = laterBlocks(cache, sources);
  }
  return html;
}

// A long finished answer drawn from nothing draws its last blocks first, at
// most DRAWN_FIRST of them and about DRAWN_FIRST_CHARS.
const DRAWN_FIRST = 100;
const DRAWN_FIRST_CHARS = 48_000;
let lazyDrawing = false;

// The entry's HTML parts for an element drawn from nothing: a long answer may
// leave its first blocks for later (drawEarlierBlocks).
export function renderNewEntryParts(tab, index) {
  lazyDrawing = true;
  try {
    return renderEntryParts(tab, index);
  } finally {
    lazyDrawing = false;
  }
}

// Where a frame's drawing of `full` up to `limit` stops: a table row longer
// than a piece is drawn cut to its first columns, so the rest of it costs no
// drawing and is taken with it.
function pastClippedRow(full, limit) {
  if (limit >= full.length) return limit;
  const start = full.lastIndexOf("\n", limit - 1) + 1;
  if (limit - start < 4096 || !full.slice(start, start + 256).trimStart().startsWith("|")) return limit;
  const end = full.indexOf("\n", limit);
  return Math.min(end < 0 ? full.length : end, ANSWER_DRAWN_CHARS);
}

function foldedNote(streaming) {
  const shown = ANSWER_DRAWN_CHARS.toLocaleString("tr-TR");
  return (
    `<p class="md-fold" role="note">Bu yanıt çok uzun: yalnızca ilk ${shown} karakteri gösteriliyor. ` +
    (streaming ? "Yanıt bitince tamamını bir dosyaya kaydedebilirsiniz.</p>" : "Tamamı için yanıtı bir dosyaya kaydedin.</p>")
  );
}

// ---- An answer drawn by its blocks

// The last answer bubble drawn: its entry, the HTML around its blocks (the
// element marked data-md-blocks), the blocks and what follows them inside
// that element.
export let streamedRender = null;
// While the log redraws an answer that it draws by its blocks, its whole HTML
// is not joined: drawStreamed draws it from the parts.
let streamedPartsOnly = false;

// The entry's HTML as the log draws it: an answer drawn by its blocks leaves
// its parts in streamedRender (for drawStreamed) and gives no joined HTML.
export function renderEntryParts(tab, index) {
  streamedRender = null;
  streamedPartsOnly = true;
  try {
    return renderEntry(tab, index);
  } finally {
    streamedPartsOnly = false;
  }
}

// The blocks sit in groups of ANSWER_GROUP, so that a long answer growing at
// its end lays out its last group, not every block it has, and a long finished
// answer lays out only the groups near the view.
const ANSWER_GROUP = 50;

// A finished answer of one group holds its blocks without one: a group never
// drawn takes the size of a guess, which would be wrong for most answers of a
// long chat.
function streamedBubble(entry, pre, blocks, after, post, streaming) {
  const grouped = streaming || blocks.length > ANSWER_GROUP;
  streamedRender = { entry, pre, blocks, after, post, grouped, from: 0, later: null };
  if (streamedPartsOnly) return "";
  if (!grouped) return pre + blocks.join("") + after + post;
  let html = pre;
  for (let k = 0; k < blocks.length; k += ANSWER_GROUP) html += '<div class="md-group">' + blocks.slice(k, k + ANSWER_GROUP).join("") + "</div>";
  return html + after + post;
}

// Draws an answer into its element from the parts of its last rendering: when
// only its blocks and what follows them changed, the unchanged leading blocks
// keep their nodes and only the rest is parsed.
export function drawStreamed(el) {
  const r = streamedRender;
  const bubble = el.querySelector("[data-md-blocks]");
  if (bubble === null || el.__pre !== r.pre || el.__post !== r.post || !bubble.__blocks || (r.grouped && !bubble.__grouped)) {
    el.innerHTML = r.pre + r.post;
    const fresh = el.querySelector("[data-md-blocks]");
    if (!fresh) {
      el.innerHTML = r.pre + r.blocks.join("") + r.after + r.post;
      return;
    }
    fresh.__blocks = [];
    fresh.__after = { html: "", nodes: [] };
    fresh.__grouped = r.grouped;
    appendBlocks(fresh, r.blocks, r.from);
    setAfterBlocks(fresh, r.after);
    el.__pre = r.pre;
    el.__post = r.post;
    if (r.from > 0) {
      // Its first blocks come later; until then it is drawn anew when it changes.
      fresh.__blocks = null;
      fresh.__earlier = { next: r.from, html: r.later };
    }
    return;
  }
  const drawn = bubble.__blocks;
  let k = 0;
  while (k < drawn.length && k < r.blocks.length && drawn[k].html === r.blocks[k]) k++;
  const after = bubble.__after;
  for (const n of after.nodes) n.remove();
  for (const b of drawn.splice(k)) for (const n of b.nodes) n.remove();
  if (bubble.__grouped && !r.grouped) {
    // The answer ended within one group: its blocks leave the group.
    for (const g of Array.from(bubble.children)) g.replaceWith(...g.childNodes);
    bubble.__grouped = false;
  }
  if (bubble.__grouped) while (bubble.lastElementChild && !bubble.lastElementChild.firstChild) bubble.lastElementChild.remove();
  appendBlocks(bubble, r.blocks, k);
  if (after.html === r.after) bubble.append(...after.nodes);
  else setAfterBlocks(bubble, r.after);
}

function setAfterBlocks(bubble, html) {
  const t = document.createElement("template");
  t.innerHTML = html;
  bubble.__after = { html, nodes: Array.from(t.content.childNodes) };
  bubble.append(t.content);
}

function appendBlocks(bubble, blocks, from) {
  const t = document.createElement("template");
  if (!bubble.__grouped) {
    for (let k = from; k < blocks.length; k++) {
      t.innerHTML = blocks[k];
      bubble.__blocks.push({ html: blocks[k], nodes: Array.from(t.content.childNodes) });
      bubble.append(t.content);
    }
    return;
  }
  for (let k = from; k < blocks.length; k++) {
    let group = bubble.lastElementChild;
    if (!group || k % ANSWER_GROUP === 0) {
      group = document.createElement("div");
      group.className = "md-group";
      bubble.append(group);
    }
    t.innerHTML = blocks[k];
    bubble.__blocks.push({ html: blocks[k], nodes: Array.from(t.content.childNodes) });
    group.append(t.content);
  }
}

// Draws blocks of an answer that were left for later, the nearest to the
// drawn ones first, until `until` (a time of performance.now()); true when
// some are still left.
export function drawEarlierBlocks(el, until) {
  const bubble = el.querySelector("[data-md-blocks]");
  const earlier = bubble && bubble.__earlier;
  if (!earlier) return false;
  const t = document.createElement("template");
  while (earlier.next > 0) {
    const k = --earlier.next;
    let group = bubble.firstElementChild;
    if (!group || !group.classList.contains("md-group") || group.__first !== undefined && group.__first - k > ANSWER_GROUP - 1 || (k + 1) % ANSWER_GROUP === 0) {
      group = document.createElement("div");
      group.className = "md-group";
      bubble.prepend(group);
    }
    group.__first = k;
    t.innerHTML = earlier.html(k);
    group.prepend(t.content);
    if (performance.now() >= until) break;
  }
  if (earlier.next > 0) return true;
  bubble.__earlier = null;
  return false;
}

// Brings the children of `el` to those of the HTML, replacing only those that
// differ, so that a growing answer redraws its last blocks only.
export function patchChildren(el, html) {
  const t = document.createElement("template");
  t.innerHTML = html;
  const fresh = t.content;
  if (fresh.childNodes.length !== 1 || el.childNodes.length !== 1 || !el.firstChild.cloneNode(false).isEqualNode(fresh.firstChild.cloneNode(false))) {
    el.replaceChildren(fresh);
    return;
  }
  // One wrapper (the bubble): patch its children.
  const have = el.firstChild;
  const want = fresh.firstChild;
  let i = 0;
  while (i < have.childNodes.length && i < want.childNodes.length && have.childNodes[i].isEqualNode(want.childNodes[i])) i++;
  while (have.childNodes.length > i) have.lastChild.remove();
  while (want.childNodes.length > i) have.append(want.childNodes[i]);
}

// A saved chat damaged by hand gives a notice, not an undrawable chat.
export function renderPetitionEntry(entry, index) {
  const record = parseRecord(entry.text);
  return record ? renderPetitionCard(record, index) : cardNotice("Bu dosya kartı okunamadı (kayıt bozuk).");
}

// A proposal whose edit form is open stays open through redraws.
export function renderRuleEntry(entry, index) {
  const record = parseRecord(entry.text);
  if (!record) return cardNotice("Bu kural önerisi okunamadı (kayıt bozuk).");
  if (ruleFormOpen(entry, record)) return `<div class="rule-card" data-rule-entry="${index}">${renderRuleForm(record)}</div>`;
  return renderRuleCard(record, index);
}

// ---- Entries

// An answer that streams draws what arrived, at most a frame's worth more
// each frame (streamDrawn.budget characters, set by the log from how long
// its frames take), so that a frame never grows with what came in since the
// last; one that arrived faster goes on being drawn, as streaming, after it
// ended (catchingUp).
export const streamDrawn = { entry: null, chars: 0, budget: 4096, shown: "", sources: [] };
export let catchingUp = null;

export function isStreamingEntry(tab, index) {
  return (tab.busy === true && index === tab.log.length - 1) || (catchingUp !== null && tab.log[index] === catchingUp);
}

// What besides the entry's own text decides its drawing; an element is kept
// while its entry, its text and this stay the same.
export function entryVariant(tab, index) {
  const e = tab.log[index];
  switch (e.role) {
    case "user":
      if (tab.editing === index) return `e${index}:${countAnswersAfter(tab.log, index)}`;
      return `u${index}`;
    case "duration":
      return index > 0 && tab.log[index - 1].role === "notice" ? "f" : "d";
    case "assistant":
      return `a${index}:${isStreamingEntry(tab, index) ? "s" : ""}${e.cut === true ? "c" : ""}`;
    case "petition":
    case "rule":
      return `${e.role[0]}${index}`;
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

export function renderEntry(tab, index) {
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
    case "error":
      // A stop the user asked for is no fault: a quiet note, not a red bubble.
      if (text === STOPPED_TEXT) return `<p class="chat-stopped">■ ${escapeHtml(text)}</p>`;
      return `<div class="chat-bubble chat-error">${foldUserText(stripPasteMarkers(text))}</div>`;
    default:
      return `<div class="chat-bubble">${foldUserText(stripPasteMarkers(text))}</div>`;
  }
}
