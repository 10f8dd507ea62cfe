// The UYAP lawyer-portal screen's state for the application run, its fixed
// tables, and the redraws of the screen and its case panel. The screen's
// modules (uyap*.js) change the state only through the functions here.

import { currentScreen } from "./app_state.js";
import { invokeCounted } from "./bridge.js";

// ---- Tables

export const courtCategories = Object.freeze([
  ["1", "Hukuk"],
  ["0", "Ceza"],
  ["6", "İdari Yargı"],
  ["2", "İcra"],
  ["11", "Satış Memurluğu"],
  ["25", "Arabuluculuk"],
  ["26", "Tazminat Komisyonu"],
  ["yargitay", "Yargıtay"],
  ["danistay", "Danıştay"],
]);

// The categories searched by chamber instead of by court unit.
export const chamberCategories = Object.freeze(new Set(["yargitay", "danistay"]));

// The unit types of each category, its default first; codes keep their leading zero.
export const courtUnitTypes = Object.freeze({
  1: [
    ["0920", "Asliye Hukuk Mahkemesi"],
    ["0902", "Asliye Ticaret Mahkemesi"],
    ["0908", "İş Mahkemesi"],
    ["0926", "Aile Mahkemesi"],
    ["0904", "Sulh Hukuk Mahkemesi"],
    ["0912", "Tüketici Mahkemesi"],
    ["0925", "İcra Hukuk Mahkemesi"],
    ["0913", "Fikri ve Sınai Haklar Hukuk Mahkemesi"],
    ["0907", "Kadastro Mahkemesi"],
    ["0906", "Kadastro Mahkemesi (Müş.)"],
    ["7703", "Bölge Adliye Mahkemesi Hukuk Dairesi"],
    ["7710", "BAM Hukuk Dairesi (İlk Derece)"],
  ],
  0: [
    ["0901", "Ağır Ceza Mahkemesi"],
    ["0921", "Asliye Ceza Mahkemesi"],
    ["0931", "Sulh Ceza Hakimliği"],
    ["0924", "İcra Ceza Mahkemesi"],
    ["0911", "Çocuk Mahkemesi"],
    ["0929", "Çocuk Ağır Ceza Mahkemesi"],
    ["0910", "Trafik Mahkemesi"],
    ["0914", "Fikri ve Sınai Haklar Ceza Mahkemesi"],
    ["0915", "İnfaz Hakimliği"],
    ["7702", "Bölge Adliye Mah. Ceza Dairesi"],
    ["0934", "Yargıtay Ceza Dairesi (İlk Derece)"],
    ["0935", "İstinaf Ceza Dairesi (İlk Derece)"],
  ],
  6: [
    ["0918", "İdare Mahkemesi"],
    ["0919", "Vergi Mahkemesi"],
    ["0917", "Bölge İdare Mahkemesi"],
  ],
  2: [["1101", "İcra Dairesi"]],
  11: [["9791", "Satış Memurluğu"]],
  25: [
    ["6701", "Arabuluculuk Merkezi"],
    ["6702", "Arabuluculuk Daire Başkanlığı"],
  ],
  26: [["7100", "Tazminat Komisyonu Başkanlığı"]],
});

export function unitTypesOf(category) {
  return Object.hasOwn(courtUnitTypes, category) ? courtUnitTypes[category] : [];
}

export const partyKinds = Object.freeze([
  ["", "Taraf ölçütü yok"],
  ["person", "Kişi"],
  ["institution", "Kurum"],
]);

export const caseStates = Object.freeze([
  ["open", "Açık"],
  ["closed", "Kapalı"],
  ["all", "Tümü"],
]);

export const caseSections = Object.freeze([
  ["ayrinti_bilgileri", "Ayrıntı"],
  ["taraf_bilgileri", "Taraflar"],
  ["safahat_bilgileri", "Safahat"],
  ["evrak_bilgileri", "Evraklar"],
  ["tahsilat_reddiyat_bilgileri", "Tahsilat / Reddiyat"],
]);

export const uyapPartyColumns = Object.freeze([
  ["rol", "Rol"],
  ["adi", "Ad"],
  ["kisiKurum", "Kişi / kurum"],
  ["vekil", "Vekil"],
]);

export const uyapHistoryColumns = Object.freeze([
  ["safahatTarihi", "Tarih"],
  ["safahatTuruAciklama", "İşlem"],
  ["aciklama", "Açıklama"],
  ["islemYapanBirim", "Birim"],
]);

export const collectionLists = Object.freeze([
  ["tahsilatList", "Tahsilatlar"],
  ["reddiyatList", "Reddiyatlar"],
  ["harcList", "Harçlar"],
]);

// The case list's columns; "İlk derece" only when a case names its first-instance court.
export function uyapCaseColumns(cases) {
  const columns = [
    ["birimAdi", "Birim"],
    ["dosyaNo", "Dosya No"],
    [["dosyaTur", "dosyaTurKodAciklama"], "Dosya Türü"],
    ["_durum", "Dosya Durumu"],
    ["_acilis", "Dosya Açılış Tarihi"],
  ];
  const local = (v) => v !== null && v !== undefined && String(v) !== "";
  if (cases.some((c) => local(c.yerelMahkeme))) columns.splice(2, 0, ["yerelMahkeme", "İlk derece"]);
  return columns;
}

// ---- State

export const uyapState = {
  signedIn: null, // the last answer of uyap_status; null until the first one
  user: null,
  cases: [],
  caseId: null,
  detail: null,
  busy: false,
  opening: null,
  court: null, // the open case's high court, null for a case found by court search
  loadedAt: 0,
};

export const downloadedUyapDocuments = new Set();
export let currentCaseTab = "taraf_bilgileri";
export let autoLoginTried = false;

const DEFAULT_FORM = Object.freeze({
  category: "1", unitType: "0920", courtId: "", state: "open", year: "", number: "", from: "", to: "",
  partyKind: "", tckn: "", first: "", last: "", institution: "", mersis: "", tax: "",
});
export const uyapForm = { ...DEFAULT_FORM };

export function setFormFields(fields) {
  for (const k of Object.keys(DEFAULT_FORM)) if (Object.hasOwn(fields, k)) uyapForm[k] = String(fields[k] ?? "");
}

export function resetUyapForm() {
  Object.assign(uyapForm, DEFAULT_FORM);
}

// Answers of uyap_status asked before a login or a disconnect no longer count.
let statusTurn = 0;

export function setSignedIn(user) {
  statusTurn++;
  uyapState.signedIn = true;
  uyapState.user = user;
}

export function markAutoLoginTried() {
  autoLoginTried = true;
}

export function setSearchBusy(busy) {
  uyapState.busy = busy;
}

export function setCases(rows) {
  uyapState.cases = rows;
}

export function setOpening(caseId) {
  uyapState.opening = caseId;
}

export function setOpenCase(caseId, court, detail, at) {
  uyapState.caseId = caseId;
  uyapState.court = court;
  uyapState.detail = detail;
  uyapState.loadedAt = at;
}

export function closeUyapCase() {
  uyapState.caseId = null;
  uyapState.court = null;
  uyapState.detail = null;
  uyapState.opening = null;
}

export function setCaseTab(tab) {
  currentCaseTab = tab;
}

// After "Bağlantıyı kes": the login shows without an automatic attempt, and
// the downloaded marks are forgotten.
export function forgetUyapSession() {
  statusTurn++;
  autoLoginTried = true;
  uyapState.signedIn = false;
  uyapState.user = null;
  uyapState.cases = [];
  closeUyapCase();
  downloadedUyapDocuments.clear();
  currentCaseTab = "taraf_bilgileri";
}

// ---- Drawing

let drawers = { screen: () => {}, panel: () => {} };

// The screen's module hands its drawing functions here, for its parts.
export function setUyapDrawers(screen, panel) {
  drawers = { screen, panel };
}

export const uyapShown = () => currentScreen === "uyap";

// Draws the screen again, when it is still the screen shown.
export function redrawUyap() {
  if (uyapShown()) drawers.screen();
}

export function redrawUyapCase() {
  if (uyapShown()) drawers.panel();
}

// Asks uyap_status without holding up the drawing: a download holds the
// backend's client, and the answer waits for it. A changed answer redraws.
export async function refreshUyapStatus() {
  const turn = ++statusTurn;
  let signedIn;
  try {
    signedIn = (await invokeCounted("uyap_status")) === true;
  } catch {
    // Kept as it was; a first answer that fails shows the login.
    signedIn = uyapState.signedIn ?? false;
  }
  if (turn !== statusTurn) return;
  const changed = signedIn !== uyapState.signedIn;
  uyapState.signedIn = signedIn;
  if (changed) redrawUyap();
}
