// The page script as the build writes it, and the build's checks of the
// modules' imports: a module that nothing imports and an import cycle fail it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { buildPageScript, importCycles, unimportedSources } from "../../ui/build.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const modules = readdirSync(join(here, "..", "..", "ui", "src")).filter((f) => f.endsWith(".js"));

test("the shipped script: one minified module in UTF-8, without the tests' hooks", async () => {
  const script = Buffer.from(await buildPageScript()).toString("utf8");
  assert.doesNotMatch(script, /__page/, "the tests' entry stays out");
  assert.match(script, /Sohbetleriniz yalnızca bu bilgisayarda saklanır; Vadri Zelvo'ya gönderilmez\./, "Turkish texts as they are");
  assert.doesNotMatch(script, /\\u0131|\\u015f|\\u011f/i, "no escaped Turkish letters");
  // The only modules it loads are the renderer's and the recogniser's, on first use.
  assert.deepEqual([...script.matchAll(/\bimport\(\s*"([^"]+)"\s*\)/g)].map((m) => m[1]).sort(), ["/assets/pdf.min.mjs", "/assets/tesseract.mjs"]);
  assert.doesNotMatch(script, /^import\s|[;}]import\s*[{*"]/m, "no static import left");
  assert.ok(script.split("\n").length < 100, "minified");
});

test("import cycles are found among the page's modules, not among packages'", () => {
  const graph = (edges) =>
    Object.fromEntries(Object.entries(edges).map(([f, to]) => [f, { imports: to.map((path) => ({ path, kind: "import-statement" })) }]));
  const cases = [
    ["a chain", { "ui/src/a.js": ["ui/src/b.js"], "ui/src/b.js": ["ui/src/c.js"], "ui/src/c.js": [] }, []],
    ["two modules", { "ui/src/a.js": ["ui/src/b.js"], "ui/src/b.js": ["ui/src/a.js"] }, [["ui/src/a.js", "ui/src/b.js", "ui/src/a.js"]]],
    ["three, entered from outside", { "ui/src/start.js": ["ui/src/b.js"], "ui/src/b.js": ["ui/src/c.js"], "ui/src/c.js": ["ui/src/d.js"], "ui/src/d.js": ["ui/src/b.js"] },
      [["ui/src/b.js", "ui/src/c.js", "ui/src/d.js", "ui/src/b.js"]]],
    ["a diamond", { "ui/src/a.js": ["ui/src/b.js", "ui/src/c.js"], "ui/src/b.js": ["ui/src/d.js"], "ui/src/c.js": ["ui/src/d.js"], "ui/src/d.js": [] }, []],
    ["inside a package", { "ui/src/a.js": ["ui/node_modules/p/x.js"], "ui/node_modules/p/x.js": ["ui/node_modules/p/y.js"], "ui/node_modules/p/y.js": ["ui/node_modules/p/x.js"] }, []],
  ];
  for (const [name, edges, want] of cases) assert.deepEqual(importCycles(graph(edges)), want, name);
});

test("a module of ui/src that the bundle leaves out is named", () => {
  const held = (files) => Object.fromEntries(files.map((f) => [`ui/src/${f}`, { imports: [] }]));
  assert.deepEqual(unimportedSources(held(modules)).stray, []);
  assert.deepEqual(unimportedSources(held(modules.filter((f) => f !== "chat_send.js"))).stray, ["chat_send.js"]);
  // A module awaiting its screen is no stray, and is named once the page imports it.
  const awaiting = new Set(["articles.js"]);
  assert.deepEqual(unimportedSources(held(modules.filter((f) => f !== "articles.js")), awaiting), { stray: [], arrived: [] });
  assert.deepEqual(unimportedSources(held(modules), awaiting).arrived, ["articles.js"]);
});
