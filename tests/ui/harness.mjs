// Serves the page exactly as the asset table maps it (the built scripts as the
// build writes them, the page script bundled from the test entry page_hooks.js,
// which starts the page and exposes its hooks) and opens it in headless Debian
// Chromium with the fake bridge. One browser and
// one loopback server serve every page of a test file; call shutdown() after.
import { createServer } from "node:http";
import { readFileSync, readdirSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { buildPageScript, builtScripts } from "../../ui/build.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..");
const csp = JSON.parse(readFileSync(join(root, "shell-config", "shell.json.in"), "utf8")).security.csp;

async function assetTable() {
  const spec = JSON.parse(readFileSync(join(root, "shell-config", "assets.json"), "utf8"));
  const script = Buffer.from(await buildPageScript(join(here, "page_hooks.js")));
  const table = new Map();
  for (const f of spec.files) {
    const name = f.path.slice(f.path.lastIndexOf("/") + 1);
    if (!f.built) table.set(f.path, () => readFileSync(join(root, f.source)));
    else if (name === "index-mgVtJPhu.js") table.set(f.path, () => script);
    else {
      const built = Buffer.from(await builtScripts[name]());
      table.set(f.path, () => built);
    }
  }
  for (const d of spec.folders) {
    for (const name of readdirSync(join(root, d.source))) table.set(d.prefix + name, () => readFileSync(join(root, d.source, name)));
  }
  return table;
}

const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8", ".wasm": "application/wasm", ".gz": "application/gzip" };

let shared = null;

async function setup() {
  if (shared) return shared;
  const table = await assetTable();
  const server = createServer((req, res) => {
    const path = req.url === "/" ? "/index.html" : req.url.split("?")[0];
    const file = table.get(path);
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    const ext = Object.keys(types).find((e) => path.endsWith(e));
    res.writeHead(200, { "Content-Type": types[ext] || "application/octet-stream", "Content-Security-Policy": csp });
    res.end(file());
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
  shared = { server, browser, origin: `http://127.0.0.1:${server.address().port}` };
  return shared;
}

const AGENTS = ["claude_code", "cursor", "gemini_cli", "open_code", "antigravity"];

// The app_info answer of a computer that is ready to be used (the page shows
// its layout, not the setup wizard): signed in, the firm question answered,
// and the chosen provider verified and usable — its key stored, its agent
// found, or (for `local`) its address set. What `info` and its settings give
// stands; the rest is filled in.
export function readyInfo(info = {}) {
  const settings = { provider: "anthropic", firm_asked: true, ...info.settings };
  settings.verified_provider = settings.provider;
  const agents = Array.isArray(info.agents) ? [...info.agents] : [];
  const keys = Array.isArray(info.provider_keys) ? [...info.provider_keys] : [];
  if (AGENTS.includes(settings.provider)) {
    if (!agents.includes(settings.provider)) agents.push(settings.provider);
  } else if (settings.provider === "local") {
    if (!settings.local_url) settings.local_url = "http://127.0.0.1:1234/v1";
  } else if (!keys.includes(settings.provider)) {
    keys.push(settings.provider);
  }
  return {
    version: "1.3.14",
    base_url: "https://hizmet.example",
    ...info,
    profile: info.profile || { name: "Av. Ayşe Yılmaz", email: "ayse@example.test", fetched_at: 1000 },
    settings,
    agents,
    provider_keys: keys,
  };
}

// The fake bridge's answers of a ready computer: { app_info: readyInfo(info) }.
export function readyAnswers(info = {}) {
  return { app_info: readyInfo(info) };
}

// answers: { command: value | { error: text } } for the fake bridge.
// options: clock (a time: the page starts under a paused fake clock at it), colorScheme,
//          timezoneId (the computer's time zone; Europe/Istanbul unless given),
//          storage ({ key: value } in local storage before the page loads), viewport,
//          init (scripts run in the page before its own, in order),
//          layoutUnready (the layout and its screens are drawn although the state is
//          not ready, in place of the setup wizard: for a screen shown unready on purpose).
export async function openPage(answers, options = {}) {
  const { browser, origin } = await setup();
  const context = await browser.newContext({
    viewport: options.viewport || { width: 1080, height: 760 },
    colorScheme: options.colorScheme || "light",
    timezoneId: options.timezoneId || "Europe/Istanbul",
    locale: "tr-TR",
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  if (options.clock !== undefined) {
    // The page's time stands still but for runFor and friends. The clock runs
    // from its install to the pause: installed at the very time, a busy machine
    // left the pause in its past.
    const at = new Date(options.clock).getTime();
    await page.clock.install({ time: at - 60_000 });
    await page.clock.pauseAt(at);
  }
  await page.addInitScript(`window.__fakeBridgeScript = ${JSON.stringify({ answers })};`);
  if (options.storage) {
    await page.addInitScript(`(() => { const s = ${JSON.stringify(options.storage)};
      if (!sessionStorage.getItem("__seeded")) { for (const k in s) localStorage.setItem(k, s[k]); sessionStorage.setItem("__seeded", "1"); } })();`);
  }
  if (options.layoutUnready) await page.addInitScript("window.__layoutUnready = true;");
  for (const script of options.init || []) await page.addInitScript(script);
  await page.addInitScript({ path: join(here, "fake_bridge.js") });
  await page.goto(`${origin}/index.html`);
  return {
    page,
    origin,
    errors,
    calls: () => page.evaluate(() => window.__fakeBridge.calls),
    commands: () => page.evaluate(() => window.__fakeBridge.calls.map((c) => c.cmd)),
    async close() {
      await context.close();
    },
  };
}

// Keeps a picture of the page in the test output (ZELVO_TEST_OUTPUT, set by CTest).
export async function keepScreenshot(page, name) {
  const dir = process.env.ZELVO_TEST_OUTPUT || join(tmpdir(), "zelvo-test-output");
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `ui-${name}.png`) });
}

export async function shutdown() {
  if (!shared) return;
  const { browser, server } = shared;
  shared = null;
  await browser.close();
  await new Promise((r) => server.close(r));
}
