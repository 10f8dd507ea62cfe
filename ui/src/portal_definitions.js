// The three e-Devlet portals as the screens use them: which endpoint serves
// which list, the parameters each one needs, how its reply is read, the
// paging of document trees, the mediator's incoming jobs, the citizen
// portal's proceedings with its fee question, and a document's download query.
//
// The backend forwards only the endpoints named here. Every parameter goes as
// text: the portals' ids may come as JSON numbers.

import { askYes } from "./ask.js";
import { invokeCounted } from "./bridge.js";
import { flattenUyapDocuments } from "./case_documents.js";
import { objectList } from "./case_values.js";
import { trShortDate } from "./dates.js";
import { showFlash } from "./flash.js";
import {
  UNREADABLE_REPLY,
  localPortalDate,
  pageTotal,
  parseHtmlFields,
  parseHtmlTable,
  parsePortalDocuments,
  parseXmlRecords,
  portalDate,
  proceedingsToken,
} from "./portal_parsers.js";
import { trLower } from "./text.js";

const text = (v) => (v === null || v === undefined ? "" : String(v));

export const citizenCategories = Object.freeze([
  ["0", "Ceza"],
  ["1", "Hukuk"],
  ["2", "İcra"],
  ["5", "Adli Tıp"],
  ["6", "İdari Yargı"],
  ["11", "Satış Memurluğu"],
  ["25", "Arabuluculuk"],
  ["26", "Tazminat Komisyonu"],
]);

export const incomingColumns = Object.freeze([
  ["kayitNo", "Kayıt no"],
  ["birimAdi", "Birim"],
  ["dosyaTurAd", "Tür"],
  ["uyusmazlik", "Uyuşmazlık"],
  ["taraflar", "Taraflar"],
  ["gorevlendirme", "Görevlendirme"],
]);

export const historyColumns = Object.freeze([
  ["Tarih", "Tarih"],
  ["İşlem Türü", "İşlem"],
  ["Açıklama", "Açıklama"],
  ["İşlem Yapan Birim", "Birim"],
]);

export const DOWNLOAD_PATH = "download_document_brd.uyap";
export const NO_TOKEN = "Safahat için gereken portal anahtarı bulunamadı. Portaldan çıkıp yeniden girin.";
export const FEE_UNKNOWN = "Ücret bilgisi alınamadı; yine de sorgulansın mı?";
const MAX_PAGES = 20;

// portal_call with every value of the body as text.
export function portalCall(portal, endpoint, body = {}) {
  const form = {};
  for (const [name, value] of Object.entries(body)) form[name] = text(value);
  return invokeCounted("portal_call", { portal, endpoint, body: form });
}

// ---- Expert portal

// The period of the last `years` years, in local calendar dates: from the
// same day that many years back (the last of February for a 29th) to today.
export function expertPeriod(years, now = new Date()) {
  const y = now.getFullYear() - years;
  let from = new Date(y, now.getMonth(), now.getDate());
  if (from.getMonth() !== now.getMonth()) from = new Date(y, now.getMonth() + 1, 0);
  return { baslangicTarihi: localPortalDate(from), bitisTarihi: localPortalDate(now) };
}

// ---- Document trees of the mediator and citizen portals

export async function loadPortalDocuments(portal, caseId) {
  const rows = [];
  for (let page = 1, total = 1; page <= total && page <= MAX_PAGES; page++) {
    const body = page === 1 ? { dosyaId: caseId } : { dosyaId: caseId, pageNumber: page };
    const reply = await portalCall(portal, "dosya_evrak_bilgileri_brd.ajx", body);
    total = pageTotal(reply);
    rows.push(...parsePortalDocuments(reply));
  }
  return rows;
}

// An id with one enclosing quote stripped at each end.
function bareId(value) {
  return text(value).replace(/^['"]/, "").replace(/['"]$/, "");
}

function treeDownloadQuery(row, doc) {
  const caseId = doc.dosyaId !== undefined && doc.dosyaId !== null && doc.dosyaId !== "" ? doc.dosyaId : row.dosyaId;
  return [
    ["evrakId", bareId(doc.evrakId)],
    ["dosyaId", bareId(caseId)],
    ["yargiTuru", "1"],
  ];
}

// ---- Mediator portal

const mediatorRow = (r) => ({ ...r, acilis: portalDate(r.dosyaAcilisTarihi), kapanis: portalDate(r.dosyaKapanisTarihi) });

async function mediatorCases(state) {
  const rows = [];
  for (const unit of ["6701", "6702"]) {
    const reply = await portalCall("arabulucu", "arabulucu_dosya_sorgula_genel.ajx", {
      yargiBirimi: unit,
      yargiTuru: "25",
      dosyaYil: "",
      dosyaSira: "",
      baslangicTarihi: "",
      bitisTarihi: "",
      dosyaKapanisBaslangicTarihi: "",
      dosyaKapanisBitisTarihi: "",
      mahkeme: "",
      dosyaKapaliMi: state.view === "closed" ? "true" : "false",
      pageCount: "1",
      pageSize: "1000",
    });
    rows.push(...parseXmlRecords(reply, "ArabulucuDosyaGenelDVO").map(mediatorRow));
  }
  return rows;
}

function readJson(reply) {
  try {
    return JSON.parse(reply);
  } catch {
    throw new Error(UNREADABLE_REPLY);
  }
}

// A job of the incoming view as its row.
export function incomingRow(job) {
  const kinds = objectList(job.davaTurList).map((k) => text(k.aciklamasi));
  const parties = objectList(job.dosyaTaraflari).map((p) => `${text(p.tarafAdi)} (${trLower(text(p.rolIds))})`);
  const at = Number(job.gorevlendirmeTarihi);
  const assigned = job.gorevlendirmeTarihi !== null && job.gorevlendirmeTarihi !== undefined && job.gorevlendirmeTarihi !== "" && Number.isFinite(at);
  return { ...job, uyusmazlik: kinds.join(", "), taraflar: parties.join(", "), gorevlendirme: assigned ? trShortDate(new Date(at)) : "" };
}

export async function loadIncomingMediations() {
  const reply = text(await portalCall("arabulucu", "genelBasvuruDosyalariSorgula.ajx"));
  const jobs = reply.trim() === "" ? [] : objectList(readJson(reply)).map(incomingRow);
  const serial = text(await portalCall("arabulucu", "seriBasvuruDosyalariSayi.ajx")).trim();
  const n = serial === "" ? 0 : Number(serial);
  if (n > 0) showFlash(`${n} seri atama işi portalda onay bekliyor; bunlar şimdilik yalnızca portaldan görülebiliyor.`);
  return jobs;
}

async function mediatorDetails(caseId) {
  const reply = await portalCall("arabulucu", "dosya_ayrinti_bilgileri_brd.ajx", { dosyaId: caseId });
  const record = { ...(parseXmlRecords(reply, "ArabulucuDosyaDVO")[0] || {}), ...(parseXmlRecords(reply, "kararBilgiDVO")[0] || {}) };
  if (record.acilis !== undefined) record.acilis = portalDate(record.acilis);
  if (record.kararTarihi !== undefined) record.kararTarihi = portalDate(record.kararTarihi);
  return record;
}

async function mediatorParties(caseId) {
  const reply = await portalCall("arabulucu", "arb_taraflari_getir.ajx", { dosyaId: caseId });
  return parseXmlRecords(reply, "ArabulucuDosyaTarafDVO").map((p) => ({ ...p, ad: `${text(p.adi)} ${text(p.soyadi)}`.trim() }));
}

// ---- Citizen portal

async function citizenCases(state) {
  const rows = [];
  for (const [code, name] of citizenCategories) {
    const reply = await portalCall("vatandas", "vatandas_dosyalari_sorgula.ajx", {
      yargiTuru: code,
      yargiBirimi: "",
      dosyaYil: "",
      mahkeme: "",
      dosyaSira: "",
      baslangicTarihi: "",
      bitisTarihi: "",
      dosyaKapanisBaslangicTarihi: "",
      dosyaKapanisBitisTarihi: "",
      dosyaKapaliMi: state.view === "closed" ? "true" : "false",
    });
    for (const r of parseXmlRecords(reply, "VatandasGenelDVO")) {
      rows.push({ ...r, yargiTuruAd: name, dosyaNo: r.esasNo, acilis: portalDate(r.dosyaAcilisTarihi), kapanis: portalDate(r.dosyaKapanisTarihi) });
    }
  }
  return rows;
}

// The proceedings of a citizen case, or null when the user declined the fee.
// The query may be charged for: without a readable fee record the user is
// asked before it goes.
export async function loadCitizenHistory(caseId) {
  const page = await invokeCounted("portal_page", { portal: "vatandas", path: "page/vatandas_dosya_sorgula.jsp" });
  const token = proceedingsToken(page);
  if (token === null) throw new Error(NO_TOKEN);
  const check = await portalCall("vatandas", "ws_sorgu_dosya_kontrolu_brd.ajx", { dosyaList: caseId });
  const fee = parseXmlRecords(check, "AvukatBakiyeDVO")[0];
  const count = fee && text(fee.ucretAlinacakDosyaSayisi).trim() !== "" ? Number(fee.ucretAlinacakDosyaSayisi) : NaN;
  if (!Number.isFinite(count)) {
    if (!(await askYes(FEE_UNKNOWN))) return null;
  } else if (count > 0) {
    const question = `UYAP bu safahat sorgusu için ${text(fee.alinacakUcret)} TL ücret alacak (ücretsiz sorgu hakkınız bitmiş). Onaylıyor musunuz?`;
    if (!(await askYes(question))) return null;
  }
  return parseHtmlTable(await portalCall("vatandas", "dosya_safahat_bilgileri_brd.ajx", { dosyaId: caseId, token }));
}

// ---- The definitions

export const portalDefinitions = Object.freeze({
  bilirkisi: {
    title: "Bilirkişi Portalı",
    source: "Bilirkişi",
    caseColumns: [
      ["dosyaNo", "Dosya no"],
      ["birimAdi", "Birim"],
      ["gorevlendirmeNedeni", "Görevlendirme"],
      ["gorevlendirilmeTarihi", "Görevlendirilme"],
      ["raporTeslimTarihi", "Rapor teslimi"],
      ["evrakStatu", "Durum"],
    ],
    partyColumns: [
      ["rol", "Rol"],
      ["adi", "Ad"],
      ["vekil", "Vekil"],
      ["kisiKurum", "Kişi/Kurum"],
    ],
    detailFields: [
      ["davaTurleriStr", "Dava türü"],
      ["dosyaDurumu", "Dosya durumu"],
      ["davaAcilisTuruStr", "Açılış türü"],
      ["durusmaTarihiStr", "Duruşma"],
      ["ilgiliDosyaListesiStr", "İlgili dosyalar"],
      ["birlesenDosyaListStr", "Birleşen dosyalar"],
    ],
    async loadCases(state) {
      return objectList(await portalCall("bilirkisi", "bilirkisi_is_listesi.ajx", expertPeriod(state.years)));
    },
    loadCase(row) {
      const id = text(row.dosyaId);
      const details = portalCall("bilirkisi", "dosya_ayrinti_bilgileri_brd.ajx", { dosyaId: id }).then((r) => objectList(r)[0] || {});
      const parties = portalCall("bilirkisi", "dosya_taraf_bilgileri_brd.ajx", { dosyaId: id }).then(objectList);
      const documents = portalCall("bilirkisi", "list_dosya_evraklar_mobil.ajx", { dosyaId: id, birimId: row.birimId ?? "" }).then(flattenUyapDocuments);
      return { details, parties, documents };
    },
    downloadQuery(row, doc) {
      const query = [
        ["evrakId", text(doc.evrakId)],
        ["dosyaId", text(row.dosyaId)],
      ];
      if (doc.ggEvrakId !== undefined && doc.ggEvrakId !== null && doc.ggEvrakId !== "") query.push(["gelenGidenEvrakId", text(doc.ggEvrakId)]);
      return query;
    },
  },
  arabulucu: {
    title: "Arabulucu Portalı",
    source: "Arabulucu",
    caseColumns: [
      ["dosyaNo", "Dosya no"],
      ["birimAdi", "Birim"],
      ["dosyaTurAciklama", "Tür"],
      ["acilis", "Açılış"],
      ["kapanis", "Kapanış"],
    ],
    partyColumns: [
      ["tarafRolu", "Rol"],
      ["tarafSifati", "Sıfat"],
      ["ad", "Ad"],
      ["kisiKurumAdi", "Kişi/Kurum"],
    ],
    detailFields: [
      ["esasNo", "Esas no"],
      ["dosyaTurAd", "Dosya türü"],
      ["dosyaDurumAd", "Durum"],
      ["acilis", "Açılış"],
      ["kararAciklama", "Karar"],
      ["kararTarihi", "Karar tarihi"],
    ],
    loadCases: (state) => (state.view === "incoming" ? loadIncomingMediations() : mediatorCases(state)),
    loadCase(row) {
      const id = text(row.dosyaId);
      return { details: mediatorDetails(id), parties: mediatorParties(id), documents: loadPortalDocuments("arabulucu", id) };
    },
    downloadQuery: treeDownloadQuery,
  },
  vatandas: {
    title: "Vatandaş Portalı",
    source: "Vatandaş",
    caseColumns: [
      ["esasNo", "Esas no"],
      ["birimAdi", "Birim"],
      ["yargiTuruAd", "Yargı türü"],
      ["rol", "Rol"],
      ["acilis", "Açılış"],
      ["kapanis", "Kapanış"],
    ],
    partyColumns: [
      ["Rol", "Rol"],
      ["Tipi", "Tipi"],
      ["Adı", "Ad"],
      ["Vekil", "Vekil"],
    ],
    detailFields: ["Dava Türleri", "Dosya Durumu", "Dava Açılış Türü", "Duruşma Tarihi", "Keşif Tarihi", "Ön İnceleme Tarihi", "İlgili Dosyalar", "Birleşen Dosyalar"].map(
      (label) => [label, label],
    ),
    loadCases: citizenCases,
    loadCase(row) {
      const id = text(row.dosyaId);
      const details = portalCall("vatandas", "dosya_ayrinti_bilgileri_brd.ajx", { dosyaId: id }).then(parseHtmlFields);
      const parties = portalCall("vatandas", "dosya_taraf_bilgileri_brd.ajx", { dosyaId: id }).then(parseHtmlTable);
      return { details, parties, documents: loadPortalDocuments("vatandas", id) };
    },
    downloadQuery: treeDownloadQuery,
  },
});
