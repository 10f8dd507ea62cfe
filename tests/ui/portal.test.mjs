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

test("the mediator's incoming jobs: their rows and the serial count; a blank reply lists none", async () => {
  const jobs = JSON.stringify([{ kayitNo: 12, birimAdi: "İstanbul Arabuluculuk Bürosu", dosyaTurAd: "Ticari",
    davaTurList: [{ aciklamasi: "Alacak" }, { aciklamasi: "Tazminat" }],
    dosyaTaraflari: [{ tarafAdi: "Örnek A.Ş.", rolIds: "BAŞVURUCU" }, { tarafAdi: "<b>Ali</b>", rolIds: "KARŞI TARAF" }],
    gorevlendirmeTarihi: Date.parse("2026-03-02T12:00:00+03:00") }]);
  await withPortals({
    "arabulucu arabulucu_dosya_sorgula_genel.ajx": xml("ArabulucuDosyaGenelDVO", []),
    "arabulucu genelBasvuruDosyalariSorgula.ajx": jobs,
    "arabulucu seriBasvuruDosyalariSayi.ajx": " 2 ",
  }, async (h) => {
    await signIn(h, "arabulucu");
    assert.equal(await text(h, "#portal-cases .case-empty"), "Dosya bulunamadı. «Dosyaları yenile» ile tekrar deneyin.");
    await h.page.selectOption("#portal-view", "incoming");
    await h.page.waitForSelector("#portal-reload:not([disabled])");
    assert.deepEqual((await portalCalls(h)).slice(-2), [["arabulucu", "genelBasvuruDosyalariSorgula.ajx", {}], ["arabulucu", "seriBasvuruDosyalariSayi.ajx", {}]]);
    assert.deepEqual(await texts(h, "#portal-cases th"), ["Kayıt no", "Birim", "Tür", "Uyuşmazlık", "Taraflar", "Görevlendirme", ""]);
    assert.deepEqual(await rowsOf(h, "#portal-cases"), [["12", "İstanbul Arabuluculuk Bürosu", "Ticari", "Alacak, Tazminat", "Örnek A.Ş. (başvurucu), <b>Ali</b> (karşı taraf)", "02.03.2026", "Aç"]]);
    assert.equal(await flashText(h), "2 seri atama işi portalda onay bekliyor; bunlar şimdilik yalnızca portaldan görülebiliyor.");
    await h.page.evaluate(() => Object.assign(window.__replies, { "arabulucu genelBasvuruDosyalariSorgula.ajx": "  ", "arabulucu seriBasvuruDosyalariSayi.ajx": "" }));
    await h.page.click("#portal-reload");
    await h.page.waitForSelector("#portal-reload:not([disabled])");
    assert.equal(await text(h, "#portal-cases .case-empty"), "Onay ya da ret bekleyen iş yok.");
  });
});

test("a citizen case: its tree pages, a failed part in its own tab, the proceedings with the fee question, the summary", async () => {
  const fee = (records) => xml("AvukatBakiyeDVO", records);
  await withPortals({
    "vatandas vatandas_dosyalari_sorgula.ajx": { by: "yargiTuru", map: { 1: CITIZEN.cases }, else: xml("VatandasGenelDVO", []) },
    "vatandas dosya_ayrinti_bilgileri_brd.ajx": CITIZEN.details,
    "vatandas dosya_taraf_bilgileri_brd.ajx": { error: "UYAP oturumu sona erdi. Lütfen yeniden giriş yapın." },
    "vatandas dosya_evrak_bilgileri_brd.ajx": { byPage: CITIZEN.pages },
    "vatandas ws_sorgu_dosya_kontrolu_brd.ajx": fee([{ ucretAlinacakDosyaSayisi: "1", alinacakUcret: "12,50" }]),
    "vatandas dosya_safahat_bilgileri_brd.ajx": CITIZEN.history,
    page: CITIZEN.page,
  }, async (h) => {
    await signIn(h, "vatandas");
    await clearCalls(h);
    await openCase(h, 0);
    assert.deepEqual((await portalCalls(h)).filter((c) => c[1] === "dosya_evrak_bilgileri_brd.ajx").map((c) => c[2]), [{ dosyaId: "9001" }, { dosyaId: "9001", pageNumber: "2" }]);
    assert.deepEqual(await tabs(h), ["*Evraklar 2", "Taraflar 0", "Safahat", "Ayrıntı"]);
    assert.deepEqual(await texts(h, "#portal-case .case-head-text p"), ["Ankara 2. Asliye Hukuk Mahkemesi", "2024/77"]);
    await h.page.click("[data-case-tab=parties]");
    assert.equal(await text(h, "#portal-case-body .note-amber"), "UYAP oturumu sona erdi. Lütfen yeniden giriş yapın.");
    await h.page.click("[data-case-tab=details]");
    assert.deepEqual(await texts(h, "#portal-case .case-kv > *"), ["Dava Türleri", "Alacak (Tazminat)", "Dosya Durumu", "Açık"]);

    // The proceedings: declined, fetched nothing and the button stays; accepted, the table.
    await h.page.click("[data-case-tab=history]");
    assert.equal(await text(h, "#portal-case-body p"), "Safahat sorgusu UYAP'ta ücretsiz sorgu hakkınızdan düşer; hak bittiyse UYAP ücret alır ve önce tutarı sorarız.");
    const history = async () => {
      await clearCalls(h);
      await h.page.click("#portal-history");
      await h.page.waitForSelector("#portal-reload:not([disabled])");
      const calls = await h.calls();
      return { asked: calls.filter((c) => c.cmd === "ask").map((c) => c.args.message), sent: calls.filter((c) => c.cmd === "portal_call").map((c) => [c.args.endpoint, c.args.body]) };
    };
    const fetched = ["dosya_safahat_bilgileri_brd.ajx", { dosyaId: "9001", token: "tkn-42" }];
    const check = ["ws_sorgu_dosya_kontrolu_brd.ajx", { dosyaList: "9001" }];
    const charged = "UYAP bu safahat sorgusu için 12,50 TL ücret alacak (ücretsiz sorgu hakkınız bitmiş). Onaylıyor musunuz?";
    const unknown = "Ücret bilgisi alınamadı; yine de sorgulansın mı?";
    const cases = [
      // fee reply, answer of the question -> questions asked, requests sent
      ["charged, declined", fee([{ ucretAlinacakDosyaSayisi: "1", alinacakUcret: "12,50" }]), false, [charged], [check]],
      ["no fee record, declined", fee([]), false, [unknown], [check]],
      ["an empty count, declined", fee([{ ucretAlinacakDosyaSayisi: "", alinacakUcret: "" }]), false, [unknown], [check]],
      ["free", fee([{ ucretAlinacakDosyaSayisi: "0" }]), true, [], [check, fetched]],
    ];
    for (const [name, reply, yes, asked, sent] of cases) {
      await h.page.evaluate(([r, yes]) => {
        window.__replies["vatandas ws_sorgu_dosya_kontrolu_brd.ajx"] = r;
        window.__fakeBridge.answers.ask = yes;
      }, [reply, yes]);
      if (yes) await h.page.evaluate(() => window.__fakeBridge.calls.length = 0);
      assert.deepEqual(await history(), { asked, sent }, name);
      if (!yes) assert.ok(await h.page.$("#portal-history"), name);
    }
    assert.deepEqual(await tabs(h), ["Evraklar 2", "Taraflar 0", "*Safahat 1", "Ayrıntı"]);
    assert.deepEqual(await rowsOf(h, "#portal-case-body"), [["05.03.2024", "Tensip", "Ön inceleme", "Ankara 2. AHM"]]);
    const summary = await h.page.evaluate(() => window.__page.portalCaseSummary("vatandas"));
    assert.match(summary, /^# Ankara 2\. Asliye Hukuk Mahkemesi 2024\/77\n\n- \*\*Kaynak:\*\* VATANDAŞ PORTALI\n/);
    assert.match(summary, /## Ayrıntı\n\n- \*\*Dava türleri:\*\* Alacak \(Tazminat\)\n- \*\*Dosya durumu:\*\* Açık\n\n## Taraflar\n\n_Kayıt yok._\n\n## Safahat\n\n\| Tarih \| İşlem türü \| Açıklama \| İşlem yapan birim \|/);
    assert.match(summary, /## Evraklar\n\n\| Evrak ıd \| Grup \| Tur \| Tarih \| Aciklama \| Dosya ıd \|\n\|---\|---\|---\|---\|---\|---\|\n\| '701' \| Dava Dosyası \| Dilekçe \| 05\.03\.2024 \| Dava dilekçesi \| 9001 \|/);

    // Without the token in the page: its sentence, nothing asked or sent.
    await h.page.evaluate(() => {
      window.__replies.page = "<html>oturum</html>";
      window.__page.portalStates.vatandas.detail.history = undefined;
    });
    await h.page.click("[data-case-tab=documents]");
    await h.page.click("[data-case-tab=history]");
    assert.deepEqual(await history(), { asked: [], sent: [] });
    assert.equal(await flashText(h), "Safahat için gereken portal anahtarı bulunamadı. Portaldan çıkıp yeniden girin.");
    await keepScreenshot(h.page, "portal-citizen-case");

    // A document no longer in the open case's list is refused.
    await h.page.click("[data-case-tab=documents]");
    await h.page.evaluate(() => window.__page.portalStates.vatandas.detail.documents.pop());
    await h.page.click('#doc-list tr[data-key="702"] .doc-one');
    await h.page.waitForFunction(() => document.querySelector(".inline-flash"));
    assert.equal(await flashText(h), "Evrak güncel listede bulunamadı. Dosyayı yeniden açın.");
    assert.deepEqual(await callsOf(h, "portal_download"), []);
  });
});

test("an unreadable XML reply fails the load and lists nothing; a tree of 25 pages is read to 20", async () => {
  const many = Array.from({ length: 25 }, (_, i) => treePage("9001", 25, [["Klasör", [[String(1000 + i), tip(`Türü: Evrak ${i}`), "e"]]]]));
  await withPortals({
    "vatandas vatandas_dosyalari_sorgula.ajx": "<!doctype html><html><body><p>Bakım çalışması</body></html>",
    "vatandas dosya_ayrinti_bilgileri_brd.ajx": "",
    "vatandas dosya_taraf_bilgileri_brd.ajx": "",
    "vatandas dosya_evrak_bilgileri_brd.ajx": { byPage: many },
  }, async (h) => {
    await signIn(h, "vatandas");
    assert.equal(await flashText(h), "Portalın yanıtı okunamadı.");
    assert.equal((await portalCalls(h)).length, 1, "the first unreadable category ends the load");
    assert.equal(await text(h, "#portal-cases .case-empty"), "Dosya bulunamadı. «Dosyaları yenile» ile tekrar deneyin.");
    const rows = await h.page.evaluate(async () => (await window.__page.portalDefinitions.vatandas.loadCase({ dosyaId: 9001 }).documents).map((r) => r.evrakId));
    assert.deepEqual(rows, Array.from({ length: 20 }, (_, i) => String(1000 + i)));
  });
});

test("signing in, the filter kept across visits, a status held up by another portal's load, disconnecting", async () => {
  const cases = xml("VatandasGenelDVO", [CITIZEN_CASE, { ...CITIZEN_CASE, dosyaId: "9002", esasNo: "2023/5", birimAdi: "İzmir 1. İş Mahkemesi" }]);
  await withPortals({ "vatandas vatandas_dosyalari_sorgula.ajx": { by: "yargiTuru", map: { 1: cases }, else: xml("VatandasGenelDVO", []) } }, async (h) => {
    await enter(h, "vatandas");
    assert.deepEqual(await texts(h, "#portal-login p, #portal-login button"), [
      "Bu portala yalnızca e-Devlet üzerinden e-İmza ya da mobil imza ile girilir. Düğmeye basınca giriş penceresi açılır; adımları orada tamamlayın, pencere kendiliğinden kapanır.",
      "e-İmza ile girişte e-Devlet'in kendi E-İmza uygulaması kullanılır (giriş sayfasındaki bağlantıdan indirilir). Kimlik bilgileriniz ve PIN'iniz doğrudan e-Devlet'e gider; Vadri Zelvo bunları görmez. Portal oturumu yalnızca bu bilgisayarda, uygulama açık kaldığı sürece tutulur.",
      "e-Devlet ile giriş",
    ]);
    // A refused login: its sentence, the button back.
    await h.page.evaluate(() => window.__fakeBridge.hold("portal_login"));
    await h.page.click("#portal-login-button");
    assert.deepEqual(await h.page.$eval("#portal-login-button", (b) => [b.disabled, b.textContent.trim()]), [true, "Giriş penceresinde bekleniyor…"]);
    await h.page.evaluate(() => window.__fakeBridge.release("portal_login", { error: "e-Devlet girişi tamamlanmadan pencere kapatıldı." }));
    await h.page.waitForSelector("#portal-login-button:not([disabled])");
    assert.equal(await flashText(h), "e-Devlet girişi tamamlanmadan pencere kapatıldı.");
    await h.page.evaluate(() => window.__fakeBridge.unhold("portal_login"));
    await h.page.click("#portal-login-button");
    await h.page.waitForSelector('[data-open-case="1"]:not([disabled])');
    assert.deepEqual(await texts(h, "#portal-head .uyap-head-row > *"), ["Vatandaş Portalı", "Bağlı", "Açık dosyalarKapalı dosyalar", "Dosyaları yenile", "Bağlantıyı kes"]);

    // The filter hides rows as it is typed, and stands again on the next visit.
    await h.page.fill("#portal-filter", "İZMİR");
    assert.deepEqual((await rowsOf(h, "#portal-cases")).map((r) => r[0]), ["2023/5"]);
    await h.page.click("[data-tab=bilirkisi]");
    await h.page.click("[data-tab=vatandas]");
    await h.page.waitForSelector("#portal-filter");
    assert.equal(await h.page.inputValue("#portal-filter"), "İZMİR");
    assert.deepEqual((await rowsOf(h, "#portal-cases")).map((r) => r[0]), ["2023/5"]);

    // Another portal's load holds the status: the screen draws its state at
    // once, and the late answer draws nothing on a screen shown meanwhile.
    await h.page.evaluate(() => window.__fakeBridge.hold("portal_status"));
    await h.page.click("[data-tab=arabulucu]");
    await h.page.click("[data-tab=vatandas]");
    assert.ok(await h.page.$('[data-open-case="0"]:not([disabled])'), "drawn from the state at once");
    await h.page.click("[data-tab=arabulucu]");
    assert.equal(await text(h, "#portal .screen-title"), "Arabulucu Portalı");
    await h.page.evaluate(() => {
      window.__sessions.vatandas = false;
      while (window.__fakeBridge.pending("portal_status") > 0) window.__fakeBridge.release("portal_status", false);
      window.__fakeBridge.unhold("portal_status");
    });
    await h.page.waitForSelector("#portal-login-button");
    assert.equal(await text(h, "#portal .screen-title"), "Arabulucu Portalı");
    await h.page.click("[data-tab=vatandas]");
    await h.page.waitForSelector("#portal-login-button");

    // Disconnecting is asked first; declined, the session stays.
    await h.page.click("#portal-login-button");
    await h.page.waitForSelector("#portal-disconnect");
    await h.page.evaluate(() => (window.__fakeBridge.answers.ask = false));
    await h.page.click("#portal-disconnect");
    await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "ask"));
    assert.deepEqual(await callsOf(h, "ask"), [{ message: "Vatandaş Portalı oturumu kapansın mı? Yeniden bağlanmak için e-Devlet ile giriş yapmanız gerekir." }]);
    assert.deepEqual(await callsOf(h, "portal_logout"), []);
    await h.page.evaluate(() => (window.__fakeBridge.answers.ask = true));
    await h.page.click("#portal-disconnect");
    await h.page.waitForSelector("#portal-login-button");
    assert.deepEqual(await callsOf(h, "portal_logout"), [{ portal: "vatandas" }]);
    assert.deepEqual(await h.page.evaluate(() => window.__page.portalStates.vatandas.cases), []);
  });
});

test("a long case list stays where it was scrolled when a case opens", async () => {
  const many = Array.from({ length: 40 }, (_, i) => ({ ...CITIZEN_CASE, dosyaId: String(9100 + i), esasNo: `2024/${i}` }));
  await withPortals({
    "vatandas vatandas_dosyalari_sorgula.ajx": { by: "yargiTuru", map: { 1: xml("VatandasGenelDVO", many) }, else: xml("VatandasGenelDVO", []) },
    "vatandas dosya_ayrinti_bilgileri_brd.ajx": CITIZEN.details,
    "vatandas dosya_taraf_bilgileri_brd.ajx": CITIZEN.parties,
    "vatandas dosya_evrak_bilgileri_brd.ajx": CITIZEN.pages[0],
  }, async (h) => {
    await signIn(h, "vatandas");
    const box = "#portal-cases .case-table-box";
    await h.page.$eval(box, (el) => { el.scrollTop = el.scrollHeight; });
    await openCase(h, 38);
    const inView = await h.page.$eval(box, (el) => {
      const row = el.querySelector('[data-open-case="38"]').closest("tr");
      const [r, v] = [row.getBoundingClientRect(), el.getBoundingClientRect()];
      return row.classList.contains("case-row-open") && el.scrollTop > 0 && r.bottom > v.top && r.top < v.bottom;
    });
    assert.ok(inView, "the opened case stays in view");
  });
});
