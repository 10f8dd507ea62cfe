// Turkish date entry: every date input of the page becomes a hidden field (the
// ISO value that forms read) and a gg.aa.yyyy text field with a month calendar.

const MONTH_NAMES = ["Ocak", "Şubat", "Mart", "Nisan", "Mayıs", "Haziran", "Temmuz", "Ağustos", "Eylül", "Ekim", "Kasım", "Aralık"];
const WEEKDAY_NAMES = ["Pzt", "Sal", "Çar", "Per", "Cum", "Cmt", "Paz"];

// The one open calendar: { panel, field, hidden, set, year, month }.
let openCalendar = null;

export function pad2(n) {
  return String(n).padStart(2, "0");
}

function daysInMonth(year, month) {
  if (month === 2) return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0 ? 29 : 28;
  return [31, 0, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1];
}

export function parseTrDate(text) {
  const m = /^(\d{1,2})[./-](\d{1,2})[./-](\d{4})$/.exec(String(text ?? "").trim());
  if (!m) return "";
  const day = Number(m[1]);
  const month = Number(m[2]);
  const year = Number(m[3]);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return "";
  return `${m[3]}-${pad2(month)}-${pad2(day)}`;
}

// "2024-02-29" -> "29.02.2024"; anything else -> "".
export function isoToTr(iso) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(iso ?? ""));
  return m ? `${m[3]}.${m[2]}.${m[1]}` : "";
}

function isoOf(year, month, day) {
  return `${String(year).padStart(4, "0")}-${pad2(month)}-${pad2(day)}`;
}

export function todayIso() {
  const now = new Date();
  return isoOf(now.getFullYear(), now.getMonth() + 1, now.getDate());
}

// Digits typed into the field, shown with dots after the day and the month.
function typedDate(text) {
  const d = String(text).replace(/\D/g, "").slice(0, 8);
  if (d.length <= 2) return d;
  if (d.length <= 4) return `${d.slice(0, 2)}.${d.slice(2)}`;
  return `${d.slice(0, 2)}.${d.slice(2, 4)}.${d.slice(4)}`;
}

function enhanceDateInput(input) {
  if (input.dataset.trDate) return;
  const labelled = input.labels && input.labels.length ? input.labels[0].textContent.trim() : "";
  const label = input.getAttribute("aria-label") || labelled || "Tarih (gün.ay.yıl)";
  const value = /^\d{4}-\d{2}-\d{2}$/.test(input.value) ? input.value : "";
  input.type = "hidden";
  input.dataset.trDate = "1";
  input.value = value;

  const field = document.createElement("input");
  field.type = "text";
  field.inputMode = "numeric";
  field.autocomplete = "off";
  field.placeholder = "gg.aa.yyyy";
  field.maxLength = 10;
  field.className = input.className;
  field.disabled = input.disabled;
  field.setAttribute("aria-label", label);
  field.dataset.trDateField = "1";
  field.value = isoToTr(value);
  input.after(field);

  const set = (iso) => {
    input.value = iso || "";
    field.value = isoToTr(input.value);
    field.classList.remove("date-bad");
    input.dispatchEvent(new Event("change", { bubbles: true }));
  };
  field.addEventListener("input", () => {
    const shown = typedDate(field.value);
    field.value = shown;
    input.value = parseTrDate(shown);
    field.classList.toggle("date-bad", shown.length === 10 && !input.value);
  });
  field.addEventListener("focus", () => openDatePicker(field, input, set));
  field.addEventListener("click", () => {
    if (!openCalendar) openDatePicker(field, input, set);
  });
  field.addEventListener("blur", () => {
    if (!parseTrDate(field.value)) {
      field.value = isoToTr(input.value);
      field.classList.remove("date-bad");
    }
  });
}

function closeDatePicker() {
  if (!openCalendar) return;
  openCalendar.panel.remove();
  openCalendar = null;
}

function placeDatePicker() {
  if (!openCalendar) return;
  const { panel, field } = openCalendar;
  const r = field.getBoundingClientRect();
  const top = window.innerHeight - r.bottom >= 320 ? r.bottom + 6 : Math.max(8, r.top - 326);
  const left = Math.min(r.left, window.innerWidth - 300);
  panel.style.top = `${top}px`;
  panel.style.left = `${left}px`;
}

function drawDatePicker() {
  const c = openCalendar;
  const chosen = c.hidden.value;
  const today = todayIso();
  const first = new Date(2000, 0, 1);
  first.setFullYear(c.year, c.month - 1, 1);
  const lead = (first.getDay() + 6) % 7;
  let days = "";
  for (let i = 0; i < lead; i++) days += "<span></span>";
  for (let d = 1; d <= daysInMonth(c.year, c.month); d++) {
    const iso = isoOf(c.year, c.month, d);
    const cls = ["dp-day", iso === chosen ? "dp-chosen" : "", iso === today ? "dp-today" : ""].filter(Boolean).join(" ");
    days += `<button type="button" class="${cls}" data-dp-day="${iso}">${d}</button>`;
  }
  c.panel.innerHTML =
    '<div class="dp-head">' +
    '<button type="button" class="dp-nav" data-dp-move="-12" aria-label="Önceki yıl">«</button>' +
    '<button type="button" class="dp-nav" data-dp-move="-1" aria-label="Önceki ay">‹</button>' +
    `<span class="dp-title">${MONTH_NAMES[c.month - 1]} ${c.year}</span>` +
    '<button type="button" class="dp-nav" data-dp-move="1" aria-label="Sonraki ay">›</button>' +
    '<button type="button" class="dp-nav" data-dp-move="12" aria-label="Sonraki yıl">»</button>' +
    "</div>" +
    `<div class="dp-grid">${WEEKDAY_NAMES.map((w) => `<span class="dp-weekday">${w}</span>`).join("")}${days}</div>` +
    '<div class="dp-foot">' +
    '<button type="button" class="btn-ghost" data-dp-today>Bugün</button>' +
    '<button type="button" class="btn-ghost" data-dp-clear>Temizle</button>' +
    "</div>";
}

function openDatePicker(field, hidden, set) {
  closeDatePicker();
  const shown = /^(\d{4})-(\d{2})-\d{2}$/.exec(hidden.value);
  const now = new Date();
  const panel = document.createElement("div");
  panel.className = "date-picker";
  panel.setAttribute("role", "dialog");
  panel.setAttribute("aria-label", "Takvim");
  openCalendar = {
    panel,
    field,
    hidden,
    set,
    year: shown ? Number(shown[1]) : now.getFullYear(),
    month: shown ? Number(shown[2]) : now.getMonth() + 1,
  };
  // The field keeps the focus while the calendar is used.
  panel.addEventListener("mousedown", (e) => e.preventDefault());
  panel.addEventListener("click", (e) => {
    const b = e.target.closest("button");
    if (!b || !openCalendar) return;
    const c = openCalendar;
    if (b.dataset.dpMove) {
      const total = c.year * 12 + (c.month - 1) + Number(b.dataset.dpMove);
      c.year = Math.floor(total / 12);
      c.month = (total % 12) + 1;
      drawDatePicker();
    } else if (b.dataset.dpDay) {
      closeDatePicker();
      c.set(b.dataset.dpDay);
    } else if (b.hasAttribute("data-dp-today")) {
      closeDatePicker();
      c.set(todayIso());
    } else if (b.hasAttribute("data-dp-clear")) {
      closeDatePicker();
      c.set("");
    }
  });
  drawDatePicker();
  document.body.appendChild(panel);
  placeDatePicker();
}

const PLAIN_DATE_INPUT = 'input[type="date"]:not([data-tr-date])';

// The date fields in `root` and below that are not yet enhanced.
function enhanceDateInputsIn(root) {
  if (root.matches(PLAIN_DATE_INPUT)) enhanceDateInput(root);
  for (const input of root.querySelectorAll(PLAIN_DATE_INPUT)) enhanceDateInput(input);
}

// Only what was added is searched: a page that changes often (a streaming
// answer) must not pay for a search of the whole document each time.
export function watchDateInputs() {
  enhanceDateInputsIn(document.documentElement);
  new MutationObserver((records) => {
    for (const r of records) for (const n of r.addedNodes) if (n.nodeType === Node.ELEMENT_NODE && n.isConnected) enhanceDateInputsIn(n);
    if (openCalendar && !openCalendar.field.isConnected) closeDatePicker();
  }).observe(document.documentElement, { childList: true, subtree: true });
  document.addEventListener(
    "mousedown",
    (e) => {
      if (openCalendar && !openCalendar.panel.contains(e.target) && e.target !== openCalendar.field) closeDatePicker();
    },
    true,
  );
  document.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && openCalendar) closeDatePicker();
  });
  window.addEventListener("resize", placeDatePicker);
}

// Today as the Turkish short date: 05.03.2026.
export function trShortDate(date = new Date()) {
  return `${pad2(date.getDate())}.${pad2(date.getMonth() + 1)}.${date.getFullYear()}`;
}
