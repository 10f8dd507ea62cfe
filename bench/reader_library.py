#!/usr/bin/env python3
"""The document reader and the downloaded-documents screen in the real window
(WebKitGTK): a long law with many marks, and a store of many documents.

Run by hand (it is not a test):

    bench/reader_library.py [--build DIR | --app PATH] [--law-mb N] [--marks N]
                            [--documents N] [--steps N]

The test build of the application (zelvo-test-shell) runs on a private X
display through WebKitWebDriver, as the window tests do, on a home folder
seeded as a ready computer whose vendor service is a loopback server of this
script that answers the reader's document requests with a law of --law-mb
megabytes of HTML (its Markdown too) holding --marks marks, one of them ranked
first. The store under the home folder holds --documents small files in case
folders of ten. It reports, in milliseconds, each from the user's action to
the next painted frame:

  reader fetch   archive_reader called from the page, until its answer;
  reader open    a click on a law link naming an article, until the reader
                 stands at the article (fetch, gate, drawing, first mark);
  step           "›" to the next mark, mean and worst of --steps;
  hide marks     "İşaretleri gizle";
  panel redraw   the search screen drawn again (a scope chip) with the law in
                 its side panel;
  library load   the navigation to "Evraklarım", until the folders stand;
  filter         one change of the filter text: matching every document (all
                 folders unfold), a few, none, and cleared again;
  fold           a folder unfolded by its button.

Only the Python standard library is used; needs xvfb, openbox and
webkit2gtk-driver, like the window tests.
"""

import argparse
import http.server
import json
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time
import urllib.error

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_startup import Desktop, WebDriver, default_app, wait_for  # noqa: E402

KEY = "bench-anahtar"


def make_law(megabytes, marks):
    """A law of numbered articles with `marks` marks spread over it; the middle one is ranked first."""
    target = int(megabytes * 1024 * 1024)
    sentence = ("Kiracı, kira bedelini ve yan giderleri sözleşmede belirlenen zamanda ödemekle yükümlüdür; "
                "aksi hâlde kiraya veren yazılı olarak süre verebilir. ")
    body = sentence * 14
    per_article = len(body) + 80
    articles = max(1, target // per_article)
    html, md = [], []
    placed = 0
    for n in range(1, articles + 1):
        # The marks fall on the articles evenly, a few to an article when they outnumber them.
        here = (n * marks) // articles - ((n - 1) * marks) // articles
        marked = []
        for _ in range(here):
            placed += 1
            rank = ' data-rank="1"' if placed == marks // 2 else ""
            marked.append(f"<mark{rank}>kira bedeli</mark> ")
        html.append(f"<p><b>MADDE {n}</b> – {''.join(marked)}{body}</p>")
        md.append(f"**MADDE {n}** – {body}")
    return {"title": "Türk Borçlar Kanunu (deneme)", "html": "".join(html), "markdown": "\n\n".join(md),
            "marks": placed, "anchor": "kira bedeli"}, articles


class Vendor(http.server.BaseHTTPRequestHandler):
    """The vendor service's document reader on a loopback port."""

    document = b"{}"
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path.startswith("/api/desktop/documents/"):
            data = self.document
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
        elif self.path.startswith("/v1/models"):
            data = b'{"object":"list","data":[{"id":"yerel-model"}]}'
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
        else:
            data = b'{"message":"yok"}'
            self.send_response(404)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        data = b'{"message":"yok"}'
        self.send_response(404)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def seed_home(home, base, documents):
    support = os.path.join(home, "data", "com.vadrizelvo.desktop")
    os.makedirs(support, exist_ok=True)
    store = os.path.join(home, "Belgeler", "Evrak deposu")
    with open(os.path.join(support, "settings.json"), "w", encoding="utf-8") as f:
        json.dump({"provider": "local", "model": "yerel-model", "local_url": f"{base}/v1", "verified_provider": "local",
                   "firm_asked": True, "download_dir": store}, f)
    owners = ["Ayşe Yılmaz", "Mehmet Kaya"]
    payload = b"%PDF-1.4\n" + b"0" * 2000
    for i in range(documents):
        case = f"2024-{i // 10 + 1} Esas"
        folder = os.path.join(store, owners[(i // 10) % 2], "AVUKAT PORTAL", case)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"Evrak {i % 10 + 1} - Dilekçe.pdf"), "wb") as f:
            f.write(payload)


CALL = """
const done = arguments[arguments.length - 1];
window.zelvo.invoke(arguments[0], arguments[1]).then((v) => done({ ok: true }), (e) => done({ ok: false, error: String(e) }));
"""

READY = """
const done = arguments[arguments.length - 1];
const t = setInterval(() => { if (window.zelvo && document.querySelector("[data-nav]")) { clearInterval(t); done(true); } }, 10);
"""

# The time from an action to the frame painted after it: a frame callback,
# then a task after the paint.
PAINTED = "const painted = (t0, then) => requestAnimationFrame(() => setTimeout(() => then(performance.now() - t0), 0));"

FETCH = """
const done = arguments[arguments.length - 1];
const t0 = performance.now();
window.zelvo.invoke("archive_reader", { group: "legislation", id: "tbk", terms: null, madde: null, context: null })
  .then(() => done(performance.now() - t0), (e) => done("failed: " + e));
"""

OPEN = PAINTED + """
const done = arguments[arguments.length - 1];
const link = document.createElement("a");
link.href = "#";
link.setAttribute("data-doc-link", "legislation/tbk");
link.textContent = "TBK m. " + arguments[0];
document.getElementById("screen").prepend(link);
const t0 = performance.now();
link.click();
const look = () => {
  const focus = document.querySelector("#doc-body .doc-focus");
  if (focus) return painted(t0, (ms) => done({ ms, focus: focus.textContent.slice(0, 20), counter: document.getElementById("reader-counter")?.textContent }));
  if (performance.now() - t0 > 120000) return done({ error: document.body.innerText.slice(0, 300) });
  requestAnimationFrame(look);
};
requestAnimationFrame(look);
"""

# Clicks `selector` `n` times, each once the previous click's frame is painted.
CLICKS = PAINTED + """
const done = arguments[arguments.length - 1];
const [selector, n] = arguments;
const times = [];
const one = () => {
  const el = document.querySelector(selector);
  if (!el) return done({ error: "no " + selector });
  const t0 = performance.now();
  el.click();
  painted(t0, (ms) => { times.push(ms); if (times.length < n) one(); else done({ times }); });
};
one();
"""

NAVIGATE = PAINTED + """
const done = arguments[arguments.length - 1];
const [nav, selector] = arguments;
const t0 = performance.now();
document.querySelector(`[data-nav=${nav}]`).click();
const look = () => {
  if (document.querySelector(selector)) return painted(t0, done);
  if (performance.now() - t0 > 120000) return done(-1);
  requestAnimationFrame(look);
};
look();
"""

FILTER = PAINTED + """
const done = arguments[arguments.length - 1];
const field = document.getElementById("library-filter");
field.focus();
field.value = arguments[0];
const t0 = performance.now();
field.dispatchEvent(new Event("input", { bubbles: true }));
painted(t0, (ms) => done({ ms, rows: document.querySelectorAll(".library-doc").length, folders: document.querySelectorAll(".library-folder").length }));
"""


def ready(driver):
    try:
        return driver.run(READY)
    except urllib.error.HTTPError:
        time.sleep(0.2)
        return False


def call(driver, name, args):
    got = driver.run(CALL, [name, args])
    if not got["ok"]:
        raise RuntimeError(f"{name}: {got['error']}")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", help="the build folder holding tests/platform/window/zelvo-test-shell")
    ap.add_argument("--app", help="the test build of the application itself")
    ap.add_argument("--law-mb", type=float, default=3.0)
    ap.add_argument("--marks", type=int, default=2000)
    ap.add_argument("--documents", type=int, default=10000)
    ap.add_argument("--steps", type=int, default=50)
    a = ap.parse_args()
    app = a.app or (os.path.join(a.build, "tests/platform/window/zelvo-test-shell") if a.build
                    else default_app(os.path.dirname(here)))
    if not app or not os.access(app, os.X_OK):
        sys.exit("no test build of the application: build the target zelvo-test-shell, or name it with --app")
    for tool in ("Xvfb", "openbox", "WebKitWebDriver"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing")
    app = os.path.abspath(app)

    law, articles = make_law(a.law_mb, a.marks)
    Vendor.document = json.dumps(law, ensure_ascii=False).encode()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Vendor)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    desktop = Desktop()
    home = tempfile.mkdtemp(prefix="home-", dir=desktop.root)
    seed_home(home, base, a.documents)
    env = desktop.environment(home)
    env["ZELVO_BASE_URL"] = base
    driver = WebDriver(env)
    r = {}
    try:
        driver.start_session(app)
        wait_for(lambda: ready(driver), 30, "the page")
        call(driver, "test_seed_keychain", {"entries": {"mcp_key": KEY, "profile": json.dumps({"name": "Av. Deneme"})}})
        driver.run("location.reload(); arguments[0](true);")
        time.sleep(0.5)
        wait_for(lambda: ready(driver), 30, "the page after the reload")

        # The reader as the chat's drawer, from the account screen's layout.
        r["fetch"] = [driver.run(FETCH) for _ in range(3)]
        article = articles * 3 // 4
        opened = driver.run(OPEN, [article])
        if "error" in opened:
            raise RuntimeError(f"the reader did not open: {opened['error']}")
        r["open"] = opened
        r["step"] = driver.run(CLICKS, ["[data-reader=next]", a.steps])["times"]
        r["hide"] = driver.run(CLICKS, ["[data-reader=marks]", 2])["times"]
        # The same document as the search screen's side panel, drawn again by a chip.
        driver.run(NAVIGATE, ["search", "#search-form"])
        reopened = driver.run(OPEN, [article // 2])
        if "error" in reopened:
            raise RuntimeError(f"the panel did not open: {reopened['error']}")
        r["panel"] = driver.run(CLICKS, ["label:has(> #search-scope-mevzuat)", 4])["times"]

        r["library"] = driver.run(NAVIGATE, ["library", ".library-folder"])
        r["filter"] = [(q, driver.run(FILTER, [q])) for q in ("dilekçe", "2024-17 esas", "bulunmayan", "")]
        r["fold"] = driver.run(CLICKS, ["#library-fold-0", 2])["times"]
    finally:
        driver.close()
        desktop.close()
        server.shutdown()

    print(f"\nReader and downloaded documents in WebKitGTK: {app}")
    print(f"law of {len(law['html']) / 1048576:.1f} MB HTML, {articles} articles, {law['marks']} marks; "
          f"a store of {a.documents} documents\n")
    print("reader fetch    " + " ".join(f"{v:.0f}" if isinstance(v, float) else str(v) for v in r["fetch"]) + " ms")
    print(f"reader open     {r['open']['ms']:.0f} ms (at «{r['open']['focus']}», mark {r['open']['counter']})")
    print(f"step            mean {statistics.mean(r['step']):.1f} ms, worst {max(r['step']):.1f} ms over {len(r['step'])}")
    print("hide marks      " + " ".join(f"{v:.1f}" for v in r["hide"]) + " ms (hide, show)")
    print("panel redraw    " + " ".join(f"{v:.1f}" for v in r["panel"]) + " ms")
    print(f"library load    {r['library']:.0f} ms")
    for q, f in r["filter"]:
        print(f"filter {json.dumps(q, ensure_ascii=False):16} {f['ms']:.0f} ms ({f['folders']} folders, {f['rows']} rows shown)")
    print("fold            " + " ".join(f"{v:.1f}" for v in r["fold"]) + " ms (unfold, fold)")


if __name__ == "__main__":
    main()
