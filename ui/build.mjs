// Joins the interface's sources and DOMPurify into the one page script that
// the asset table serves as /assets/index-mgVtJPhu.js.
//
//   node ui/build.mjs OUT      writes the script to OUT
//
// The sources share one module scope, in the order below: later files use the
// helpers of earlier ones, and start.js, last, runs the start-up. DOMPurify and
// the recogniser's page side (tesseract.js; its worker, core and model are
// files of their own under /ocr/) are wrapped so that each lands in its
// constant, `DOMPurify` and `Tesseract`, and nowhere else (no global of the
// window).
import { readFileSync, writeFileSync, readdirSync, renameSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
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
  const parts = [wrapped("DOMPurify", purifyPath), wrapped("Tesseract", tesseractPath)];
  for (const name of sources) parts.push(`// ---- ${name}\n`, readFileSync(join(srcDir, name), "utf8"), "\n");
  for (const file of extra) parts.push(`// ---- ${file}\n`, readFileSync(file, "utf8"), "\n");
  return parts.join("");
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const out = process.argv[2];
  if (!out) {
    console.error("usage: node ui/build.mjs OUT");
    process.exit(2);
  }
  writeFileSync(out + ".tmp", buildScript());
  renameSync(out + ".tmp", out);
}
