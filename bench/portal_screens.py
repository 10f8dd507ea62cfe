#!/usr/bin/env python3
"""The citizen portal's document tree and the UETS message list in the real
window (WebKitGTK): a case whose tree is many pages of many files, and a UETS
folder of thousands of messages.

Run by hand (it is not a test):

    bench/portal_screens.py [--build DIR | --app PATH] [--pages N]
                            [--files N] [--messages N] [--repeat N]

The test build of the application (zelvo-test-shell) runs on a private X
display through WebKitWebDriver, as the window tests do, on a home folder
seeded as a ready computer. Two loopback servers of this script play the
services:

  * over TLS (a certificate made with openssl for the test hosts, given to
    test_portal_setup), the citizen portal and the e-Devlet sign-in: one case
    whose document tree is --pages pages holding --files files in all, each
    file with its tooltip;
  * over plain http (test_uets_setup), UETS: one folder of --messages
    messages, handed out 300 a request as the service does, and their
    details.

The script signs in to each and reports in milliseconds, each from the
user's action to the next painted frame:

  citizen open     "Aç" until the case's documents stand (every page of the
                   tree forwarded by the backend, paced by the portals' lowest
                   gap, and read by the page);
  citizen filter   one change of the filter text: matching every file, a
                   few, none, and cleared again;
  citizen scroll   the table scrolled to its end until its next part stands;
  citizen all      "Tümünü seç" on and off;
  uets sign-in     the code sent until the folder's messages stand (the
                   folder list and every page of messages included);
  uets reload      "Yenile" until the list stands again;
  uets scroll      the list scrolled to its end until its next part stands;
  uets open        "Aç" on a message until its panel stands, mean of --repeat;
  uets close       "Kapat" on the panel, mean of --repeat.

Only the Python standard library and the openssl program are used; needs
xvfb, openbox and webkit2gtk-driver, like the window tests.
"""

import argparse
import http.server
import json
import os
import shutil
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from case_documents import KEY, ready, call, present, seed_home  # noqa: E402
from shell_startup import Desktop, WebDriver, default_app, wait_for  # noqa: E402

CITIZEN = "vatandas.uyap.localhost"
EDEVLET = "giris.edevlet.localhost"
FOLDERS = ["Dava Dosyası", "Gelen Evrak", "Giden Evrak", "Tebligatlar", "Karar"]
KINDS = ["Dava Dilekçesi", "Cevap Dilekçesi", "Tebligat Mazbatası", "Bilirkişi Raporu", "Ara Karar"]
UETS_PAGE = 300
TCKN, PASSWORD, CODE, TOKEN = "12345678901", "uets-parola", "654321", "uets-jetonu"


def tree_page(page, pages, files):
    """One page of the citizen portal's document tree: its share of `files` files in folders."""
    per = (files + pages - 1) // pages
    first, last = (page - 1) * per, min(files, page * per)
    groups = {f: [] for f in FOLDERS}
    for i in range(first, last):
        day, month = 1 + i % 28, 1 + (i // 28) % 12
        tip = (f"<div>Türü: {KINDS[i % len(KINDS)]}</div><div>Evrakın Onaylandığı Tarih: {day:02d}/{month:02d}/2024</div>"
               f"<div>Açıklama: Evrak {i} {'ödeme emri' if i % 11 == 0 else 'ek'}</div>")
        tip = tip.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
        groups[FOLDERS[i % len(FOLDERS)]].append(f'<li><span class="file" evrak_id="{500000 + i}" title="{tip}">Evrak {i}</span></li>')
    body = "".join(f'<li><span class="folder">{name}</span><ul>{"".join(items)}</ul></li>' for name, items in groups.items() if items)
    return f"<script>var dosyaId = '9001'; var pageTotal = {pages};</script><ul>{body}</ul>".encode()


def uets_message(i):
    day = 1 + i % 28
    return {"messages_id": f"m-{i}", "subject": f"Tebligat {i} — İstanbul {1 + i % 40}. Asliye Hukuk Mahkemesi [2024/{i} Esas]",
            "sender_name": f"İstanbul {1 + i % 40}. Asliye Hukuk Mahkemesi", "inserttime": f"2024-{1 + i % 12:02d}-{day:02d} {i % 24:02d}:15:00",
            "folders_id": 7}


class Services(http.server.BaseHTTPRequestHandler):
    """The citizen portal and e-Devlet (over TLS), UETS and the local model (plain), by path and host."""

    protocol_version = "HTTP/1.1"
    pages = 20
    files = 5000
    messages = 3000
    tls_port = 0

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", kind="text/html; charset=utf-8", headers=()):
        data = body if isinstance(body, bytes) else json.dumps(body, ensure_ascii=False).encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def json(self, body):
        self.reply(200, body, "application/json;charset=UTF-8")

    def https(self, host, path):
        return f"https://{host}:{self.tls_port}{path}"

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        host = (self.headers.get("Host") or "").split(":")[0]
        path = url.path
        if path.startswith("/v1/models"):
            self.json({"object": "list", "data": [{"id": "yerel-model"}]})
        elif host == CITIZEN and path == "/main/vatandas/giris.jsp":
            self.reply(302, headers=[("Location", self.https(EDEVLET, "/giris"))])
        elif host == EDEVLET and path == "/giris":
            self.reply(302, headers=[("Location", self.https(CITIZEN, "/main/login.uyap?code=e-devlet-kodu"))])
        elif host == CITIZEN and path == "/main/login.uyap":
            self.reply(200, "<!doctype html><title>Yönlendiriliyor</title>".encode())
        elif host == CITIZEN and path == "/":
            self.reply(302, headers=[("Location", "/main/vatandas/index.jsp"), ("Set-Cookie", "JSESSIONID=bench; Path=/; Secure; HttpOnly")])
        elif host == CITIZEN and path == "/main/vatandas/index.jsp":
            self.reply(200, "<!doctype html><title>Vatandaş</title>".encode())
        elif path == "/uets/v1/folders":
            self.json([{"folder_id": 7, "folder_name": "Gelen Kutusu", "total_count": self.messages}])
        elif path == "/uets/v1/messages":
            start = int(query.get("start", "0"))
            count = int(query.get("count", str(UETS_PAGE)))
            self.json([uets_message(i) for i in range(start, min(self.messages, start + count))])
        elif path.startswith("/uets/v1/messages/") and path.endswith("/evidence"):
            self.json([{"event": "Acceptance", "time": "2024-02-28 10:00:00"}, {"event": "Delivery", "time": "2024-03-01 09:00:00"}])
        elif path.startswith("/uets/v1/messages/"):
            self.json({"Belgeler": [{"BelgeId": "p-1", "DosyaAdi": "Karar.pdf",
                                     "Ekler": [{"Id": f"p-{n}", "DosyaAdi": f"Ek-{n}.pdf", "SiraNo": n} for n in range(2, 6)]}]})
        else:
            self.reply(204)

    def do_POST(self):
        raw = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        path = urllib.parse.urlsplit(self.path).path
        base = "/main/jsp/vatandas/"
        if path == "/uets/v1/clients/_authentication":
            body = json.loads(raw or b"{}")
            if "validation_code" in body:
                self.json({"access_token": TOKEN})
            else:
                self.json({"message": "Kod gönderildi.", "mobile": "5** *** ** 12", "email": "a***@b.com"})
            return
        form = dict(urllib.parse.parse_qsl(raw.decode()))
        if path == base + "vatandas_dosyalari_sorgula.ajx":
            record = ("<VatandasGenelDVO><dosyaId>9001</dosyaId><birimAdi>Ankara 2. Asliye Hukuk Mahkemesi</birimAdi><esasNo>2024/77</esasNo>"
                      "<rol>Davacı</rol><dosyaAcilisTarihi>2024-02-01 09:00:00</dosyaAcilisTarihi></VatandasGenelDVO>") if form.get("yargiTuru") == "1" else ""
            self.reply(200, f'<?xml version="1.0" encoding="UTF-8"?><root>{record}</root>'.encode(), "text/xml; charset=utf-8")
        elif path == base + "dosya_evrak_bilgileri_brd.ajx":
            self.reply(200, tree_page(int(form.get("pageNumber", "1")), self.pages, self.files))
        elif path == base + "dosya_ayrinti_bilgileri_brd.ajx":
            self.reply(200, "<table><tr><td>Dava Türleri:</td><td>Alacak</td></tr></table>".encode())
        elif path == base + "dosya_taraf_bilgileri_brd.ajx":
            self.reply(200, "<table><tr><th>Rol</th><th>Adı</th></tr><tr><td>Davacı</td><td>Ali Kaya</td></tr></table>".encode())
        else:
            self.reply(204)


def certificate(folder):
    """A self-signed certificate for the test hosts, made by openssl: (cert file, key file, PEM text)."""
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN={CITIZEN}",
                    "-addext", f"subjectAltName=DNS:{CITIZEN},DNS:{EDEVLET}", "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(cert, encoding="ascii") as f:
        return cert, key, f.read()


# Clicks arguments[0] (or runs no click when it is null) and leaves in
# window.__bench the milliseconds until arguments[1] is on the page and the
# frame after it is painted.
TIMED = """
const done = arguments[arguments.length - 1];
const [selector, until, limit] = arguments;
window.__bench = null;
const t0 = performance.now();
if (selector) {
  const el = document.querySelector(selector);
  if (!el) { window.__bench = { error: "no " + selector }; return done(true); }
  el.click();
}
const look = () => {
  if (document.querySelector(until))
    return requestAnimationFrame(() => setTimeout(() => { window.__bench = { ms: performance.now() - t0, rows: document.querySelectorAll("#doc-list tr[data-key], #uets-messages [data-open-message]").length }; }, 0));
  if (performance.now() - t0 > limit) { window.__bench = { error: document.body.innerText.slice(0, 300) }; return; }
  requestAnimationFrame(look);
};
look();
done(true);
"""

FILTER = """
const done = arguments[arguments.length - 1];
const field = document.getElementById("doc-filter");
field.focus();
field.value = arguments[0];
const t0 = performance.now();
field.dispatchEvent(new Event("input", { bubbles: true }));
requestAnimationFrame(() => setTimeout(() => done({ ms: performance.now() - t0, rows: document.querySelectorAll("#doc-list tr[data-key]").length }), 0));
"""

# Scrolls the box arguments[0] to its end until more of the rows arguments[1] stand.
SCROLL = """
const done = arguments[arguments.length - 1];
const [boxSelector, rowSelector] = arguments;
const box = document.querySelector(boxSelector);
const before = document.querySelectorAll(rowSelector).length;
const t0 = performance.now();
box.scrollTop = box.scrollHeight;
const look = () => {
  const now = document.querySelectorAll(rowSelector).length;
  if (now > before) return requestAnimationFrame(() => setTimeout(() => done({ ms: performance.now() - t0, rows: now }), 0));
  if (performance.now() - t0 > 30000) return done({ error: "no more rows" });
  requestAnimationFrame(look);
};
look();
"""


def timed(driver, selector, until, limit=300):
    driver.run(TIMED, [selector, until, limit * 1000])
    got = wait_for(lambda: driver.run("arguments[0](window.__bench);"), limit + 5, f"{until} after {selector}")
    if "error" in got:
        raise RuntimeError(got["error"])
    return got


def checked(got):
    if "error" in got:
        raise RuntimeError(got["error"])
    return got


def type_into(driver, selector, value):
    driver.run("const e = document.querySelector(arguments[0]); e.value = arguments[1]; e.dispatchEvent(new Event('input', { bubbles: true })); arguments[2](true);",
               [selector, value])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", help="the build folder holding tests/platform/window/zelvo-test-shell")
    ap.add_argument("--app", help="the test build of the application itself")
    ap.add_argument("--pages", type=int, default=20)
    ap.add_argument("--files", type=int, default=5000)
    ap.add_argument("--messages", type=int, default=3000)
    ap.add_argument("--repeat", type=int, default=5)
    a = ap.parse_args()
    app = a.app or (os.path.join(a.build, "tests/platform/window/zelvo-test-shell") if a.build
                    else default_app(os.path.dirname(here)))
    if not app or not os.access(app, os.X_OK):
        sys.exit("no test build of the application: build the target zelvo-test-shell, or name it with --app")
    for tool in ("Xvfb", "openbox", "WebKitWebDriver", "openssl"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing")
    app = os.path.abspath(app)
    Services.pages, Services.files, Services.messages = a.pages, a.files, a.messages

    desktop = Desktop()
    cert, key, pem = certificate(desktop.root)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    tls = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Services)
    tls.socket = context.wrap_socket(tls.socket, server_side=True)
    plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Services)
    Services.tls_port = tls.server_address[1]
    for server in (tls, plain):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{plain.server_address[1]}"
    home = tempfile.mkdtemp(prefix="home-", dir=desktop.root)
    seed_home(home, base)
    env = desktop.environment(home)
    env["ZELVO_BASE_URL"] = base
    driver = WebDriver(env)
    r = {}
    try:
        driver.start_session(app)
        # Not ready yet, the page shows the setup wizard: the bridge is enough.
        wait_for(lambda: driver.run("arguments[0](!!window.zelvo && document.readyState === 'complete');"), 30, "the page")
        call(driver, "test_seed_keychain", {"entries": {"mcp_key": KEY, "profile": json.dumps({"name": "Av. Deneme"})}})
        host = f"{CITIZEN}:{Services.tls_port}"
        call(driver, "test_portal_setup", {"uyapDomain": "uyap.localhost", "edevletDomain": "edevlet.localhost", "citizenHost": host,
                                           "mediatorHost": host, "expertHost": host, "certificate": pem, "trust": [CITIZEN, EDEVLET]})
        call(driver, "test_uets_setup", {"apiBase": f"{base}/uets/v1"})
        driver.run("location.reload(); arguments[0](true);")
        time.sleep(0.5)
        wait_for(lambda: ready(driver), 30, "the page after the reload")

        # The citizen portal: sign in, list, open the case.
        driver.run("document.querySelector('[data-nav=uyap]').click(); arguments[0](true);")
        driver.run("document.querySelector('[data-tab=vatandas]').click(); arguments[0](true);")
        wait_for(lambda: present(driver, "#portal-login-button"), 60, "the citizen portal's sign-in")
        driver.run("document.getElementById('portal-login-button').click(); arguments[0](true);")
        wait_for(lambda: present(driver, '[data-open-case="0"]:not([disabled])'), 180, "the citizen's case list")
        r["open"] = timed(driver, '[data-open-case="0"]', "#doc-list tr[data-key]")
        r["filter"] = [(q, checked(driver.run(FILTER, [q]))) for q in ("evrak", "ödeme emri", "bulunmayan", "")]
        r["scroll"] = [checked(driver.run(SCROLL, ["#doc-list .case-table-box", "#doc-list tr[data-key]"])) for _ in range(3)]
        r["all"] = [timed(driver, "#doc-select-all", "#doc-select-all:checked" if n == 0 else "#doc-select-all:not(:checked)")["ms"] for n in range(2)]

        # UETS: sign in with the code, reload, open and close messages.
        driver.run("document.querySelector('[data-tab=uets]').click(); arguments[0](true);")
        wait_for(lambda: present(driver, "#uets-login-form"), 60, "the UETS sign-in")
        type_into(driver, "#uets-tckn", TCKN)
        type_into(driver, "#uets-password", PASSWORD)
        driver.run("document.getElementById('uets-login-submit').click(); arguments[0](true);")
        wait_for(lambda: present(driver, "#uets-code"), 60, "the code form")
        type_into(driver, "#uets-code", CODE)
        r["signin"] = timed(driver, "#uets-code-submit", '[data-open-message="m-0"]:not([disabled])')
        r["reload"] = timed(driver, "#uets-reload", '#uets-reload:not([disabled])')
        r["uets_scroll"] = [checked(driver.run(SCROLL, ["#uets-messages .case-table-box", "[data-open-message]"])) for _ in range(3)]
        r["uets_open"], r["uets_close"] = [], []
        for n in range(a.repeat):
            i = (n * 97) % r["uets_scroll"][-1]["rows"]
            r["uets_open"].append(timed(driver, f'[data-open-message="m-{i}"]', "#uets-message-close")["ms"])
            r["uets_close"].append(timed(driver, "#uets-message-close", "#uets:not(:has(#uets-message-close))")["ms"])
    finally:
        driver.close()
        desktop.close()
        tls.shutdown()
        plain.shutdown()

    print(f"\nThe citizen portal's tree and the UETS list in WebKitGTK: {app}")
    print(f"a tree of {a.pages} pages, {a.files} files; a UETS folder of {a.messages} messages\n")
    print(f"citizen open    {r['open']['ms']:.0f} ms ({a.pages} pages forwarded and read, {r['open']['rows']} rows drawn)")
    for q, f in r["filter"]:
        print(f"citizen filter {json.dumps(q, ensure_ascii=False):14} {f['ms']:.0f} ms ({f['rows']} rows drawn)")
    print("citizen scroll  " + " ".join(f"{s['ms']:.0f}" for s in r["scroll"]) + f" ms (to {r['scroll'][-1]['rows']} rows)")
    print("citizen all     " + " ".join(f"{v:.0f}" for v in r["all"]) + " ms (on, off)")
    print(f"uets sign-in    {r['signin']['ms']:.0f} ms ({r['signin']['rows']} rows drawn)")
    print(f"uets reload     {r['reload']['ms']:.0f} ms")
    print("uets scroll     " + " ".join(f"{s['ms']:.0f}" for s in r["uets_scroll"]) + f" ms (to {r['uets_scroll'][-1]['rows']} rows)")
    print(f"uets open       mean {statistics.mean(r['uets_open']):.0f} ms, worst {max(r['uets_open']):.0f} ms over {a.repeat}")
    print(f"uets close      mean {statistics.mean(r['uets_close']):.0f} ms, worst {max(r['uets_close']):.0f} ms over {a.repeat}")


if __name__ == "__main__":
    main()
