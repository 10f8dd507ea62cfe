// The Markdown subset of the AI's answers, the in-app links to the vendor's
// documents, and the sources with their badges.
//
// Every scan here is linear in the length of the line: answers are outside
// text, and a line of thousands of stars, brackets or backquotes must not
// stall the page. The shortest-match rules are therefore written as scans
// over the line instead of lazy regular expressions.

import { escapeHtml, sanitizedFragment, sanitizeHtml } from "./html.js";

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

// Bounds that keep the rendering linear in its input whatever its shape. A
// line is formatted in pieces of at most PIECE_CHARS characters (cut after a
// space near the bound when there is one), so that formatting never spans
// more; the HTML passes the gate in batches of about GATE_BATCH characters; a
// run of more than RUN_CHARS characters without a space gets a place where a
// line may break after every RUN_CHARS of them, which the browser's line
// breaking needs to stay linear; a table shows at most TABLE_COLUMNS columns.
const PIECE_CHARS = 16_000;
const PIECE_SPACE_WITHIN = 256;
const GATE_BATCH = 32_000;
const RUN_CHARS = 100;
export const TABLE_COLUMNS = 50;
const TABLE_FOLDED = `<p class="md-fold">Tablo çok geniş: yalnızca ilk ${TABLE_COLUMNS} sütunu gösteriliyor.</p>`;

function isTableSeparator(line) {
  return line.includes("-") && TABLE_SEPARATOR_CHARS.test(line);
}

function isRule(line) {
  const c = line.trimStart()[0];
  if (c !== "-" && c !== "*" && c !== "_") return false;
  const t = line.replace(/[ \t]/g, "");
  return t.length >= 3 && (/^-+$/.test(t) || /^\*+$/.test(t) || /^_+$/.test(t));
}

function isTableRow(line) {
  const t = line.trim();
  return t.length >= 2 && t.startsWith("|") && t.endsWith("|");
}

// The cells of a table row, at most TABLE_COLUMNS + 1 of them: one more tells
// that the row is wider than is shown.
function tableCells(line) {
  let t = line.trim();
  if (t.startsWith("|")) t = t.slice(1);
  if (t.endsWith("|")) t = t.slice(0, -1);
  return t.split("|", TABLE_COLUMNS + 1).map((c) => c.trim());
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

// Where a piece of a long text that starts at `from` ends: PIECE_CHARS on,
// after the last space before that when one is near, never inside a pair of
// surrogates.
export function pieceEnd(text, from, size = PIECE_CHARS) {
  let end = from + size;
  if (end >= text.length) return text.length;
  // Searched for only as far back as it may be: lastIndexOf would go on to
  // the start of a line without spaces, once for every piece of it.
  const near = Math.max(from + 1, end - PIECE_SPACE_WITHIN);
  const within = text.slice(near, end).lastIndexOf(" ");
  if (within >= 0) return near + within + 1;
  const c = text.charCodeAt(end - 1);
  if (c >= 0xd800 && c <= 0xdbff) end--;
  return end;
}

// A place where a line may break after every RUN_CHARS characters of a run
// without spaces (an entity counts as one character, and a run goes on
// through tags, which the browser does not break at).
const TAG_OR_TEXT = /<[^>]*>|[^<]+/g;

export function breakLongRuns(html) {
  const s = String(html);
  if (s.length <= RUN_CHARS) return s;
  let run = 0;
  return s.replace(TAG_OR_TEXT, (part) => {
    if (part[0] === "<") return part;
    let out = "";
    let from = 0;
    for (let i = 0; i < part.length; i++) {
      const c = part.charCodeAt(i);
      if (c === 32 || c === 9 || c === 10 || c === 13 || c === 12) {
        run = 0;
        continue;
      }
      if (run >= RUN_CHARS) {
        out += part.slice(from, i) + "<wbr>";
        from = i;
        run = 0;
      }
      run++;
      if (c === 38) {
        const semi = part.indexOf(";", i);
        if (semi > i && semi - i <= 10) i = semi;
      } else if (c >= 0xd800 && c <= 0xdbff) {
        i++;
      }
    }
    return from === 0 ? part : out + part.slice(from);
  });
}

// The inline HTML of a raw text (not yet through the gate), piece by piece.
function inlinePieces(raw, out) {
  for (let from = 0; from < raw.length; ) {
    const end = pieceEnd(raw, from);
    out.push(breakLongRuns(renderInline(escapeHtml(raw.slice(from, end)))));
    from = end;
  }
  return out;
}

// HTML fragments that are each whole (every element they open they close),
// joined and passed through the gate in batches; a part given as { clean }
// has passed it already.
function gated(parts) {
  let out = "";
  let batch = "";
  for (const p of parts) {
    const clean = typeof p === "object";
    if (batch !== "" && (clean || batch.length + p.length > GATE_BATCH)) {
      out += gate(batch);
      batch = "";
    }
    if (clean) out += p.clean;
    else batch += p;
  }
  return batch === "" ? out : out + gate(batch);
}

// The gate gives text without tags back as it came, and so text whose only
// tags are the renderer's own line-break opportunities: escaped text is
// written here as the serialiser writes it after parsing, as for every other
// batch.
const SERIALISED = { "&quot;": '"', "&#39;": "'", "\u00a0": "&nbsp;" };

function gate(html) {
  const onlyText = !html.includes("<") || !html.replaceAll("<wbr>", "").includes("<");
  return onlyText ? html.replace(/&quot;|&#39;|\u00a0/g, (m) => SERIALISED[m]) : sanitizeHtml(html);
}

// An element (of the renderer's own markup) around parts: through the gate
// with the other parts of its batch, or, when it is larger than a batch,
// around its parts gated on their own.
function wrapped(open, parts, close) {
  let size = 0;
  for (const p of parts) {
    if (typeof p === "object") return { clean: open + gated(parts) + close };
    size += p.length;
  }
  return size <= GATE_BATCH ? open + parts.join("") + close : { clean: open + gated(parts) + close };
}

const wrappedInline = wrapped;

// A table: one part when it fits a batch, else its rows in batches. Only a
// table of more than FITTING_COLUMNS columns scrolls sideways in its own box:
// its cells break anywhere, so that a narrower one always fits its width, and
// each box that scrolls is one more that the browser places again on every
// layout of the page (a long answer holds thousands of tables).
const FITTING_COLUMNS = 8;

function table(head, rows, wide, scrolled) {
  const fold = wide ? TABLE_FOLDED : "";
  let size = head.length;
  for (const r of rows) size += r.length;
  const open = scrolled ? '<div class="md-table md-table-scroll"><table><thead>' : '<div class="md-table"><table><thead>';
  if (size <= GATE_BATCH) return `${open}${head}</thead><tbody>${rows.join("")}</tbody></table></div>${fold}`;
  return { clean: `${open}${gatedRows([head])}</thead><tbody>${gatedRows(rows)}</tbody></table></div>${fold}` };
}

// Table rows through the gate in batches, each batch inside a table of its
// own (rows outside one are not rows to the HTML parser) that is taken off
// again.
const ROWS_OPEN = "<table><tbody>";
const ROWS_CLOSE = "</tbody></table>";

function gatedRows(rows) {
  let out = "";
  let batch = "";
  const flush = () => {
    const clean = gate(ROWS_OPEN + batch + ROWS_CLOSE);
    out += clean.startsWith(ROWS_OPEN) && clean.endsWith(ROWS_CLOSE) ? clean.slice(ROWS_OPEN.length, -ROWS_CLOSE.length) : "";
    batch = "";
  };
  for (const r of rows) {
    if (batch !== "" && batch.length + r.length > GATE_BATCH) flush();
    batch += r;
  }
  if (batch !== "") flush();
  return out;
}

// Text inside an element as the HTML serialiser writes it (what the gate
// gives back for escaped text).
function textHtml(s) {
  return s.replace(/[&<>\u00a0]/g, (c) => (c === "&" ? "&amp;" : c === "<" ? "&lt;" : c === ">" ? "&gt;" : "&nbsp;"));
}

function tableRow(cells, tag) {
  let html = "<tr>";
  for (let k = 0; k < cells.length && k < TABLE_COLUMNS; k++) html += `<${tag}>${inlinePieces(cells[k], []).join("")}</${tag}>`;
  return html + "</tr>";
}

// Block Markdown of a whole raw text; the result has passed the page's HTML gate.
export function renderMarkdown(text) {
  return gated(markdownParts(text));
}

// The HTML of each text as renderMarkdown gives it, the texts' HTML through
// the gate together in batches: each pass through it sets up a document of
// its own, which cost more than the work itself for the short blocks of an
// answer. Each text's HTML sits in an element of its own for the pass; when
// the gate gives back other than those elements side by side (HTML that did
// not close what it opened), every text passes on its own.
const EACH_OPEN = '<div data-gate-each="">';
const EACH_CLOSE = "</div>";

export function renderMarkdownEach(texts) {
  const out = new Array(texts.length);
  let batch = [];
  let size = 0;
  const flush = () => {
    if (batch.length === 1) out[batch[0].k] = gate(batch[0].html);
    else if (batch.length > 1) gateEach(batch, out);
    batch = [];
    size = 0;
  };
  for (let k = 0; k < texts.length; k++) {
    const parts = markdownParts(texts[k]);
    let html = "";
    for (const p of parts) {
      if (typeof p === "object") {
        html = null;
        break;
      }
      html += p;
    }
    if (html === null || html.length > GATE_BATCH) {
      out[k] = gated(parts);
      continue;
    }
    if (size + html.length > GATE_BATCH) flush();
    batch.push({ k, html });
    size += html.length;
  }
  flush();
  return out;
}

function gateEach(batch, out) {
  const fragment = sanitizedFragment(batch.map((b) => EACH_OPEN + b.html + EACH_CLOSE).join(""));
  const nodes = fragment.childNodes;
  let apart = nodes.length === batch.length;
  for (let i = 0; apart && i < nodes.length; i++) apart = nodes[i].nodeName === "DIV" && nodes[i].hasAttribute("data-gate-each");
  for (let i = 0; i < batch.length; i++) out[batch[i].k] = apart ? nodes[i].innerHTML : gate(batch[i].html);
}

function markdownParts(text) {
  const lines = String(text ?? "")
    .replace(/\0/g, "")
    .split(/\r?\n/);
  const out = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (line.startsWith(FENCE)) {
      const code = [];
      i++;
      while (i < lines.length && !lines[i].startsWith(FENCE)) code.push(lines[i++]);
      i++;
      out.push({ clean: `<pre class="md-pre"><code>${textHtml(code.join("\n"))}</code></pre>` });
      continue;
    }
    const h = HEADING.exec(line);
    if (h) {
      const size = h[1].length === 1 ? "md-h1" : h[1].length === 2 ? "md-h2" : "md-h3";
      out.push(wrappedInline(`<p class="md-heading ${size}">`, inlinePieces(h[2], []), "</p>"));
      i++;
      continue;
    }
    if (isRule(line)) {
      out.push('<hr class="md-rule">');
      i++;
      continue;
    }
    if (isTableRow(line) && i + 1 < lines.length && isTableSeparator(lines[i + 1])) {
      const headCells = tableCells(line);
      let wide = headCells.length > TABLE_COLUMNS;
      let columns = headCells.length;
      const head = tableRow(headCells, "th");
      const rows = [];
      i += 2;
      while (i < lines.length && isTableRow(lines[i])) {
        const cells = tableCells(lines[i]);
        if (cells.length > TABLE_COLUMNS) wide = true;
        columns = Math.max(columns, cells.length);
        rows.push(tableRow(cells, "td"));
        i++;
      }
      out.push(table(head, rows, wide, columns > FITTING_COLUMNS));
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
      const open = first.numbered ? `<ol class="md-list"${first.number > 1 ? ` start="${first.number}"` : ""}>` : '<ul class="md-list">';
      out.push(wrapped(open, items.map((t) => wrappedInline("<li>", inlinePieces(t, []), "</li>")), first.numbered ? "</ol>" : "</ul>"));
      continue;
    }
    if (line.trim() === "") {
      i++;
      continue;
    }
    const para = [];
    inlinePieces(line, para);
    i++;
    while (i < lines.length && lines[i].trim() !== "" && !startsBlock(lines[i])) {
      para.push("<br>");
      inlinePieces(lines[i++], para);
    }
    out.push(wrapped('<p class="md-p">', para, "</p>"));
  }
  return out;
}

// The last scans of collectSources: the streamed answer and the sources column
// each read their own text of one answer.
const sourceScans = [];
const OPEN_LINE_CHARS = 65_536;

// The vendor's documents that the raw answer links to, each once, labelled by
// kind (İ1, İ2, M1 ...). Links inside code are not links in the rendered
// answer and are not counted, so that the labels match the badges.
//
// A growing text (a streamed answer, each frame) is scanned on from the last
// whole line that the previous scan of its start saw.
export function collectSources(text, own = null, grown = false) {
  const s = String(text ?? "");
  let scan = null;
  // A text that goes on from the one `own` last read here (`grown`) is
  // scanned on from there without comparing the two.
  if (own !== null && grown && own.sourceScan && own.sourceScan.at <= s.length) scan = own.sourceScan;
  else for (const m of sourceScans) if ((scan === null || m.at > scan.at) && s.length >= m.at && s.startsWith(m.prefix)) scan = m;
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
  if (own !== null) own.sourceScan = scan;
  // A line still arriving is read for its links while it is of a real
  // line's length; a longer one is read once it has ended.
  if (lastLine === s.length || s.length - lastLine > OPEN_LINE_CHARS) return scan.sources.slice();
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
// The links that renderMarkdown writes are found in its text (they hold no
// other link and their attributes no space); any other HTML is read as a
// document.
const OWN_DOC_LINK = '<a href="#" data-doc-link="';

export function addSourceBadges(html, sources, badge) {
  if (!sources || sources.length === 0) return html;
  const byDoc = new Map(sources.map((s) => [s.doc, s]));
  if (html.split(OWN_DOC_LINK).length === html.split("data-doc-link").length) {
    let out = "";
    let from = 0;
    for (let at = html.indexOf(OWN_DOC_LINK); at >= 0; at = html.indexOf(OWN_DOC_LINK, from)) {
      const docEnd = html.indexOf('"', at + OWN_DOC_LINK.length);
      const close = docEnd < 0 ? -1 : html.indexOf("</a>", docEnd);
      if (close < 0) break;
      const s = byDoc.get(html.slice(at + OWN_DOC_LINK.length, docEnd).replace(/&amp;/g, "&"));
      out += html.slice(from, close + 4) + (s ? badge(s.label, s.doc) : "");
      from = close + 4;
    }
    return out + html.slice(from);
  }
  const t = document.createElement("template");
  t.innerHTML = html;
  for (const a of t.content.querySelectorAll("a[data-doc-link]")) {
    const s = byDoc.get(a.getAttribute("data-doc-link"));
    if (s) a.insertAdjacentHTML("afterend", badge(s.label, s.doc));
  }
  return t.innerHTML;
}
