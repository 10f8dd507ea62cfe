// The texts of portal values in the judiciary screens: labels made from the
// portals' field names, money with Turkish grouping, UYAP's date records and
// the English dates some replies carry, and the fields never shown.

import { pad2 } from "./dates.js";
import { escapeHtml } from "./html.js";

// Fields of the portals' records that no view or summary shows (compared lower-cased).
export const hiddenFields = Object.freeze(
  new Set(["sonuc", "id", "iscompressed", "ismock", "takibinturu", "takibinsekli", "takibinyolu", "davaacilisturu", "dosyadurumuint"]),
);

export function isHiddenField(field) {
  return hiddenFields.has(String(field).toLowerCase());
}

// dosyaAcilisTarihi -> "Dosya acilis tarihi".
export function keyLabel(field) {
  const words = String(field ?? "")
    .replace(/([a-z0-9])([A-Z])/g, "$1 $2")
    .replace(/_/g, " ")
    .toLocaleLowerCase("tr");
  return words.slice(0, 1).toLocaleUpperCase("tr") + words.slice(1);
}

// A field holds money when its name says so, unless the name also says that
// it is a code, a kind, a count, a date, a name, a rate, a percentage, a
// number of days, a period or a quantity ("guncel", current, is no day).
const MONEY_FIELD = /tutar|miktar|bakiye|alacak|harc|masraf|faiz|ucret|toplam|borc|tahsil|reddiyat|bedel|vekalet|odeme|kalan|teminat|para/i;
const NOT_MONEY_FIELD = /kod|tur|sayi|tarih|adi|aciklama|oran|yuzde|gun(?!cel)|sure|adet|no$|id$/i;

export function isMoneyField(field) {
  const name = String(field ?? "");
  return MONEY_FIELD.test(name) && !NOT_MONEY_FIELD.test(name);
}

// 1234.5 -> "1.234,50": Turkish grouping, two decimals.
export function turkishMoney(n) {
  const [whole, cents] = Math.abs(n).toFixed(2).split(".");
  const grouped = whole.replace(/\B(?=(\d{3})+(?!\d))/g, ".");
  return `${n < 0 && Number(`${whole}.${cents}`) !== 0 ? "-" : ""}${grouped},${cents}`;
}

// The number a money value stands for, or null: "1.234,56 TL" -> 1234.56.
function moneyNumber(value) {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  const text = String(value)
    .replace(/\s+/g, "")
    .replace(/tl/gi, "")
    .replace(/\.(?=\d{3}(?:\D|$))/g, "")
    .replace(",", ".");
  if (text === "") return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

// English month abbreviations of the portals' Java dates ("Mar 5, 2024 12:00:00 AM").
const ENGLISH_MONTHS = Object.freeze({ Jan: 1, Feb: 2, Mar: 3, Apr: 4, May: 5, Jun: 6, Jul: 7, Aug: 8, Sep: 9, Oct: 10, Nov: 11, Dec: 12 });
const ENGLISH_DATE = /^([A-Z][a-z]{2}) (\d{1,2}), (\d{4})(?:\s+(\d{1,2}):(\d{2})(?::(\d{2}))?(?:\s*([AaPp][Mm]))?)?/;

function daysIn(year, month) {
  return new Date(Date.UTC(year, month, 0)).getUTCDate();
}

// The Turkish text of an English date at the start of `text`, or null when
// there is none or it is no valid date. The time shows unless it is midnight.
export function englishDateText(text) {
  const m = ENGLISH_DATE.exec(text);
  if (!m || !Object.hasOwn(ENGLISH_MONTHS, m[1])) return null;
  const month = ENGLISH_MONTHS[m[1]];
  const day = Number(m[2]);
  const year = Number(m[3]);
  if (day < 1 || day > daysIn(year, month)) return null;
  const date = `${pad2(day)}.${pad2(month)}.${m[3]}`;
  if (m[4] === undefined) return date;
  let hour = Number(m[4]);
  const minute = Number(m[5]);
  if (minute > 59 || (m[6] !== undefined && Number(m[6]) > 59)) return null;
  if (m[7] !== undefined) {
    if (hour < 1 || hour > 12) return null;
    const pm = m[7].toUpperCase() === "PM";
    hour = (hour % 12) + (pm ? 12 : 0);
  } else if (hour > 23) {
    return null;
  }
  return hour === 0 && minute === 0 ? date : `${date} ${pad2(hour)}:${pad2(minute)}`;
}

const isRecord = (v) => v !== null && typeof v === "object";

// UYAP's dates: a record {date: {day, month, year}, time: {hour, minute}} or a
// text holding day.month.year (or with "/"), each with its sort number
// yyyymmddHHMM.
const TEXT_DATE = /(\d{1,2})[./](\d{1,2})[./](\d{4})(?:\s+(\d{1,2}):(\d{2}))?/;

function datePair(day, month, year, hour, minute) {
  const num = (v) => (v === undefined || v === null || v === "" || !Number.isFinite(Number(v)) ? 0 : Number(v));
  let text = `${pad2(num(day))}.${pad2(num(month))}.${num(year)}`;
  if (hour !== undefined && hour !== null) text += ` ${pad2(num(hour))}:${pad2(num(minute))}`;
  const sort = num(year) * 1e8 + num(month) * 1e6 + num(day) * 1e4 + num(hour) * 100 + num(minute);
  return { text, sort };
}

export function parseUyapDate(value) {
  if (isRecord(value) && isRecord(value.date)) {
    const { day, month, year } = value.date;
    const time = isRecord(value.time) ? value.time : null;
    return datePair(day, month, year, time ? time.hour : undefined, time ? time.minute : undefined);
  }
  const text = value === null || value === undefined ? "" : isRecord(value) ? "" : String(value);
  const m = TEXT_DATE.exec(text);
  if (m) return datePair(m[1], m[2], m[3], m[4], m[5]);
  return { text, sort: 0 };
}

// The display text of a portal value of `field`.
export function formatValue(value, field) {
  if (isRecord(value) && Object.hasOwn(value, "date") && !Array.isArray(value)) return parseUyapDate(value).text;
  if (value === null || value === undefined || isRecord(value)) return "";
  if (typeof value !== "boolean" && String(value).trim() !== "" && isMoneyField(field)) {
    const n = moneyNumber(value);
    if (n !== null) return `${turkishMoney(n)} TL`;
  }
  const text = String(value).trim();
  return englishDateText(text) ?? text;
}

// The escaped text of a value as a table cell shows it.
export function valueText(value) {
  if (value === null || value === undefined || isRecord(value)) return "";
  return escapeHtml(String(value));
}

// yyyymmdd of the first date in a text: 2024-03-05 first, else 5.3.2024 or 05/03/2024; else 0.
export function dateNumber(text) {
  const s = String(text ?? "");
  const iso = /(\d{4})-(\d{2})-(\d{2})/.exec(s);
  if (iso) return Number(iso[1] + iso[2] + iso[3]);
  const tr = /(\d{1,2})[./](\d{1,2})[./](\d{4})/.exec(s);
  if (tr) return Number(tr[3] + pad2(tr[2]) + pad2(tr[1]));
  return 0;
}

// The portals' lists as the screens read them: a list keeps its records, a
// record is a list of one, anything else none.
export function objectList(value) {
  const isObject = (v) => isRecord(v) && !Array.isArray(v);
  if (Array.isArray(value)) return value.filter(isObject);
  return isObject(value) ? [value] : [];
}
