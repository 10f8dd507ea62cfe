// The OCR service that the page runs for the backend's background reader.
// The backend asks through two application events and takes every answer
// through `ocr_done`:
//   pdf-request {id}        read the PDF registered under id (its bytes come
//                           from `pdf_bytes`): each page's text layer, or the
//                           page recognised when its text layer is too thin
//   ocr-request {id, png}   recognise one page image (base64 PNG)
// Both commands go straight through the bridge: the service's own calls are
// not counted as the user's running work. What it counts are its running
// recognitions, for the update banner ("taranmış evrak okuma").
//
// The PDF renderer and the recogniser load every file from the page's own
// origin, each only when first used: the renderer's and the recogniser's
// modules from /assets/, the renderer's worker and data and the recogniser's
// worker, core and Turkish model from /ocr/. The recogniser's
// worker starts from its file (no blob: the content security policy allows
// workers from the own origin only), its model is fetched anew for each pool
// and never written to the browser's storage, and the renderer evaluates no
// text as code.

import { errorText } from "./html.js";

const OCR_IDLE_MS = 60_000;
const OCR_MIN_LETTERS = 20;
const OCR_RENDER_SCALE = 2;
// The most pixels one rendered page may have: an outsize page is rendered at
// the largest scale within it, so that a few pages in flight cannot take the
// webview's memory (4096 x 4096, 64 MiB of RGBA).
export const OCR_MAX_CANVAS_PIXELS = 16_777_216;
const OCR_UNREAD = "metin okunamadı";
const OCR_NO_TEXT = "hiçbir sayfada okunabilir metin bulunamadı";

const OCR_WORKER_OPTIONS = Object.freeze({
  workerPath: "/ocr/worker.min.js",
  workerBlobURL: false,
  corePath: "/ocr/tesseract-core-simd-lstm.wasm.js",
  langPath: "/ocr",
  gzip: true,
  cacheMethod: "none",
});
// A worker's failure reaches the job's promise; without a handler the engine
// would also throw it from the worker's message listener.
const ignoreOcrWorkerError = () => {};
const OCR_START_FAILED = "Metin tanıma başlatılamadı.";

const PDF_OPTIONS = Object.freeze({
  isEvalSupported: false,
  cMapUrl: "/ocr/pdfjs/cmaps/",
  cMapPacked: true,
  standardFontDataUrl: "/ocr/pdfjs/standard_fonts/",
  wasmUrl: "/ocr/pdfjs/wasm/",
});

let ocrRunning = 0; // recognitions in progress
export let ocrWorkerCount = 1;
let ocrScheduler = null; // promise of the recogniser pool, while there is one
let ocrIdleTimer = null;
let pdfLibrary = null; // promise of the renderer's module, once loaded
let ocrLibrary = null; // promise of the recogniser's module, once loaded

// max(1, min(4, n − 1)) for n logical processors; 2 when the browser does not tell.
export function ocrWorkersFor(logical) {
  const n = Number.isInteger(logical) && logical > 0 ? logical : 2;
  return Math.max(1, Math.min(4, n - 1));
}

// Fixes the pool's settings at start-up; starts nothing.
export function setupOcrPool() {
  ocrWorkerCount = ocrWorkersFor(navigator.hardwareConcurrency);
}

export function ocrJobsRunning() {
  return ocrRunning > 0;
}

// ---- Recogniser pool

// The recogniser's page side, imported by the first pool; a failed import is
// forgotten, so the next job tries anew.
function loadOcrLibrary() {
  if (!ocrLibrary) {
    const loading = import("/assets/tesseract.mjs").then(
      (lib) => lib.default,
      () => {
        throw new Error(OCR_START_FAILED);
      },
    );
    ocrLibrary = loading;
    loading.catch(() => {
      if (ocrLibrary === loading) ocrLibrary = null;
    });
  }
  return ocrLibrary;
}

async function createOcrPool() {
  const Tesseract = await loadOcrLibrary();
  const starts = [];
  for (let i = 0; i < ocrWorkerCount; i++) {
    starts.push(Tesseract.createWorker("tur", Tesseract.OEM.LSTM_ONLY, { ...OCR_WORKER_OPTIONS, errorHandler: ignoreOcrWorkerError }));
  }
  const started = await Promise.allSettled(starts);
  const failed = started.find((s) => s.status === "rejected");
  if (failed) {
    for (const s of started) {
      if (s.status === "fulfilled") Promise.resolve().then(() => s.value.terminate()).catch(() => {});
    }
    // A worker whose script cannot load fails with an event that has no message.
    throw failed.reason == null || failed.reason === "" ? new Error(OCR_START_FAILED) : failed.reason;
  }
  const scheduler = Tesseract.createScheduler();
  for (const s of started) scheduler.addWorker(s.value);
  return scheduler;
}

// The pool, created by the first job and shared by every job that comes while
// it starts; a pool that failed to start is forgotten, so the next job tries anew.
function ocrPool() {
  if (!ocrScheduler) {
    const creating = createOcrPool();
    ocrScheduler = creating;
    creating.catch(() => {
      if (ocrScheduler === creating) ocrScheduler = null;
    });
  }
  return ocrScheduler;
}

function stopOcrScheduler() {
  const pool = ocrScheduler;
  ocrScheduler = null;
  if (pool) pool.then((s) => s.terminate()).catch(() => {});
}

// One counted recognition of an image (a data URL); answers the text.
export async function recognizeImage(image) {
  if (ocrIdleTimer !== null) {
    clearTimeout(ocrIdleTimer);
    ocrIdleTimer = null;
  }
  ocrRunning++;
  try {
    const pool = await ocrPool();
    const result = await pool.addJob("recognize", image);
    return String(result && result.data && result.data.text != null ? result.data.text : "");
  } finally {
    ocrRunning--;
    if (ocrRunning === 0) {
      ocrIdleTimer = setTimeout(() => {
        ocrIdleTimer = null;
        stopOcrScheduler();
      }, OCR_IDLE_MS);
    }
  }
}

// ---- Reading a PDF

function loadPdfLibrary() {
  if (!pdfLibrary) {
    const loading = import("/assets/pdf.min.mjs").then((lib) => {
      lib.GlobalWorkerOptions.workerSrc = "/ocr/pdf.worker.min.mjs";
      return lib;
    });
    pdfLibrary = loading;
    loading.catch(() => {
      if (pdfLibrary === loading) pdfLibrary = null;
    });
  }
  return pdfLibrary;
}

function letterCount(text) {
  const m = text.match(/[\p{L}\p{N}]/gu);
  return m ? m.length : 0;
}

// The scale at which a page of w x h points is rendered: 2, or less for a
// page whose canvas would pass the pixel bound.
export function ocrRenderScale(w, h) {
  const fit = Math.sqrt(OCR_MAX_CANVAS_PIXELS / Math.max(1, w * h));
  if (fit >= OCR_RENDER_SCALE) return OCR_RENDER_SCALE;
  // Rounded down so that the floored canvas stays within the bound.
  return Math.floor(fit * 10_000) / 10_000;
}

function pageText(content) {
  return content.items.map((item) => (typeof item.str === "string" ? item.str : "") + (item.hasEOL ? "\n" : " ")).join("");
}

// One page: { text } when read or recognised, { failed: reason } when its
// rendering or recognition failed.
async function readPdfPage(doc, n) {
  const page = await doc.getPage(n);
  let canvas = null;
  try {
    const text = pageText(await page.getTextContent());
    if (letterCount(text) >= OCR_MIN_LETTERS) return { text };
    try {
      const base = page.getViewport({ scale: 1 });
      const viewport = page.getViewport({ scale: ocrRenderScale(base.width, base.height) });
      canvas = document.createElement("canvas");
      canvas.width = Math.floor(viewport.width);
      canvas.height = Math.floor(viewport.height);
      await page.render({ canvas, viewport }).promise;
      return { text: await recognizeImage(canvas.toDataURL("image/png")) };
    } catch (err) {
      return { failed: `${OCR_UNREAD}: ${errorText(err)}` };
    }
  } finally {
    if (canvas) {
      canvas.width = 0;
      canvas.height = 0;
    }
    page.cleanup();
  }
}

// The text of the PDF that the backend registered under id.
export async function readPdfText(id) {
  const lib = await loadPdfLibrary();
  const bytes = await window.zelvo.invoke("pdf_bytes", { id });
  const doc = await lib.getDocument({ ...PDF_OPTIONS, data: new Uint8Array(bytes) }).promise;
  try {
    const total = doc.numPages;
    const pages = new Array(total);
    let next = 1;
    // As many readers as workers; each takes the next page until none is left.
    const reader = async () => {
      while (next <= total) {
        const n = next++;
        pages[n - 1] = await readPdfPage(doc, n);
      }
    };
    const readers = [];
    for (let i = 0; i < Math.min(ocrWorkerCount, total); i++) readers.push(reader());
    await Promise.all(readers);
    const readable = (p) => p.failed === undefined && letterCount(p.text) >= OCR_MIN_LETTERS;
    if (!pages.some(readable)) throw new Error(OCR_NO_TEXT);
    return pages
      .map((p, i) =>
        readable(p)
          ? `--- [Sayfa ${i + 1}/${total}] ---\n${p.text.trim()}`
          : `--- [Sayfa ${i + 1}/${total} — ${p.failed !== undefined ? p.failed : OCR_UNREAD}] ---`,
      )
      .join("\n\n");
  } finally {
    await Promise.resolve()
      .then(() => doc.destroy())
      .catch(() => {});
  }
}

// ---- Answering the backend

// Runs the work and answers with its text or its failure; when that answer
// cannot be delivered, one more carries the delivery failure.
async function answerOcrRequest(id, work) {
  let reply;
  try {
    reply = { id, text: await work() };
  } catch (err) {
    reply = { id, error: errorText(err) };
  }
  try {
    await window.zelvo.invoke("ocr_done", reply);
  } catch (err) {
    try {
      await window.zelvo.invoke("ocr_done", { id, error: errorText(err) });
    } catch {
      // The backend's request ends by its own time limit.
    }
  }
}

// A request id as the backend sends it: an unsigned integer.
function requestId(payload) {
  const id = payload && typeof payload === "object" ? payload.id : undefined;
  return Number.isSafeInteger(id) && id >= 0 ? id : null;
}

export function registerOcrService() {
  const on = (name, fn) => {
    try {
      Promise.resolve(window.zelvo.listen(name, fn)).catch(() => {});
    } catch {
      // Without the listener the backend's request ends by its time limit.
    }
  };
  on("pdf-request", (payload) => {
    const id = requestId(payload);
    if (id === null) return undefined;
    return answerOcrRequest(id, () => readPdfText(id));
  });
  on("ocr-request", (payload) => {
    const id = requestId(payload);
    if (id === null) return undefined;
    const png = typeof payload.png === "string" ? payload.png : "";
    return answerOcrRequest(id, () => recognizeImage(`data:image/png;base64,${png}`));
  });
}

// Test hook: the recognitions that count as running.
export function setOcrRunning(n) {
  ocrRunning = n;
}
