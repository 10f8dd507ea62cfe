// Answer rendering in the page: Markdown, the HTML gate, sources and badges,
// article links and heading patterns.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { openPage, readyInfo, shutdown, keepScreenshot } from "./harness.mjs";

// Signed in and ready: the layout, whose screen the tests draw into.
const ready = readyInfo({ version: "1.3.14", base_url: "https://hizmet.example" });
let h;

before(async () => {
  h = await openPage({ app_info: ready, check_update: null, search_hide: null });
  await h.page.waitForSelector("#footer");
});
after(async () => {
  await h.close();
  await shutdown();
});

const md = (text) => h.page.evaluate((t) => __page.renderMarkdown(t), text);
const P = (inner) => `<p class="md-p">${inner}</p>`;
const docLink = (doc, text) => `<a href="#" data-doc-link="${doc}" title="Uygulama içinde aç" class="md-doc-link">${text}</a>`;

test("Markdown blocks and inline formatting", async () => {
  const cases = [
    ["an unclosed fence takes the rest of the text", "a\n```\nx **y**\n\nz", `${P("a")}<pre class="md-pre"><code>x **y**\n\nz</code></pre>`],
    ["a closed fence, escaped, then a paragraph", "```py\n<b>\n```\nson", `<pre class="md-pre"><code>&lt;b&gt;</code></pre>${P("son")}`],
    ["numbered items across a blank line are one list", "1. bir\n\n2. iki", '<ol class="md-list"><li>bir</li><li>iki</li></ol>'],
    ["a dash item after a blank line starts another list", "1. bir\n\n- iki", '<ol class="md-list"><li>bir</li></ol><ul class="md-list"><li>iki</li></ul>'],
    ["a list starting at 3", "3. üç", '<ol class="md-list" start="3"><li>üç</li></ol>'],
    ["indented lines continue an item; a plain line ends the list", "- bir\n  devam\n- iki\nparagraf", `<ul class="md-list"><li>bir devam</li><li>iki</li></ul>${P("paragraf")}`],
    ["closing parenthesis markers", "1) a\n2) b", '<ol class="md-list"><li>a</li><li>b</li></ol>'],
    [
      "a table with aligned separator and inline cells",
      "| A | B |\n|:--|--:|\n| 1 | **2** |\nsonra",
      `<div class="md-table"><table><thead><tr><th>A</th><th>B</th></tr></thead><tbody><tr><td>1</td><td><strong>2</strong></td></tr></tbody></table></div>${P("sonra")}`,
    ],
    [
      "a table of more than eight columns scrolls in its own box",
      "|1|2|3|4|5|6|7|8|9|\n|-|-|-|-|-|-|-|-|-|\n|a|b|c|d|e|f|g|h|i|",
      `<div class="md-table md-table-scroll"><table><thead><tr>${"123456789".split("").map((c) => `<th>${c}</th>`).join("")}</tr></thead><tbody><tr>${"abcdefghi".split("").map((c) => `<td>${c}</td>`).join("")}</tr></tbody></table></div>`,
    ],
    ["cells without a separator line are a paragraph", "| a | b |", P("| a | b |")],
    ["code spans keep stars and brackets", "`**a** [b](https://x.test)`", P('<code class="md-code">**a** [b](https://x.test)</code>')],
    [
      "links to the vendor's documents open in the app",
      "[Karar](https://api.x.test/documents/decisions/abc-12/) [K](https://x.test/api/documents/institutions/k_9?x=1) [L](http://x.test/documents/legislation/5237)",
      P(`${docLink("decisions/abc-12", "Karar")} ${docLink("institutions/k_9", "K")} ${docLink("legislation/5237", "L")}`),
    ],
    [
      "other links are dotted text with the address as tooltip; non-links stay text",
      "[site](https://ornek.test/yol) [a](ftp://x) [b](https://x.test/a b) [c](https://x.test/documents/other/abc)",
      P('<span class="md-link" title="https://ornek.test/yol">site</span> [a](ftp://x) [b](https://x.test/a b) <span class="md-link" title="https://x.test/documents/other/abc">c</span>'),
    ],
    [
      "headings are bold paragraphs; seven hashes are text",
      "# A\n## B\n### C\n####### D",
      `<p class="md-heading md-h1">A</p><p class="md-heading md-h2">B</p><p class="md-heading md-h3">C</p>${P("####### D")}`,
    ],
    ["rules of three or more", "- - -\n***\n___\n--", `<hr class="md-rule"><hr class="md-rule"><hr class="md-rule">${P("--")}`],
    [
      "bold, italic, struck; stars inside words or before spaces stay",
      "**a** __b__ *c* ~~d~~ 2*3*4 x * a* *a*b",
      P("<strong>a</strong> <strong>b</strong> <em>c</em> <del>d</del> 2*3*4 x * a* *a*b"),
    ],
    ["shortest matches", "**a** b **c**", P("<strong>a</strong> b <strong>c</strong>")],
    ["paragraph lines are joined by line breaks", "a\nb\r\nc", P("a<br>b<br>c")],
    ["HTML in the text is shown as text", '<b>x</b> & "q"', P('&lt;b&gt;x&lt;/b&gt; &amp; "q"')],
    ["bold around a link", "**[Karar](https://x.test/documents/decisions/a1)**", P(`<strong>${docLink("decisions/a1", "Karar")}</strong>`)],
    ["an address is never formatted", "[a](https://x.test/a__b__c)", P('<span class="md-link" title="https://x.test/a__b__c">a</span>')],
    ["italic after a code span", "*[a](https://x.test/p)* `x`*y*", P('<em><span class="md-link" title="https://x.test/p">a</span></em> <code class="md-code">x</code><em>y</em>')],
  ];
  for (const [name, input, want] of cases) assert.equal(await md(input), want, name);

  // Texts rendered together come out as each rendered alone: text only,
  // markup, an empty one, HTML, and one longer than a pass of the gate.
  const texts = [...cases.map((c) => c[1]), "", "düz metin", "<img src=x onerror=alert(1)>", "**kalın** ".repeat(5000)];
  assert.deepEqual(
    await h.page.evaluate((t) => __page.renderMarkdownEach(t), texts),
    await h.page.evaluate((t) => t.map((x) => __page.renderMarkdown(x)), texts),
  );
});

// The answer bubble here is narrower than the log of the smallest window (760 px wide).
test("a table of up to eight columns fits a narrow answer without scrolling", async () => {
  const fits = await h.page.evaluate(() => {
    const row = (c) => "|" + Array.from({ length: 8 }, () => c).join("|") + "|";
    const bubble = document.createElement("div");
    bubble.className = "chat-bubble chat-answer md-body";
    bubble.style.width = "360px";
    bubble.innerHTML = __page.renderMarkdown(`${row("Başlık")}\n${row("---")}\n${row("https://ornek.test/" + "uzunbirkelime".repeat(8))}`);
    document.getElementById("screen").appendChild(bubble);
    const box = bubble.querySelector(".md-table");
    const out = { box: box.clientWidth, table: box.querySelector("table").offsetWidth, scrolls: getComputedStyle(box).overflowX };
    bubble.remove();
    return out;
  });
  assert.equal(fits.scrolls, "visible");
  assert.ok(fits.table <= fits.box, `the table (${fits.table} px) fits its box (${fits.box} px)`);
});

test("HTML in answers renders inert", async () => {
  const attacks = [
    '<img src=x onerror="window.__xss=1">',
    "<script>window.__xss=1</script>",
    "[x](javascript:window.__xss=1)",
    '[x](https://a.test/"onmouseover="window.__xss=1)',
    '[x](https://a.test/documents/decisions/a1"onclick="window.__xss=1)',
    "`<img src=x onerror=window.__xss=1>`",
    "```\n</code></pre><img src=x onerror=window.__xss=1>\n```",
    "| <svg onload=window.__xss=1> | b |\n|---|---|\n| <iframe src=javascript:window.__xss=1> | c |",
    '**<iframe src="javascript:window.__xss=1">**',
    "[<img src=x onerror=window.__xss=1>](https://a.test/documents/decisions/x1)",
    "\u0000<script>window.__xss=1</script>\u0000",
    '[a](https://a.test/x)<a href="javascript:window.__xss=1">b</a>',
    "# <details open ontoggle=window.__xss=1>",
  ];
  const found = await h.page.evaluate(async (list) => {
    const out = [];
    const box = document.createElement("div");
    document.getElementById("screen").appendChild(box);
    const start = location.href;
    for (const text of list) {
      box.innerHTML = __page.renderMarkdown(text);
      for (const el of box.querySelectorAll("*")) {
        el.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
        el.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
      }
      await new Promise((r) => setTimeout(r, 20));
      const bad = [];
      for (const el of box.querySelectorAll("*")) {
        if (!["P", "A", "SPAN", "CODE", "PRE", "STRONG", "EM", "DEL", "DIV", "TABLE", "THEAD", "TBODY", "TR", "TH", "TD", "BR", "UL", "OL", "LI", "HR"].includes(el.tagName)) bad.push(el.tagName);
        for (const a of el.attributes) {
          if (!["class", "title", "href", "data-doc-link", "start"].includes(a.name)) bad.push(`${el.tagName}@${a.name}`);
          if (a.name === "href" && a.value !== "#") bad.push(`href=${a.value}`);
        }
      }
      out.push({ text, bad, xss: window.__xss === 1, moved: location.href !== start });
    }
    box.remove();
    return out;
  }, attacks);
  for (const r of found) assert.deepEqual({ bad: r.bad, xss: r.xss, moved: r.moved }, { bad: [], xss: false, moved: false }, r.text);
});

test("outside HTML passes the gate and cannot navigate the page", async () => {
  const cases = [
    ['<a href="https://kotu.test/">x</a>', "<a>x</a>"],
    ['<a href="javascript:window.__xss=1">x</a>', "<a>x</a>"],
    ['<a href="#">x</a>', '<a href="#">x</a>'],
    ['<a href="#bolum" target="_top">x</a>', "<a>x</a>"],
    ['<form action="https://kotu.test/"><input name="q"><button>g</button></form>', '<input name="user-content-q"><button>g</button>'],
    ['<button form="own-form" formaction="https://kotu.test/">g</button>', "<button>g</button>"],
    ['<meta http-equiv="refresh" content="0;url=https://kotu.test/">m', "m"],
    ['<base href="https://kotu.test/">b', "b"],
    ['<svg><a xlink:href="https://kotu.test/"><text>x</text></a></svg>', "<svg><a><text>x</text></a></svg>"],
    ['<map name="m"><area href="https://kotu.test/"></map>', '<map name="user-content-m"><area></map>'],
    ['<img src="x" onerror="window.__xss=1">', '<img src="x">'],
    ['<div id="screen">ekran</div>', '<div id="user-content-screen">ekran</div>'],
    ["<style>body{display:none}</style>s", "s"],
    ['<iframe srcdoc="<script>window.__xss=1</script>"></iframe>i', "i"],
    ['<div data-open-external="https://kotu.test/">d</div>', "<div>d</div>"],
    ['<p style="color:red" class="x">metin</p>', '<p style="color:red" class="x">metin</p>'],
  ];
  const got = await h.page.evaluate(async (list) => {
    const screen = document.getElementById("screen");
    screen.insertAdjacentHTML("beforeend", '<form id="own-form"><input name="own" value="1"></form><div id="outside"></div>');
    const box = document.getElementById("outside");
    let submitted = 0;
    document.getElementById("own-form").addEventListener("submit", () => submitted++);
    const start = location.href;
    const out = [];
    for (const [html] of list) {
      box.innerHTML = __page.sanitizeHtml(html);
      const shown = box.innerHTML;
      for (const el of box.querySelectorAll("*")) el.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
      await new Promise((r) => setTimeout(r, 20));
      out.push({ shown, xss: window.__xss === 1, moved: location.href !== start, screenIsOwn: document.getElementById("screen") === screen });
    }
    out.push({ submitted });
    return out;
  }, cases);
  const opened = (await h.calls()).filter((c) => c.cmd === "open_external");
  cases.forEach(([html, want], i) => {
    assert.deepEqual(got[i], { shown: want, xss: false, moved: false, screenIsOwn: true }, html);
  });
  assert.deepEqual(got[cases.length], { submitted: 0 });
  assert.deepEqual(opened, []);
});

test("a document's own gate keeps only the data attributes it names, and no style", async () => {
  const kept = ["data-rank", "data-doc-link"];
  const cases = [
    ['<mark data-rank="1" data-extra="x">kira</mark>', '<mark data-rank="1">kira</mark>'],
    ['<a href="#" data-doc-link="decisions/a1" data-answer-export="pdf">k</a>', '<a href="#" data-doc-link="decisions/a1">k</a>'],
    ['<div data-answer-actions="0"><button data-answer-copy="">c</button></div>', "<div><button>c</button></div>"],
    ['<button data-chat-export="">t</button>', "<button>t</button>"],
    ['<div style="position:fixed;inset:0" class="drop-overlay">o</div>', '<div class="drop-overlay">o</div>'],
    ['<p style="color:red">metin</p>', "<p>metin</p>"],
  ];
  const got = await h.page.evaluate(({ list, kept }) => list.map(([html]) => __page.sanitizeHtml(html, kept)), { list: cases, kept });
  cases.forEach(([html, want], i) => assert.equal(got[i], want, html));
  // The page's own gate keeps what it kept.
  assert.equal(await h.page.evaluate(() => __page.sanitizeHtml('<p style="color:red" data-x="1">m</p>')), '<p style="color:red" data-x="1">m</p>');
});

test("a click on an in-app link or a submit of a form never leaves the page", async () => {
  const r = await h.page.evaluate(async () => {
    window.__marker = "aynı sayfa";
    const screen = document.getElementById("screen");
    screen.insertAdjacentHTML("beforeend", __page.renderMarkdown("[Karar](https://x.test/documents/decisions/a1)") + '<form id="bare" action="/index.html?gonder=1"><button id="bare-go">Gönder</button></form>');
    const start = location.href;
    screen.querySelector("[data-doc-link]").click();
    document.getElementById("bare-go").click();
    await new Promise((r) => setTimeout(r, 100));
    return { same: location.href === start, marker: window.__marker };
  });
  assert.deepEqual(r, { same: true, marker: "aynı sayfa" });
});

test("sources of an answer and their badges", async () => {
  const answer = [
    "Bkz. [**Yargıtay** 9. HD](https://x.test/documents/decisions/abc-12) ve [`TCK` m. 86](https://x.test/documents/legislation/tck-5237/).",
    "Yine [aynı karar](https://x.test/documents/decisions/abc-12/), [KVKK kararı](https://x.test/documents/institutions/kvkk_1) ve [ikinci](https://x.test/documents/decisions/def-3).",
    "Kod içinde: `[gizli](https://x.test/documents/decisions/kod-1)` ve [site](https://ornek.test/a).",
    "```",
    "[çit içinde](https://x.test/documents/decisions/cit-1)",
    "```",
  ].join("\n");
  const r = await h.page.evaluate((text) => {
    const sources = __page.collectSources(text);
    const html = __page.addSourceBadges(__page.renderMarkdown(text), sources, (label, doc) => `<sup class="badge" data-doc="${doc}">${label}</sup>`);
    const box = document.createElement("div");
    box.innerHTML = html;
    const after = Array.from(box.querySelectorAll("a[data-doc-link]"), (a) => {
      const next = a.nextElementSibling;
      return [a.getAttribute("data-doc-link"), next && next.classList.contains("badge") ? next.textContent : null];
    });
    return { sources, after, plain: __page.addSourceBadges("<p>x</p>", [], () => "!") };
  }, answer);
  assert.deepEqual(r.sources, [
    { label: "İ1", kind: "İçtihat", text: "Yargıtay 9. HD", doc: "decisions/abc-12" },
    { label: "M1", kind: "Mevzuat", text: "TCK m. 86", doc: "legislation/tck-5237" },
    { label: "K1", kind: "Kurum kararı", text: "KVKK kararı", doc: "institutions/kvkk_1" },
    { label: "İ2", kind: "İçtihat", text: "ikinci", doc: "decisions/def-3" },
  ]);
  assert.deepEqual(r.after, [
    ["decisions/abc-12", "İ1"],
    ["legislation/tck-5237", "M1"],
    ["decisions/abc-12", "İ1"],
    ["institutions/kvkk_1", "K1"],
    ["decisions/def-3", "İ2"],
  ]);
  assert.equal(r.plain, "<p>x</p>");

  // A picture of a rendered answer with its badges.
  await h.page.evaluate((text) => {
    const sources = __page.collectSources(text);
    const html = __page.addSourceBadges(__page.renderMarkdown(text), sources, (label) => `<sup class="md-code">${label}</sup>`);
    document.getElementById("screen").innerHTML = `<div class="card">${html}</div>`;
  }, "## Kira bedelinin tespiti\n" + answer.split("\n").slice(0, 2).join("\n") + "\n\n| Daire | Esas | Karar |\n|---|---|---|\n| 3. HD | 2023/1 | 2024/7 |\n\n1. **İhtar** şarttır.\n2. Süre *30 gün*dür.\n\n```\nTBK m. 344\n```");
  await keepScreenshot(h.page, "answer");
});

test("the article of a legislation link's text", async () => {
  const cases = [
    ["5237 sayılı TCK m. 86", "86"],
    ["geçici 7. madde", "geçici 7"],
    ["md. 12 / a", "12/A"],
    ["TMK madde 5", "5"],
    ["Geçici Madde 5", "geçici 5"],
    ["GEÇİCİ MADDE 3", "geçici 3"],
    ["EK MADDE 2", "ek 2"],
    ["madde ek 4", "ek 4"],
    ["İş Kanunu 25. maddesi", "25"],
    ["TBK MADDESİ 49", "49"],
    ["TBK MADDESI 50", "50"],
    ["Anayasa m.10", "10"],
    ["(mad. 7)", "7"],
    ["maddesinin 3/b bendi", "3/B"],
    ["madde 12/ı", "12/I"],
    ["madde 12/i", "12/İ"],
    ["İİK 89/1", null],
    ["tam.5", null],
    ["Kanun metni", null],
  ];
  const got = await h.page.evaluate((list) => list.map(([t]) => __page.articleFromLinkText(t)), cases);
  cases.forEach(([text, want], i) => assert.equal(got[i], want, text));
});

test("the heading pattern of an article, with dotted and dotless i", async () => {
  const cases = [
    ["12", "MADDE 12 – Kanunun amacı", true],
    ["12", "Madde 12- metin", true],
    ["12", "madde 12. bu", true],
    ["12", "MADDE 125 – başka", false],
    ["12", "MADDE 12/A – başka", false],
    ["12/A", "MADDE 12/A – ek", true],
    ["12/A", "Madde 12 / a - ek", true],
    ["geçici 5", "Geçici Madde 5 - metin", true],
    ["geçici 5", "GEÇİCİ MADDE 5 — metin", true],
    ["geçici 5", "GEÇICI MADDE 5 - metin", true],
    ["geçıcı 5", "Geçici Madde 5 - metin", true],
    ["5", "Geçici Madde 5 - metin", false],
    ["5", "EK MADDE 5 - metin", false],
    ["5", "Yedek madde 5 - metin", true],
    ["ek 3", "Ek Madde 3 — metin", true],
    ["ek 3", "EK MADDE 3 —", true],
    ["5", "İşbu madde 5 ile", false],
    ["1", "ÖZELMADDE 1 -", false],
    ["1", "MADDE 1 -", true],
  ];
  const got = await h.page.evaluate((list) => list.map(([a, t]) => __page.articlePattern(a).test(t)), cases);
  cases.forEach(([article, text, want], i) => assert.equal(got[i], want, `${article} in ${text}`));
});
