// The open case of the UYAP screen: its loading (again when it is older than
// 40 minutes), the side panel with its sections as tabs, the document list
// with its downloads, the Markdown summary and the sending to chat.

import { invokeCounted } from "./bridge.js";
import { documentColumns, documentKey, flattenUyapDocuments } from "./case_documents.js";
import { renderDocumentList, wireDocumentList } from "./case_document_list.js";
import { caseSummary, documentLabel, sendCaseToChat } from "./case_summary.js";
import { genericMarkdownTable, genericTable, keyValueMarkdown, keyValueView, markdownTable, renderTable } from "./case_tables.js";
import { objectList } from "./case_values.js";
import { showFlash } from "./flash.js";
import { errorText, escapeHtml } from "./html.js";
import {
  caseSections,
  collectionLists,
  currentCaseTab,
  downloadedUyapDocuments,
  redrawUyap,
  redrawUyapCase,
  refreshUyapStatus,
  closeUyapCase,
  setCaseTab,
  setOpenCase,
  setOpening,
  uyapHistoryColumns,
  uyapPartyColumns,
  uyapShown,
  uyapState,
} from "./uyap_state.js";

const SPINNER = '<span class="spinner" aria-hidden="true"></span>';
const STALE_MS = 2_400_000;
const RELOAD_EVERY_MS = 60_000;
const MISSING_DOCUMENT = "Evrak UYAP'taki güncel listede bulunamadı. Dosyayı yeniden açın.";

const text = (v) => (v === null || v === undefined ? "" : String(v));

// ---- The case's sections

export function caseRow() {
  return uyapState.cases.find((r) => text(r.dosyaId) === uyapState.caseId) || null;
}

function section(name) {
  const d = uyapState.detail;
  return d && typeof d === "object" && Object.hasOwn(d, name) ? d[name] : undefined;
}

const partyRows = () => objectList(section("taraf_bilgileri"));

function historyRows() {
  const h = section("safahat_bilgileri");
  if (h && typeof h === "object" && !Array.isArray(h) && Object.hasOwn(h, "safahatlar")) return objectList(h.safahatlar);
  return objectList(h);
}

// The flattened documents of the loaded case, made once per load.
let flattened = { detail: null, rows: [] };
function documentRows() {
  if (flattened.detail !== uyapState.detail) flattened = { detail: uyapState.detail, rows: flattenUyapDocuments(section("evrak_bilgileri")) };
  return flattened.rows;
}

function collections() {
  const record = objectList(section("tahsilat_reddiyat_bilgileri"))[0] || {};
  return collectionLists.map(([field, heading]) => [heading, objectList(record[field])]);
}

function presentSections() {
  const parts = uyapState.detail && Array.isArray(uyapState.detail.parts) ? uyapState.detail.parts : [];
  return caseSections.filter(([id]) => parts.includes(id));
}

function firstTab(parts) {
  const found = caseSections.find(([id]) => parts.includes(id));
  return found ? found[0] : "taraf_bilgileri";
}

export function uyapCaseTitle() {
  const row = caseRow();
  if (!row) return text(uyapState.caseId);
  return `${text(row.birimAdi)} ${text(row.dosyaNo)}`.trim();
}

export function uyapCaseSummary() {
  const bodies = {
    ayrinti_bilgileri: () => keyValueMarkdown(section("ayrinti_bilgileri")),
    taraf_bilgileri: () => markdownTable(partyRows(), uyapPartyColumns),
    safahat_bilgileri: () => markdownTable(historyRows(), uyapHistoryColumns),
    evrak_bilgileri: () => markdownTable(documentRows(), documentColumns),
    tahsilat_reddiyat_bilgileri: () => collections().map(([heading, rows]) => `### ${heading}\n\n${genericMarkdownTable(rows)}`).join("\n\n"),
  };
  return caseSummary(uyapCaseTitle(), "AVUKAT PORTAL (UYAP)", presentSections().map(([id, name]) => [name, bodies[id]()]));
}

// ---- Loading

// Loads the case into the state, unless `wanted` no longer holds when the
// answer comes (another case was opened, the case was closed).
export async function loadUyapCase(caseId, court, wanted = () => true) {
  const reply = await invokeCounted("uyap_case", { caseId: String(caseId), court: court === null || court === undefined ? null : String(court) });
  if (!wanted()) return;
  const detail = reply && typeof reply === "object" && !Array.isArray(reply) ? reply : {};
  detail.parts = Array.isArray(detail.parts) ? detail.parts.map(String) : [];
  if (!(caseId === uyapState.caseId && detail.parts.includes(currentCaseTab))) setCaseTab(firstTab(detail.parts));
  setOpenCase(caseId, court ?? null, detail, Date.now());
}

export function isStale() {
  return uyapState.caseId !== null && uyapState.detail !== null && Date.now() - uyapState.loadedAt > STALE_MS;
}

// One reload of the open case at a time, for the timer and the downloads alike.
let staleReload = null;
function reloadOpenCase() {
  if (!staleReload) {
    const { caseId, court } = uyapState;
    staleReload = loadUyapCase(caseId, court, () => uyapState.caseId === caseId).finally(() => {
      staleReload = null;
    });
  }
  return staleReload;
}

// "Aç" on a row of the case list.
export async function openCase(row) {
  if (uyapState.busy || uyapState.opening !== null) return;
  const caseId = text(row.dosyaId);
  const court = row._court === undefined || row._court === null ? null : String(row._court);
  setOpening(caseId);
  redrawUyap();
  try {
    await loadUyapCase(caseId, court, () => uyapState.opening === caseId);
  } catch (err) {
    showFlash(errorText(err));
  }
  if (uyapState.opening === caseId) setOpening(null);
  redrawUyap();
  refreshUyapStatus();
}

// The once-a-minute check that keeps an open case fresh while the screen shows it.
export function startUyapCaseReload() {
  setInterval(() => {
    if (!uyapShown() || uyapState.signedIn !== true || uyapState.busy || !isStale()) return;
    reloadOpenCase().then(redrawUyapCase, () => {});
  }, RELOAD_EVERY_MS);
}

// ---- The document list

async function downloadUyapDocument(key, scope) {
  const caseId = uyapState.caseId;
  if (caseId === null || caseId !== scope) throw new Error(MISSING_DOCUMENT);
  if (isStale()) await reloadOpenCase();
  if (uyapState.caseId !== caseId) throw new Error(MISSING_DOCUMENT);
  const row = documentRows().find((r) => documentKey(r) === key);
  if (!row) throw new Error(MISSING_DOCUMENT);
  return invokeCounted("uyap_download", {
    caseId,
    documentId: String(row.evrakId),
    label: documentLabel(uyapCaseTitle(), row, uyapCaseSummary()),
  });
}

export const uyapDocuments = {
  downloaded: downloadedUyapDocuments,
  selected: new Set(),
  busy: "",
  query: "",
  sort: null,
  get scope() {
    return uyapState.caseId ?? "";
  },
  rerender: () => redrawUyapCase(),
  download: downloadUyapDocument,
  afterRun: () => refreshUyapStatus(),
};

// ---- The panel

function tabCount(id) {
  if (section(id) === undefined) return null;
  if (id === "taraf_bilgileri") return partyRows().length;
  if (id === "safahat_bilgileri") return historyRows().length;
  if (id === "evrak_bilgileri") return documentRows().length;
  if (id === "tahsilat_reddiyat_bilgileri") return collections().reduce((n, [, rows]) => n + rows.length, 0);
  return null;
}

function tabBody(id) {
  const errors = uyapState.detail.errors;
  if (errors && typeof errors === "object" && typeof errors[id] === "string") return `<div class="note-amber case-section-error">${escapeHtml(errors[id])}</div>`;
  if (id === "ayrinti_bilgileri") return keyValueView(section(id));
  if (id === "taraf_bilgileri") return renderTable(partyRows(), uyapPartyColumns, { empty: "Taraf bilgisi yok." });
  if (id === "safahat_bilgileri") return renderTable(historyRows(), uyapHistoryColumns, { empty: "Safahat kaydı yok." });
  if (id === "evrak_bilgileri") return renderDocumentList(uyapDocuments, documentRows());
  return collections()
    .map(([heading, rows]) => `<p class="case-subhead">${escapeHtml(heading)}</p>${genericTable(rows, `${heading} yok.`)}`)
    .join("");
}

export function renderUyapCase() {
  const panel = document.getElementById("uyap-case");
  if (!panel) return;
  const s = uyapState;
  if (s.detail === null || (s.opening !== null && s.opening !== s.caseId)) {
    panel.innerHTML = `<p class="case-opening" role="status">${SPINNER} Dosya açılıyor…</p>`;
    return;
  }
  const present = presentSections();
  if (!present.some(([id]) => id === currentCaseTab)) setCaseTab(present.length ? present[0][0] : "taraf_bilgileri");
  const row = caseRow() || {};
  const status = text(row._durum);
  const tabs = present
    .map(([id, label]) => {
      const count = tabCount(id);
      const on = id === currentCaseTab;
      return (
        `<button type="button" class="case-tab${on ? " case-tab-current" : ""}" data-case-tab="${id}"${on ? ' aria-current="true"' : ""}>` +
        `${escapeHtml(label)}${count === null ? "" : ` <span class="case-tab-count">${count}</span>`}</button>`
      );
    })
    .join("");
  panel.innerHTML =
    '<div class="case-head"><div class="case-head-text">' +
    `<p class="case-unit">${escapeHtml(text(row.birimAdi) || "Dosya")}</p>` +
    `<p class="text-muted text-sm">${escapeHtml(text(row.dosyaNo))}${status ? ` · ${escapeHtml(status)}` : ""}</p></div>` +
    '<button type="button" class="btn-ghost" id="uyap-case-close">✕ Kapat</button></div>' +
    `<div class="case-tabs">${tabs}<button type="button" class="btn-ghost case-to-chat" id="uyap-to-chat" title="Bu dosyanın bilgileri ve indirilen evrakları sohbete bağlanır">Sohbete aktar</button></div>` +
    `<div class="case-body" id="uyap-case-body">${tabBody(currentCaseTab)}</div>`;
  panel.querySelector("#uyap-case-close").addEventListener("click", () => {
    closeUyapCase();
    redrawUyap();
  });
  panel.querySelector("#uyap-to-chat").addEventListener("click", () => sendCaseToChat("UYAP", uyapCaseTitle(), uyapCaseSummary()));
  for (const b of panel.querySelectorAll("[data-case-tab]")) {
    b.addEventListener("click", () => {
      setCaseTab(b.getAttribute("data-case-tab"));
      renderUyapCase();
    });
  }
  if (currentCaseTab === "evrak_bilgileri") wireDocumentList(uyapDocuments, documentRows());
}
