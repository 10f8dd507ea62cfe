#!/usr/bin/env node
// renderMarkdown in the page (headless Chromium, the page script bundled as
// the page tests bundle it), on an answer with tables and links and on
// pathological lines. Run by hand (it is not a test):
//
//     node bench/page_markdown.mjs [--runs N] [--only TEXT]
//
// For every input it prints the time of one rendering at 10 KB, 100 KB and
// 1 MB, each the median of N batches (default 5); a batch renders the text
// over and over until it has taken at least 100 ms, so that fast inputs are
// timed above the timer's resolution. The ratios of the next size to the last
// are about 10 when the rendering grows linearly with the input; about 100
// would mean a scan that backtracks over the line. The goal is at most 13
// (1.3 times linear) from 100 KB to 1 MB for every input.
// Most of the time of a large answer is the HTML gate (DOMPurify) over the
// rendered HTML, which grows with the output, not with the input.
// Needs what the page tests need: Debian chromium and tests/ui/node_modules.
import { openPage, readyInfo, shutdown } from "../tests/ui/harness.mjs";

const arg = (name) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : undefined;
};
const runs = Math.max(1, Number(arg("--runs")) || 5);
const only = arg("--only");
const SIZES = [10_000, 100_000, 1_000_000];
const BATCH_MS = 100;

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
  // The shapes that the chat log's benchmark streams.
  ["one unbroken line", (n) => "abcçdefgğhıijklmnoöprsştuüvyz0123456789".repeat(Math.ceil(n / 39)).slice(0, n)],
  ["markup characters", (n) => "**__~~``[]()<>&\"'|#*_~`[x](http://a".repeat(Math.ceil(n / 36)).slice(0, n)],
  ["a table of many columns", (n) => { const k = Math.ceil(n / 24); return "|" + " s |".repeat(k) + "\n|" + "---|".repeat(k) + "\n|" + " 1 |".repeat(k); }],
  ["deep nesting", (n) => {
    const lines = [];
    let size = 0;
    for (let d = 1; size < n; d = (d % 400) + 1) {
      const line = "  ".repeat(d) + "- " + "[(*_".repeat(d) + "x" + "_*)]".repeat(d);
      lines.push(line);
      size += line.length + 1;
    }
    return lines.join("\n").slice(0, n);
  }],
];

// A ready computer: the layout (not the setup wizard) is drawn.
const h = await openPage({ app_info: readyInfo({ version: "1.3.14", base_url: "https://hizmet.example" }), check_update: null, search_hide: null });
try {
  await h.page.waitForSelector("#footer");
  console.log(`renderMarkdown in Chromium, ms per rendering, median of ${runs} batches of at least ${BATCH_MS} ms`);
  console.log("input".padEnd(42) + SIZES.map((n) => `${n / 1000} KB`.padStart(11)).join("") + "×10K→100K".padStart(11) + "×100K→1M".padStart(10) + "  1 MB out KB");
  for (const [name, make] of inputs) {
    if (only && !name.includes(only)) continue;
    const row = [];
    let out = 0;
    for (const n of SIZES) {
      const r = await h.page.evaluate(
        ([text, count, least]) => {
          const times = [];
          let html = "";
          for (let b = 0; b < count; b++) {
            let k = 0;
            const t = performance.now();
            do {
              html = __page.renderMarkdown(text);
              k++;
            } while (performance.now() - t < least);
            times.push((performance.now() - t) / k);
          }
          times.sort((a, b) => a - b);
          return { median: times[Math.floor(times.length / 2)], out: html.length };
        },
        [make(n), runs, BATCH_MS],
      );
      row.push(r.median);
      out = r.out;
    }
    const ratio = (a, b) => (b / Math.max(a, 0.001)).toFixed(1);
    console.log(name.padEnd(42) + row.map((t) => t.toFixed(3).padStart(11)).join("") + ratio(row[0], row[1]).padStart(11) +
      ratio(row[1], row[2]).padStart(10) + String(Math.round(out / 1024)).padStart(13));
  }
} finally {
  await h.close();
  await shutdown();
}
