#!/usr/bin/env node
// renderMarkdown in the page (headless Chromium, the page script bundled as
// the page tests bundle it), on a 100 KB answer with tables and links and on
// pathological lines. Run by hand (it is not a test):
//
//     node bench/page_markdown.mjs [--runs N]
//
// For every input it prints the median time of N runs (default 15) at 10 KB
// and at 100 KB and their ratio: about 10 means the rendering grows linearly
// with the line; about 100 would mean a scan that backtracks over the line.
// Most of the time of a large answer is the HTML gate (DOMPurify) over the
// rendered HTML, which grows with the output, not with the input.
// Needs what the page tests need: Debian chromium and tests/ui/node_modules.
import { openPage, readyInfo, shutdown } from "../tests/ui/harness.mjs";

const runsArg = process.argv.indexOf("--runs");
const runs = runsArg > 0 ? Math.max(1, Number(process.argv[runsArg + 1]) || 15) : 15;

function answer(bytes) {
  const parts = [];
  let i = 0;
  let size = 0;
  while (size < bytes) {
    const block =
      `## ${i + 1}. Değerlendirme\n` +
      `Yargıtay'ın **yerleşik** içtihadına göre [Yargıtay 3. HD, 2023/${i}](https://hizmet.example/documents/decisions/y3hd-${i}) ` +
      `ve [TBK m. ${(i % 600) + 1}](https://hizmet.example/documents/legislation/tbk-6098/) birlikte *değerlendirilmelidir*; ` +
      `ayrıca [Resmî Gazete](https://www.resmigazete.gov.tr/eskiler/2024/01/${i}.htm) ve \`kod_${i}\` bakılabilir.\n\n` +
      `| Daire | Esas | Karar | Sonuç |\n|---|---|:-:|---|\n` +
      `| 3. HD | 2023/${i} | 2024/${i + 7} | **Bozma** |\n| 6. HD | 2022/${i} | 2023/${i + 3} | ~~Onama~~ |\n\n` +
      `1. İhtar şarttır.\n2. Süre __30 gün__dür.\n   devamı burada\n\n- madde bir\n- madde iki\n\n`;
    parts.push(block);
    size += block.length;
    i++;
  }
  return parts.join("").slice(0, bytes);
}

// Each makes a text of about n characters.
const inputs = [
  ["answer with tables and links", (n) => answer(n)],
  ["a word and a run of stars", (n) => "a" + "*".repeat(n)],
  ["italic openers without closers", (n) => " *a".repeat(Math.ceil(n / 3))],
  ["double stars without closers", (n) => "**a ".repeat(Math.ceil(n / 4))],
  ["unclosed brackets", (n) => "[".repeat(n)],
  ["bracket text without links", (n) => "[a".repeat(Math.ceil(n / 2))],
  ["link openers without addresses", (n) => "[a](".repeat(Math.ceil(n / 4))],
  ["addresses without closing parenthesis", (n) => "[a](http://a".repeat(Math.ceil(n / 12))],
  ["a word and a run of backquotes", (n) => "a" + "`".repeat(n)],
  ["backquote pairs", (n) => "`a".repeat(Math.ceil(n / 2))],
  ["underscores and tildes", (n) => "_~".repeat(Math.ceil(n / 2))],
  ["a dash line with a stray letter", (n) => "-".repeat(n) + "x"],
  ["a bar line and a separator-like line", (n) => "|" + "a|".repeat(Math.ceil(n / 4)) + "\n" + "-|".repeat(Math.ceil(n / 4)) + "x"],
  ["spaces and digits of a list marker", (n) => " ".repeat(n / 2) + "1".repeat(n / 2) + "x"],
];

// A ready computer: the layout (not the setup wizard) is drawn.
const h = await openPage({ app_info: readyInfo({ version: "1.3.14", base_url: "https://hizmet.example" }), check_update: null, search_hide: null });
try {
  await h.page.waitForSelector("#footer");
  console.log(`renderMarkdown in Chromium, median of ${runs} runs`);
  console.log("input".padEnd(42) + "10 KB ms".padStart(10) + "100 KB ms".padStart(11) + "ratio".padStart(8) + "  output KB");
  for (const [name, make] of inputs) {
    const row = [];
    let out = 0;
    for (const n of [10_000, 100_000]) {
      const r = await h.page.evaluate(
        ([text, count]) => {
          const times = [];
          let html = "";
          for (let i = 0; i < count; i++) {
            const t = performance.now();
            html = __page.renderMarkdown(text);
            times.push(performance.now() - t);
          }
          times.sort((a, b) => a - b);
          return { median: times[Math.floor(times.length / 2)], out: html.length };
        },
        [make(n), runs],
      );
      row.push(r.median);
      out = r.out;
    }
    const ratio = row[1] / Math.max(row[0], 0.01);
    console.log(name.padEnd(42) + row[0].toFixed(2).padStart(10) + row[1].toFixed(2).padStart(11) + ratio.toFixed(1).padStart(8) + String(Math.round(out / 1024)).padStart(11));
  }
} finally {
  await h.close();
  await shutdown();
}
