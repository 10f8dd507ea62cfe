// The Markdown subset of the AI's answers, the in-app links to the vendor's
// documents, and the sources with their badges.
//
// Every scan here is linear in the length of the line: answers are outside
// text, and a line of thousands of stars, brackets or backquotes must not
// stall the page. The shortest-match rules are therefore written as scans
// over the line instead of lazy regular expressions.

import { escapeHtml, sanitizeHtml } from "./html.js";

export const DOC_KINDS = Object.freeze({
  decisions: Object.freeze({ letter: "İ", word: "İçtihat" }),
  legislation: Object.freeze({ letter: "M", word: "Mevzuat" }),
  institutions: Object.freeze({ letter: "K", word: "Kurum kararı" }),
});

const DOC_PATH = /\/documents\/(decisions|legislation|institutions)\/([\p{L}\p{Nd}_-]+)\/?$/u;

// "decisions/abc-12" when the address's path ends in a document of the
// vendor's service, else "".
export function docOfUrl(url) {
  const m = /^https?:\/\/[^/?#]*(\/[^?#]*)?/.exec(url);
  if (!m || !m[1]) return "";
  const d = DOC_PATH.exec(m[1]);
  return d ? `${d[1]}/${d[2]}` : "";
}

const URL_TAIL = /[^\s)]+/y;

// The Markdown links of one line, left to right: [text](http(s)://address).
// A failed candidate tells how far later candidates would fail the same way,
// so no part of the line is scanned more than a few times.
export function findLinks(s) {
  const links = [];
  let from = 0;
  let urlFailsBefore = -1;
  for (;;) {
    const open = s.indexOf("[", from);
    if (open < 0) break;
    const close = s.indexOf("]", open + 1);
    if (close < 0) break;
    from = close + 1;
    if (close === open + 1 || s.charCodeAt(close + 1) !== 40 /* ( */) continue;
    const start = close + 2;
    const scheme = s.startsWith("https://", start) ? 8 : s.startsWith("http://", start) ? 7 : 0;
    if (!scheme || start < urlFailsBefore) continue;
    URL_TAIL.lastIndex = start + scheme;
    const tail = URL_TAIL.exec(s);
    const end = tail ? URL_TAIL.lastIndex : start + scheme;
    if (!tail || s.charCodeAt(end) !== 41 /* ) */) {
      // Every address that starts before `end` runs into the same space or line end.
      urlFailsBefore = end;
      continue;
    }
    links.push({ start: open, end: end + 1, text: s.slice(open + 1, close), url: s.slice(start, end) });
    from = end + 1;
  }
  return links;
}

const CODE_SPAN = /`([^`]+)`/g;
const HELD = /\0(\d+)\0/g;

// Text between two equal delimiters of two characters, shortest first.
function replacePairs(s, delim, open, close) {
  let out = "";
  let from = 0;
  for (;;) {
    const a = s.indexOf(delim, from);
    if (a < 0) break;
    const b = s.indexOf(delim, a + 3);
    if (b < 0) break;
    out += s.slice(from, a) + open + s.slice(a + 2, b) + close;
    from = b + 2;
  }
  return from === 0 ? s : out + s.slice(from);
}

const WORD_CHAR = /[\p{L}\p{N}_]/u;
const SPACE_CHAR = /\s/;

function isWord(ch) {
  return ch !== undefined && WORD_CHAR.test(ch);
}

// Single stars: the opening star stands at the start or after a character
// that is neither a star nor a word character and is not followed by a space;
// the closing star is the first later one not followed by a word character.
function replaceItalics(s) {
  const stars = [];
  for (let i = s.indexOf("*"); i >= 0; i = s.indexOf("*", i + 1)) stars.push(i);
  if (stars.length < 2) return s;
  // closers[k]: the first closing star at or after stars[k].
  const closers = new Array(stars.length + 1);
  closers[stars.length] = -1;
  for (let k = stars.length - 1; k >= 0; k--) closers[k] = isWord(s[stars[k] + 1]) ? closers[k + 1] : stars[k];
  let out = "";
  let from = 0;
  let k = 0;
  while (k < stars.length) {
    const o = stars[k];
    const before = s[o - 1];
    const opens =
      o >= from && (o === 0 || (before !== "*" && !isWord(before) && o - 1 >= from)) && !SPACE_CHAR.test(s[o + 1] ?? "x");
    if (!opens || o + 1 >= s.length) {
      k++;
      continue;
    }
    // The content is at least one character: the closing star is at o + 2 or later.
    let m = k + 1;
    while (m < stars.length && stars[m] < o + 2) m++;
    const c = m < stars.length ? closers[m] : -1;
    if (c < 0) break;
    out += s.slice(from, o) + "<em>" + s.slice(o + 1, c) + "</em>";
    from = c + 1;
    while (k < stars.length && stars[k] <= c) k++;
  }
  return from === 0 ? s : out + s.slice(from);
}

// Inline Markdown of one escaped line.
export function renderInline(line) {
  const held = [];
  const raw = [];
  const hold = (html, text) => {
    held.push(html);
    raw.push(text);
    return `\0${held.length - 1}\0`;
  };
  const unhold = (s, asText) => s.replace(HELD, (_, k) => (asText ? raw[k] : held[k]));

  // 1. Code spans are set aside.
  let s = String(line).replace(/\0/g, "").replace(CODE_SPAN, (m, code) => hold(`<code class="md-code">${code}</code>`, m));

  // 2. Links: in-app document links, or dotted plain text with the address as tooltip.
  const links = findLinks(s);
  if (links.length) {
    let out = "";
    let from = 0;
    for (const l of links) {
      const url = unhold(l.url, true);
      const doc = docOfUrl(url);
      const open = doc
        ? `<a href="#" data-doc-link="${doc}" title="Uygulama içinde aç" class="md-doc-link">`
        : `<span class="md-link" title="${url}">`;
      out += s.slice(from, l.start) + hold(open, "") + l.text + hold(doc ? "</a>" : "</span>", "");
      from = l.end;
    }
    s = out + s.slice(from);
  }

  // 3. Bold, italic and struck-through text, shortest matches within the line.
  s = replacePairs(s, "**", "<strong>", "</strong>");
  s = replacePairs(s, "__", "<strong>", "</strong>");
  s = replaceItalics(s);
  s = replacePairs(s, "~~", "<del>", "</del>");

  // 4. The set-aside parts come back.
  return unhold(s, false);
}

export const FENCE = "```";
const HEADING = /^(#{1,6}) (.*)$/;
const LIST_ITEM = /^\s*(?:[-*+]|(\d+)[.)]) (.*)$/;
const TABLE_SEPARATOR_CHARS = /^[ :|-]*$/;

function isTableSeparator(line) {
  return line.includes("-") && TABLE_SEPARATOR_CHARS.test(line);
}

function isRule(line) {
  const t = line.replace(/[ \t]/g, "");
  return t.length >= 3 && (/^-+$/.test(t) || /^\*+$/.test(t) || /^_+$/.test(t));
}

function isTableRow(line) {
  const t = line.trim();
  return t.length >= 2 && t.startsWith("|") && t.endsWith("|");
}

function tableCells(line) {
  let t = line.trim();
  if (t.startsWith("|")) t = t.slice(1);
  if (t.endsWith("|")) t = t.slice(0, -1);
  return t.split("|").map((c) => renderInline(c.trim()));
}

// { numbered, number, text } for a list item line, else null.
export function listItem(line) {
  const m = LIST_ITEM.exec(line);
  if (!m) return null;
  return { numbered: m[1] !== undefined, number: m[1] === undefined ? 0 : parseInt(m[1], 10), text: m[2] };
}

function startsBlock(line) {
  return line.startsWith(FENCE) || HEADING.test(line) || listItem(line) !== null || line.trimStart().startsWith("|");
}

// Block Markdown of a whole raw text; the result has passed the page's HTML gate.
export function renderMarkdown(text) {
  const lines = escapeHtml(String(text ?? "").replace(/\0/g, "")).split(/\r?\n/);
  const out = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (line.startsWith(FENCE)) {
      const code = [];
      i++;
      while (i < lines.length && !lines[i].startsWith(FENCE)) code.push(lines[i++]);
      i++;
      out.push(`<pre class="md-pre"><code>${code.join("\n")}</code></pre>`);
      continue;
    }
    const h = HEADING.exec(line);
    if (h) {
      const size = h[1].length === 1 ? "md-h1" : h[1].length === 2 ? "md-h2" : "md-h3";
      out.push(`<p class="md-heading ${size}">${renderInline(h[2])}</p>`);
      i++;
      continue;
    }
    if (isRule(line)) {
      out.push('<hr class="md-rule">');
      i++;
      continue;
    }
    if (isTableRow(line) && i + 1 < lines.length && isTableSeparator(lines[i + 1])) {
      const head = tableCells(line).map((c) => `<th>${c}</th>`).join("");
      const rows = [];
      i += 2;
      while (i < lines.length && isTableRow(lines[i])) {
        rows.push(`<tr>${tableCells(lines[i]).map((c) => `<td>${c}</td>`).join("")}</tr>`);
        i++;
      }
      out.push(`<div class="md-table"><table><thead><tr>${head}</tr></thead><tbody>${rows.join("")}</tbody></table></div>`);
      continue;
    }
    const first = listItem(line);
    if (first) {
      const items = [first.text];
      i++;
      while (i < lines.length) {
        const next = lines[i];
        const item = listItem(next);
        if (item && item.numbered === first.numbered) {
          items.push(item.text);
          i++;
        } else if (/^ {2,}\S/.test(next)) {
          items[items.length - 1] += " " + next.trim();
          i++;
        } else if (next.trim() === "") {
          let j = i + 1;
          while (j < lines.length && lines[j].trim() === "") j++;
          const after = j < lines.length ? listItem(lines[j]) : null;
          if (!after || after.numbered !== first.numbered) break;
          i = j;
        } else {
          break;
        }
      }
      const body = items.map((t) => `<li>${renderInline(t)}</li>`).join("");
      if (first.numbered) {
        const start = first.number > 1 ? ` start="${first.number}"` : "";
        out.push(`<ol class="md-list"${start}>${body}</ol>`);
      } else {
        out.push(`<ul class="md-list">${body}</ul>`);
      }
      continue;
    }
    if (line.trim() === "") {
      i++;
      continue;
    }
    const para = [renderInline(line)];
    i++;
    while (i < lines.length && lines[i].trim() !== "" && !startsBlock(lines[i])) para.push(renderInline(lines[i++]));
    out.push(`<p class="md-p">${para.join("<br>")}</p>`);
  }
  return sanitizeHtml(out.join(""));
}

// The last scans of collectSources: the streamed answer and the sources column
// each read their own text of one answer.
const sourceScans = [];

// The vendor's documents that the raw answer links to, each once, labelled by
// kind (İ1, İ2, M1 ...). Links inside code are not links in the rendered
// answer and are not counted, so that the labels match the badges.
//
// A growing text (a streamed answer, each frame) is scanned on from the last
// whole line that the previous scan of its start saw.
export function collectSources(text) {
  const s = String(text ?? "");
  let scan = null;
  for (const m of sourceScans) if ((scan === null || m.at > scan.at) && s.length >= m.at && s.startsWith(m.prefix)) scan = m;
  if (scan === null) scan = { prefix: "", at: 0, inFence: false, seen: new Set(), counts: {}, sources: [] };
  const lastLine = s.lastIndexOf("\n") + 1;
  if (lastLine > scan.at) {
    // The whole lines that arrived join the scan; a new scan object, so that a
    // shorter text of the same start still finds the older one.
    const next = { ...scan, seen: new Set(scan.seen), counts: { ...scan.counts }, sources: scan.sources.slice() };
    for (const line of s.slice(scan.at, lastLine - 1).split("\n")) sourcesOfLine(next, line, true);
    next.at = lastLine;
    next.prefix = s.slice(0, lastLine);
    sourceScans.unshift(next);
    sourceScans.length = Math.min(sourceScans.length, 3);
    scan = next;
  }
  if (lastLine === s.length) return scan.sources.slice();
  const open = { ...scan, seen: new Set(scan.seen), counts: { ...scan.counts }, sources: scan.sources.slice() };
  sourcesOfLine(open, s.slice(lastLine));
  return open.sources;
}

function sourcesOfLine(scan, raw, whole = false) {
  let line = raw.replace(/\0/g, "");
  if (whole && line.endsWith("\r")) line = line.slice(0, -1);
  if (line.startsWith(FENCE)) {
    scan.inFence = !scan.inFence;
    return;
  }
  if (scan.inFence) return;
  const code = [];
  const s = line.replace(CODE_SPAN, (m) => {
    code.push(m);
    return `\0${code.length - 1}\0`;
  });
  for (const link of findLinks(s)) {
    const url = link.url.replace(HELD, (_, k) => code[k]);
    const doc = docOfUrl(url);
    if (!doc || scan.seen.has(doc)) continue;
    scan.seen.add(doc);
    const kind = DOC_KINDS[doc.slice(0, doc.indexOf("/"))];
    scan.counts[kind.letter] = (scan.counts[kind.letter] || 0) + 1;
    const label = link.text
      .replace(HELD, (_, k) => code[k])
      .replace(/\*\*|__|`/g, "")
      .trim();
    scan.sources.push({ label: kind.letter + scan.counts[kind.letter], kind: kind.word, text: label, doc });
  }
}

// Puts the caller's badge (HTML of its own) after every in-app link to a source.
export function addSourceBadges(html, sources, badge) {
  if (!sources || sources.length === 0) return html;
  const byDoc = new Map(sources.map((s) => [s.doc, s]));
  const t = document.createElement("template");
  t.innerHTML = html;
  for (const a of t.content.querySelectorAll("a[data-doc-link]")) {
    const s = byDoc.get(a.getAttribute("data-doc-link"));
    if (s) a.insertAdjacentHTML("afterend", badge(s.label, s.doc));
  }
  return t.innerHTML;
}
