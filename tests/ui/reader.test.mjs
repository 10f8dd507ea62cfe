// The document reader in headless Chromium with the fake bridge: the first
// mark and stepping through the marks, the article jump of a law link, what
// the chat's links, badges and source entries send to archive_reader, copy
// and export, the drawer and the panel, and a hostile document that must
// change nothing outside the reader.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { openPage, shutdown, keepScreenshot } from "./harness.mjs";
import { backgroundAnswers, callsOf, clearCalls, flashText } from "./screen_fixtures.mjs";

after(shutdown);

const quiet = { ...backgroundAnswers, chat_save: "kayit-1" };
// The clipboard, as the page writes it.
const clipboardInit = `Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (t) => { window.__copied = t; } } });`;

// Paragraphs enough to make the body scroll.
const filler = (n, from = 0) => Array.from({ length: n }, (_, i) => `<p>Dolgu paragrafı ${from + i}: taraflar arasındaki uyuşmazlık.</p>`).join("");
const rank = (r) => `data-rank="${r}"`;

// The documents of the fake service, by group/id.
const documents = {
  "decisions/ranked": { title: "Yargıtay 3. HD, 2023/12", anchor: "kira", marks: 4, markdown: "# Karar\n\nmetin",
    html: `${filler(10)}<p><mark>kira</mark> bedeli</p>${filler(30)}<p><mark>kira bedeli</mark></p>${filler(30, 30)}<p><mark ${rank(1)}>hakkaniyet</mark> indirimi</p>${filler(30, 60)}<p><mark ${rank(2)}>kira</mark></p>${filler(30, 90)}` },
  "decisions/anchor": { title: "Anchor", anchor: "istanbul", marks: 3, markdown: "",
    html: `<p><mark>kira</mark></p><p><mark>İSTANBUL</mark> 3. Asliye</p><p><mark>uzun bir işaret metni</mark></p>` },
  "decisions/longest": { title: "Longest", anchor: "yok", marks: 4, markdown: "",
    html: `<p><mark>a</mark> <mark>uzun işaret</mark> <mark>uzun işaret</mark> <mark>kısa</mark></p>` },
  "decisions/plain": { title: "İşaretsiz karar", anchor: "", marks: 0, markdown: "Düz metin.", html: "<p>Düz metin.</p>" },
  "legislation/tbk": { title: "Türk Borçlar Kanunu", anchor: "", marks: 0, markdown: "# TBK",
    html: `<p>MADDE 1 – Amaç</p>${filler(40)}<p><b>Geçici Madde 5</b> – Geçiş hükmü</p>${filler(40, 40)}<p>MADDE 5 – Beşinci madde</p>${filler(40, 80)}` +
      `<p>MADDE 12 – Sözleşme</p>${filler(40, 120)}<p>MADDE 344 – Kira bedelinin belirlenmesi</p>${filler(40, 160)}` },
};

async function withReader(answers, body, options = {}) {
  const h = await openPage({ ...quiet, ...answers }, { init: [clipboardInit], ...options });
  try {
    await h.page.waitForSelector("#footer", { timeout: 20000 });
    await h.page.evaluate((docs) => {
      window.__fakeBridge.handle("archive_reader", ({ group, id }) => {
        const d = docs[group === "legislation" ? "legislation/tbk" : `${group}/${id}`];
        if (!d) throw "Belge alınamadı (HTTP 404).";
        return d;
      });
    }, documents);
    await body(h);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
}

// The reader once its document is drawn and two frames have passed (the first
// mark and the article jump wait for a paint).
async function drawn(h, title) {
  await h.page.waitForFunction((t) => document.querySelector(".reader-title")?.textContent === t, title);
  await h.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}
// The reader's view: the counter, the outlined place and how far below the body's top it stands.
const view = (h) =>
  h.page.evaluate(() => {
    const body = document.getElementById("doc-body");
    const focus = body.querySelector(".doc-focus");
    return {
      counter: document.getElementById("reader-counter")?.textContent ?? null,
      focus: focus ? focus.textContent : null,
      below: focus ? Math.round(focus.getBoundingClientRect().top - body.getBoundingClientRect().top) : null,
      top: body.scrollTop,
    };
  });

// The chat screen with an answer of the current tab drawn in its log.
async function chatAnswer(h, text, found) {
  await h.page.evaluate(
    ({ text, found }) => {
      __page.setScreen("chat");
      Object.assign(__page.currentTab, { busy: false, found, log: [{ role: "user", text: "Soru" }, { role: "assistant", text }] });
      __page.drawChatLog();
    },
    { text, found },
  );
  await h.page.waitForSelector("#chat-log [data-doc-link]");
}

test("the first mark: ranked first, else the anchor in Turkish case, else the longest", async () => {
  const cases = [
    ["ranked", "Yargıtay 3. HD, 2023/12", { counter: "3/4", focus: "hakkaniyet", below: 80 }],
    ["anchor", "Anchor", { counter: "2/3", focus: "İSTANBUL" }],
    ["longest", "Longest", { counter: "2/4", focus: "uzun işaret" }],
  ];
  await withReader({}, async (h) => {
    await h.page.evaluate(() => __page.setScreen("chat"));
    for (const [id, title, want] of cases) {
      await h.page.evaluate((i) => __page.openReader("decisions", i, null, null, null, null, null), id);
      await drawn(h, title);
      const got = await view(h);
      assert.deepEqual({ counter: got.counter, focus: got.focus, ...(want.below ? { below: got.below } : {}) }, want, id);
    }
    // Without marks: no stepping, no counter.
    await h.page.evaluate(() => __page.openReader("decisions", "plain", null, null, null, null, null));
    await drawn(h, "İşaretsiz karar");
    assert.deepEqual(await h.page.$$eval("#reader-toolbar button", (bs) => bs.map((b) => b.textContent)), ["Kopyala", "Yazdır", "Word", "PDF", "✕ Kapat"]);
  });
});

test("stepping wraps at both ends, and a mark chosen by stepping back to the first stays chosen", async () => {
  await withReader({ archive_search: { summary: "", hits: [{ title: "Yargıtay 3. HD, 2023/12", id_key: "document_id", id: "ranked", source: "", excerpt: "" }] } }, async (h) => {
    await h.page.click("[data-nav=search]");
    await h.page.fill("#search-text", "kira hakkaniyet");
    await h.page.click("#search-submit");
    await h.page.click(".hit-card");
    await drawn(h, "Yargıtay 3. HD, 2023/12");
    assert.deepEqual((await callsOf(h, "archive_reader")).at(-1), { group: "decisions", id: "ranked", terms: "kira hakkaniyet", madde: null, context: null });
    assert.equal(await h.page.$eval(".hit-card", (c) => c.classList.contains("hit-open")), true, "the open hit is outlined");
    const steps = [["next", "4/4", "kira"], ["next", "1/4", "kira"], ["prev", "4/4", "kira"], ["prev", "3/4", "hakkaniyet"], ["prev", "2/4", "kira bedeli"], ["prev", "1/4", "kira"]];
    for (const [button, counter, focus] of steps) {
      await h.page.click(`[data-reader=${button}]`);
      const got = await view(h);
      assert.deepEqual([got.counter, got.focus, got.below], [counter, focus, 80], `${button} → ${counter}`);
    }
    // A drawing of the whole screen (a chip) keeps the first mark chosen.
    await h.page.click("label:has(> #search-scope-mevzuat)");
    await h.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal((await view(h)).counter, "1/4");
    assert.equal(await h.page.inputValue("#search-text"), "kira hakkaniyet", "the typed text stays");

    // Hiding the marks: the body's class and the button; the marks lose their background.
    await h.page.click("[data-reader=marks]");
    const hidden = await h.page.evaluate(() => ({
      cls: document.getElementById("doc-body").classList.contains("no-marks"),
      label: document.querySelector("[data-reader=marks]").textContent,
      bg: getComputedStyle(document.querySelector("#doc-body mark")).backgroundColor,
    }));
    assert.deepEqual(hidden, { cls: true, label: "İşaretleri göster", bg: "rgba(0, 0, 0, 0)" });
    await keepScreenshot(h.page, "reader-panel");
    // On the search screen the reader is a panel: Escape leaves it.
    await h.page.keyboard.press("Escape");
    assert.notEqual(await h.page.$("#reader-panel #doc-body"), null);
    await h.page.click("[data-reader=close]");
    assert.equal(await h.page.$("#reader-panel"), null);
    assert.equal(await h.page.$("#search.search-with-reader"), null);
  });
});

test("links of an answer open the reader: articles of laws, badges and sources, context and terms", async () => {
  const long = "Uzun paragraf ".repeat(400);
  const answer = [
    "Geçiş için [TBK geçici 5. madde](https://x.test/documents/legislation/tbk) uygulanır.",
    "",
    "Kira için [TBK m. 344](https://x.test/documents/legislation/tbk-kira) ve [m. 344](https://x.test/documents/legislation/tbk-madde) ile [Türk Borçlar Kanunu](https://x.test/documents/legislation/tbk-ad/) ve [TBK m. 99](https://x.test/documents/legislation/tbk-yok).",
    "",
    "Kira bedeli [Yargıtay 3. HD](https://x.test/documents/decisions/y3-1) kararında **hakkaniyete** göre belirlenir.",
    "",
    `${long}[Uzun karar](https://x.test/documents/decisions/y3-2)`,
  ].join("\n");
  const found = { "tbk-kira": { madde: "12" }, "tbk-madde": { madde: "12" }, "tbk-ad": { madde: "12" }, "y3-1": { terms: "kira hakkaniyet" }, "y3-2": { terms: ["liste", "değil"] } };
  await withReader({}, async (h) => {
    await chatAnswer(h, answer, found);
    const open = async (selector, title = "Türk Borçlar Kanunu") => {
      await clearCalls(h);
      await h.page.evaluate(() => document.querySelector(".reader-title")?.remove());
      // A click on the element itself: the drawer may stand over it.
      await h.page.$eval(selector, (el) => el.click());
      await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "archive_reader"));
      if (title) await drawn(h, title);
      return (await callsOf(h, "archive_reader"))[0];
    };
    const law = (id) => ({ group: "legislation", id, terms: null, madde: null, context: null });
    const cases = [
      ["a link whose text names a temporary article", "#chat-log p:nth-of-type(1) a[data-doc-link]", "tbk", "Geçici Madde 5"],
      ["the badge of a link: the link before it", "#chat-log p:nth-of-type(2) .source-badge", "tbk-kira", "MADDE 344 – Kira bedelinin belirlenmesi"],
      ["an entry of the sources column: its text", ".source-item[data-doc-link='legislation/tbk-madde']", "tbk-madde", "MADDE 344 – Kira bedelinin belirlenmesi"],
      ["a link without an article: the one the research recorded", "#chat-log p:nth-of-type(2) a[data-doc-link='legislation/tbk-ad']", "tbk-ad", "MADDE 12 – Sözleşme"],
    ];
    for (const [name, selector, id, focus] of cases) {
      const sent = await open(selector);
      assert.deepEqual(sent, law(id), name);
      const got = await view(h);
      assert.deepEqual([got.focus, got.below], [focus, 80], name);
    }
    // An article the law lacks: the flash, and the law from its beginning.
    await open("#chat-log a[data-doc-link='legislation/tbk-yok']");
    assert.equal(await flashText(h), "Madde 99 metinde bulunamadı; kanunun başı gösteriliyor.");
    assert.deepEqual(await view(h), { counter: null, focus: null, below: null, top: 0 });

    // A decision: the recorded terms, and the paragraph without its links and badges as context.
    const decision = await open("#chat-log p:nth-of-type(3) a[data-doc-link]", null);
    assert.deepEqual(decision, { group: "decisions", id: "y3-1", terms: "kira hakkaniyet", madde: null, context: "Kira bedeli kararında hakkaniyete göre belirlenir." });
    assert.equal(await flashText(h), "Belge alınamadı (HTTP 404).");
    assert.equal(await h.page.textContent(".reader-title"), "Türk Borçlar Kanunu", "a failed load keeps the document shown");
    const cut = await open("#chat-log p:nth-of-type(4) a[data-doc-link]", null);
    assert.deepEqual({ terms: cut.terms, length: cut.context.length }, { terms: null, length: 3500 });
    await keepScreenshot(h.page, "reader-drawer");

    // Escape closes the drawer.
    await h.page.keyboard.press("Escape");
    assert.equal(await h.page.$("#doc-drawer"), null);
    assert.equal(await h.page.evaluate(() => __page.readerDoc), null);
  });
});

test("copy, and export: printing writes only, Word and PDF are shown in their folder", async () => {
  const today = new Date().toLocaleDateString("tr-TR", { timeZone: "Europe/Istanbul", day: "2-digit", month: "2-digit", year: "numeric" });
  await withReader({ reveal_path: null }, async (h) => {
    await h.page.evaluate(() => __page.setScreen("chat"));
    await h.page.evaluate(() => __page.openReader("decisions", "ranked", null, null, null, null, null));
    await drawn(h, "Yargıtay 3. HD, 2023/12");
    await h.page.click("[data-reader=copy]");
    await h.page.waitForFunction(() => window.__copied !== undefined);
    assert.equal(await h.page.evaluate(() => window.__copied), "Yargıtay 3. HD, 2023/12\n\n# Karar\n\nmetin");
    assert.equal(await flashText(h), "Metin kopyalandı.");

    const tab = await h.page.evaluate(() => __page.currentTab.id);
    for (const [format, path, revealed, flash] of [
      ["print", "/tmp/yazdir.html", [], null],
      ["docx", "/home/ayse/Belgeler/Karar.docx", [{ path: "/home/ayse/Belgeler/Karar.docx" }], "Kaydedildi: /home/ayse/Belgeler/Karar.docx"],
      ["pdf", "/home/ayse/Belgeler/Karar.pdf", [{ path: "/home/ayse/Belgeler/Karar.pdf" }], "Kaydedildi: /home/ayse/Belgeler/Karar.pdf"],
    ]) {
      await clearCalls(h);
      await h.page.evaluate((p) => window.__fakeBridge.queue("answer_export", [p]), path);
      await h.page.click(`[data-reader-export=${format}]`);
      await h.page.waitForFunction((n) => window.__fakeBridge.calls.filter((c) => c.cmd !== "refresh_profile").length >= n, revealed.length + 1);
      if (flash) await h.page.waitForFunction((t) => document.getElementById("flash").textContent === t, flash);
      assert.deepEqual(await callsOf(h, "answer_export"), [{ tab, answer: "# Yargıtay 3. HD, 2023/12\n\n# Karar\n\nmetin", format, date: today }], format);
      assert.deepEqual(await callsOf(h, "reveal_path"), revealed, format);
    }
    await h.page.evaluate(() => window.__fakeBridge.queue("answer_export", [{ error: "Dosya yazılamadı: disk dolu" }]));
    await h.page.click("[data-reader-export=docx]");
    await h.page.waitForFunction(() => document.getElementById("flash").textContent === "Dosya yazılamadı: disk dolu");
  });
});

test("a hostile document changes nothing outside the reader", async () => {
  const hostile = {
    title: '<img src=x onerror="window.__xss=1">Karar',
    anchor: "", marks: 1, markdown: "metin",
    html: [
      '<base href="https://kotu.test/">',
      '<meta http-equiv="refresh" content="0;url=https://kotu.test/">',
      '<p><a href="https://kotu.test/" id="dis">dış bağlantı</a> <mark>kira</mark></p>',
      '<form action="https://kotu.test/"><input name="q" value="x"><button id="gonder">Gönder</button></form>',
      '<img src="x" onerror="window.__xss=1">',
      '<div style="position:fixed;inset:0;z-index:99999;background:red">kaplama</div>',
      '<div class="drop-overlay">sınıfla kaplama</div>',
      '<div data-answer-actions="1"><button data-answer-export="docx">dışa aktar</button><button data-answer-copy>kopyala</button></div>',
      '<button data-chat-export>tüm sohbet</button>',
      '<span data-open-external="https://kotu.test/">aç</span>',
      '<a href="#" data-doc-link="decisions/plain" data-answer-export="pdf">başka karar</a>',
    ].join(""),
  };
  await withReader({ answer_export: "/tmp/x.docx", reveal_path: null, open_external: null }, async (h) => {
    await h.page.evaluate((d) => {
      const own = window.__fakeBridge;
      own.handle("archive_reader", ({ id }) => (id === "kotu" ? d : { title: "İşaretsiz karar", html: "<p>x</p>", markdown: "", marks: 0, anchor: "" }));
    }, hostile);
    await chatAnswer(h, "Bkz. [kötü karar](https://x.test/documents/decisions/kotu).", {});
    const start = await h.page.evaluate(() => location.href);
    await clearCalls(h);
    await h.page.click("#chat-log a[data-doc-link]");
    await drawn(h, hostile.title);
    assert.equal(await h.page.$$eval(".reader-title img, #doc-drawer img[onerror]", (i) => i.length), 0, "the title is text");

    // What the document keeps of its markup.
    const kept = await h.page.evaluate(() => {
      const body = document.getElementById("doc-body");
      const attrs = new Set();
      for (const el of body.querySelectorAll("*")) for (const a of el.attributes) if (a.name.startsWith("data-") || a.name === "style" || a.name === "href") attrs.add(`${a.name}=${a.value}`);
      return { attrs: [...attrs].sort(), forms: body.querySelectorAll("form, base, meta").length };
    });
    assert.deepEqual(kept, { attrs: ["data-doc-link=decisions/plain", "href=#"], forms: 0 });

    // Nothing over the composer: the point at its left end is the composer's own.
    const over = await h.page.evaluate(() => {
      const r = document.getElementById("chat-input").getBoundingClientRect();
      const el = document.elementFromPoint(r.left + 10, r.top + r.height / 2);
      return { composer: el === document.getElementById("chat-input") || document.getElementById("chat-input").contains(el), inDrawer: !!el?.closest("#doc-drawer") };
    });
    assert.deepEqual(over, { composer: true, inDrawer: false });

    // Every element of the document clicked: no command but the reader's own, and the page stays.
    await h.page.evaluate(async () => {
      for (const el of document.querySelectorAll("#doc-body *")) el.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
      await new Promise((r) => setTimeout(r, 50));
    });
    await h.page.waitForFunction(() => document.querySelector(".reader-title")?.textContent === "İşaretsiz karar");
    const commands = (await h.calls()).map((c) => c.cmd).filter((c) => !["refresh_profile", "check_update", "search_hide"].includes(c));
    assert.deepEqual(commands, ["archive_reader", "archive_reader"]);
    const page = await h.page.evaluate(() => ({ href: location.href, xss: window.__xss ?? null, dialog: !!document.getElementById("chat-export-dialog") }));
    assert.deepEqual(page, { href: start, xss: null, dialog: false });
  });
});
