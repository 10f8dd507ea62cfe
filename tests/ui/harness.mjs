// Serves the page exactly as the asset table maps it and opens it in headless
// Debian Chromium with the fake bridge.
import { createServer } from "node:http";
import { readFileSync, readdirSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..");
const csp = JSON.parse(readFileSync(join(root, "shell-config", "shell.json.in"), "utf8")).security.csp;

function assetTable() {
  const spec = JSON.parse(readFileSync(join(root, "shell-config", "assets.json"), "utf8"));
  const table = new Map(spec.files.map((f) => [f.path, join(root, f.source)]));
  for (const d of spec.folders) {
    for (const name of readdirSync(join(root, d.source))) table.set(d.prefix + name, join(root, d.source, name));
  }
  return table;
}

const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8", ".wasm": "application/wasm", ".gz": "application/gzip" };

export async function openPage(answers) {
  const table = assetTable();
  const server = createServer((req, res) => {
    const path = req.url === "/" ? "/index.html" : req.url.split("?")[0];
    const file = table.get(path);
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    const ext = Object.keys(types).find((e) => path.endsWith(e));
    res.writeHead(200, { "Content-Type": types[ext] || "application/octet-stream", "Content-Security-Policy": csp });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
  const page = await browser.newPage();
  await page.addInitScript(`window.__fakeBridgeScript = ${JSON.stringify({ answers })};`);
  await page.addInitScript({ path: join(here, "fake_bridge.js") });
  await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
  return {
    page,
    async close() {
      await browser.close();
      server.close();
    },
  };
}
