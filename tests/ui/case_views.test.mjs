// The case views of the judiciary screens in headless Chromium with the fake
// bridge: the flattening of a UYAP document tree, the document list's
// filter, sort and selection, the sequential download with its failure,
// waits, notification and flashes, the texts of portal values, the tables
// and the Markdown summary, the labels of downloads and sending to chat.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { openPage, shutdown, keepScreenshot } from "./harness.mjs";
import { backgroundAnswers, callsOf, flashText, readyInfo } from "./screen_fixtures.mjs";

after(shutdown);

// 05.03.2026 14:05 in Istanbul.
const T0 = "2026-03-05T14:05:00+03:00";

async function withPage(answers, body, options = {}) {
  const h = await openPage({ ...backgroundAnswers, ...answers }, options);
  try {
    await h.page.waitForSelector("#screen", { timeout: 20000 });
    await body(h);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
}

// A lawyer-portal document tree: a document listed in two folders, two
// documents of one kind on one day, a record without an id, the portal's
// last-20 folder, attachments numbered by `sira` or by position.
const TREE = {
  tumEvraklar: {
    "Dava Dosyası": [
      {
        evrakId: 101, birimEvrakNo: "2024/55", tur: "Dava Dilekçesi", aciklama: "Alacak davası", sistemeGonderildigiTarih: "2024-03-01 10:15:00",
        ekEvrakListesi: [{ evrakId: 1013, sira: 3, ekTuru: "Vekaletname" }, { evrakId: 1011, ekTuru: "Dekont" }, { evrakId: null, ekTuru: "Kayıp" }, { evrakId: 1010, sira: "1" }],
      },
      { evrakId: 102, tur: "Tebligat Mazbatası", aciklama: "", sistemeGonderildigiTarih: "2024-04-10" },
      { evrakId: 103, tur: "Tebligat Mazbatası", aciklama: "", sistemeGonderildigiTarih: "2024-04-10" },
      { tur: "Kimliksiz", sistemeGonderildigiTarih: "2024-05-01" },
    ],
    son20Evrak: [{ evrakId: 999, tur: "Son evrak", sistemeGonderildigiTarih: "2030-01-01" }],
    "Gelen Evrak": [
      { evrakId: 101, tur: "Dava Dilekçesi", sistemeGonderildigiTarih: "2024-03-01" },
      {
        evrakId: 104, tur: "Bilirkişi Raporu", aciklama: "Hesap raporu", sistemeGonderildigiTarih: "2024-02-01",
        ekEvrakListesi: [{ evrakId: 1041, sira: 0 }, { evrakId: 1042, sira: 0, ekTuru: "Hesap tablosu" }],
      },
      { evrakId: "105", sistemeGonderildigiTarih: "2024-01-15", ekEvrakListesi: [{ evrakId: "1051" }] },
    ],
  },
};

test("a UYAP document tree: each document once, attachments under their parent, newest first", async () => {
  await withPage({}, async (h) => {
    const rows = await h.page.evaluate((tree) =>
      __page.flattenUyapDocuments(tree).map((r) => [__page.documentKey(r), r.tur ?? null, r.aciklama ?? null, r.grup, r.tarih, r.birimEvrakNo ?? null, r._parent ?? null, r._ek ?? null]),
    TREE);
    assert.deepEqual(rows, [
      ["102", "Tebligat Mazbatası", "", "Dava Dosyası", "2024-04-10", null, null, null],
      ["103", "Tebligat Mazbatası", "", "Dava Dosyası", "2024-04-10", null, null, null],
      ["101", "Dava Dilekçesi", "Alacak davası", "Dava Dosyası", "2024-03-01", "2024/55", null, null],
      ["1010", "Dava Dilekçesi - Ek 1", "", "Dava Dosyası", "2024-03-01", "2024/55-ek1", "101", 1],
      ["1011", "Dava Dilekçesi - Ek 2 (Dekont)", "Dekont", "Dava Dosyası", "2024-03-01", "2024/55-ek2", "101", 2],
      ["1013", "Dava Dilekçesi - Ek 3 (Vekaletname)", "Vekaletname", "Dava Dosyası", "2024-03-01", "2024/55-ek3", "101", 3],
      ["104", "Bilirkişi Raporu", "Hesap raporu", "Gelen Evrak", "2024-02-01", null, null, null],
      ["1041", "Bilirkişi Raporu - Ek 1", "", "Gelen Evrak", "2024-02-01", null, "104", 1],
      ["1042", "Bilirkişi Raporu - Ek 2 (Hesap tablosu)", "Hesap tablosu", "Gelen Evrak", "2024-02-01", null, "104", 2],
      ["105", null, null, "Gelen Evrak", "2024-01-15", null, null, null],
      ["1051", "Evrak - Ek 1", "", "Gelen Evrak", "2024-01-15", null, "105", 1],
    ]);
    // Without an id the key is the unit's number with kind and date, else folder, kind, date and description.
    const keys = await h.page.evaluate(() => [
      __page.documentKey({ birimEvrakNo: "2024/7", tur: "Karar", tarih: "2024-01-02", grup: "G" }),
      __page.documentKey({ grup: "Ekler", tur: "Rapor", tarih: null, aciklama: "a|b" }),
      __page.documentKey({ partId: 77, grup: "Ek" }),
      __page.downloadedKey(5001, "102"),
      __page.flattenUyapDocuments({ tumEvraklar: [] }).length + __page.flattenUyapDocuments(null).length,
    ]);
    assert.deepEqual(keys, ["2024/7|Karar|2024-01-02", "Ekler|Rapor||a|b", "77", "5001|102", 0]);
  });
});

// A document list drawn in the screen with a state of the page's own; its
// downloads go through the fake bridge's uyap_download.
async function drawList(h, { downloaded = [] } = {}) {
  await h.page.evaluate(({ tree, downloaded }) => {
    const rows = __page.flattenUyapDocuments(tree);
    const state = {
      downloaded: new Set(downloaded),
      selected: new Set(),
      busy: "",
      query: "",
      sort: null,
      scope: "5001",
      rerender() {
        document.getElementById("screen").innerHTML = `<div class="card" id="docs-card">${__page.renderDocumentList(state, rows)}</div>`;
        __page.wireDocumentList(state, rows);
      },
      download: (key) => __page.invokeCounted("uyap_download", { key }),
      runs: 0,
      afterRun() {
        state.runs++;
      },
    };
    window.__docs = state;
    state.rerender();
  }, { tree: TREE, downloaded });
}

// The list as the user reads it: each row's key, tick and last cell; the bar.
const listShown = (h) =>
  h.page.evaluate(() => ({
    rows: Array.from(document.querySelectorAll("#doc-list tr[data-key]"), (tr) => {
      const box = tr.querySelector(".doc-check");
      const tick = box ? (box.checked ? "x" : "_") + (box.disabled ? "!" : "") : "-";
      return `${tr.dataset.key} ${tick} ${tr.querySelector(".case-action").textContent}`;
    }),
    count: document.querySelector(".doc-count")?.textContent ?? null,
    button: document.getElementById("doc-download-selected")?.textContent.trim() ?? null,
    all: document.getElementById("doc-select-all") ? [document.getElementById("doc-select-all").checked, document.getElementById("doc-select-all").disabled] : null,
    marks: Array.from(document.querySelectorAll(".doc-sort"), (b) => b.textContent),
    empty: document.querySelector("#doc-list .case-empty")?.textContent ?? null,
  }));
const keysShown = async (h) => (await listShown(h)).rows.map((r) => r.split(" ")[0]);
const tick = (h, key) => h.page.click(`#doc-list tr[data-key="${key}"] .doc-check`);

test("the document list: filter, sort by kind and date, selection with attachments", async () => {
  await withPage({}, async (h) => {
    await drawList(h, { downloaded: ["5001|1013", "4000|102"] });
    const first = await listShown(h);
    // A document saved from another case is no mark here.
    assert.equal(first.rows[0], "102 _ İndir");
    assert.equal(first.rows[5], "1013 - ✓ İndirildi");
    assert.deepEqual([first.count, first.button, first.all, first.marks], ["0 seçili", "Seçilenleri indir", [false, false], ["Tarih ↕", "Evrak ↕"]]);
    assert.equal(await h.page.$eval('#doc-list tr[data-key="1011"] td:nth-child(3)', (td) => td.textContent), "↳ Ek 2");
    assert.ok(await h.page.$eval('#doc-list tr[data-key="1011"]', (tr) => tr.classList.contains("doc-attachment")));
    assert.equal(await h.page.getAttribute('.doc-sort[data-sort="tur"]', "title"), "Sıralamak için tıklayın");

    // A word only an attachment holds keeps its parent with all its attachments.
    await h.page.fill("#doc-filter", "HESAP TABLOSU");
    assert.deepEqual(await keysShown(h), ["104", "1041", "1042"]);
    assert.equal(await h.page.evaluate(() => document.activeElement.id), "doc-filter");
    await h.page.fill("#doc-filter", "yok böyle");
    assert.equal((await listShown(h)).empty, "Aramanızla eşleşen evrak yok.");
    await h.page.fill("#doc-filter", "");

    // "Evrak" up, then down; "Tarih" starts newest first. Attachments stay under their parent.
    const sorts = [
      ["tur", ["105", "1051", "104", "1041", "1042", "101", "1010", "1011", "1013", "102", "103"], ["Tarih ↕", "Evrak ▲"]],
      ["tur", ["102", "103", "101", "1010", "1011", "1013", "104", "1041", "1042", "105", "1051"], ["Tarih ↕", "Evrak ▼"]],
      ["tarih", ["102", "103", "101", "1010", "1011", "1013", "104", "1041", "1042", "105", "1051"], ["Tarih ▼", "Evrak ↕"]],
      ["tarih", ["105", "1051", "104", "1041", "1042", "101", "1010", "1011", "1013", "102", "103"], ["Tarih ▲", "Evrak ↕"]],
    ];
    for (const [column, order, marks] of sorts) {
      await h.page.click(`.doc-sort[data-sort="${column}"]`);
      const s = await listShown(h);
      assert.deepEqual([s.rows.map((r) => r.split(" ")[0]), s.marks], [order, marks], column);
    }

    // A parent ticks its attachments, and leaves a downloaded one alone; unticking frees them.
    await tick(h, "101");
    assert.deepEqual(await h.page.evaluate(() => [...__docs.selected].sort()), ["101", "1010", "1011"]);
    assert.equal((await listShown(h)).count, "3 seçili");
    await tick(h, "1010");
    await tick(h, "101");
    assert.deepEqual(await h.page.evaluate(() => [...__docs.selected]), []);
    // "Tümünü seç" takes the rows shown and not yet downloaded.
    await h.page.fill("#doc-filter", "dilekçe");
    await h.page.check("#doc-select-all");
    assert.deepEqual(await h.page.evaluate(() => [...__docs.selected].sort()), ["101", "1010", "1011"]);
    assert.deepEqual((await listShown(h)).all, [true, false]);
    await h.page.uncheck("#doc-select-all");
    assert.equal((await listShown(h)).count, "0 seçili");
    await keepScreenshot(h.page, "case-documents");
  });
});

test("a long list draws its rows in parts as it is scrolled, and works on all of them", async () => {
  await withPage({}, async (h) => {
    await h.page.evaluate(() => {
      const records = Array.from({ length: 250 }, (_, i) => ({ evrakId: 1000 + i, tur: i % 2 ? "Ara Karar" : "Tebligat", sistemeGonderildigiTarih: "2024-03-01" }));
      const rows = __page.flattenUyapDocuments({ tumEvraklar: { Gelen: records } });
      const state = { downloaded: new Set(), selected: new Set(), busy: "", query: "", sort: null, scope: "1" };
      state.rerender = () => {
        document.getElementById("screen").innerHTML = `<div class="card" id="docs-card">${__page.renderDocumentList(state, rows)}</div>`;
        __page.wireDocumentList(state, rows);
      };
      window.__docs = state;
      state.rerender();
    });
    const drawn = () => h.page.evaluate(() => [document.querySelectorAll("#doc-list tr[data-key]").length, !!document.querySelector(".doc-more")]);
    assert.deepEqual(await drawn(), [100, true]);
    // "Tümünü seç" takes the rows not drawn yet too.
    await h.page.check("#doc-select-all");
    assert.equal((await listShown(h)).count, "250 seçili");
    const scrollToEnd = () => h.page.evaluate(() => {
      const box = document.querySelector("#doc-list .case-table-box");
      box.scrollTop = box.scrollHeight;
    });
    await scrollToEnd();
    await h.page.waitForFunction(() => document.querySelectorAll("#doc-list tr[data-key]").length === 200);
    // A redraw keeps what was drawn, and the place in the list.
    const top = await h.page.evaluate(() => document.querySelector("#doc-list .case-table-box").scrollTop);
    await h.page.evaluate(() => document.querySelector('#doc-list tr[data-key="1150"] .doc-check').click());
    assert.deepEqual(await drawn(), [200, true]);
    assert.equal(await h.page.evaluate(() => document.querySelector("#doc-list .case-table-box").scrollTop), top);
    assert.equal((await listShown(h)).count, "249 seçili");
    await scrollToEnd();
    await h.page.waitForFunction(() => !document.querySelector(".doc-more"));
    assert.deepEqual(await drawn(), [250, false]);
    assert.ok(await h.page.$eval('#doc-list tr[data-key="1249"] .doc-check', (c) => c.checked), "a row drawn later shows its selection");
    // A new filter draws its first part again.
    const filtered = (q) => h.page.evaluate((q) => {
      const field = document.getElementById("doc-filter");
      field.value = q;
      field.dispatchEvent(new Event("input", { bubbles: true }));
      return document.querySelectorAll("#doc-list tr[data-key]").length;
    }, q);
    assert.equal(await filtered("ara karar"), 100);
    assert.equal(await filtered("ara karar 2024"), 0);
    assert.equal(await filtered(""), 100);
  });
});

test("downloads one after another: the filter, the waits, a failure, the notification and the flashes", async () => {
  const notifications = { enabled: true, downloads: true, always: true };
  const info = { ...readyInfo, settings: { ...readyInfo.settings, notifications } };
  const store = "/home/ayse/İndirilenler/Vadri Zelvo/AYŞE YILMAZ/AVUKAT PORTAL/2024-55";
  await withPage({ app_info: info }, async (h) => {
    await drawList(h);
    // Three selected, one hidden by the filter: two downloads, in the order shown.
    for (const key of ["103", "102", "1011"]) await tick(h, key);
    await h.page.fill("#doc-filter", "tebligat");
    await h.page.evaluate(() => window.__fakeBridge.hold("uyap_download"));
    await h.page.click("#doc-download-selected");
    await h.page.waitForFunction(() => window.__fakeBridge.pending("uyap_download") === 1);
    let s = await listShown(h);
    assert.deepEqual([s.button, s.rows[0], s.all], ["İndiriliyor (1/2)…", "102 x! İndir", [true, true]]);
    assert.ok(await h.page.$eval("#doc-list .doc-one", (b) => b.disabled));
    // A second run cannot start while one runs.
    await h.page.evaluate(() => __page.downloadDocuments(__docs, ["1011"]));
    await h.page.evaluate(() => window.__fakeBridge.emit("uyap-wait", 23));
    assert.equal((await listShown(h)).button, "UYAP sınırlaması nedeniyle bir süre bekleniyor (1/2)…");
    await h.page.evaluate((p) => window.__fakeBridge.release("uyap_download", `${p}/Tebligat Mazbatası 1.pdf`), store);
    await h.page.waitForFunction(() => window.__fakeBridge.pending("uyap_download") === 1 && document.getElementById("doc-download-selected").textContent.trim() === "İndiriliyor (2/2)…");
    await h.page.evaluate((p) => window.__fakeBridge.release("uyap_download", `${p}/Tebligat Mazbatası 2.pdf`), store);
    await h.page.waitForFunction(() => __docs.runs === 1);
    assert.deepEqual((await callsOf(h, "uyap_download")).map((a) => a.key), ["102", "103"]);
    s = await listShown(h);
    assert.deepEqual([s.rows, s.count], [["102 - ✓ İndirildi", "103 - ✓ İndirildi"], "1 seçili"]);
    assert.deepEqual([...(await h.page.evaluate(() => [...__docs.selected]))], ["1011"]);
    assert.equal(await flashText(h), `2 evrak kaydedildi: ${store}`);
    assert.deepEqual(await callsOf(h, "(notification)"), [{ title: "Evrak indirme tamamlandı", body: "2 evrak kaydedildi." }]);
    // The event after the run reaches no list.
    await h.page.evaluate(() => window.__fakeBridge.emit("uyap-wait", 5));
    assert.equal((await listShown(h)).button, "Seçilenleri indir");

    // One document: only its file name; no notification.
    await h.page.fill("#doc-filter", "");
    await h.page.evaluate(() => {
      window.__fakeBridge.unhold("uyap_download");
      window.__fakeBridge.queue("uyap_download", ["C:\\Evraklar\\2024-55\\Dekont.pdf"]);
    });
    await h.page.click('#doc-list tr[data-key="1011"] .doc-one');
    await h.page.waitForFunction(() => __docs.runs === 2);
    assert.equal(await flashText(h), "Evrak kaydedildi: Dekont.pdf");
    assert.equal((await callsOf(h, "(notification)")).length, 1);

    // Three selected, the second fails: the run stops with the count saved.
    await tick(h, "104");
    await h.page.evaluate((p) => window.__fakeBridge.queue("uyap_download", [`${p}/Bilirkişi Raporu.pdf`, { error: "UYAP'a ulaşılamadı: bağlantı koptu" }]), store);
    await h.page.click("#doc-download-selected");
    await h.page.waitForFunction(() => __docs.runs === 3);
    assert.equal(await flashText(h), "1 evrak kaydedildi, sonra hata: UYAP'a ulaşılamadı: bağlantı koptu");
    s = await listShown(h);
    assert.deepEqual(s.rows.slice(6, 9), ["104 - ✓ İndirildi", "1041 x İndir", "1042 x İndir"]);
    assert.equal(s.count, "2 seçili");
    assert.deepEqual((await callsOf(h, "uyap_download")).slice(-2).map((a) => a.key), ["104", "1041"]);
    // A failure at the first document shows the command's sentence alone.
    await h.page.evaluate(() => window.__fakeBridge.queue("uyap_download", [{ error: "Evrak indirilemedi (HTTP 500)." }]));
    await h.page.click('#doc-list tr[data-key="1041"] .doc-one');
    await h.page.waitForFunction(() => __docs.runs === 4);
    assert.equal(await flashText(h), "Evrak indirilemedi (HTTP 500).");
  }, { clock: T0 });
});

test("the background reading's reports go to the page's box and leave a fresh error standing", async () => {
  await withPage({}, async (h) => {
    await drawList(h);
    await h.page.evaluate(() => window.__fakeBridge.queue("uyap_download", ["/d/Tebligat.pdf", { error: "UYAP oturumu sona erdi. Lütfen yeniden giriş yapın." }]));
    await tick(h, "102");
    await tick(h, "103");
    await h.page.click("#doc-download-selected");
    await h.page.waitForFunction(() => __docs.runs === 1);
    const error = "1 evrak kaydedildi, sonra hata: UYAP oturumu sona erdi. Lütfen yeniden giriş yapın.";
    const flashes = () =>
      h.page.evaluate(() => ({
        inline: document.querySelector(".inline-flash")?.textContent ?? null,
        box: document.getElementById("flash").hidden ? null : document.getElementById("flash").textContent,
      }));
    assert.deepEqual(await flashes(), { inline: error, box: null });
    const status = (ok, message) => h.page.evaluate(([ok, message]) => window.__fakeBridge.emit("doc-status", { ok, message }), [ok, message]);
    await status(true, "Taranmış evrak okunuyor: Tebligat.pdf (1/3)");
    assert.deepEqual(await flashes(), { inline: error, box: null }, "a success gives way to the fresh error");
    await h.page.clock.runFor(5000);
    await status(true, "Taranmış evrak okundu: Tebligat.pdf");
    assert.deepEqual(await flashes(), { inline: error, box: "Taranmış evrak okundu: Tebligat.pdf" });
    await status(false, "Evrak okunamadı: Tebligat.pdf");
    await status(true, "Taranmış evrak okunuyor: Başka.pdf (1/1)");
    assert.deepEqual(await flashes(), { inline: error, box: "Evrak okunamadı: Tebligat.pdf" });
    // The list redrawn keeps its error beside it.
    await tick(h, "1011");
    assert.equal((await flashes()).inline, error);
  }, { clock: T0 });
});

test("portal values as the views show them: money, dates, labels and hidden fields", async () => {
  await withPage({}, async (h) => {
    const cases = [
      // value, field -> text
      ["1.234,56 TL", "tahsilatTutari", "1.234,56 TL"],
      [1234.5, "kalanBorc", "1.234,50 TL"],
      [" 12.500 tl ", "vekaletUcreti", "12.500,00 TL"],
      ["1234.5", "odemeMiktari", "1.234,50 TL"],
      [-0.004, "bakiye", "0,00 TL"],
      [-1500, "bakiye", "-1.500,00 TL"],
      [1500, "guncelBorc", "1.500,00 TL"],
      ["Peşin", "odemeBedeli", "Peşin"],
      [true, "harcTutari", "true"],
      ["", "harcTutari", ""],
      // A money word with a code, kind, count, date, name, rate, percentage, day, period or quantity.
      ["Başvurma Harcı", "harcTuru", "Başvurma Harcı"],
      [9, "faizOrani", "9"],
      [12, "faizYuzdesi", "12"],
      [30, "odemeGunu", "30"],
      [15, "itirazSuresi", "15"],
      [2, "harcAdet", "2"],
      ["0920", "harcKod", "0920"],
      ["4711", "tahsilatNo", "4711"],
      [4711, "borcId", "4711"],
      // Dates.
      ["Mar 5, 2024 12:00:00 AM", "dosyaAcilisTarihi", "05.03.2024"],
      ["Mar 5, 2024 12:00:00 PM", "kararTarihi", "05.03.2024 12:00"],
      ["Dec 31, 2023 11:59:07 PM", "x", "31.12.2023 23:59"],
      ["Jan 9, 2024 7:05 AM", "x", "09.01.2024 07:05"],
      ["Feb 29, 2024", "x", "29.02.2024"],
      ["Feb 30, 2024", "x", "Feb 30, 2024"],
      ["Foo 5, 2024", "x", "Foo 5, 2024"],
      [{ date: { day: 5, month: 3, year: 2024 }, time: { hour: 9, minute: 7 } }, "safahatTarihi", "05.03.2024 09:07"],
      [{ date: { day: "1", month: "12", year: "2023" } }, "tarih", "01.12.2023"],
      // Nothing for null and other records; text trimmed.
      [null, "adi", ""],
      [{ a: 1 }, "adi", ""],
      [["x"], "adi", ""],
      ["  Ali  ", "adi", "Ali"],
    ];
    const got = await h.page.evaluate((list) => list.map(([v, f]) => __page.formatValue(v, f)), cases);
    assert.deepEqual(got, cases.map((c) => c[2]));

    const other = await h.page.evaluate(() => ({
      labels: ["dosyaAcilisTarihi", "taraf_adi", "ilk2Derece", "Rol", "x"].map(__page.keyLabel),
      dates: [
        "5/3/2024 14:30", "05.03.2024", "2024-03-05", { date: { day: 5, month: 3, year: 2024 } },
        { date: { day: 5, month: 3, year: 2024 }, time: { hour: 16 } }, null,
      ].map(__page.parseUyapDate),
      numbers: ["2024-03-05T00:00", "Tarih: 5.3.2024", "05/03/2024", "2024", ""].map(__page.dateNumber),
      lists: [[{ a: 1 }, 2, "x", null, [3]], { a: 1 }, "x", null].map((v) => __page.objectList(v).length),
      cells: [null, { a: 1 }, 0, false, "<b>"].map(__page.valueText),
    }));
    assert.deepEqual(other, {
      labels: ["Dosya acilis tarihi", "Taraf adi", "İlk2 derece", "Rol", "X"],
      dates: [
        { text: "05.03.2024 14:30", sort: 202403051430 },
        { text: "05.03.2024", sort: 202403050000 },
        { text: "2024-03-05", sort: 0 },
        { text: "05.03.2024", sort: 202403050000 },
        { text: "05.03.2024 16:00", sort: 202403051600 },
        { text: "", sort: 0 },
      ],
      numbers: [20240305, 20240305, 20240305, 0, 0],
      lists: [1, 1, 0, 0],
      cells: ["", "", "0", "false", "&lt;b&gt;"],
    });
  });
});

test("tables, labelled values and Markdown: status pills, hidden fields, escaping, pipes", async () => {
  await withPage({}, async (h) => {
    const r = await h.page.evaluate(() => {
      const draw = (html) => {
        document.getElementById("screen").innerHTML = html;
        return document.getElementById("screen");
      };
      const rows = [
        { birimAdi: "<img src=x onerror=alert(1)>", _durum: "Açık" },
        { birimAdi: "İstanbul 2. İş", _durum: "KARARA ÇIKTI" },
        { birimAdi: "Ankara", _durum: "Düşme" },
        { birimAdi: "İzmir", _durum: "" },
      ];
      const table = draw(__page.renderTable(rows, [["birimAdi", "Birim"], ["_durum", "Durum"]], {
        selected: (row) => row.birimAdi === "Ankara",
        action: () => "<button>Aç</button>",
      }));
      const pills = Array.from(table.querySelectorAll("tbody tr"), (tr) => tr.querySelector(".status-pill")?.className ?? null);
      const heads = Array.from(table.querySelectorAll("th"), (th) => th.textContent);
      const open = Array.from(table.querySelectorAll("tbody tr"), (tr) => tr.classList.contains("case-row-open"));
      const img = table.querySelectorAll("img").length;
      const firstCell = table.querySelector("tbody td").textContent;
      const empty = draw(__page.renderTable([], [["a", "A"]], { empty: "Taraf bilgisi yok." })).innerHTML;
      const wide = { id: 7, sonuc: "ok", IsMock: true };
      for (let i = 1; i <= 10; i++) wide[`alan${i}`] = `d${i}`;
      const genericHeads = Array.from(draw(__page.genericTable([wide, { alan11: "sonra", harcTutari: "250" }], "Harçlar yok.")).querySelectorAll("th"), (th) => th.textContent);
      const kv = Array.from(draw(__page.keyValueView([{ id: 9, dosyaNo: "2024/55", kararTarihi: "Mar 5, 2024 12:00:00 AM", bos: "", nesne: { a: 1 } }])).querySelectorAll("dt, dd"), (e) => e.textContent);
      return {
        pills, heads, open, img, firstCell,
        empty: [empty],
        genericHeads,
        kv,
        kvEmpty: [__page.keyValueView(null), __page.keyValueView({ id: 1, sonuc: "x" })],
        md: __page.markdownTable(
          [{ tur: "Dava | Dilekçe", tarih: "Mar 5, 2024 12:00:00 AM", t: "a\n\n  b" }, { tur: "Karar" }],
          [["tarih", "Tarih"], ["tur", "Evrak"], [["bos", "t"], ""]],
        ),
        mdEmpty: __page.markdownTable([], [["a", "A"]]),
        kvMd: __page.keyValueMarkdown({ id: 1, dosyaNo: "2024/55", harcTutari: 250 }),
        kvMdEmpty: __page.keyValueMarkdown([]),
        genericMd: __page.genericMarkdownTable([{ id: 1, harcTuru: "Peşin | Harç", harcTutari: "1.234,5" }, { odeme: "" }]),
      };
    });
    assert.deepEqual(r.pills, ["status-pill status-green", "status-pill status-blue", "status-pill status-grey", null]);
    assert.deepEqual(r.heads, ["Birim", "Durum", ""]);
    assert.deepEqual(r.open, [false, false, true, false]);
    assert.deepEqual([r.img, r.firstCell], [0, "<img src=x onerror=alert(1)>"]);
    assert.deepEqual(r.empty, ['<p class="case-empty">Taraf bilgisi yok.</p>']);
    assert.deepEqual(r.genericHeads, ["Alan1", "Alan2", "Alan3", "Alan4", "Alan5", "Alan6", "Alan7", "Alan8"]);
    assert.deepEqual(r.kv, ["Dosya no", "2024/55", "Karar tarihi", "05.03.2024"]);
    assert.deepEqual(r.kvEmpty, ['<p class="case-empty">Ayrıntı bilgisi yok.</p>', '<p class="case-empty">Ayrıntı bilgisi yok.</p>']);
    assert.equal(r.md, ["| Tarih | Evrak |   |", "|---|---|---|", "| 05.03.2024 | Dava / Dilekçe | a b |", "|  | Karar |  |"].join("\n"));
    assert.equal(r.mdEmpty, "_Kayıt yok._");
    assert.equal(r.kvMd, "- **Dosya no:** 2024/55\n- **Harc tutari:** 250,00 TL");
    assert.equal(r.kvMdEmpty, "_Kayıt yok._");
    assert.equal(r.genericMd, ["| Harc turu | Harc tutari |", "|---|---|", "| Peşin / Harç | 1.234,50 TL |", "|  |  |"].join("\n"));
  });
});

test("the summary, the owner and the label of a download", async () => {
  const signedIn = { ...readyInfo, profile: { name: "Av. Deniz İnce" } };
  await withPage({ app_info: signedIn }, async (h) => {
    const r = await h.page.evaluate(() => {
      const owners = [];
      __page.uyapState.user = { adi: "ali", soyadi: "işık" };
      owners.push(__page.ownerName());
      __page.uyapState.user = { adi: " ", soyadi: null };
      owners.push(__page.ownerName());
      __page.state.appState.profile = null;
      owners.push(__page.ownerName());
      __page.uyapState.user = { adi: "Ayşe", soyadi: "Yılmaz" };
      return {
        owners,
        summary: __page.caseSummary("İstanbul 3. Asliye Hukuk Mahkemesi 2024/55 Esas", "AVUKAT PORTAL (UYAP)", [
          ["Ayrıntı", "- **Dosya no:** 2024/55"],
          ["Taraflar", "_Kayıt yok._"],
        ]),
        bare: __page.caseSummary("Dosya", "UETS", []),
        labels: [
          __page.documentLabel("2024/55", { tarih: "2024-03-01", tur: "Dava Dilekçesi", aciklama: null, evrakId: 101 }, "# özet"),
          __page.documentLabel(7, { tarih: null, tur: "", aciklama: 12 }, undefined),
        ],
      };
    });
    assert.deepEqual(r.owners, ["ALİ İŞIK", "AV. DENİZ İNCE", "AVUKAT"]);
    assert.equal(r.summary, [
      "# İstanbul 3. Asliye Hukuk Mahkemesi 2024/55 Esas",
      "",
      "- **Kaynak:** AVUKAT PORTAL (UYAP)",
      "- **Avukat:** AYŞE YILMAZ",
      "- **Güncellendi:** 05.03.2026 14:05",
      "",
      "## Ayrıntı",
      "",
      "- **Dosya no:** 2024/55",
      "",
      "## Taraflar",
      "",
      "_Kayıt yok._",
      "",
    ].join("\n"));
    assert.equal(r.bare, "# Dosya\n\n- **Kaynak:** UETS\n- **Avukat:** AYŞE YILMAZ\n- **Güncellendi:** 05.03.2026 14:05\n");
    assert.deepEqual(r.labels, [
      { case: "2024/55", date: "2024-03-01", kind: "Dava Dilekçesi", description: "", owner: "AYŞE YILMAZ", info: "# özet" },
      { case: "7", date: "", kind: "Evrak", description: "12", owner: "AYŞE YILMAZ", info: null },
    ]);
  }, { clock: T0 });
});

test("a case sent to chat: a new tab with its folder; the tab limit and a refused attach", async () => {
  const folder = "/home/ayse/İndirilenler/Vadri Zelvo/AYŞE YILMAZ/AVUKAT PORTAL/2024-55";
  await withPage({ chat_attach_case: [folder], chat_folders: [folder] }, async (h) => {
    await h.page.evaluate(() => {
      __page.uyapState.user = { adi: "Ayşe", soyadi: "Yılmaz" };
      return __page.sendCaseToChat("UYAP", "2024/55 Esas", "# 2024/55 Esas\n");
    });
    const tab = await h.page.evaluate(() => ({ id: __page.currentTab.id, n: __page.chatTabs.length, screen: __page.state.currentScreen }));
    assert.deepEqual([tab.n, tab.screen], [2, "chat"]);
    assert.deepEqual(await callsOf(h, "chat_attach_case"), [{
      tab: tab.id, source: "UYAP",
      label: { case: "2024/55 Esas", date: "", kind: "", description: "", owner: "AYŞE YILMAZ", info: "# 2024/55 Esas\n" },
    }]);
    assert.equal(await flashText(h), "2024/55 Esas sohbete aktarıldı. Dosyanın bilgileri ve indirdiğiniz evraklar okunabilir; sorunuzu yazın.");

    // A refused attach: its sentence, the tab stays open, the screen stays.
    await h.page.evaluate(() => __page.setScreen("library"));
    await h.page.evaluate(() => window.__fakeBridge.queue("chat_attach_case", [{ error: "Klasör oluşturulamadı: izin yok" }]));
    await h.page.evaluate(() => __page.sendCaseToChat("UETS", "Tebligat", "# T\n"));
    assert.deepEqual([await flashText(h), await h.page.evaluate(() => [__page.chatTabs.length, __page.state.currentScreen])],
      ["Klasör oluşturulamadı: izin yok", [3, "library"]]);
    // At the tab limit nothing is attached.
    await h.page.evaluate(() => {
      while (__page.chatTabs.length < 5) __page.newChatTab();
      return __page.sendCaseToChat("UYAP", "2024/55 Esas", "# x\n");
    });
    assert.equal(await flashText(h), await h.page.evaluate(() => __page.tabLimitMessage));
    assert.equal((await callsOf(h, "chat_attach_case")).length, 2);
  });
});
