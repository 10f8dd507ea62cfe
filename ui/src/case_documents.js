// The document rows of a case: their keys, the flattening of a UYAP document
// tree (folders, attachments under their parent, newest first), and the
// grouping, filtering and sorting that keep an attachment under its parent.

import { dateNumber, objectList } from "./case_values.js";
import { trLower } from "./text.js";

export const documentColumns = Object.freeze([
  Object.freeze(["tarih", "Tarih"]),
  Object.freeze(["tur", "Evrak"]),
  Object.freeze(["aciklama", "Açıklama"]),
  Object.freeze(["grup", "Klasör"]),
]);

const present = (v) => v !== null && v !== undefined && v !== "";
const text = (v) => (v === null || v === undefined ? "" : String(v));

// The identity of a row within its case: the portal's own id when the row
// has one (UYAP and web-portal rows: evrakId; UETS rows: partId), else the
// unit's document number with kind and date, else folder, kind, date and
// description. Two documents of one kind on one day have ids of their own.
export function documentKey(row) {
  if (present(row.evrakId)) return String(row.evrakId);
  if (present(row.partId)) return String(row.partId);
  if (present(row.birimEvrakNo)) return [row.birimEvrakNo, row.tur, row.tarih].map(text).join("|");
  return [row.grup, row.tur, row.tarih, row.aciklama].map(text).join("|");
}

// The entry of a document in a list's `downloaded` set, which one screen
// keeps for many cases or messages: the case's (or message's) id and the key.
export function downloadedKey(scope, key) {
  return `${text(scope)}|${key}`;
}

function attachmentRows(parent, parentKey) {
  const entries = objectList(parent.ekEvrakListesi).filter((e) => present(e.evrakId));
  const rows = entries.map((entry, at) => {
    const sira = Number(entry.sira);
    const n = Number.isFinite(sira) && sira !== 0 && present(entry.sira) ? sira : at + 1;
    const row = { ...entry, evrakId: entry.evrakId, grup: parent.grup, tarih: parent.tarih };
    if (present(parent.birimEvrakNo)) row.birimEvrakNo = `${parent.birimEvrakNo}-ek${n}`;
    else delete row.birimEvrakNo;
    row.tur = `${text(parent.tur) || "Evrak"} - Ek ${n}${present(entry.ekTuru) ? ` (${entry.ekTuru})` : ""}`;
    row.aciklama = text(entry.ekTuru);
    row._parent = parentKey;
    row._ek = n;
    return row;
  });
  // Stable: equal numbers keep their order.
  return rows.sort((a, b) => a._ek - b._ek);
}

// The rows of a UYAP-style document tree: {tumEvraklar: {folder: [record]}}.
export function flattenUyapDocuments(reply) {
  const tree = reply && typeof reply === "object" && reply.tumEvraklar && typeof reply.tumEvraklar === "object" && !Array.isArray(reply.tumEvraklar) ? reply.tumEvraklar : {};
  const taken = new Set();
  const groups = [];
  for (const [folder, records] of Object.entries(tree)) {
    // The portal's last 20 documents repeat the other folders.
    if (folder === "son20Evrak") continue;
    for (const record of objectList(records)) {
      if (!present(record.evrakId)) continue;
      const row = { ...record, grup: folder, tarih: text(record.sistemeGonderildigiTarih).slice(0, 10) };
      const key = documentKey(row);
      if (taken.has(key)) continue;
      taken.add(key);
      groups.push({ date: dateNumber(row.tarih), rows: [row, ...attachmentRows(row, key)] });
    }
  }
  groups.sort((a, b) => b.date - a.date);
  return groups.flatMap((g) => g.rows);
}

// Rows in groups: a parent with the attachments that follow it.
function groupRows(rows) {
  const groups = [];
  for (const row of rows) {
    const last = groups[groups.length - 1];
    if (last && present(row._parent) && row._parent === documentKey(last[0])) last.push(row);
    else groups.push([row]);
  }
  return groups;
}

const searchText = (row) => trLower([row.tarih, row.tur, row.aciklama, row.grup].map(text).join(" "));

// The rows to show for a filter text and a sort ({key: "tarih" | "tur", dir: 1 | -1}, or null).
export function filterDocuments(rows, query, sort) {
  let groups = groupRows(rows);
  const q = trLower(String(query ?? "").trim());
  if (q !== "") groups = groups.filter((g) => g.some((row) => searchText(row).includes(q)));
  if (sort && (sort.key === "tarih" || sort.key === "tur")) {
    const compare =
      sort.key === "tarih"
        ? (a, b) => dateNumber(a.tarih) - dateNumber(b.tarih)
        : (a, b) => text(a.tur).localeCompare(text(b.tur), "tr");
    groups = groups
      .map((g, at) => ({ g, at }))
      .sort((x, y) => compare(x.g[0], y.g[0]) * sort.dir || x.at - y.at)
      .map((x) => x.g);
  }
  return groups.flat();
}
