// The values of the UETS screen: its times, read, shown and counted in
// Türkiye time whatever the computer's zone (the day a notice counts as
// served is a legal deadline), a message's title, details and document
// rows, the evidence events, and the description of an unexpected reply.

import { objectList } from "./case_values.js";
import { pad2 } from "./dates.js";
import { formatSize } from "./file_size.js";

export const TURKEY_ZONE = "Europe/Istanbul";
const DAY_MS = 86_400_000;

const turkeyParts = new Intl.DateTimeFormat("en-US", {
  timeZone: TURKEY_ZONE,
  hourCycle: "h23",
  year: "numeric",
  month: "numeric",
  day: "numeric",
  hour: "numeric",
  minute: "numeric",
  second: "numeric",
});

// The wall clock in Türkiye at a time: {year, month, day, hour, minute, second}.
export function turkeyClock(date) {
  const out = {};
  for (const p of turkeyParts.formatToParts(date)) if (p.type !== "literal") out[p.type] = Number(p.value);
  return out;
}

// The time at which Türkiye's wall clock shows the given fields.
function fromTurkeyClock(year, month, day, hour = 0, minute = 0, second = 0, ms = 0) {
  const wall = Date.UTC(year, month - 1, day, hour, minute, second, ms);
  let at = wall - 3 * 3_600_000;
  // Twice: once to find the zone's offset at the guess, once more across a change of it.
  for (let i = 0; i < 2; i++) {
    const c = turkeyClock(new Date(at));
    const shown = Date.UTC(c.year, c.month - 1, c.day, c.hour, c.minute, c.second, ms);
    at += wall - shown;
  }
  return new Date(at);
}

const DATE_TIME = /^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?)?\s*(Z|[+-]\d{2}:?\d{2})?$/i;

// A UETS time as a date, or null: a count since 1970 above 10⁹ (seconds
// below 10¹², milliseconds above), else a date-time text (its first blank
// taken for "T"); a text without a zone is Türkiye's wall clock.
export function parseUetsTime(value) {
  if (value === null || value === undefined || value === "") return null;
  const n = typeof value === "number" ? value : /^\s*\d+(\.\d+)?\s*$/.test(String(value)) ? Number(value) : NaN;
  if (Number.isFinite(n) && n > 1e9) {
    const date = new Date(n < 1e12 ? n * 1000 : n);
    return Number.isNaN(date.getTime()) ? null : date;
  }
  const m = DATE_TIME.exec(String(value).trim().replace(" ", "T"));
  if (!m) return null;
  const [, y, mo, d, h = "0", mi = "0", s = "0", frac = "", zone] = m;
  const ms = Number(frac.padEnd(3, "0").slice(0, 3));
  const fields = [Number(y), Number(mo), Number(d), Number(h), Number(mi), Number(s)];
  if (fields[1] < 1 || fields[1] > 12 || fields[2] < 1 || fields[2] > 31 || fields[3] > 23 || fields[4] > 59 || fields[5] > 59) return null;
  let date;
  if (zone) {
    let offset = 0;
    if (zone.toUpperCase() !== "Z") {
      const z = /^([+-])(\d{2}):?(\d{2})$/.exec(zone);
      offset = (z[1] === "-" ? -1 : 1) * (Number(z[2]) * 60 + Number(z[3])) * 60_000;
    }
    date = new Date(Date.UTC(fields[0], fields[1] - 1, fields[2], fields[3], fields[4], fields[5], ms) - offset);
  } else {
    date = fromTurkeyClock(...fields, ms);
  }
  // A day the month does not have (31 April) is no date.
  const back = new Date(Date.UTC(fields[0], fields[1] - 1, fields[2]));
  if (back.getUTCDate() !== fields[2]) return null;
  return Number.isNaN(date.getTime()) ? null : date;
}

// 05.03.2024, in Türkiye; empty for null.
export function uetsShortDate(date) {
  if (!(date instanceof Date) || Number.isNaN(date.getTime())) return "";
  const c = turkeyClock(date);
  return `${pad2(c.day)}.${pad2(c.month)}.${c.year}`;
}

// 05.03.2024 10:20 of a UETS time, in Türkiye; a value that is no date as its text.
export function uetsLongDate(value) {
  const date = value instanceof Date ? value : parseUetsTime(value);
  if (date === null || Number.isNaN(date.getTime())) return value === null || value === undefined ? "" : String(value);
  const c = turkeyClock(date);
  return `${uetsShortDate(date)} ${pad2(c.hour)}:${pad2(c.minute)}`;
}

// The start of the fifth calendar day (in Türkiye) after the date, or null.
export function legalNoticeDate(date) {
  if (!(date instanceof Date) || Number.isNaN(date.getTime())) return null;
  const c = turkeyClock(date);
  const later = new Date(Date.UTC(c.year, c.month - 1, c.day) + 5 * DAY_MS);
  return fromTurkeyClock(later.getUTCFullYear(), later.getUTCMonth() + 1, later.getUTCDate());
}

// ---- Evidence

export const evidenceEvents = Object.freeze({
  Acceptance: ["Kabul Edildi", "alıcısına gönderilmek üzere kabul edilmiştir."],
  Delivery: ["Teslim Edildi", "alıcısına iletilmiştir."],
  Retrieval: ["Okundu", "alıcı tarafından okunmuştur."],
  "5Days": ["Kanunen Tebliğ Edildi", "kanunen tebliğ edilmiştir."],
});
const OTHER_EVENT = Object.freeze(["Kaydı", "işleme alınmıştır."]);

export function evidenceEvent(name) {
  return Object.hasOwn(evidenceEvents, String(name)) ? evidenceEvents[String(name)] : OTHER_EVENT;
}

// The time a message reached the mailbox: its first Delivery record, else its inserttime.
export function arrivalOf(message, evidence) {
  const delivery = (evidence || []).find((e) => e.event === "Delivery");
  const delivered = delivery ? parseUetsTime(delivery.time) : null;
  return { date: delivered ?? parseUetsTime(message.inserttime), delivered: delivery !== undefined };
}

// ---- Messages

const text = (v) => (v === null || v === undefined ? "" : String(v));
const present = (v) => v !== null && v !== undefined && v !== "";

export function uetsMessageTitle(message) {
  const subject = text(message.subject);
  const m = /\[([^\]]*)\]/.exec(subject);
  if (m) {
    const before = subject.slice(0, subject.indexOf("[")).replace("Tebligat Bölümü", "").trim();
    return `${before} ${m[1].trim()}`.trim();
  }
  return subject.trim() || text(message.sender_name).trim() || "UETS";
}

// The values of a walk through lists and members, to a depth of 4, that
// `isNode` takes (whose inner members it does not search).
function walk(value, isNode, depth = 0, found = []) {
  if (depth > 4 || value === null || typeof value !== "object") return found;
  if (Array.isArray(value)) {
    for (const v of value) walk(v, isNode, depth + 1, found);
  } else if (isNode(value)) {
    found.push(value);
  } else {
    for (const v of Object.values(value)) walk(v, isNode, depth + 1, found);
  }
  return found;
}

const firstOf = (record, names) => names.map((n) => record[n]).find(present);
const HIDDEN_FILE = "dosyaBilgileriV1.xml";
const ID_FIELDS = ["Id", "id", "parts_id", "part_id", "partId"];
const NAME_FIELDS = ["DosyaAdi", "Adi", "filename", "file_name", "name"];

function withKind(row, dateText) {
  const name = text(row.name) || "Belge";
  const dot = name.lastIndexOf(".");
  const split = dot > 0;
  return {
    ...row,
    partId: text(row.partId),
    tur: split ? name.slice(0, dot) : name,
    extension: split ? name.slice(dot + 1).toLowerCase() : "",
    tarih: dateText,
    aciklama: name,
  };
}

// The document rows of a message's document structure.
export function uetsAttachments(parts, dateText) {
  const nodes = walk(parts, (o) => Object.hasOwn(o, "BelgeId") || Object.hasOwn(o, "Ekler"));
  const rows = [];
  if (nodes.length > 0) {
    for (const node of nodes) {
      if (present(node.BelgeId)) rows.push({ partId: node.BelgeId, name: node.DosyaAdi, grup: "Ana belge" });
      const attachments = objectList(node.Ekler)
        .filter((e) => !text(e.DosyaAdi).includes(HIDDEN_FILE))
        .map((e, at) => ({ e, at, n: Number(e.SiraNo) || 0 }))
        .sort((a, b) => a.n - b.n || a.at - b.at);
      for (const { e } of attachments) rows.push({ partId: e.Id, name: present(e.DosyaAdi) ? e.DosyaAdi : e.Adi, grup: "Ek" });
    }
  } else {
    const isPart = (o) => present(firstOf(o, ID_FIELDS)) && typeof firstOf(o, NAME_FIELDS) === "string";
    for (const part of walk(parts, isPart)) {
      const name = firstOf(part, NAME_FIELDS);
      if (!name.includes(HIDDEN_FILE)) rows.push({ partId: firstOf(part, ID_FIELDS), name, grup: "Ek" });
    }
  }
  return rows.map((row) => withKind(row, dateText));
}

// The labelled details of a message, those with a text.
export function uetsDetails(message, arrival, folderName) {
  const served = legalNoticeDate(arrival);
  const status = present(message.status) ? (message.status === "read" ? "Okundu" : "Okunmadı") : "";
  const kind = present(message.type) ? (message.type === "incoming" ? "Gelen" : "Giden") : "";
  const size = typeof message.size === "number" && message.size > 0 ? formatSize(message.size) : "";
  return [
    ["Konu", text(message.subject)],
    ["Gönderen", text(message.sender_name)],
    ["Alıcı", text(message.recipient_name)],
    ["Ulaştığı tarih", uetsShortDate(arrival)],
    ["Tebliğ sayılır", served ? `${uetsShortDate(served)} günü sonunda` : ""],
    ["Mesaj No", text(message.messages_id)],
    ["Referans No (Barkod)", text(message.reference_id)],
    ["Klasör", text(folderName)],
    ["UETS kayıt tarihi", uetsLongDate(message.inserttime)],
    ["Güncellenme tarihi", uetsLongDate(message.updatetime)],
    ["Durum", status],
    ["Tür", kind],
    ["Boyut", size],
  ].filter(([, value]) => value.trim() !== "");
}

// A short description of a reply that held no document.
export function describeReply(value) {
  if (value === null || value === undefined) return "boş yanıt";
  if (Array.isArray(value)) return `${value.length} öğelik liste`;
  if (typeof value === "object") {
    const names = Object.keys(value).slice(0, 12);
    return `alanlar: ${names.length ? names.join(", ") : "yok"}`;
  }
  return typeof value;
}
