// The e-Devlet portal screens in headless Chromium with the fake bridge
// standing in for the backend's portal commands: the replies' readers (XML,
// HTML tables and fields, document tree pages with their tooltips, hostile
// markup), the requests each portal is sent, the mediator's incoming jobs,
// the citizen portal's proceedings with its fee question, a case with a
// failed part, the status answer held up by another portal's load, the login
// and the logout.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { openPage, readyAnswers, shutdown, keepScreenshot } from "./harness.mjs";
import { callsOf, clearCalls, flashText } from "./screen_fixtures.mjs";

after(shutdown);

const STORE = "/home/ayse/İndirilenler/Vadri Zelvo/AYŞE YILMAZ";
// 01:30 in Türkiye: the UTC date is still the day before.
const EARLY = "2026-03-05T01:30:00+03:00";

const xml = (tag, records) =>
  `<?xml version="1.0" encoding="UTF-8"?><root>${records.map((r) => `<${tag}>${Object.entries(r).map(([k, v]) => `<${k}>${v}</${k}>`).join("")}</${tag}>`).join("")}</root>`;
const tip = (...divs) => divs.map((d) => `<div>${d}</div>`).join("").replace(/"/g, "&quot;");
const treePage = (caseId, total, folders) =>
  `<html><body><script>var dosyaId = '${caseId}';${total ? ` var pageTotal = ${total};` : ""} window.__ran = "page";</script>` +
  `<img src="/page-probe.png"><ul>${folders
    .map(([folder, files]) => `<li><span class="folder">${folder}</span><ul>${files.map(([id, title, own]) => `<li><span class="file" evrak_id=${id.includes('"') ? `'${id}'` : `"${id}"`} title="${title}">${own}</span></li>`).join("")}</ul></li>`)
    .join("")}</ul></body></html>`;

const CITIZEN_CASE = { dosyaId: "9001", birimAdi: "Ankara 2. Asliye Hukuk Mahkemesi", esasNo: "2024/77", rol: "Davacı", dosyaAcilisTarihi: "2024-02-01 09:00:00" };
const CITIZEN = {
  cases: xml("VatandasGenelDVO", [CITIZEN_CASE]),
  details: "<table><tr><td>Dava Türleri:</td><td> Alacak  (Tazminat) </td><td></td><td>boş</td></tr><tr><td>Dosya Durumu</td><td>Açık</td><td>Duruşma Tarihi:</td></tr></table>",
  parties: "<table><thead><tr><th>Rol</th><th>Tipi</th><th>Adı</th><th>Vekil</th></tr></thead><tbody><tr><td>Davacı</td><td>Kişi</td><td>Ali <b>Kaya</b></td><td></td></tr><tr><td> </td><td></td><td></td><td></td></tr></tbody></table>",
  pages: [
    treePage("9001", 2, [["Dava Dosyası", [["'701'", tip("Türü: Dilekçe", "Evrakın Onaylandığı Tarih: 05/03/2024", "Açıklama: Dava dilekçesi"), "Dilekçe.udf"]]]]),
    treePage("9001", 2, [["Gelen Evrak", [["702", tip("Evrakın Onaylandığı Tarih: 06/03/2024", '<img src="/tooltip-probe.png" onerror="window.__ran = \'tooltip\'">'), "Tensip Zaptı"]]]]),
  ],
  page: "<script>$.post('dosya_safahat_bilgileri_brd.ajx', { dosyaId: id, token: 'tkn-42' }, cb);</script>",
  history: "<table><thead><tr><th>Tarih</th><th>İşlem Türü</th><th>Açıklama</th><th>İşlem Yapan Birim</th></tr></thead><tbody><tr><td>05.03.2024</td><td>Tensip</td><td>Ön inceleme</td><td>Ankara 2. AHM</td></tr></tbody></table>",
};

// The page with the portals stood in for: the status follows login and
// logout; portal_call answers by portal, endpoint and body from window.__replies.
async function withPortals(replies, body, options = {}) {
  const h = await openPage({
    ...readyAnswers({ download_dir: STORE }),
    check_update: null, search_hide: null, rules_sync: { rules: 0, installed: false, folder: "/k" },
    chat_folders: [], are_files: [], chat_list: [], chat_attach_case: [],
    ask: true,
    portal_download: `${STORE}/VATANDAŞ/evrak.pdf`,
  }, options);
  const requests = [];
  h.page.on("request", (r) => requests.push(new URL(r.url()).pathname));
  h.requests = requests;
  try {
    await h.page.waitForSelector("[data-nav=uyap]", { timeout: 20000 });
    await h.page.evaluate((replies) => {
      const b = window.__fakeBridge;
      window.__sessions = { bilirkisi: false, arabulucu: false, vatandas: false };
      window.__replies = replies;
      b.handle("portal_status", (a) => window.__sessions[a.portal]);
      b.handle("portal_login", (a) => ((window.__sessions[a.portal] = true), null));
      b.handle("portal_logout", (a) => ((window.__sessions[a.portal] = false), null));
      b.handle("portal_page", () => window.__replies.page);
      b.handle("portal_call", (a) => {
        const r = window.__replies[`${a.portal} ${a.endpoint}`];
        if (r === undefined) return Promise.reject(`Yanıt yok: ${a.endpoint}`);
        if (r && typeof r === "object" && !Array.isArray(r) && "error" in r) return Promise.reject(r.error);
        if (r && typeof r === "object" && !Array.isArray(r) && "byPage" in r) return r.byPage[Number(a.body.pageNumber || 1) - 1];
        if (r && typeof r === "object" && !Array.isArray(r) && "by" in r) return r.map[a.body[r.by]] ?? r.else;
        return r;
      });
    }, replies);
    await body(h);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
}

const text = (h, css) => h.page.$eval(css, (e) => e.textContent.trim());
const texts = (h, css) => h.page.$$eval(css, (els) => els.map((e) => e.textContent.trim()));
const rowsOf = (h, css) => h.page.$$eval(`${css} tbody tr`, (trs) => trs.filter((tr) => !tr.hidden).map((tr) => Array.from(tr.cells, (c) => c.textContent)));
const portalCalls = async (h) => (await callsOf(h, "portal_call")).map((a) => [a.portal, a.endpoint, a.body]);

async function enter(h, portal) {
  await h.page.click("[data-nav=uyap]");
  await h.page.click(`[data-tab=${portal}]`);
  await h.page.waitForSelector("#portal-login, #portal-head");
}
async function signIn(h, portal) {
  await enter(h, portal);
  await h.page.click("#portal-login-button");
  await h.page.waitForSelector("#portal-reload:not([disabled])");
}
async function openCase(h, at) {
  await h.page.click(`[data-open-case="${at}"]`);
  await h.page.waitForFunction(() => document.querySelector("#portal-case .case-head") && !document.querySelector("[data-open-case] .spinner"));
}
const tabs = (h) => h.page.$$eval("#portal-case .case-tab", (ts) => ts.map((t) => (t.classList.contains("case-tab-current") ? "*" : "") + t.textContent));

test("the readers: XML records, HTML tables and fields, tree pages and their tooltips, and nothing of them runs or loads", async () => {
  await withPortals({}, async (h) => {
    const got = await h.page.evaluate(({ CITIZEN }) => {
      const p = window.__page;
      const attempt = (f) => {
        try {
          return f();
        } catch (e) {
          return `hata: ${e.message}`;
        }
      };
      return {
        records: p.parseXmlRecords("<r><A><x> 1 </x><y><z>iç</z></y><w/></A><B><x>2</x></B><A><x>3</x></A></r>", "A"),
        html: attempt(() => p.parseXmlRecords("<!doctype html><html><body><p>Oturum<br>sona erdi</body></html>", "A")),
        table: p.parseHtmlTable("<table><thead><tr><th> Rol </th><th></th></tr></thead><tbody><tr><td> Davacı </td><td>Ali\n  Kaya</td><td>fazla</td></tr><tr><td></td><td> </td></tr></tbody></table>"),
        headless: p.parseHtmlTable("<table><tr><td>a</td><td>b</td></tr></table>"),
        fields: p.parseHtmlFields(CITIZEN.details),
        page1: p.parsePortalDocuments(CITIZEN.pages[0]),
        page2: p.parsePortalDocuments(CITIZEN.pages[1]),
        totals: [p.pageTotal("var pageTotal =25;"), p.pageTotal("pageTotal= 3"), p.pageTotal("nothing")],
        dates: ["2024-03-05 10:20:00", "2024-03-05", "05.03.2024", "", null].map(p.portalDate),
        tokens: [CITIZEN.page, "dosya_safahat_bilgileri_brd.ajx\", {token: 'b'}", "dosya_safahat_bilgileri_brd.ajx', {dosyaId: 1}; var token: 'x'", "yok"].map(p.proceedingsToken),
      };
    }, { CITIZEN });
    assert.deepEqual(got.records, [{ x: "1", w: "" }, { x: "3" }]);
    assert.equal(got.html, "hata: Portalın yanıtı okunamadı.");
    assert.deepEqual(got.table, [{ Rol: "Davacı", c1: "Ali Kaya", c2: "fazla" }]);
    assert.deepEqual(got.headless, [{ c0: "a", c1: "b" }]);
    assert.deepEqual(got.fields, { "Dava Türleri": "Alacak (Tazminat)", "Dosya Durumu": "Açık", "Duruşma Tarihi": "" });
    assert.deepEqual(got.page1, [{ evrakId: "'701'", grup: "Dava Dosyası", tur: "Dilekçe", tarih: "05.03.2024", aciklama: "Dava dilekçesi", dosyaId: "9001" }]);
    assert.deepEqual(got.page2, [{ evrakId: "702", grup: "Gelen Evrak", tur: "Tensip Zaptı", tarih: "06.03.2024", aciklama: "", dosyaId: "9001" }]);
    assert.deepEqual(got.totals, [25, 3, 1]);
    assert.deepEqual(got.dates, ["05.03.2024", "05.03.2024", "05.03.2024", "", ""]);
    assert.deepEqual(got.tokens, ["tkn-42", "b", null, null]);
    // Neither the page's script nor the tooltip's image ran, and nothing was fetched.
    assert.equal(await h.page.evaluate(() => window.__ran), undefined);
    assert.deepEqual(h.requests.filter((p) => p.includes("probe")), []);
  });
});

test("the requests: the expert's period in local dates, the mediator's two units, the citizen's categories, ids as texts, download queries", async () => {
  const expertCase = { dosyaId: 5001, birimId: 77, birimAdi: "İstanbul 4. İş Mahkemesi", dosyaNo: "2025/10 Esas", gorevlendirmeNedeni: "Hesap", evrakStatu: "Bekliyor" };
  const mediatorCase = { dosyaId: "8001", dosyaNo: "2025/5", birimAdi: "İstanbul Arabuluculuk Bürosu", dosyaTurAciklama: "İşçi-İşveren", dosyaAcilisTarihi: "2025-01-02 10:00:00" };
  const replies = {
    "bilirkisi bilirkisi_is_listesi.ajx": [expertCase],
    "bilirkisi dosya_ayrinti_bilgileri_brd.ajx": { davaTurleriStr: "Alacak", dosyaDurumu: "Açık", durusmaTarihiStr: " " },
    "bilirkisi dosya_taraf_bilgileri_brd.ajx": [{ rol: "Davacı", adi: "Ali Kaya", kisiKurum: "Kişi" }],
    "bilirkisi list_dosya_evraklar_mobil.ajx": { tumEvraklar: { Gelen: [{ evrakId: 301, ggEvrakId: 3011, tur: "Rapor", sistemeGonderildigiTarih: "2025-02-01" }, { evrakId: 302, tur: "Müzekkere", sistemeGonderildigiTarih: "2025-02-02" }] } },
    "arabulucu arabulucu_dosya_sorgula_genel.ajx": { by: "yargiBirimi", map: { 6701: xml("ArabulucuDosyaGenelDVO", [mediatorCase]) }, else: xml("ArabulucuDosyaGenelDVO", []) },
    "arabulucu dosya_ayrinti_bilgileri_brd.ajx":
      "<root><ArabulucuDosyaDVO><esasNo>2025/5</esasNo><acilis>2025-01-02 10:00:00</acilis></ArabulucuDosyaDVO>" +
      "<kararBilgiDVO><kararAciklama>Anlaşma</kararAciklama><kararTarihi>2025-03-01</kararTarihi></kararBilgiDVO><kararBilgiDVO><kararAciklama>ikinci</kararAciklama></kararBilgiDVO></root>",
    "arabulucu arb_taraflari_getir.ajx": xml("ArabulucuDosyaTarafDVO", [{ tarafRolu: "Başvurucu", adi: "Ayşe", soyadi: " Demir " }]),
    "arabulucu dosya_evrak_bilgileri_brd.ajx": treePage("8001", null, [["Başvuru", [['"801"', tip("Türü: Tutanak"), "t"]]]]),
    "vatandas vatandas_dosyalari_sorgula.ajx": { by: "yargiTuru", map: { 1: CITIZEN.cases }, else: xml("VatandasGenelDVO", []) },
  };
  await withPortals(replies, async (h) => {
    // The expert portal: three years back from today's local date (the UTC date is yesterday).
    await signIn(h, "bilirkisi");
    await h.page.selectOption("#portal-years", "3");
    await h.page.waitForSelector("#portal-reload:not([disabled])");
    assert.deepEqual((await portalCalls(h)).map((c) => c[2]), [
      { baslangicTarihi: "05.03.2025", bitisTarihi: "05.03.2026" },
      { baslangicTarihi: "05.03.2023", bitisTarihi: "05.03.2026" },
    ]);
    assert.deepEqual(await texts(h, "#portal-years option"), ["1 yıl", "2 yıl", "3 yıl", "5 yıl", "10 yıl", "20 yıl"]);
    await clearCalls(h);
    await openCase(h, 0);
    assert.deepEqual(await portalCalls(h), [
      ["bilirkisi", "dosya_ayrinti_bilgileri_brd.ajx", { dosyaId: "5001" }],
      ["bilirkisi", "dosya_taraf_bilgileri_brd.ajx", { dosyaId: "5001" }],
      ["bilirkisi", "list_dosya_evraklar_mobil.ajx", { dosyaId: "5001", birimId: "77" }],
    ]);
    assert.deepEqual(await tabs(h), ["*Evraklar 2", "Taraflar 1", "Ayrıntı"]);
    for (const key of ["301", "302"]) {
      await h.page.click(`#doc-list tr[data-key="${key}"] .doc-one`);
      await h.page.waitForSelector(`#doc-list tr[data-key="${key}"] .doc-done`);
    }
    const downloads = await callsOf(h, "portal_download");
    assert.deepEqual(downloads.map((d) => [d.portal, d.path, d.query]), [
      ["bilirkisi", "download_document_brd.uyap", [["evrakId", "301"], ["dosyaId", "5001"], ["gelenGidenEvrakId", "3011"]]],
      ["bilirkisi", "download_document_brd.uyap", [["evrakId", "302"], ["dosyaId", "5001"]]],
    ]);
    assert.deepEqual({ ...downloads[0].label, info: null }, { case: "İstanbul 4. İş Mahkemesi 2025/10 Esas", date: "2025-02-01", kind: "Rapor", description: "", owner: "AV. AYŞE YILMAZ", info: null });
    assert.match(downloads[0].label.info, /^# İstanbul 4\. İş Mahkemesi 2025\/10 Esas\n\n- \*\*Kaynak:\*\* BİLİRKİŞİ PORTALI\n/);
    assert.match(downloads[0].label.info, /## Ayrıntı\n\n- \*\*Dava türü:\*\* Alacak\n- \*\*Dosya durumu:\*\* Açık\n\n## Taraflar\n\n\| Rol \| Ad \| Vekil \| Kişi\/Kurum \|/);
    await h.page.click("[data-case-tab=details]");
    assert.deepEqual(await texts(h, "#portal-case .case-kv > *"), ["Dava türü", "Alacak", "Dosya durumu", "Açık"]);

    // The mediator portal: unit 6701, then 6702; the row's and the document's ids; quotes stripped.
    await clearCalls(h);
    await signIn(h, "arabulucu");
    const body = (unit) => ({ yargiBirimi: unit, yargiTuru: "25", dosyaYil: "", dosyaSira: "", baslangicTarihi: "", bitisTarihi: "", dosyaKapanisBaslangicTarihi: "",
      dosyaKapanisBitisTarihi: "", mahkeme: "", dosyaKapaliMi: "false", pageCount: "1", pageSize: "1000" });
    assert.deepEqual(await portalCalls(h), [["arabulucu", "arabulucu_dosya_sorgula_genel.ajx", body("6701")], ["arabulucu", "arabulucu_dosya_sorgula_genel.ajx", body("6702")]]);
    assert.deepEqual(await rowsOf(h, "#portal-cases"), [["2025/5", "İstanbul Arabuluculuk Bürosu", "İşçi-İşveren", "02.01.2025", "", "Aç"]]);
    await h.page.selectOption("#portal-view", "closed");
    await h.page.waitForSelector("#portal-reload:not([disabled])");
    assert.deepEqual((await portalCalls(h)).slice(2).map((c) => c[2].dosyaKapaliMi), ["true", "true"]);
    await h.page.selectOption("#portal-view", "open");
    await h.page.waitForSelector('[data-open-case="0"]:not([disabled])');
    await clearCalls(h);
    await openCase(h, 0);
    assert.deepEqual((await portalCalls(h)).map((c) => c[1]), ["dosya_ayrinti_bilgileri_brd.ajx", "arb_taraflari_getir.ajx", "dosya_evrak_bilgileri_brd.ajx"]);
    await h.page.click("#doc-list .doc-one");
    await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "portal_download" && c.args.portal === "arabulucu"));
    assert.deepEqual((await callsOf(h, "portal_download")).slice(-1)[0].query, [["evrakId", "801"], ["dosyaId", "8001"], ["yargiTuru", "1"]]);
    await h.page.click("[data-case-tab=parties]");
    assert.deepEqual(await rowsOf(h, "#portal-case"), [["Başvurucu", "", "Ayşe Demir", ""]]);
    await h.page.click("[data-case-tab=details]");
    assert.deepEqual(await texts(h, "#portal-case .case-kv > *"), ["Esas no", "2025/5", "Açılış", "02.01.2025", "Karar", "Anlaşma", "Karar tarihi", "01.03.2025"]);

    // The citizen portal: the eight categories in order, each found case with its category's name.
    await clearCalls(h);
    await signIn(h, "vatandas");
    const calls = await portalCalls(h);
    assert.deepEqual(calls.map((c) => c[2].yargiTuru), ["0", "1", "2", "5", "6", "11", "25", "26"]);
    assert.deepEqual(calls[0][2], { yargiTuru: "0", yargiBirimi: "", dosyaYil: "", mahkeme: "", dosyaSira: "", baslangicTarihi: "", bitisTarihi: "",
      dosyaKapanisBaslangicTarihi: "", dosyaKapanisBitisTarihi: "", dosyaKapaliMi: "false" });
    assert.deepEqual(await rowsOf(h, "#portal-cases"), [["2024/77", "Ankara 2. Asliye Hukuk Mahkemesi", "Hukuk", "Davacı", "01.02.2024", "", "Aç"]]);
  }, { clock: EARLY });
});
