// The tables of the judiciary screens: portal records as HTML tables and
// labelled values, and as the Markdown tables of a case's summary. Every
// value from a portal is escaped before it goes into markup.
//
// The columns of a table are a list of pairs (field, heading); the field is
// one field name or a list of names of which the first with a value shows.

import { formatValue, isHiddenField, keyLabel, objectList, valueText } from "./case_values.js";
import { escapeHtml } from "./html.js";
import { trLower } from "./text.js";

const isEmpty = (v) => v === null || v === undefined || v === "";

// The value of a column in a row, and the field name that formats it.
export function columnValue(row, field) {
  if (!Array.isArray(field)) return row[field];
  for (const f of field) if (!isEmpty(row[f])) return row[f];
  return undefined;
}

export const columnField = (field) => (Array.isArray(field) ? field[0] : field);

function statusPill(text) {
  const t = String(text ?? "");
  if (t === "") return "";
  const low = trLower(t);
  const tone = low.includes("açık") ? "green" : low.includes("karar") ? "blue" : "grey";
  return `<span class="status-pill status-${tone}">${escapeHtml(t)}</span>`;
}

// options:
//   action (row)      the markup of a trailing cell (its heading is empty)
//   selected (row)    true for the open row, outlined in orange
//   empty             the text shown alone when there are no rows
//   cell (row, field) the markup of a cell in place of the value's text
//   head (field, heading) the markup of a heading in place of its text
//   rowClass (row)    classes of a row
//   rowAttrs (row)    attributes of a row (markup)
//   tail              markup after the last row, inside the table's body
export function renderTable(rows, columns, options = {}) {
  if (rows.length === 0 && options.empty !== undefined) return `<p class="case-empty">${escapeHtml(options.empty)}</p>`;
  const heads = columns.map(([field, heading]) => `<th>${options.head ? options.head(field, heading) : escapeHtml(heading)}</th>`);
  if (options.action) heads.push("<th></th>");
  return (
    `<div class="case-table-box"><table class="case-table"><thead><tr>${heads.join("")}</tr></thead>` +
    `<tbody>${tableRows(rows, columns, options)}${options.tail ?? ""}</tbody></table></div>`
  );
}

// The rows of a table of renderTable, for a table that draws its rows in parts.
export function tableRows(rows, columns, options = {}) {
  return rows
    .map((row) => {
      const cells = columns.map(([field]) => {
        if (options.cell) {
          const own = options.cell(row, field);
          if (own !== undefined) return `<td>${own}</td>`;
        }
        const value = columnValue(row, field);
        return `<td>${field === "_durum" ? statusPill(value) : valueText(value)}</td>`;
      });
      if (options.action) cells.push(`<td class="case-action">${options.action(row)}</td>`);
      const classes = [options.selected && options.selected(row) ? "case-row-open" : "", options.rowClass ? options.rowClass(row) : ""].filter(Boolean);
      const cls = classes.length ? ` class="${classes.join(" ")}"` : "";
      return `<tr${cls}${options.rowAttrs ? options.rowAttrs(row) : ""}>${cells.join("")}</tr>`;
    })
    .join("");
}

const firstRecord = (record) => (Array.isArray(record) ? record[0] : record);

// The shown fields of a record: not hidden, with a text.
function shownPairs(record) {
  const r = firstRecord(record);
  if (r === null || typeof r !== "object" || Array.isArray(r)) return [];
  return Object.keys(r)
    .filter((f) => !isHiddenField(f))
    .map((f) => [keyLabel(f), formatValue(r[f], f)])
    .filter(([, text]) => text !== "");
}

export function keyValueView(record) {
  const pairs = shownPairs(record);
  if (pairs.length === 0) return '<p class="case-empty">Ayrıntı bilgisi yok.</p>';
  return `<dl class="case-kv">${pairs.map(([label, text]) => `<dt>${escapeHtml(label)}</dt><dd>${escapeHtml(text)}</dd>`).join("")}</dl>`;
}

// The fields that have a text in at least one row, in first-seen order.
function shownFields(rows, limit = Infinity) {
  const fields = [];
  const seen = new Set();
  for (const row of rows) {
    for (const f of Object.keys(row)) {
      if (seen.has(f) || isHiddenField(f) || formatValue(row[f], f) === "") continue;
      seen.add(f);
      fields.push(f);
      if (fields.length >= limit) return fields;
    }
  }
  return fields;
}

export function genericTable(rows, empty) {
  const list = objectList(rows);
  const columns = shownFields(list, 8).map((f) => [f, keyLabel(f)]);
  return renderTable(list, columns, { empty, cell: (row, field) => escapeHtml(formatValue(row[field], field)) });
}

// ---- Markdown

const mdCell = (text) => String(text ?? "").replace(/\|/g, "/").replace(/\s+/g, " ").trim();
const mdLine = (cells) => `| ${cells.join(" | ")} |`;

export function markdownTable(rows, columns) {
  if (rows.length === 0) return "_Kayıt yok._";
  const head = mdLine(columns.map(([, heading]) => mdCell(heading) || " "));
  const rule = `|${columns.map(() => "---").join("|")}|`;
  const lines = rows.map((row) => mdLine(columns.map(([field]) => mdCell(formatValue(columnValue(row, field), columnField(field))))));
  return [head, rule, ...lines].join("\n");
}

export function keyValueMarkdown(record) {
  const pairs = shownPairs(record);
  if (pairs.length === 0) return "_Kayıt yok._";
  return pairs.map(([label, text]) => `- **${label}:** ${text}`).join("\n");
}

export function genericMarkdownTable(rows) {
  const list = objectList(rows);
  return markdownTable(list, shownFields(list).map((f) => [f, keyLabel(f)]));
}
