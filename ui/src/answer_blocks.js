// The Markdown of an answer being written, block by block: only its last
// blocks change while it streams, and only they are rendered again.

import { answerText, parseAnalysisPlan, stripPasteMarkers } from "./answer_text.js";
import { sourceBadge } from "./badges.js";
import { escapeHtml } from "./html.js";
import { FENCE, TABLE_COLUMNS, addSourceBadges, listItem, pieceEnd, renderMarkdown, renderMarkdownEach } from "./markdown.js";

// ---- The text as shown

// The streamed answer's text as shown. A text without fences or paste markers
// shows as it is, its runs of blank lines made one and its ends trimmed: that
// is kept for the text up to its last non-blank character, and a longer text
// of the same start only adds what follows.
//
// Each answer keeps its own last view. An answer whose text only grows says so
// with its `textRun` (a number that changes whenever its text changes
// otherwise than by growing at its end): a longer text of the same run goes on
// from the last one without being compared with it. Any other answer's text is
// compared with its last one.
let streamedViewOf = { raw: null };
const viewOfEntry = new WeakMap();
let views = 0; // the views worked out, each numbered (`serial`)
const PASTE_MARKER_START = /\[pasted text #/i;

// The view that streamedView last worked out.
export function lastStreamedView() {
  return streamedViewOf;
}

export function streamedView(raw, entry = null) {
  const s = String(raw ?? "");
  const run = entry && typeof entry.textRun === "number" ? entry.textRun : null;
  const was = entry ? viewOfEntry.get(entry) || { raw: null } : streamedViewOf;
  const sameRun = run !== null && was.run === run && s.length >= was.raw.length;
  const goesOn = was.raw !== null && (sameRun || (s.length >= was.raw.length && s.startsWith(was.raw)));
  if (goesOn && s.length === was.raw.length) return (streamedViewOf = was);
  let kept = null; // the shown text of s up to `at`, when s goes on from the last one without fences or markers
  if (was.plain && goesOn) {
    const added = s.slice(was.raw.length);
    const joint = was.raw.slice(-13) + added;
    if (!joint.includes("```") && !PASTE_MARKER_START.test(joint)) kept = was;
  } else if (!s.includes("```") && !PASTE_MARKER_START.test(s)) {
    kept = { at: 0, head: "" };
  }
  let view;
  if (kept) {
    // The text up to the last non-blank character joins what was shown; its
    // blanks after that are not shown yet.
    const end = s.trimEnd().length;
    const mid = end > kept.at ? s.slice(kept.at, end) : "";
    const part = mid.replace(/\n{3,}/g, "\n\n");
    const tail = kept.head === "" ? part.trim() : part;
    // While no blank lines were made one, the text shown is the raw one from
    // `lead` on, and is taken as a part of it: a text joined again each frame
    // to the last one would be copied whole each frame.
    let lead = -1;
    if (part.length === mid.length && (kept.head === "" || kept.lead >= 0)) lead = kept.head === "" ? kept.at + mid.length - mid.trimStart().length : kept.lead;
    const text = lead >= 0 ? s.slice(lead, lead + kept.head.length + tail.length) : kept.head + tail;
    view = { raw: s, run, serial: ++views, grownFrom: kept === was ? was.serial : 0, plain: true, at: Math.max(end, kept.at), lead: text === "" ? -1 : lead, head: text, text, plan: null, shown: text };
  } else {
    const text = stripPasteMarkers(s);
    view = { raw: s, run, serial: ++views, grownFrom: 0, plain: false, text, plan: parseAnalysisPlan(text, true).plan, shown: answerText(text, true) };
  }
  if (entry) viewOfEntry.set(entry, view);
  streamedViewOf = view;
  return view;
}

// ---- Blocks

// The text cut into blocks that render on their own exactly as within the
// whole: at blank lines outside code fences that no list continues across
// (a list goes on over a blank line when an item follows it).
//
// Whatever its shape, no block is much longer than BLOCK_CHARS, so that a
// growing block costs each frame the same and no block is laid out at length:
// a block that would pass it ends before the line that would (a block that
// goes on inside a fence or a table starts with its opening fence, or with the
// table's header and separator, so that it is drawn as what it continues); a
// longer line is drawn in pieces, blocks of their own; a table row of more
// than TABLE_COLUMNS + 1 cells is drawn with its first TABLE_COLUMNS and a
// cell "…". Only texts past those bounds are drawn otherwise than whole.
//
// A growing text is split again only from its last settled cut: a cut is
// settled once what decides it has arrived (the whole line after a blank one,
// the line that passed the bound), and is kept with the text up to there.
// Every answer of the log is split here, so the cut holds for another text
// only when that text has the same start; the answer being written keeps its
// own, and finds it again from its last lines when it is drawn as plain text.
const BLOCK_CHARS = 16_000;
const CLIP_SEARCH = 4 * BLOCK_CHARS; // a row is looked at for its bars this far
const SETTLED_TAIL = 256; // characters before a settled cut compared for the answer being written
const MERGE_AFTER = 32_000;
const MERGED_CHARS = 500;

function startState() {
  return { at: 0, need: 0, text: "", tail: "", blocks: [], count: 0, fenced: false, table: null, prefix: "", inLine: null };
}

// A row of a table wider than is drawn, cut after its TABLE_COLUMNS-th cell.
function clipWideRow(line) {
  const head = line.length > CLIP_SEARCH ? line.slice(0, CLIP_SEARCH) : line;
  let at = head.indexOf("|");
  if (at < 0 || head.slice(0, at).trim() !== "") return line;
  let end = -1;
  for (let k = 0; k <= TABLE_COLUMNS + 1; k++) {
    at = head.indexOf("|", at + 1);
    if (at < 0) return line;
    if (k === TABLE_COLUMNS - 1) end = at;
  }
  // One cell more tells the table that the row is wider; a separator stays one.
  return line.slice(0, end + 1) + (/^[ :|-]*$/.test(head.slice(0, end + 1)) ? "---|" : " … |");
}

function isRow(line) {
  const t = line.trim();
  return t.length >= 2 && t.startsWith("|") && t.endsWith("|");
}

function isSeparator(line) {
  return line.includes("-") && /^[ :|-]*$/.test(line);
}

function withoutCr(line) {
  return line.endsWith("\r") ? line.slice(0, -1) : line;
}

// The blocks of `s`, from `cache.settled` when the text still has its start.
function markdownBlocks(text, cache, plain) {
  const s = String(text);
  const was = cache.settled;
  const reuse =
    was.count > 0 &&
    s.length > was.need &&
    (plain && cache.own ? s.slice(was.need - was.tail.length, was.need) === was.tail : s.startsWith(was.text));
  const st = reuse ? was : startState();
  const blocks = st.blocks.slice(0, st.count);
  let fenced = st.fenced;
  let table = st.table && { ...st.table };
  let prefix = st.prefix;
  let cur = [];
  let size = prefix.length;
  let settled = reuse ? was : startState();
  // The state at `at`, where the next block starts; its decisions read the
  // text up to `need`.
  const settle = (at, need, inLine) => {
    settled = {
      at,
      need,
      text: s.slice(0, need),
      tail: s.slice(Math.max(0, need - SETTLED_TAIL), need),
      blocks,
      count: blocks.length,
      fenced,
      table: table && { ...table },
      prefix,
      inLine,
    };
  };
  const endBlock = () => {
    if (cur.length > 0) blocks.push(prefix + cur.join("\n"));
    cur = [];
    prefix = "";
    size = 0;
  };
  // What a block that goes on after a cut before `line` starts with.
  const continued = (line) =>
    fenced
      ? FENCE + "\n"
      : table && table.rows >= 1 && isRow(line) && table.head.length + table.sep.length < BLOCK_CHARS / 4
        ? `${table.head}\n${table.sep}\n`
        : "";
  // A long line, from `from` of it, in pieces of their own; the last piece
  // begins the block that the next lines join.
  const pieces = (line, from, lineAt, piecePrefix) => {
    for (;;) {
      const end = pieceEnd(line, from, BLOCK_CHARS);
      if (end >= line.length) {
        cur = [line.slice(from)];
        size = prefix.length + line.length - from + 1;
        return;
      }
      blocks.push(prefix + line.slice(from, end));
      prefix = piecePrefix;
      from = end;
      settle(lineAt + end, lineAt + end + 1, piecePrefix);
    }
  };
  // How a line changes the fence and the table that the next lines are in.
  const follow = (line, next) => {
    if (line.startsWith(FENCE)) {
      fenced = !fenced;
      table = null;
      return;
    }
    if (fenced) return;
    if (table && !isRow(line) && !(table.rows === 0 && isSeparator(line))) table = null;
    if (table) table.rows++;
    else if (isRow(line) && next !== null && isSeparator(next)) table = { head: line, sep: clipWideRow(next), rows: 0 };
  };

  const lines = s.slice(st.at).split("\n");
  let offset = st.at;
  let i = 0;
  if (st.inLine !== null && lines.length > 0) {
    // The rest of a line that was cut into pieces.
    pieces(lines.length > 1 ? withoutCr(lines[0]) : lines[0], 0, offset, st.inLine);
    offset += lines[0].length + 1;
    i = 1;
  }
  for (; i < lines.length; offset += lines[i].length + 1, i++) {
    const complete = i < lines.length - 1;
    let line = complete ? withoutCr(lines[i]) : lines[i];
    const next = complete ? withoutCr(lines[i + 1]) : null;
    if (!fenced && line.trim() === "") {
      let j = i + 1;
      while (j < lines.length && lines[j].trim() === "") j++;
      // Past its start a long answer is cut only after MERGED_CHARS, so that
      // it is not drawn as thousands of blocks each with its own costs; no
      // more, as its last block is rendered and laid out again every frame.
      if ((j < lines.length && listItem(lines[j]) !== null) || (offset > MERGE_AFTER && size < MERGED_CHARS && j < lines.length)) {
        cur.push(line);
        size += line.length + 1;
        continue;
      }
      endBlock();
      table = null;
      for (; i < j - 1; i++) offset += lines[i].length + 1;
      if (j < lines.length - 1) settle(offset + lines[i].length + 1, offset + lines[i].length + 1 + lines[j].length + 1, null);
      continue;
    }
    if (!fenced && !line.startsWith(FENCE) && line.trimStart().startsWith("|")) line = clipWideRow(line);
    if (line.length > BLOCK_CHARS) {
      const first = cur.length > 0 ? continued(line) : prefix;
      endBlock();
      prefix = first;
      follow(line, next);
      pieces(line, 0, offset, fenced && !line.startsWith(FENCE) ? FENCE + "\n" : "");
      continue;
    }
    // The block that would pass the bound ends before this line (the state
    // kept is the one before it); a closing fence still joins its block.
    if (cur.length > 0 && size + line.length + 1 > BLOCK_CHARS && !(fenced && line.startsWith(FENCE))) {
      const after = line.startsWith(FENCE) ? "" : continued(line);
      endBlock();
      prefix = after;
      size = prefix.length;
      settle(offset, offset + line.length + 1, null);
    }
    follow(line, next);
    cur.push(line);
    size += line.length + 1;
  }
  endBlock();
  cache.settled = settled;
  return blocks;
}

// The blocks of the answer being written, rendered once each: only the last
// one or two change while the answer streams. A block is looked up at its own
// place (its length, then its text); past the first MOVED_AFTER blocks that
// differ (a text that changed before its end) among all of them.
const MOVED_AFTER = 2;
const shared = { settled: startState(), own: false, blocks: [], html: [], badged: { key: "", blocks: [], badged: [] } };
const ofEntry = new WeakMap();

// What the drawing of one answer keeps from frame to frame.
export function answerCache(entry) {
  let c = ofEntry.get(entry);
  if (!c) {
    c = { settled: startState(), own: true, blocks: [], html: [], badged: { key: "", blocks: [], badged: [] } };
    ofEntry.set(entry, c);
  }
  return c;
}

// The HTML of every block of the text; with `from`, of the blocks from there
// on (the others are left empty, for blockHtml to render when they are drawn).
export function markdownByBlocks(text, cache = shared, plain = false, from = 0) {
  const blocks = markdownBlocks(text, cache, plain);
  const html = new Array(blocks.length);
  let byText = null;
  let missed = 0;
  let missing = null; // the blocks to render, rendered together
  for (let k = from; k < blocks.length; k++) {
    const block = blocks[k];
    const old = cache.blocks[k];
    if (old !== undefined && old.length === block.length && old === block) {
      html[k] = cache.html[k];
      continue;
    }
    if (++missed > MOVED_AFTER && byText === null) {
      byText = new Map();
      for (let i = 0; i < cache.blocks.length; i++) byText.set(cache.blocks[i], cache.html[i]);
    }
    const known = byText !== null ? byText.get(block) : undefined;
    if (known !== undefined) html[k] = known;
    else (missing ??= []).push(k);
  }
  if (missing !== null) {
    const rendered = renderMarkdownEach(missing.map((k) => blocks[k]));
    for (let i = 0; i < missing.length; i++) html[missing[i]] = rendered[i];
  }
  cache.blocks = blocks;
  cache.html = html;
  return html;
}

// The block texts of a text cut from its start (for the page tests).
export function blockTexts(text) {
  return markdownBlocks(text, { settled: startState(), own: false }, false);
}

// The blocks the text is cut into (the cut is kept for markdownByBlocks).
export function cutBlocks(text, cache) {
  return markdownBlocks(text, cache, false);
}

// A function that renders block k of the last markdownByBlocks of the cache
// (one left empty there), with the badges of `sources`.
export function laterBlocks(cache, sources) {
  const { blocks, html } = cache;
  return (k) => {
    if (html[k] === undefined) html[k] = renderMarkdown(blocks[k]);
    const h = html[k];
    return sources.length && h.includes("data-doc-link") ? addSourceBadges(h, sources, sourceBadge) : h;
  };
}

// The blocks of the answer being written with the source badges of the whole
// text: a block is badged again only when it or the sources changed.
export function badgedBlocks(blocks, sources, cache = shared) {
  const key = sources.map((s) => `${s.label}\0${s.doc}`).join("\0");
  const before = cache.badged.key === key ? cache.badged : { blocks: [], badged: [] };
  let byHtml = null; // the earlier badged blocks, for blocks that moved
  let missed = 0;
  const out = new Array(blocks.length);
  for (let k = 0; k < blocks.length; k++) {
    const h = blocks[k];
    if (h === undefined) continue;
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
  cache.badged = { key, blocks, badged: out };
  return out;
}

export function renderMarkdownByBlocks(text) {
  return markdownByBlocks(text).join("");
}
