// The quick search screen in headless Chromium with the fake bridge: the form
// read into archive_search's tools and arguments, result groups and paging,
// the search from facts with its step log, the answer's parsing and the step
// labels, and markup in every text that reaches the screen.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { openPage, shutdown, keepScreenshot } from "./harness.mjs";
import { backgroundAnswers, callsOf, clearCalls, flashText } from "./screen_fixtures.mjs";

after(shutdown);

// A ready computer: signed in, and the provider of the settings verified and keyed.
const quiet = { ...backgroundAnswers };

async function withSearch(answers, body, options = {}) {
  const h = await openPage({ ...quiet, ...answers }, options);
  try {
    await h.page.waitForSelector("[data-nav=search]", { timeout: 20000 });
    await h.page.click("[data-nav=search]");
    await h.page.waitForSelector("#search-form");
    await body(h);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
}

const idle = (h) => h.page.waitForFunction(() => !__page.searchState.busy);

// Ticks or unticks a chip as the user does: a click on its label.
async function tick(h, id, on) {
  const checked = await h.page.$eval(`#${id}`, (c) => c.checked);
  if (checked !== on) await h.page.click(`label:has(> #${id})`);
}
async function openFilters(h) {
  if ((await h.page.$("#search-filters")) === null) await h.page.click("#search-filters-toggle");
}
// Types a date as digits into the field that stands for the date input `id`.
async function typeDate(h, id, digits) {
  await h.page.fill(`#${id} + input[data-tr-date-field]`, "");
  await h.page.type(`#${id} + input[data-tr-date-field]`, digits);
}
// The state of a fresh run, drawn again.
const freshState = (h) =>
  h.page.evaluate(() => {
    Object.assign(__page.searchState, {
      mode: "keyword", keywordText: "", factsText: "", scope: ["ictihat"], caseLaw: [], legislation: [], daire: "", esasYil: "",
      kararYil: "", mevzuatAdi: "", mevzuatNo: "", from: "", to: "", sort: "best_match", filtersOpen: false, busy: false, groups: [], facts: null,
    });
    __page.setScreen("search");
  });

const hit = (n, over = {}) => ({ title: `Yargıtay 3. HD ${n}`, id_key: "document_id", id: `y3-${n}`, source: "", excerpt: `Özet ${n}`, ...over });

test("the form's scopes, chips and fields become the tools and arguments of archive_search", async () => {
  const common = { phrase: "kira tespit", sort_by: "best_match", page: 1, page_size: 10 };
  const cases = [
    ["İçtihat, as at first", async () => {}, [
      ["search_decisions", common], ["search_constitutional_court", common], ["search_institution_decisions", common]]],
    ["no scope ticked: both", async (h) => tick(h, "search-scope-ictihat", false), [
      ["search_decisions", common], ["search_constitutional_court", common], ["search_institution_decisions", common], ["search_legislation", common]]],
    ["only Mevzuat", async (h) => {
      await tick(h, "search-scope-ictihat", false);
      await tick(h, "search-scope-mevzuat", true);
    }, [["search_legislation", common]]],
    ["only Anayasa Mahkemesi", async (h) => {
      await openFilters(h);
      await tick(h, "search-court-aym", true);
    }, [["search_constitutional_court", common]]],
    ["Yargıtay and Kurum kararları", async (h) => {
      await openFilters(h);
      await tick(h, "search-court-yargitay", true);
      await tick(h, "search-court-kurum", true);
    }, [["search_decisions", { ...common, court_types: ["yargitay"] }], ["search_institution_decisions", common]]],
    ["every filter", async (h) => {
      await tick(h, "search-scope-mevzuat", true);
      await openFilters(h);
      await tick(h, "search-court-yargitay", true);
      await tick(h, "search-court-danistay", true);
      await tick(h, "search-legislation-kanun", true);
      await h.page.fill("#search-daire", " 3. Hukuk Dairesi ");
      await h.page.type("#search-esasYil", "20a23");
      await h.page.fill("#search-kararYil", "2024");
      await h.page.fill("#search-mevzuatAdi", "Türk Borçlar");
      await h.page.fill("#search-mevzuatNo", "6098");
      await typeDate(h, "search-from", "01012020");
      await typeDate(h, "search-to", "31122024");
      await h.page.selectOption("#search-sort", "decision_date");
    }, (() => {
      const dated = { ...common, sort_by: "decision_date", date_start: "2020-01-01", date_end: "2024-12-31" };
      return [
        ["search_decisions", { ...dated, court_types: ["yargitay", "danistay"], daire: "3. Hukuk Dairesi", esas_yil: 2023, karar_yil: 2024 }],
        ["search_legislation", { ...dated, legislation_types: ["kanun"], mevzuat_adi: "Türk Borçlar", mevzuat_no: "6098" }],
      ];
    })()],
  ];
  await withSearch({ archive_search: { summary: "", hits: [] } }, async (h) => {
    for (const [name, setUp, want] of cases) {
      await freshState(h);
      await h.page.fill("#search-text", "  kira tespit ");
      await setUp(h);
      await clearCalls(h);
      await h.page.click("#search-submit");
      await idle(h);
      const sent = (await callsOf(h, "archive_search")).map((a) => [a.tool, a.args]);
      assert.deepEqual(sent, want, name);
    }
    // The last case's filters, counted on the toggle: seven chips and fields and the sort.
    assert.equal(await h.page.textContent("#search-filters-toggle"), "▾ Gelişmiş filtreler (11)");
  });
});

test("result groups: quiet institutions vanish on failure, 10 hits page on and 9 do not", async () => {
  await withSearch({}, async (h) => {
    await h.page.evaluate(() => {
      const make = (n, from, title, id) =>
        Array.from({ length: n }, (_, i) => ({ title: `${title} ${from + i}`, id_key: "document_id", id: `${id}-${from + i}`, source: "", excerpt: "" }));
      window.__fakeBridge.handle("archive_search", ({ tool, args }) => {
        if (tool === "search_institution_decisions") throw "Araştırma sunucusu yanıt vermedi: <i>503</i>";
        if (tool === "search_constitutional_court") {
          const hits = make(9, 1, "AYM", "aym");
          hits[0] = { ...hits[0], title: "<b>AYM</b> 1", excerpt: '<img src=x onerror="window.__xss=1">özet' };
          return { summary: "9 karar", hits };
        }
        return { summary: "23 karar bulundu.", hits: args.page === 1 ? make(10, 1, "Yargıtay 3. HD", "y3") : make(3, 11, "Yargıtay 3. HD", "y3") };
      });
    });
    const groups = () =>
      h.page.$$eval(".search-group", (gs) =>
        gs.map((g) => ({
          label: g.querySelector(".search-group-label").textContent,
          note: g.querySelector(".search-group-head span").textContent,
          cards: g.querySelectorAll(".hit-card").length,
          more: !!g.querySelector("[data-more]"),
        })),
      );
    await h.page.fill("#search-text", "kira");
    await h.page.click("#search-submit");
    await idle(h);
    assert.deepEqual(await groups(), [
      { label: "İçtihat", note: "23 karar bulundu.", cards: 10, more: true },
      { label: "Anayasa Mahkemesi", note: "9 karar", cards: 9, more: false },
    ]);
    await clearCalls(h);
    await h.page.click("[data-more]");
    await idle(h);
    assert.deepEqual(await callsOf(h, "archive_search"), [
      { tool: "search_decisions", args: { phrase: "kira", sort_by: "best_match", page: 2, page_size: 10 } },
    ]);
    assert.deepEqual((await groups())[0], { label: "İçtihat", note: "23 karar bulundu.", cards: 13, more: false });
    // Markup in a title and an excerpt stays text.
    const marked = await h.page.evaluate(() => {
      const card = document.querySelectorAll(".search-group")[1].querySelector(".hit-card");
      return { title: card.querySelector(".hit-title").textContent, excerpt: card.querySelector(".hit-excerpt").textContent,
        elements: document.querySelectorAll("#search-results b, #search-results img, #search-results i").length, xss: window.__xss ?? null };
    });
    assert.deepEqual(marked, { title: "<b>AYM</b> 1", excerpt: '<img src=x onerror="window.__xss=1">özet', elements: 0, xss: null });
    await keepScreenshot(h.page, "search-keyword");

    // With the institutions chosen, their failure stands beside their label.
    await openFilters(h);
    await tick(h, "search-court-kurum", true);
    await h.page.click("#search-submit");
    await idle(h);
    assert.deepEqual(await groups(), [{ label: "Kurum kararları", note: "Araştırma sunucusu yanıt vermedi: <i>503</i>", cards: 0, more: false }]);
    assert.equal(await h.page.$$eval("#search-results i", (e) => e.length), 0);
  });
});

test("too short texts and empty results are refused with their flash", async () => {
  const cases = [
    ["keyword", "  ab  ", "En az 3 karakter yazın.", "archive_search"],
    ["facts", " Kiracıyım ", "Olayı birkaç cümleyle anlatın.", "fact_search"],
    ["keyword", "hiçbir şey", "Sonuç bulunamadı. Daha az ya da farklı kelimelerle deneyin.", null],
  ];
  await withSearch({ archive_search: { summary: "Sonuç yok", hits: [] } }, async (h) => {
    for (const [mode, text, flash, notSent] of cases) {
      await clearCalls(h);
      await h.page.click(`#search-mode-${mode}`);
      await h.page.fill("#search-text", text);
      await h.page.click("#search-submit");
      await idle(h);
      assert.equal(await flashText(h), flash, text);
      if (notSent) assert.deepEqual(await callsOf(h, notSent), [], text);
    }
    assert.equal(await h.page.$$eval(".search-group", (g) => g.length), 0);
  });
});

test("the form: each mode keeps its text, hidden filters keep their values, the counter and Control-Enter", async () => {
  await withSearch({ archive_search: { summary: "", hits: [hit(1)] } }, async (h) => {
    const field = () => h.page.$eval("#search-text", (t) => ({ value: t.value, rows: t.rows, max: t.maxLength, label: t.labels[0].textContent, count: document.getElementById("search-count").textContent }));
    await h.page.type("#search-text", "kira tespit");
    assert.deepEqual(await field(), { value: "kira tespit", rows: 3, max: 500, label: "Aranacak kelimeler", count: "11/500" });
    await h.page.click("#search-mode-facts");
    assert.deepEqual(await field(), { value: "", rows: 6, max: 1000, label: "Olay", count: "0/1000" });
    assert.equal(await h.page.textContent("#search-submit"), "Kararları bul");
    assert.match(await h.page.textContent(".search-hint"), /Ayarlar'daki sağlayıcı kullanılır: Google Gemini\.$/);
    await h.page.type("#search-text", "Ev sahibi tahliye davası açtı.");
    await h.page.click("#search-mode-keyword");
    assert.equal((await field()).value, "kira tespit");
    await h.page.click("#search-mode-facts");
    assert.equal((await field()).value, "Ev sahibi tahliye davası açtı.");
    await h.page.click("#search-mode-keyword");

    // A court chosen and a chamber typed; Mevzuat ticked with a type chosen, then unticked.
    await openFilters(h);
    await tick(h, "search-court-yargitay", true);
    await h.page.fill("#search-daire", "3. Hukuk Dairesi");
    await tick(h, "search-scope-mevzuat", true);
    await tick(h, "search-legislation-kanun", true);
    await tick(h, "search-scope-mevzuat", false);
    assert.equal(await h.page.$("#search-legislation-kanun"), null, "the legislation chips go with their scope");
    // In facts mode the chamber field is not on the page; the court chips are.
    await h.page.click("#search-mode-facts");
    assert.equal(await h.page.$("#search-daire"), null);
    await tick(h, "search-court-danistay", true);
    await h.page.click("#search-mode-keyword");
    const state = await h.page.evaluate(() => ({ ...__page.searchState, groups: undefined }));
    assert.deepEqual([state.caseLaw, state.legislation, state.daire, state.keywordText], [["yargitay", "danistay"], ["kanun"], "3. Hukuk Dairesi", "kira tespit"]);
    assert.equal(await h.page.inputValue("#search-daire"), "3. Hukuk Dairesi");
    assert.equal(await h.page.textContent("#search-filters-toggle"), "▾ Gelişmiş filtreler (4)");
    assert.equal(await h.page.textContent(".search-filters-foot span"), "Filtreleri uygulamak için «Ara»a basın.");
    assert.deepEqual(await h.page.$$eval("label.search-chip-on", (ls) => ls.map((l) => l.textContent)), ["✓ İçtihat", "✓ Yargıtay", "✓ Danıştay"]);

    // "Filtreleri temizle" empties the filters; the text and the scope stay.
    await h.page.fill("#search-text", "kira tespit davası");
    await h.page.click("#search-filters-clear");
    const cleared = await h.page.evaluate(() => ({ ...__page.searchState, groups: undefined }));
    assert.deepEqual([cleared.caseLaw, cleared.legislation, cleared.daire, cleared.scope, cleared.keywordText], [[], [], "", ["ictihat"], "kira tespit davası"]);
    assert.equal(await h.page.textContent("#search-filters-toggle"), "▾ Gelişmiş filtreler");

    // Control-Enter in the field submits.
    await clearCalls(h);
    await h.page.focus("#search-text");
    await h.page.keyboard.press("Control+Enter");
    await idle(h);
    assert.equal((await callsOf(h, "archive_search")).length, 3);
    assert.equal(await h.page.$$eval(".hit-card", (c) => c.length), 3);
  });
});

test("a late keyword result draws nothing once the user has left the screen", async () => {
  await withSearch({ chat_list: [] }, async (h) => {
    await h.page.evaluate(() => window.__fakeBridge.hold("archive_search"));
    await h.page.fill("#search-text", "kira");
    await h.page.click("#search-submit");
    assert.equal(await h.page.textContent("#search-submit"), " Aranıyor…");
    assert.equal(await h.page.$eval("#search-submit", (b) => b.disabled), true);
    await h.page.click("[data-nav=chat]");
    await h.page.waitForSelector("#chat-input");
    await h.page.evaluate(() => {
      for (let i = 0; i < 3; i++) window.__fakeBridge.release("archive_search", { summary: "", hits: [{ title: "Karar", id_key: "id", id: `k${i}`, source: "", excerpt: "" }] });
    });
    await idle(h);
    assert.equal(await h.page.$("#search"), null);
    assert.notEqual(await h.page.$("#chat-input"), null);
    // Coming back shows the results.
    await h.page.click("[data-nav=search]");
    assert.equal(await h.page.$$eval(".hit-card", (c) => c.length), 3);
  });
});

test("a search from facts: its scope in words, the step log that outlives the screen, the hits and their sort", async () => {
  const scopes = [
    ["as at first", async () => {}, "içtihat (tüm mahkemeler ve kurumlar)"],
    ["both, with chosen types", async (h) => {
      await tick(h, "search-scope-mevzuat", true);
      await openFilters(h);
      await tick(h, "search-court-danistay", true);
      await tick(h, "search-court-yargitay", true);
      await tick(h, "search-legislation-kanun", true);
    }, "içtihat (Yargıtay, Danıştay) ve mevzuat (Kanun)"],
    ["no scope ticked", async (h) => {
      await tick(h, "search-scope-ictihat", false);
      await tick(h, "search-scope-mevzuat", false);
      await h.page.click("#search-filters-clear");
    }, "içtihat (tüm mahkemeler ve kurumlar) ve mevzuat"],
  ];
  const answer =
    "Kira tespitinde **hakkaniyet indirimi** zorunludur.\n\n```json\n[" +
    '{"tool":"mcp__arastirma__search_decisions","id_key":"document_id","id":"y3-1","title":"Yargıtay 3. HD, 12.03.2019","reason":"Hakkaniyet indirimi"},' +
    '{"tool":"search_legislation","id":"tbk","id_key":"id","title":"Türk Borçlar Kanunu","reason":"m. 344"},' +
    '{"tool":"search_decisions","id":"y3-2","title":"Yargıtay 3. HD, 01.02.2023","reason":"<img src=x onerror=window.__xss=1>yeni"},' +
    '{"tool":"search_decisions","id":"y3-3","title":"Yargıtay 3. HD, 05.06.2021"},';
  await withSearch({ chat_list: [] }, async (h) => {
    await h.page.click("#search-mode-facts");
    for (const [name, setUp, scope] of scopes) {
      await h.page.evaluate(() => window.__fakeBridge.queue("fact_search", ["Yalnızca değerlendirme."]));
      await setUp(h);
      await h.page.fill("#search-text", "Ev sahibi kira tespit davası açtı.");
      await clearCalls(h);
      await h.page.click("#search-submit");
      await idle(h);
      const sent = await callsOf(h, "fact_search");
      assert.deepEqual(sent.map((a) => [a.text, a.scope]), [["Ev sahibi kira tespit davası açtı.", scope]], name);
      assert.match(sent[0].onEvent, /^__CHANNEL__:\d+$/, name);
    }
    // Prose only: the prose and no heading of hits.
    assert.equal(await h.page.textContent(".fact-prose"), "Yalnızca değerlendirme.");
    assert.equal(await h.page.$(".search-results-title"), null);

    await h.page.evaluate(() => window.__fakeBridge.hold("fact_search"));
    await h.page.click("#search-submit");
    assert.equal(await h.page.textContent(".fact-waiting"), " Araştırılıyor…");
    await h.page.evaluate(() => {
      window.__fakeBridge.push("fact_search", { type: "tool_call", name: "search_legislation", arguments: {} });
      window.__fakeBridge.push("fact_search", { type: "text", text: "Düşünüyorum" });
    });
    // The events redraw the results alone: what is typed meanwhile stays.
    await h.page.fill("#search-text", "Ev sahibi kira tespit davası açtı; bilirkişi raporu geldi.");
    await h.page.evaluate(() => window.__fakeBridge.push("fact_search", { type: "tool_call", name: "get_document", arguments: {} }));
    assert.equal(await h.page.inputValue("#search-text"), "Ev sahibi kira tespit davası açtı; bilirkişi raporu geldi.");
    assert.equal(await h.page.textContent("#fact-steps summary"), " Araştırılıyor… (2 adım)");
    // The step log stays unfolded across redraws, one that comes before the
    // toggle event of the click too.
    await h.page.evaluate(() => {
      document.querySelector("#fact-steps summary").click();
      window.__fakeBridge.push("fact_search", { type: "tool_call", name: "search_decisions", arguments: {} });
    });
    assert.equal(await h.page.$eval("#fact-steps", (d) => d.open), true);
    assert.deepEqual(await h.page.$$eval("#fact-steps li", (ls) => ls.map((l) => l.textContent)), ["Mevzuatta arama", "Karar metni okunuyor", "Kararlarda arama"]);

    // Away from the screen the search goes on and its log fills; the answer draws nothing there.
    await h.page.click("[data-nav=chat]");
    await h.page.waitForSelector("#chat-input");
    await h.page.evaluate((a) => {
      window.__fakeBridge.push("fact_search", { type: "tool_call", name: "search_constitutional_court", arguments: {} });
      window.__fakeBridge.release("fact_search", a);
    }, answer);
    await idle(h);
    assert.equal(await h.page.$("#search"), null);
    await h.page.click("[data-nav=search]");
    assert.equal(await h.page.textContent("#fact-steps summary"), "Araştırma tamamlandı (4 adım)");
    assert.equal(await h.page.innerHTML(".fact-prose"), '<p class="md-p">Kira tespitinde <strong>hakkaniyet indirimi</strong> zorunludur.</p>');
    assert.equal(await h.page.textContent(".search-results-title"), "Olayınıza en yakın kaynaklar");
    const cards = () => h.page.$$eval(".hit-card .hit-title", (ts) => ts.map((t) => t.textContent));
    assert.deepEqual(await cards(), ["Yargıtay 3. HD, 12.03.2019", "Türk Borçlar Kanunu", "Yargıtay 3. HD, 01.02.2023", "Yargıtay 3. HD, 05.06.2021"]);
    // "Tarihe göre": newest first, the undated last.
    await h.page.click("[data-sort=decision_date]");
    assert.deepEqual(await cards(), ["Yargıtay 3. HD, 01.02.2023", "Yargıtay 3. HD, 05.06.2021", "Yargıtay 3. HD, 12.03.2019", "Türk Borçlar Kanunu"]);
    assert.equal(await h.page.$$eval("#search-results img", (i) => i.length), 0);
    assert.equal(await h.page.textContent(".hit-card .hit-reason"), "Neden ilgili: <img src=x onerror=window.__xss=1>yeni");
    assert.equal(await h.page.evaluate(() => window.__xss), undefined);
    await keepScreenshot(h.page, "search-facts");

    // A failure removes the result and shows its sentence; an empty answer has its own flash.
    const ends = [
      [{ error: "Yapay zekâ yanıt vermedi: zaman aşımı" }, "Yapay zekâ yanıt vermedi: zaman aşımı", null],
      ["  ", "Yapay zekâ bir sonuç döndürmedi; olayı biraz daha ayrıntılı anlatıp tekrar deneyin.", { log: [], text: "", hits: [], done: true }],
    ];
    for (const [reply, flash, facts] of ends) {
      await h.page.evaluate((r) => {
        window.__fakeBridge.unhold("fact_search");
        window.__fakeBridge.queue("fact_search", [r]);
      }, reply);
      await h.page.click("#search-submit");
      await idle(h);
      assert.equal(await flashText(h), flash);
      assert.equal(await h.page.$$eval(".hit-card", (c) => c.length), 0);
      assert.deepEqual(await h.page.evaluate(() => __page.searchState.facts), facts, flash);
    }
  });
});

test("the facts answer: the prose and the list, fenced, bare, cut off or missing", async () => {
  const h = await openPage(quiet);
  try {
    await h.page.waitForSelector("#footer");
    const item = (id, over = {}) => ({ title: `Karar ${id}`, id_key: "document_id", id, source: "", excerpt: "", tool: "search_decisions", reason: "", ...over });
    const cases = [
      ["fenced", 'Değerlendirme.\n```json\n[{"id":"a","title":"Karar a","tool":"x__search_legislation","id_key":"id","reason":"r"}]\n```\nSon söz.',
        { text: "Değerlendirme.", hits: [item("a", { tool: "search_legislation", id_key: "id", reason: "r" })] }],
      ["bare list", 'Önce düz metin [not] sonra [ {"id":"b","title":"Karar b"} ]', { text: "Önce düz metin [not] sonra", hits: [item("b")] }],
      ["cut after an object and a comma", 'Metin\n```\n[{"id":"c","title":"Karar c"},\n  ', { text: "Metin", hits: [item("c")] }],
      ["cut inside an object", '```json\n[{"id":"d","title":"Karar d"},{"id":"e","tit', { text: "", hits: [item("d")] }],
      ["objects without an id are left out", '```\n[{"title":"kimliksiz"},{"id":7,"title":"Karar 7","tool":"bilinmeyen"}]\n```', { text: "", hits: [item("7")] }],
      ["prose only", "  Yalnızca değerlendirme.  ", { text: "Yalnızca değerlendirme.", hits: [] }],
      ["a fence without a list", "Metin\n```\nkod\n```", { text: "Metin", hits: [] }],
      ["nothing", "", { text: "", hits: [] }],
    ];
    const got = await h.page.evaluate((list) => list.map(([, answer]) => __page.parseFactHits(answer)), cases);
    cases.forEach(([name, , want], i) => assert.deepEqual(got[i], want, name));

    const labels = [
      ["search_legislation", "Mevzuatta arama"],
      ["get_legislation_article", "Mevzuatta arama"],
      ["search_constitutional_court", "Anayasa Mahkemesi kararlarında arama"],
      ["search_institution_decisions", "Kurum kararlarında arama"],
      ["get_document", "Karar metni okunuyor"],
      ["ReadDecision", "Karar metni okunuyor"],
      ["LIST_TOOLS", "Araçlar hazırlanıyor"],
      ["getMcpTools", "Araçlar hazırlanıyor"],
      ["search_decisions", "Kararlarda arama"],
      ["", "Kararlarda arama"],
    ];
    const named = await h.page.evaluate((list) => list.map(([name]) => __page.factStepLabel(name)), labels);
    labels.forEach(([name, want], i) => assert.equal(named[i], want, name));
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});
