#!/usr/bin/env python3
"""The chat log in the real window (WebKitGTK): opening a long saved chat,
streaming a long answer into it, and answers of hostile shapes.

Run by hand (it is not a test):

    bench/chat_log.py [--build DIR | --app PATH ...] [--entries N] [--tokens N] [--repeat N]
    bench/chat_log.py --shapes [--size CHARS] [--delta CHARS] [--app PATH ...] [--repeat N]

The test build of the application (zelvo-test-shell) runs on a private X
display through WebKitWebDriver, as the window tests do, against a loopback
server of this script that is both the research server (/mcp) and the model
provider (an Anthropic stream). Every run starts the application afresh in a
home of its own that is ready for chatting (a profile, a verified provider and
its key). Given --app more than once, the applications take turns, run by run,
so that each measurement has both sides under the same load of the machine.

Without --shapes, for each of two logs, an empty chat and a saved chat of
--entries entries (questions and 2 KB answers with tables and links, stored
with chat_save and opened from "Geçmiş sohbetler"), it sends one question and
streams --tokens tokens into the new answer, and reports:

  open          click on the saved chat -> its newest entry drawn in the view
                of the log and the composer there, and then the page free to
                take input (a task queued behind the drawing ran) (ms); the
                longest gap between frames in the 2 s after the click;
  per event     main-thread time spent outside the log's frames, per text
                event, by tenth of the stream (ms);
  frame         time of the log's redraws (the page's animation-frame
                callbacks), mean and worst, by tenth of the stream (ms);
  over 16 ms    redraws that took longer than a frame.

Neither the time per event nor the redraws should grow with the log (the two
logs) or along the stream (the tenths).

With --shapes it streams one answer of --size characters (default 5 MB) in
text events of --delta characters into an empty chat, for each shape: prose
(paragraphs with bold text, links and small tables, as the token stream),
one unbroken line, a line of markup characters, a table of 100,000 columns,
and deep nesting (list items indented ever deeper holding nested brackets).
For each it reports the time from sending to the answer's duration line, the
longest gap between two drawn frames meanwhile, and the same for opening the
saved chat again after a reload, each beside its ratio to the prose answer.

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
import urllib.error
import urllib.request
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_startup import Desktop, WebDriver, default_app, wait_for  # noqa: E402

# The async scripts of a run may take as long as the longest stream.
SCRIPT_TIMEOUT_MS = 900_000

WORDS = ["Kira ", "bedeli ", "**hakkaniyete** ", "göre ", "[TBK m. 344](https://x.test/documents/legislation/tbk/) ",
         "belirlenir", ".\n\n", "| a | b |\n|---|---|\n| 1 | 2 |\n\n"]


def sse(data):
    return f"event: {data['type']}\ndata: {json.dumps(data, ensure_ascii=False)}\n\n".encode()


def token(words, i):
    """The i-th streamed token: the words in turn, each round numbered, so that no
    stretch of the answer repeats another (an answer of two equal halves is
    taken for a doubled one and drawn as half)."""
    w = words[i % len(words)]
    return f"{w}({i // len(words)}) " if i % len(words) == 0 else w


def tokens_text(n):
    return [token(WORDS, i) for i in range(n)]


# ---- Answers of the shapes, each of about `size` characters

def repeat_to(unit, size):
    return (unit * (size // len(unit) + 1))[:size]


def shape_prose(size):
    out, n, i = [], 0, 0
    while n < size:
        t = token(WORDS, i)
        out.append(t)
        n += len(t)
        i += 1
    return "".join(out)[:size]


def shape_line(size):
    return repeat_to("abcçdefgğhıijklmnoöprsştuüvyz0123456789", size)


def shape_markup(size):
    return repeat_to("**__~~``[]()<>&\"'|#*_~`[x](http://a", size)


def shape_table(size, columns=100_000):
    head = "|" + "".join(f" s{k} |" for k in range(columns)) + "\n"
    sep = "|" + "---|" * columns + "\n"
    rows, n, r = [head, sep], len(head) + len(sep), 0
    while n < size:
        row = "|" + "".join(f" {r}.{k} |" for k in range(columns)) + "\n"
        rows.append(row)
        n += len(row)
        r += 1
    return "".join(rows)[:size]


def shape_nesting(size):
    out, n, d = [], 0, 1
    while n < size:
        line = "  " * d + "- " + "[(*_" * d + "x" + "_*)]" * d + "\n"
        out.append(line)
        n += len(line)
        d = d % 400 + 1
    return "".join(out)[:size]


SHAPES = [("prose", shape_prose), ("one line", shape_line), ("markup characters", shape_markup),
          ("wide table", shape_table), ("deep nesting", shape_nesting)]


def cut(text, size):
    return [text[i:i + size] for i in range(0, len(text), size)]


class Peer(http.server.BaseHTTPRequestHandler):
    """The research server and the model provider on one loopback port."""

    pieces = []  # the text events of the next answer
    protocol_version = "HTTP/1.1"
    # Each streamed event goes out at once (TCP_NODELAY), not after the page's delayed acknowledgement.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        # Small writes of a stream go out at once.
        import socket
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def reply_json(self, status, body, headers=()):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if self.path.startswith("/mcp"):
            msg = json.loads(body or b"{}")
            method = msg.get("method")
            if "id" not in msg:
                self.send_response(202)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if method == "initialize":
                result = {"protocolVersion": "2025-06-18", "capabilities": {"tools": {}},
                          "serverInfo": {"name": "bench", "version": "1"}}
                return self.reply_json(200, {"jsonrpc": "2.0", "id": msg["id"], "result": result},
                                       [("Mcp-Session-Id", "bench-1")])
            if method == "tools/list":
                tool = {"name": "search_decisions", "description": "Karar ara", "inputSchema": {"type": "object"}}
                return self.reply_json(200, {"jsonrpc": "2.0", "id": msg["id"], "result": {"tools": [tool]}})
            return self.reply_json(200, {"jsonrpc": "2.0", "id": msg["id"], "result": {}})
        self.stream_answer()

    def stream_answer(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(sse({"type": "message_start", "message": {"id": "m1", "content": []}}) +
                         sse({"type": "content_block_start", "index": 0, "content_block": {"type": "text", "text": ""}}))
        batch = []
        for piece in Peer.pieces:
            batch.append(sse({"type": "content_block_delta", "index": 0,
                              "delta": {"type": "text_delta", "text": piece}}))
            if len(batch) == 20:
                self.wfile.write(b"".join(batch))
                self.wfile.flush()
                batch = []
                time.sleep(0.01)
        self.wfile.write(b"".join(batch) +
                         sse({"type": "content_block_stop", "index": 0}) +
                         sse({"type": "message_delta", "delta": {"stop_reason": "end_turn"}}) +
                         sse({"type": "message_stop"}))
        self.wfile.flush()
        self.close_connection = True


def saved_chat(entries):
    """Questions and answers of about 2 KB, each answer its own text (copies of
    one answer would be drawn from what the first copy left)."""
    out = []
    for i in range(entries // 2):
        answer_block = (f"Yargıtay 3. HD'nin [2023/{i} sayılı kararı](https://x.test/documents/decisions/y3-{i}/) "
                        "ve **TBK m. 344** birlikte değerlendirilir.\n\n| Daire | Esas | Sonuç |\n|---|---|---|\n"
                        f"| 3. HD | 2023/{i} | Bozma |\n| 6. HD | 2022/{i % 97} | Onama |\n\n")
        answer = (answer_block * (2048 // len(answer_block) + 1))[:2048]
        out.append({"role": "user", "text": f"Soru {i + 1}: kira tespitinde hakkaniyet indirimi"})
        out.append({"role": "assistant", "text": answer})
    return out


CALL = """
const done = arguments[arguments.length - 1];
window.zelvo.invoke(arguments[0], arguments[1]).then((v) => done({ ok: true, value: v }), (e) => done({ ok: false, error: String(e) }));
"""

# Waits in the page until the bridge is there.
BRIDGE = """
const done = arguments[arguments.length - 1];
const t = setInterval(() => { if (window.zelvo) { clearInterval(t); done(true); } }, 10);
"""

# Waits in the page until the bridge and the navigation are there (the layout
# of a ready computer, not the setup wizard).
READY = """
const done = arguments[arguments.length - 1];
const t = setInterval(() => { if (window.zelvo && document.querySelector("[data-nav]")) { clearInterval(t); done(true); } }, 10);
"""

# A ready computer: the provider verified and the firm question answered (the
# keychain, with the desktop key, the profile and the provider's key, is
# seeded once the application runs).
SETTINGS = {"provider": "anthropic", "verified_provider": "anthropic", "model": "claude-bench", "firm_asked": True}

# Opens the chat screen, then the history, then the saved chat of `want`
# entries. Answers the time from the click until the newest entry is drawn in
# the log's view with the composer below, the time until a task queued
# then has run (the page takes input), and the longest gap between frames in
# the 2 s after the click.
OPEN = """
const done = arguments[arguments.length - 1];
const want = arguments[0];
const step = (ok, then) => { const t = setInterval(() => { if (ok()) { clearInterval(t); then(); } }, 5); };
const raf = window.requestAnimationFrame.bind(window);
document.querySelector('[data-nav="chat"]').click();
step(() => document.querySelector('[data-subtab="history"]'), () => {
  document.querySelector('[data-subtab="history"]').click();
  step(() => document.querySelector(".chat-history-title"), () => {
    const stamps = [];
    let drawn = null;
    let input = null;
    const t0 = performance.now();
    document.querySelector(".chat-history-title").click();
    const newest = () => {
      const log = document.getElementById("chat-log");
      const last = log && log.querySelector(`.chat-entry[data-entry="${want - 1}"]`);
      if (!last || last.childElementCount === 0 || !document.getElementById("chat-input")) return false;
      const a = last.getBoundingClientRect();
      const b = log.getBoundingClientRect();
      return a.height > 0 && a.top < b.bottom && a.bottom > b.top;
    };
    const frame = (t) => {
      const now = performance.now();
      stamps.push(now);
      if (drawn === null && newest()) {
        drawn = now - t0;
        setTimeout(() => { input = performance.now() - t0; }, 0);
      }
      if ((now - t0 < 2000 || input === null) && now - t0 < 60000) { raf(frame); return; }
      if (input === null) {
        const log = document.getElementById("chat-log");
        done({ failed: log ? `${log.querySelectorAll(".chat-entry").length} entries, scroll ${log.scrollTop}/${log.scrollHeight}/${log.clientHeight}` : document.body.innerText.slice(0, 300) });
        return;
      }
      let gap = 0;
      for (let i = 1; i < stamps.length; i++) gap = Math.max(gap, stamps[i] - stamps[i - 1]);
      done({ drawn, input, gap: Math.max(gap, stamps.length ? stamps[0] - t0 : 0) });
    };
    raf(frame);
  });
});
"""

# Sends a question and records, until the answer's duration line shows, the
# time of every animation-frame callback of the page, the time of every frame
# drawn, and the gaps of a timer (time the main thread spent on other work:
# the channel's events and the frames).
STREAM = """
const done = arguments[arguments.length - 1];
const frames = [];
const stamps = [];
const gaps = [];
const raf = window.requestAnimationFrame.bind(window);
window.requestAnimationFrame = (fn) => raf((t) => { const a = performance.now(); fn(t); frames.push([a, performance.now() - a]); });
// A timer every 2 ms: a late tick is time the main thread spent on other work.
// (A loop of messages would keep WebKit from ever drawing a frame.)
const TICK = 2;
let last = performance.now();
let running = true;
const tick = () => {
  const now = performance.now();
  if (now - last > TICK + 1) gaps.push([last, now - last - TICK]);
  last = now;
  if (running) setTimeout(tick, TICK);
};
const frame = () => { stamps.push(performance.now()); if (running) raf(frame); };
const input = document.getElementById("chat-input");
input.value = "Kira tespitinde hakkaniyet indirimi nasıl uygulanır?";
input.dispatchEvent(new Event("input", { bubbles: true }));
const before = document.querySelectorAll("#chat-log .chat-duration").length;
const t0 = performance.now();
setTimeout(tick, TICK);
raf(frame);
input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
const wait = setInterval(() => {
  // The end: the duration line, and the answer drawn as finished (its bar).
  const answers = document.querySelectorAll("#chat-log .chat-answer");
  const drawn = answers.length > 0 && !!answers[answers.length - 1].querySelector("[data-answer-actions]");
  if ((document.querySelectorAll("#chat-log .chat-duration").length > before && drawn) || document.querySelector("#chat-log .chat-error")) {
    clearInterval(wait);
    running = false;
    window.requestAnimationFrame = raf;
    const err = document.querySelector("#chat-log .chat-error");
    let gap = stamps.length ? stamps[0] - t0 : 0;
    const longest = [];
    for (let i = 1; i < stamps.length; i++) {
      gap = Math.max(gap, stamps[i] - stamps[i - 1]);
      longest.push([stamps[i] - stamps[i - 1], stamps[i - 1] - t0]);
    }
    // Up to the end: a page that drew no frame since its last one drew none meanwhile.
    const end = performance.now();
    if (stamps.length) {
      gap = Math.max(gap, end - stamps[stamps.length - 1]);
      longest.push([end - stamps[stamps.length - 1], stamps[stamps.length - 1] - t0]);
    }
    longest.sort((a, b) => b[0] - a[0]);
    done({ t0, end: performance.now(), frames, gaps, gap, longest: longest.slice(0, 5), error: err ? err.textContent : null });
  }
}, 20);
"""


def run_long(driver, script, args=()):
    """An async script that may run for as long as the script timeout allows."""
    data = json.dumps({"script": script, "args": list(args)}).encode()
    req = urllib.request.Request(f"http://127.0.0.1:{driver.port}/session/{driver.session}/execute/async", data=data,
                                 method="POST", headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=SCRIPT_TIMEOUT_MS / 1000 + 30) as res:
        return json.loads(res.read())["value"]


def ready(driver, script=READY):
    try:
        return driver.run(script)
    except urllib.error.HTTPError as e:
        ready.last = e.read()[:300]
        time.sleep(0.2)
        return False


def wait_page(driver):
    # The first document may be replaced by the page while a script runs in it.
    try:
        wait_for(lambda: ready(driver, BRIDGE), 30, "the page")
    except RuntimeError:
        text = driver.run("arguments[0](location.href + ' ' + document.body.innerText.slice(0, 200))")
        raise RuntimeError(f"the page never came: {getattr(ready, 'last', b'')!r} {text}")


def tenths(samples, t0, end, value):
    span = (end - t0) / 10.0
    out = [[] for _ in range(10)]
    for at, v in samples:
        k = min(9, max(0, int((at - t0) / span))) if span > 0 else 0
        out[k].append(value(v))
    return out


def call(driver, name, args):
    got = driver.run(CALL, [name, args])
    if not got["ok"]:
        raise RuntimeError(f"{name}: {got['error']}")
    return got["value"]


class Session:
    """The application started in a ready home: a signed-in profile, the
    provider verified with its key, the loopback peers."""

    def __init__(self, desktop, app, base):
        self.home = tempfile.mkdtemp(prefix="home-", dir=desktop.root)
        env = desktop.environment(self.home)
        env["ZELVO_BASE_URL"] = base
        support = os.path.join(env["XDG_DATA_HOME"], "com.vadrizelvo.desktop")
        os.makedirs(support, exist_ok=True)
        with open(os.path.join(support, "settings.json"), "w", encoding="utf-8") as f:
            json.dump(SETTINGS, f)
        self.driver = WebDriver(env)
        try:
            self.driver.start_session(app)
            wait_page(self.driver)
            self.driver.request("POST", f"/session/{self.driver.session}/timeouts", {"script": SCRIPT_TIMEOUT_MS})
            call(self.driver, "test_seed_keychain",
                 {"entries": {"mcp_key": "bench-key", "profile": json.dumps({"name": "Av. Deneme"})}})
            call(self.driver, "test_chat_peers", {"base": base, "key": "sk-bench"})
            # The page reads the profile and the keys as it starts.
            self.reload()
        except BaseException:
            self.close()
            raise

    def run_sync(self, script):
        return self.driver.request("POST", f"/session/{self.driver.session}/execute/sync",
                                   {"script": script, "args": []})["value"]

    def reload(self):
        # Polled with scripts that answer at once: an async one may be lost with its document.
        self.run_sync("window.__old = true; setTimeout(() => location.reload(), 0); return true;")

        def back():
            try:
                return self.run_sync("return window.__old === undefined && !!window.zelvo && document.readyState === 'complete'"
                                     " && !!document.querySelector('[data-nav]');")
            except urllib.error.HTTPError:
                return False
        wait_for(back, 30, "the reload")

    def open_chat_screen(self):
        self.driver.run("document.querySelector('[data-nav=\"chat\"]').click(); arguments[0](true);")
        wait_for(lambda: self.driver.run("arguments[0](!!document.getElementById('chat-input'))"), 10, "the chat")

    def close(self):
        self.driver.close()
        shutil.rmtree(self.home, ignore_errors=True)


def open_saved(s, want):
    r = run_long(s.driver, OPEN, [want])
    if "failed" in r:
        print(f"  the saved chat never showed its newest entry: {r['failed']}", file=sys.stderr)
        return {"drawn": None, "input": None, "gap": None}
    return r


def one_log(desktop, app, base, entries, tokens):
    Peer.pieces = tokens_text(tokens)
    s = Session(desktop, app, base)
    try:
        opened = None
        if entries > 0:
            call(s.driver, "chat_save", {"tab": "bench-seed", "messages": saved_chat(entries)})
            opened = open_saved(s, entries)
        else:
            s.open_chat_screen()
        r = run_long(s.driver, STREAM)
        if r["error"]:
            raise RuntimeError(f"the answer failed: {r['error']}")
        frame_ms = sum(d for _, d in r["frames"])
        busy = sum(d for _, d in r["gaps"])
        events = tenths(r["gaps"], r["t0"], r["end"], lambda d: d)
        frames = tenths(r["frames"], r["t0"], r["end"], lambda d: d)
        # Busy time outside the frames, spread over the events of each tenth.
        per_event = []
        for k in range(10):
            outside = max(0.0, sum(events[k]) - sum(frames[k]))
            per_event.append(outside / (tokens / 10.0))
        return {"open": opened, "per_event": per_event, "frames": frames, "total": r["end"] - r["t0"],
                "busy": busy, "frame_ms": frame_ms, "gap": r["gap"],
                "over16": sum(1 for _, d in r["frames"] if d > 16.0), "count": len(r["frames"])}
    finally:
        s.close()


def one_shape(desktop, app, base, make, size, delta):
    Peer.pieces = cut(make(size), delta)
    s = Session(desktop, app, base)
    try:
        s.open_chat_screen()
        r = run_long(s.driver, STREAM)
        if r["error"]:
            raise RuntimeError(f"the answer failed: {r['error']}")
        # The saved chat (question, answer, duration) opened again after a reload.
        s.reload()
        reopened = open_saved(s, 3)
        if os.environ.get("CHAT_LOG_GAPS"):
            print("  longest gaps (ms, at ms):", [(round(g), round(at)) for g, at in r["longest"]],
                  "redraws:", len(r["frames"]), "longest:", sorted([(round(d), round(at - r["t0"])) for at, d in r["frames"]])[-5:],
                  "busy:", round(sum(d for _, d in r["gaps"])), file=sys.stderr)
        return {"total": r["end"] - r["t0"], "gap": r["gap"], "open": reopened}
    finally:
        s.close()


def fresh_desktop(run):
    # A display of its own for each run: a session bus that the previous
    # application started on the display does not outlive it.
    desktop = Desktop()
    try:
        return run(desktop)
    finally:
        desktop.close()


def num(v):
    return "—" if v is None else f"{v:.0f}"


def print_log(label, r):
    opened = r["open"]
    print(f"{label}" + (f": newest drawn in {num(opened['drawn'])} ms, input taken at {num(opened['input'])} ms,"
                        f" longest frame gap {num(opened['gap'])} ms" if opened else ""))
    print(f"  stream {r['total']:.0f} ms, main thread busy {r['busy']:.0f} ms, of it redraws {r['frame_ms']:.0f} ms"
          f" in {r['count']} frames, {r['over16']} over 16 ms; longest frame gap {r['gap']:.0f} ms")
    print("  per event (ms) by tenth: " + " ".join(f"{v:.3f}" for v in r["per_event"]))
    print("  frame mean (ms) by tenth: " + " ".join(f"{statistics.mean(f):.2f}" if f else "-" for f in r["frames"]))
    print("  frame max (ms) by tenth:  " + " ".join(f"{max(f):.1f}" if f else "-" for f in r["frames"]))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", help="the build folder holding tests/platform/window/zelvo-test-shell")
    ap.add_argument("--app", action="append", help="the test build of the application; given twice or more, they take turns")
    ap.add_argument("--entries", type=int, default=2000)
    ap.add_argument("--tokens", type=int, default=10000)
    ap.add_argument("--repeat", type=int, default=1, help="runs of each measurement for each application")
    ap.add_argument("--shapes", action="store_true", help="stream answers of hostile shapes instead")
    ap.add_argument("--size", type=int, default=5_000_000, help="characters of each shape's answer")
    ap.add_argument("--delta", type=int, default=500, help="characters of each text event of a shape's answer")
    ap.add_argument("--only", help="with --shapes: the shapes to run, by the start of their names, comma-separated")
    a = ap.parse_args()
    apps = a.app or [os.path.join(a.build, "tests/platform/window/zelvo-test-shell") if a.build
                     else default_app(os.path.dirname(here))]
    for app in apps:
        if not app or not os.access(app, os.X_OK):
            sys.exit("no test build of the application: build the target zelvo-test-shell, or name it with --app")
    for tool in ("Xvfb", "openbox", "WebKitWebDriver"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing")
    apps = [os.path.abspath(app) for app in apps]

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Peer)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    try:
        if a.shapes:
            shapes = SHAPES
            if a.only:
                names = [n.strip() for n in a.only.split(",")]
                shapes = [s for s in SHAPES if s[0] == "prose" or any(s[0].startswith(n) for n in names)]
            results = {(app, name): [] for app in apps for name, _ in shapes}
            for _ in range(a.repeat):
                for name, make in shapes:
                    for app in apps:
                        r = fresh_desktop(lambda d: one_shape(d, app, base, make, a.size, a.delta))
                        results[(app, name)].append(r)
                        print(f"  {name} ({app}): {r['total']:.0f} ms, gap {r['gap']:.0f} ms;"
                              f" reopened {num(r['open']['input'])} ms, gap {num(r['open']['gap'])} ms",
                              file=sys.stderr, flush=True)
            print(f"\nAnswers of {a.size} characters in events of {a.delta}, in WebKitGTK; medians of {a.repeat}")
            for app in apps:
                print(f"\n{app}")
                print("shape".ljust(20) + "end ms".rjust(9) + "×prose".rjust(8) + "gap ms".rjust(9) + "×prose".rjust(8) +
                      "reopen ms".rjust(11) + "×prose".rjust(8) + "gap ms".rjust(9) + "×prose".rjust(8))
                def median(values):
                    values = [v for v in values if v is not None]
                    return statistics.median(values) if values else None
                med = {name: {
                    "total": median(r["total"] for r in results[(app, name)]),
                    "gap": median(r["gap"] for r in results[(app, name)]),
                    "open": median(r["open"]["input"] for r in results[(app, name)]),
                    "ogap": median(r["open"]["gap"] for r in results[(app, name)]),
                } for name, _ in shapes}
                p = med["prose"]
                for name, _ in shapes:
                    m = med[name]
                    line = f"{name:20}"
                    for k, width in (("total", 9), ("gap", 9), ("open", 11), ("ogap", 9)):
                        ratio = f"{m[k] / max(p[k], 1):8.2f}" if m[k] is not None and p[k] is not None else "       —"
                        line += f"{num(m[k]):>{width}}{ratio}"
                    print(line)
            return
        results = {(app, n): [] for app in apps for n in (0, a.entries)}
        for _ in range(a.repeat):
            for n in (0, a.entries):
                for app in apps:
                    results[(app, n)].append(fresh_desktop(lambda d: one_log(d, app, base, n, a.tokens)))
    finally:
        server.shutdown()

    print(f"\nChat log in WebKitGTK: {a.tokens} streamed tokens into a new answer; logs of 0 and {a.entries} saved entries")
    for app in apps:
        print(f"\n{app}")
        for n in (0, a.entries):
            for k, r in enumerate(results[(app, n)]):
                print_log(f"log of {n} entries" + (f" (run {k + 1})" if a.repeat > 1 else ""), r)


if __name__ == "__main__":
    main()
