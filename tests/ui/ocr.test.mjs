// The OCR service in headless Chromium with the real PDF renderer, recogniser
// and Turkish model served as the asset table serves them, and the fake
// bridge standing in for the backend: pdf-request and ocr-request answered
// with ocr_done, the recogniser pool, job counting and the idle stop.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { openPage, shutdown } from "./harness.mjs";

after(shutdown);

const fixtures = join(dirname(fileURLToPath(import.meta.url)), "fixtures");
const fixture = (name) => readFileSync(join(fixtures, name)).toString("base64");

const signedOut = { version: "1.3.14", base_url: "https://hizmet.example", profile: null, settings: { provider: "gemini", notifications: {} }, agents: [], provider_keys: [] };
const quiet = { check_update: null, search_hide: null, refresh_profile: null, app_info: signedOut, ocr_done: null };

// Records every worker the page starts and ends and the size of every canvas
// drawn on. While window.__failRecognisers > 0, that many recogniser workers
// get a script that does not exist, so that they fail to start.
const probe = `(() => {
  const Base = window.Worker;
  window.__workers = [];
  window.__ended = [];
  window.__failRecognisers = 0;
  window.Worker = class extends Base {
    constructor(url, options) {
      const href = new URL(String(url), location.href).href;
      window.__workers.push(href);
      const fail = href.endsWith("/ocr/worker.min.js") && window.__failRecognisers > 0;
      if (fail) window.__failRecognisers--;
      super(fail ? "/ocr/absent-worker.js" : url, options);
      this.__href = href;
    }
    terminate() {
      window.__ended.push(this.__href);
      return super.terminate();
    }
    // The renderer's options as its worker gets them with each document.
    postMessage(message, ...rest) {
      if (message && message.action === "GetDocRequest") window.__docOptions.push(message.data.evaluatorOptions);
      return super.postMessage(message, ...rest);
    }
  };
  window.__docOptions = [];
  window.__canvases = [];
  const getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (...args) {
    window.__canvases.push([this.width, this.height]);
    return getContext.apply(this, args);
  };
})();`;

const processors = (n) =>
  `Object.defineProperty(Navigator.prototype, "hardwareConcurrency", { configurable: true, get: () => ${n === undefined ? "undefined" : n} });`;

async function withPage(options, body) {
  const h = await openPage(quiet, { ...options, init: [probe, ...(options.init || [])] });
  try {
    await h.page.waitForFunction(() => document.getElementById("app").textContent.length > 0, null, { timeout: 20000 });
    await body(h);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
}

// The recogniser workers started so far (the PDF renderer's own worker left out).
const recognisers = (h) => h.page.evaluate(() => window.__workers.filter((u) => !u.endsWith("/ocr/pdf.worker.min.mjs")));
const ocrDone = async (h) => (await h.calls()).filter((c) => c.cmd === "ocr_done").map((c) => c.args);

// Lets pdf_bytes answer the fixture's bytes (without a fixture it answers as
// set before), sends pdf-request and waits until the service has answered;
// the ocr_done calls of this request.
async function readPdf(h, name, id) {
  return h.page.evaluate(
    async ([b64, id]) => {
      const bytes = Uint8Array.from(atob(b64 || ""), (c) => c.charCodeAt(0));
      if (b64) window.__fakeBridge.handle("pdf_bytes", () => bytes.buffer.slice(0));
      await Promise.all(window.__fakeBridge.emit("pdf-request", { id }));
      return window.__fakeBridge.calls.filter((c) => c.cmd === "ocr_done" && c.args.id === id).map((c) => c.args);
    },
    [name ? fixture(name) : null, id],
  );
}

// A page image with one Turkish line, as the backend sends it (base64 PNG, no prefix).
async function lineImage(h, text) {
  return h.page.evaluate((t) => {
    const c = document.createElement("canvas");
    c.width = 900;
    c.height = 120;
    const g = c.getContext("2d");
    g.fillStyle = "#fff";
    g.fillRect(0, 0, c.width, c.height);
    g.fillStyle = "#000";
    g.font = "48px 'Liberation Serif'";
    g.fillText(t, 30, 80);
    return c.toDataURL("image/png").slice("data:image/png;base64,".length);
  }, text);
}

// Sends ocr-request and waits for its answer; the running work seen while the job ran.
async function recognise(h, id, png) {
  return h.page.evaluate(
    async ([id, png]) => {
      const answered = Promise.all(window.__fakeBridge.emit("ocr-request", { id, png }));
      const during = __page.runningWork();
      await answered;
      const reply = window.__fakeBridge.calls.filter((c) => c.cmd === "ocr_done" && c.args.id === id).map((c) => c.args);
      return { during, after: __page.runningWork(), reply };
    },
    [id, png],
  );
}

const first = "--- [Sayfa 1/2] ---\nBirinci sayfa: kira bedelinin ödenmemesi üzerine ihtar.\nMal sahibi, ödeme için otuz gün süre verir.";

test("PDFs: text layers first, scanned pages recognised, unreadable pages marked", async () => {
  await withPage({ init: [processors(3)] }, async (h) => {
    // A text layer on every page: answered without any recogniser.
    assert.deepEqual(await readPdf(h, "text_two_pages.pdf", 1), [
      { id: 1, text: `${first}\n\n--- [Sayfa 2/2] ---\nSayfa iki: süre dolunca tahliye talep edilecektir.\nBu ihtar noter eliyle gönderilmektedir.` },
    ]);
    assert.deepEqual(await recognisers(h), []);
    assert.deepEqual(await h.page.evaluate(() => window.__workers), [`${h.origin}/ocr/pdf.worker.min.mjs`]);
    assert.deepEqual((await h.calls()).filter((c) => c.cmd === "pdf_bytes").map((c) => c.args), [{ id: 1 }]);
    // The renderer evaluates no text as code.
    assert.deepEqual(await h.page.evaluate(() => window.__docOptions.map((o) => o.isEvalSupported)), [false]);

    const cases = [
      // fixture, id, answer
      ["mixed_blank_scan.pdf", 2, { id: 2, text: `${first}\n\n--- [Sayfa 2/2 — metin okunamadı] ---` }],
      ["no_text.pdf", 3, { id: 3, error: "hiçbir sayfada okunabilir metin bulunamadı" }],
    ];
    for (const [name, id, answer] of cases) assert.deepEqual(await readPdf(h, name, id), [answer], name);

    // The scanned Turkish page keeps its letters.
    const [scanned] = await readPdf(h, "scanned_tr.pdf", 4);
    assert.ok(scanned.text.startsWith("--- [Sayfa 1/1] ---\n"), scanned.text);
    for (const words of ["İSTANBUL 3. ASLİYE HUKUK MAHKEMESİ", "DAVACI: Ayşe Yılmaz", "DAVALI: Çağlar Öztürk", "dilekçemizdir",
      "ödenmemiştir", "zorunluluğu doğmuştur", "HUKUKİ NEDENLER: Türk Borçlar Kanunu", "SONUÇ VE İSTEM", "saygıyla"]) {
      assert.ok(scanned.text.includes(words), `${words} missing from:\n${scanned.text}`);
    }

    // Two workers for three processors, each started from its own file; the
    // engine keeps no copy of the model in the browser's storage.
    assert.deepEqual(await recognisers(h), [`${h.origin}/ocr/worker.min.js`, `${h.origin}/ocr/worker.min.js`]);
    const stores = await h.page.evaluate(async () => (await indexedDB.databases()).map((d) => d.name));
    assert.deepEqual(stores, []);
    assert.deepEqual(await h.page.evaluate(() => __page.runningWork()), []);
  });
});

test("a page is rendered at scale 2, an outsize page at the largest scale within the pixel bound", async () => {
  await withPage({}, async (h) => {
    const bound = await h.page.evaluate(() => __page.OCR_MAX_CANVAS_PIXELS);
    assert.deepEqual(await readPdf(h, "outsize_page.pdf", 1), [{ id: 1, text: `${first}\n\n--- [Sayfa 2/2 — metin okunamadı] ---` }]);
    const [[w, h1]] = await h.page.evaluate(() => window.__canvases.splice(0));
    // 3000 x 3000 points would be 6000 x 6000 pixels at scale 2.
    assert.equal(w, h1);
    assert.ok(w * h1 <= bound && w * h1 > 0.999 * bound, `${w} x ${h1}`);
    await readPdf(h, "mixed_blank_scan.pdf", 2);
    assert.deepEqual(await h.page.evaluate(() => window.__canvases.splice(0)), [[1190, 1684]]);
    const scales = await h.page.evaluate(() => [[595, 842], [1190, 1684], [3000, 3000], [14400, 14400]].map(([w, h]) => __page.ocrRenderScale(w, h)));
    assert.deepEqual(scales.slice(0, 2), [2, 2]);
    for (const [i, [pw, ph]] of [[2, [3000, 3000]], [3, [14400, 14400]]]) {
      assert.ok(Math.floor(pw * scales[i]) * Math.floor(ph * scales[i]) <= bound, String(scales[i]));
    }
  });
});

test("failures reach ocr_done as the error; a failing answer is followed by exactly one more", async () => {
  await withPage({}, async (h) => {
    const cases = [
      // pdf_bytes answers, then what ocr_done carries
      [{ error: "Bu PDF artık okunmuyor." }, "Bu PDF artık okunmuyor."],
      [{ error: "Dosya okunamadı: No such file or directory" }, "Dosya okunamadı: No such file or directory"],
    ];
    let id = 10;
    for (const [answer, error] of cases) {
      id++;
      await h.page.evaluate((a) => {
        window.__fakeBridge.handle("pdf_bytes", () => Promise.reject(a.error));
      }, answer);
      assert.deepEqual(await readPdf(h, null, id), [{ id, error }]);
    }
    // Bytes the renderer cannot open: its own message.
    const [broken] = await h.page.evaluate(async () => {
      window.__fakeBridge.handle("pdf_bytes", () => new TextEncoder().encode("bu bir PDF değil").buffer);
      await Promise.all(window.__fakeBridge.emit("pdf-request", { id: 20 }));
      return window.__fakeBridge.calls.filter((c) => c.cmd === "ocr_done" && c.args.id === 20).map((c) => c.args);
    });
    assert.equal(typeof broken.error, "string");
    assert.ok(broken.error.length > 0 && !("text" in broken));

    // The answer itself fails: one more ocr_done with that failure, and no third.
    const tries = await h.page.evaluate(async () => {
      const f = window.__fakeBridge;
      f.handle("pdf_bytes", () => Promise.reject("Bu PDF artık okunmuyor."));
      f.handle("ocr_done", (args) => (args.error === "Bu PDF artık okunmuyor." ? Promise.reject("Yanıt iletilemedi.") : Promise.reject("yine olmadı")));
      await Promise.all(f.emit("pdf-request", { id: 30 }));
      return f.calls.filter((c) => c.cmd === "ocr_done" && c.args.id === 30).map((c) => c.args);
    });
    assert.deepEqual(tries, [{ id: 30, error: "Bu PDF artık okunmuyor." }, { id: 30, error: "Yanıt iletilemedi." }]);
    // Requests without a usable id are not answered.
    const none = await h.page.evaluate(async () => {
      const f = window.__fakeBridge;
      const before = f.calls.length;
      await Promise.all([...f.emit("pdf-request", {}), ...f.emit("ocr-request", { id: -1, png: "" }), ...f.emit("pdf-request", null)]);
      return f.calls.slice(before).map((c) => c.cmd);
    });
    assert.deepEqual(none, []);
  });
});

test("a worker that cannot start fails its jobs, never counts as page text, and the next job starts the pool anew", async () => {
  await withPage({ init: [processors(3)] }, async (h) => {
    const unread = "metin okunamadı: Metin tanıma başlatılamadı.";
    const cases = [
      // fixture, id, answer: the failure marks the page; a document whose only
      // candidate page failed has no readable page
      ["mixed_blank_scan.pdf", 1, { id: 1, text: `${first}\n\n--- [Sayfa 2/2 — ${unread}] ---` }],
      ["no_text.pdf", 2, { id: 2, error: "hiçbir sayfada okunabilir metin bulunamadı" }],
    ];
    let built = 0;
    for (const [name, id, answer] of cases) {
      // One of the two workers fails; the other, started, is ended.
      await h.page.evaluate(() => (window.__failRecognisers = 1));
      assert.deepEqual(await readPdf(h, name, id), [answer], name);
      built += 2;
      assert.equal((await recognisers(h)).length, built, name);
      const ended = await h.page.evaluate(() => window.__ended.filter((u) => u.endsWith("/ocr/worker.min.js")).length);
      assert.equal(ended, built / 2, name);
    }
    const png = await lineImage(h, "Duruşma günü");
    await h.page.evaluate(() => (window.__failRecognisers = 2));
    assert.deepEqual((await recognise(h, 3, png)).reply, [{ id: 3, error: "Metin tanıma başlatılamadı." }]);
    const r = await recognise(h, 4, png);
    assert.deepEqual(r.reply, [{ id: 4, text: r.reply[0].text }]);
    assert.equal(r.reply[0].text.trim(), "Duruşma günü");
    assert.equal((await recognisers(h)).length, built + 4);
  });
});

test("the recogniser's module is fetched by the first recognition only; a failed fetch fails its job and the next fetches it anew", async () => {
  await withPage({ init: [processors(2)] }, async (h) => {
    const fetched = [];
    h.page.on("request", (r) => {
      if (new URL(r.url()).pathname === "/assets/tesseract.mjs") fetched.push(r.url());
    });
    let refuse = 1;
    await h.page.route("**/assets/tesseract.mjs*", (route) => (refuse-- > 0 ? route.abort() : route.continue()));
    const loaded = () => h.page.evaluate(() => performance.getEntriesByType("resource").filter((e) => new URL(e.name).pathname === "/assets/tesseract.mjs").length);
    // Started and a text-layer PDF read: the module was never fetched.
    await readPdf(h, "text_two_pages.pdf", 1);
    assert.equal(await loaded(), 0);
    assert.deepEqual(fetched, []);
    const png = await lineImage(h, "Vekâletname");
    assert.deepEqual((await recognise(h, 2, png)).reply, [{ id: 2, error: "Metin tanıma başlatılamadı." }]);
    assert.deepEqual(await recognisers(h), []);
    const r = await recognise(h, 3, png);
    assert.equal(r.reply[0].text.trim(), "Vekâletname");
    assert.ok("text" in (await recognise(h, 4, png)).reply[0]);
    // One failed fetch, one that loaded; the later jobs used the loaded module.
    assert.equal(fetched.length, 2);
    assert.equal((await recognisers(h)).length, 1);
  });
});

test("an image request is recognised and counted as running work while it runs", async () => {
  await withPage({}, async (h) => {
    const png = await lineImage(h, "Çağrı Öğüt ışığı söndürdü");
    const r = await recognise(h, 7, png);
    assert.deepEqual(r.during, ["taranmış evrak okuma"]);
    assert.deepEqual(r.after, []);
    assert.equal(r.reply.length, 1);
    assert.equal(r.reply[0].text.trim(), "Çağrı Öğüt ışığı söndürdü");
    // An image the recogniser cannot read fails with its message.
    const bad = await recognise(h, 8, "bm90IGEgcG5n");
    assert.equal(bad.reply.length, 1);
    assert.equal(typeof bad.reply[0].error, "string");
    assert.ok(!("text" in bad.reply[0]));
    assert.deepEqual(bad.after, []);
  });
});

test("the worker count follows the logical processors", async () => {
  const cases = [
    // hardwareConcurrency, workers
    [2, 1],
    [16, 4],
    [undefined, 1],
  ];
  for (const [n, workers] of cases) {
    await withPage({ init: [processors(n)] }, async (h) => {
      assert.equal(await h.page.evaluate(() => __page.ocrWorkerCount), workers, String(n));
      const r = await recognise(h, 1, await lineImage(h, "Dilekçe"));
      assert.ok("text" in r.reply[0], JSON.stringify(r.reply));
      assert.equal((await recognisers(h)).length, workers, String(n));
    });
  }
});

test("the pool stops 60 s after the last job: a job after 59 s reuses it, one after 61 s builds a new one", async () => {
  await withPage({ clock: new Date("2026-03-10T14:05:00+03:00"), init: [processors(2)] }, async (h) => {
    const png = await lineImage(h, "Tebligat");
    const started = async () => (await recognisers(h)).length;
    assert.ok("text" in (await recognise(h, 1, png)).reply[0]);
    assert.equal(await started(), 1);
    await h.page.clock.runFor(59_000);
    assert.ok("text" in (await recognise(h, 2, png)).reply[0]);
    assert.equal(await started(), 1);
    // The second job restarted the idle time: 59 s after it the pool still stands.
    await h.page.clock.runFor(59_000);
    assert.ok("text" in (await recognise(h, 3, png)).reply[0]);
    assert.equal(await started(), 1);
    const ended = () => h.page.evaluate(() => window.__ended.filter((u) => u.endsWith("/ocr/worker.min.js")).length);
    assert.equal(await ended(), 0);
    await h.page.clock.runFor(61_000);
    assert.equal(await ended(), 1);
    assert.ok("text" in (await recognise(h, 4, png)).reply[0]);
    assert.equal(await started(), 2);
    assert.deepEqual((await ocrDone(h)).map((a) => a.id), [1, 2, 3, 4]);
  });
});
