#!/usr/bin/env python3
"""A UYAP case's document list in the real window (WebKitGTK): a case of many
documents with attachments, filtered, sorted and ticked.

Run by hand (it is not a test):

    bench/case_documents.py [--build DIR | --app PATH] [--documents N]
                            [--attachments N] [--repeat N]

The test build of the application (zelvo-test-shell) runs on a private X
display through WebKitWebDriver, as the window tests do, on a home folder
seeded as a ready computer. Its UYAP client is pointed (test_uyap_setup) at a
loopback server of this script that plays the lawyer portal and the
e-signature application: one case whose document tree holds --documents
documents in four folders, every third with --attachments attachments. The
script signs in with a PIN, searches and opens the case, then reports in
milliseconds, each from the user's action to the next painted frame:

  open           "Aç" until the case panel stands (the portal's answer
                 included, paced by the client's lowest gap);
  documents      the "Evraklar" tab drawn (its first part of rows);
  scroll to end  the table scrolled to its end until its next part stands;
  filter         one change of the filter text: matching every document, a
                 few, none, and cleared again;
  sort           "Evrak" ascending, descending, then "Tarih";
  tick           a parent ticked (its attachments with it), mean of --repeat;
  select all     "Tümünü seç" on and off.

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
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_startup import Desktop, WebDriver, default_app, wait_for  # noqa: E402

KEY = "bench-anahtar"
KINDS = ["Dava Dilekçesi", "Cevap Dilekçesi", "Tebligat Mazbatası", "Bilirkişi Raporu", "Ara Karar", "Duruşma Tutanağı", "Müzekkere"]
FOLDERS = ["Dava Dosyası", "Gelen Evrak", "Giden Evrak", "Tebligatlar"]


def document_tree(documents, attachments):
    """The portal's document tree: `documents` documents, every third with attachments."""
    tree = {f: [] for f in FOLDERS}
    for i in range(documents):
        day = 1 + i % 28
        month = 1 + (i // 28) % 12
        record = {
            "evrakId": 100000 + i,
            "tur": KINDS[i % len(KINDS)],
            "aciklama": f"Açıklama {i} — {'ödeme emri' if i % 11 == 0 else 'evrak'}",
            "sistemeGonderildigiTarih": f"{2020 + i % 5}-{month:02d}-{day:02d} 10:{i % 60:02d}:00",
        }
        if i % 3 == 0:
            record["ekEvrakListesi"] = [{"evrakId": 900000 + i * 10 + n, "sira": n + 1, "ekTuru": f"Ek türü {n + 1}"} for n in range(attachments)]
        tree[FOLDERS[i % len(FOLDERS)]].append(record)
    return {"tumEvraklar": tree}


class Portal(http.server.BaseHTTPRequestHandler):
    """The lawyer portal and the e-signature application on one loopback port."""

    tree = b"{}"
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, data, status=200, cookie=None):
        body = data if isinstance(data, bytes) else json.dumps(data, ensure_ascii=False).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json;charset=UTF-8")
        if cookie:
            self.send_header("Set-Cookie", cookie)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        if path == "/api/v1/signature/getCertificates":
            self.reply({"metadata": {"STATUS": "SUCCESS"}, "data": [{"terminalName": "Okuyucu", "certificates": [{"certificateId": "c1", "subject": "DENEME AVUKAT"}]}]})
        elif path == "/web1.uyap":
            self.reply({"success": True}, cookie="JSESSIONID=bench; Path=/")
        elif path.startswith("/v1/models"):
            self.reply({"object": "list", "data": [{"id": "yerel-model"}]})
        else:
            self.reply({"message": "yok"}, 404)

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        path = urllib.parse.urlsplit(self.path).path
        if path == "/api/v1/signature/sign":
            self.reply({"metadata": {"STATUS": "SUCCESS"}, "data": {"signedData": "imza", "txId": "1"}})
        elif path == "/login.uyap":
            self.reply(b"", cookie="UYAP_OTURUM=bench; Path=/")
        elif path == "/kullanici_bilgileri.uyap":
            self.reply({"adi": "Deneme", "soyadi": "Avukat"})
        elif path == "/avukat_mahkemeleri_sorgula.ajx":
            self.reply([])
        elif path == "/search_phrase_detayli.ajx":
            self.reply([[{"dosyaId": 7001, "birimAdi": "İstanbul 1. Asliye Hukuk Mahkemesi", "dosyaNo": "2020/1 Esas", "dosyaDurumKod": 0, "dosyaAcilisTarihi": "02.01.2020"}]])
        elif path == "/dosya_islem_turleri_sorgula_brd.ajx":
            self.reply("evrak_bilgileri")
        elif path == "/list_dosya_evraklar.ajx":
            self.reply(self.tree)
        else:
            self.reply({"message": "yok"}, 404)


def seed_home(home, base):
    support = os.path.join(home, "data", "com.vadrizelvo.desktop")
    os.makedirs(support, exist_ok=True)
    with open(os.path.join(support, "settings.json"), "w", encoding="utf-8") as f:
        json.dump({"provider": "local", "model": "yerel-model", "local_url": f"{base}/v1", "verified_provider": "local", "firm_asked": True}, f)


CALL = """
const done = arguments[arguments.length - 1];
window.zelvo.invoke(arguments[0], arguments[1]).then((v) => done({ ok: true }), (e) => done({ ok: false, error: String(e) }));
"""

# The bridge alone (a computer not yet set up shows the setup wizard, which
# has no navigation), then the layout once the seeded home is read.
BRIDGE = """
const done = arguments[arguments.length - 1];
const t = setInterval(() => { if (window.zelvo && document.readyState === "complete") { clearInterval(t); done(true); } }, 10);
"""

READY = """
const done = arguments[arguments.length - 1];
const t = setInterval(() => { if (window.zelvo && document.querySelector("[data-nav]")) { clearInterval(t); done(true); } }, 10);
"""

# The time from an action to the frame painted after it: a frame callback,
# then a task after the paint.
PAINTED = "const painted = (t0, then) => requestAnimationFrame(() => setTimeout(() => then(performance.now() - t0), 0));"

# Clicks `selector`, then waits until `until` is on the page and the frame after is painted.
CLICK_UNTIL = PAINTED + """
const done = arguments[arguments.length - 1];
const [selector, until] = arguments;
const el = document.querySelector(selector);
if (!el) return done({ error: "no " + selector });
const t0 = performance.now();
el.click();
const look = () => {
  if (document.querySelector(until)) return painted(t0, (ms) => done({ ms, rows: document.querySelectorAll("#doc-list tr[data-key]").length }));
  if (performance.now() - t0 > 120000) return done({ error: document.body.innerText.slice(0, 300) });
  requestAnimationFrame(look);
};
look();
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
  painted(t0, (ms) => { times.push(ms); if (times.length < n) one(); else done({ times, first: document.querySelector("#doc-list tbody tr")?.dataset.key }); });
};
one();
"""

# Scrolls the table to its end until the next part of the rows stands.
SCROLL = PAINTED + """
const done = arguments[arguments.length - 1];
const box = document.querySelector("#doc-list .case-table-box");
const before = document.querySelectorAll("#doc-list tr[data-key]").length;
const t0 = performance.now();
box.scrollTop = box.scrollHeight;
const look = () => {
  const now = document.querySelectorAll("#doc-list tr[data-key]").length;
  if (now > before) return painted(t0, (ms) => done({ ms, rows: now }));
  if (performance.now() - t0 > 60000) return done({ error: "no more rows" });
  requestAnimationFrame(look);
};
look();
"""

FILTER = PAINTED + """
const done = arguments[arguments.length - 1];
const field = document.getElementById("doc-filter");
field.focus();
field.value = arguments[0];
const t0 = performance.now();
field.dispatchEvent(new Event("input", { bubbles: true }));
painted(t0, (ms) => done({ ms, rows: document.querySelectorAll("#doc-list tr[data-key]").length }));
"""

LOGIN = """
const done = arguments[arguments.length - 1];
const pin = document.getElementById("uyap-pin");
pin.value = "1234";
document.getElementById("uyap-login-submit").click();
const t = setInterval(() => { if (document.getElementById("uyap-head")) { clearInterval(t); done(true); } }, 20);
"""


def ready(driver, script=READY):
    try:
        return driver.run(script)
    except urllib.error.HTTPError:
        time.sleep(0.2)
        return False


def call(driver, name, args):
    got = driver.run(CALL, [name, args])
    if not got["ok"]:
        raise RuntimeError(f"{name}: {got['error']}")


def present(driver, selector):
    return driver.run("arguments[arguments.length - 1](!!document.querySelector(arguments[0]));", [selector])


def checked(got):
    if "error" in got:
        raise RuntimeError(got["error"])
    return got


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", help="the build folder holding tests/platform/window/zelvo-test-shell")
    ap.add_argument("--app", help="the test build of the application itself")
    ap.add_argument("--documents", type=int, default=1000)
    ap.add_argument("--attachments", type=int, default=3)
    ap.add_argument("--repeat", type=int, default=10)
    a = ap.parse_args()
    app = a.app or (os.path.join(a.build, "tests/platform/window/zelvo-test-shell") if a.build
                    else default_app(os.path.dirname(here)))
    if not app or not os.access(app, os.X_OK):
        sys.exit("no test build of the application: build the target zelvo-test-shell, or name it with --app")
    for tool in ("Xvfb", "openbox", "WebKitWebDriver"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing")
    app = os.path.abspath(app)

    Portal.tree = json.dumps(document_tree(a.documents, a.attachments), ensure_ascii=False).encode()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Portal)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    desktop = Desktop()
    home = tempfile.mkdtemp(prefix="home-", dir=desktop.root)
    seed_home(home, base)
    env = desktop.environment(home)
    env["ZELVO_BASE_URL"] = base
    driver = WebDriver(env)
    r = {}
    try:
        driver.start_session(app)
        wait_for(lambda: ready(driver, BRIDGE), 30, "the page")
        call(driver, "test_seed_keychain", {"entries": {"mcp_key": KEY, "profile": json.dumps({"name": "Av. Deneme"})}})
        call(driver, "test_uyap_setup", {"portal": base, "esign": base})
        driver.run("location.reload(); arguments[0](true);")
        time.sleep(0.5)
        wait_for(lambda: ready(driver), 30, "the page after the reload")

        driver.run("document.querySelector('[data-nav=uyap]').click(); arguments[0](true);")
        wait_for(lambda: present(driver, "#uyap-login-form"), 60, "the UYAP login")
        driver.run(LOGIN)
        driver.run("document.getElementById('uyap-search-submit').click(); arguments[0](true);")
        wait_for(lambda: present(driver, '[data-open-case="0"]:not([disabled])'), 60, "the case list")

        r["open"] = checked(driver.run(CLICK_UNTIL, ['[data-open-case="0"]', "#uyap-case .case-head"]))
        r["documents"] = checked(driver.run(CLICK_UNTIL, ["[data-case-tab=evrak_bilgileri]", "#doc-list"]))
        r["scroll"] = [checked(driver.run(SCROLL)) for _ in range(3)]
        r["filter"] = [(q, checked(driver.run(FILTER, [q]))) for q in ("evrak", "ödeme emri", "bulunmayan", "")]
        r["sort"] = [(column, checked(driver.run(CLICKS, [f'.doc-sort[data-sort="{column}"]', n])))
                     for column, n in (("tur", 2), ("tarih", 1))]
        r["tick"] = checked(driver.run(CLICKS, ['#doc-list tr[data-key]:has(+ .doc-attachment) .doc-check', a.repeat]))["times"]
        r["all"] = checked(driver.run(CLICKS, ["#doc-select-all", 2]))["times"]
    finally:
        driver.close()
        desktop.close()
        server.shutdown()

    with_attachments = (a.documents + 2) // 3
    print(f"\nA UYAP case's document list in WebKitGTK: {app}")
    print(f"{a.documents} documents, {with_attachments} of them with {a.attachments} attachments "
          f"({a.documents + with_attachments * a.attachments} rows)\n")
    print(f"open            {r['open']['ms']:.0f} ms (the portal's answer included)")
    print(f"documents       {r['documents']['ms']:.0f} ms ({r['documents']['rows']} rows drawn)")
    print("scroll to end   " + " ".join(f"{s['ms']:.0f}" for s in r["scroll"]) + f" ms (to {r['scroll'][-1]['rows']} rows)")
    for q, f in r["filter"]:
        print(f"filter {json.dumps(q, ensure_ascii=False):14} {f['ms']:.0f} ms ({f['rows']} rows drawn)")
    for column, s in r["sort"]:
        print(f"sort {column:6}     " + " ".join(f"{v:.0f}" for v in s["times"]) + f" ms (first row {s['first']})")
    print(f"tick            mean {statistics.mean(r['tick']):.0f} ms, worst {max(r['tick']):.0f} ms over {len(r['tick'])}")
    print("select all      " + " ".join(f"{v:.0f}" for v in r["all"]) + " ms (on, off)")


if __name__ == "__main__":
    main()
