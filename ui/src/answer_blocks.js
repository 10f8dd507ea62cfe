// The Markdown of an answer being written, block by block: only its last
// blocks change while it streams, and only they are rendered again.

import { answerText, parseAnalysisPlan, stripPasteMarkers } from "./answer_text.js";
import { sourceBadge } from "./badges.js";
import { escapeHtml } from "./html.js";
import { FENCE, addSourceBadges, listItem, renderMarkdown } from "./markdown.js";

// ---- The text as shown

// The streamed answer's text as shown. A text without fences or paste markers
// shows as it is, its runs of blank lines made one and its ends trimmed: that
// is kept for the text up to its last non-blank character, and a longer text
// of the same start only adds what follows.
let streamedViewOf = { raw: null };
const PASTE_MARKER_START = /\[pasted text #/i;

// The view that streamedView last worked out.
export function lastStreamedView() {
  return streamedViewOf;
}

export function streamedView(raw) {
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

// ---- Blocks

// The text cut into blocks that render on their own exactly as within the
// whole: at blank lines outside code fences that no list continues across
// (a list goes on over a blank line when an item follows it).
//
// A growing text is split again only from its last settled cut: a cut is
// settled once the whole line that decides it has arrived, and is kept with
// the text up to the end of that line. Every answer of the log is split here,
// so the cut holds for another text only when that text has the same line too
// ("1. a\n\nb" is cut before "b", "1. a\n\n2. c" is not cut at all).
let settledCut = { text: "", at: 0, blocks: [], count: 0 };

function markdownBlocks(text) {
  const s = String(text).replace(/\r\n/g, "\n");
  const reuse = settledCut.at > 0 && s.startsWith(settledCut.text);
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
  let settled = reuse ? { ...settledCut, blocks } : { text: "", at: 0, blocks, count: 0 };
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
    if (j < lines.length - 1) settled = { text: s.slice(0, base + offsets[j + 1]), at: base + offsets[j], blocks, count: blocks.length };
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
export function markdownByBlocks(text) {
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

export function badgedBlocks(blocks, sources) {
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

export function renderMarkdownByBlocks(text) {
  return markdownByBlocks(text).join("");
}
