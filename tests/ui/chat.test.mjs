// The chat screen in headless Chromium with the fake bridge: the turn and its
// events, the end of a turn, the queue and interjections, editing, the tabs
// and the saved-chat history, attachments, and how the log redraws while an
// answer streams. The page runs under a paused fake clock.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { openPage, readyInfo, shutdown, keepScreenshot } from "./harness.mjs";

after(shutdown);

const notifications = { enabled: true, always: false, sound: false, show_title: true, completed: true, failed: true, problem: true, stalled: true, denied: true, downloads: false, warn_minutes: 5 };
const profile = { name: "Av. Ayşe Yılmaz", email: "ayse@example.test", fetched_at: 1000 };
const stateOf = (settings = {}, keys = ["anthropic"]) => ({
  version: "1.3.14",
  base_url: "https://hizmet.example",
  profile,
  settings: { provider: "anthropic", model: "", notifications, ...settings },
  agents: [],
  provider_keys: keys,
});
// Ready: the chosen provider verified and usable, so the layout shows.
const info = (settings, keys) => readyInfo(stateOf(settings, keys));
const quiet = {
  check_update: null,
  search_hide: null,
  refresh_profile: profile,
  rules_sync: { rules: 0, installed: false, folder: "/k" },
  chat_folders: [],
  are_files: [],
  chat_save: "kayit-1",
  chat_list: [],
  chat_close: null,
  chat_stop: null,
  chat_keep_waiting: null,
};
const T0 = new Date("2026-03-10T14:05:00+03:00");
// The window has no focus unless a test gives it one, so notifications go out.
const focusInit = "window.__focused = false; document.hasFocus = () => window.__focused;";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits (bounded) until fn, run in the page, answers a truthy value.
async function until(h, fn, arg, what = "the page") {
  for (let i = 0; i < 250; i++) {
    const v = await h.page.evaluate(fn, arg);
    if (v) return v;
    await sleep(20);
  }
  throw new Error(`timed out waiting for ${what}`);
}

async function withChat(answers, options, body) {
  const h = await openPage({ app_info: info(), ...quiet, ...answers }, { clock: T0, init: [focusInit], ...options });
  try {
    await until(h, () => !!document.getElementById("footer"), null, "the layout");
    await h.page.evaluate(() => __page.setScreen("chat"));
    await until(h, () => !!document.getElementById("chat-input"), null, "the chat screen");
    // What the account screen asked before the chat was opened is left out of chatCommands.
    await h.page.evaluate(() => (window.__chatShownAt = window.__fakeBridge.calls.length));
    await body(h);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
}

const calls = (h, cmd) => h.page.evaluate((c) => window.__fakeBridge.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const count = async (h, cmd) => (await calls(h, cmd)).length;
const chatCommands = (h) => h.page.evaluate(() => window.__fakeBridge.calls.slice(window.__chatShownAt).map((c) => c.cmd));
const tab = (h, i) => h.page.evaluate((n) => JSON.parse(JSON.stringify(n === undefined ? __page.currentTab : __page.chatTabs[n])), i);
const notes = (h) => calls(h, "(notification)");
const push = (h, ev) => h.page.evaluate((e) => window.__fakeBridge.push("chat_send", e), ev);
const flush = (h) => h.page.evaluate(() => __page.flushLogDraw());

async function type(h, text) {
  await h.page.fill("#chat-input", text);
  await h.page.press("#chat-input", "Enter");
}

// Sends a message whose chat_send stays pending.
async function startTurn(h, text = "Soru") {
  await h.page.evaluate(() => window.__fakeBridge.hold("chat_send"));
  const before = await h.page.evaluate(() => window.__fakeBridge.pending("chat_send"));
  await type(h, text);
  await until(h, (n) => window.__fakeBridge.pending("chat_send") > n, before, "chat_send");
}

// Ends the oldest pending turn and waits until its save has happened.
async function endTurn(h, answer = null) {
  const saves = await count(h, "chat_save");
  await h.page.evaluate((a) => window.__fakeBridge.release("chat_send", a), answer);
  await until(h, (n) => window.__fakeBridge.calls.filter((c) => c.cmd === "chat_save").length > n, saves, "chat_save");
  // The tab is idle, or the next turn (queued or edited) has started.
  await until(h, () => !__page.currentTab.busy || window.__fakeBridge.pending("chat_send") > 0, null, "the end of the turn");
}

// The message shown beside the element last used, or in the page's box.
const flashText = (h) => h.page.evaluate(() => (document.querySelector(".inline-flash") || document.getElementById("flash")).textContent);
const logTexts = (h) => h.page.evaluate(() => Array.from(document.querySelectorAll("#chat-log .chat-entry"), (e) => e.textContent.trim()));
const activity = (h) => h.page.evaluate(() => document.getElementById("chat-activity-text")?.textContent ?? null);

test("pure helpers: segments, durations, folding, paste markers", async () => {
  await withChat({}, {}, async (h) => {
    const doubled = "Yargıtay kararına göre kira bedeli yeniden belirlenir.";
    const segments = [
      ["trims and joins by a blank line", ["  a ", "b\n"], "a\n\nb"],
      ["a doubled segment of 40+ characters shows once", [doubled + doubled], doubled],
      ["a doubled segment with blanks between the halves", [`${doubled} ${doubled} `.slice(0, -1) + " "], doubled + " " + doubled],
      ["a short doubled segment stays doubled", ["kısa cevapkısa cevap"], "kısa cevapkısa cevap"],
      ["a segment equal to the one before is dropped", ["x", "x", "y", "x"], "x\n\ny\n\nx"],
      ["empty segments are dropped", ["", "  ", "z"], "z"],
      ["the final message repeating the streamed text", [doubled, doubled], doubled],
    ];
    for (const [name, input, want] of segments) assert.equal(await h.page.evaluate((s) => __page.joinSegments(s), input), want, name);

    const durations = [
      [400, "1 sn", "✓ Yanıt 1 sn'de tamamlandı"],
      [59_400, "59 sn", "✓ Yanıt 59 sn'de tamamlandı"],
      [60_000, "1 dk", "✓ Yanıt 1 dk'da tamamlandı"],
      [120_000, "2 dk", "✓ Yanıt 2 dk'da tamamlandı"],
      [125_000, "2 dk 5 sn", "✓ Yanıt 2 dk 5 sn'de tamamlandı"],
    ];
    for (const [ms, d, line] of durations) {
      const r = await h.page.evaluate((m) => [__page.formatDuration(m), __page.durationLine(m, false), __page.durationLine(m, true)], ms);
      assert.deepEqual(r, [d, line, `Yanıt ${d} sürdü, işlem yapılamadı`], String(ms));
    }

    const lines = (n) => Array.from({ length: n }, (_, i) => `satır ${i + 1}`).join("\n");
    const fold = async (t) => h.page.evaluate((s) => {
      const el = document.createElement("div");
      el.innerHTML = __page.foldUserText(s);
      const d = el.querySelector("details");
      return { folded: !!d, summary: d ? d.querySelector("summary").textContent : null, shown: d ? Array.from(el.childNodes, (n) => (n === d ? "" : n.textContent)).join("") : el.textContent, rest: d ? d.textContent.replace(d.querySelector("summary").textContent, "") : "" };
    }, t);
    const eight = await fold(lines(8));
    assert.equal(eight.folded, false);
    assert.equal(eight.shown, lines(8));
    const nine = await fold(lines(9));
    assert.equal(nine.summary, "Devamını göster (toplam 9 satır)");
    assert.equal(nine.shown + nine.rest, lines(9), "nothing of the text is lost");
    assert.equal(nine.shown, lines(6));
    const long = "ç".repeat(700);
    assert.equal((await fold(long)).folded, false, "700 characters are whole");
    const longer = await fold("ç".repeat(701));
    assert.equal(longer.shown.length, 500);
    assert.equal(longer.summary, "Devamını göster (toplam 1 satır)");
    const markup = await fold('<img src=x onerror="window.__xss=1">\n'.repeat(9));
    assert.ok(markup.shown.includes("<img"), "markup stays text");

    const markers = [
      ["a marker inside text", "önce [Pasted text #1 +12 lines] sonra", "önce  sonra"],
      ["without the blank, any case, one line", "a[PASTED TEXT #3+1 line]b", "ab"],
      ["runs of line feeds become two", "a\n\n\n\nb", "a\n\nb"],
      ["a marker alone leaves nothing", "  [Pasted text #2 +3 lines]\n", ""],
      ["an incomplete marker stays", "[Pasted text #2 lines]", "[Pasted text #2 lines]"],
    ];
    for (const [name, input, want] of markers) assert.equal(await h.page.evaluate((s) => __page.stripPasteMarkers(s), input), want, name);
    assert.equal(await h.page.evaluate(() => window.__xss), undefined);
  });
});

test("a folded question stays unfolded when the user clicks elsewhere", async () => {
  await withChat({}, {}, async (h) => {
    const long = Array.from({ length: 9 }, (_, i) => `satır ${i + 1}`).join("\n");
    await h.page.evaluate((t) => {
      __page.currentTab.log = [{ role: "user", text: t }, { role: "assistant", text: "Cevap" }];
      __page.drawChatLog();
    }, long);
    await h.page.click("#chat-log .chat-fold summary");
    assert.equal(await h.page.evaluate(() => document.querySelector("#chat-log .chat-fold").open), true);
    for (const elsewhere of ["#chat-input", "#chat-log .chat-answer", "#chat-attach-menu"]) {
      await h.page.click(elsewhere);
      assert.equal(await h.page.evaluate(() => document.querySelector("#chat-log .chat-fold").open), true, elsewhere);
    }
  });
});

test("a growing answer rendered by blocks equals the whole rendered at once", async () => {
  await withChat({}, {}, async (h) => {
    const sample =
      "# Başlık\n\nİlk paragraf **kalın**\nikinci satır\n\n1. bir\n\n2. iki\n  devam\n\n- madde\n\n\nparagraf\n\n" +
      "```js\nkod\n\n\nhâlâ kod\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n   \n---\n\n" +
      "[Karar](https://x.test/documents/decisions/a1) <b>x</b>\r\n\r\nson\n\n```\naçık kalan";
    const bad = await h.page.evaluate((text) => {
      const out = [];
      for (let n = 0; n <= text.length; n += 3) {
        const t = text.slice(0, n);
        if (__page.renderMarkdownByBlocks(t) !== __page.renderMarkdown(t)) out.push(n);
      }
      return out;
    }, sample);
    assert.deepEqual(bad, []);
  });
});

test("an answer drawn after another of the same start is split by its own lines", async () => {
  // The first answer is cut before "Ara metin"; the second, with the same first
  // lines up to that line, is one list of two items.
  await withChat({}, {}, async (h) => {
    const lists = await h.page.evaluate(() => {
      __page.currentTab.log = [
        { role: "user", text: "Soru" },
        { role: "assistant", text: "1. birinci\n\nAra metin\nson" },
        { role: "user", text: "Soru" },
        { role: "assistant", text: "1. birinci\n\n2. ikinci" },
      ];
      __page.drawChatLog();
      return Array.from(document.querySelectorAll("#chat-log .chat-answer"), (a) =>
        Array.from(a.querySelectorAll("ol"), (ol) => [ol.getAttribute("start"), Array.from(ol.children, (li) => li.textContent)]),
      );
    });
    assert.deepEqual(lists, [[[null, ["birinci"]]], [[null, ["birinci", "ikinci"]]]]);
  });
});

test("an answer streamed in pieces draws as the whole does, whatever its pieces split", async () => {
  const link = "[TBK m. 344](https://x.test/documents/legislation/tbk/)";
  // Each case: the pieces of one answer, sent as text events, a frame drawn after each;
  // a tool call between pieces starts a new segment.
  const cases = [
    ["a code fence split at its backticks", ["Giriş\n\n``", "`js\nkod\n\n", "\nhâlâ kod\n`", "``\n\nson ", link]],
    ["a blank line inside a fence arriving alone", ["```\na", "\n", "\n", "b\n```", "\n\n", "sonra"]],
    ["a table row split mid-cell", ["| a | b |\n|--", "-|---|\n| 1 ", "| 2 |\n", "| 3 | 4 |\n\nparagraf"]],
    ["a list going on over a blank line", ["- bir\n", "\n", "- iki\n\n", "  devam\n\n", "1", ". üç\n\nson"]],
    ["a heading split at its hashes", ["metin\n\n#", "# Başlık ", link, "\n\n", "#", "## Alt\nsatır"]],
    ["a source link split and a new segment", ["Bkz. [TBK", " m. 344](https://x.test/docu", "ments/legislation/tbk/)\n\n", { type: "tool_call", name: "ara" }, "İkinci kısım ", link]],
    ["runs of blank lines and spaces split", ["  a\n\n", "\n\n  b  ", "\n", "\n\n\nc \r\n\r\n", "\n\n\n", "d"]],
    ["a paste marker split", ["x [Pasted", " text #2 +3 lines] y\n\n\n\nz", " son"]],
    ["a source's line arriving word by word", ["a ", "[K](https://x.test/documents/decisions/d1) ", "b\r", "\n", "[M](https://x.test/documents/legislation/m1)"]],
  ];
  await withChat({}, {}, async (h) => {
    for (const [name, pieces] of cases) {
      await startTurn(h, name);
      const segments = [""];
      for (const piece of pieces) {
        if (typeof piece === "string") segments[segments.length - 1] += piece;
        else segments.push("");
        await push(h, typeof piece === "string" ? { type: "text", text: piece } : piece);
        await h.page.clock.runFor(20);
        const got = await h.page.evaluate(() => {
          const log = document.getElementById("chat-log");
          const entry = __page.currentTab.log.at(-1);
          const shown = __page.answerText(entry.text, true);
          const view = __page.streamedView(entry.text).shown;
          // The blocks drawn, without their badges, against the whole text rendered at once.
          const bubble = Array.from(log.querySelectorAll("[data-md-blocks]")).at(-1).cloneNode(true);
          for (const b of bubble.querySelectorAll(".source-badge")) b.remove();
          for (const g of Array.from(bubble.children)) g.replaceWith(...g.childNodes);
          const probe = document.createElement("div");
          probe.innerHTML = __page.renderMarkdown(shown);
          // Sources of the text scanned from its start (a first line of its own), its last line ended.
          const fresh = __page.collectSources(`<!-- ${Math.random()} -->\n${shown}\n`);
          const streamed = { log: log.innerHTML, sources: document.getElementById("chat-sources").innerHTML };
          log.textContent = "";
          __page.drawChatLog();
          return {
            streamed,
            whole: { log: log.innerHTML, sources: document.getElementById("chat-sources").innerHTML },
            blocks: [bubble.innerHTML, probe.innerHTML],
            sources: [JSON.stringify(__page.collectSources(shown)), JSON.stringify(fresh)],
            text: entry.text,
            shown: [view, shown],
          };
        });
        const so = `${name}: after ${JSON.stringify(segments)}`;
        assert.equal(got.shown[0], got.shown[1], `${so}: the text shown`);
        assert.equal(got.blocks[0], got.blocks[1], `${so}: the blocks render as the whole text`);
        assert.equal(got.sources[0], got.sources[1], `${so}: the sources`);
        assert.deepEqual(got.streamed, got.whole, `${so}: a redraw from nothing`);
        assert.equal(got.text, await h.page.evaluate((t) => __page.joinSegments(t), segments), so);
      }
      await endTurn(h);
    }
  });
});

test("each streaming answer goes on from its own last view, whatever was drawn between", async () => {
  // Steps of [answer, text, its textRun (null: an answer that does not say)];
  // each text is shown as the whole of it is.
  const X = "Kira bedeli hakkaniyete göre belirlenir.";
  const cases = [
    ["two answers drawn in turns", [["a", "Birinci yanıt", 1], ["b", "İkinci", 1], ["a", "Birinci yanıt\n\n\n\nsürüyor", 1], ["b", "İkinci yanıt ``` kod", 1], ["a", "Birinci yanıt\n\n\n\nsürüyor da", 1]]],
    ["a text that changed otherwise than at its end, with a new run", [["a", `${X} ilk`, 1], ["a", `${X} ikinci ve daha uzun`, 2], ["a", `${X} ikinci ve daha uzun\n\n\nson`, 2]]],
    ["a text that changed, of an answer that does not say", [["a", "Bir metin", null], ["a", "Başka bir metin, daha uzun", null], ["a", "Başka bir metin, daha uzun\n\n\nson", null]]],
    ["a fence and a paste marker arriving", [["a", "Giriş\n\n``", 1], ["a", "Giriş\n\n```\nkod", 1], ["b", "x [Pasted", 1], ["b", "x [Pasted text #2 +3 lines] y", 1]]],
  ];
  await withChat({}, {}, async (h) => {
    for (const [name, steps] of cases) {
      const got = await h.page.evaluate((steps) => {
        const entries = {};
        return steps.map(([name, text, run]) => {
          const entry = (entries[name] ??= { role: "assistant" });
          if (run === null) delete entry.textRun;
          else entry.textRun = run;
          return [__page.streamedView(text, entry).shown, __page.answerText(text, true)];
        });
      }, steps);
      got.forEach(([shown, whole], k) => assert.equal(shown, whole, `${name}: step ${k + 1}`));
    }
  });
});

test("the events of a turn become entries, activity, the model line and found documents", async () => {
  await withChat({ app_info: info({ notifications: { ...notifications, show_title: false } }) }, {}, async (h) => {
    await startTurn(h, "Kira tespit davası");
    const send = (await calls(h, "chat_send"))[0];
    assert.equal(send.text, "Kira tespit davası");
    assert.equal(send.hint, "Kira tespit davası");
    assert.match(send.onEvent, /^__CHANNEL__:\d+$/);
    assert.equal(await activity(h), "Düşünülüyor… (1 sn)");
    assert.equal(await h.page.textContent("#chat-send"), "Sıraya ekle");
    assert.equal(await h.page.isVisible("#chat-stop"), true);

    const steps = [
      // event, [activity text, last entry text, number of entries]
      [{ type: "status", text: "Aranıyor…" }, "Aranıyor"],
      [{ type: "model", name: "claude-x-1" }, "Aranıyor"],
      [{ type: "tool_call", name: "search", arguments: {}, label: "Kararlar aranıyor" }, "Kararlar aranıyor"],
      [{ type: "tool_result", name: "search", is_error: false }, "Bulunanlar değerlendiriliyor"],
      [{ type: "text", text: "Birinci " }, "Yanıt yazılıyor"],
      [{ type: "text", text: "kısım." }, "Yanıt yazılıyor"],
      [{ type: "tool_call", name: "read", arguments: {} }, "Yanıt yazılıyor"],
      [{ type: "tool_result", name: "read", is_error: false }, "Yanıt yazılıyor"],
      [{ type: "tool_result", name: "read", is_error: false, label: "Karar okundu" }, "Karar okundu"],
      [{ type: "text", text: "İkinci kısım <b>kalın</b>" }, "Yanıt yazılıyor"],
      [{ type: "found", documents: [{ id: "d1", terms: ["kira"], madde: "344" }, { id: "d2" }] }, "Yanıt yazılıyor"],
      [{ type: "found", documents: [{ id: "d1", terms: ["başka"], madde: "345" }, { id: "d2", terms: ["t"] }] }, "Yanıt yazılıyor"],
      [{ type: "denied", what: "dosya silme" }, "Yanıt yazılıyor"],
      [{ type: "denied", what: "dosya silme" }, "Yanıt yazılıyor"],
      [{ type: "text", text: "\n```json\n{}" }, "Dosya hazırlanıyor"],
      [{ type: "problem", kind: "busy", text: "Hizmet yoğun" }, "Yapay zekâ hizmeti yoğun; bekleniyor"],
      [{ type: "problem", kind: "quota", text: "Kota" }, "Kullanım kotası dolmuş"],
      [{ type: "problem", kind: "auth", text: "Anahtar geçersiz" }, "Oturum ya da anahtar sorunu"],
      [{ type: "stalled", seconds: 170 }, "Yapay zekâdan 3 dakikadır haber yok; hizmet yoğun olabilir ya da kotanız dolmuş olabilir"],
    ];
    for (const [event, act] of steps) {
      await push(h, event);
      await flush(h);
      assert.equal(await activity(h), `${act}… (1 sn)`, JSON.stringify(event));
    }
    let t = await tab(h);
    assert.equal(t.model, "claude-x-1");
    assert.equal(await h.page.textContent("#chat-model"), "Anthropic (Claude) · claude-x-1");
    assert.deepEqual(t.found, { d1: { terms: ["kira"], madde: "345" }, d2: { terms: ["t"] } });
    assert.deepEqual(t.log.map((e) => e.role), ["user", "assistant"]);
    assert.equal(t.log[1].text, "Birinci kısım.\n\nİkinci kısım <b>kalın</b>\n```json\n{}");
    assert.equal(t.stalled, true);
    assert.equal(await h.page.isVisible("[data-chat-action=keep-waiting]"), true);
    assert.equal(await h.page.evaluate(() => document.querySelector("#chat-log b")), null, "answer markup is not HTML");

    // Any other event ends the stall; an interjection starts a new answer after it.
    await push(h, { type: "interjected", text: "Ek soru" });
    await flush(h);
    t = await tab(h);
    assert.equal(t.stalled, false);
    await push(h, { type: "text", text: "Ek yanıt" });
    await flush(h);
    t = await tab(h);
    assert.deepEqual(t.log.map((e) => [e.role, e.text.slice(0, 8)]), [["user", "Kira tes"], ["assistant", "Birinci "], ["user", "Ek soru"], ["assistant", "Ek yanıt"]]);
    assert.equal(await h.page.getAttribute(".chat-activity", "aria-live"), "polite");

    const sent = (await notes(h)).map((n) => [n.title, n.body]);
    assert.deepEqual(sent, [
      ["Yapay zekâ hizmeti yoğun", "Hizmet yoğun"],
      ["Kullanım kotası dolmuş", "Kota"],
      ["Oturum ya da anahtar sorunu", "Anahtar geçersiz"],
      ["Yapay zekâdan haber yok", "3 dakikadır yanıt gelmiyor; beklemeye devam edebilir ya da durdurabilirsiniz."],
    ]);

    // The timer counts from the question and rewrites only the activity text.
    const line = await h.page.evaluateHandle(() => document.querySelector(".chat-activity"));
    await h.page.clock.runFor(125_000);
    assert.equal(await activity(h), "Yanıt yazılıyor… (2 dk 5 sn)");
    assert.equal(await h.page.evaluate((l) => l.isConnected, line), true);
    await keepScreenshot(h.page, "chat-streaming");
    await endTurn(h);
  });
});

test("the end of a turn: notices, duration, notifications, the save and the title", async () => {
  const cases = [
    // name, events, answer, last roles, notification [title, body] or null
    ["answered", [{ type: "text", text: "Cevap" }], null, ["assistant", "duration"], ["Sohbet tamamlandı", "Yanıt hazır."]],
    [
      "denied",
      [{ type: "text", text: "Cevap" }, { type: "denied", what: "dosya silme" }, { type: "denied", what: "komut" }],
      null,
      ["assistant", "notice", "duration"],
      ["İşlem yapılamadı", "Yapay zekâ izin gerektiren bir işlemi yapamadı."],
    ],
    ["tool calls only", [{ type: "tool_call", name: "s", arguments: {}, label: "Aranıyor" }], null, ["user", "notice", "duration"], ["Sohbet tamamlandı", "Yapay zekâ bir cevap yazmadan bitirdi."]],
    ["failed", [{ type: "text", text: "Yarım" }], { error: "Bağlantı koptu." + "x".repeat(300) }, ["assistant", "error"], ["Yanıt alınamadı", `Bağlantı koptu.${"x".repeat(165)}`]],
    ["stopped", [], { error: "Yanıt durduruldu." }, ["user", "error"], null],
    ["problem then failure", [{ type: "problem", kind: "quota", text: "Kota doldu" }], { error: "Kota doldu." }, ["user", "error"], ["Kullanım kotası dolmuş", "Kota doldu"]],
  ];
  for (const [name, events, answer, roles, note] of cases) {
    await withChat({ chat_list: [{ id: "baska", title: "Başka sohbet" }, { id: "kayit-1", title: "Kira" }] }, {}, async (h) => {
      await startTurn(h, "Kira bedeli");
      await h.page.clock.runFor(2_000);
      for (const e of events) await push(h, e);
      await endTurn(h, answer);
      const t = await tab(h);
      assert.deepEqual(t.log.slice(-roles.length).map((e) => e.role), roles, name);
      assert.equal(t.busy, false, name);
      assert.equal(t.savedId, "kayit-1", name);
      assert.equal(t.title, "Kira", `${name}: the title of the chat just saved, not the newest`);
      const save = (await calls(h, "chat_save"))[0];
      assert.deepEqual(save.messages, t.log.slice(0, save.messages.length), name);
      const last = t.log[t.log.length - 1];
      if (last.role === "duration") assert.equal(last.text, "2000", name);
      if (roles.includes("notice")) {
        const notice = t.log.find((e) => e.role === "notice").text;
        if (name === "denied") assert.ok(notice.startsWith("Bu işlem yapılamadı: dosya silme; komut. Vadri Zelvo, güvenlik için"), notice);
        else assert.equal(notice, "Yapay zekâ bir cevap yazmadan bitirdi. Sorunuzu yeniden ya da farklı biçimde sormayı deneyin.");
      }
      // A stop sends nothing; a failure after a problem sends only the problem's notification.
      const sent = (await notes(h)).map((n) => [n.title, n.body]);
      assert.deepEqual(sent, note ? [note] : [], name);
      await until(h, () => document.getElementById("chat-input") === document.activeElement, null, "the composer's focus");
      const shown = await logTexts(h);
      if (roles.includes("duration") && roles.includes("notice")) assert.match(shown[shown.length - 1], /^Yanıt 2 sn sürdü, işlem yapılamadı$/, name);
      else if (roles.includes("duration")) assert.equal(shown[shown.length - 1], "✓ Yanıt 2 sn'de tamamlandı", name);
      assert.equal(await h.page.textContent("#chat-send"), "Gönder");
    });
  }
});

test("a failed save keeps the log and says so", async () => {
  await withChat({ chat_save: { error: "Disk dolu." } }, {}, async (h) => {
    await startTurn(h);
    await push(h, { type: "text", text: "Cevap" });
    await endTurn(h);
    assert.equal(await flashText(h), "Sohbet kaydedilemedi: Disk dolu.");
    assert.deepEqual((await tab(h)).log.map((e) => e.role), ["user", "assistant", "duration"]);
    assert.equal((await chatCommands(h)).filter((c) => c === "chat_list").length, 0);
  });
});

test("the queue, interjections and their controls", async () => {
  // Two queued messages go out as one, after the save of the turn.
  await withChat({}, {}, async (h) => {
    await startTurn(h, "İlk");
    await type(h, "İkinci");
    await type(h, "Üçüncü");
    assert.equal((await tab(h)).queued, "İkinci\n\nÜçüncü");
    assert.equal(await h.page.textContent(".chat-pending-note"), "Sırada: yanıt bitince gönderilecek");
    await endTurn(h);
    await until(h, () => window.__fakeBridge.pending("chat_send") === 1, null, "the queued send");
    const order = (await h.commands()).filter((c) => c === "chat_save" || c === "chat_send");
    assert.deepEqual(order, ["chat_send", "chat_save", "chat_send"]);
    assert.equal((await calls(h, "chat_send"))[1].text, "İkinci\n\nÜçüncü");
    assert.equal((await calls(h, "chat_send"))[1].hint, "İlk\nİkinci\n\nÜçüncü");
    // "Düzenle" puts the queued text back into the composer; "Vazgeç" drops it.
    await type(h, "Sıradaki");
    await h.page.fill("#chat-input", "yarım");
    await h.page.click("[data-chat-action=queue-edit]");
    assert.equal(await h.page.inputValue("#chat-input"), "Sıradaki\n\nyarım");
    assert.equal((await tab(h)).draft, "Sıradaki\n\nyarım");
    await type(h, "Bırak");
    await h.page.click("[data-chat-action=queue-cancel]");
    assert.equal((await tab(h)).queued, "");
    await endTurn(h);
  });

  const interjections = [
    // answer of chat_interject, confirmed by an event, what the next send carries
    ["taken and confirmed", true, true, null],
    ["taken, never picked up: sent next, ahead of what was queued after it", true, false, "Ek\n\nSonra"],
    ["refused: back to the queue", false, false, "Ek\n\nSonra"],
  ];
  for (const [name, answer, confirmed, next] of interjections) {
    await withChat({ chat_interject: answer }, {}, async (h) => {
      await startTurn(h, "Soru");
      await type(h, "Ek");
      await h.page.click("[data-chat-action=queue-interject]");
      await until(h, () => window.__fakeBridge.calls.some((c) => c.cmd === "chat_interject"), null, "chat_interject");
      assert.deepEqual((await calls(h, "chat_interject"))[0], { tab: (await tab(h)).id, text: "Ek" });
      const t = await tab(h);
      if (answer) {
        assert.equal(t.interjecting, "Ek", name);
        assert.equal(await h.page.textContent(".chat-pending-note"), "Yanıta ekleniyor: yapay zekâ bir sonraki adımda görecek", name);
      } else assert.equal(t.queued, "Ek", name);
      if (confirmed) await push(h, { type: "interjected", text: "Ek" });
      else await type(h, "Sonra");
      await endTurn(h);
      if (next === null) {
        assert.equal(await count(h, "chat_send"), 1, name);
        assert.deepEqual((await tab(h)).log.map((e) => e.role), ["user", "user", "notice", "duration"], name);
      } else {
        await until(h, () => window.__fakeBridge.pending("chat_send") === 1, null, "the next send");
        assert.equal((await calls(h, "chat_send"))[1].text, next, name);
        await endTurn(h);
      }
    });
  }

  // A command-line agent takes no interjections: the button is not offered.
  await withChat({ app_info: info({ provider: "claude_code" }, []) }, {}, async (h) => {
    await startTurn(h);
    await type(h, "Ek");
    assert.equal(await h.page.$("[data-chat-action=queue-interject]"), null);
    assert.equal(await h.page.isVisible("[data-chat-action=queue-stop-send]"), true);
    await h.page.click("[data-chat-action=queue-stop-send]");
    assert.equal(await count(h, "chat_stop"), 1);
    await endTurn(h, { error: "Yanıt durduruldu." });
    await until(h, () => window.__fakeBridge.pending("chat_send") === 1, null, "the queued send");
    assert.equal((await calls(h, "chat_send"))[1].text, "Ek");
    await endTurn(h);
  });

  // An interjection that fails goes back to the queue and is shown.
  await withChat({ chat_interject: { error: "Ekleme yapılamadı." } }, {}, async (h) => {
    await startTurn(h);
    await type(h, "Ek");
    await h.page.click("[data-chat-action=queue-interject]");
    await until(h, () => __page.currentTab.queued === "Ek", null, "the queue");
    assert.equal(await flashText(h), "Ekleme yapılamadı.");
    await endTurn(h, { error: "Yanıt durduruldu." });
  });

  // A stalled answer: keep waiting, or stop.
  await withChat({}, {}, async (h) => {
    await startTurn(h);
    await push(h, { type: "stalled", seconds: 30 });
    await flush(h);
    assert.equal(await activity(h), "Yapay zekâdan 1 dakikadır haber yok; hizmet yoğun olabilir ya da kotanız dolmuş olabilir… (1 sn)");
    await h.page.click("[data-chat-action=keep-waiting]");
    assert.equal(await count(h, "chat_keep_waiting"), 1);
    assert.equal(await activity(h), "Bekleniyor… (1 sn)");
    assert.equal(await h.page.$("[data-chat-action=keep-waiting]"), null);
    await push(h, { type: "stalled", seconds: 300 });
    await flush(h);
    await h.page.click("[data-chat-action=stall-stop]");
    assert.equal(await count(h, "chat_stop"), 1);
    await endTurn(h, { error: "Yanıt durduruldu." });
  });
});

test("editing and asking again", async () => {
  // Editing the first message while it is answering: stop, rewind to nothing, send.
  await withChat({ chat_rewind: null }, {}, async (h) => {
    await startTurn(h, "İlk soru");
    await push(h, { type: "text", text: "Yarım yanıt" });
    await flush(h);
    await h.page.hover(".chat-user");
    await h.page.click("[data-chat-action=edit]");
    assert.equal(await h.page.inputValue(".chat-edit-input"), "İlk soru");
    assert.equal(await h.page.textContent(".chat-edit-note"), "Gönderince bu mesajdan sonraki 1 mesaj sohbetten silinir; oluşturulan dosyalar diskte kalır.");
    await h.page.fill(".chat-edit-input", "Düzeltilmiş soru");
    await h.page.press(".chat-edit-input", "Shift+Enter");
    assert.equal(await h.page.inputValue(".chat-edit-input"), "Düzeltilmiş soru\n");
    await h.page.press(".chat-edit-input", "Enter");
    assert.equal(await count(h, "chat_stop"), 1);
    assert.equal(await count(h, "chat_rewind"), 0, "the rewind waits for the end of the stopped turn");
    await endTurn(h, { error: "Yanıt durduruldu." });
    await until(h, () => window.__fakeBridge.pending("chat_send") === 1, null, "the edited send");
    const seq = (await h.commands()).filter((c) => ["chat_stop", "chat_save", "chat_rewind", "chat_send"].includes(c));
    assert.deepEqual(seq, ["chat_send", "chat_stop", "chat_save", "chat_rewind", "chat_send"]);
    const t0 = await tab(h);
    assert.deepEqual((await calls(h, "chat_rewind"))[0], { tab: t0.id, turn: 0, turns: 1, before: [] });
    assert.equal((await calls(h, "chat_send"))[1].text, "Düzeltilmiş soru");
    assert.deepEqual(t0.log, [{ role: "user", text: "Düzeltilmiş soru" }]);
    assert.equal(t0.editing, undefined);
    await push(h, { type: "text", text: "Yeni yanıt" });
    await endTurn(h);

    // "↻ Yeniden yanıtla" asks the last question again.
    await h.page.evaluate(() => window.__fakeBridge.hold("chat_send"));
    await h.page.click("[data-chat-action=retry]");
    await until(h, () => window.__fakeBridge.pending("chat_send") === 1, null, "the retry");
    assert.deepEqual((await calls(h, "chat_rewind"))[1], { tab: t0.id, turn: 0, turns: 1, before: [] });
    assert.equal((await calls(h, "chat_send"))[2].text, "Düzeltilmiş soru");
    await endTurn(h);
  });

  // A failed rewind changes nothing; "Vazgeç" leaves the form.
  await withChat({ chat_rewind: { error: "Geri alınamadı." } }, {}, async (h) => {
    await startTurn(h, "Bir");
    await push(h, { type: "text", text: "Cevap" });
    await endTurn(h);
    const before = await tab(h);
    await h.page.click("[data-chat-action=edit]");
    await h.page.fill(".chat-edit-input", "İki");
    await h.page.click(".chat-edit button[type=submit]");
    await until(h, () => window.__fakeBridge.calls.some((c) => c.cmd === "chat_rewind"), null, "chat_rewind");
    await until(h, () => !!document.querySelector(".inline-flash, #flash:not([hidden])"), null, "the error");
    const afterFail = await tab(h);
    assert.deepEqual(afterFail.log, before.log);
    assert.equal(afterFail.editing, 0);
    assert.equal(afterFail.editText, "İki");
    assert.equal(await count(h, "chat_send"), 1);
    await h.page.click("[data-chat-action=edit-cancel]");
    assert.equal(await h.page.$(".chat-edit"), null);
  });
});

test("tabs: the strip, the limit, closing", async () => {
  await withChat({}, {}, async (h) => {
    assert.equal(await h.page.$(".chat-tab-close"), null, "one tab has no ×");
    for (let i = 0; i < 4; i++) await h.page.click("#chat-new");
    assert.equal(await h.page.evaluate(() => __page.chatTabs.length), 5);
    assert.equal(await h.page.isDisabled("#chat-new"), true);
    assert.equal(await h.page.getAttribute("#chat-new", "title"), await h.page.evaluate(() => __page.tabLimitMessage));
    assert.equal(await h.page.evaluate(() => { try { __page.newChatTab(); return "no throw"; } catch (e) { return e.message; } }), "En fazla 5 sohbet açık olabilir; yeni sohbet için açık sohbetlerden birini kapatın.");
    assert.equal(await h.page.getAttribute(".chat-tab-close", "aria-label"), "Sohbeti kapat");
    // Closing down to two, then the current second: the first becomes current.
    for (let i = 0; i < 3; i++) await h.page.click(".chat-tab-close");
    await h.page.click("[data-tab-index='1']");
    const second = await h.page.evaluate(() => __page.currentTab.id);
    const first = await h.page.evaluate(() => __page.chatTabs[0].id);
    assert.equal(await h.page.evaluate(() => document.activeElement.id), "chat-input");
    await h.page.click("[data-tab-close='1']");
    assert.equal(await h.page.evaluate(() => __page.currentTab.id), first);
    assert.ok((await calls(h, "chat_close")).some((a) => a.tab === second));
    assert.equal(await h.page.$(".chat-tab-close"), null);
    // closeChatTab on the last tab leaves a fresh empty one.
    await h.page.evaluate(() => { __page.closeChatTab(__page.currentTab); __page.renderChat(); });
    const fresh = await tab(h);
    assert.notEqual(fresh.id, first);
    assert.deepEqual(fresh.log, []);
    assert.equal(await h.page.textContent(".chat-tab-label"), "Yeni sohbet");
  });
});

test("a busy tab that is closed is stopped and leaves nothing behind", async () => {
  await withChat({}, {}, async (h) => {
    await startTurn(h, "Uzun soru");
    await type(h, "Sıradaki");
    const busy = await tab(h);
    await h.page.evaluate(() => { window.__closedTab = __page.currentTab; });
    await h.page.click("#chat-new");
    await h.page.click("[data-tab-close='0']");
    await until(h, () => window.__fakeBridge.calls.some((c) => c.cmd === "chat_stop"), null, "chat_stop");
    assert.equal((await calls(h, "chat_stop"))[0].tab, busy.id);
    // The session is freed only once chat_send has answered: its stop would make it again.
    await h.page.evaluate(() => {
      window.__fakeBridge.calls.push({ cmd: "(answered)" });
      window.__fakeBridge.release("chat_send", { error: "Yanıt durduruldu." });
    });
    await until(h, () => window.__fakeBridge.calls.some((c) => c.cmd === "chat_close"), null, "chat_close");
    assert.equal(await h.page.evaluate(() => window.__closedTab.busy), false);
    const cmds = await chatCommands(h);
    assert.deepEqual(cmds.filter((c) => ["chat_stop", "(answered)", "chat_close"].includes(c)), ["chat_stop", "(answered)", "chat_close"]);
    assert.equal((await calls(h, "chat_close"))[0].tab, busy.id);
    for (const c of ["chat_save", "chat_list", "(notification)"]) assert.ok(!cmds.includes(c), `${c} after closing`);
    assert.equal(await count(h, "chat_send"), 1, "the queue of a closed tab is not sent");
  });
});

test("a tab closed while its petition or rule proposals are made keeps nothing of the turn", async () => {
  const cases = [
    // the step held, the answer that starts it, what the step answers
    ["petition_from_answer", '```json\n{"paragraphs": ["Dava dilekçesi"]}\n```', null],
    ["rule_proposals", "Cevap\n```kural\nHer dilekçede tarih olsun.\n```", []],
  ];
  for (const [step, answer, result] of cases) {
    await withChat({ [step]: result }, {}, async (h) => {
      await h.page.evaluate((c) => window.__fakeBridge.hold(c), step);
      await startTurn(h, "Dilekçe yaz");
      await type(h, "Sıradaki");
      await push(h, { type: "text", text: answer });
      await h.page.evaluate(() => { window.__closedTab = __page.currentTab; });
      await h.page.evaluate(() => window.__fakeBridge.release("chat_send", null));
      await until(h, (c) => window.__fakeBridge.pending(c) === 1, step, step);
      await h.page.click("#chat-new");
      await h.page.click("[data-tab-close='0']");
      await h.page.evaluate(([c, r]) => {
        window.__fakeBridge.calls.push({ cmd: "(answered)" });
        window.__fakeBridge.release(c, r);
      }, [step, result]);
      await until(h, () => window.__fakeBridge.calls.some((c) => c.cmd === "chat_close"), null, "chat_close");
      assert.equal(await h.page.evaluate(() => window.__closedTab.busy), false, step);
      const cmds = await chatCommands(h);
      assert.deepEqual(cmds.filter((c) => c === "(answered)" || c === "chat_close"), ["(answered)", "chat_close"], `${step}: the session is freed after the step`);
      for (const c of ["chat_save", "chat_list", "(notification)"]) assert.ok(!cmds.includes(c), `${step}: ${c} after closing`);
      assert.equal(await count(h, "chat_send"), 1, `${step}: the queue of a closed tab is not sent`);
    });
  }
});

test("a tab closed while its chat is being saved frees its session after the save", async () => {
  await withChat({}, {}, async (h) => {
    await h.page.evaluate(() => window.__fakeBridge.hold("chat_save"));
    await startTurn(h, "Soru");
    await h.page.evaluate(() => { window.__closedTab = __page.currentTab; });
    await h.page.evaluate(() => window.__fakeBridge.release("chat_send", null));
    await until(h, () => window.__fakeBridge.pending("chat_save") === 1, null, "chat_save");
    await h.page.click("#chat-new");
    await h.page.click("[data-tab-close='0']");
    await h.page.evaluate(() => {
      window.__fakeBridge.calls.push({ cmd: "(saved)" });
      window.__fakeBridge.release("chat_save", "kayit-1");
    });
    await until(h, () => window.__fakeBridge.calls.some((c) => c.cmd === "chat_close"), null, "chat_close");
    const cmds = await h.commands();
    assert.deepEqual(cmds.filter((c) => ["chat_stop", "(saved)", "chat_close"].includes(c)), ["(saved)", "chat_close"]);
    assert.equal((await calls(h, "chat_close"))[0].tab, await h.page.evaluate(() => window.__closedTab.id));
  });
});

const saved = [
  { id: "c-1", title: "İcra itirazı", provider: "anthropic", created_at: Date.parse("2026-03-01T09:00:00+03:00"), updated_at: Date.parse("2026-03-09T16:30:00+03:00"), message_count: 4 },
  { id: "c-2", title: "ISLAH <b>dilekçesi</b>", provider: "gemini", created_at: 1, updated_at: Date.parse("2026-03-08T08:05:00+03:00"), message_count: 2 },
  { id: "c-3", title: "Kira", provider: "claude_code", created_at: 1, updated_at: Date.parse("2026-03-07T08:05:00+03:00"), message_count: 6 },
];
const opened = (id, title, provider = "anthropic") => ({ id, title, provider, messages: [{ role: "user", text: `${title} sorusu` }, { role: "assistant", text: "Cevap" }, { role: "duration", text: "3000" }] });

async function showHistory(h) {
  await h.page.click("[data-subtab=history]");
  await until(h, () => !!document.querySelector(".chat-history-row, .chat-history-empty"), null, "the history list");
}

// A saved chat of `messages` opened from the history into the log, each of
// its messages an entry there; then `body(h)`.
async function withSavedChat(title, messages, body) {
  const chat = { id: "h", title, provider: "anthropic" };
  await withChat({ chat_list: [{ ...chat, created_at: 1, updated_at: 1, message_count: messages.length }], chat_open: { ...chat, messages } }, {}, async (h) => {
    await showHistory(h);
    await h.page.click(".chat-history-title");
    await until(h, (n) => document.querySelectorAll("#chat-log .chat-entry").length === n, messages.length, "the saved chat's log");
    await body(h);
  });
}

test("the history: list, search, open, rename", async () => {
  await withChat({ chat_list: saved }, {}, async (h) => {
    await showHistory(h);
    const rows = await h.page.$$eval(".chat-history-row", (r) => r.map((x) => [x.querySelector(".chat-history-title").textContent, x.querySelector("p").textContent]));
    assert.deepEqual(rows[0], ["İcra itirazı", "9 Mart 2026 16:30 · Anthropic (Claude) · 4 mesaj"]);
    assert.equal(rows[1][0], "ISLAH <b>dilekçesi</b>", "markup in a title stays text");
    assert.equal(rows[2][1], "7 Mart 2026 08:05 · Claude Code · 6 mesaj");
    const searches = [["ı", ["İcra itirazı", "ISLAH <b>dilekçesi</b>"]], ["islah", []], ["ıslah", ["ISLAH <b>dilekçesi</b>"]], ["icra", ["İcra itirazı"]], ["yok", []]];
    for (const [q, want] of searches) {
      await h.page.fill("#chat-history-search", q);
      assert.deepEqual(await h.page.$$eval(".chat-history-title", (b) => b.map((x) => x.textContent)), want, q);
    }
    assert.equal(await h.page.textContent(".chat-history-empty"), "Aramanızla eşleşen sohbet yok.");
    await h.page.fill("#chat-history-search", "");

    // Rename: Escape leaves the title; Enter saves the trimmed text.
    await h.page.evaluate(() => window.__fakeBridge.handle("chat_rename", () => null));
    await h.page.click("#chat-row-c-1 [data-history=rename]");
    assert.equal(await h.page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Yeni sohbet adı");
    assert.deepEqual(await h.page.evaluate(() => [document.activeElement.selectionStart, document.activeElement.selectionEnd, document.activeElement.maxLength]), [0, "İcra itirazı".length, 120]);
    await h.page.keyboard.type("Değişmeyecek");
    await h.page.keyboard.press("Escape");
    assert.equal(await h.page.textContent("#chat-row-c-1 .chat-history-title"), "İcra itirazı");
    assert.equal(await count(h, "chat_rename"), 0);
    await h.page.click("#chat-row-c-1 [data-history=rename]");
    await h.page.keyboard.type("  Yeni ad  ");
    await h.page.keyboard.press("Enter");
    await until(h, () => !document.querySelector(".chat-rename-input"), null, "the renamed row");
    assert.deepEqual((await calls(h, "chat_rename"))[0], { id: "c-1", title: "  Yeni ad  " });
    assert.equal(await h.page.textContent("#chat-row-c-1 .chat-history-title"), "Yeni ad");
    // A failed rename keeps the field.
    await h.page.evaluate(() => window.__fakeBridge.handle("chat_rename", () => Promise.reject("Ad değiştirilemedi.")));
    await h.page.click("#chat-row-c-3 [data-history=rename]");
    await h.page.click("#chat-row-c-3 [data-history=rename-save]");
    await until(h, () => !!document.querySelector(".inline-flash"), null, "the error");
    assert.equal(await flashText(h), "Ad değiştirilemedi.");
    assert.ok(await h.page.$("#chat-row-c-3 .chat-rename-input"));
    await h.page.click("#chat-row-c-3 [data-history=rename-cancel]");

    // Open: into the empty current tab; the other provider is mentioned.
    await h.page.evaluate((o) => window.__fakeBridge.queue("chat_open", o), [opened("c-2", "Islah", "gemini"), opened("c-3", "Kira", "claude_code")]);
    await h.page.click("#chat-row-c-2 .chat-history-title");
    await until(h, () => !!document.getElementById("chat-input"), null, "the chat");
    let t = await tab(h);
    assert.deepEqual((await calls(h, "chat_open"))[0], { tab: t.id, id: "c-2" });
    assert.equal(t.savedId, "c-2");
    assert.equal(t.title, "Islah");
    assert.equal(await h.page.evaluate(() => __page.chatTabs.length), 1);
    assert.equal(await h.page.textContent(".screen-title"), "Sohbet — Islah");
    assert.equal(await flashText(h), "Bu sohbet Google Gemini ile yapılmıştı. Şu an Anthropic (Claude) seçili; yazdığınız yeni mesajlar onunla yanıtlanır.");
    assert.deepEqual(await logTexts(h), ["Islah sorusu✎ Düzenle", "CevapKopyala⇩ Dışa aktar ▾YazdırWordPDFExcel", "✓ Yanıt 3 sn'de tamamlandı"]);
    // A second chat goes into a new tab; opening the first again only switches.
    await showHistory(h);
    assert.equal(await h.page.textContent("#chat-row-c-2 p strong"), "açık sohbet");
    await h.page.click("#chat-row-c-3 .chat-history-title");
    await until(h, () => __page.chatTabs.length === 2 && !!document.getElementById("chat-input"), null, "the second tab");
    await showHistory(h);
    await h.page.click("#chat-row-c-2 .chat-history-title");
    await until(h, () => !!document.getElementById("chat-input"), null, "the chat");
    t = await tab(h);
    assert.equal(t.savedId, "c-2");
    assert.equal(await count(h, "chat_open"), 2);
    // A failure is shown and loads nothing.
    await h.page.evaluate(() => window.__fakeBridge.queue("chat_open", [{ error: "Sohbet okunamadı." }]));
    await h.page.evaluate(() => { __page.currentTab = __page.chatTabs[1]; __page.chatSubTab = "history"; __page.renderChat(); });
    await until(h, () => !!document.querySelector(".chat-history-row"), null, "the history list");
    await h.page.click("#chat-row-c-1 .chat-history-title");
    await until(h, () => __page.chatTabs.length === 3, null, "the third tab");
    await until(h, () => !!document.querySelector(".inline-flash, #flash:not([hidden])"), null, "the error");
    assert.deepEqual((await tab(h)).log, []);
  });
});

test("an answer that ends while the history is shown leaves its fields and list alone", async () => {
  await withChat({ chat_list: saved }, {}, async (h) => {
    await startTurn(h, "Soru");
    await type(h, "Sıradaki");
    await showHistory(h);
    await h.page.fill("#chat-history-search", "ı");
    await h.page.click("#chat-row-c-1 [data-history=rename]");
    await h.page.keyboard.type("Yarım ad");
    const row = await h.page.evaluateHandle(() => document.getElementById("chat-row-c-1"));
    // The queued message goes out at the very end of the turn, just before the screen is brought up to date.
    await h.page.evaluate(() => window.__fakeBridge.release("chat_send", null));
    await until(h, () => window.__fakeBridge.calls.filter((c) => c.cmd === "chat_send").length === 2, null, "the queued send");
    assert.equal(await h.page.evaluate((r) => r.isConnected, row), true, "the list is not drawn again");
    assert.deepEqual(await h.page.evaluate(() => [document.activeElement.className, document.activeElement.value]), ["field chat-rename-input", "Yarım ad"]);
    assert.equal(await h.page.inputValue("#chat-history-search"), "ı");
    await h.page.evaluate(() => window.__fakeBridge.release("chat_send", null));
  });
});

test("opening at the limit: an empty current tab takes the chat, a full one refuses", async () => {
  await withChat({ chat_list: saved, chat_open: opened("c-1", "İcra itirazı") }, {}, async (h) => {
    for (let i = 0; i < 4; i++) await h.page.click("#chat-new");
    await h.page.evaluate(() => { __page.chatTabs.slice(0, 4).forEach((t) => t.log.push({ role: "user", text: "dolu" })); });
    await showHistory(h);
    await h.page.click("#chat-row-c-1 .chat-history-title");
    await until(h, () => __page.currentTab.savedId === "c-1", null, "the opened chat");
    assert.equal(await h.page.evaluate(() => __page.chatTabs.indexOf(__page.currentTab)), 4);
    await showHistory(h);
    await h.page.click("#chat-row-c-2 .chat-history-title");
    await until(h, () => !!document.querySelector(".inline-flash, #flash:not([hidden])"), null, "the limit message");
    assert.equal(await flashText(h), "En fazla 5 sohbet açık olabilir; yeni sohbet için açık sohbetlerden birini kapatın.");
    assert.equal(await count(h, "chat_open"), 1);
  });
});

test("deleting saved chats clears every tab that holds them", async () => {
  await withChat({ chat_list: saved, ask: true, chat_delete: null }, {}, async (h) => {
    // Two tabs hold c-1 (one was opened before the other saved it).
    await h.page.evaluate(() => {
      const [a] = __page.chatTabs;
      Object.assign(a, { savedId: "c-1", title: "İcra itirazı", log: [{ role: "user", text: "x" }] });
      const b = __page.newChatTab();
      Object.assign(b, { savedId: "c-1", title: "İcra itirazı", log: [{ role: "user", text: "y" }], busy: true });
      __page.currentTab = a;
      __page.renderChat();
    });
    await showHistory(h);
    await h.page.click("#chat-row-c-1 [data-history=delete]");
    await until(h, () => !document.getElementById("chat-row-c-1"), null, "the row to go");
    assert.equal((await calls(h, "ask"))[0].message, "«İcra itirazı» sohbeti bu bilgisayardan silinsin mi? Bu işlem geri alınamaz.");
    assert.equal(await flashText(h), "Sohbet silindi.");
    const [a, b] = [await tab(h, 0), await tab(h, 1)];
    assert.deepEqual([a.savedId, a.title, a.log], [null, null, []]);
    assert.deepEqual([b.savedId, b.title, b.log.length], [null, null, 1], "a busy tab keeps its log");
    // "Hayır" deletes nothing.
    await h.page.evaluate(() => { window.__fakeBridge.answers.ask = false; });
    await h.page.click("#chat-row-c-2 [data-history=delete]");
    await until(h, () => window.__fakeBridge.calls.filter((c) => c.cmd === "ask").length === 2, null, "the question");
    assert.equal(await count(h, "chat_delete"), 1);
  });

  // Delete all stops at its first failure, with the chats deleted so far gone.
  await withChat({ chat_list: saved, ask: true }, {}, async (h) => {
    await h.page.evaluate(() => {
      Object.assign(__page.chatTabs[0], { savedId: "c-1", title: "İcra itirazı", log: [{ role: "user", text: "x" }] });
      const b = __page.newChatTab();
      Object.assign(b, { savedId: "c-3", title: "Kira", log: [{ role: "user", text: "y" }] });
      window.__fakeBridge.queue("chat_delete", [null, { error: "Silinemedi." }]);
    });
    await showHistory(h);
    await h.page.click("#chat-delete-all");
    await until(h, () => window.__fakeBridge.calls.filter((c) => c.cmd === "chat_delete").length === 2, null, "the deletes");
    await until(h, () => document.querySelectorAll(".chat-history-row").length === 2, null, "the list");
    assert.equal((await calls(h, "ask"))[0].message, "Kayıtlı 3 sohbetin tamamı bu bilgisayardan silinsin mi? Bu işlem geri alınamaz.");
    assert.equal(await flashText(h), "Silinemedi.");
    assert.equal((await tab(h, 0)).savedId, null);
    assert.equal((await tab(h, 1)).savedId, "c-3");
    // The rest goes; the list is empty.
    await h.page.evaluate(() => window.__fakeBridge.queue("chat_delete", [null, null]));
    await h.page.click("#chat-delete-all");
    await until(h, () => !!document.querySelector(".chat-history-empty"), null, "the empty list");
    assert.equal(await flashText(h), "Bütün sohbetler silindi.");
    assert.deepEqual([(await tab(h, 1)).savedId, (await tab(h, 1)).log], [null, []]);
    await h.page.click("#chat-delete-all");
    assert.equal(await flashText(h), "Silinecek sohbet yok.");
  });

  await withChat({ chat_list: [] }, {}, async (h) => {
    await showHistory(h);
    assert.equal(await h.page.textContent(".chat-history-empty"), "Henüz kayıtlı sohbet yok. Sohbet sekmesinde bir soru sorduğunuzda sohbet burada kendiliğinden saklanır.");
  });
});

test("attachments: chips, the attach menu, the case picker and drops", async () => {
  const paths = ["/ev/dava/karar.pdf", "/ev/dava", "C:\\eski\\<img src=x onerror=window.__xss=1>.docx"];
  const folders = [
    { case: "İstanbul 3. İş Mahkemesi 2024/12", portal: "UYAP", owner: "Ali Veli", path: "/d/1", documents: 4, has_info: true },
    { case: "Ankara <i>Asliye</i> 2023/5", portal: "UETS", owner: "Işık Ltd", path: "/d/2", documents: 1, has_info: false },
  ];
  await withChat(
    { chat_folders: paths, are_files: [true, false, null], chat_attach_folder: ["/ev/yeni"], chat_attach_paths: ["/ev/düşen.pdf"], case_folder_list: folders, chat_attach_path: ["/d/2"], chat_detach_folder: [] },
    {},
    async (h) => {
      await until(h, () => document.querySelectorAll(".chat-chip").length === 3, null, "the chips");
      const chips = await h.page.$$eval(".chat-chip", (c) => c.map((x) => [x.querySelector(".chat-chip-label").textContent, x.title, x.classList.contains("chat-chip-missing")]));
      assert.deepEqual(chips, [
        ["karar.pdf", "/ev/dava/karar.pdf", false],
        ["dava", "/ev/dava", false],
        ["<img src=x onerror=window.__xss=1>.docx", `Bulunamadı: ${paths[2]}`, true],
      ]);
      assert.equal(await h.page.textContent(".chat-chip-missing .chat-chip-note"), "(bulunamadı)");
      assert.equal(await h.page.evaluate(() => window.__xss), undefined);

      // The menu opens and closes; its items are reached by Tab.
      await h.page.focus("#chat-attach-menu");
      await h.page.keyboard.press("Enter");
      assert.equal(await h.page.getAttribute("#chat-attach-menu", "aria-expanded"), "true");
      await h.page.keyboard.press("Tab");
      assert.equal(await h.page.evaluate(() => document.activeElement.dataset.attach), "folder");
      await h.page.keyboard.press("Enter");
      assert.equal(await h.page.getAttribute("#chat-attach-menu", "aria-expanded"), "false");
      await until(h, () => document.querySelector(".chat-chip-label")?.textContent === "yeni", null, "the new chip");
      assert.deepEqual((await calls(h, "chat_attach_folder"))[0].files, false);
      assert.equal(await count(h, "chat_save"), 0, "an empty log is not saved");

      // The case picker filters with Turkish casing.
      await h.page.click("#chat-case-toggle");
      await until(h, () => !!document.getElementById("chat-case-search"), null, "the picker");
      assert.equal(await h.page.evaluate(() => document.activeElement.id), "chat-case-search");
      const rows = () => h.page.$$eval(".chat-case-row", (r) => r.map((x) => x.textContent));
      assert.deepEqual(await rows(), ["İstanbul 3. İş Mahkemesi 2024/12UYAP · Ali Veli4 evrak · bilgiler", "Ankara <i>Asliye</i> 2023/5UETS · Işık Ltd1 evrak"]);
      for (const [q, n] of [["ışık", 1], ["istanbul", 1], ["uyap ali", 1], ["ISIK", 0], ["", 2]]) {
        await h.page.fill("#chat-case-search", q);
        assert.equal((await rows()).length, n, q);
      }
      await h.page.fill("#chat-case-search", "zzz");
      assert.equal(await h.page.textContent("#chat-case-list"), "Aramanızla eşleşen dosya yok.");
      await h.page.fill("#chat-case-search", "ankara");
      // A log that has entries is saved with the attachment change.
      await h.page.evaluate(() => __page.currentTab.log.push({ role: "user", text: "x" }));
      await h.page.click(".chat-case-row");
      await until(h, () => document.getElementById("chat-case-picker").hidden, null, "the picker to close");
      assert.deepEqual((await calls(h, "chat_attach_path"))[0], { tab: (await tab(h)).id, path: "/d/2" });
      await until(h, () => window.__fakeBridge.calls.some((c) => c.cmd === "chat_save"), null, "the save");

      // A drop while the composer shows attaches to the current tab.
      await h.page.evaluate(() => window.__fakeBridge.drag("drop", ["/ev/düşen.pdf"]));
      await until(h, () => document.querySelector(".chat-chip-label")?.textContent === "düşen.pdf", null, "the dropped chip");
      assert.deepEqual((await calls(h, "chat_attach_paths"))[0], { tab: (await tab(h)).id, paths: ["/ev/düşen.pdf"] });
      await h.page.click(".chat-chip-remove");
      await until(h, () => document.getElementById("chat-folders").textContent === "yok", null, "no chips");
    },
  );

  await withChat({ chat_folders: ["/a", "/b"], are_files: { error: "x" }, case_folder_list: { error: "Dosyalar okunamadı." } }, {}, async (h) => {
    await until(h, () => document.querySelectorAll(".chat-chip").length === 2, null, "the chips");
    assert.equal(await h.page.$$eval(".chat-chip svg path", (p) => p.length), 2, "every chip is a folder");
    await h.page.click("#chat-case-toggle");
    await until(h, () => document.getElementById("chat-case-picker").textContent === "Dosyalar okunamadı.", null, "the error");
  });

  await withChat({ case_folder_list: [] }, {}, async (h) => {
    await h.page.click("#chat-case-toggle");
    await until(h, () => !!document.getElementById("chat-case-list"), null, "the picker");
    assert.equal(await h.page.textContent("#chat-case-list"), "Henüz Vadri Zelvo dosyası yok. Portallar'da bir dosyayı açıp «Sohbete aktar»a basın ya da evrak indirin.");
  });
});

test("the screen: header, key notice, keyboard and markup", async () => {
  // No key for the chosen provider: the chat is shown unready on purpose.
  await withChat({ app_info: stateOf({ provider: "gemini" }, []) }, { layoutUnready: true }, async (h) => {
    assert.equal(await h.page.textContent("#chat-model"), "Google Gemini · gemini-flash-latest");
    assert.match(await h.page.textContent("#chat-notices"), /^Bu sohbet ekranı kendi API anahtarınızla çalışır ve Google Gemini için anahtar kayıtlı değil\. Ayarlar'dan anahtar girin\.Anahtar istemeyen seçenekler/);
    assert.equal(await h.page.getAttribute("#chat-input", "placeholder"), "Sorunuzu yazın (ör. kira tespit davasında hakkaniyet indirimi hakkında Yargıtay kararları)");
    await h.page.fill("#chat-input", "bir");
    await h.page.press("#chat-input", "Shift+Enter");
    assert.equal(await h.page.inputValue("#chat-input"), "bir\n");
    assert.equal(await count(h, "chat_send"), 0);
    // The draft lives on the tab across screens.
    await h.page.evaluate(() => { __page.setScreen("account"); __page.setScreen("chat"); });
    assert.equal(await h.page.inputValue("#chat-input"), "bir\n");
    await h.page.fill("#chat-input", "   ");
    await h.page.press("#chat-input", "Enter");
    assert.equal(await count(h, "chat_send"), 0, "a blank message is not sent");
    // Markup in the user's text, an answer, a title and a tool label stays text.
    await startTurn(h, '<img src=x onerror="window.__xss=1"> soru');
    await push(h, { type: "tool_call", name: "x", arguments: {}, label: "<img src=x onerror=window.__xss=2>" });
    await flush(h);
    assert.equal(await activity(h), "<img src=x onerror=window.__xss=2>… (1 sn)");
    await push(h, { type: "text", text: '<img src=x onerror="window.__xss=3"> **kalın**' });
    await flush(h);
    await h.page.evaluate(() => { __page.currentTab.title = "<b>başlık</b>"; __page.renderChat(); });
    assert.equal(await h.page.textContent(".chat-tab-label"), "<b>başlık</b>");
    assert.equal(await h.page.textContent(".screen-title"), "Sohbet — <b>başlık</b>");
    assert.equal(await h.page.$$eval("#chat-log img, #chat-tabs b, .screen-title b", (x) => x.length), 0);
    assert.equal(await h.page.textContent(".chat-answer strong"), "kalın");
    assert.equal(await h.page.evaluate(() => window.__xss), undefined);
    await endTurn(h);
    // Chips, × and buttons are reached by Tab.
    await h.page.click("#chat-new");
    await h.page.focus(".chat-tab-select");
    await h.page.keyboard.press("Tab");
    assert.equal(await h.page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Sohbeti kapat");
  });
  await withChat({ app_info: info({ provider: "claude_code" }, []) }, {}, async (h) => {
    assert.equal(await h.page.textContent("#chat-model"), "Claude Code · ajanın varsayılan modeli");
    assert.equal(await h.page.isHidden("#chat-notices"), true);
  });
});

test("a long saved chat shows its end at once and draws the rest in steps above the view", async () => {
  const history = [];
  for (let i = 0; i < 150; i++) {
    history.push({ role: "user", text: `Soru ${i}` });
    history.push({ role: "assistant", text: `Cevap ${i}\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n[TBK m. 344](https://x.test/documents/legislation/tbk/)` });
  }
  await withSavedChat("Çok uzun", history, async (h) => {
    const drawn = () => h.page.evaluate(() => Array.from(document.querySelectorAll("#chat-log .chat-entry"), (e) => e.childElementCount > 0));
    const first = await drawn();
    assert.deepEqual(first, [...Array(270).fill(false), ...Array(30).fill(true)], "the entries at the end are drawn at once, the rest wait");
    // Groups of entries that all wait are left out of the layout until one is drawn.
    const hidden = () => h.page.evaluate(() => Array.from(document.querySelectorAll("#chat-log .chat-chunk"), (c) => c.hidden));
    assert.deepEqual(await hidden(), [true, true, true, true, true, false]);
    const fromEnd = () => h.page.evaluate(() => { const l = document.getElementById("chat-log"); return l.scrollHeight - l.scrollTop; });
    const before = await fromEnd();
    await h.page.clock.runFor(100);
    assert.deepEqual(await drawn(), Array(300).fill(true));
    assert.deepEqual(await hidden(), Array(6).fill(false));
    assert.ok(Math.abs((await fromEnd()) - before) <= 1, "drawing the entries above moves nothing in the view");
    // Drawn in steps, the log equals one drawn at once.
    const html = () => h.page.evaluate(() => document.getElementById("chat-log").innerHTML);
    const stepped = await html();
    assert.equal(await h.page.evaluate(() => document.querySelector("#chat-log .chat-entry").textContent.includes("Soru 0")), true);
    await h.page.evaluate(() => { document.getElementById("chat-log").textContent = ""; __page.drawChatLog(); });
    await h.page.clock.runFor(100);
    assert.equal(await html(), stepped);
  });
});

test("the end of a turn draws the chat screen again around its log, which stays in place", async () => {
  await withChat({}, {}, async (h) => {
    await h.page.evaluate(() => {
      const log = document.getElementById("chat-log");
      window.__moved = [];
      new MutationObserver((ms) => ms.forEach((m) => m.removedNodes.forEach((n) => window.__moved.push(n.className)))).observe(log.parentElement.parentElement, { childList: true });
      new MutationObserver((ms) => ms.forEach((m) => m.removedNodes.forEach((n) => window.__moved.push(n.className)))).observe(log.parentElement, { childList: true });
      log.__mark = 1;
    });
    await startTurn(h, "Soru");
    await push(h, { type: "text", text: "Cevap **kalın**" });
    await h.page.clock.runFor(100);
    await endTurn(h, null);
    await h.page.clock.runFor(100);
    const after = await h.page.evaluate(() => ({ same: document.getElementById("chat-log").__mark === 1, moved: window.__moved, composer: !!document.getElementById("chat-input") }));
    assert.equal(after.same, true, "the log is the same element");
    assert.equal(after.moved.some((c) => /chat-body|chat-log|chat-sources/.test(c)), false, `nothing of the log left the page: ${after.moved}`);
    assert.equal(after.composer, true);
    assert.equal(await h.page.textContent("#chat-log .chat-answer strong"), "kalın");
  });
});

test("a long saved chat of long answers draws at once only the last answers that fill the view", async () => {
  const history = [];
  for (let i = 0; i < 110; i++) {
    history.push({ role: "user", text: `Soru ${i}` });
    history.push({ role: "assistant", text: `Cevap ${i} ` + "Kira bedeli hakkaniyete göre belirlenir. ".repeat(73) });
  }
  await withSavedChat("Uzun cevaplar", history, async (h) => {
    const drawn = await h.page.evaluate(() => Array.from(document.querySelectorAll("#chat-log .chat-entry")).filter((e) => e.childElementCount > 0).length);
    // Three answers of 3,000 characters and the questions between them.
    assert.equal(drawn, 5);
    await h.page.clock.runFor(100);
    assert.equal(await h.page.evaluate(() => Array.from(document.querySelectorAll("#chat-log .chat-entry")).every((e) => e.childElementCount > 0)), true);
  });
});

test("the log's entries sit in groups of 50 that follow the log as it shrinks and grows", async () => {
  const history = [];
  for (let i = 0; i < 60; i++) {
    history.push({ role: "user", text: `Soru ${i}` });
    history.push({ role: "assistant", text: `Cevap ${i}` });
  }
  await withSavedChat("Gruplu", history, async (h) => {
    const groups = () => h.page.evaluate(() => Array.from(document.querySelectorAll("#chat-log .chat-entries > *"), (g) => `${g.className}:${g.childElementCount}`));
    const texts = () => h.page.evaluate(() => Array.from(document.querySelectorAll("#chat-log .chat-entry"), (e) => {
      const b = e.querySelector(".chat-bubble").cloneNode(true);
      b.querySelector("[data-answer-actions]")?.remove();
      return b.textContent.trim();
    }));
    const wanted = () => h.page.evaluate(() => __page.currentTab.log.map((e) => e.text));
    assert.deepEqual(await groups(), ["chat-chunk:50", "chat-chunk:50", "chat-chunk:20"]);
    assert.deepEqual(await texts(), await wanted());
    await h.page.evaluate(() => document.querySelectorAll("#chat-log .chat-entry").forEach((e, i) => { e.__mark = i; }));
    const marks = () => h.page.evaluate(() => Array.from(document.querySelectorAll("#chat-log .chat-entry"), (e) => e.__mark));
    // A menu open in an entry is not cut off at its group's edge.
    const skips = () => h.page.evaluate(() => Array.from(document.querySelectorAll("#chat-log .chat-chunk"), (g) => getComputedStyle(g).contentVisibility));
    assert.deepEqual(await skips(), ["auto", "auto", "auto"]);
    await h.page.evaluate(() => { document.querySelectorAll("#chat-log .chat-chunk")[1].querySelector("details.answer-export").open = true; });
    assert.deepEqual(await skips(), ["auto", "visible", "auto"]);
    await h.page.evaluate(() => { document.querySelector("#chat-log details.answer-export[open]").open = false; });

    // The log loses its end across a group's edge (as an edit or a rewind does) and grows again.
    const cases = [
      { keep: 48, add: 0, groups: ["chat-chunk:48"] },
      { keep: 48, add: 3, groups: ["chat-chunk:50", "chat-chunk:1"] },
      { keep: 51, add: 50, groups: ["chat-chunk:50", "chat-chunk:50", "chat-chunk:1"] },
      { keep: 0, add: 1, groups: ["chat-chunk:1"] },
    ];
    for (const c of cases) {
      const before = await marks();
      await h.page.evaluate(({ keep, add }) => {
        const log = __page.currentTab.log;
        log.length = Math.min(log.length, keep);
        for (let i = 0; i < add; i++) log.push({ role: i % 2 ? "assistant" : "user", text: `Yeni ${keep + i}` });
        __page.drawChatLog();
      }, c);
      assert.deepEqual(await groups(), c.groups, JSON.stringify(c));
      assert.deepEqual(await texts(), await wanted(), JSON.stringify(c));
      const kept = Math.min(c.keep, before.length);
      assert.deepEqual((await marks()).slice(0, kept), before.slice(0, kept), `kept entries keep their elements: ${JSON.stringify(c)}`);
      // The same log drawn from nothing.
      const html = () => h.page.evaluate(() => document.getElementById("chat-log").innerHTML);
      const incremental = await html();
      await h.page.evaluate(() => { document.getElementById("chat-log").textContent = ""; __page.drawChatLog(); });
      assert.equal(await html(), incremental, JSON.stringify(c));
      await h.page.evaluate(() => document.querySelectorAll("#chat-log .chat-entry").forEach((e, i) => { e.__mark = i; }));
    }
  });
});

test("while an answer streams, the rest of a long chat waits, and is drawn once it ended", async () => {
  const history = [];
  for (let i = 0; i < 150; i++) {
    history.push({ role: "user", text: `Soru ${i}` });
    history.push({ role: "assistant", text: `Cevap ${i}` });
  }
  await withSavedChat("Çok uzun", history, async (h) => {
    const drawn = () => h.page.evaluate(() => Array.from(document.querySelectorAll("#chat-log .chat-entry")).filter((e) => e.childElementCount > 0).length);
    await startTurn(h, "Yeni soru");
    const start = await drawn();
    assert.ok(start < 300, "the old entries wait");
    await push(h, { type: "text", text: "akan yanıt" });
    await h.page.clock.runFor(500);
    assert.equal(await drawn(), start + 1, "only the answer is drawn while it streams");
    await endTurn(h, null);
    await h.page.clock.runFor(100);
    assert.equal(await drawn(), 303, "once the answer ended the rest follows");
  });
});

test("streaming redraws once a frame, keeps unchanged entries and equals a full redraw", async () => {
  const history = [];
  for (let i = 0; i < 40; i++) {
    history.push({ role: "user", text: `Soru ${i}` });
    history.push({ role: "assistant", text: `Cevap ${i}\n\n| a | b |\n|---|---|\n| 1 | 2 |` });
    history.push({ role: "duration", text: "1500" });
  }
  await withSavedChat("Uzun", history, async (h) => {
    await startTurn(h, "Yeni soru");
    const bottom = await h.page.evaluate(() => { const l = document.getElementById("chat-log"); return [l.scrollTop + l.clientHeight, l.scrollHeight]; });
    assert.equal(bottom[0], bottom[1], "sending scrolls to the end");
    // The user scrolls up to read.
    await h.page.evaluate(() => { document.getElementById("chat-log").scrollTop = 200; });
    const marks = await h.page.evaluate(() => {
      const els = Array.from(document.querySelectorAll("#chat-log .chat-entry"));
      els.forEach((e, i) => { e.__mark = i; });
      return els.length;
    });
    assert.equal(marks, 121);
    for (let i = 0; i < 30; i++) await push(h, { type: "text", text: `parça ${i}${i % 10 === 9 ? "\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n" : " "}` });
    assert.equal(await h.page.evaluate(() => __page.logFramePending), true, "events wait for the frame");
    const before = await h.page.evaluate(() => document.querySelectorAll("#chat-log .chat-entry").length);
    assert.equal(before, 121, "nothing is drawn per event");
    await h.page.clock.runFor(20);
    assert.equal(await h.page.evaluate(() => __page.logFramePending), false);
    const kept = await h.page.evaluate(() => Array.from(document.querySelectorAll("#chat-log .chat-entry"), (e) => e.__mark));
    assert.deepEqual(kept, [...Array.from({ length: 121 }, (_, i) => i), undefined], "old entries keep their elements; only the answer is new");
    const scroll = await h.page.evaluate(() => document.getElementById("chat-log").scrollTop);
    assert.equal(scroll, 200, "a reader who scrolled up stays where he is");

    // More text redraws the answer's last block only.
    const blockNodes = "[data-md-blocks] > .md-group > *";
    const first = await h.page.evaluate((sel) => { const b = document.querySelectorAll(sel); b[0].__mark = "ilk"; return b.length; }, blockNodes);
    assert.equal(first, 6, "three paragraphs and three tables");
    await push(h, { type: "text", text: "devamı **kalın**" });
    await h.page.clock.runFor(20);
    assert.equal(await h.page.evaluate((sel) => document.querySelector(sel).__mark, blockNodes), "ilk");
    assert.equal(await h.page.evaluate(() => document.querySelector("[data-md-blocks] > .md-group:last-child > p:last-child").textContent), "devamı kalın");
    // The incremental log equals one drawn from nothing.
    const html = () => h.page.evaluate(() => document.getElementById("chat-log").innerHTML);
    let incremental = await html();
    await h.page.evaluate(() => { document.getElementById("chat-log").textContent = ""; __page.drawChatLog(); });
    assert.equal(await html(), incremental);

    // A long answer keeps its blocks in groups of 50; the first group keeps its nodes.
    await h.page.evaluate((sel) => { document.querySelector(sel).__mark = "ilk"; }, blockNodes);
    for (let i = 0; i < 6; i++) {
      await push(h, { type: "text", text: Array.from({ length: 10 }, (_, k) => `\n\nek ${i * 10 + k}`).join("") });
      await h.page.clock.runFor(20);
    }
    const grouped = await h.page.evaluate((sel) => {
      const b = Array.from(document.querySelectorAll("[data-md-blocks]")).at(-1);
      const probe = document.createElement("div");
      probe.innerHTML = __page.renderMarkdown(__page.answerText(__page.currentTab.log.at(-1).text, true));
      return { groups: Array.from(b.children, (g) => `${g.className}:${g.childElementCount}`), first: document.querySelector(sel).__mark, same: b.textContent === probe.textContent };
    }, blockNodes);
    assert.deepEqual(grouped, { groups: ["md-group:50", "md-group:17"], first: "ilk", same: true });
    incremental = await html();
    await h.page.evaluate(() => { document.getElementById("chat-log").textContent = ""; __page.drawChatLog(); });
    assert.equal(await html(), incremental);

    // The activity timer rewrites the text only.
    const activityEl = await h.page.evaluateHandle(() => document.querySelector(".chat-activity"));
    const mutations = await h.page.evaluate(() => {
      window.__mut = [];
      new MutationObserver((m) => window.__mut.push(...m.map((x) => x.target.id || x.target.className || x.target.nodeName))).observe(document.getElementById("chat-log"), { childList: true, subtree: true, characterData: true, attributes: true });
      return true;
    });
    assert.ok(mutations);
    await h.page.clock.runFor(3_000);
    const seen = await h.page.evaluate(() => window.__mut);
    assert.ok(seen.length > 0);
    assert.ok(seen.every((t) => t === "chat-activity-text" || t === "#text"), JSON.stringify(seen));
    assert.equal(await h.page.evaluate((a) => a.isConnected, activityEl), true);
    await keepScreenshot(h.page, "chat-long-log");
    await endTurn(h);
  });
});

// ---- Answers of any shape

const repeatTo = (unit, n) => unit.repeat(Math.ceil(n / unit.length)).slice(0, n);

test("an answer of any shape is cut into bounded blocks, each drawn as what it continues", async () => {
  const code = Array.from({ length: 3000 }, (_, i) => `kod satırı ${i}`);
  const rows = Array.from({ length: 3000 }, (_, i) => `| ${i} | b${i} | c |`);
  const wide = (columns, cell) => ["|" + Array.from({ length: columns }, (_, k) => ` ${cell}${k} |`).join(""), "|" + "---|".repeat(columns), "|" + " 1 |".repeat(columns)].join("\n");
  const nested = Array.from({ length: 2000 }, (_, d) => "  ".repeat(d % 40) + "- " + "[(*_".repeat(d % 40) + "x" + "_*)]".repeat(d % 40));
  const cases = [
    // name, text, what the drawn blocks hold
    ["one unbroken line", repeatTo("abcçdefgğhıijklmnoöprsştuüvyz", 60_000), { blocks: 4, text: repeatTo("abcçdefgğhıijklmnoöprsştuüvyz", 60_000) }],
    ["a line of words", repeatTo("kira bedeli ", 40_000), { blocks: 3, text: repeatTo("kira bedeli ", 40_000).trimEnd() }],
    ["a long code fence", "```js\n" + code.join("\n") + "\n```\nsonra", { code: code.join("\n"), after: "sonra" }],
    ["a long table", "| A | B | C |\n|---|---|---|\n" + rows.join("\n"), { head: ["A", "B", "C"], rows: 3000 }],
    ["a table of 120 columns", wide(120, "s"), { columns: 50, folded: true }],
    ["a table of 100,000 columns", wide(100_000, "s"), { columns: 50, folded: true, blocks: 1 }],
    ["deep nesting", nested.join("\n"), { items: 2000 }],
  ];
  await withChat({}, {}, async (h) => {
    for (const [name, text, want] of cases) {
      const got = await h.page.evaluate((t) => {
        const blocks = __page.blockTexts(t);
        const drawn = blocks.map((b) => {
          const d = document.createElement("div");
          d.innerHTML = __page.renderMarkdown(b);
          return d;
        });
        const everyBlockDrawsAsItStarts = drawn.every((d) => d.firstElementChild !== null);
        const all = document.createElement("div");
        for (const d of drawn) all.append(...d.childNodes);
        const runs = Array.from(all.querySelectorAll("p, li, td, th"), (e) => e.innerHTML.replace(/<(?!wbr)[^>]*>/g, "").split(/<wbr>|[ \t\n]/));
        return {
          count: blocks.length,
          longest: Math.max(...blocks.map((b) => b.length)),
          longestRun: Math.max(0, ...runs.flat().map((r) => r.length)),
          text: Array.from(all.querySelectorAll("p.md-p"), (p) => p.textContent).join(""),
          code: Array.from(all.querySelectorAll("pre"), (p) => p.textContent).join("\n"),
          after: all.lastElementChild.textContent,
          tables: Array.from(all.querySelectorAll("table"), (tb) => Array.from(tb.querySelectorAll("th"), (x) => x.textContent)),
          rows: all.querySelectorAll("tbody tr").length,
          folded: Array.from(all.querySelectorAll(".md-fold"), (f) => f.textContent),
          items: all.querySelectorAll("li").length,
          everyBlockDrawsAsItStarts,
        };
      }, text);
      assert.ok(got.longest <= 20_000, `${name}: blocks are bounded (${got.longest})`);
      assert.ok(got.longestRun <= 100, `${name}: a line may break every 100 characters (${got.longestRun})`);
      assert.ok(got.everyBlockDrawsAsItStarts, name);
      if (want.blocks) assert.equal(got.count, want.blocks, `${name}: blocks`);
      if (want.text) assert.equal(got.text, want.text, `${name}: drawn whole`);
      if (want.code) {
        assert.ok(got.count > 1, `${name}: cut`);
        assert.equal(got.code, want.code, `${name}: every piece of the fence is code`);
        assert.equal(got.after, want.after, name);
      }
      if (want.head) {
        assert.ok(got.tables.length > 1, `${name}: cut`);
        assert.ok(got.tables.every((t) => t.join() === want.head.join()), `${name}: every piece has the table's header`);
        assert.equal(got.rows, want.rows, `${name}: every row drawn once`);
      }
      if (want.columns) {
        assert.deepEqual(got.tables.map((t) => t.length), [want.columns], `${name}: columns drawn`);
        assert.deepEqual(got.folded, ["Tablo çok geniş: yalnızca ilk 50 sütunu gösteriliyor."], name);
      }
      if (want.items) assert.equal(got.items, want.items, `${name}: every item drawn once`);
    }
    // A question pasted as one long run breaks too.
    const user = await h.page.evaluate(() => __page.foldUserText("x".repeat(650)));
    assert.equal(user.split("<wbr>").length, 7);
  });
});

test("an answer of long lines, fences and tables streams as it is drawn from nothing", async () => {
  const text =
    repeatTo("abcçdefgğh", 40_000) + "\n\n```\n" + Array.from({ length: 3000 }, (_, i) => `kod ${i}`).join("\n") + "\n```\n\n" +
    "| A | B |\n|---|---|\n" + Array.from({ length: 2000 }, (_, i) => `| ${i} | [K${i}](https://x.test/documents/decisions/d${i % 7}) |`).join("\n") + "\n\nson";
  await withChat({}, {}, async (h) => {
    await startTurn(h, "Uzun");
    const pieces = text.match(/[\s\S]{1,997}/g);
    for (let i = 0; i < pieces.length; i++) {
      await push(h, { type: "text", text: pieces[i] });
      if (i % 37 !== 36 && i !== pieces.length - 1) continue;
      // The drawing caught up with what arrived.
      for (let n = 0; n < 200 && (await h.page.evaluate(() => __page.logFramePending)); n++) await h.page.clock.runFor(20);
      const got = await h.page.evaluate(() => {
        const log = document.getElementById("chat-log");
        const streamed = log.innerHTML;
        log.textContent = "";
        __page.drawChatLog();
        return [streamed, log.innerHTML];
      });
      assert.equal(got[0], got[1], `after ${i + 1} pieces`);
    }
    await endTurn(h);
  });
});

test("an answer past the drawn size is folded; its bar saves the whole text", async () => {
  const drawn = 2_000_000;
  const paragraph = (i) => `Paragraf ${i}: kira bedeli **hakkaniyete** göre belirlenir.\n\n`;
  let text = "";
  for (let i = 0; text.length < drawn + 5000; i++) text += paragraph(i);
  const history = [{ role: "user", text: "Soru" }, { role: "assistant", text }];
  await withSavedChat("Çok uzun yanıt", history, async (h) => {
    await h.page.evaluate(() => Object.assign(window.__fakeBridge.answers, { answer_export: "/belgeler/yanit.txt", reveal_path: null }));
    const state = () => h.page.evaluate(() => {
      const a = document.querySelector("#chat-log .chat-answer");
      return { note: a.querySelector(".md-fold")?.textContent ?? null, groups: a.querySelectorAll(".md-group").length };
    });
    const first = await state();
    assert.equal(first.note, "Bu yanıt çok uzun: yalnızca ilk 2.000.000 karakteri gösteriliyor. Tamamı için yanıtı bir dosyaya kaydedin.");
    // Its end shows at once, the rest is drawn above in steps without moving the view.
    const fromEnd = () => h.page.evaluate(() => { const l = document.getElementById("chat-log"); return l.scrollHeight - l.scrollTop; });
    const end = await fromEnd();
    assert.ok(first.groups <= 3, `only the last groups at first (${first.groups})`);
    for (let n = 0; n < 500 && (await state()).groups < 20; n++) await h.page.clock.runFor(50);
    await h.page.clock.runFor(5000);
    assert.ok(Math.abs((await fromEnd()) - end) <= 1, "drawing above moves nothing in the view");
    const html = () => h.page.evaluate(() => document.getElementById("chat-log").innerHTML);
    const stepped = await html();
    const shownText = await h.page.evaluate(() => document.querySelector("#chat-log [data-md-blocks]").textContent.length);
    assert.ok(shownText > 1_500_000, `the drawn part is there whole (${shownText})`);
    await h.page.evaluate(() => { document.getElementById("chat-log").textContent = ""; __page.drawChatLog(); });
    await h.page.clock.runFor(20_000);
    assert.equal(await html(), stepped, "drawn in steps, it equals one drawn at once");
    await h.page.click("[data-answer-export=txt]");
    await until(h, () => window.__fakeBridge.calls.some((c) => c.cmd === "reveal_path"), null, "the saved file shown");
    const exported = (await calls(h, "answer_export"))[0];
    assert.equal(exported.format, "txt");
    assert.equal(exported.answer.length, text.length, "the whole text is saved");
  });
});

// ---- Where the log stands after a turn, and what a failed turn leaves

const longAnswer = Array.from({ length: 24 }, (_, i) => `Paragraf ${i}: kira bedelinin belirlenmesinde hakkaniyet indirimi uygulanır.`).join("\n\n");
const distanceFromEnd = (h) => h.page.evaluate(() => { const l = document.getElementById("chat-log"); return l.scrollHeight - l.scrollTop - l.clientHeight; });
// Resolves once the browser has laid the page out and delivered its size
// changes at least once after now.
const rendered = (h) =>
  h.page.evaluate(() => new Promise((resolve) => {
    const o = new ResizeObserver(() => { o.disconnect(); resolve(); });
    o.observe(document.getElementById("chat-log"));
  }));

test("after every turn's last drawing the log stands at its end, cards and errors included", async () => {
  const ends = [
    // name, the answer's text, chat_send's answer
    ["an answer", longAnswer, null],
    ["a rule card", `${longAnswer}\n\`\`\`kural\nkonu: Üslup\n\`\`\``, null],
    ["a petition card", `${longAnswer}\n\`\`\`json\n{"paragraphs": ["Dava dilekçesi"]}\n\`\`\``, null],
    ["a failed turn", longAnswer, { error: "Model sunucusuna bağlanılamadı: bağlantı kurulamadı (sunucuya ulaşılamadı)" }],
    ["a stop", longAnswer, { error: "Yanıt durduruldu." }],
  ];
  const cards = {
    rule_proposals: [{ slug: null, topic: "Üslup", applies_to: ["dilekçe"], always: false, body: "Kısa yaz.\n".repeat(8) }],
    petition_from_answer: { paths: ["/d/Dava.udf", "/d/Dava.pdf"], report: false, templates: ["Kira"], unverified: ["Y. 3. HD"], warnings: ["İSTEM"], placeholders: ["[AD]", "[SOYAD]"], pdf: [] },
  };
  for (const viewport of [{ width: 1400, height: 900 }, { width: 1024, height: 700 }]) {
    for (const [name, text, answer] of ends) {
      await withChat(cards, { viewport }, async (h) => {
        for (const turn of [1, 2]) {
          await startTurn(h, `Soru ${turn}`);
          await push(h, { type: "text", text });
          await flush(h);
          await endTurn(h, answer);
          await until(h, () => { const l = document.getElementById("chat-log"); return l.scrollHeight - l.scrollTop - l.clientHeight <= 1; }, null,
            `${name}, turn ${turn} at ${viewport.width}: the log at its end`);
        }
      });
    }
  }
});

test("a reader who scrolled up during the turn keeps their place through its end", async () => {
  await withChat({}, { viewport: { width: 1024, height: 700 } }, async (h) => {
    await startTurn(h, "Birinci");
    await push(h, { type: "text", text: longAnswer });
    await flush(h);
    await endTurn(h);
    await startTurn(h, "İkinci");
    await push(h, { type: "text", text: longAnswer });
    await flush(h);
    await h.page.hover("#chat-log");
    await h.page.mouse.wheel(0, -600);
    await until(h, () => { const l = document.getElementById("chat-log"); return l.scrollHeight - l.scrollTop - l.clientHeight > 400; }, null, "the user's scroll");
    const place = await h.page.evaluate(() => document.getElementById("chat-log").scrollTop);
    await push(h, { type: "text", text: "\n\nDevamı." });
    await flush(h);
    await endTurn(h);
    await rendered(h);
    assert.equal(await h.page.evaluate(() => document.getElementById("chat-log").scrollTop), place, "the place the reader left");
    // Back at the end, the next turn follows it again.
    await h.page.mouse.wheel(0, 5000);
    await until(h, () => { const l = document.getElementById("chat-log"); return l.scrollHeight - l.scrollTop - l.clientHeight <= 1; }, null, "the end again");
    await startTurn(h, "Üçüncü");
    await push(h, { type: "text", text: longAnswer });
    await flush(h);
    await endTurn(h);
    await until(h, () => { const l = document.getElementById("chat-log"); return l.scrollHeight - l.scrollTop - l.clientHeight <= 1; }, null, "the end after the third turn");
  });
});

test("a flash in the log goes when the next turn starts or another tab is shown", async () => {
  await withChat({ answer_export: { error: "Dosya yazılamadı: disk dolu" } }, {}, async (h) => {
    const flashInLog = () => h.page.evaluate(() => document.querySelector("#chat-log .inline-flash")?.textContent ?? null);
    const failExport = async () => {
      await h.page.click("#chat-log .answer-export summary");
      await h.page.click('#chat-log [data-answer-export="pdf"]');
      await until(h, () => !!document.querySelector("#chat-log .inline-flash"), null, "the export's error in the log");
    };
    await startTurn(h, "Soru");
    await push(h, { type: "text", text: "Cevap" });
    await endTurn(h);
    await failExport();
    assert.equal(await flashInLog(), "Dosya yazılamadı: disk dolu");

    // The next turn, sent with Enter (no form is submitted), starts without it; its end does not bring it back.
    await startTurn(h, "İkinci soru");
    assert.equal(await flashInLog(), null);
    await push(h, { type: "text", text: "İkinci cevap" });
    await endTurn(h);
    assert.equal(await flashInLog(), null);

    // Another tab, and back: the message stays gone.
    await failExport();
    await h.page.click("#chat-new");
    assert.equal(await flashInLog(), null);
    await h.page.click('[data-tab-index="0"]');
    assert.equal(await flashInLog(), null);
    assert.equal(await h.page.evaluate(() => __page.state.pendingFlash), null);
  });
});

test("a stop is a quiet note, and an answer cut off while written stays marked as cut", async () => {
  const cut = "Yanıt akışı kesildi: bağlantı yanıt bitmeden kapandı.";
  const ends = [
    // name, text events, the rejection, the answer marked as cut, the error's class
    ["a stream cut after text", ["Kira bedeli ", "**yeniden** belirlenir"], cut, true, "chat-error"],
    ["a stop after text", ["Yarım cevap"], "Yanıt durduruldu.", true, "chat-stopped"],
    ["a reply that was no event stream", [], "Beklenmeyen yanıt: HTTP 200, metin/html", false, "chat-error"],
    ["a stop before any text", [], "Yanıt durduruldu.", false, "chat-stopped"],
  ];
  for (const [name, pieces, error, marked, errorClass] of ends) {
    await withChat({}, {}, async (h) => {
      await startTurn(h, "Kira bedeli nasıl belirlenir?");
      for (const text of pieces) await push(h, { type: "text", text });
      await flush(h);
      await endTurn(h, { error });
      const t = await tab(h);
      const roles = t.log.map((e) => e.role);
      assert.deepEqual(roles, pieces.length ? ["user", "assistant", "error"] : ["user", "error"], name);
      if (pieces.length) assert.equal(t.log[1].text, pieces.join(""), `${name}: the text as it came`);
      assert.equal(t.log[1].cut === true, marked, name);
      assert.equal(t.log.at(-1).text, error, name);
      // What was saved is what is shown.
      const save = (await calls(h, "chat_save")).at(-1);
      assert.deepEqual(save.messages, t.log, name);

      const drawn = await h.page.evaluate(() => ({
        note: document.querySelector("#chat-log .chat-cut-note")?.textContent ?? null,
        done: document.querySelector("#chat-log .chat-duration")?.textContent ?? null,
        error: Array.from(document.querySelector("#chat-log .chat-entry-error").firstElementChild.classList),
        errorText: document.querySelector("#chat-log .chat-entry-error").textContent,
        red: !!document.querySelector("#chat-log .chat-entry-error .chat-error"),
      }));
      assert.equal(drawn.note, marked ? "Yanıt yarıda kaldı; bu metin eksik olabilir." : null, name);
      assert.equal(drawn.done, null, `${name}: no "tamamlandı" line`);
      assert.ok(drawn.error.includes(errorClass), `${name}: ${drawn.error}`);
      assert.ok(drawn.errorText.includes(error), name);
      assert.equal(drawn.red, errorClass === "chat-error", name);

      // Reopened from the history, the saved chat draws the same.
      if (!marked) return;
      const shown = await h.page.evaluate(() => document.getElementById("chat-log").innerHTML);
      await h.page.evaluate((messages) => {
        window.__fakeBridge.answers.chat_list = [{ id: "eski", title: "Kira", provider: "anthropic", created_at: 1, updated_at: 1, message_count: messages.length }];
        window.__fakeBridge.answers.chat_open = { id: "eski", title: "Kira", provider: "anthropic", messages };
      }, save.messages);
      await h.page.click("#chat-new");
      await h.page.click("[data-subtab=history]");
      await h.page.click(".chat-history-title");
      await until(h, () => __page.currentTab.savedId === "eski" && !!document.querySelector("#chat-log .chat-cut-note"), null, "the reopened chat");
      assert.equal(await h.page.evaluate(() => document.getElementById("chat-log").innerHTML), shown, name);
    });
  }
});

// ---- The screen as it opens

test("opening the chat puts the focus in the composer, which stays above the footer in a small window", async () => {
  const saved = { id: "k1", title: "Kira", provider: "anthropic" };
  const messages = [{ role: "user", text: "Soru" }, { role: "assistant", text: longAnswer }];
  const answers = {
    app_info: info({ provider: "gemini" }, []),
    chat_folders: ["/home/avukat/Vadri Zelvo/UYAP/2025-1847 Esas Kira Tespiti", "/home/avukat/Belgeler/Kira sözleşmesi ve ekleri.pdf"],
    are_files: [false, true],
    chat_list: [{ ...saved, created_at: 1, updated_at: 2, message_count: 2 }],
    chat_open: { ...saved, messages },
  };
  for (const viewport of [{ width: 1024, height: 700 }, { width: 1400, height: 900 }]) {
    await withChat(answers, { viewport }, async (h) => {
      // From another screen through the navigation, and from the tab strip.
      await h.page.click('[data-nav="account"]');
      await h.page.click('[data-nav="chat"]');
      assert.equal(await h.page.evaluate(() => document.activeElement.id), "chat-input", `${viewport.width}: after the navigation`);
      await h.page.click("[data-subtab=history]");
      await h.page.click(".chat-history-title");
      await until(h, () => !document.getElementById("flash").hidden && document.querySelectorAll("#chat-log .chat-entry").length === 2, null, "the saved chat and its provider note");
      await until(h, () => document.querySelectorAll(".chat-chip").length === 2, null, "the chips");
      const place = await h.page.evaluate(() => {
        const box = (s) => document.querySelector(s).getBoundingClientRect();
        return { composer: box("#chat-input").bottom, send: box("#chat-send").bottom, privacy: box(".chat-privacy").bottom, footer: box("#footer").top, log: box("#chat-log").height };
      });
      for (const part of ["composer", "send", "privacy"]) assert.ok(place[part] <= place.footer, `${viewport.width}: ${part} ${JSON.stringify(place)}`);
      assert.ok(place.log > 0, JSON.stringify(place));
    });
  }
});

test("the file picker's hint names the key of the computer the window runs on", async () => {
  const agents = {
    linux: ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)", "Ctrl ile birden çok seçebilirsiniz"],
    mac: ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15", "⌘ (Windows'ta Ctrl) ile birden çok seçebilirsiniz"],
    windows: ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36", "Ctrl ile birden çok seçebilirsiniz"],
  };
  for (const [platform, [agent, hint]] of Object.entries(agents)) {
    const init = `Object.defineProperty(Navigator.prototype, "userAgent", { get: () => ${JSON.stringify(agent)} });`;
    await withChat({}, { init: [focusInit, init] }, async (h) => {
      assert.equal(await h.page.textContent('[data-attach="files"] .text-muted'), hint, platform);
    });
  }
});
