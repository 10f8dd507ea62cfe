// The UYAP lawyer-portal screen in headless Chromium with the fake bridge
// standing in for the backend's UYAP commands: the login (one automatic
// attempt, the certificates, a stored PIN), the search filter as the
// backend reads it, the high courts' chambers, an open case with its tabs,
// downloads and summary, stale cases reloaded, a status answer held up by a
// download, and disconnecting.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { openPage, shutdown, keepScreenshot } from "./harness.mjs";
import { backgroundAnswers, callsOf, clearCalls, flashText } from "./screen_fixtures.mjs";

after(shutdown);

const T0 = "2026-03-05T14:05:00+03:00";
const USER = { adi: "Ayşe", soyadi: "Yılmaz", avukatId: 4711 };
const READERS = [
  { terminalName: "ACS ACR38", certificates: [
    { certificateId: "sertifika-1", subject: "AYŞE YILMAZ", subjectSerial: "1", valid: true, ready: true },
    { certificateId: "sertifika-2", subject: "AYŞE YILMAZ <nitelikli>", subjectSerial: "2", valid: true, ready: true },
  ] },
];
const CASES = [
  { dosyaId: 5001, birimAdi: "İstanbul 3. Asliye Hukuk Mahkemesi", dosyaNo: "2024/55 Esas", dosyaTur: "Hukuk Dava Dosyası", dosyaDurumKod: 0, dosyaAcilisTarihi: "01.03.2024" },
  { dosyaId: "5002", birimAdi: "İstanbul 2. İş Mahkemesi", dosyaNo: "2023/12 Esas", dosyaTurKodAciklama: "İş Davası", dosyaDurumKod: 1, dosyaAcilisTarihi: { date: { day: 2, month: 11, year: 2023 } } },
  { dosyaId: 5003, birimAdi: "Ankara 1. Tüketici Mahkemesi", dosyaNo: "2024/9 Esas", dosyaDurum: "Karar verildi", dosyaAcilisTarihi: "15.05.2024 10:00" },
];
const PROCEEDINGS_REFUSED = "UYAP safahatı her dosya için saatte bir kez veriyor; bu dosyanın safahatı yakın zamanda başka bir yerden (UYAP portalı ya da başka bir uygulama) sorgulanmış. Bir saat sonra tekrar deneyin.";
const RECORDS = {
  5001: {
    parts: ["ayrinti_bilgileri", "taraf_bilgileri", "safahat_bilgileri", "evrak_bilgileri", "tahsilat_reddiyat_bilgileri", "bilinmeyen_bolum"],
    errors: { safahat_bilgileri: PROCEEDINGS_REFUSED },
    ayrinti_bilgileri: { id: 42, dosyaNo: "2024/55", harcTutari: "1.234,56 TL", faizOrani: 9, davaAcilisTuru: "x" },
    taraf_bilgileri: [
      { rol: "Davacı", adi: "Ayşe Kaya", kisiKurum: "Kişi", vekil: "Av. Ayşe Yılmaz" },
      { rol: "Davalı", adi: "Örnek | Ticaret A.Ş.", kisiKurum: "Kurum" },
    ],
    evrak_bilgileri: { tumEvraklar: { "Dava Dosyası": [
      { evrakId: 101, tur: "Dava Dilekçesi", aciklama: "Alacak", sistemeGonderildigiTarih: "2024-03-01 10:00:00", ekEvrakListesi: [{ evrakId: 1011, ekTuru: "Vekaletname" }] },
      { evrakId: 102, tur: "Tebligat Mazbatası", sistemeGonderildigiTarih: "2024-03-10" },
      { evrakId: 103, tur: "Tebligat Mazbatası", sistemeGonderildigiTarih: "2024-03-10" },
    ] } },
    tahsilat_reddiyat_bilgileri: {
      tahsilatList: [{ tahsilatTutari: 1500, tahsilatTarihi: "01.04.2024" }],
      reddiyatList: [],
      harcList: [{ harcTuru: "Başvurma Harcı", harcTutari: "427,60" }, { harcTuru: "Peşin Harç", harcTutari: 80.7 }],
    },
  },
  // No parties; a document of the same key as one of the first case's.
  5002: {
    parts: ["safahat_bilgileri", "evrak_bilgileri"],
    errors: {},
    safahat_bilgileri: { safahatlar: [{ safahatTarihi: "02.11.2023", safahatTuruAciklama: "Dava açıldı", islemYapanBirim: "Tevzi" }] },
    evrak_bilgileri: { tumEvraklar: { Gelen: [{ evrakId: 101, tur: "Dava Dilekçesi", sistemeGonderildigiTarih: "2023-11-02" }] } },
  },
};
const STORE = "/home/ayse/İndirilenler/Vadri Zelvo/AYŞE YILMAZ/AVUKAT PORTAL";

// The page with the backend's UYAP session stood in for: the status follows
// the logins and the disconnect; a case answers its record.
async function withUyap(answers, body, options = {}) {
  const h = await openPage({
    ...backgroundAnswers,
    uyap_certificates: READERS,
    saved_logins: { uyapPin: false, uetsTckn: null, uetsPassword: false },
    uyap_courts: [],
    uyap_download: `${STORE}/evrak.pdf`,
    chat_attach_case: [],
    ...answers,
  }, options);
  try {
    await h.page.waitForSelector("[data-nav=uyap]", { timeout: 20000 });
    await h.page.evaluate(({ records, user, auto }) => {
      const b = window.__fakeBridge;
      window.__session = false;
      window.__records = records;
      b.handle("uyap_status", () => window.__session);
      b.handle("uyap_auto_login", () => (auto ? ((window.__session = true), user) : null));
      b.handle("uyap_login", () => ((window.__session = true), user));
      b.handle("uyap_disconnect", () => ((window.__session = false), null));
      b.handle("uyap_case", (a) => (Object.hasOwn(window.__records, a.caseId) ? window.__records[a.caseId] : Promise.reject("UYAP oturumu sona erdi.")));
    }, { records: RECORDS, user: USER, auto: options.autoLogin === true });
    await body(h);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
}

const enter = async (h) => {
  await h.page.click("[data-nav=uyap]");
  await h.page.waitForSelector("#uyap-login-form, #uyap-login .alert-red, #uyap-head");
};
const leaveAndEnter = async (h) => {
  await h.page.click("[data-nav=chat]");
  await enter(h);
};
const signedInScreen = (h) => h.page.waitForSelector("#uyap-head");
const text = (h, css) => h.page.$eval(css, (e) => e.textContent.trim());
const texts = (h, css) => h.page.$$eval(css, (els) => els.map((e) => e.textContent.trim()));
const count = async (h, cmd) => (await callsOf(h, cmd)).length;

test("the login: the certificates, a required PIN, a refused PIN, a stored one, one automatic attempt", async () => {
  await withUyap({}, async (h) => {
    await enter(h);
    assert.equal(await text(h, ".screen-title"), "UYAP girişi");
    assert.deepEqual(await h.page.$$eval("#uyap-certificate option", (os) => os.map((o) => [o.value, o.textContent])),
      [["sertifika-1", "AYŞE YILMAZ"], ["sertifika-2", "AYŞE YILMAZ <nitelikli>"]]);
    assert.deepEqual(await h.page.$eval("#uyap-pin", (p) => [p.type, p.autocomplete, p.required]), ["password", "off", true]);
    assert.equal(await text(h, ".note-amber"), "Kart birkaç hatalı PIN denemesinde kilitlenir.");
    assert.match(await text(h, ".uyap-safety"), /^🔒 PIN yalnızca bu bilgisayardaki Adalet E-İmza uygulamasına gider\..*Vadri Zelvo sunucusuna gönderilmez\.$/);
    // No PIN stored: an empty field does not reach the backend.
    await h.page.click("#uyap-login-submit");
    assert.equal(await count(h, "uyap_login"), 0);

    // A refused PIN: its sentence, the form emptied, the button back.
    const refused = "PIN hatalı ya da kart kilitli. Kart birkaç hatalı denemede kilitlenir; tekrar denemeden önce PIN'i kontrol edin.";
    await h.page.evaluate(() => window.__fakeBridge.hold("uyap_login"));
    await h.page.fill("#uyap-pin", "1111");
    await h.page.click("#uyap-login-submit");
    assert.deepEqual(await h.page.$eval("#uyap-login-submit", (b) => [b.disabled, b.textContent.trim()]), [true, "Giriş yapılıyor…"]);
    await h.page.evaluate((e) => window.__fakeBridge.release("uyap_login", { error: e }), refused);
    await h.page.waitForFunction(() => !document.getElementById("uyap-login-submit").disabled);
    assert.deepEqual([await flashText(h), await h.page.inputValue("#uyap-pin"), await text(h, "#uyap-login-submit")], [refused, "", "Giriş yap"]);
    await h.page.evaluate(() => window.__fakeBridge.unhold("uyap_login"));

    // Drawn again with a stored PIN: the field may stay empty, and the stored one signs in.
    await h.page.evaluate(() => (window.__fakeBridge.answers.saved_logins = { uyapPin: true, uetsTckn: null, uetsPassword: false }));
    await leaveAndEnter(h);
    await h.page.waitForFunction(() => document.getElementById("uyap-pin").required === false);
    await h.page.selectOption("#uyap-certificate", "sertifika-2");
    await h.page.click("#uyap-login-submit");
    await signedInScreen(h);
    assert.deepEqual((await callsOf(h, "uyap_login")).slice(-1), [{ certificateId: "sertifika-2", pin: "" }]);
    assert.deepEqual(await texts(h, ".uyap-head-row > *"), ["UYAP", "Bağlı", "Ayşe Yılmaz", "Bağlantıyı kes"]);
    assert.equal(await count(h, "uyap_auto_login"), 1, "one automatic attempt a run");
  });
});

test("the automatic login: a stored login signs in; its failure is kept; a card without certificates", async () => {
  const unreachable = "Adalet E-İmza uygulamasına bağlanılamadı. Uygulamanın kurulu ve açık olduğundan emin olun: https://imza.example/imza/index/home";
  const cases = [
    // auto login, certificates -> what the screen shows
    ["signed in", true, null, READERS, { head: true }],
    ["a failed attempt", false, "PIN hatalı ya da kart kilitli.", READERS, { alert: "Kayıtlı PIN ile bağlanılamadı. PIN hatalı ya da kart kilitli.", form: true }],
    ["no certificate", false, null, [{ terminalName: "Boş", certificates: [] }], { alert: "Kartta sertifika bulunamadı.", retry: true }],
    ["no application", false, null, { error: unreachable }, { alert: unreachable, retry: true }],
  ];
  for (const [name, auto, failure, certificates, want] of cases) {
    await withUyap({ uyap_certificates: certificates }, async (h) => {
      if (failure) await h.page.evaluate((e) => window.__fakeBridge.queue("uyap_auto_login", [{ error: e }]), failure);
      await enter(h);
      const shown = await h.page.evaluate(() => ({
        head: !!document.getElementById("uyap-head"),
        alert: document.querySelector("#uyap-login .alert-red")?.textContent ?? null,
        form: !!document.getElementById("uyap-login-form"),
        retry: !!document.getElementById("uyap-login-retry"),
      }));
      assert.deepEqual(shown, { head: false, alert: null, form: false, retry: false, ...want }, name);
      assert.equal(await count(h, "uyap_certificates"), auto ? 0 : 1, name);
      if (want.retry) {
        // "Tekrar dene" asks the card again.
        await h.page.evaluate((r) => (window.__fakeBridge.answers.uyap_certificates = r), READERS);
        await h.page.click("#uyap-login-retry");
        await h.page.waitForSelector("#uyap-login-form");
        assert.equal(await count(h, "uyap_auto_login"), 1, name);
      }
    }, { autoLogin: auto });
  }
});

// Signs in through the automatic attempt and waits for the signed-in screen.
async function signedIn(h) {
  await enter(h);
  await signedInScreen(h);
}

const lastFilter = async (h) => (await callsOf(h, "uyap_search")).slice(-1)[0].filter;
const search = async (h) => {
  const before = await count(h, "uyap_search");
  await h.page.click("#uyap-search-submit");
  await h.page.waitForFunction((n) => window.__fakeBridge.calls.filter((c) => c.cmd === "uyap_search").length > n && !document.getElementById("uyap-search-submit").disabled, before);
};

test("the search: the filter as the backend reads it, the court list, the rows as listed", async () => {
  const courts = [{ birimId: 1002, birimAdi: "İstanbul 2. Asliye Ceza" }, { birimId: "1003", birimAdi: "İstanbul 3. Asliye Ceza" }];
  await withUyap({ uyap_search: [] }, async (h) => {
    await signedIn(h);
    const base = { category: "1", unit_type: "0920", court_id: null, year: null, number: null, opened_from: null, opened_to: null, state: 0, party: null };
    const steps = [
      ["the defaults", async () => {}, {}],
      ["all states, a number and dates", async () => {
        await h.page.selectOption("#uyap-state", "all");
        await h.page.fill("#uyap-year", "2024");
        await h.page.fill("#uyap-number", "047");
        await h.page.fill("#uyap-from + input", "01.02.2024");
        await h.page.fill("#uyap-to + input", "31.12.2024");
      }, { year: 2024, number: 47, opened_from: "01.02.2024", opened_to: "31.12.2024", state: null }],
      ["a person by first name only", async () => {
        await h.page.selectOption("#uyap-party", "person");
        await h.page.fill("#uyap-first", "  Ali ");
      }, { year: 2024, number: 47, opened_from: "01.02.2024", opened_to: "31.12.2024", state: null, party: { kind: "person", tckn: null, first: "Ali", last: null } }],
      ["an institution, the state closed", async () => {
        await h.page.selectOption("#uyap-party", "institution");
        await h.page.selectOption("#uyap-state", "closed");
        await h.page.fill("#uyap-institution", "Örnek Ticaret A.Ş.");
        await h.page.fill("#uyap-tax", "1234567890");
      }, { year: 2024, number: 47, opened_from: "01.02.2024", opened_to: "31.12.2024", state: 1, party: { kind: "institution", name: "Örnek Ticaret A.Ş.", mersis: null, tax_number: "1234567890" } }],
      ["another category and a court", async () => {
        await h.page.click("#uyap-search-reset");
        await h.page.evaluate((c) => (window.__fakeBridge.answers.uyap_courts = c), courts);
        await h.page.selectOption("#uyap-category", "0");
        await h.page.waitForFunction(() => document.querySelector("#uyap-court option").textContent === "Tüm mahkemeler (2)");
        await h.page.selectOption("#uyap-court", "1002");
      }, { category: "0", unit_type: "0901", court_id: "1002" }],
    ];
    for (const [name, fill, want] of steps) {
      await fill();
      await search(h);
      assert.deepEqual(await lastFilter(h), { ...base, ...want }, name);
      assert.equal(await flashText(h), "Bu ölçütlerle dosya bulunamadı.", name);
    }
    // The court lists asked: open cases for "Tümü", closed ones for "Kapalı"; each once a run.
    assert.deepEqual(await callsOf(h, "uyap_courts"), [
      { category: "1", unitType: "0920", closed: false },
      { category: "1", unitType: "0920", closed: true },
      { category: "0", unitType: "0901", closed: false },
    ]);
    assert.deepEqual(await h.page.$$eval("#uyap-court option", (os) => os.map((o) => [o.value, o.textContent, o.selected])),
      [["", "Tüm mahkemeler (2)", false], ["1002", "İstanbul 2. Asliye Ceza", true], ["1003", "İstanbul 3. Asliye Ceza", false]]);

    // Another party kind empties every party field; the backend's own check is shown.
    await h.page.selectOption("#uyap-party", "person");
    await h.page.fill("#uyap-tckn", "12345678901");
    await h.page.selectOption("#uyap-party", "institution");
    await h.page.selectOption("#uyap-party", "person");
    assert.equal(await h.page.inputValue("#uyap-tckn"), "");
    assert.equal(await h.page.$eval("#uyap-tckn", (e) => e.pattern), "\\d{11}");
    await h.page.fill("#uyap-first", "Ali");
    await h.page.evaluate(() => window.__fakeBridge.queue("uyap_search", [{ error: "Ad ile birlikte soyadı da girin." }]));
    await search(h);
    assert.equal(await flashText(h), "Ad ile birlikte soyadı da girin.");

    // The rows: newest first, the status from its text or code, "İlk derece" only when named.
    await h.page.evaluate((c) => (window.__fakeBridge.answers.uyap_search = c), CASES);
    await search(h);
    assert.deepEqual(await texts(h, "#uyap-cases th"), ["Birim", "Dosya No", "Dosya Türü", "Dosya Durumu", "Dosya Açılış Tarihi", ""]);
    assert.deepEqual(await h.page.$$eval("#uyap-cases tbody tr", (trs) => trs.map((tr) => Array.from(tr.cells, (c) => c.textContent))), [
      ["Ankara 1. Tüketici Mahkemesi", "2024/9 Esas", "", "Karar verildi", "15.05.2024 10:00", "Aç"],
      ["İstanbul 3. Asliye Hukuk Mahkemesi", "2024/55 Esas", "Hukuk Dava Dosyası", "Açık", "01.03.2024", "Aç"],
      ["İstanbul 2. İş Mahkemesi", "2023/12 Esas", "İş Davası", "Kapalı", "02.11.2023", "Aç"],
    ]);
    const local = await h.page.evaluate((rows) => __page.normalizeCaseRows([{ ...rows[0], yerelMahkeme: "İstanbul 1. Asliye" }, { dosyaDurumKod: "1" }, {}]), CASES);
    assert.deepEqual(local.map((r) => [r._durum, r._acilis, r._acilisSort]), [["Açık", "01.03.2024", 202403010000], ["Kapalı", "", 0], ["Açık", "", 0]]);
    await keepScreenshot(h.page, "uyap-cases");
  }, { autoLogin: true });
});

test("the high courts: chambers with their counts, every chamber searched in turn, the court kept for the case", async () => {
  const chambers = [{ id: 11, name: "1. Hukuk Dairesi", count: 2 }, { id: "12", name: "2. Hukuk Dairesi", count: null }, { id: "13", name: "3. Hukuk Dairesi", count: 5 }];
  const file = (id, chamber) => ({ dosyaId: id, birimAdi: chamber, dosyaNo: "2024/1 E.", dosyaDurumu: "Derdest", yerelMahkeme: "İstanbul BAM 5. HD", dosyaAcilisTarihi: "02.01.2024" });
  await withUyap({ uyap_chambers: chambers }, async (h) => {
    await signedIn(h);
    await h.page.evaluate((f) => window.__fakeBridge.queue("uyap_chamber_files", [[f[0]], [], [f[1]]]), [file(7001, "1. Hukuk Dairesi"), file(7003, "3. Hukuk Dairesi")]);
    await h.page.selectOption("#uyap-category", "yargitay");
    await h.page.waitForFunction(() => document.querySelector("#uyap-court option").textContent.startsWith("Tüm daireler"));
    assert.deepEqual(await texts(h, "#uyap-court option"), ["Tüm daireler (3 daire, 7 dosya)", "1. Hukuk Dairesi (2)", "2. Hukuk Dairesi", "3. Hukuk Dairesi (5)"]);
    assert.deepEqual(await texts(h, "#uyap-search .uyap-label"), ["Yargı türü", "Daire"]);
    assert.equal(await text(h, ".uyap-hint"), "Yargıtay'da dosyanız olan daireler, dosya sayılarıyla listelenir. Bir daire seçin ya da «Tüm daireler» ile hepsini getirin.");
    await h.page.click("#uyap-search-submit");
    await h.page.waitForSelector("#uyap-cases tbody tr:nth-child(2)");
    assert.deepEqual(await callsOf(h, "uyap_chamber_files"), ["11", "12", "13"].map((chamber) => ({ court: "yargitay", chamber })));
    assert.deepEqual(await callsOf(h, "uyap_chambers"), [{ court: "yargitay" }]);
    assert.deepEqual(await texts(h, "#uyap-cases th"), ["Birim", "Dosya No", "İlk derece", "Dosya Türü", "Dosya Durumu", "Dosya Açılış Tarihi", ""]);
    await h.page.click('[data-open-case="1"]');
    await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "uyap_case"));
    assert.deepEqual(await callsOf(h, "uyap_case"), [{ caseId: "7003", court: "yargitay" }]);

    // A court without chambers of the lawyer's, and its search.
    await h.page.evaluate(() => window.__fakeBridge.answers.uyap_chambers = []);
    await h.page.selectOption("#uyap-category", "danistay");
    await h.page.waitForFunction(() => document.querySelector("#uyap-court option").textContent === "Bu mahkemede dosyanız bulunamadı");
    await h.page.click("#uyap-search-submit");
    await h.page.waitForFunction(() => !document.getElementById("uyap-search-submit").disabled && document.querySelector(".inline-flash"));
    assert.equal(await flashText(h), "Bu dairede dosyanız bulunamadı.");
    // Ordinary courts again: a case found there opens with no court.
    await h.page.evaluate((c) => (window.__fakeBridge.answers.uyap_search = c), CASES);
    await h.page.selectOption("#uyap-category", "1");
    assert.equal(await h.page.inputValue("#uyap-unit"), "0920");
    await search(h);
    await h.page.click('[data-open-case="1"]');
    await h.page.waitForSelector("#uyap-case .case-head");
    assert.deepEqual((await callsOf(h, "uyap_case")).slice(-1), [{ caseId: "5001", court: null }]);
  }, { autoLogin: true });
});

const openRow = async (h, at) => {
  await h.page.click(`[data-open-case="${at}"]`);
  await h.page.waitForFunction(() => document.querySelector("#uyap-case .case-head") && !document.querySelector("[data-open-case] .spinner"));
};
const tabs = (h) => h.page.$$eval("#uyap-case .case-tab", (ts) => ts.map((t) => (t.classList.contains("case-tab-current") ? "*" : "") + t.textContent));
const tab = (h, id) => h.page.click(`[data-case-tab="${id}"]`);

test("an open case: its tabs, a failed section, its documents downloaded, its summary, another case", async () => {
  await withUyap({ uyap_search: CASES }, async (h) => {
    await signedIn(h);
    await search(h);
    // Opening: the row's spinner, the other rows off, the panel waiting.
    await h.page.evaluate(() => window.__fakeBridge.hold("uyap_case"));
    await h.page.click('[data-open-case="1"]');
    assert.deepEqual(await texts(h, "[data-open-case]"), ["Aç", "Açılıyor…", "Aç"]);
    assert.deepEqual(await h.page.$$eval("[data-open-case]", (bs) => bs.map((b) => b.disabled)), [true, true, true]);
    assert.equal(await text(h, "#uyap-case"), "Dosya açılıyor…");
    await h.page.evaluate((r) => window.__fakeBridge.release("uyap_case", r), RECORDS[5001]);
    await h.page.evaluate(() => window.__fakeBridge.unhold("uyap_case"));
    await h.page.waitForSelector("#uyap-case .case-head");
    assert.deepEqual(await callsOf(h, "uyap_case"), [{ caseId: "5001", court: null }]);
    assert.deepEqual(await texts(h, "#uyap-case .case-head-text p"), ["İstanbul 3. Asliye Hukuk Mahkemesi", "2024/55 Esas · Açık"]);
    assert.deepEqual(await tabs(h), ["*Ayrıntı", "Taraflar 2", "Safahat", "Evraklar 4", "Tahsilat / Reddiyat 3"]);
    assert.ok(await h.page.$eval("#uyap-cases tbody tr:nth-child(2)", (tr) => tr.classList.contains("case-row-open")));
    assert.deepEqual(await texts(h, "#uyap-case .case-kv > *"), ["Dosya no", "2024/55", "Harc tutari", "1.234,56 TL", "Faiz orani", "9"]);
    await tab(h, "safahat_bilgileri");
    assert.equal(await text(h, "#uyap-case-body .note-amber"), PROCEEDINGS_REFUSED);
    await tab(h, "tahsilat_reddiyat_bilgileri");
    assert.deepEqual(await texts(h, "#uyap-case-body .case-subhead, #uyap-case-body .case-empty"), ["Tahsilatlar", "Reddiyatlar", "Reddiyatlar yok.", "Harçlar"]);
    assert.deepEqual(await texts(h, "#uyap-case-body tbody td"), ["1.500,00 TL", "01.04.2024", "Başvurma Harcı", "427,60 TL", "Peşin Harç", "80,70 TL"]);

    // A document downloaded: the case's id and the document's as text, the label with the summary.
    await tab(h, "evrak_bilgileri");
    await keepScreenshot(h.page, "uyap-case");
    await h.page.click('#doc-list tr[data-key="102"] .doc-one');
    await h.page.waitForSelector('#doc-list tr[data-key="102"] .doc-done');
    const [download] = await callsOf(h, "uyap_download");
    assert.deepEqual({ ...download, label: { ...download.label, info: null } }, {
      caseId: "5001", documentId: "102",
      label: { case: "İstanbul 3. Asliye Hukuk Mahkemesi 2024/55 Esas", date: "2024-03-10", kind: "Tebligat Mazbatası", description: "", owner: "AYŞE YILMAZ", info: null },
    });
    assert.equal(download.label.info, [
      "# İstanbul 3. Asliye Hukuk Mahkemesi 2024/55 Esas",
      "",
      "- **Kaynak:** AVUKAT PORTAL (UYAP)",
      "- **Avukat:** AYŞE YILMAZ",
      "- **Güncellendi:** 05.03.2026 14:05",
      "",
      "## Ayrıntı",
      "",
      "- **Dosya no:** 2024/55\n- **Harc tutari:** 1.234,56 TL\n- **Faiz orani:** 9",
      "",
      "## Taraflar",
      "",
      "| Rol | Ad | Kişi / kurum | Vekil |\n|---|---|---|---|\n| Davacı | Ayşe Kaya | Kişi | Av. Ayşe Yılmaz |\n| Davalı | Örnek / Ticaret A.Ş. | Kurum |  |",
      "",
      "## Safahat",
      "",
      "_Kayıt yok._",
      "",
      "## Evraklar",
      "",
      "| Tarih | Evrak | Açıklama | Klasör |\n|---|---|---|---|\n" +
        "| 2024-03-10 | Tebligat Mazbatası |  | Dava Dosyası |\n| 2024-03-10 | Tebligat Mazbatası |  | Dava Dosyası |\n" +
        "| 2024-03-01 | Dava Dilekçesi | Alacak | Dava Dosyası |\n| 2024-03-01 | Dava Dilekçesi - Ek 1 (Vekaletname) | Vekaletname | Dava Dosyası |",
      "",
      "## Tahsilat / Reddiyat",
      "",
      "### Tahsilatlar\n\n| Tahsilat tutari | Tahsilat tarihi |\n|---|---|\n| 1.500,00 TL | 01.04.2024 |\n\n" +
        "### Reddiyatlar\n\n_Kayıt yok._\n\n" +
        "### Harçlar\n\n| Harc turu | Harc tutari |\n|---|---|\n| Başvurma Harcı | 427,60 TL |\n| Peşin Harç | 80,70 TL |",
      "",
    ].join("\n"));
    assert.equal(await flashText(h), "Evrak kaydedildi: evrak.pdf");

    // Opened again, the case keeps its tab; another case without parties opens on its first section.
    await openRow(h, 1);
    assert.equal((await tabs(h)).find((t) => t.startsWith("*")), "*Evraklar 4");
    await openRow(h, 2);
    assert.deepEqual(await tabs(h), ["*Safahat 1", "Evraklar 1"]);
    assert.deepEqual(await texts(h, "#uyap-case-body tbody td"), ["02.11.2023", "Dava açıldı", "", "Tevzi"]);
    // The same document key in another case is no mark here, and the first case keeps its mark.
    await tab(h, "evrak_bilgileri");
    assert.deepEqual(await texts(h, "#doc-list .case-action"), ["İndir"]);
    assert.equal(await h.page.$$eval("#doc-list .doc-check", (cs) => cs.length), 1);
    await openRow(h, 1);
    await tab(h, "evrak_bilgileri");
    assert.equal(await text(h, '#doc-list tr[data-key="102"] .case-action'), "✓ İndirildi");

    // "Sohbete aktar": the case with its summary, to a new chat tab.
    await h.page.click("#uyap-to-chat");
    await h.page.waitForFunction(() => window.__page.state.currentScreen === "chat");
    const [attached] = await callsOf(h, "chat_attach_case");
    assert.deepEqual([attached.source, attached.label.case, attached.label.kind, attached.label.date], ["UYAP", "İstanbul 3. Asliye Hukuk Mahkemesi 2024/55 Esas", "", ""]);
    assert.match(attached.label.info, /^# İstanbul 3\. Asliye Hukuk Mahkemesi 2024\/55 Esas\n/);
    // Back on the screen, "✕ Kapat" closes the case.
    await enter(h);
    await h.page.click("#uyap-case-close");
    assert.equal(await h.page.$("#uyap-case"), null);
  }, { autoLogin: true, clock: T0 });
});

test("a case older than 40 minutes is loaded again by the timer and before a download", async () => {
  await withUyap({ uyap_search: CASES }, async (h) => {
    await signedIn(h);
    await search(h);
    await openRow(h, 1);
    await tab(h, "evrak_bilgileri");
    await h.page.clock.runFor(40 * 60_000);
    assert.equal(await count(h, "uyap_case"), 1, "not stale yet");
    await h.page.clock.runFor(60_000);
    await h.page.waitForFunction(() => window.__fakeBridge.calls.filter((c) => c.cmd === "uyap_case").length === 2);
    // The panel is drawn again on its tab; elsewhere the timer loads nothing.
    await h.page.waitForSelector("#doc-list");
    await h.page.click("[data-nav=library]");
    await h.page.clock.runFor(45 * 60_000);
    assert.equal(await count(h, "uyap_case"), 2);
    await enter(h);
    // The document is gone from the portal's list: the download refuses it after the reload.
    await h.page.evaluate(() => {
      const record = structuredClone(window.__records[5001]);
      record.evrak_bilgileri.tumEvraklar["Dava Dosyası"].splice(1, 1);
      window.__records[5001] = record;
    });
    await clearCalls(h);
    await h.page.click('#doc-list tr[data-key="102"] .doc-one');
    await h.page.waitForFunction(() => document.querySelector(".inline-flash"));
    assert.deepEqual((await h.page.evaluate(() => window.__fakeBridge.calls.map((c) => c.cmd))).filter((c) => c.startsWith("uyap_") && c !== "uyap_status"), ["uyap_case"]);
    assert.equal(await flashText(h), "Evrak UYAP'taki güncel listede bulunamadı. Dosyayı yeniden açın.");
    // Fresh now: the next download goes out at once.
    await h.page.click('#doc-list tr[data-key="103"] .doc-one');
    await h.page.waitForSelector('#doc-list tr[data-key="103"] .doc-done');
    assert.deepEqual((await h.page.evaluate(() => window.__fakeBridge.calls.map((c) => c.cmd))).filter((c) => c.startsWith("uyap_") && c !== "uyap_status"), ["uyap_case", "uyap_download"]);
  }, { autoLogin: true, clock: T0 });
});

test("a status answer held up by a download: the search still draws busy, a second click starts nothing", async () => {
  await withUyap({ uyap_search: CASES }, async (h) => {
    await signedIn(h);
    await h.page.evaluate(() => {
      window.__fakeBridge.hold("uyap_status");
      window.__fakeBridge.hold("uyap_search");
    });
    await leaveAndEnter(h);
    assert.equal(await h.page.evaluate(() => window.__fakeBridge.pending("uyap_status")), 1);
    await h.page.click("#uyap-search-submit");
    assert.deepEqual(await h.page.$eval("#uyap-search-submit", (b) => [b.disabled, b.textContent.trim()]), [true, "Aranıyor…"]);
    assert.ok(await h.page.$eval("#uyap-category", (s) => s.disabled));
    await h.page.evaluate(() => document.getElementById("uyap-search").requestSubmit());
    assert.equal(await count(h, "uyap_search"), 1);
    await h.page.evaluate((c) => window.__fakeBridge.release("uyap_search", c), CASES);
    await h.page.waitForSelector('[data-open-case="0"]:not([disabled])');
    // Opening while the status still waits: drawn at once, and one opening at a time.
    await h.page.evaluate(() => window.__fakeBridge.hold("uyap_case"));
    await h.page.click('[data-open-case="1"]');
    assert.equal(await text(h, '[data-open-case="1"]'), "Açılıyor…");
    await h.page.evaluate(() => document.querySelector('[data-open-case="0"]').click());
    assert.equal(await count(h, "uyap_case"), 1);
    // The status answers at last: signed out now, the next drawing is the login.
    await h.page.evaluate(() => {
      window.__session = false;
      while (window.__fakeBridge.pending("uyap_status") > 0) window.__fakeBridge.release("uyap_status", false);
    });
    await h.page.waitForSelector("#uyap-login-form");
  }, { autoLogin: true });
});

test("disconnecting: asked first, then the login without an automatic attempt and without the marks", async () => {
  await withUyap({ uyap_search: CASES }, async (h) => {
    await signedIn(h);
    await search(h);
    await openRow(h, 1);
    await tab(h, "evrak_bilgileri");
    await h.page.click('#doc-list tr[data-key="102"] .doc-one');
    await h.page.waitForSelector('#doc-list tr[data-key="102"] .doc-done');
    await h.page.click("#uyap-disconnect");
    assert.equal(await text(h, "#uyap-confirm p"), "UYAP oturumu kapanır ve kayıtlı PIN silinir; yeniden bağlanmak için giriş yapmanız gerekir.");
    await h.page.click("#uyap-disconnect-no");
    assert.equal(await h.page.$eval("#uyap-confirm", (b) => b.hidden), true);
    await h.page.click("#uyap-disconnect");
    await h.page.click("#uyap-disconnect-yes");
    await h.page.waitForSelector("#uyap-login-form");
    assert.deepEqual([await count(h, "uyap_disconnect"), await count(h, "uyap_auto_login")], [1, 1]);
    // Signed in again: no cases, no open case, and the document is no longer marked.
    await h.page.fill("#uyap-pin", "1234");
    await h.page.click("#uyap-login-submit");
    await signedInScreen(h);
    assert.equal(await text(h, "#uyap-cases .case-empty"), "Henüz dosya yok. Yukarıdaki ölçütlerle arama yapın.");
    await search(h);
    await openRow(h, 1);
    assert.equal((await tabs(h)).find((t) => t.startsWith("*")), "*Ayrıntı");
    await tab(h, "evrak_bilgileri");
    assert.equal(await text(h, '#doc-list tr[data-key="102"] .case-action'), "İndir");
    // A failed deletion of the stored login is shown; the session has ended all the same.
    await h.page.evaluate(() => {
      window.__session = false;
      window.__fakeBridge.queue("uyap_disconnect", [{ error: "Anahtar zincirinden silinemedi: kilitli" }]);
    });
    await h.page.click("#uyap-disconnect");
    await h.page.click("#uyap-disconnect-yes");
    await h.page.waitForSelector("#uyap-login-form");
    assert.equal(await flashText(h), "Anahtar zincirinden silinemedi: kilitli");
  }, { autoLogin: true });
});
