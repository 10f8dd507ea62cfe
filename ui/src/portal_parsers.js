// The readers of the e-Devlet portals' replies: XML records, HTML tables and
// label cells, the pages of a document tree with their tooltips, the portals'
// dates and the values the portals' scripts assign in their pages.
//
// Every reply is parsed into an inert document of its own (DOMParser): its
// scripts never run, its images never load, and only texts are read from it;
// no node of it is ever moved into the page.

import { pad2 } from "./dates.js";

export const UNREADABLE_REPLY = "Portalın yanıtı okunamadı.";

const collapse = (text) => String(text ?? "").replace(/\s+/g, " ").trim();

function htmlDocument(text) {
  return new DOMParser().parseFromString(String(text ?? ""), "text/html");
}

// Every element of `tag` as a record of its childless children's trimmed
// texts. Text that is no XML (an HTML page where XML was due) fails.
export function parseXmlRecords(text, tag) {
  const doc = new DOMParser().parseFromString(String(text ?? ""), "application/xml");
  if (doc.getElementsByTagName("parsererror").length > 0) throw new Error(UNREADABLE_REPLY);
  return Array.from(doc.getElementsByTagName(tag), (element) => {
    const record = {};
    for (const child of element.children) {
      if (child.children.length === 0) record[child.tagName] = child.textContent.trim();
    }
    return record;
  });
}

// The body rows of the first table as records named by the head's cells
// ("c0", "c1", … where a heading is missing); rows with no text are dropped.
export function parseHtmlTable(text) {
  const table = htmlDocument(text).querySelector("table");
  if (!table) return [];
  const head = table.querySelector(":scope > thead > tr");
  const headings = head ? Array.from(head.cells, (cell) => cell.textContent.trim()) : [];
  const rows = [];
  for (const tr of table.querySelectorAll(":scope > tbody > tr")) {
    const record = {};
    Array.from(tr.cells).forEach((cell, at) => {
      record[at < headings.length && headings[at] !== "" ? headings[at] : `c${at}`] = collapse(cell.textContent);
    });
    if (Object.values(record).some((v) => v !== "")) rows.push(record);
  }
  return rows;
}

// Label and value cells: every non-empty cell at an even position labels the
// cell after it (a final ":" of the label dropped).
export function parseHtmlFields(text) {
  const cells = Array.from(htmlDocument(text).querySelectorAll("td, th"), (cell) => collapse(cell.textContent));
  const fields = {};
  for (let at = 0; at < cells.length; at += 2) {
    if (cells[at] === "") continue;
    fields[cells[at].replace(/:$/, "").trim()] = at + 1 < cells.length ? cells[at + 1] : "";
  }
  return fields;
}

// "2024-03-05 10:20:00" -> "05.03.2024"; any other text stays.
export function portalDate(value) {
  const text = value === null || value === undefined ? "" : String(value);
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text);
  return m ? `${m[3]}.${m[2]}.${m[1]}` : text;
}

// A local calendar date as the expert portal reads it: 05.03.2024.
export function localPortalDate(date) {
  return `${pad2(date.getDate())}.${pad2(date.getMonth() + 1)}.${date.getFullYear()}`;
}

// The number a page's script assigns to `pageTotal`, 1 when it assigns none.
export function pageTotal(text) {
  const m = /\bpageTotal\s*=\s*(\d+)/.exec(String(text ?? ""));
  return m ? Number(m[1]) : 1;
}

// The single-quoted value a `var` statement assigns to `name`, or null.
function assignedText(text, name) {
  const m = new RegExp(`\\bvar\\s+${name}\\s*=\\s*'([^']*)'`).exec(String(text ?? ""));
  return m ? m[1] : null;
}

// The value of a tooltip field: the text after the first ":" of the first
// div whose text begins with the label.
function tooltipField(tooltip, label) {
  for (const div of tooltip.querySelectorAll("div")) {
    const text = div.textContent.trim();
    if (!text.startsWith(label)) continue;
    const colon = text.indexOf(":");
    return colon < 0 ? "" : text.slice(colon + 1).trim();
  }
  return null;
}

// The folder of a file: the folder element beside the list that holds it.
function folderOf(file) {
  const list = file.closest("ul, ol");
  const holder = list ? list.parentElement : null;
  if (!holder) return "";
  const folder = Array.from(holder.children).find((el) => el.matches("span.folder"));
  return folder ? folder.textContent.trim() : "";
}

// The document rows of one page of a document tree.
export function parsePortalDocuments(text) {
  const caseId = assignedText(text, "dosyaId");
  const doc = htmlDocument(text);
  return Array.from(doc.querySelectorAll("span.file[evrak_id]"), (file) => {
    const tooltip = htmlDocument(file.getAttribute("title") ?? "");
    const kind = tooltipField(tooltip, "Türü");
    const row = {
      evrakId: file.getAttribute("evrak_id"),
      grup: folderOf(file),
      tur: kind || file.textContent.trim(),
      tarih: (tooltipField(tooltip, "Evrakın Onaylandığı Tarih") ?? "").replace(/\//g, "."),
      aciklama: tooltipField(tooltip, "Açıklama") ?? "",
    };
    if (caseId !== null) row.dosyaId = caseId;
    return row;
  });
}

// The query token of the proceedings in the citizen portal's page: the
// single-quoted `token` of the brace block that follows the endpoint's name
// in the page's script, or null.
export function proceedingsToken(page) {
  const m = /dosya_safahat_bilgileri_brd[^'"]*['"]\s*,\s*\{([^{}]*)\}/.exec(String(page ?? ""));
  if (!m) return null;
  const t = /\btoken\s*:\s*'([^']*)'/.exec(m[1]);
  return t ? t[1] : null;
}
