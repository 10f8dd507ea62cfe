// The UETS screen in headless Chromium with the fake bridge standing in for
// the backend's UETS commands: its times read, shown and counted in Türkiye
// time under other computers' zones, a message's title, document rows and
// details, the login in two steps with a stored login, the folders and
// messages, an open message with its served date, documents, details and
// evidence, hostile markup kept as text, and disconnecting.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { openPage, readyAnswers, shutdown, keepScreenshot } from "./harness.mjs";
import { callsOf, clearCalls, flashText } from "./screen_fixtures.mjs";

after(shutdown);

const STORE = "/home/ayse/İndirilenler/Vadri Zelvo/AYŞE YILMAZ/UETS";
const FOLDERS = [
  { folder_id: 11, folder_name: "Gelen Kutusu", total_count: 2 },
  { folder_id: "12", folder_name: "", total_count: null },
];
const COURT = "İstanbul 3. Asliye Hukuk Mahkemesi";
const MESSAGES = [
  { messages_id: 9001, subject: `Tebligat Bölümü ${COURT} [ 2024/55 Esas ]`, sender_name: COURT, recipient_name: "Av. Ayşe Yılmaz",
    inserttime: "2023-02-28 10:00:00", updatetime: 1677657600, status: "read", type: "incoming", size: 204800, reference_id: "RB123", folders_id: 11 },
  { messages_id: "9002", subject: '<img src="/subject-probe.png" onerror="window.__ran = 1">', sender_name: "<b>Ali</b>", inserttime: 1709623200000, status: "new" },
];
const DETAILS = {
  9001: {
    parts: { sonuc: { Belgeler: [{ BelgeId: "b1", DosyaAdi: "Karar.PDF", Ekler: [
      { Id: "e2", DosyaAdi: "ek2.pdf", SiraNo: "2" }, { Id: "e0", DosyaAdi: "dosyaBilgileriV1.xml", SiraNo: 0 }, { Id: "e1", Adi: "Ek bir.udf", SiraNo: 1 },
    ] }] } },
    evidence: [
      { event: "Acceptance", time: "2023-02-28 09:59:00" },
      { event: "Delivery", time: "2023-03-01 00:30:00" },
      { event: "Bounced", time: 1677657600000 },
    ],
  },
  9002: { parts: { durum: "yok", liste: [] }, evidence: null },
};

async function withUets(answers, body, options = {}) {
  const h = await openPage({
    ...readyAnswers({ download_dir: STORE }),
    check_update: null, search_hide: null, rules_sync: { rules: 0, installed: false, folder: "/k" },
    chat_folders: [], are_files: [], chat_list: [], chat_attach_case: [], ask: true,
    saved_logins: { uyapPin: false, uetsTckn: null, uetsPassword: false },
    uets_folders: FOLDERS,
    uets_download: `${STORE}/Karar.pdf`,
    ...answers,
  }, options);
  const requests = [];
  h.page.on("request", (r) => requests.push(new URL(r.url()).pathname));
  h.requests = requests;
  try {
    await h.page.waitForSelector("[data-nav=uyap]", { timeout: 20000 });
    await h.page.evaluate(({ messages, details, signed }) => {
      const b = window.__fakeBridge;
      window.__signed = signed;
      b.handle("uets_status", () => window.__signed);
      b.handle("uets_request_code", (a) => (a.tckn === "12345678901" ? { message: "Kod gönderildi.", mobile: "5** *** ** 12", email: "" } : Promise.reject("UETS: T.C. kimlik numarası veya parola hatalı.")));
      b.handle("uets_verify", (a) => (a.code === "654321" ? ((window.__signed = true), null) : Promise.reject("UETS: Doğrulama kodu hatalı.")));
      b.handle("uets_logout", () => ((window.__signed = false), null));
      b.handle("uets_messages", (a) => (a.folderId === "11" ? messages : []));
      b.handle("uets_message", (a) => details[a.messageId]);
    }, { messages: MESSAGES, details: DETAILS, signed: options.signedIn === true });
    await body(h);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
}

const text = (h, css) => h.page.$eval(css, (e) => e.textContent.trim());
const texts = (h, css) => h.page.$$eval(css, (els) => els.map((e) => e.textContent.trim()));
const rowsOf = (h, css) => h.page.$$eval(`${css} tbody tr`, (trs) => trs.map((tr) => Array.from(tr.cells, (c) => c.textContent)));
const enter = async (h) => {
  await h.page.click("[data-nav=uyap]");
  await h.page.click("[data-tab=uets]");
  await h.page.waitForSelector("#uets-login-form, #uets-code-form, #uets-head");
};
const idle = (h) => h.page.waitForSelector("#uets-reload:not([disabled])");

test("UETS times in Türkiye time whatever the computer's zone", async () => {
  const at = (iso) => Date.parse(iso);
  const cases = [
    // value -> short date, served (legalNoticeDate), long form
    ["2023-02-28 10:00:00", "28.02.2023", "05.03.2023", "28.02.2023 10:00"],
    [at("2024-03-05T10:20:00+03:00") / 1000, "05.03.2024", "10.03.2024", "05.03.2024 10:20"],
    [at("2024-03-05T10:20:00+03:00"), "05.03.2024", "10.03.2024", "05.03.2024 10:20"],
    [String(at("2024-03-05T10:20:00+03:00")), "05.03.2024", "10.03.2024", "05.03.2024 10:20"],
    ["2024-03-05 10:20:00", "05.03.2024", "10.03.2024", "05.03.2024 10:20"],
    ["2024-03-05T07:20:00Z", "05.03.2024", "10.03.2024", "05.03.2024 10:20"],
    // Near midnight in Türkiye, where Tokyo is a day later and New York a day earlier.
    [at("2023-02-28T23:30:00+03:00"), "28.02.2023", "05.03.2023", "28.02.2023 23:30"],
    [at("2023-03-01T00:30:00+03:00"), "01.03.2023", "06.03.2023", "01.03.2023 00:30"],
    ["2024-02-28 12:00:00", "28.02.2024", "04.03.2024", "28.02.2024 12:00"],
    ["2024-02-30 10:00", "", "", "2024-02-30 10:00"],
    [123456, "", "", "123456"],
    ["", "", "", ""],
    [null, "", "", ""],
  ];
  for (const zone of ["Europe/Istanbul", "America/New_York", "Asia/Tokyo"]) {
    await withUets({}, async (h) => {
      const got = await h.page.evaluate((cases) => {
        const p = window.__page;
        return cases.map(([v]) => {
          const d = p.parseUetsTime(v);
          return [v, p.uetsShortDate(d), p.uetsShortDate(p.legalNoticeDate(d)), p.uetsLongDate(v)];
        });
      }, cases);
      assert.deepEqual(got, cases, zone);
    }, { timezoneId: zone });
  }
});

test("a message's title, document rows, details and the description of a reply without documents", async () => {
  await withUets({}, async (h) => {
    const got = await h.page.evaluate(({ details, messages, folders }) => {
      const p = window.__page;
      return {
        titles: [
          { subject: "Tebligat Bölümü  İstanbul 3. Asliye Hukuk Mahkemesi [ 2024/55 Esas ] ek" },
          { subject: "[2024/1]" },
          { subject: "  Duyuru  ", sender_name: "Baro" },
          { subject: "", sender_name: " Baro " },
          {},
        ].map(p.uetsMessageTitle),
        documents: p.uetsAttachments(details[9001].parts, "01.03.2023").map((r) => [r.partId, r.name, r.grup, r.tur, r.extension, r.tarih, r.aciklama]),
        // Without document nodes: any part with an id and a text name, walked to a depth of 4.
        fallback: p.uetsAttachments({ a: [{ parts_id: 7, filename: ".gizli" }, { id: "8", name: "dosyaBilgileriV1.xml" }, { id: "9", name: 5 },
          { b: { c: { d: { id: "deep", name: "derin.pdf" } } } }, { b: { c: { id: "x", file_name: "tutanak" } } }] }, "").map((r) => [r.partId, r.tur, r.extension]),
        replies: [null, undefined, [1, 2], {}, Object.fromEntries(Array.from({ length: 13 }, (_, i) => [`k${i}`, i])), "metin", 5].map(p.describeReply),
        details: p.uetsDetails(messages[0], p.parseUetsTime("2023-03-01 00:30:00"), folders[0].folder_name),
        bare: p.uetsDetails({ status: "new", type: "outgoing", size: "12" }, null, ""),
        totals: [{ total_count: 3 }, { total_count: "7" }, {}, { total_count: -1 }, { total_count: "yok" }, { total_count: 2.5 }].map(p.folderTotal),
      };
    }, { details: DETAILS, messages: MESSAGES, folders: FOLDERS });
    assert.deepEqual(got.titles, ["İstanbul 3. Asliye Hukuk Mahkemesi 2024/55 Esas", "2024/1", "Duyuru", "Baro", "UETS"]);
    assert.deepEqual(got.documents, [
      ["b1", "Karar.PDF", "Ana belge", "Karar", "pdf", "01.03.2023", "Karar.PDF"],
      ["e1", "Ek bir.udf", "Ek", "Ek bir", "udf", "01.03.2023", "Ek bir.udf"],
      ["e2", "ek2.pdf", "Ek", "ek2", "pdf", "01.03.2023", "ek2.pdf"],
    ]);
    assert.deepEqual(got.fallback, [["7", ".gizli", ""], ["x", "tutanak", ""]]);
    assert.deepEqual(got.replies, ["boş yanıt", "boş yanıt", "2 öğelik liste", "alanlar: yok", "alanlar: k0, k1, k2, k3, k4, k5, k6, k7, k8, k9, k10, k11", "string", "number"]);
    assert.deepEqual(got.details, [
      ["Konu", `Tebligat Bölümü ${COURT} [ 2024/55 Esas ]`], ["Gönderen", COURT], ["Alıcı", "Av. Ayşe Yılmaz"],
      ["Ulaştığı tarih", "01.03.2023"], ["Tebliğ sayılır", "06.03.2023 günü sonunda"], ["Mesaj No", "9001"], ["Referans No (Barkod)", "RB123"],
      ["Klasör", "Gelen Kutusu"], ["UETS kayıt tarihi", "28.02.2023 10:00"], ["Güncellenme tarihi", "01.03.2023 11:00"],
      ["Durum", "Okundu"], ["Tür", "Gelen"], ["Boyut", "200 KB"],
    ]);
    assert.deepEqual(got.bare, [["Durum", "Okunmadı"], ["Tür", "Giden"]]);
    assert.deepEqual(got.totals, [3, 7, 0, 0, 0, 2]);
  });
});

test("the login: a stored login in both steps, a refused code stays, «Geri», a sign-in whose keychain write failed, disconnecting", async () => {
  await withUets({ saved_logins: { uyapPin: false, uetsTckn: "12345678901", uetsPassword: true } }, async (h) => {
    await enter(h);
    assert.equal(await h.page.inputValue("#uets-tckn"), "12345678901");
    assert.deepEqual(await h.page.$eval("#uets-password", (p) => [p.type, p.autocomplete, p.required, p.value]), ["password", "off", false, ""]);
    assert.deepEqual(await h.page.$eval("#uets-tckn", (p) => [p.inputMode, p.pattern, p.maxLength, p.required]), ["numeric", "\\d{11}", 11, true]);
    await h.page.click("#uets-login-submit");
    await h.page.waitForSelector("#uets-code-form");
    assert.equal(await text(h, "#uets-code-sent"), "Kod gönderildi. Telefon: 5** *** ** 12");
    assert.deepEqual(await h.page.$eval("#uets-code", (c) => [c.inputMode, c.autocomplete, c.required]), ["numeric", "one-time-code", true]);
    // A wrong code: its sentence, the code form stays for another one.
    await h.page.fill("#uets-code", "111111");
    await h.page.click("#uets-code-submit");
    await h.page.waitForSelector("#uets-code-submit:not([disabled])");
    assert.equal(await flashText(h), "UETS: Doğrulama kodu hatalı.");
    assert.ok(await h.page.$("#uets-code-form"));
    // «Geri»: the login form again, the number kept.
    await h.page.click("#uets-code-back");
    assert.equal(await h.page.inputValue("#uets-tckn"), "12345678901");
    await h.page.click("#uets-login-submit");
    await h.page.waitForSelector("#uets-code-form");
    await h.page.fill("#uets-code", " 654321 ");
    await h.page.click("#uets-code-submit");
    await idle(h);
    assert.deepEqual(await callsOf(h, "uets_request_code"), [{ tckn: "12345678901", password: "" }, { tckn: "12345678901", password: "" }]);
    assert.deepEqual(await callsOf(h, "uets_verify"), [{ tckn: "12345678901", password: "", code: "111111" }, { tckn: "12345678901", password: "", code: "654321" }]);
    assert.deepEqual(await callsOf(h, "uets_messages"), [{ folderId: "11", total: 2 }]);

    // Disconnecting is asked first; the typed login stays for the next time.
    await h.page.click("#uets-disconnect");
    await h.page.waitForSelector("#uets-login-form");
    assert.deepEqual(await callsOf(h, "ask"), [{ message: "UETS oturumu kapansın mı? Yeniden bağlanmak için giriş yapmanız gerekir." }]);
    assert.equal(await h.page.inputValue("#uets-tckn"), "12345678901");

    // Typed this time; the keychain write fails after UETS signed the user in:
    // the final status wins over the code form, and the folders load.
    await h.page.evaluate(() => (window.__fakeBridge.answers.saved_logins = { uyapPin: false, uetsTckn: null, uetsPassword: false }));
    await h.page.fill("#uets-password", "parola");
    await h.page.click("#uets-login-submit");
    await h.page.waitForSelector("#uets-code-form");
    await h.page.evaluate(() => window.__fakeBridge.handle("uets_verify", () => ((window.__signed = true), Promise.reject("Anahtar zincirine yazılamadı: kilitli"))));
    await h.page.fill("#uets-code", "654321");
    await h.page.click("#uets-code-submit");
    await idle(h);
    assert.equal(await flashText(h), "Anahtar zincirine yazılamadı: kilitli");
    assert.deepEqual((await callsOf(h, "uets_request_code")).slice(-1), [{ tckn: "12345678901", password: "parola" }]);
    assert.equal((await callsOf(h, "uets_messages")).length, 2);
  });
});

test("folders and messages, an open message with its served date, documents, details, evidence; markup stays text", async () => {
  await withUets({}, async (h) => {
    await enter(h);
    await idle(h);
    assert.deepEqual(await texts(h, "#uets-folder option"), ["Gelen Kutusu (2)", "Klasör (0)"]);
    assert.equal(await text(h, ".uets-note"), "«Tebliğ sayılır» listede ulaşma tarihinden hesaplanır; tebligatı açınca UETS delil kaydındaki teslim anı kullanılır. Tebligatı açmak ya da indirmek tebliğ tarihini değiştirmez.");
    assert.deepEqual(await rowsOf(h, "#uets-messages"), [
      [COURT, `Tebligat Bölümü ${COURT} [ 2024/55 Esas ]`, "28.02.2023", "05.03.2023", "Aç"],
      ["<b>Ali</b>", MESSAGES[1].subject, "05.03.2024", "10.03.2024", "Aç"],
    ]);
    // The open message: its Delivery record, later than its arrival, moves the panel's dates only.
    await h.page.click('[data-open-message="9001"]');
    await h.page.waitForSelector("#uets-message .case-head");
    assert.deepEqual(await callsOf(h, "uets_message"), [{ messageId: "9001" }]);
    assert.equal(await text(h, ".uets-dates"), "Ulaştı: 01.03.2023 · Tebliğ sayılır: 06.03.2023 günü sonunda");
    assert.deepEqual((await rowsOf(h, "#uets-messages"))[0].slice(2, 4), ["28.02.2023", "05.03.2023"]);
    assert.deepEqual(await h.page.$$eval("#uets-message .case-tab", (ts) => ts.map((t) => t.textContent)), ["Evraklar 3", "Ayrıntı", "Delil kaydı 3"]);
    assert.deepEqual(await h.page.$$eval("#doc-list tr[data-key]", (trs) => trs.map((tr) => tr.dataset.key)), ["b1", "e1", "e2"]);
    await keepScreenshot(h.page, "uets-message");
    await h.page.click('#doc-list tr[data-key="b1"] .doc-one');
    await h.page.waitForSelector('#doc-list tr[data-key="b1"] .doc-done');
    const [download] = await callsOf(h, "uets_download");
    const title = `${COURT} 2024/55 Esas`;
    assert.deepEqual({ ...download, label: { ...download.label, info: null } }, {
      messageId: "9001", partId: "b1",
      label: { case: title, date: "01.03.2023", kind: "Karar", description: `${COURT} · ${MESSAGES[0].subject}`, owner: "AV. AYŞE YILMAZ", info: null, extension: "pdf" },
    });
    assert.match(download.label.info, new RegExp(`^# ${title.replace(/\./g, "\\.")}\\n\\n- \\*\\*Kaynak:\\*\\* UETS\\n`));
    assert.ok(download.label.info.includes("## Tebligat\n\n- **Konu:** Tebligat Bölümü"), download.label.info);
    assert.ok(download.label.info.includes("- **Ulaştığı tarih:** 01.03.2023\n\n## Ekler\n\n| Ek | Tür |\n|---|---|\n| Karar | Ana belge |\n| Ek bir | Ek |\n| ek2 | Ek |"), download.label.info);
    assert.ok(download.label.info.includes("## Delil kaydı\n\n| Olay | Zaman |\n|---|---|\n| Tebligat Kabul Edildi | 28.02.2023 09:59 |\n| Tebligat Teslim Edildi | 01.03.2023 00:30 |\n| Tebligat Kaydı | 01.03.2023 11:00 |"), download.label.info);
    assert.ok(!download.label.info.includes("Tebliğ sayılır"));
    const chat = await h.page.evaluate(() => window.__page.uetsChatSummary());
    assert.ok(chat.includes("- **Ulaştığı tarih:** 01.03.2023\n- **Tebliğ sayılır:** 06.03.2023\n"), chat);

    await h.page.click("[data-uets-tab=evidence]");
    assert.deepEqual(await texts(h, ".uets-evidence li p"), [
      "Tebligat Kabul Edildi · 28.02.2023 09:59", "Bu ileti 9001 mesaj kodu ile 28.02.2023 09:59 tarihinde alıcısına gönderilmek üzere kabul edilmiştir.",
      "Tebligat Teslim Edildi · 01.03.2023 00:30", "Bu ileti 9001 mesaj kodu ile 01.03.2023 00:30 tarihinde alıcısına iletilmiştir.",
      "Tebligat Kaydı · 01.03.2023 11:00", "Bu ileti 9001 mesaj kodu ile 01.03.2023 11:00 tarihinde işleme alınmıştır.",
    ]);
    await h.page.click("[data-uets-tab=details]");
    assert.equal((await texts(h, "#uets-message .case-kv dt")).length, 13);

    // Another message: the tab stays; no documents and no Delivery record, and its markup is text.
    await h.page.click('[data-open-message="9002"]');
    await h.page.waitForFunction(() => document.querySelector("#uets-message .case-unit")?.textContent.startsWith("<img"));
    assert.equal(await h.page.$eval("#uets-message .case-tab-current", (t) => t.dataset.uetsTab), "details");
    await h.page.click("[data-uets-tab=documents]");
    assert.equal(await text(h, ".uets-no-parts"), "Bu tebligatta indirilebilir ek bulunamadı. UETS'in yanıtı: alanlar: durum, liste. Bu satırı bize iletirseniz düzeltebiliriz.");
    assert.equal(await text(h, ".uets-dates"), "Ulaştı: 05.03.2024 · Tebliğ sayılır: 10.03.2024 günü sonunda (delil kaydında teslim anı yok; sisteme düşüş tarihi kullanıldı)");
    await h.page.click("[data-uets-tab=evidence]");
    assert.equal(await text(h, "#uets-message-body"), "Delil kaydı yok.");
    assert.equal(await h.page.$$eval("#screen img, #screen b", (els) => els.length), 0);
    assert.equal(await h.page.evaluate(() => window.__ran), undefined);
    assert.deepEqual(h.requests.filter((p) => p.includes("probe")), []);

    // Another folder: its messages (none), the count 0 when the folder gives none.
    await clearCalls(h);
    await h.page.selectOption("#uets-folder", "12");
    await idle(h);
    assert.deepEqual(await callsOf(h, "uets_messages"), [{ folderId: "12", total: 0 }]);
    assert.equal(await text(h, "#uets-messages .case-empty"), "Bu klasörde tebligat yok.");
    assert.equal(await h.page.$("#uets-message"), null);
    // A download of a part gone from the recomputed rows is refused.
    await h.page.selectOption("#uets-folder", "11");
    await idle(h);
    await h.page.click('[data-open-message="9001"]');
    await h.page.waitForSelector("#uets-message .case-head");
    await h.page.click("[data-uets-tab=documents]");
    assert.equal(await text(h, '#doc-list tr[data-key="b1"] .case-action'), "✓ İndirildi");
    await h.page.evaluate(() => window.__page.uetsState.detail.parts.sonuc.Belgeler[0].Ekler.shift());
    await h.page.click('#doc-list tr[data-key="e2"] .doc-one');
    await h.page.waitForFunction(() => document.querySelector(".inline-flash"));
    assert.equal(await flashText(h), "Ek güncel listede bulunamadı. Tebligatı yeniden açın.");
  }, { signedIn: true });
});

test("a status held up by a running UETS command: the screen draws its state at once", async () => {
  await withUets({}, async (h) => {
    await enter(h);
    await idle(h);
    await h.page.evaluate(() => window.__fakeBridge.hold("uets_status"));
    await h.page.click("[data-tab=uyap]").catch(() => {});
    await h.page.click("[data-tab=uets]");
    assert.equal((await rowsOf(h, "#uets-messages")).length, 2);
    await h.page.click("[data-nav=library]");
    await h.page.evaluate(() => {
      window.__signed = false;
      while (window.__fakeBridge.pending("uets_status") > 0) window.__fakeBridge.release("uets_status", false);
      window.__fakeBridge.unhold("uets_status");
    });
    await h.page.waitForFunction(() => window.__page.uetsState.signedIn === false);
    assert.equal(await h.page.$("#uets"), null, "a late answer draws nothing on another screen");
    await enter(h);
    assert.ok(await h.page.$("#uets-login-form"));
  }, { signedIn: true });
});

test("a folder of many messages: drawn in parts, an opened message keeps the list where it was, another folder starts at the top", async () => {
  await withUets({}, async (h) => {
    await h.page.evaluate(() => {
      const many = Array.from({ length: 250 }, (_, i) => ({ messages_id: `m-${i}`, subject: `Tebligat ${i}`, sender_name: "Mahkeme", inserttime: "2024-03-05 10:20:00" }));
      window.__fakeBridge.handle("uets_messages", (a) => (a.folderId === "11" ? many : many.slice(0, 3)));
      window.__fakeBridge.handle("uets_message", () => ({ parts: { Belgeler: [] }, evidence: [] }));
    });
    await enter(h);
    await idle(h);
    const drawn = () => h.page.$$eval("#uets-messages [data-open-message]", (els) => els.length);
    assert.equal(await drawn(), 100);
    assert.ok(await h.page.$("#uets-messages .uets-more"));
    const box = "#uets-messages .case-table-box";
    await h.page.$eval(box, (el) => { el.scrollTop = el.scrollHeight; });
    await h.page.waitForFunction(() => document.querySelectorAll("#uets-messages [data-open-message]").length === 200);
    assert.ok(await h.page.$eval(box, (el) => el.scrollTop > 0));
    await h.page.click('[data-open-message="m-150"]');
    await h.page.waitForSelector("#uets-message-close");
    await idle(h);
    assert.ok(await h.page.$('#uets-messages tr.case-row-open [data-open-message="m-150"]'));
    assert.equal(await drawn(), 200, "as many as before");
    // The list stays where it was: the opened message still in view (its rows may be taller beside the panel).
    const inView = await h.page.$eval(box, (el) => {
      const row = el.querySelector('[data-open-message="m-150"]').closest("tr").getBoundingClientRect();
      const view = el.getBoundingClientRect();
      return el.scrollTop > 0 && row.bottom > view.top && row.top < view.bottom;
    });
    assert.ok(inView, "the opened message stays in view");
    await h.page.$eval(box, (el) => { el.scrollTop = el.scrollHeight; });
    await h.page.waitForFunction(() => document.querySelectorAll("#uets-messages [data-open-message]").length === 250);
    assert.equal(await h.page.$("#uets-messages .uets-more"), null);
    await h.page.selectOption("#uets-folder", "12");
    await idle(h);
    assert.equal(await drawn(), 3);
    assert.equal(await h.page.$eval(box, (el) => el.scrollTop), 0);
  }, { signedIn: true });
});
