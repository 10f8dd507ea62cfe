// An open UETS message: the panel with its arrival and served dates, its
// documents, details and evidence record as tabs, the document list with
// its downloads, the summaries and the sending to chat.

import { invokeCounted } from "./bridge.js";
import { documentKey } from "./case_documents.js";
import { renderDocumentList, wireDocumentList } from "./case_document_list.js";
import { caseSummary, documentLabel, sendCaseToChat } from "./case_summary.js";
import { keyValueMarkdown, markdownTable } from "./case_tables.js";
import { objectList } from "./case_values.js";
import { escapeHtml } from "./html.js";
import { redrawUets, redrawUetsMessage, refreshUetsStatus, updateUets, uetsDownloaded, uetsState } from "./uets_state.js";
import {
  arrivalOf,
  describeReply,
  evidenceEvent,
  legalNoticeDate,
  parseUetsTime,
  uetsAttachments,
  uetsDetails,
  uetsLongDate,
  uetsMessageTitle,
  uetsShortDate,
} from "./uets_values.js";

const MISSING_PART = "Ek güncel listede bulunamadı. Tebligatı yeniden açın.";
const text = (v) => (v === null || v === undefined ? "" : String(v));

export function openMessage() {
  return uetsState.messages.find((m) => text(m.messages_id) === uetsState.messageId) || null;
}

function folderName(message) {
  const id = message.folders_id !== undefined && message.folders_id !== null ? text(message.folders_id) : uetsState.folderId;
  const folder = uetsState.folders.find((f) => text(f.folder_id) === id) || uetsState.folders.find((f) => text(f.folder_id) === uetsState.folderId);
  return folder ? text(folder.folder_name) : "";
}

const evidenceOf = () => objectList(uetsState.detail ? uetsState.detail.evidence : null);

// What the panel shows of the open message.
function view() {
  const message = openMessage() || {};
  const evidence = evidenceOf();
  const arrival = arrivalOf(message, evidence);
  const rows = uetsAttachments(uetsState.detail ? uetsState.detail.parts : null, uetsShortDate(arrival.date));
  return { message, evidence, arrival, served: legalNoticeDate(arrival.date), rows, title: uetsMessageTitle(message) };
}

function evidenceRows(evidence) {
  return evidence.map((e) => ({ olay: `Tebligat ${evidenceEvent(e.event)[0]}`, zaman: uetsLongDate(e.time) }));
}

function summary(v, withServed) {
  const tebligat = { Konu: text(v.message.subject), Gönderen: text(v.message.sender_name), "Ulaştığı tarih": uetsShortDate(v.arrival.date) };
  if (withServed) tebligat["Tebliğ sayılır"] = uetsShortDate(v.served);
  return caseSummary(v.title, "UETS", [
    ["Tebligat", keyValueMarkdown(tebligat)],
    ["Ekler", markdownTable(v.rows, [["tur", "Ek"], ["grup", "Tür"]])],
    ["Delil kaydı", markdownTable(evidenceRows(v.evidence), [["olay", "Olay"], ["zaman", "Zaman"]])],
  ]);
}

export const uetsDownloadSummary = () => summary(view(), false);
export const uetsChatSummary = () => summary(view(), true);

async function downloadPart(key, scope) {
  if (uetsState.messageId === null || uetsState.messageId !== scope) throw new Error(MISSING_PART);
  const v = view();
  const row = v.rows.find((r) => documentKey(r) === key);
  if (!row) throw new Error(MISSING_PART);
  const label = {
    ...documentLabel(v.title, row, summary(v, false)),
    description: `${text(v.message.sender_name)} · ${text(v.message.subject)}`,
    extension: row.extension === "" ? null : row.extension,
  };
  return invokeCounted("uets_download", { messageId: scope, partId: text(row.partId), label });
}

export const uetsDocuments = {
  downloaded: uetsDownloaded,
  selected: new Set(),
  busy: "",
  query: "",
  sort: null,
  get scope() {
    return uetsState.messageId ?? "";
  },
  rerender: () => redrawUetsMessage(),
  download: downloadPart,
  afterRun: () => refreshUetsStatus(),
};

// ---- The panel

function tabBody(v) {
  if (uetsState.tab === "documents") {
    if (v.rows.length > 0) return renderDocumentList(uetsDocuments, v.rows);
    return (
      '<div class="note-amber uets-no-parts">' +
      `Bu tebligatta indirilebilir ek bulunamadı. UETS'in yanıtı: ${escapeHtml(describeReply(uetsState.detail.parts))}. Bu satırı bize iletirseniz düzeltebiliriz.</div>`
    );
  }
  if (uetsState.tab === "details") {
    const pairs = uetsDetails(v.message, v.arrival.date, folderName(v.message));
    return `<dl class="case-kv">${pairs.map(([label, value]) => `<dt>${escapeHtml(label)}</dt><dd>${escapeHtml(value)}</dd>`).join("")}</dl>`;
  }
  if (v.evidence.length === 0) return '<p class="case-empty">Delil kaydı yok.</p>';
  const items = v.evidence.map((e) => {
    const [label, sentence] = evidenceEvent(e.event);
    const at = uetsLongDate(e.time);
    return (
      `<li><p class="uets-evidence-head">${escapeHtml(`Tebligat ${label} · ${at}`)}</p>` +
      `<p class="text-sm">${escapeHtml(`Bu ileti ${text(v.message.messages_id)} mesaj kodu ile ${at} tarihinde ${sentence}`)}</p></li>`
    );
  });
  return `<ol class="uets-evidence">${items.join("")}</ol>`;
}

export function renderUetsMessage() {
  const panel = document.getElementById("uets-message");
  if (!panel || uetsState.detail === null) return;
  const v = view();
  const tabs = [
    ["documents", "Evraklar", v.rows.length],
    ["details", "Ayrıntı", null],
    ["evidence", "Delil kaydı", v.evidence.length],
  ]
    .map(([id, label, count]) => {
      const on = id === uetsState.tab;
      return (
        `<button type="button" class="case-tab${on ? " case-tab-current" : ""}" data-uets-tab="${id}"${on ? ' aria-current="true"' : ""}>` +
        `${escapeHtml(label)}${count === null ? "" : ` <span class="case-tab-count">${count}</span>`}</button>`
      );
    })
    .join("");
  const note = v.arrival.delivered ? "" : ' <span class="uets-fallback">(delil kaydında teslim anı yok; sisteme düşüş tarihi kullanıldı)</span>';
  panel.innerHTML =
    '<div class="case-head"><div class="case-head-text">' +
    `<p class="case-unit">${escapeHtml(text(v.message.subject))}</p>` +
    `<p class="text-muted text-sm">${escapeHtml(text(v.message.sender_name))}</p>` +
    `<p class="text-sm uets-dates">Ulaştı: <strong>${escapeHtml(uetsShortDate(v.arrival.date))}</strong> · Tebliğ sayılır: <strong>${escapeHtml(uetsShortDate(v.served))}</strong> günü sonunda${note}</p></div>` +
    '<button type="button" class="btn-ghost" id="uets-message-close">✕ Kapat</button></div>' +
    `<div class="case-tabs">${tabs}<button type="button" class="btn-ghost case-to-chat" id="uets-to-chat" title="Tebligatın bilgileri ve indirilen ekleri sohbete bağlanır">Sohbete aktar</button></div>` +
    `<div class="case-body" id="uets-message-body">${tabBody(v)}</div>`;
  panel.querySelector("#uets-message-close").addEventListener("click", () => {
    updateUets({ messageId: null, detail: null });
    redrawUets();
  });
  panel.querySelector("#uets-to-chat").addEventListener("click", () => sendCaseToChat("UETS", v.title, uetsChatSummary()));
  for (const b of panel.querySelectorAll("[data-uets-tab]")) {
    b.addEventListener("click", () => {
      updateUets({ tab: b.getAttribute("data-uets-tab") });
      renderUetsMessage();
    });
  }
  if (uetsState.tab === "documents" && v.rows.length > 0) wireDocumentList(uetsDocuments, v.rows);
}

// The arrival of a listed message and the day it counts as served (by its inserttime).
export function listedDates(message) {
  const arrival = parseUetsTime(message.inserttime);
  return { ulasti: uetsShortDate(arrival), teblig: uetsShortDate(legalNoticeDate(arrival)) };
}
