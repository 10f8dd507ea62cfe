// The cards of the chat log in the page, drawn by the chat screen's log:
// analysis plans, answers and their bar, sources, petition cards and their placeholder
// form, rule cards, the held redraw, what a turn leaves, the whole-chat export
// and its transcript, and markup in every text that reaches a card.
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { openPage, readyInfo, shutdown, keepScreenshot } from "./harness.mjs";

const STORE = "/home/avukat/Vadri Zelvo";
const appInfo = readyInfo({
  version: "1.3.14",
  base_url: "https://hizmet.example",
  profile: null,
  settings: { provider: "anthropic", model: "" },
  provider_keys: ["anthropic"],
  agents: [],
  download_dir: STORE,
});
const answers = {
  app_info: appInfo,
  check_update: null,
  search_hide: null,
  chat_folders: [],
  are_files: [],
  chat_list: [],
  chat_save: "kayit-1",
  rules_sync: { rules: 3, installed: false },
  reveal_path: null,
  library_open: null,
};
let h;

// The chat screen, on which the current tab's log is drawn.
async function openChat(page) {
  await page.waitForSelector("#footer");
  await page.evaluate(() => __page.setScreen("chat"));
  await page.waitForSelector("#chat-input");
}

// Puts `log` (and tab fields) on the current tab and draws its log.
async function showLog(log, fields = {}) {
  await h.page.evaluate(
    ({ log, fields }) => {
      const tab = __page.currentTab;
      Object.assign(tab, { busy: false, title: null }, fields, { log });
      __page.drawChatLog();
    },
    { log, fields },
  );
}

const tabLog = () => h.page.evaluate(() => __page.currentTab.log);
// The page's own timers (profile, updates) call in the background; they are left out.
const BACKGROUND = new Set(["refresh_profile", "check_update", "app_info", "search_hide"]);
const ownCalls = async () => (await h.calls()).filter((c) => !BACKGROUND.has(c.cmd));
const ownCommands = async () => (await ownCalls()).map((c) => c.cmd);
const callsOf = async (cmd) => (await h.calls()).filter((c) => c.cmd === cmd).map((c) => c.args);
const flashText = () =>
  h.page.evaluate(() => {
    const inline = document.querySelector(".inline-flash");
    if (inline) return inline.textContent;
    const box = document.getElementById("flash");
    return box && !box.hidden ? box.textContent : "";
  });
const clearCalls = () => h.page.evaluate(() => (window.__fakeBridge.calls.length = 0));

before(async () => {
  h = await openPage(answers);
  await openChat(h.page);
});
beforeEach(async () => {
  await h.page.evaluate(() => {
    document.getElementById("chat-export-dialog")?.remove();
    document.activeElement?.blur();
  });
  await clearCalls();
});
after(async () => {
  assert.deepEqual(h.errors, []);
  await h.close();
  await shutdown();
});

const PLAN = '{"kind":"dava","party":"davacı","field":"kira","confidence":"orta","thinking":"Önce süre.","axes":["süre",3],"tree":[{"question":"Sözleşme var mı?","branches":["evet","hayır"]},{"q":1}],"missing":["kira bedeli"]}';

test("analysis plans: pending, unclosed, invalid, normalised", async () => {
  const cases = [
    ["no block", "Cevap.", false, null, "Cevap."],
    ["unclosed while streaming", "Giriş\n```analysis\n{\"kind\":\"da", true, "pending", "Giriş"],
    ["unclosed at the end is text", "Giriş\n```analysis\n{\"kind\":\"da", false, null, 'Giriş\n{"kind":"da'],
    ["invalid JSON gives no plan", "```analysis\n{yok}\n```\nCevap", false, null, "Cevap"],
    ["a list is no plan", "```analysis\n[1]\n```\nCevap", false, null, "Cevap"],
    ["the rest of the fence line is ignored", "Önce\n```analysis plan\n{}\n```\nSonra", false, { axes: [], missing: [], tree: [] }, "Önce\n\nSonra"],
    ["only the first block counts", "```analysis\n{\"kind\":\"a\"}\n```\nx\n```analysis\n{}\n```", false, { kind: "a", axes: [], missing: [], tree: [] }, "x\n```analysis\n{}\n```"],
    [
      "fields are kept by type",
      `\`\`\`analysis\n${PLAN}\n\`\`\`\nCevap`,
      false,
      {
        kind: "dava",
        party: "davacı",
        field: "kira",
        confidence: "orta",
        thinking: "Önce süre.",
        axes: ["süre"],
        missing: ["kira bedeli"],
        tree: [{ question: "Sözleşme var mı?", branches: ["evet", "hayır"] }],
      },
      "Cevap",
    ],
    ["wrong types are dropped", '```analysis\n{"kind":1,"axes":"x","tree":[{"question":"S","branches":"b"}],"missing":null}\n```', false, { axes: [], missing: [], tree: [{ question: "S", branches: [] }] }, ""],
  ];
  for (const [name, text, streaming, plan, rest] of cases) {
    assert.deepEqual(await h.page.evaluate(([t, s]) => __page.parseAnalysisPlan(t, s), [text, streaming]), { plan, rest }, name);
  }

  const streamingHtml = await h.page.evaluate(() => __page.renderAnswer("Giriş\n```analysis\n{\"kind\":\"gizli-taslak", 0, "bubble-assistant", true));
  assert.match(streamingHtml, /Analiz planı hazırlanıyor…/);
  assert.doesNotMatch(streamingHtml, /gizli-taslak/);
  assert.doesNotMatch(streamingHtml, /Kopyala/, "no bar while streaming");
  const endHtml = await h.page.evaluate(() => __page.renderAnswer("```analysis\n{\"kind\":\"gizli-taslak", 0, "bubble-assistant", false));
  assert.doesNotMatch(endHtml, /hazırlanıyor/);
  assert.match(endHtml, /gizli-taslak/);
  assert.doesNotMatch(await h.page.evaluate(() => __page.renderAnswer("```analysis\n{yok}\n```\nCevap", 0, "b", false)), /Analiz planı/);

  await showLog([{ role: "user", text: "Soru" }, { role: "assistant", text: `\`\`\`analysis\n${PLAN}\n\`\`\`\nCevap` }], { busy: true });
  const card = await h.page.evaluate(() => {
    const d = document.querySelector("#chat-log details.plan-card");
    return {
      open: d.open,
      summary: d.querySelector("summary").textContent,
      chips: Array.from(d.querySelectorAll(".chip"), (c) => c.textContent),
      levels: Array.from(d.querySelectorAll(".plan-level p"), (p) => p.textContent),
      missing: d.querySelector(".note-amber").textContent,
    };
  });
  assert.deepEqual(card, {
    open: true,
    summary: "Analiz planıTür: dava · Taraf: davacı · kira · güven: orta",
    chips: ["süre", "evet", "hayır"],
    levels: ["Seviye 1: Sözleşme var mı?"],
    missing: "Daha kesin cevap için şu bilgileri sağlamanız önerilirkira bedeli",
  });
  await showLog([{ role: "user", text: "Soru" }, { role: "assistant", text: `\`\`\`analysis\n${PLAN}\n\`\`\`\nCevap` }]);
  assert.equal(await h.page.evaluate(() => document.querySelector("#chat-log details.plan-card").open), false, "closed once finished");
  // A click elsewhere leaves an opened plan card open: it is no menu.
  await h.page.click("#chat-log details.plan-card summary");
  await h.page.click("#chat-input");
  assert.equal(await h.page.evaluate(() => document.querySelector("#chat-log details.plan-card").open), true);
});

test("shown answer text: rule blocks, petition JSON and paste markers", async () => {
  const petition = '```json\n{"documents":[{"paragraphs":["a"]}]}\n```';
  const cases = [
    ["rule block removed", "Önce\n```kural\nkonu: x\n```\nSonra", false, "Önce\nSonra"],
    ["unclosed rule block runs to the end", "Önce\n```kural\nkonu: x", false, "Önce"],
    ["petition JSON hidden", `Metin\n${petition}\nSon`, false, "Metin\n\nSon"],
    ["petition JSON while busy", petition, true, "📄 Dosya hazırlanıyor…"],
    ["other JSON stays", '```json\n{"a":1}\n```', false, '```json\n{"a":1}\n```'],
    ["paste markers go", "a [Pasted text #2 +14 lines] b\n\n\n\nc [pasted TEXT #1+1 line]", false, "a  b\n\nc"],
  ];
  for (const [name, text, busy, want] of cases) {
    const got = await h.page.evaluate(
      ([t, b]) => {
        __page.currentTab.busy = b;
        return __page.answerText(t);
      },
      [text, busy],
    );
    assert.equal(got, want, name);
  }
  await h.page.evaluate(() => (__page.currentTab.busy = false));
  assert.equal(await h.page.evaluate(() => __page.stripJsonBlocks("a ```json {} ``` b ```json\nkalan")), "a  b");
});

test("sources: badges coloured by label and the column", async () => {
  const text = "[Karar](https://x.test/documents/decisions/k1) ve [Kanun](https://x.test/documents/legislation/6098) ve [Kurul](https://x.test/documents/institutions/r9)";
  await showLog([{ role: "user", text: "s" }, { role: "assistant", text }]);
  const got = await h.page.evaluate(() => ({
    badges: Array.from(document.querySelectorAll("#chat-log .source-badge"), (b) => [b.textContent, b.className, b.dataset.docLink, b.title]),
    column: document.getElementById("chat-sources").hidden,
    items: Array.from(document.querySelectorAll("#chat-sources .source-item"), (b) => [b.dataset.docLink, b.textContent]),
    heading: document.querySelector("#chat-sources .sources-title").textContent,
  }));
  assert.deepEqual(got, {
    badges: [
      ["İ1", "source-badge badge-sky", "decisions/k1", "Kaynağı aç"],
      ["M1", "source-badge badge-green", "legislation/6098", "Kaynağı aç"],
      ["K1", "source-badge badge-violet", "institutions/r9", "Kaynağı aç"],
    ],
    column: false,
    items: [
      ["decisions/k1", "İ1İçtihatKarar"],
      ["legislation/6098", "M1MevzuatKanun"],
      ["institutions/r9", "K1Kurum kararıKurul"],
    ].map(([d, t]) => [d, t]),
    heading: "Kaynaklar",
  });
  await showLog([{ role: "user", text: "s" }, { role: "assistant", text: "Kaynaksız." }]);
  assert.deepEqual(await h.page.evaluate(() => [document.getElementById("chat-sources").hidden, document.getElementById("chat-sources").innerHTML]), [true, ""]);
});

test("a streaming answer keeps the sources column and the focus on its buttons", async () => {
  const text = "[Karar](https://x.test/documents/decisions/k1) ile";
  // The column shows only on a wide window.
  const size = h.page.viewportSize();
  await h.page.setViewportSize({ width: 1280, height: 800 });
  await showLog([{ role: "user", text: "s" }, { role: "assistant", text }], { busy: true });
  await h.page.focus("#chat-sources .source-item");
  const button = await h.page.evaluateHandle(() => document.activeElement);
  assert.equal(await h.page.evaluate((b) => b.classList.contains("source-item"), button), true);
  for (const more of [" başlayan", " cevap yazılıyor"]) {
    await h.page.evaluate((m) => {
      __page.currentTab.log[1].text += m;
      __page.drawChatLog();
    }, more);
    assert.deepEqual(await h.page.evaluate((b) => [b.isConnected, document.activeElement === b], button), [true, true], more);
  }
  // A new source writes the column again.
  await h.page.evaluate(() => {
    __page.currentTab.log[1].text += " ve [Kanun](https://x.test/documents/legislation/6098)";
    __page.drawChatLog();
  });
  assert.deepEqual(await h.page.$$eval("#chat-sources .source-item", (b) => b.map((x) => x.dataset.docLink)), ["decisions/k1", "legislation/6098"]);
  await h.page.evaluate(() => { __page.currentTab.busy = false; });
  await h.page.setViewportSize(size);
});

const record = (over = {}) => ({
  paths: [`${STORE}/Dilekçeler/dilekce.udf`],
  report: false,
  templates: ["Kira tespit"],
  unverified: [],
  warnings: [],
  placeholders: [],
  pdf: [],
  ...over,
});

test("petition card headings, templates and notes", async () => {
  const two = [`${STORE}/a.udf`, `${STORE}/a.docx`];
  const cases = [
    ["a report", { report: true, paths: two, templates: ["x", "y"] }, "📄 Belge hazır", null],
    ["two files, two templates", { paths: two, templates: ["Kira", "İhtar"] }, "📄 Belgeler hazır", "Şablonlar: Kira, İhtar"],
    ["two files, one template", { paths: two, templates: ["Kira"] }, "📄 Dilekçe hazır", "Şablon: Kira"],
    ["an older record's single template", { templates: undefined, template: "Eski şablon" }, "📄 Dilekçe hazır", "Şablon: Eski şablon"],
    ["no template", { templates: [] }, "📄 Dilekçe hazır", "Şablon kullanılmadı (uygun şablon bulunamadı)"],
  ];
  for (const [name, over, heading, templates] of cases) {
    const got = await h.page.evaluate((r) => {
      const box = document.createElement("div");
      box.innerHTML = __page.renderPetitionCard(r, 3);
      return { heading: box.querySelector(".card-title").textContent, templates: box.querySelector(".petition-templates")?.textContent ?? null };
    }, record(over));
    assert.deepEqual(got, { heading, templates }, name);
  }
  const notes = await h.page.evaluate((r) => {
    const box = document.createElement("div");
    box.innerHTML = __page.renderPetitionCard(r, 0);
    return {
      amber: Array.from(box.querySelectorAll(".note-amber"), (n) => [n.querySelector("b").textContent, n.textContent]),
      files: Array.from(box.querySelectorAll(".petition-file"), (f) => [f.querySelector(".file-name").textContent, f.querySelector(".file-name").title, f.textContent]),
      last: box.querySelector(".petition-card > p:last-child").textContent,
    };
  }, record({ unverified: ["Y. 3. HD 2020/1 E.", "Y. 4. HD 2021/2 E."], warnings: ["Süre yazılmamış.", "Vekalet eksik."], paths: [`${STORE}/a b/dilekçe.udf`] }));
  assert.deepEqual(notes, {
    amber: [
      ["Kontrol edin:", "Kontrol edin: şu kararlar Vadri Zelvo arşivinde bu esas ve karar numaralarıyla bulunamadı: Y. 3. HD 2020/1 E.; Y. 4. HD 2021/2 E."],
      ["Kurallarınıza göre denetim:", "Kurallarınıza göre denetim: Süre yazılmamış. Vekalet eksik."],
    ],
    files: [["dilekçe.udf", `${STORE}/a b/dilekçe.udf`, "dilekçe.udfAçKlasörde göster"]],
    last: "UDF'yi göndermeden önce UYAP Doküman Editörü'nde kontrol edin. Değişiklik için sohbette yazmanız yeterli.",
  });
});

test("petition files open in the library, else in their folder", async () => {
  await showLog([{ role: "user", text: "s" }, { role: "petition", text: JSON.stringify(record()) }]);
  await h.page.evaluate(() => (window.__fakeBridge.answers.library_open = { error: "Açılamadı." }));
  await h.page.click("#chat-log [data-petition-open]");
  await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "reveal_path"));
  await h.page.click("#chat-log [data-petition-reveal]");
  await h.page.waitForFunction(() => window.__fakeBridge.calls.filter((c) => c.cmd === "reveal_path").length === 2);
  const path = `${STORE}/Dilekçeler/dilekce.udf`;
  assert.deepEqual(
    (await ownCalls()).map((c) => [c.cmd, c.args]),
    [
      ["library_open", { path }],
      ["reveal_path", { path }],
      ["reveal_path", { path }],
    ],
  );
  await h.page.evaluate(() => (window.__fakeBridge.answers.library_open = null));
});

test("filling placeholders sends the filled pairs and rewrites the record", async () => {
  const rec = record({ placeholders: ["[MÜVEKKİL]", "[TARİH]", "[ADRES]"], pdf: [{ path: `${STORE}/d.pdf`, eski: 1 }] });
  await showLog([{ role: "user", text: "s" }, { role: "assistant", text: "Hazır." }, { role: "petition", text: JSON.stringify(rec) }]);
  const form = await h.page.evaluate(() => {
    const f = document.querySelector("#chat-log .placeholder-form");
    return {
      head: f.querySelector("p").textContent,
      labels: Array.from(f.querySelectorAll("label"), (l) => [l.textContent, l.querySelector("input").name, l.querySelector("input").autocomplete]),
      button: f.querySelector("button").textContent,
      hint: document.querySelector("#chat-log .petition-card > p:last-child").textContent.startsWith("Köşeli parantezli yerleri doldurun; "),
    };
  });
  assert.deepEqual(form, {
    head: "⚠️ Dilekçede doldurulmamış 3 yer var. Buraya yazın, dosyalara işlensin:",
    labels: [
      ["[MÜVEKKİL]", "[MÜVEKKİL]", "off"],
      ["[TARİH]", "[TARİH]", "off"],
      ["[ADRES]", "[ADRES]", "off"],
    ],
    button: "Yer tutucuları uygula",
    hint: true,
  });
  // Nothing typed: nothing is sent.
  await h.page.click("#chat-log .placeholder-form button");
  assert.deepEqual(await callsOf("fill_petition_placeholders"), []);

  // A failure leaves the entry as it was.
  await h.page.evaluate(() => (window.__fakeBridge.answers.fill_petition_placeholders = { error: "Dosya yazılamadı." }));
  await h.page.fill('#chat-log input[name="[MÜVEKKİL]"]', "  Ayşe Yılmaz ");
  await h.page.click("#chat-log .placeholder-form button");
  await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "fill_petition_placeholders"));
  await h.page.waitForFunction(() => document.body.textContent.includes("Dosya yazılamadı."));
  assert.equal((await tabLog())[2].text, JSON.stringify(rec));

  await clearCalls();
  await h.page.evaluate(() => (window.__fakeBridge.answers.fill_petition_placeholders = [{ path: "/yeni.pdf" }]));
  await h.page.fill('#chat-log input[name="[ADRES]"]', "Kadıköy");
  await h.page.click("#chat-log .placeholder-form button");
  await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "chat_save"));
  assert.deepEqual(await callsOf("fill_petition_placeholders"), [
    {
      paths: rec.paths,
      replacements: [
        ["[MÜVEKKİL]", "Ayşe Yılmaz"],
        ["[ADRES]", "Kadıköy"],
      ],
      pdf: rec.pdf,
    },
  ]);
  const log = await tabLog();
  assert.deepEqual(JSON.parse(log[2].text), { ...rec, pdf: [{ path: "/yeni.pdf" }], placeholders: ["[TARİH]"] });
  assert.deepEqual(await callsOf("chat_save"), [{ tab: await h.page.evaluate(() => __page.currentTab.id), messages: log }]);
  await h.page.waitForFunction(() => document.body.textContent.includes("Yer tutucular dosyalara işlendi."));
  assert.deepEqual(await h.page.evaluate(() => Array.from(document.querySelectorAll("#chat-log .placeholder-form input"), (i) => i.name)), ["[TARİH]"]);

  // The last one filled: the form and the bracket hint go.
  await h.page.fill('#chat-log input[name="[TARİH]"]', "05.03.2026");
  await h.page.click("#chat-log .placeholder-form button");
  await h.page.waitForFunction(() => !document.querySelector("#chat-log .placeholder-form"));
  assert.equal(
    await h.page.evaluate(() => document.querySelector("#chat-log .petition-card > p:last-child").textContent),
    "UDF'yi göndermeden önce UYAP Doküman Editörü'nde kontrol edin. Değişiklik için sohbette yazmanız yeterli.",
  );
});

test("files outside the document store get only the bracket hint", async () => {
  const cases = [
    ["next to an attached folder", [`/home/avukat/Masaüstü/dava/dilekce.udf`]],
    ["one of two outside", [`${STORE}/a.udf`, "/tmp/a.docx"]],
    ["a folder named like the store", [`${STORE} eski/a.udf`]],
    ["climbing out of the store", [`${STORE}/../a.udf`]],
  ];
  for (const [name, paths] of cases) {
    const got = await h.page.evaluate((r) => {
      const box = document.createElement("div");
      box.innerHTML = __page.renderPetitionCard(r, 0);
      return [!!box.querySelector("form"), box.querySelector(".petition-card > p:last-child").textContent.startsWith("Köşeli parantezli yerleri doldurun; ")];
    }, record({ paths, placeholders: ["[AD]"] }));
    assert.deepEqual(got, [false, true], name);
  }
});

test("a redraw waits while a card's form has the focus and keeps what was typed", async () => {
  const rec = record({ placeholders: ["[AD]", "[SOYAD]"] });
  const rule = { slug: null, topic: "Süre", applies_to: ["dava"], always: false, body: "Süreyi yaz.", status: "pending" };
  await showLog([{ role: "user", text: "s" }, { role: "petition", text: JSON.stringify(rec) }, { role: "rule", text: JSON.stringify(rule) }]);
  const logText = () => h.page.evaluate(() => document.getElementById("chat-log").textContent);
  // Another tab is answering, and a follow-up question streams its answer here
  // while the user types into the card.
  await h.page.evaluate(() => {
    window.__fakeBridge.hold("chat_send");
    const shown = __page.currentTab;
    const other = __page.newChatTab();
    __page.currentTab = shown;
    __page.sendMessage("Başka sekmede soru", other);
  });
  await h.page.fill("#chat-input", "Devam sorusu");
  await h.page.press("#chat-input", "Enter");
  await h.page.waitForFunction(() => window.__fakeBridge.pending("chat_send") === 2);
  await h.page.click('#chat-log input[name="[AD]"]');
  await h.page.keyboard.type("Meh");
  await h.page.evaluate(() => {
    const shownChannel = window.__fakeBridge.calls.filter((c) => c.cmd === "chat_send")[1].args.onEvent;
    for (const text of ["akan ", "metin"]) window.__fakeBridge.pushTo(shownChannel, { type: "text", text });
    __page.flushLogDraw();
    // The other tab's answer ends.
    window.__fakeBridge.release("chat_send", null);
  });
  await h.page.waitForFunction(() => __page.chatTabs.length === 2 && !__page.chatTabs[1].busy);
  await h.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  await h.page.keyboard.type("met");
  assert.equal(await h.page.evaluate(() => __page.drawHeld), true);
  assert.doesNotMatch(await logText(), /akan metin/);
  assert.equal(await h.page.inputValue('#chat-log input[name="[AD]"]'), "Mehmet");
  assert.equal(await h.page.evaluate(() => document.activeElement.name), "[AD]");
  assert.equal(await h.page.evaluate(() => document.getElementById("chat-activity-text").textContent !== ""), true, "the activity text moves");
  // Moving within the form keeps holding.
  await h.page.keyboard.press("Tab");
  await h.page.keyboard.type("Yıl");
  await h.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.doesNotMatch(await logText(), /akan metin/);
  // The focus leaves: the next tick draws, and the typed text is kept.
  await h.page.click("#chat-input");
  await h.page.waitForFunction(() => document.getElementById("chat-log").textContent.includes("akan metin"));
  assert.equal(await h.page.evaluate(() => __page.drawHeld), false);
  assert.equal(await h.page.evaluate(() => document.querySelectorAll("#chat-tabs .chat-tab").length), 2, "the screen was drawn for the other tab's end");
  // The turn ends: the cards are drawn anew, with what was typed put back.
  await h.page.evaluate(() => window.__fakeBridge.release("chat_send", null));
  await h.page.waitForFunction(() => !__page.currentTab.busy && document.querySelector("#chat-log .chat-entry-duration"));
  assert.deepEqual(
    [await h.page.inputValue('#chat-log input[name="[AD]"]'), await h.page.inputValue('#chat-log input[name="[SOYAD]"]')],
    ["Mehmet", "Yıl"],
  );
  await h.page.evaluate(() => {
    window.__fakeBridge.unhold("chat_send");
    __page.chatTabs.splice(1, 1);
  });

  // An open rule form and its text survive a redraw that draws the card anew.
  await h.page.click('#chat-log [data-rule-action="edit"]');
  await h.page.fill("#chat-log .rule-form textarea[name=body]", "Yeni metin");
  await h.page.click("#chat-log .rule-form input[name=always]");
  await h.page.click("#chat-input");
  await h.page.evaluate(() => {
    __page.currentTab.busy = true;
    __page.drawChatLog();
    __page.currentTab.busy = false;
    __page.drawChatLog();
  });
  assert.deepEqual(
    await h.page.evaluate(() => {
      const f = document.querySelector("#chat-log .rule-form");
      return [f.elements.body.value, f.elements.always.checked, f.elements.topic.value];
    }),
    ["Yeni metin", true, "Süre"],
  );
  await h.page.click("#chat-log .rule-form [data-rule-cancel]");
  assert.equal(await h.page.evaluate(() => !!document.querySelector("#chat-log .rule-form")), false);
});

test("rule cards: save, dismiss, edit, a failed save", async () => {
  const rule = (over = {}) => ({ slug: "sure-kurali", topic: "Süre", applies_to: ["dava", "temyiz"], always: false, body: "Bir\nİki", status: "pending", ...over });
  const entries = [{ role: "user", text: "s" }, ...[rule(), rule({ slug: null }), rule({ slug: null, always: true, applies_to: [] }), rule({ applies_to: [] })].map((r) => ({ role: "rule", text: JSON.stringify(r) }))];
  await showLog(entries);
  const cards = await h.page.evaluate(() =>
    Array.from(document.querySelectorAll("#chat-log .rule-card"), (c) => [c.querySelector(".card-title").textContent, c.querySelector(".rule-scope").textContent, c.querySelector(".rule-body").textContent]),
  );
  assert.deepEqual(cards, [
    ["📌 Kural önerisi: Süre", "Var olan kuralınızı günceller · Geçerli olduğu işler: dava, temyiz", "Bir\nİki"],
    ["📌 Kural önerisi: Süre", "Geçerli olduğu işler: dava, temyiz", "Bir\nİki"],
    ["📌 Kural önerisi: Süre", "Her işte geçerli", "Bir\nİki"],
    ["📌 Kural önerisi: Süre", "Var olan kuralınızı günceller · Geçerli olduğu işler: —", "Bir\nİki"],
  ]);
  const tabId = await h.page.evaluate(() => __page.currentTab.id);

  // A failed save shows its sentence and leaves the card pending.
  await h.page.evaluate(() => (window.__fakeBridge.answers.rule_save = { error: "Kuralın konusu ve metni boş olamaz." }));
  await h.page.click('#chat-log [data-rule-entry="1"] [data-rule-action="save"]');
  await h.page.waitForFunction(() => document.body.textContent.includes("Kuralın konusu ve metni boş olamaz."));
  assert.equal(JSON.parse((await tabLog())[1].text).status, "pending");
  assert.equal(await h.page.evaluate(() => !!document.querySelector('#chat-log [data-rule-entry="1"] [data-rule-action="save"]')), true);
  assert.deepEqual(await callsOf("chat_save"), []);

  await clearCalls();
  await h.page.evaluate(() => (window.__fakeBridge.answers.rule_save = { slug: "sure-kurali", topic: "Süre", applies_to: [], always: false, body: "x" }));
  await h.page.click('#chat-log [data-rule-entry="1"] [data-rule-action="save"]');
  await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "rules_sync"));
  assert.deepEqual(await callsOf("rule_save"), [{ rule: { slug: "sure-kurali", topic: "Süre", applies_to: ["dava", "temyiz"], always: false, body: "Bir\nİki" } }]);
  let log = await tabLog();
  assert.deepEqual(JSON.parse(log[1].text), rule({ status: "saved" }));
  assert.deepEqual(await callsOf("chat_save"), [{ tab: tabId, messages: log }]);
  assert.equal(
    await h.page.evaluate(() => document.querySelector('#chat-log [data-rule-entry="1"] .rule-status').textContent),
    "✓ Kurallarınıza kaydedildi; bundan sonra hangi yapay zekâyla çalışırsanız çalışın uygulanır.",
  );

  await clearCalls();
  await h.page.click('#chat-log [data-rule-entry="2"] [data-rule-action="dismiss"]');
  await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "chat_save"));
  log = await tabLog();
  assert.equal(JSON.parse(log[2].text).status, "dismissed");
  assert.deepEqual(
    await h.page.evaluate(() => {
      const c = document.querySelector('#chat-log [data-rule-entry="2"]');
      return [c.classList.contains("rule-dismissed"), c.querySelector(".rule-status").textContent, c.querySelectorAll("button").length];
    }),
    [true, "Kaydedilmedi.", 0],
  );
  assert.deepEqual(await callsOf("rule_save"), []);

  // Edited in its form: the kinds split at commas, the slug kept.
  await clearCalls();
  await h.page.click('#chat-log [data-rule-entry="3"] [data-rule-action="edit"]');
  assert.equal(await h.page.evaluate(() => document.activeElement.name), "topic");
  await h.page.fill("#chat-log .rule-form input[name=topic]", "  Yeni konu ");
  await h.page.fill("#chat-log .rule-form input[name=applies_to]", "a, b , ,c");
  await h.page.click("#chat-log .rule-form input[name=always]");
  await h.page.click('#chat-log .rule-form button[type="submit"]');
  await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "rules_sync"));
  const saved = { slug: null, topic: "Yeni konu", applies_to: ["a", "b", "c"], always: false, body: "Bir\nİki" };
  assert.deepEqual(await callsOf("rule_save"), [{ rule: saved }]);
  assert.deepEqual(JSON.parse((await tabLog())[3].text), { ...saved, status: "saved" });
  assert.equal(await h.page.evaluate(() => !!document.querySelector("#chat-log .rule-form")), false);

  // An existing rule edited keeps its slug.
  await clearCalls();
  await h.page.click('#chat-log [data-rule-entry="4"] [data-rule-action="edit"]');
  await h.page.click('#chat-log .rule-form button[type="submit"]');
  await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "rule_save"));
  assert.equal((await callsOf("rule_save"))[0].rule.slug, "sure-kurali");
});

test("damaged petition and rule entries are drawn as notices", async () => {
  await showLog([
    { role: "user", text: "s" },
    { role: "petition", text: "{bozuk" },
    { role: "rule", text: "null" },
    { role: "assistant", text: "Cevap." },
  ]);
  assert.deepEqual(await h.page.evaluate(() => Array.from(document.querySelectorAll("#chat-log .chat-notice"), (n) => n.textContent)), [
    "⚠️ Bu dosya kartı okunamadı (kayıt bozuk).",
    "⚠️ Bu kural önerisi okunamadı (kayıt bozuk).",
  ]);
  assert.match(await h.page.evaluate(() => document.getElementById("chat-log").textContent), /Cevap\./);
});

test("after a turn: petitions and rule proposals", async () => {
  const pjson = '```json\n{"documents":[{"paragraphs":["Sayın Mahkeme"]}]}\n```';
  const result = record({ placeholders: ["[AD]"] });
  await h.page.evaluate((r) => {
    window.__fakeBridge.answers.petition_from_answer = r;
    window.__fakeBridge.answers.rule_proposals = [{ slug: null, topic: "Üslup", applies_to: [], always: true, body: "Kısa yaz." }];
  }, result);
  await h.page.evaluate(() => localStorage.setItem("petition-formats", '["docx","pdf"]'));
  const log = [
    { role: "user", text: "eski" },
    { role: "assistant", text: "eski cevap ```json" },
    { role: "user", text: "Dilekçe yaz" },
    { role: "assistant", text: pjson },
    { role: "assistant", text: "Açıklama\n```kural\nkonu: Üslup\n```" },
  ];
  await showLog(log);
  await h.page.evaluate(async () => {
    const tab = __page.currentTab;
    await __page.makePetition(tab, 2);
    await __page.makeRuleProposals(tab, 2);
    __page.drawChatLog();
  });
  assert.deepEqual(await callsOf("petition_from_answer"), [
    { tab: await h.page.evaluate(() => __page.currentTab.id), answer: `${pjson}\n\nAçıklama\n\`\`\`kural\nkonu: Üslup\n\`\`\``, formats: ["docx", "pdf"], date: await h.page.evaluate(() => __page.trShortDate()) },
  ]);
  assert.deepEqual(await callsOf("rule_proposals"), [{ answer: "Açıklama\n```kural\nkonu: Üslup\n```" }]);
  assert.deepEqual(await tabLog(), [
    log[0],
    log[1],
    log[2],
    { role: "assistant", text: "Açıklama" },
    { role: "petition", text: JSON.stringify(result) },
    { role: "rule", text: JSON.stringify({ slug: null, topic: "Üslup", applies_to: [], always: true, body: "Kısa yaz.", status: "pending" }) },
  ]);
  assert.deepEqual(
    await h.page.evaluate(() => Array.from(document.querySelectorAll("#chat-log .chat-answer"), (b) => b.querySelector(".md-p").textContent)),
    ["eski cevap ```json", "Açıklama"],
    "the answer of only petition JSON left no bubble",
  );

  // A null result changes nothing; a failed proposal list counts as none; bad formats fall back to udf.
  const cases = [
    ["missing", null],
    ["empty", "[]"],
    ["unknown", '["docx","odt"]'],
    ["not a list", '"udf"'],
    ["unreadable", "[docx"],
  ];
  for (const [name, stored] of cases) {
    const got = await h.page.evaluate((s) => {
      if (s === null) localStorage.removeItem("petition-formats");
      else localStorage.setItem("petition-formats", s);
      return __page.petitionFormats();
    }, stored);
    assert.deepEqual(got, ["udf"], name);
  }
  await h.page.evaluate(() => {
    window.__fakeBridge.answers.petition_from_answer = null;
    window.__fakeBridge.answers.rule_proposals = { error: "x" };
  });
  const plain = [{ role: "user", text: "s" }, { role: "assistant", text: pjson }, { role: "assistant", text: "```kural\nx\n```" }];
  await showLog(plain);
  await h.page.evaluate(async () => {
    const tab = __page.currentTab;
    await __page.makePetition(tab, 0);
    await __page.makeRuleProposals(tab, 0);
  });
  assert.deepEqual(await tabLog(), plain.slice(0, 2));
  await h.page.evaluate(() => (window.__fakeBridge.answers.petition_from_answer = { error: "Dilekçe yazılamadı." }));
  assert.equal(
    await h.page.evaluate(() => __page.makePetition(__page.currentTab, 0).then(() => "ok", (e) => e)),
    "Dilekçe yazılamadı.",
  );
});

test("the answer bar: export from the menu, by mouse and keyboard", async () => {
  const text = "```analysis\n{}\n```\n# Başlık\nMetin [Pasted text #1 +3 lines]";
  await showLog([{ role: "user", text: "s" }, { role: "assistant", text }]);
  await h.page.evaluate(() => (window.__fakeBridge.answers.answer_export = "/home/avukat/Vadri Zelvo/Cevap.docx"));
  await h.page.click("#chat-log .answer-export summary");
  await h.page.click('#chat-log [data-answer-export="docx"]');
  await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "reveal_path"));
  const tabId = await h.page.evaluate(() => __page.currentTab.id);
  const date = await h.page.evaluate(() => __page.trShortDate());
  assert.match(date, /^\d\d\.\d\d\.\d{4}$/);
  assert.deepEqual(
    (await ownCalls()).map((c) => [c.cmd, c.args]),
    [
      ["answer_export", { tab: tabId, answer: text, format: "docx", date }],
      ["reveal_path", { path: "/home/avukat/Vadri Zelvo/Cevap.docx" }],
    ],
  );
  assert.equal(await h.page.evaluate(() => document.querySelector("#chat-log .answer-export").open), false);
  await h.page.waitForFunction(() => document.body.textContent.includes("Kaydedildi: /home/avukat/Vadri Zelvo/Cevap.docx"));

  // From the keyboard: open, move down to "Yazdır", choose; print reveals nothing.
  await clearCalls();
  await h.page.focus("#chat-log .answer-export summary");
  await h.page.keyboard.press("Enter");
  await h.page.keyboard.press("ArrowDown");
  assert.equal(await h.page.evaluate(() => document.activeElement.textContent), "Yazdır");
  await h.page.keyboard.press("ArrowUp");
  assert.equal(await h.page.evaluate(() => document.activeElement.textContent), "Excel");
  await h.page.keyboard.press("Escape");
  assert.deepEqual(await h.page.evaluate(() => [document.querySelector("#chat-log .answer-export").open, document.activeElement.tagName]), [false, "SUMMARY"]);
  await h.page.keyboard.press("Enter");
  await h.page.keyboard.press("ArrowDown");
  await h.page.keyboard.press("Enter");
  await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "answer_export"));
  await h.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.deepEqual(await ownCommands(), ["answer_export"]);
  assert.equal((await callsOf("answer_export"))[0].format, "print");

  // A failed export is shown; a bar whose index is no answer of the current tab does nothing.
  await clearCalls();
  await h.page.evaluate(() => (window.__fakeBridge.answers.answer_export = { error: "Dosya yazılamadı: disk dolu" }));
  await h.page.click("#chat-log .answer-export summary");
  await h.page.click('#chat-log [data-answer-export="pdf"]');
  await h.page.waitForFunction(() => document.body.textContent.includes("Dosya yazılamadı: disk dolu"));
  assert.deepEqual(await ownCommands(), ["answer_export"]);
  await clearCalls();
  await h.page.evaluate(() => {
    document.querySelector("#chat-log [data-answer-actions]").setAttribute("data-answer-actions", "0");
    document.querySelector('#chat-log [data-answer-export="pdf"]').click();
  });
  assert.deepEqual(await ownCommands(), []);
});

test("whole-chat export: presets, the dialog and the call", async () => {
  const log = [
    { role: "user", text: "Soru [Pasted text #1 +2 lines]" },
    { role: "assistant", text: "```analysis\n{}\n```\nCevap" },
    { role: "petition", text: JSON.stringify(record()) },
  ];
  await showLog(log, { title: "Kira davası" });
  const presets = [
    ["nothing stored", null, ["both", "pdf"]],
    ["an xlsx and an unknown part", '{"part":"hepsi","format":"xlsx"}', ["both", "pdf"]],
    ["a stored choice", '{"part":"questions","format":"txt"}', ["questions", "txt"]],
    ["unreadable", "{", ["both", "pdf"]],
  ];
  for (const [name, stored, want] of presets) {
    const got = await h.page.evaluate((s) => {
      if (s === null) localStorage.removeItem("chatExport");
      else localStorage.setItem("chatExport", s);
      __page.exportWholeChat();
      const d = document.getElementById("chat-export-dialog");
      const f = d.querySelector("form");
      const out = [f.elements.part.value, f.elements.format.value];
      d.close();
      return out;
    }, stored);
    assert.deepEqual(got, want, name);
  }
  await h.page.waitForFunction(() => !document.getElementById("chat-export-dialog"));

  // Escape closes the dialog without exporting.
  await h.page.evaluate(() => __page.exportWholeChat());
  assert.deepEqual(
    await h.page.evaluate(() => {
      const d = document.getElementById("chat-export-dialog");
      return [d.open, d.querySelector("#chat-export-title").textContent, Array.from(d.querySelectorAll("legend"), (l) => l.textContent), Array.from(d.querySelectorAll("label"), (l) => l.textContent.trim())];
    }),
    [true, "Tüm sohbeti kaydet / yazdır", ["İçerik", "Biçim"], ["Sorular ve cevaplar", "Yalnızca cevaplar", "Yalnızca sorular", "Düz metin", "Word", "PDF", "Yazdır"]],
  );
  await keepScreenshot(h.page, "chat-export-dialog");
  await h.page.keyboard.press("Escape");
  await h.page.waitForFunction(() => !document.getElementById("chat-export-dialog"));

  const date = await h.page.evaluate(() => __page.trShortDate());
  const tabId = await h.page.evaluate(() => __page.currentTab.id);
  const transcript = `# Kira davası\n\nSohbet kaydı · ${date}\n\n## Soru 1\n\nSoru\n\n## Cevap 1\n\nCevap`;
  for (const [format, revealed] of [
    ["docx", true],
    ["print", false],
  ]) {
    await clearCalls();
    await h.page.evaluate(() => (window.__fakeBridge.answers.answer_export = "/home/avukat/Vadri Zelvo/Sohbet.docx"));
    await h.page.evaluate(() => {
      localStorage.removeItem("chatExport");
      const control = document.createElement("button");
      control.setAttribute("data-chat-export", "");
      document.getElementById("chat-log").appendChild(control);
      control.click();
      control.remove();
    });
    await h.page.check(`#chat-export-dialog input[name=format][value=${format}]`);
    await h.page.click('#chat-export-dialog button[type="submit"]');
    await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "answer_export"));
    await h.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.deepEqual(await callsOf("answer_export"), [{ tab: tabId, answer: transcript, format, date }], format);
    assert.deepEqual(await ownCommands(), revealed ? ["answer_export", "reveal_path"] : ["answer_export"], format);
    assert.equal(await h.page.evaluate(() => localStorage.getItem("chatExport")), JSON.stringify({ part: "both", format }));
  }

  // Nothing to export while busy or without an answer.
  for (const [name, fields, entries] of [
    ["busy", { busy: true }, log],
    ["no answer", {}, [log[0], log[2]]],
  ]) {
    await showLog(entries, fields);
    assert.equal(await h.page.evaluate(() => (__page.exportWholeChat(), !!document.getElementById("chat-export-dialog"))), false, name);
  }
  await h.page.evaluate(() => (__page.currentTab.busy = false));
});

// On a desktop where nothing shows a folder the export still wrote its file:
// the message names it, and the reveal's reason follows on a line of its own.
test("an export whose folder cannot be shown still says where the file is", async () => {
  await showLog([{ role: "user", text: "s" }, { role: "assistant", text: "Cevap" }]);
  const reason = "Klasör açılamadı: bu bilgisayarda klasörleri gösteren bir dosya yöneticisi bulunamadı.";
  await h.page.evaluate((r) => {
    window.__fakeBridge.answers.answer_export = "/home/avukat/Vadri Zelvo/Cevap.pdf";
    window.__fakeBridge.answers.reveal_path = { error: r };
  }, reason);
  const exports = {
    "the answer's menu": async () => {
      await h.page.click("#chat-log .answer-export summary");
      await h.page.click('#chat-log [data-answer-export="pdf"]');
    },
    "the whole chat": async () => {
      await h.page.evaluate(() => {
        localStorage.removeItem("chatExport");
        __page.exportWholeChat();
      });
      await h.page.click('#chat-export-dialog button[type="submit"]');
    },
  };
  for (const [name, run] of Object.entries(exports)) {
    await clearCalls();
    await h.page.evaluate(() => __page.showFlash("", true));
    await run();
    await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "reveal_path"));
    const shown = await h.page.waitForFunction(() => {
      const el = Array.from(document.querySelectorAll(".inline-flash, #flash")).find((e) => !e.hidden && e.textContent.startsWith("Kaydedildi"));
      return el ? { text: el.textContent, lines: el.innerText.split("\n"), role: el.getAttribute("role") } : null;
    });
    assert.deepEqual(await shown.jsonValue(), {
      text: `Kaydedildi: /home/avukat/Vadri Zelvo/Cevap.pdf\n${reason}`,
      lines: ["Kaydedildi: /home/avukat/Vadri Zelvo/Cevap.pdf", reason],
      role: "status",
    }, name);
  }
  await h.page.evaluate(() => (window.__fakeBridge.answers.reveal_path = null));
});

test("transcripts of the three parts", async () => {
  const entries = [
    { role: "user", text: "  # Başlık değil\n  ```kod\nOlağan satır #1\n" },
    { role: "assistant", text: "# Bir\n## İki\n##### Beş\n###### Altı\n #Değil\nMetin" },
    { role: "user", text: "   " },
    { role: "user", text: "İkinci soru" },
    { role: "assistant", text: "Kısa cevap" },
  ];
  const WJ = "\u2060";
  const q1 = `## Soru 1\n\n${WJ}# Başlık değil\n  ${WJ}\`\`\`kod\nOlağan satır #1`;
  const a1 = "## Cevap 1\n\n## Bir\n### İki\n###### Beş\n###### Altı\n #Değil\nMetin";
  const head = "# Sohbet\n\nSohbet kaydı · 05.03.2026";
  const goldens = {
    both: [head, q1, a1, "## Soru 2\n\nİkinci soru", "## Cevap 2\n\nKısa cevap"].join("\n\n"),
    answers: [head, a1, "## Cevap 2\n\nKısa cevap"].join("\n\n"),
    questions: [head, q1, "## Soru 2\n\nİkinci soru"].join("\n\n"),
  };
  for (const part of ["both", "answers", "questions"]) {
    assert.equal(await h.page.evaluate(([e, p]) => __page.chatTranscript("Sohbet", "05.03.2026", e, p), [entries, part]), goldens[part], part);
  }
  assert.equal(await h.page.evaluate((e) => __page.chatTranscript("T", "01.01.2027", e, "questions"), entries.slice(1, 2)), "# T\n\nSohbet kaydı · 01.01.2027");
});

test("markup in answers, cards and rules stays inert", async () => {
  const evil = [
    '<img src=x onerror="window.__xss=1">',
    "<script>window.__xss=1</script>",
    '"><svg onload=window.__xss=1>',
    "[x](javascript:window.__xss=1)",
    "' onmouseover='window.__xss=1",
  ];
  for (const e of evil) {
    const planJson = JSON.stringify({ kind: e, party: e, field: e, confidence: e, thinking: e, axes: [e], tree: [{ question: e, branches: [e] }], missing: [e] });
    const entries = [
      { role: "user", text: e },
      { role: "assistant", text: `\`\`\`analysis\n${planJson}\n\`\`\`\n${e} [${e}](https://x.test/documents/decisions/a1)` },
      {
        role: "petition",
        text: JSON.stringify(record({ paths: [`${STORE}/${e}.udf`, `${STORE}/b.udf`], templates: [e, e], unverified: [e], warnings: [e], placeholders: [e, `[${e}]`] })),
      },
      { role: "rule", text: JSON.stringify({ slug: e, topic: e, applies_to: [e], always: false, body: e, status: "pending" }) },
      { role: "rule", text: e },
    ];
    await showLog(entries);
    await h.page.click('#chat-log [data-rule-entry="3"] [data-rule-action="edit"]');
    await h.page.click("#chat-input");
    const found = await h.page.evaluate(async () => {
      const log = document.getElementById("chat-log");
      for (const el of log.querySelectorAll("*:not(button):not(summary)")) el.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
      await new Promise((r) => setTimeout(r, 20));
      const bad = [];
      for (const el of log.querySelectorAll("*")) {
        // The copy button's icon is the page's own.
        const ownIcon = el.matches("[data-answer-copy] > svg.icon");
        if (["SCRIPT", "IMG", "SVG", "IFRAME"].includes(el.tagName.toUpperCase()) && !ownIcon) bad.push(el.tagName);
        for (const a of el.attributes) {
          if (a.name.startsWith("on")) bad.push(`${el.tagName}@${a.name}`);
          if (a.name === "href" && a.value !== "#") bad.push(`href=${a.value}`);
        }
      }
      return { bad, xss: window.__xss === 1, names: Array.from(log.querySelectorAll(".placeholder-form input"), (i) => i.name) };
    });
    assert.deepEqual(found, { bad: [], xss: false, names: [e, `[${e}]`] }, e);
    assert.match(await h.page.evaluate(() => document.querySelector("#chat-log .rule-form textarea").value), new RegExp(escapeRe(e)));
  }
});

test("a denied action's description stays text in its notice", async () => {
  const evil = '<img src=x onerror="window.__xss=1"><script>window.__xss=1</script>';
  await showLog([]);
  await h.page.evaluate(() => window.__fakeBridge.hold("chat_send"));
  await h.page.fill("#chat-input", "Dosyayı sil");
  await h.page.press("#chat-input", "Enter");
  await h.page.waitForFunction(() => window.__fakeBridge.pending("chat_send") === 1);
  await h.page.evaluate((what) => {
    window.__fakeBridge.push("chat_send", { type: "denied", what });
    window.__fakeBridge.release("chat_send", null);
    window.__fakeBridge.unhold("chat_send");
  }, evil);
  await h.page.waitForFunction(() => !!document.querySelector("#chat-log .chat-notice"));
  const got = await h.page.evaluate(() => {
    const n = document.querySelector("#chat-log .chat-notice");
    return { text: n.textContent, elements: n.querySelectorAll("*").length, xss: window.__xss === 1 };
  });
  assert.equal(got.elements, 0);
  assert.equal(got.xss, false);
  assert.ok(got.text.includes(`Bu işlem yapılamadı: ${evil}.`), got.text);
});

function escapeRe(s) {
  return s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

test("copying an answer: its shown text, a status note that fades", async () => {
  const p = await openPage(answers, { clock: Date.parse("2026-03-05T09:00:00+03:00") });
  try {
    await p.page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: p.origin });
    await openChat(p.page);
    await p.page.evaluate(() => {
      const tab = __page.currentTab;
      tab.log = [
        { role: "user", text: "s" },
        { role: "assistant", text: "```analysis\n{}\n```\n  Cevap metni [Pasted text #1 +2 lines]\n```kural\nx\n```" },
      ];
      __page.drawChatLog();
    });
    assert.equal(await p.page.evaluate(() => __page.trShortDate()), "05.03.2026");
    // The note is inserted empty and its text set after: a screen reader announces only a change.
    await p.page.evaluate(() => {
      window.__insertedNotes = [];
      new MutationObserver((records) => {
        for (const r of records) for (const n of r.addedNodes) if (n.classList?.contains("copied-note")) window.__insertedNotes.push(n.textContent);
      }).observe(document.getElementById("chat-log"), { childList: true, subtree: true });
    });
    await p.page.click("#chat-log [data-answer-copy]");
    await p.page.waitForSelector("#chat-log .copied-note", { state: "attached" });
    assert.equal(await p.page.evaluate(() => navigator.clipboard.readText()), "Cevap metni");
    await p.page.click("#chat-log [data-answer-copy]");
    // The second copy (its clipboard write is awaited) puts its own note in place of the first.
    await p.page.waitForFunction(() => window.__insertedNotes.length === 2);
    assert.equal(await p.page.evaluate(() => document.querySelectorAll("#chat-log .copied-note").length), 1);
    assert.deepEqual(await p.page.evaluate(() => window.__insertedNotes), ["", ""]);
    await p.page.clock.runFor(1);
    assert.deepEqual(await p.page.evaluate(() => {
      const n = document.querySelector("#chat-log .copied-note");
      return [n.textContent, n.getAttribute("role"), n.previousElementSibling.hasAttribute("data-answer-copy")];
    }), ["Kopyalandı", "status", true]);
    await p.page.clock.runFor(3_000);
    assert.equal(await p.page.evaluate(() => document.querySelector("#chat-log .copied-note").classList.contains("fading")), true);
    await p.page.clock.runFor(500);
    assert.equal(await p.page.evaluate(() => document.querySelectorAll("#chat-log .copied-note").length), 0);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test("a finished answer keeps the element it streamed into and equals one drawn from nothing", async () => {
  const pjson = '```json\n{"documents":[{"paragraphs":["Sayın Mahkeme"]}]}\n```';
  const body =
    "Giriş: [TBK m. 344](https://x.test/documents/legislation/tbk/) ve [Y3 2023/12](https://x.test/documents/decisions/y3-12/).\n\n" +
    "| Daire | Esas |\n|---|---|\n| 3. HD | [2023/12](https://x.test/documents/decisions/y3-12/) |\n\n" +
    "```\nkod\n\nsürer\n```\n\n" +
    "Son söz [TBK m. 344](https://x.test/documents/legislation/tbk/).";
  const long = Array.from({ length: 70 }, (_, k) => `Paragraf ${k} [TBK m. ${k}](https://x.test/documents/legislation/m${k}/)`).join("\n\n");
  await h.page.evaluate((r) => {
    window.__fakeBridge.answers.petition_from_answer = r;
    window.__fakeBridge.answers.rule_proposals = [{ slug: null, topic: "Üslup", applies_to: [], always: true, body: "Kısa yaz." }];
  }, record({ placeholders: ["[AD]"] }));
  const cases = [
    ["one group", body],
    ["groups of 50", `${long}\n\n${body}`],
  ];
  for (const [name, text] of cases) {
    const full = `${text}\n\n${pjson}\n\nAçıklama\n\`\`\`kural\nkonu: Üslup\n\`\`\``;
    await showLog([{ role: "user", text: "Dilekçe yaz" }, { role: "assistant", text: "" }], { busy: true });
    const got = await h.page.evaluate(async (full) => {
      const tab = __page.currentTab;
      const log = document.getElementById("chat-log");
      const answer = () => log.querySelector('.chat-entry[data-entry="1"]');
      // Streamed in pieces, a frame each.
      for (let at = 0; at < full.length; at += 97) {
        tab.log[1].text = full.slice(0, at + 97);
        __page.drawChatLog();
      }
      const el = answer();
      const first = el.querySelector("[data-md-blocks] .md-p");
      tab.busy = false;
      __page.drawChatLog();
      const ended = { el: answer() === el, first: el.contains(first) };
      await __page.makePetition(tab, 0);
      await __page.makeRuleProposals(tab, 0);
      __page.drawChatLog();
      const reused = { el: answer() === el, first: el.contains(first), html: el.outerHTML, log: log.innerHTML };
      // The same finished entry drawn from nothing, and its HTML as rendered whole.
      log.textContent = "";
      __page.drawChatLog();
      const probe = document.createElement("div");
      probe.innerHTML = __page.renderEntry(tab, 1);
      return {
        ended,
        reused,
        fresh: { html: answer().outerHTML, log: log.innerHTML, whole: probe.innerHTML, drawn: answer().innerHTML },
        groups: Array.from(answer().querySelector("[data-md-blocks]").children, (c) => c.className),
        cards: [!!log.querySelector("[data-petition-entry]"), !!log.querySelector("[data-rule-entry]")],
        badges: answer().querySelectorAll(".source-badge").length,
        links: answer().querySelectorAll("a[data-doc-link]").length,
      };
    }, full);
    assert.deepEqual(got.ended, { el: true, first: true }, `${name}: the answer that ended keeps its element and blocks`);
    assert.deepEqual({ el: got.reused.el, first: got.reused.first }, { el: true, first: true }, `${name}: and after its cards`);
    assert.equal(got.reused.html, got.fresh.html, `${name}: the kept answer equals one drawn from nothing`);
    assert.equal(got.reused.log, got.fresh.log, `${name}: the whole log too`);
    assert.equal(got.fresh.drawn, got.fresh.whole, `${name}: drawn by blocks as rendered whole`);
    assert.deepEqual(got.cards, [true, true], `${name}: the petition and rule cards`);
    assert.equal(got.badges, got.links, `${name}: every source link has its badge`);
    assert.equal(got.groups.at(-1), "answer-actions", name);
    const groups = got.groups.slice(0, -1);
    if (name === "one group") assert.equal(groups.includes("md-group"), false, "a short answer holds its blocks without a group");
    else assert.deepEqual(groups, ["md-group", "md-group"], "a long answer keeps its groups of 50");
  }
});
