// Writes the page's two built scripts that the asset table serves:
//   /assets/index-mgVtJPhu.js  the interface's sources and DOMPurify joined
//                              into the one page script;
//   /assets/tesseract.mjs      the recogniser's page side (tesseract.js) as a
//                              module of its own, which the page imports on its
//                              first recognition (its worker, core and model
//                              are files of their own under /ocr/).
//
//   node ui/build.mjs OUT      writes to OUT the script its file name names
//
// The sources share one module scope, in the order below: later files use the
// helpers of earlier ones, and start.js, last, runs the start-up. DOMPurify and
// tesseract.js are wrapped so that each lands in its constant, `DOMPurify` and
// the module's default export, and nowhere else (no global of the window).
import { readFileSync, writeFileSync, readdirSync, renameSync } from "node:fs";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

export const sources = [
  "html.js",
  "markdown.js",
  "articles.js",
  "dates.js",
  "core.js",
  "flash.js",
  "rule_form.js",
  "cards.js",
  "layout.js",
  "screens.js",
  "guides.js",
  "firm_form.js",
  "settings.js",
  "chat_log.js",
  "chat.js",
  "ocr.js",
  "start.js",
];

export const purifyPath = join(here, "node_modules", "dompurify", "dist", "purify.min.js");
export const tesseractPath = join(here, "node_modules", "tesseract.js", "dist", "tesseract.min.js");

// A UMD bundle as the value of one constant. `regeneratorRuntime` is declared
// in the wrapper so that the bundle's runtime helper stays inside it too.
function wrapped(name, path) {
  const text = readFileSync(path, "utf8").replace(/\n\/\/# sourceMappingURL=.*\s*$/, "\n");
  return (
    `const ${name} = (() => {\n` +
    "  const module = { exports: {} };\n" +
    "  const exports = module.exports;\n" +
    "  const define = undefined;\n" +
    "  let regeneratorRuntime;\n" +
    text +
    "\n  return module.exports;\n})();\n"
  );
}

// The joined script; `extra` are further files (tests add their hooks this way).
export function buildScript(extra = []) {
  const srcDir = join(here, "src");
  const listed = new Set(sources);
  const stray = readdirSync(srcDir).filter((f) => f.endsWith(".js") && !listed.has(f));
  if (stray.length) throw new Error(`ui/src holds scripts that ui/build.mjs does not join: ${stray.join(", ")}`);
  const parts = [wrapped("DOMPurify", purifyPath)];
  for (const name of sources) parts.push(`// ---- ${name}\n`, readFileSync(join(srcDir, name), "utf8"), "\n");
  for (const file of extra) parts.push(`// ---- ${file}\n`, readFileSync(file, "utf8"), "\n");
  return parts.join("");
}

// The recogniser's module, loaded by the page only when it first recognises.
export function buildRecogniserModule() {
  return wrapped("Tesseract", tesseractPath) + "export default Tesseract;\n";
}

// The built scripts by file name (the asset table's paths end in these).
export const builtScripts = {
  "index-mgVtJPhu.js": () => buildScript(),
  "tesseract.mjs": buildRecogniserModule,
};

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const out = process.argv[2];
  const build = out ? builtScripts[basename(out)] : undefined;
  if (!build) {
    console.error(`usage: node ui/build.mjs OUT, OUT's name one of ${Object.keys(builtScripts).join(", ")}`);
    process.exit(2);
  }
  writeFileSync(out + ".tmp", build());
  renameSync(out + ".tmp", out);
}
