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
// A long log drawn from nothing (a saved chat opened) draws its last entries at
// once and the rest in steps of at most DRAW_STEP after it shows.
const LONG_LOG = 200;
const DRAW_NEAR = 60;
const DRAW_STEP = 25;
const DRAW_STEP_MS = 6; // a step ends after this long
// The entries' elements sit in groups of LOG_CHUNK: the browser skips the
// layout and painting of a group far from the view as one, and a growing last
// entry lays out its own group, not every entry of a long log.
const LOG_CHUNK = 50;

let logFrame = 0; // the pending animation frame of a requested redraw
// The entries of the log that the chat screen had before it was drawn again.
let keptEntries = null;
let keptEmpty = null;

// Takes the drawn entries out of the screen before it is rewritten, so that the
// next drawing of the same tab's log keeps the elements of unchanged entries.
function keepLogEntries() {
  const log = document.getElementById("chat-log");
  const entries = log ? log.querySelector(":scope > .chat-entries") : null;
  keptEntries = entries;
  keptEmpty = entries ? log.querySelector(":scope > .chat-empty") : null;
  if (entries) {
    entries.remove();
    keptEmpty.remove();
  }
}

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
    `<details class="chat-fold keep-open"><summary>Devamını göster (toplam ${lines.length} satır)</summary>${escapeHtml(rest)}</details>`
  );
}

// ---- Answers, petitions and rule proposals (their cards are cards.js's)

function cardNotice(text) {
  return `<div class="chat-bubble chat-notice">⚠️ ${escapeHtml(text)}</div>`;
}

// An answer is drawn as its plan card, then its Markdown block by block with
// the source badges of the whole text put into the blocks that link a source;
// a finished answer ends with its action bar. The blocks of the answer that
// streamed are the same when it ends: its element keeps them.
function renderAssistantEntry(entry, index, tab) {
  const streaming = isStreamingEntry(tab, index);
  let plan;
  let shown;
  if (streaming) {
    const view = streamedView(entry.text);
    if (view.text === "") return "";
    plan = view.plan;
    shown = view.shown;
  } else {
    const text = stripPasteMarkers(entry.text);
    if (text === "") return "";
    plan = parseAnalysisPlan(text, false).plan;
    shown = answerText(text, false);
  }
  const planHtml = plan ? renderAnalysisPlan(plan, streaming) : "";
  if (shown.trim() === "") return planHtml;
  const blocks = badgedBlocks(markdownByBlocks(shown), collectSources(shown));
  const after = streaming ? "" : renderAnswerActions(index);
  return streamedBubble(entry, planHtml + '<div class="chat-bubble chat-answer md-body" data-md-blocks>', blocks, after, "</div>", streaming);
}

// ---- Markdown of a growing answer

// The streamed answer's text as shown. A text without fences or paste markers
// shows as it is, its runs of blank lines made one and its ends trimmed: that
// is kept for the text up to its last non-blank character, and a longer text
// of the same start only adds what follows.
let streamedViewOf = { raw: null };
const PASTE_MARKER_START = /\[pasted text #/i;

function streamedView(raw) {
  const s = String(raw ?? "");
  const was = streamedViewOf;
  if (was.raw === s) return was;
  let kept = null; // the shown text of s up to `at`, when s goes on from the last one without fences or markers
  if (was.plain && s.length >= was.raw.length && s.startsWith(was.raw)) {
    const added = s.slice(was.raw.length);
    const joint = was.raw.slice(-13) + added;
    if (!joint.includes("```") && !PASTE_MARKER_START.test(joint)) kept = was;
  } else if (!s.includes("```") && !PASTE_MARKER_START.test(s)) {
    kept = { at: 0, head: "" };
  }
  let view;
  if (kept) {
    const rest = s.slice(kept.at).replace(/\n{3,}/g, "\n\n");
    const tail = kept.head === "" ? rest.trim() : rest.trimEnd();
    const text = kept.head + tail;
    // Where the next text's own part begins: after the last non-blank character.
    const end = s.trimEnd().length;
    const head = end > kept.at ? kept.head + (kept.head === "" ? s.slice(kept.at, end).replace(/\n{3,}/g, "\n\n").trim() : s.slice(kept.at, end).replace(/\n{3,}/g, "\n\n")) : kept.head;
    view = { raw: s, plain: true, at: Math.max(end, kept.at), head, text, plan: null, shown: text };
  } else {
    const text = stripPasteMarkers(s);
    view = { raw: s, plain: false, text, plan: parseAnalysisPlan(text, true).plan, shown: answerText(text, true) };
  }
  streamedViewOf = view;
  return view;
}

// The text cut into blocks that render on their own exactly as within the
// whole: at blank lines outside code fences that no list continues across
// (a list goes on over a blank line when an item follows it).
//
// A growing text is split again only from its last settled cut: a cut is
// settled once the whole line that decides it has arrived.
let settledCut = { text: "", at: 0, blocks: [] };

function markdownBlocks(text) {
  const s = String(text).replace(/\r\n/g, "\n");
  const reuse = settledCut.at > 0 && s.length >= settledCut.at && s.startsWith(settledCut.text);
  const base = reuse ? settledCut.at : 0;
  const blocks = reuse ? settledCut.blocks.slice(0, settledCut.count) : [];
  const lines = s.slice(base).split("\n");
  let start = 0;
  let fenced = false;
  let offset = 0; // of lines[i] in s.slice(base)
  const offsets = [];
  for (const l of lines) {
    offsets.push(offset);
    offset += l.length + 1;
  }
  // The settled blocks are the first `count` of `blocks`.
  let settled = { text: s.slice(0, base), at: base, blocks, count: blocks.length };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (line.startsWith(FENCE)) {
      fenced = !fenced;
      continue;
    }
    if (fenced || line.trim() !== "") continue;
    let j = i + 1;
    while (j < lines.length && lines[j].trim() === "") j++;
    if (j < lines.length && listItem(escapeHtml(lines[j])) !== null) continue;
    if (i > start) blocks.push(lines.slice(start, i).join("\n"));
    start = j;
    if (j < lines.length - 1) settled = { text: s.slice(0, base + offsets[j]), at: base + offsets[j], blocks, count: blocks.length };
    i = j - 1;
  }
  if (start < lines.length) blocks.push(lines.slice(start).join("\n"));
  settledCut = settled;
  return blocks;
}

// The blocks of the answer being written, rendered once each: only the last
// one or two change while the answer streams. A block is looked up at its own
// place (its length, then its text); past the first MOVED_AFTER blocks that
// differ (a text that changed before its end) among all of them.
const MOVED_AFTER = 2;
let streamingBlocks = { blocks: [], html: [] };

// The HTML of every block of the text.
function markdownByBlocks(text) {
  const before = streamingBlocks;
  const blocks = markdownBlocks(text);
  const html = new Array(blocks.length);
  let byText = null;
  let missed = 0;
  for (let k = 0; k < blocks.length; k++) {
    const block = blocks[k];
    const old = before.blocks[k];
    if (old !== undefined && old.length === block.length && old === block) {
      html[k] = before.html[k];
      continue;
    }
    if (++missed > MOVED_AFTER && byText === null) {
      byText = new Map();
      for (let i = 0; i < before.blocks.length; i++) byText.set(before.blocks[i], before.html[i]);
    }
    html[k] = (byText && byText.get(block)) ?? renderMarkdown(block);
  }
  streamingBlocks = { blocks, html };
  return html;
}

// The blocks of the answer being written with the source badges of the whole
// text: a block is badged again only when it or the sources changed.
let streamingBadged = { key: "", blocks: [], badged: [] };

function badgedBlocks(blocks, sources) {
  const key = sources.map((s) => `${s.label}\0${s.doc}`).join("\0");
  const before = streamingBadged.key === key ? streamingBadged : { blocks: [], badged: [] };
  let byHtml = null; // the earlier badged blocks, for blocks that moved
  let missed = 0;
  const out = new Array(blocks.length);
  for (let k = 0; k < blocks.length; k++) {
    const h = blocks[k];
    if (before.blocks[k] === h) {
      out[k] = before.badged[k];
      continue;
    }
    if (!sources.length || !h.includes("data-doc-link")) {
      out[k] = h;
      continue;
    }
    if (++missed > MOVED_AFTER && byHtml === null) {
      byHtml = new Map();
      for (let i = 0; i < before.blocks.length; i++) byHtml.set(before.blocks[i], before.badged[i]);
    }
    out[k] = (byHtml && byHtml.get(h)) ?? addSourceBadges(h, sources, sourceBadge);
  }
  streamingBadged = { key, blocks, badged: out };
  return out;
}

function renderMarkdownByBlocks(text) {
  return markdownByBlocks(text).join("");
}

// The last answer bubble drawn: its entry, the HTML around its blocks (the
// element marked data-md-blocks), the blocks and what follows them inside
// that element.
let streamedRender = null;
// While the log redraws an answer that it draws by its blocks, its whole HTML
// is not joined: drawStreamed draws it from the parts.
let streamedPartsOnly = false;

// The entry's HTML as the log draws it: an answer drawn by its blocks leaves
// its parts in streamedRender (for drawStreamed) and gives no joined HTML.
function renderEntryParts(tab, index) {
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
  streamedRender = { entry, pre, blocks, after, post, grouped };
  if (streamedPartsOnly) return "";
  if (!grouped) return pre + blocks.join("") + after + post;
  let html = pre;
  for (let k = 0; k < blocks.length; k += ANSWER_GROUP) html += '<div class="md-group">' + blocks.slice(k, k + ANSWER_GROUP).join("") + "</div>";
  return html + after + post;
}

// Draws an answer into its element from the parts of its last rendering: when
// only its blocks and what follows them changed, the unchanged leading blocks
// keep their nodes and only the rest is parsed.
function drawStreamed(el) {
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
    appendBlocks(fresh, r.blocks, 0);
    setAfterBlocks(fresh, r.after);
    el.__pre = r.pre;
    el.__post = r.post;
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

// Brings the children of `el` to those of the HTML, replacing only those that
// differ, so that a growing answer redraws its last blocks only.
function patchChildren(el, html) {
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
      return `a${index}:${isStreamingEntry(tab, index) ? "s" : ""}`;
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
  if (entries && entries.__tab !== tab) {
    entries = null;
  } else if (!entries && keptEntries && keptEntries.__tab === tab) {
    // The screen was drawn again for the same tab: its entries come back as they were.
    log.textContent = "";
    entries = keptEntries;
    empty = keptEmpty;
    tail = document.createElement("div");
    tail.className = "chat-tail";
    log.append(empty, entries, tail);
  }
  keptEntries = null;
  keptEmpty = null;
  if (!entries) {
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

  const drawLater = !entries.firstElementChild && tab.log.length > LONG_LOG;
  const drawn = []; // the elements written in this drawing
  let node = firstEntryElement(entries);
  for (let i = 0; i < tab.log.length; i++) {
    const entry = tab.log[i];
    if (entry.role === "tool") continue;
    const variant = entryVariant(tab, i);
    // An answer that ends keeps its element: its blocks are the same.
    const ended = node && node.__entry === entry && entry.role === "assistant" && node.__variant !== variant && node.__variant === `a${i}:s`;
    if (node && node.__entry === entry && (node.__variant === variant || ended)) {
      if (node.__text !== entry.text || ended) {
        // The same entry with more text (a streaming answer): only what changed is redrawn.
        const html = renderEntryParts(tab, i);
        // A streamed answer holds no card form: its blocks are not searched for one.
        if (streamedRender && streamedRender.entry === entry) drawStreamed(node);
        else {
          patchChildren(node, html);
          drawn.push(node);
        }
        node.__text = entry.text;
        node.__variant = variant;
      }
      node = nextEntryElement(node);
      continue;
    }
    const el = document.createElement("div");
    el.className = `chat-entry chat-entry-${String(entry.role).replace(/[^a-z_]/g, "")}`;
    el.dataset.entry = String(i);
    if (drawLater && i < tab.log.length - DRAW_NEAR && canDrawLater(tab, i)) {
      (entries.__later ??= []).push(el);
    } else {
      const html = renderEntryParts(tab, i);
      if (streamedRender && streamedRender.entry === entry) drawStreamed(el);
      else el.innerHTML = html;
      drawn.push(el);
    }
    el.__entry = entry;
    el.__text = entry.text;
    el.__variant = variant;
    if (node) {
      const next = nextEntryElement(node);
      node.replaceWith(el);
      node = next;
    } else {
      appendEntryElement(entries, el);
    }
  }
  while (node) {
    const next = nextEntryElement(node);
    node.remove();
    node = next;
  }
  while (entries.lastElementChild && !entries.lastElementChild.firstElementChild) entries.lastElementChild.remove();

  if (entries.__later && entries.__later.length) drawLaterEntries(entries);

  const tailHtml = renderLogTail(tab);
  if (tail.__html !== tailHtml) {
    tail.innerHTML = tailHtml;
    tail.__html = tailHtml;
  }
  refreshActivityText();
  showExportControls();

  if (editing) restoreEditField(log, editing);
  cardsAfterDraw(log, tab, drawn);
  if (!scrollToEnd && (typeof tab.editing === "number" || scrolledUp)) log.scrollTop = oldScroll;
  else log.scrollTop = log.scrollHeight;
  scrollToEnd = false;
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
    const above = lowest && log ? lowest.getBoundingClientRect().bottom <= log.getBoundingClientRect().top : false;
    const fromEnd = log ? log.scrollHeight - log.scrollTop : 0;
    const start = performance.now();
    for (let n = 0; n < DRAW_STEP && later.length && (n === 0 || performance.now() - start < DRAW_STEP_MS); n++) {
      const el = later.pop();
      const i = Number(el.dataset.entry);
      if (!el.isConnected || tab.log[i] !== el.__entry || el.__variant !== entryVariant(tab, i) || el.__text !== el.__entry.text) continue;
      el.innerHTML = renderEntry(tab, i);
    }
    if (above) log.scrollTop = log.scrollHeight - fromEnd;
    if (later.length) drawLaterEntries(entries);
  }, 0);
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
