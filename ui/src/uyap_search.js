// The UYAP screen's search: the form (court category and unit, court or
// high-court chamber, case number, opening dates, state and party), the
// court and chamber choices cached for the run, the search itself and the
// case rows as the list shows them.

import { invokeCounted } from "./bridge.js";
import { objectList, parseUyapDate } from "./case_values.js";
import { showFlash } from "./flash.js";
import { errorText, escapeHtml } from "./html.js";
import { keepScrollAndFocus } from "./keep_view.js";
import {
  caseStates,
  chamberCategories,
  closeUyapCase,
  courtCategories,
  partyKinds,
  redrawUyap,
  refreshUyapStatus,
  resetUyapForm,
  setCases,
  setFormFields,
  setSearchBusy,
  unitTypesOf,
  uyapForm,
  uyapState,
} from "./uyap_state.js";

const SPINNER = '<span class="spinner" aria-hidden="true"></span>';
const text = (v) => (v === null || v === undefined ? "" : String(v));

// ---- Case rows

// The rows with their status (_durum) and opening date (_acilis, _acilisSort), newest first.
export function normalizeCaseRows(rows) {
  const given = (v) => v !== null && v !== undefined && v !== "";
  return objectList(rows)
    .map((row) => {
      const closedCode = Number(row.dosyaDurumKod) === 1;
      let status = given(row.dosyaDurum) ? text(row.dosyaDurum) : given(row.dosyaDurumu) ? text(row.dosyaDurumu) : "";
      if (status === "") status = closedCode ? "Kapalı" : "Açık";
      const opened = parseUyapDate(row.dosyaAcilisTarihi);
      return { ...row, _durum: status, _acilis: opened.text, _acilisSort: opened.sort };
    })
    .map((row, at) => ({ row, at }))
    .sort((a, b) => b.row._acilisSort - a.row._acilisSort || a.at - b.at)
    .map((x) => x.row);
}

// The search's filter from the form's values (all text): codes stay text,
// numbers go as numbers, dates as day.month.year, empty fields as null.
export function buildCaseFilter(form) {
  const orNull = (v) => (v === "" ? null : v);
  const number = (v) => (v === "" ? null : Number(v));
  const trDate = (iso) => (iso === "" ? null : iso.split("-").reverse().join("."));
  let party = null;
  if (form.partyKind === "person") party = { kind: "person", tckn: orNull(form.tckn), first: orNull(form.first), last: orNull(form.last) };
  else if (form.partyKind === "institution") {
    party = { kind: "institution", name: orNull(form.institution), mersis: orNull(form.mersis), tax_number: orNull(form.tax) };
  }
  return {
    category: form.category,
    unit_type: form.unitType,
    court_id: orNull(form.courtId),
    year: number(form.year),
    number: number(form.number),
    opened_from: trDate(form.from),
    opened_to: trDate(form.to),
    state: form.state === "open" ? 0 : form.state === "closed" ? 1 : null,
    party,
  };
}

// ---- Court and chamber choices

const courtListCache = new Map(); // "category|unitType|closed" -> [[birimId, birimAdi]]
const chamberListCache = new Map(); // category -> [{id, name, count}]
const loading = new Map(); // the same keys -> the pending load

function loadOnce(key, load) {
  if (!loading.has(key)) loading.set(key, load().finally(() => loading.delete(key)));
  return loading.get(key);
}

const option = (value, label, selected = false) =>
  `<option value="${escapeHtml(value)}"${selected ? " selected" : ""}>${escapeHtml(label)}</option>`;

async function courtChoices(category, unitType, closed) {
  const key = `${category}|${unitType}|${closed}`;
  if (courtListCache.has(key)) return courtListCache.get(key);
  return loadOnce(`court:${key}`, async () => {
    const reply = await invokeCounted("uyap_courts", { category, unitType, closed });
    const list = objectList(reply).map((c) => [text(c.birimId), text(c.birimAdi)]);
    courtListCache.set(key, list);
    return list;
  });
}

async function chamberChoices(category) {
  if (chamberListCache.has(category)) return chamberListCache.get(category);
  return loadOnce(`chamber:${category}`, async () => {
    const reply = await invokeCounted("uyap_chambers", { court: category });
    const list = objectList(reply).map((c) => ({ id: text(c.id), name: text(c.name), count: Number.isFinite(c.count) ? c.count : null }));
    chamberListCache.set(category, list);
    return list;
  });
}

export function chamberOptions(list, chosen) {
  if (list.length === 0) return option("", "Bu mahkemede dosyanız bulunamadı");
  const cases = list.reduce((sum, c) => sum + (c.count ?? 0), 0);
  const all = `Tüm daireler (${list.length} daire${cases > 0 ? `, ${cases} dosya` : ""})`;
  return option("", all) + list.map((c) => option(c.id, c.count === null ? c.name : `${c.name} (${c.count})`, c.id === chosen)).join("");
}

// Fills the "Mahkeme" or "Daire" list of the form on the page.
export async function loadCourtChoices() {
  const select = document.getElementById("uyap-court");
  if (!select) return;
  const { category, unitType, state, courtId } = uyapForm;
  const chambers = chamberCategories.has(category);
  const cached = chambers ? chamberListCache.has(category) : courtListCache.has(`${category}|${unitType}|${state === "closed"}`);
  if (!cached && !chambers) select.innerHTML = option("", "Mahkemeler yükleniyor…");
  let list = [];
  try {
    list = chambers ? await chamberChoices(category) : await courtChoices(category, unitType, state === "closed");
  } catch (err) {
    showFlash(errorText(err));
  }
  if (!select.isConnected) return;
  if (chambers) select.innerHTML = chamberOptions(list, courtId);
  else select.innerHTML = option("", `Tüm mahkemeler${list.length ? ` (${list.length})` : ""}`) + list.map(([id, name]) => option(id, name, id === courtId)).join("");
}

// ---- The form

const field = (id, label, control) => `<div class="uyap-field"><label class="uyap-label" for="${id}">${label}</label>${control}</div>`;

function select(id, name, choices, value, off) {
  return `<select class="field" id="${id}" name="${name}"${off}>${choices.map(([v, l]) => option(v, l, v === value)).join("")}</select>`;
}

function input(id, name, value, attrs, off) {
  return `<input class="field" id="${id}" name="${name}" value="${escapeHtml(value)}" ${attrs}${off}>`;
}

export function renderSearchForm() {
  const f = uyapForm;
  const off = uyapState.busy ? " disabled" : "";
  const chambers = chamberCategories.has(f.category);
  const row1 = [field("uyap-category", "Yargı türü", select("uyap-category", "category", courtCategories, f.category, off))];
  if (chambers) {
    row1.push(field("uyap-court", "Daire", `<select class="field" id="uyap-court" name="courtId"${off}>${option("", "Daireler yükleniyor…")}</select>`));
  } else {
    row1.push(
      field("uyap-unit", "Yargı birimi", select("uyap-unit", "unitType", unitTypesOf(f.category), f.unitType, off)),
      field("uyap-court", "Mahkeme", `<select class="field" id="uyap-court" name="courtId"${off}>${option("", "Tüm mahkemeler")}</select>`),
      field("uyap-state", "Dosya durumu", select("uyap-state", "state", caseStates, f.state, off)),
    );
  }
  let rows = `<div class="uyap-row">${row1.join("")}</div>`;
  const row3 = [];
  if (!chambers) {
    rows +=
      '<div class="uyap-row">' +
      field("uyap-year", "Esas yılı", input("uyap-year", "year", f.year, 'inputmode="numeric" pattern="\\d{4}" maxlength="4" placeholder="2025"', off)) +
      field("uyap-number", "Esas sıra no", input("uyap-number", "number", f.number, 'inputmode="numeric" pattern="\\d+" placeholder="47"', off)) +
      field("uyap-from", "Açılış tarihi (başlangıç)", input("uyap-from", "from", f.from, 'type="date"', off)) +
      field("uyap-to", "Açılış tarihi (bitiş)", input("uyap-to", "to", f.to, 'type="date"', off)) +
      "</div>";
    row3.push(field("uyap-party", "Taraf ile ara", select("uyap-party", "partyKind", partyKinds, f.partyKind, off)));
    if (f.partyKind === "person") {
      row3.push(
        field("uyap-tckn", "T.C. kimlik no", input("uyap-tckn", "tckn", f.tckn, 'inputmode="numeric" pattern="\\d{11}" maxlength="11" placeholder="11 haneli"', off)),
        field("uyap-first", "Adı", input("uyap-first", "first", f.first, 'placeholder="Ad"', off)),
        field("uyap-last", "Soyadı", input("uyap-last", "last", f.last, 'placeholder="Soyad"', off)),
      );
    } else if (f.partyKind === "institution") {
      row3.push(
        field("uyap-institution", "Kurum adı", input("uyap-institution", "institution", f.institution, 'placeholder="ör. Örnek Ticaret A.Ş."', off)),
        field("uyap-mersis", "MERSİS no", input("uyap-mersis", "mersis", f.mersis, 'inputmode="numeric" pattern="\\d{16}" maxlength="16" placeholder="16 haneli"', off)),
        field("uyap-tax", "Vergi no", input("uyap-tax", "tax", f.tax, 'inputmode="numeric" pattern="\\d{10,11}" maxlength="11" placeholder="10 haneli"', off)),
      );
    }
  }
  const submit = uyapState.busy ? `${SPINNER} Aranıyor…` : "Ara";
  row3.push(
    '<div class="uyap-buttons">' +
      `<button type="submit" class="btn-primary" id="uyap-search-submit"${off}>${submit}</button>` +
      `<button type="button" class="btn-ghost" id="uyap-search-reset"${off}>Sıfırla</button></div>`,
  );
  rows += `<div class="uyap-row">${row3.join("")}</div>`;
  const court = chambers ? (f.category === "yargitay" ? "Yargıtay" : "Danıştay") : "";
  const hint = chambers
    ? `${court}'da dosyanız olan daireler, dosya sayılarıyla listelenir. Bir daire seçin ya da «Tüm daireler» ile hepsini getirin.`
    : "Yargı türü ve birimi seçip Ara'ya basarsanız o birimdeki tüm dosyalarınız listelenir. Mahkeme, esas no, tarih ve tarafla daraltabilirsiniz. Taraf olarak kişide T.C. kimlik no ve/veya ad soyad, kurumda kurum adı, MERSİS ve/veya vergi no girilebilir; doldurduğunuz alanlar birlikte aranır.";
  return `<form class="card uyap-search" id="uyap-search">${rows}<p class="text-muted text-sm uyap-hint">${escapeHtml(hint)}</p></form>`;
}

// Every field on the form, trimmed, into uyapForm.
function copyForm(form) {
  const fields = {};
  for (const name of Object.keys(uyapForm)) {
    const el = form.elements.namedItem(name);
    if (el && typeof el.value === "string") fields[name] = el.value.trim();
  }
  setFormFields(fields);
}

const PARTY_FIELDS = Object.freeze({ tckn: "", first: "", last: "", institution: "", mersis: "", tax: "" });
const REDRAWING = new Set(["category", "unitType", "state", "partyKind"]);

export function wireSearchForm() {
  const form = document.getElementById("uyap-search");
  if (!form) return;
  form.addEventListener("change", (e) => {
    const name = e.target && e.target.name;
    if (!REDRAWING.has(name) || uyapState.busy) return;
    copyForm(form);
    if (name === "category") {
      const first = unitTypesOf(uyapForm.category)[0];
      setFormFields({ unitType: chamberCategories.has(uyapForm.category) || !first ? "" : first[0] });
    }
    if (name === "partyKind") setFormFields(PARTY_FIELDS);
    else setFormFields({ courtId: "" });
    keepScrollAndFocus(redrawUyap);
  });
  form.addEventListener("submit", (e) => {
    e.preventDefault();
    if (uyapState.busy) return;
    copyForm(form);
    runBusy(search);
  });
  form.querySelector("#uyap-search-reset").addEventListener("click", () => {
    if (uyapState.busy) return;
    resetUyapForm();
    setCases([]);
    closeUyapCase();
    redrawUyap();
  });
}

// The search's busy wrapper: the form and the case buttons are off meanwhile.
async function runBusy(work) {
  setSearchBusy(true);
  redrawUyap();
  try {
    await work();
  } catch (err) {
    showFlash(errorText(err));
  }
  setSearchBusy(false);
  redrawUyap();
  refreshUyapStatus();
}

async function search() {
  const f = { ...uyapForm };
  if (chamberCategories.has(f.category)) {
    const chambers = f.courtId !== "" ? [f.courtId] : (chamberListCache.get(f.category) || []).map((c) => c.id);
    const rows = [];
    for (const chamber of chambers) rows.push(...objectList(await invokeCounted("uyap_chamber_files", { court: f.category, chamber: String(chamber) })));
    const cases = normalizeCaseRows(rows).map((row) => ({ ...row, _court: f.category }));
    setCases(cases);
    if (cases.length === 0) showFlash("Bu dairede dosyanız bulunamadı.");
    return;
  }
  const cases = normalizeCaseRows(await invokeCounted("uyap_search", { filter: buildCaseFilter(f) }));
  setCases(cases);
  if (cases.length === 0) showFlash("Bu ölçütlerle dosya bulunamadı.");
}
