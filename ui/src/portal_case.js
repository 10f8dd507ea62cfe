// The open case of an e-Devlet portal screen: its loading (details, parties
// and documents side by side, each failing on its own), the side panel with
// its tabs, the document list with its downloads, the citizen portal's
// proceedings on request, the Markdown summary and the sending to chat.

import { documentKey } from "./case_documents.js";
import { renderDocumentList, wireDocumentList } from "./case_document_list.js";
import { caseSummary, documentLabel, sendCaseToChat } from "./case_summary.js";
import { genericMarkdownTable, keyValueMarkdown, markdownTable, renderTable } from "./case_tables.js";
import { formatValue, keyLabel } from "./case_values.js";
import { invokeCounted } from "./bridge.js";
import { errorText, escapeHtml } from "./html.js";
import { DOWNLOAD_PATH, historyColumns, loadCitizenHistory, portalDefinitions } from "./portal_definitions.js";
import {
  closePortalCase,
  portalDownloaded,
  portalStates,
  redrawPortal,
  redrawPortalCase,
  refreshPortalStatus,
  updatePortal,
} from "./portal_state.js";

const SPINNER = '<span class="spinner" aria-hidden="true"></span>';
const MISSING_DOCUMENT = "Evrak güncel listede bulunamadı. Dosyayı yeniden açın.";
const PARTS = Object.freeze(["details", "parties", "documents"]);

const text = (v) => (v === null || v === undefined ? "" : String(v));
const list = (v) => (Array.isArray(v) ? v : []);

export function portalCaseRow(portal) {
  const s = portalStates[portal];
  const listed = s.cases.find((r) => text(r.dosyaId) === s.caseId);
  return listed || (s.detail && s.detail.row) || null;
}

export function portalCaseTitle(portal) {
  const row = portalCaseRow(portal) || {};
  return `${text(row.birimAdi)} ${text(row.dosyaNo)}`.trim() || "Dosya";
}

const detailPart = (portal, name) => (portalStates[portal].detail || {})[name];
const documentRows = (portal) => list(detailPart(portal, "documents"));
const partyRows = (portal) => list(detailPart(portal, "parties"));

// The detail fields' labels with their values, those with a text.
function detailPairs(portal) {
  const details = detailPart(portal, "details") || {};
  return portalDefinitions[portal].detailFields
    .map(([field, label]) => [label, formatValue(details[field], field)])
    .filter(([, value]) => value.trim() !== "");
}

export function portalCaseSummary(portal) {
  const def = portalDefinitions[portal];
  const ayrinti = Object.fromEntries(detailPairs(portal).map(([label, value]) => [keyLabel(label), value]));
  const sections = [
    ["Ayrıntı", keyValueMarkdown(ayrinti)],
    ["Taraflar", markdownTable(partyRows(portal), def.partyColumns)],
  ];
  const history = detailPart(portal, "history");
  if (Array.isArray(history)) sections.push(["Safahat", genericMarkdownTable(history)]);
  sections.push(["Evraklar", genericMarkdownTable(documentRows(portal))]);
  return caseSummary(portalCaseTitle(portal), def.title.toLocaleUpperCase("tr"), sections);
}

// ---- Loading

// "Aç": the three parts start together and are awaited in order; a failed
// part keeps its sentence for its own tab.
export async function openPortalCase(portal, caseId) {
  const s = portalStates[portal];
  const row = s.cases.find((r) => text(r.dosyaId) === caseId);
  if (!row) return;
  const pending = portalDefinitions[portal].loadCase(row);
  for (const name of PARTS) pending[name].catch(() => {});
  const detail = { row, errors: {} };
  for (const name of PARTS) {
    try {
      detail[name] = await pending[name];
    } catch (err) {
      detail.errors[name] = errorText(err);
    }
  }
  if (s.opening !== caseId) return;
  updatePortal(portal, { caseId, detail });
  portalDocuments[portal].selected.clear();
}

// ---- The document lists

async function downloadPortalDocument(portal, key, scope) {
  const s = portalStates[portal];
  const row = portalCaseRow(portal);
  const doc = s.caseId === scope && row ? documentRows(portal).find((d) => documentKey(d) === key) : undefined;
  if (!doc) throw new Error(MISSING_DOCUMENT);
  return invokeCounted("portal_download", {
    portal,
    path: DOWNLOAD_PATH,
    query: portalDefinitions[portal].downloadQuery(row, doc),
    label: documentLabel(portalCaseTitle(portal), doc, portalCaseSummary(portal)),
  });
}

function documentState(portal) {
  return {
    downloaded: portalDownloaded[portal],
    selected: new Set(),
    busy: "",
    query: "",
    sort: null,
    get scope() {
      return portalStates[portal].caseId ?? "";
    },
    rerender: () => redrawPortalCase(portal),
    download: (key, scope) => downloadPortalDocument(portal, key, scope),
    afterRun: () => refreshPortalStatus(portal),
  };
}

export const portalDocuments = Object.fromEntries(Object.keys(portalDefinitions).map((p) => [p, documentState(p)]));

// ---- The panel

function tabsOf(portal) {
  const tabs = [
    ["documents", "Evraklar", documentRows(portal).length],
    ["parties", "Taraflar", partyRows(portal).length],
  ];
  if (portal === "vatandas") {
    const history = detailPart(portal, "history");
    tabs.push(["history", "Safahat", Array.isArray(history) ? history.length : null]);
  }
  tabs.push(["details", "Ayrıntı", null]);
  return tabs;
}

function historyBody(portal) {
  const history = detailPart(portal, "history");
  if (Array.isArray(history)) return renderTable(history, historyColumns, { empty: "Safahat kaydı yok." });
  const busy = portalStates[portal].busy;
  return (
    '<div class="portal-history-ask">' +
    "<p>Safahat sorgusu UYAP'ta ücretsiz sorgu hakkınızdan düşer; hak bittiyse UYAP ücret alır ve önce tutarı sorarız.</p>" +
    `<button type="button" class="btn-primary" id="portal-history"${busy ? " disabled" : ""}>${busy ? `${SPINNER} ` : ""}Safahatı getir</button></div>`
  );
}

function tabBody(portal, tab) {
  const def = portalDefinitions[portal];
  const errors = detailPart(portal, "errors") || {};
  if (typeof errors[tab] === "string") return `<div class="note-amber case-section-error">${escapeHtml(errors[tab])}</div>`;
  if (tab === "documents") return renderDocumentList(portalDocuments[portal], documentRows(portal));
  if (tab === "parties") return renderTable(partyRows(portal), def.partyColumns, { empty: "Taraf bilgisi yok." });
  if (tab === "history") return historyBody(portal);
  const pairs = detailPairs(portal);
  if (pairs.length === 0) return '<p class="case-empty">Ayrıntı yok.</p>';
  return `<dl class="case-kv">${pairs.map(([label, value]) => `<dt>${escapeHtml(label)}</dt><dd>${escapeHtml(value)}</dd>`).join("")}</dl>`;
}

// "Safahatı getir", under the screen's busy wrapper.
let runBusy = async () => {};
export function setPortalBusyRunner(run) {
  runBusy = run;
}

export function renderPortalCase(portal) {
  const panel = document.getElementById("portal-case");
  if (!panel) return;
  const s = portalStates[portal];
  if (s.detail === null || (s.opening !== null && s.opening !== s.caseId)) {
    panel.innerHTML = `<p class="case-opening" role="status">${SPINNER} Dosya açılıyor…</p>`;
    return;
  }
  const tabs = tabsOf(portal);
  if (!tabs.some(([id]) => id === s.tab)) updatePortal(portal, { tab: "documents" });
  const row = portalCaseRow(portal) || {};
  const buttons = tabs
    .map(([id, label, count]) => {
      const on = id === s.tab;
      return (
        `<button type="button" class="case-tab${on ? " case-tab-current" : ""}" data-case-tab="${id}"${on ? ' aria-current="true"' : ""}>` +
        `${escapeHtml(label)}${count === null ? "" : ` <span class="case-tab-count">${count}</span>`}</button>`
      );
    })
    .join("");
  panel.innerHTML =
    '<div class="case-head"><div class="case-head-text">' +
    `<p class="case-unit">${escapeHtml(text(row.birimAdi) || "Dosya")}</p>` +
    `<p class="text-muted text-sm">${escapeHtml(text(row.dosyaNo))}</p></div>` +
    '<button type="button" class="btn-ghost" id="portal-case-close">✕ Kapat</button></div>' +
    `<div class="case-tabs">${buttons}<button type="button" class="btn-ghost case-to-chat" id="portal-to-chat" title="Bu dosyanın bilgileri ve indirilen evrakları sohbete bağlanır">Sohbete aktar</button></div>` +
    `<div class="case-body" id="portal-case-body">${tabBody(portal, s.tab)}</div>`;
  panel.querySelector("#portal-case-close").addEventListener("click", () => {
    closePortalCase(portal);
    redrawPortal(portal);
  });
  panel.querySelector("#portal-to-chat").addEventListener("click", () =>
    sendCaseToChat(portalDefinitions[portal].source, portalCaseTitle(portal), portalCaseSummary(portal)),
  );
  for (const b of panel.querySelectorAll("[data-case-tab]")) {
    b.addEventListener("click", () => {
      updatePortal(portal, { tab: b.getAttribute("data-case-tab") });
      renderPortalCase(portal);
    });
  }
  const history = panel.querySelector("#portal-history");
  if (history) {
    history.addEventListener("click", () => {
      if (s.busy) return;
      const caseId = s.caseId;
      const detail = s.detail;
      runBusy(portal, async () => {
        const rows = await loadCitizenHistory(caseId);
        if (rows !== null && portalStates[portal].detail === detail) detail.history = rows;
      });
    });
  }
  const errors = detailPart(portal, "errors") || {};
  if (s.tab === "documents" && typeof errors.documents !== "string") wireDocumentList(portalDocuments[portal], documentRows(portal));
}
