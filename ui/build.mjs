// Writes the page's two built scripts that the asset table serves:
//   /assets/index-mgVtJPhu.js  the interface: the modules of ui/src from
//                              start.js on, with DOMPurify, bundled by esbuild
//                              into one minified ES module;
//   /assets/tesseract.mjs      the recogniser's page side (tesseract.js) as a
//                              module of its own, which the page imports on its
//                              first recognition (its worker, core and model
//                              are files of their own under /ocr/).
//
//   node ui/build.mjs OUT      writes to OUT the script its file name names
//
// Every file of ui/src is a module that imports what it uses. The build fails
// when one of them is imported by nothing (it would be left out of the page
// unnoticed) and when modules import each other in a cycle (the order in which
// their top levels run would depend on which is reached first).
import { readFileSync, writeFileSync, readdirSync, renameSync } from "node:fs";
import { basename, dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";

const here = dirname(fileURLToPath(import.meta.url));
const srcDir = join(here, "src");
const root = resolve(here, "..");

export const pageEntry = join(srcDir, "start.js");
export const tesseractPath = join(here, "node_modules", "tesseract.js", "dist", "tesseract.min.js");

// The options of every bundle of the page, the tests' included: they test the
// script as it ships, but for the entry.
const pageOptions = Object.freeze({
  bundle: true,
  format: "esm",
  platform: "browser",
  minify: true,
  charset: "utf8",
  metafile: true,
  write: false,
  logLevel: "silent",
  absWorkingDir: root,
  // The PDF renderer and the recogniser are files of their own that the page
  // imports on first use.
  external: ["/assets/*"],
});

// The import cycles among the modules, each as the list of its files.
export function importCycles(inputs) {
  const edges = new Map();
  for (const [file, input] of Object.entries(inputs)) {
    if (file.includes("node_modules")) continue;
    edges.set(file, input.imports.filter((i) => !i.external && i.kind === "import-statement").map((i) => i.path));
  }
  const cycles = [];
  const state = new Map(); // file -> "open" while on the path, "done" after
  const path = [];
  const visit = (file) => {
    state.set(file, "open");
    path.push(file);
    for (const next of edges.get(file) || []) {
      if (state.get(next) === "open") cycles.push(path.slice(path.indexOf(next)).concat(next));
      else if (!state.has(next)) visit(next);
    }
    path.pop();
    state.set(file, "done");
  };
  for (const file of [...edges.keys()].sort()) if (!state.has(file)) visit(file);
  return cycles;
}

// Modules of a screen that is still a placeholder: tested on their own, and
// imported by their screen when it lands (then they leave this list).
const awaitingScreen = new Set([]);

// The modules of ui/src that the bundle does not hold, and those awaiting
// their screen that it holds already.
export function unimportedSources(inputs, awaiting = awaitingScreen) {
  const held = new Set(Object.keys(inputs).map((f) => resolve(root, f)));
  const modules = readdirSync(srcDir).filter((f) => f.endsWith(".js"));
  return {
    stray: modules.filter((f) => !held.has(join(srcDir, f)) && !awaiting.has(f)),
    arrived: modules.filter((f) => held.has(join(srcDir, f)) && awaiting.has(f)),
  };
}

// The page script bundled from `entry` (the tests bundle an entry of their own
// that imports the page's start and exposes hooks).
export async function buildPageScript(entry = pageEntry) {
  const shipped = entry === pageEntry;
  let result;
  try {
    result = await esbuild.build({ ...pageOptions, entryPoints: [entry] });
  } catch (err) {
    const messages = err.errors ? await esbuild.formatMessages(err.errors, { kind: "error" }) : [String(err)];
    throw new Error(`the page script does not build:\n${messages.join("")}`);
  }
  const inputs = result.metafile.inputs;
  const problems = [];
  if (shipped) {
    const { stray, arrived } = unimportedSources(inputs);
    if (stray.length) problems.push(`ui/src holds modules that nothing imports: ${stray.join(", ")}`);
    if (arrived.length) problems.push(`ui/build.mjs lists as awaiting their screen modules that the page imports: ${arrived.join(", ")}`);
  }
  for (const cycle of importCycles(inputs)) problems.push(`import cycle: ${cycle.map((f) => relative("ui/src", f)).join(" -> ")}`);
  if (result.warnings.length) problems.push(...(await esbuild.formatMessages(result.warnings, { kind: "warning" })));
  if (problems.length) throw new Error(problems.join("\n"));
  return result.outputFiles[0].contents;
}

// The recogniser's module, loaded by the page only when it first recognises.
// The UMD bundle becomes the value of one constant; `regeneratorRuntime` is
// declared in the wrapper so that the bundle's runtime helper stays inside it
// (a module is strict code: an undeclared name would become a global).
export function buildRecogniserModule() {
  const text = readFileSync(tesseractPath, "utf8").replace(/\n\/\/# sourceMappingURL=.*\s*$/, "\n");
  return (
    "const Tesseract = (() => {\n" +
    "  const module = { exports: {} };\n" +
    "  const exports = module.exports;\n" +
    "  const define = undefined;\n" +
    "  let regeneratorRuntime;\n" +
    text +
    "\n  return module.exports;\n})();\n" +
    "export default Tesseract;\n"
  );
}

// The built scripts by file name (the asset table's paths end in these).
export const builtScripts = {
  "index-mgVtJPhu.js": () => buildPageScript(),
  "tesseract.mjs": async () => buildRecogniserModule(),
};

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const out = process.argv[2];
  const build = out ? builtScripts[basename(out)] : undefined;
  if (!build) {
    console.error(`usage: node ui/build.mjs OUT, OUT's name one of ${Object.keys(builtScripts).join(", ")}`);
    process.exit(2);
  }
  try {
    writeFileSync(out + ".tmp", await build());
  } catch (err) {
    console.error(err.message);
    process.exit(1);
  }
  renameSync(out + ".tmp", out);
}
