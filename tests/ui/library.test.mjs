// The downloaded-documents screen in headless Chromium with the fake bridge:
// the list grouped by portal, owner and case, the portal pills, the filter
// that unfolds and folds, opening, showing and attaching a folder to a new
// chat, the size text, and markup in file names.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { openPage, shutdown, keepScreenshot } from "./harness.mjs";
import { backgroundAnswers, callsOf, flashText, STORE } from "./screen_fixtures.mjs";

after(shutdown);

const quiet = { ...backgroundAnswers };

// 10.03.2026 12:00 in Istanbul.
const MODIFIED = Date.UTC(2026, 2, 10, 9, 0, 0) / 1000;
const doc = (portal, owner, kase, name, size = 2048) => ({
  portal, owner, case: kase, name, size, modified: MODIFIED, has_text: true,
  path: `${STORE}/${owner || "AVUKAT"}/${portal}/${kase}/${name}`,
});
const items = [
  doc("AVUKAT PORTAL", "Ayşe Yılmaz", "2025/1847 Esas", "Bilirkişi Raporu.pdf", 1048576),
  doc("AVUKAT PORTAL", "", "2019/5 Esas", "itiraz.udf", 100),
  doc("AVUKAT PORTAL", "Ayşe Yılmaz", "2025/1847 Esas", "Dava Dilekçesi.docx", 1048577),
  doc("UETS", "Ayşe Yılmaz", "Tebligatlar", "Tebligat.pdf"),
  doc("DİĞER", "Ayşe Yılmaz", "Dosya", "başka.txt"),
];

async function withLibrary(answers, body, options = {}) {
  const h = await openPage({ ...quiet, ...answers }, options);
  try {
    await h.page.waitForSelector("[data-nav=library]", { timeout: 20000 });
    await h.page.click("[data-nav=library]");
    await h.page.waitForSelector("#library-filter, #library .card");
    await body(h);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
}

// The screen as the user reads it: the header, the pills and every folder card.
const shown = (h) =>
  h.page.evaluate(() => ({
    total: document.querySelector(".library-total")?.textContent ?? null,
    pills: Array.from(document.querySelectorAll(".library-pill"), (p) => (p.classList.contains("library-pill-on") ? "*" : "") + p.textContent),
    folders: Array.from(document.querySelectorAll(".library-folder"), (f) => ({
      head: f.querySelector(".library-fold").textContent,
      count: f.querySelector(".library-count").textContent,
      docs: Array.from(f.querySelectorAll(".library-doc"), (d) => d.textContent),
    })),
    empty: document.querySelector(".library-list > p")?.textContent ?? null,
  }));

test("the list by portal, owner and case: pills with their counts, the older layout, the empty portal", async () => {
  await withLibrary({ library_list: items }, async (h) => {
    assert.deepEqual(await shown(h), {
      total: "5 evrak",
      pills: ["*UYAP (Avukat Portal) 3", "UETS 1", "Bilirkişi 0", "Arabulucu 0", "Vatandaş 0"],
      folders: [
        { head: "▸2025/1847 Esas", count: "2 evrak", docs: [] },
        { head: "▸2019/5 Esas" + "Eski indirme", count: "1 evrak", docs: [] },
      ],
      empty: null,
    });
    assert.equal(await h.page.textContent(".library-dir"), `Klasör: ${STORE}`);
    assert.equal(await h.page.getAttribute(".library-dir", "title"), STORE);
    await h.page.click(".library-pill:has-text('Bilirkişi')");
    const empty = await shown(h);
    assert.deepEqual([empty.pills[2], empty.folders, empty.empty], ["*Bilirkişi 0", [], "Bu portalda aramanızla eşleşen evrak yok."]);
    await h.page.click(".library-pill:has-text('UETS')");
    assert.deepEqual((await shown(h)).folders, [{ head: "▸Tebligatlar", count: "1 evrak", docs: [] }]);
  });
  // Owners are named when the documents come from more than one.
  const two = [...items.slice(0, 3), doc("UETS", "Mehmet Kaya", "Tebligatlar", "Tebligat.pdf")];
  await withLibrary({ library_list: two }, async (h) => {
    assert.deepEqual((await shown(h)).folders.map((f) => f.head), ["▸2025/1847 EsasAyşe Yılmaz", "▸2019/5 EsasEski indirme"]);
  });
});

test("folding, and a filter in Turkish case that unfolds its folders and folds them again", async () => {
  const many = [...items, ...Array.from({ length: 40 }, (_, i) => doc("AVUKAT PORTAL", "Ayşe Yılmaz", `2024/${i + 1} Esas`, `Evrak ${i}.pdf`))];
  await withLibrary({ library_list: many }, async (h) => {
    // A fold keeps the page where it was and the focus on its button.
    await h.page.evaluate(() => {
      document.getElementById("library-fold-20").focus({ preventScroll: true });
      document.querySelector(".main").scrollTop = 400;
    });
    await h.page.keyboard.press("Enter");
    const kept = await h.page.evaluate(() => ({ top: document.querySelector(".main").scrollTop, focus: document.activeElement.id }));
    assert.deepEqual(kept, { top: 400, focus: "library-fold-20" });
    assert.equal(await h.page.getAttribute("#library-fold-20", "title"), "Kapat");
    await h.page.click("#library-fold-0");
    const first = (await shown(h)).folders[0];
    assert.deepEqual(first, {
      head: "▾2025/1847 Esas",
      count: "2 evrak",
      docs: ["PDFBilirkişi Raporu.pdf10.03.2026 · 1024 KB", "DOCXDava Dilekçesi.docx10.03.2026 · 1,0 MB"],
    });
    await keepScreenshot(h.page, "library");

    // Typing in the middle of the filter keeps the caret there.
    await h.page.focus("#library-filter");
    await h.page.keyboard.type("İTRAZ");
    await h.page.keyboard.press("ArrowLeft");
    await h.page.keyboard.press("ArrowLeft");
    await h.page.keyboard.press("ArrowLeft");
    await h.page.keyboard.type("İ");
    const caret = await h.page.evaluate(() => ({ id: document.activeElement.id, value: document.activeElement.value, at: document.activeElement.selectionStart }));
    assert.deepEqual(caret, { id: "library-filter", value: "İTİRAZ", at: 3 });
    assert.deepEqual((await shown(h)).folders, [{ head: "▾2019/5 EsasEski indirme", count: "1 evrak", docs: ["UDFitiraz.udf10.03.2026 · 1 KB"] }]);

    // One matching file of a folder: the folder unfolds with it alone.
    await h.page.fill("#library-filter", "rapor");
    assert.deepEqual((await shown(h)).folders, [{ head: "▾2025/1847 Esas", count: "1 evrak", docs: ["PDFBilirkişi Raporu.pdf10.03.2026 · 1024 KB"] }]);
    await h.page.fill("#library-filter", "yok böyle");
    assert.equal((await shown(h)).empty, "Bu portalda aramanızla eşleşen evrak yok.");
    // Cleared: the folders not unfolded by hand fold again.
    await h.page.fill("#library-filter", "");
    const folded = (await shown(h)).folders;
    assert.deepEqual(folded.filter((f) => f.head.startsWith("▾")).map((f) => f.head), ["▾2025/1847 Esas", "▾2024/19 Esas"]);
  });
});

test("opening, showing and attaching a folder; their failures and the tab limit", async () => {
  await withLibrary({ library_list: items, library_open: null, reveal_path: null, chat_attach_path: [`${STORE}/Ayşe Yılmaz/AVUKAT PORTAL/2025/1847 Esas`] }, async (h) => {
    const folder = `${STORE}/Ayşe Yılmaz/AVUKAT PORTAL/2025/1847 Esas`;
    await h.page.click("#library-fold-0");
    await h.page.click(".library-doc:has-text('Dava Dilekçesi')");
    await h.page.click("#library-folder-0 [data-reveal]");
    await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "reveal_path"));
    assert.deepEqual(await callsOf(h, "library_open"), [{ path: `${folder}/Dava Dilekçesi.docx` }]);
    assert.deepEqual(await callsOf(h, "reveal_path"), [{ path: `${folder}/Bilirkişi Raporu.pdf` }]);
    for (const [cmd, button] of [["library_open", ".library-doc:has-text('Dava Dilekçesi')"], ["reveal_path", "#library-folder-0 [data-reveal]"]]) {
      await h.page.evaluate((c) => window.__fakeBridge.queue(c, [{ error: "Dosya açılamadı: izin yok" }]), cmd);
      await h.page.click(button);
      await h.page.waitForFunction(() => document.querySelector(".inline-flash, #flash:not([hidden])"));
      assert.equal(await flashText(h), "Dosya açılamadı: izin yok", cmd);
      await h.page.evaluate(() => document.querySelector(".inline-flash")?.remove());
    }

    // "Sohbete bağla": a new tab with the case folder, then the chat.
    await h.page.click("#library-folder-0 [data-attach]");
    await h.page.waitForSelector("#chat-input");
    const tabs = await h.page.evaluate(() => ({ n: __page.chatTabs.length, current: __page.currentTab.id, screen: __page.state.currentScreen }));
    assert.deepEqual(await callsOf(h, "chat_attach_path"), [{ tab: tabs.current, path: folder }]);
    assert.deepEqual([tabs.n, tabs.screen], [2, "chat"]);
    assert.equal(await flashText(h), "2025/1847 Esas sohbete bağlandı; sorunuzu yazın.");

    // A refused folder: its sentence, and the tab opened for it goes again.
    await h.page.click("[data-nav=library]");
    await h.page.waitForSelector("#library-filter");
    await h.page.evaluate(() => window.__fakeBridge.queue("chat_attach_path", [{ error: "Bu klasör evrak deposunun dışında." }]));
    await h.page.click("#library-folder-1 [data-attach]");
    await h.page.waitForFunction(() => document.querySelector(".inline-flash, #flash:not([hidden])"));
    assert.equal(await flashText(h), "Bu klasör evrak deposunun dışında.");
    assert.deepEqual(await h.page.evaluate(() => [__page.chatTabs.length, __page.state.currentScreen]), [2, "library"]);

    // At the tab limit nothing is attached.
    await h.page.evaluate(() => {
      while (__page.chatTabs.length < 5) __page.newChatTab();
      window.__fakeBridge.calls.length = 0;
    });
    await h.page.click("#library-folder-0 [data-attach]");
    await h.page.waitForFunction(() => document.querySelector(".inline-flash, #flash:not([hidden])"));
    assert.equal(await flashText(h), await h.page.evaluate(() => __page.tabLimitMessage));
    assert.deepEqual(await callsOf(h, "chat_attach_path"), []);
  });
});

test("loading: the spinner, a failed list, no documents at all, a reload, a late list", async () => {
  await withLibrary({ library_list: { error: "İndirilenler klasörü bulunamadı: /yok" } }, async (h) => {
    await h.page.waitForFunction(() => document.querySelector(".library-list"));
    assert.equal(await flashText(h), "İndirilenler klasörü bulunamadı: /yok");
    assert.equal(
      (await shown(h)).empty,
      `Bu klasörde indirilmiş evrak bulunamadı: ${STORE}. Portallar'da bir dosyayı açıp evrak indirdiğinizde burada görünür. Evraklarınız başka bir klasördeyse Ayarlar › Evrak indirme klasörü'nü kontrol edin.`,
    );
    // "↻ Yenile" loads again; the spinner stands while it runs.
    await h.page.evaluate((list) => {
      window.__fakeBridge.answers.library_list = list;
      window.__fakeBridge.hold("library_list");
    }, items);
    await h.page.click("#library-reload");
    assert.equal(await h.page.textContent("#library .card"), " Evraklar yükleniyor…");
    await h.page.evaluate(() => window.__fakeBridge.release("library_list", window.__fakeBridge.answers.library_list));
    await h.page.waitForSelector(".library-folder");
    assert.equal((await shown(h)).total, "5 evrak");

    // A list that comes after the user left draws nothing; the next visit loads again.
    await h.page.click("[data-nav=search]");
    await h.page.click("[data-nav=library]");
    await h.page.click("[data-nav=chat]");
    await h.page.waitForSelector("#chat-input");
    await h.page.evaluate(() => window.__fakeBridge.release("library_list", window.__fakeBridge.answers.library_list));
    await h.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.equal(await h.page.$("#library"), null);
    assert.equal((await callsOf(h, "library_list")).length, 3);
  });
});

test("markup in case, owner and file names stays text", async () => {
  const bad = '<img src=x onerror="window.__xss=1">';
  const list = [doc("AVUKAT PORTAL", `${bad}Ayşe`, `${bad}2025/1`, `${bad}.pdf`), doc("AVUKAT PORTAL", "Başka", "2025/2", "b.pdf")];
  await withLibrary({ library_list: list }, async (h) => {
    await h.page.click("#library-fold-0");
    const got = await h.page.evaluate(() => ({
      images: document.querySelectorAll("#library img").length,
      head: document.querySelector("#library-fold-0").textContent,
      doc: document.querySelector(".library-doc-name").textContent,
      xss: window.__xss ?? null,
    }));
    assert.deepEqual(got, { images: 0, head: `▾${bad}2025/1${bad}Ayşe`, doc: `${bad}.pdf`, xss: null });
  });
});

test("the size text: whole KB up to a mebibyte, then MB with a decimal comma", async () => {
  const h = await openPage(quiet);
  try {
    await h.page.waitForSelector("#footer");
    const cases = [[0, "1 KB"], [100, "1 KB"], [1536, "2 KB"], [1048576, "1024 KB"], [1048577, "1,0 MB"], [5767168, "5,5 MB"], [10 * 1048576 - 1, "10,0 MB"]];
    const got = await h.page.evaluate((list) => list.map(([n]) => __page.formatSize(n)), cases);
    cases.forEach(([n, want], i) => assert.equal(got[i], want, String(n)));
  } finally {
    await h.close();
  }
});

test("a steady redraw: the scrolling boxes by their order, the main area, the focus and the caret", async () => {
  const h = await openPage(quiet);
  try {
    await h.page.waitForSelector("#footer");
    const got = await h.page.evaluate(() => {
      const screen = document.getElementById("screen");
      const box = (id) => `<div class="md-table" style="overflow:auto;height:60px;width:120px"><div style="height:400px;width:600px">${id}</div></div>`;
      const draw = (field) => {
        screen.innerHTML = `<div style="height:3000px">${box("a")}<p>metin</p>${box("b")}${field}</div>`;
      };
      draw('<input id="alan" value="kira tespit">');
      const [a, b] = screen.querySelectorAll(".md-table");
      b.scrollTop = 150;
      b.scrollLeft = 40;
      document.querySelector(".main").scrollTop = 700;
      const field = document.getElementById("alan");
      field.focus({ preventScroll: true });
      field.setSelectionRange(4, 4);
      __page.keepScrollAndFocus(() => draw('<input id="alan" value="kira tespit davası">'));
      const [a2, b2] = screen.querySelectorAll(".md-table");
      const now = document.activeElement;
      return {
        fresh: b2 !== b,
        boxes: [[a2.scrollTop, a2.scrollLeft], [b2.scrollTop, b2.scrollLeft]],
        main: document.querySelector(".main").scrollTop,
        focus: [now.id, now.value, now.selectionStart],
      };
    });
    assert.deepEqual(got, { fresh: true, boxes: [[0, 0], [150, 40]], main: 700, focus: ["alan", "kira tespit davası", 4] });
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});
