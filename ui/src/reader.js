// The document reader: a decision, a law or an institution decision of the
// vendor's archive with the searched places marked. On the quick search it is
// the screen's side panel; elsewhere (the chat's in-answer document links) a
// drawer on the window's right edge. It steps through the marks, jumps to an
// article of a law, copies the text and exports it.
//
// A document is put through the gate once, into a body element that every
// later drawing moves into place (a law's text reaches megabytes).

import { currentScreen } from "./app_state.js";
import { articleFromLinkText, articlePattern } from "./articles.js";
import { invokeCounted } from "./bridge.js";
import { revealSaved } from "./chat_export.js";
import { currentTab } from "./chat_tabs.js";
import { trShortDate } from "./dates.js";
import { showFlash } from "./flash.js";
import { clipboardWrite } from "./guides.js";
import { errorText, escapeHtml, sanitizedFragment } from "./html.js";
import { trLower } from "./text.js";

// The attribute in which the service ranks a marked place ("1": the best one).
export const MARK_RANK_ATTR = "data-rank";
// The only data attributes a document keeps: the rank, and the links to other documents.
const DOCUMENT_DATA = Object.freeze([MARK_RANK_ATTR, "data-doc-link"]);

export const exportFormats = Object.freeze([
  ["print", "Yazdır"],
  ["docx", "Word"],
  ["pdf", "PDF"],
]);

const DRAWER_ID = "doc-drawer";
const FOCUS_MS = 1_600;
const FOCUS_BELOW_TOP_PX = 80;
const CONTEXT_MAX = 3_500;

let doc = null; // the document open in the reader
let readerLoading = false;
let loadingHit = null; // the search hit being opened
let openCount = 0; // only the reply of the latest opening is taken
let panel = null; // { screen, redraw }: the screen that holds the reader as its side panel
let focused = null; // { el, timer }
// What the reader shows changes with the document and the loading: a container
// that already shows this state is left as it is (a law's body lays out slowly).
let state = 0;
const drawnState = new WeakMap(); // container -> the state it shows

export function readerDoc() {
  return doc;
}

export function readerShown() {
  return readerLoading || doc !== null;
}

// The hit whose card is outlined: the one being opened, else the open document's.
export function readerHit() {
  if (readerLoading) return loadingHit;
  return doc ? doc.hit : null;
}

// The screen `screen` draws the reader itself, through `redraw`.
export function setReaderPanel(screen, redraw) {
  panel = { screen, redraw };
}

function textOrNull(value) {
  return typeof value === "string" && value !== "" ? value : null;
}

// ---- Opening

function makeDoc(reply, group, id, hit, article) {
  const body = document.createElement("div");
  body.className = "doc-body";
  body.id = "doc-body";
  body.tabIndex = 0;
  body.append(sanitizedFragment(reply && reply.html, DOCUMENT_DATA));
  const d = {
    title: String((reply && reply.title) ?? ""),
    markdown: String((reply && reply.markdown) ?? ""),
    marks: Number(reply && reply.marks) || 0,
    anchor: String((reply && reply.anchor) ?? ""),
    group,
    id,
    hit: hit ?? null,
    mark: null, // no mark chosen yet (the first drawing chooses one)
    hideMarks: false,
    article: article ?? null,
    body,
    markElements: Array.from(body.querySelectorAll("mark")),
    scrollTop: 0,
  };
  // A body taken out of the page forgets its offset: it is kept here.
  body.addEventListener("scroll", () => (d.scrollTop = body.scrollTop), { passive: true });
  return d;
}

export async function openReader(group, id, terms, madde, hit, article, context) {
  const opening = ++openCount;
  readerLoading = true;
  loadingHit = hit ?? null;
  state++;
  showReader();
  let reply;
  try {
    reply = await invokeCounted("archive_reader", {
      group,
      id,
      terms: terms ?? null,
      madde: madde ?? null,
      context: context ?? null,
    });
  } catch (err) {
    if (opening !== openCount) return;
    readerLoading = false;
    loadingHit = null;
    state++;
    showFlash(errorText(err));
    showReaderAgain();
    return;
  }
  if (opening !== openCount) return;
  readerLoading = false;
  loadingHit = null;
  doc = makeDoc(reply, group, id, hit, article);
  state++;
  showReaderAgain();
}

// After a reply: the panel, or the drawer if the user has not closed it (or
// left its screen) meanwhile.
function showReaderAgain() {
  if ((panel && currentScreen === panel.screen) || document.getElementById(DRAWER_ID)) showReader();
}

// The text that names the link's document: a source badge names it through
// the link it follows, an entry of the sources column through its text.
function linkText(link) {
  if (link.classList.contains("source-badge")) {
    const ref = link.getAttribute("data-doc-link");
    for (let e = link.previousElementSibling; e; e = e.previousElementSibling) {
      if (e.getAttribute("data-doc-link") === ref && !e.classList.contains("source-badge")) return e.textContent;
    }
    return "";
  }
  const item = link.querySelector(".source-text");
  return item ? item.textContent : link.textContent;
}

// The paragraph, list item or table cell around the link, without links and badges.
function linkContext(link) {
  const holder = link.closest("p, li, td, th");
  if (!holder) return null;
  const copy = holder.cloneNode(true);
  for (const e of copy.querySelectorAll("[data-doc-link], sup, .source-badge")) e.remove();
  let text = copy.textContent.replace(/\s+/g, " ").trim();
  if (text.length > CONTEXT_MAX) text = Array.from(text).slice(0, CONTEXT_MAX).join("");
  return text === "" ? null : text;
}

export function openDocLink(link) {
  const ref = String(link.getAttribute("data-doc-link") ?? "");
  const slash = ref.indexOf("/");
  if (slash <= 0 || slash === ref.length - 1) return;
  const group = ref.slice(0, slash);
  const id = ref.slice(slash + 1);
  const tab = currentTab;
  const found = tab && tab.found && Object.hasOwn(tab.found, id) ? tab.found[id] : null;
  if (group === "legislation") {
    const article = articleFromLinkText(linkText(link)) ?? textOrNull(found && found.madde);
    openReader(group, id, null, null, null, article, null);
  } else {
    openReader(group, id, textOrNull(found && found.terms), null, null, null, linkContext(link));
  }
}

export function closeReader() {
  openCount++;
  readerLoading = false;
  loadingHit = null;
  doc = null;
  state++;
  showReader();
}

// ---- Showing

export function showReader() {
  if (panel && currentScreen === panel.screen) {
    document.getElementById(DRAWER_ID)?.remove();
    panel.redraw();
    return;
  }
  let drawer = document.getElementById(DRAWER_ID);
  if (!readerShown()) {
    if (drawer) drawer.remove();
    return;
  }
  if (!drawer) {
    drawer = document.createElement("aside");
    drawer.id = DRAWER_ID;
    drawer.className = "doc-drawer";
    drawer.setAttribute("aria-label", "Belge");
    document.body.appendChild(drawer);
  }
  renderReader(drawer);
}

function counterText() {
  return `${doc.mark === null ? 0 : doc.mark + 1}/${doc.markElements.length}`;
}

function marksButtonText() {
  return doc.hideMarks ? "İşaretleri göster" : "İşaretleri gizle";
}

// Draws the reader into `container` (the panel or the drawer).
export function renderReader(container) {
  const shows = !doc || readerLoading || container.contains(doc.body);
  if (drawnState.get(container) === state && container.isConnected && shows) return;
  drawnState.set(container, state);
  if (!readerShown() || readerLoading) {
    container.innerHTML = '<div class="reader reader-loading" role="status"><span class="spinner" aria-hidden="true"></span> Belge açılıyor…</div>';
    return;
  }
  const marked = doc.markElements.length > 0;
  const exports = exportFormats.map(([f, label]) => `<button type="button" class="btn-ghost" data-reader-export="${f}">${label}</button>`).join("");
  const marks = marked
    ? '<span class="reader-marks">' +
      '<button type="button" class="btn-ghost" data-reader="prev" aria-label="Önceki eşleşme" title="Önceki eşleşme">‹</button>' +
      `<span class="reader-counter" id="reader-counter">${counterText()}</span>` +
      '<button type="button" class="btn-ghost" data-reader="next" aria-label="Sonraki eşleşme" title="Sonraki eşleşme">›</button>' +
      `<button type="button" class="btn-ghost" data-reader="marks" id="reader-marks">${marksButtonText()}</button></span>`
    : "";
  container.innerHTML =
    '<div class="reader">' +
    `<div class="reader-toolbar" id="reader-toolbar"><button type="button" class="btn-ghost" data-reader="copy">Kopyala</button>${exports}${marks}` +
    '<button type="button" class="btn-ghost reader-close" data-reader="close">✕ Kapat</button></div>' +
    `<p class="reader-title">${escapeHtml(doc.title)}</p><div class="reader-slot"></div></div>`;
  const body = doc.body;
  body.classList.toggle("no-marks", doc.hideMarks);
  container.querySelector(".reader-slot").replaceWith(body);
  body.scrollTop = doc.scrollTop;
  wireReader(container);
  afterDrawing(doc);
}

// The first mark and the article to jump to, after the drawing.
function afterDrawing(d) {
  let place = null;
  if (d.mark === null && d.markElements.length > 0) {
    d.mark = firstMark(d.markElements, d.anchor);
    updateCounter();
    place = d.markElements[d.mark];
  }
  const article = d.article;
  d.article = null;
  if (article === null && place === null) return;
  requestAnimationFrame(() => {
    if (doc !== d || !d.body.isConnected) return;
    if (article !== null) jumpToArticle(d, article);
    else bringIntoView(d, place);
  });
}

// The mark ranked first by the service, else the first one that reads as the
// anchor, else the longest (the first of equals).
export function firstMark(marks, anchor) {
  const ranked = marks.findIndex((m) => Number(m.getAttribute(MARK_RANK_ATTR)) === 1);
  if (ranked >= 0) return ranked;
  const want = trLower(anchor).trim();
  if (want !== "") {
    const same = marks.findIndex((m) => trLower(m.textContent).trim() === want);
    if (same >= 0) return same;
  }
  let longest = 0;
  for (let i = 1; i < marks.length; i++) if (marks[i].textContent.length > marks[longest].textContent.length) longest = i;
  return longest;
}

function updateCounter() {
  const counter = document.getElementById("reader-counter");
  if (counter && doc) counter.textContent = counterText();
}

// Scrolls the body so that the place stands a little below its top, and outlines it for a moment.
function bringIntoView(d, el) {
  const body = d.body;
  const top = el.getBoundingClientRect().top - body.getBoundingClientRect().top + body.scrollTop - FOCUS_BELOW_TOP_PX;
  body.scrollTop = Math.max(0, top);
  d.scrollTop = body.scrollTop;
  if (focused) {
    clearTimeout(focused.timer);
    focused.el.classList.remove("doc-focus");
  }
  el.classList.add("doc-focus");
  const timer = setTimeout(() => {
    el.classList.remove("doc-focus");
    if (focused && focused.el === el) focused = null;
  }, FOCUS_MS);
  focused = { el, timer };
}

// The text node where an article's heading begins. The body's text nodes are
// searched as one text, one line each, so that a heading split by markup
// (a bold "MADDE 12" and its dash) is found too.
function articleHeading(body, article) {
  const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
  const nodes = [];
  const starts = [];
  let at = 0;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    nodes.push(n);
    starts.push(at);
    at += n.data.length + 1;
  }
  const all = nodes.map((n) => n.data).join("\n");
  const m = articlePattern(article).exec(all);
  if (!m) return null;
  const lead = m[0].search(/\p{L}/u);
  const pos = m.index + Math.max(0, lead);
  let lo = 0;
  let hi = starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= pos) lo = mid;
    else hi = mid - 1;
  }
  return nodes[lo] || null;
}

function jumpToArticle(d, article) {
  const node = articleHeading(d.body, article);
  if (!node) {
    d.body.scrollTop = 0;
    d.scrollTop = 0;
    showFlash(`Madde ${article} metinde bulunamadı; kanunun başı gösteriliyor.`);
    return;
  }
  let el = node.parentElement;
  if (el === d.body) {
    el = document.createElement("span");
    node.replaceWith(el);
    el.append(node);
  }
  bringIntoView(d, el);
}

// ---- Controls

function stepMark(by) {
  const n = doc.markElements.length;
  if (n === 0) return;
  doc.mark = doc.mark === null ? (by > 0 ? 0 : n - 1) : (doc.mark + by + n) % n;
  updateCounter();
  bringIntoView(doc, doc.markElements[doc.mark]);
}

async function copyDocument() {
  try {
    await clipboardWrite(`${doc.title}\n\n${doc.markdown}`);
  } catch (err) {
    showFlash(errorText(err));
    return;
  }
  showFlash("Metin kopyalandı.", true);
}

async function exportDocument(format) {
  const d = doc;
  let path;
  try {
    path = await invokeCounted("answer_export", {
      tab: currentTab ? currentTab.id : "",
      answer: `# ${d.title}\n\n${d.markdown}`,
      format,
      date: trShortDate(),
    });
  } catch (err) {
    showFlash(errorText(err));
    return;
  }
  if (format !== "print") await revealSaved(path);
}

export function wireReader(container) {
  container.querySelector(".reader-toolbar").addEventListener("click", (e) => {
    const button = e.target.closest("button");
    if (!button || !doc) return;
    const action = button.getAttribute("data-reader");
    const format = button.getAttribute("data-reader-export");
    if (format) exportDocument(format);
    else if (action === "close") closeReader();
    else if (action === "copy") copyDocument();
    else if (action === "prev") stepMark(-1);
    else if (action === "next") stepMark(1);
    else if (action === "marks") {
      doc.hideMarks = !doc.hideMarks;
      doc.body.classList.toggle("no-marks", doc.hideMarks);
      button.textContent = marksButtonText();
    }
  });
}

// Every document link of the page opens in the reader; Escape closes the drawer.
export function installReaderListeners() {
  document.addEventListener("click", (e) => {
    if (!(e.target instanceof Element)) return;
    const link = e.target.closest("[data-doc-link]");
    if (!link) return;
    e.preventDefault();
    openDocLink(link);
  });
  document.addEventListener("keydown", (e) => {
    if (e.key !== "Escape" || e.defaultPrevented || document.querySelector("dialog[open]")) return;
    if (document.getElementById(DRAWER_ID)) closeReader();
  });
}
