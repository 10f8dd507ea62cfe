#!/usr/bin/env node
// Seconds per scanned A4 page read by the page's OCR service (headless
// Chromium, the page script and the /ocr/ files as the asset table serves
// them): a PDF of scanned Turkish pages answered through pdf-request, each
// page rendered at scale 2 and recognised by a pool of 1, 2 and 4 workers.
// Beside it, native `tesseract -l tur` on the same page image as the page
// renders it (PNG at scale 2), and the ratio page / native. Run by hand (it
// is not a test):
//
//     node bench/ocr_page.mjs [--pages N] [--runs N]
//
// Defaults: a PDF of 4 pages, 3 timed runs after one run that starts the pool
// (the pool's start, the recogniser's core and the Turkish model, is timed
// apart). Native needs Debian's tesseract-ocr and tesseract-ocr-tur (not
// installed by scripts/setup); without them only the page's figures are shown.
// Native tesseract runs with OMP_THREAD_LIMIT=1, one page on one thread as a
// worker of the page does; qpdf makes the PDF of N pages.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { openPage, readyInfo, shutdown } from "../tests/ui/harness.mjs";

const arg = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? Math.max(1, Number(process.argv[at + 1]) || fallback) : fallback;
};
const pages = arg("--pages", 4);
const runs = arg("--runs", 3);

const here = dirname(fileURLToPath(import.meta.url));
const scan = join(here, "..", "tests", "ui", "fixtures", "scanned_tr.pdf");
const tmp = mkdtempSync(join(tmpdir(), "zelvo-ocr-bench-"));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const quiet = {
  // A ready computer: the layout (not the setup wizard) is drawn.
  app_info: readyInfo({ version: "1.3.14", base_url: "https://hizmet.example" }),
  check_update: null,
  search_hide: null,
  refresh_profile: null,
  ocr_done: null,
};

try {
  const pdfPath = join(tmp, "scan.pdf");
  execFileSync("qpdf", ["--empty", "--pages", ...Array(pages).fill(scan), "--", pdfPath]);
  const pdf = readFileSync(pdfPath).toString("base64");

  const rows = [];
  let png = null;
  for (const workers of [1, 2, 4]) {
    const h = await openPage(quiet, {
      init: [`Object.defineProperty(Navigator.prototype, "hardwareConcurrency", { configurable: true, get: () => ${workers + 1} });`],
    });
    try {
      await h.page.waitForSelector("#footer");
      if (!png) {
        // The first page as the service renders it: scale 2 into a canvas, PNG.
        png = await h.page.evaluate(async (b64) => {
          const lib = await import("/assets/pdf.min.mjs");
          lib.GlobalWorkerOptions.workerSrc = "/ocr/pdf.worker.min.mjs";
          const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
          const doc = await lib.getDocument({ data, isEvalSupported: false }).promise;
          const page = await doc.getPage(1);
          const viewport = page.getViewport({ scale: 2 });
          const canvas = document.createElement("canvas");
          canvas.width = Math.floor(viewport.width);
          canvas.height = Math.floor(viewport.height);
          await page.render({ canvas, viewport }).promise;
          const url = canvas.toDataURL("image/png");
          await doc.destroy();
          return url.slice(url.indexOf(",") + 1);
        }, pdf);
      }
      const times = await h.page.evaluate(
        async ([b64, runs]) => {
          const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
          window.__fakeBridge.handle("pdf_bytes", () => bytes.buffer.slice(0));
          const out = [];
          for (let i = 0; i <= runs; i++) {
            const t0 = performance.now();
            await Promise.all(window.__fakeBridge.emit("pdf-request", { id: i }));
            out.push(performance.now() - t0);
            const reply = window.__fakeBridge.calls.filter((c) => c.cmd === "ocr_done").pop().args;
            if (!("text" in reply)) throw new Error(reply.error);
          }
          return out;
        },
        [pdf, runs],
      );
      rows.push({ workers, first: times[0] / 1000, perPage: median(times.slice(1)) / 1000 / pages });
    } finally {
      await h.close();
    }
  }

  let native = null;
  const probe = spawnSync("tesseract", ["--list-langs"], { encoding: "utf8" });
  if (probe.status === 0 && /^tur$/m.test(probe.stdout)) {
    const image = join(tmp, "page.png");
    writeFileSync(image, Buffer.from(png, "base64"));
    const env = { ...process.env, OMP_THREAD_LIMIT: "1" };
    const times = [];
    for (let i = 0; i <= runs; i++) {
      const t0 = performance.now();
      execFileSync("tesseract", [image, "stdout", "-l", "tur", "--oem", "1"], { env, stdio: ["ignore", "ignore", "ignore"] });
      times.push((performance.now() - t0) / 1000);
    }
    native = median(times.slice(1));
  }

  console.log(`OCR of a scanned A4 page at scale 2 (PDF of ${pages} pages, median of ${runs} runs)`);
  console.log(native === null ? "native tesseract -l tur: not installed (apt-get install tesseract-ocr-tur)" : `native tesseract -l tur, one thread: ${native.toFixed(2)} s/page`);
  console.log("workers  first read with pool start, s  s/page  page/native");
  for (const r of rows) {
    const ratio = native === null ? "-" : (r.perPage / native).toFixed(2);
    console.log(`${String(r.workers).padStart(7)}  ${r.first.toFixed(2).padStart(30)}  ${r.perPage.toFixed(2).padStart(6)}  ${ratio.padStart(11)}`);
  }
} finally {
  await shutdown();
  rmSync(tmp, { recursive: true, force: true });
}
