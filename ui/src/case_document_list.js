// The document list of a case view: a filter, sortable date and kind
// columns, selection with attachments following their parent, and the
// sequential download of the chosen documents through the screen's own
// download command.
//
// A document list state (one per case view, owned by its screen):
//   downloaded  set of downloadedKey(scope, key) of the documents saved
//   selected    set of the selected keys
//   busy        the text of the download in progress, "" when idle
//   query       the filter text
//   sort        null, or {key: "tarih" | "tur", dir: 1 | -1}
//   scope       the id of the case (or message) whose documents are listed
//   rerender()  draws the view holding the list again (and wires it)
//   download(key, scope)  saves the document; resolves to the saved path,
//               rejects with a Turkish sentence
//   afterRun()  optional: called when a run of downloads has ended

import { setUyapWaitHandler } from "./app_events.js";
import { documentColumns, documentKey, downloadedKey, filterDocuments } from "./case_documents.js";
import { renderTable, tableRows } from "./case_tables.js";
import { showFlash } from "./flash.js";
import { errorText, escapeHtml } from "./html.js";
import { keepScrollAndFocus } from "./keep_view.js";
import { notifyDesktop } from "./notify.js";
import { lastComponent } from "./text.js";

const SPINNER = '<span class="spinner" aria-hidden="true"></span>';
const SORTABLE = Object.freeze({ tarih: -1, tur: 1 }); // a column's first direction

// A case may hold thousands of documents, and a table row costs its layout
// whether it is scrolled into view or not: the list draws its rows in parts,
// the next part when the end of the drawn ones comes near the view. A redraw
// draws as many as were drawn before, so that the list stays where it was.
const ROWS_AT_ONCE = 100;
const drawnRows = new WeakMap(); // state -> the number of rows its list draws
const moreObservers = new WeakMap(); // state -> the observer of its list's end

function rowsToDraw(state) {
  return drawnRows.get(state) ?? ROWS_AT_ONCE;
}

export function isDownloaded(state, key) {
  return state.downloaded.has(downloadedKey(state.scope, key));
}

function sortHead(state, field, heading) {
  if (!Object.hasOwn(SORTABLE, field)) return escapeHtml(heading);
  const active = state.sort && state.sort.key === field;
  const mark = active ? (state.sort.dir > 0 ? "▲" : "▼") : "↕";
  return `<button type="button" class="doc-sort" data-sort="${field}" title="Sıralamak için tıklayın">${escapeHtml(heading)} <span class="doc-sort-mark">${mark}</span></button>`;
}

export function renderDocumentList(state, rows) {
  const keys = new Set(rows.map(documentKey));
  for (const key of Array.from(state.selected)) if (!keys.has(key)) state.selected.delete(key);
  const shown = filterDocuments(rows, state.query, state.sort);
  const busy = state.busy !== "" && state.busy !== undefined && state.busy !== null;
  let top = "";
  if (rows.length > 0) {
    const open = shown.filter((r) => !isDownloaded(state, documentKey(r)));
    const all = open.length > 0 && open.every((r) => state.selected.has(documentKey(r)));
    const button = busy ? `${SPINNER} ${escapeHtml(state.busy)}` : "Seçilenleri indir";
    top =
      `<input type="search" class="field doc-filter" id="doc-filter" placeholder="Evraklarda ara (tür, açıklama, tarih)" aria-label="Evraklarda ara" value="${escapeHtml(state.query)}">` +
      '<div class="doc-bar">' +
      `<label class="doc-all"><input type="checkbox" id="doc-select-all"${all ? " checked" : ""}${busy || open.length === 0 ? " disabled" : ""}> Tümünü seç</label>` +
      `<span class="doc-count">${state.selected.size} seçili</span>` +
      `<button type="button" class="btn-primary" id="doc-download-selected"${busy || state.selected.size === 0 ? " disabled" : ""}>${button}</button>` +
      "</div>";
  }
  const drawn = shown.slice(0, rowsToDraw(state));
  const table = renderTable(drawn, LIST_COLUMNS, {
    ...rowOptions(state),
    empty: rows.length > 0 ? "Aramanızla eşleşen evrak yok." : "Evrak yok.",
    head: (field, heading) => sortHead(state, field, heading),
    tail: drawn.length < shown.length ? MORE_ROW : "",
  });
  return `<div class="doc-list" id="doc-list">${top}${table}</div>`;
}

const LIST_COLUMNS = Object.freeze([["_select", ""], ...documentColumns]);
const MORE_ROW = `<tr class="doc-more"><td colspan="${LIST_COLUMNS.length + 1}">${SPINNER}</td></tr>`;

// How the list draws the row of a document.
function rowOptions(state) {
  const off = state.busy ? " disabled" : "";
  return {
    cell(row, field) {
      if (field === "_select") {
        const key = documentKey(row);
        if (isDownloaded(state, key)) return "";
        return `<input type="checkbox" class="doc-check" aria-label="Seç"${state.selected.has(key) ? " checked" : ""}${off}>`;
      }
      if (field === "tur" && row._parent !== undefined) return `<span class="doc-ek">↳ Ek ${escapeHtml(String(row._ek))}</span>`;
      return undefined;
    },
    rowClass: (row) => (row._parent !== undefined ? "doc-attachment" : ""),
    rowAttrs: (row) => ` data-key="${escapeHtml(documentKey(row))}"`,
    action(row) {
      if (isDownloaded(state, documentKey(row))) return '<span class="badge badge-ok doc-done">✓ İndirildi</span>';
      return `<button type="button" class="btn-ghost doc-one"${off}>İndir</button>`;
    },
  };
}

// Draws the next part of the rows when the end of the drawn ones comes near the view.
function watchListEnd(state, rows, root) {
  const before = moreObservers.get(state);
  if (before) before.disconnect();
  const more = root.querySelector(".doc-more");
  if (!more) return;
  const observer = new IntersectionObserver(
    (entries) => {
      if (!more.isConnected) {
        observer.disconnect();
        return;
      }
      if (!entries.some((e) => e.isIntersecting)) return;
      const shown = filterDocuments(rows, state.query, state.sort);
      const from = rowsToDraw(state);
      const next = shown.slice(from, from + ROWS_AT_ONCE);
      drawnRows.set(state, from + next.length);
      more.insertAdjacentHTML("beforebegin", tableRows(next, LIST_COLUMNS, rowOptions(state)));
      if (from + next.length >= shown.length) {
        observer.disconnect();
        more.remove();
      }
    },
    { root: more.closest(".case-table-box"), rootMargin: "400px 0px" },
  );
  moreObservers.set(state, observer);
  observer.observe(more);
}

function redraw(state) {
  keepScrollAndFocus(state.rerender);
}

export function wireDocumentList(state, rows) {
  const root = document.getElementById("doc-list");
  if (!root) return;
  const shown = () => filterDocuments(rows, state.query, state.sort);
  const keyOf = (el) => {
    const tr = el.closest("tr[data-key]");
    return tr ? tr.getAttribute("data-key") : null;
  };
  const filter = root.querySelector("#doc-filter");
  if (filter) {
    filter.addEventListener("input", () => {
      state.query = filter.value;
      drawnRows.delete(state);
      redraw(state);
    });
  }
  root.addEventListener("change", (e) => {
    const el = e.target;
    if (!(el instanceof HTMLInputElement) || state.busy) return;
    if (el.id === "doc-select-all") {
      for (const row of shown()) {
        const key = documentKey(row);
        if (isDownloaded(state, key)) continue;
        if (el.checked) state.selected.add(key);
        else state.selected.delete(key);
      }
      redraw(state);
    } else if (el.classList.contains("doc-check")) {
      const key = keyOf(el);
      if (key === null) return;
      const affected = [key, ...rows.filter((r) => r._parent === key).map(documentKey)];
      for (const k of affected) {
        if (isDownloaded(state, k)) continue;
        if (el.checked) state.selected.add(k);
        else state.selected.delete(k);
      }
      redraw(state);
    }
  });
  root.addEventListener("click", (e) => {
    const el = e.target instanceof Element ? e.target.closest("button") : null;
    if (!el || !root.contains(el) || state.busy) return;
    if (el.hasAttribute("data-sort")) {
      const key = el.getAttribute("data-sort");
      state.sort = state.sort && state.sort.key === key ? { key, dir: -state.sort.dir } : { key, dir: SORTABLE[key] };
      redraw(state);
    } else if (el.id === "doc-download-selected") {
      const keys = shown().map(documentKey).filter((k) => state.selected.has(k));
      downloadDocuments(state, keys);
    } else if (el.classList.contains("doc-one")) {
      const key = keyOf(el);
      if (key !== null) downloadDocuments(state, [key]);
    }
  });
  watchListEnd(state, rows, root);
}

// A path's folder: the path without its last component ("/" or "\" separates).
function folderOf(path) {
  const p = String(path);
  const cut = Math.max(p.lastIndexOf("/"), p.lastIndexOf("\\"));
  return cut > 0 ? p.slice(0, cut) : p;
}

// Downloads the documents of `keys` one after another; the first failure ends the run.
export async function downloadDocuments(state, keys) {
  if (state.busy || keys.length === 0) return;
  const scope = state.scope;
  const n = keys.length;
  let saved = 0;
  let lastPath = "";
  let failure = null;
  try {
    for (let i = 0; i < n; i++) {
      const suffix = n > 1 ? ` (${i + 1}/${n})` : "";
      state.busy = `İndiriliyor${suffix}…`;
      redraw(state);
      setUyapWaitHandler(() => {
        state.busy = `UYAP sınırlaması nedeniyle bir süre bekleniyor${suffix}…`;
        redraw(state);
      });
      let path;
      try {
        path = await state.download(keys[i], scope);
      } catch (err) {
        failure = errorText(err);
        break;
      }
      state.downloaded.add(downloadedKey(scope, keys[i]));
      state.selected.delete(keys[i]);
      lastPath = String(path);
      saved++;
    }
  } finally {
    setUyapWaitHandler(undefined);
    state.busy = "";
    redraw(state);
  }
  if (failure !== null) {
    showFlash(saved > 0 ? `${saved} evrak kaydedildi, sonra hata: ${failure}` : failure);
  } else if (saved > 1) {
    notifyDesktop("downloads", "Evrak indirme tamamlandı", `${saved} evrak kaydedildi.`);
    showFlash(`${saved} evrak kaydedildi: ${folderOf(lastPath)}`, true);
  } else {
    showFlash(`Evrak kaydedildi: ${lastComponent(lastPath)}`, true);
  }
  if (typeof state.afterRun === "function") state.afterRun();
}
