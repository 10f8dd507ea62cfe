#!/usr/bin/env python3
"""The chat log in the real window (WebKitGTK): opening a long saved chat, then
streaming a long answer into it.

Run by hand (it is not a test):

    bench/chat_log.py [--build DIR | --app PATH] [--entries N] [--tokens N]

The test build of the application (zelvo-test-shell) runs on a private X
display through WebKitWebDriver, as the window tests do, against a loopback
server of this script that is both the research server (/mcp) and the model
provider (an Anthropic stream of N text deltas). For each of two logs, an
empty chat and a saved chat of --entries entries (questions and 2 KB answers
with tables and links, stored with chat_save and opened from "Geçmiş
sohbetler"), it sends one question and streams --tokens tokens into the new
answer, and reports:

  open          click on the saved chat -> its log drawn (ms);
  per event     main-thread time spent outside the log's frames, per text
                event, by tenth of the stream (ms);
  frame         time of the log's redraws (the page's animation-frame
                callbacks), mean and worst, by tenth of the stream (ms);
  over 16 ms    redraws that took longer than a frame.

Neither the time per event nor the redraws should grow with the log (the two
logs) or along the stream (the tenths). Only the Python standard library is
used; needs xvfb, openbox and webkit2gtk-driver, like the window tests.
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
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_startup import Desktop, WebDriver, default_app, wait_for  # noqa: E402


def sse(data):
    return f"event: {data['type']}\ndata: {json.dumps(data, ensure_ascii=False)}\n\n".encode()


def token(words, i):
    """The i-th streamed token: the words in turn, each round numbered, so that no
    stretch of the answer repeats another (an answer of two equal halves is
    taken for a doubled one and drawn as half)."""
    w = words[i % len(words)]
    return f"{w}({i // len(words)}) " if i % len(words) == 0 else w


class Peer(http.server.BaseHTTPRequestHandler):
    """The research server and the model provider on one loopback port."""

    tokens = 10000
    protocol_version = "HTTP/1.1"
    # Each streamed event goes out at once (TCP_NODELAY), not after the page's delayed acknowledgement.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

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
        words = ["Kira ", "bedeli ", "**hakkaniyete** ", "göre ", "[TBK m. 344](https://x.test/documents/legislation/tbk/) ",
                 "belirlenir", ".\n\n", "| a | b |\n|---|---|\n| 1 | 2 |\n\n"]
        batch = []
        for i in range(self.tokens):
            batch.append(sse({"type": "content_block_delta", "index": 0,
                              "delta": {"type": "text_delta", "text": token(words, i)}}))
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
    answer_block = ("Yargıtay 3. HD'nin [2023/12 sayılı kararı](https://x.test/documents/decisions/y3-12/) "
                    "ve **TBK m. 344** birlikte değerlendirilir.\n\n| Daire | Esas | Sonuç |\n|---|---|---|\n"
                    "| 3. HD | 2023/12 | Bozma |\n| 6. HD | 2022/9 | Onama |\n\n")
    answer = (answer_block * (2048 // len(answer_block) + 1))[:2048]
    out = []
    for i in range(entries // 2):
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
SETTINGS = {"provider": "anthropic", "verified_provider": "anthropic", "firm_asked": True}

# Opens the chat screen, then the history, then the saved chat; answers the
# time from the click to the log drawn with all its entries.
OPEN = """
const done = arguments[arguments.length - 1];
const want = arguments[0];
const step = (ok, then) => { const t = setInterval(() => { if (ok()) { clearInterval(t); then(); } }, 5); };
document.querySelector('[data-nav="chat"]').click();
step(() => document.querySelector('[data-subtab="history"]'), () => {
  document.querySelector('[data-subtab="history"]').click();
  step(() => document.querySelector(".chat-history-title"), () => {
    const t0 = performance.now();
    document.querySelector(".chat-history-title").click();
    const check = () => {
      const n = document.querySelectorAll("#chat-log .chat-entry").length;
      if (n >= want) requestAnimationFrame(() => done(performance.now() - t0)); else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  });
});
"""

# Sends a question and records, until the answer's duration line shows, the
# time of every animation-frame callback and the gaps of a message loop (time
# the main thread spent on other work: the channel's events and the frames).
STREAM = """
const done = arguments[arguments.length - 1];
const frames = [];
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
const input = document.getElementById("chat-input");
input.value = "Kira tespitinde hakkaniyet indirimi nasıl uygulanır?";
input.dispatchEvent(new Event("input", { bubbles: true }));
const before = document.querySelectorAll("#chat-log .chat-duration").length;
const t0 = performance.now();
setTimeout(tick, TICK);
input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
const wait = setInterval(() => {
  if (document.querySelectorAll("#chat-log .chat-duration").length > before || document.querySelector("#chat-log .chat-error")) {
    clearInterval(wait);
    running = false;
    window.requestAnimationFrame = raf;
    const err = document.querySelector("#chat-log .chat-error");
    done({ t0, end: performance.now(), frames, gaps, error: err ? err.textContent : null });
  }
}, 20);
"""


def ready(driver, script=READY):
    try:
        return driver.run(script)
    except urllib.error.HTTPError as e:
        ready.last = e.read()[:300]
        time.sleep(0.2)
        return False


def tenths(samples, t0, end, value):
    span = (end - t0) / 10.0
    out = [[] for _ in range(10)]
    for at, v in samples:
        k = min(9, max(0, int((at - t0) / span))) if span > 0 else 0
        out[k].append(value(v))
    return out


def one_log(desktop, app, base, entries, tokens):
    home = tempfile.mkdtemp(prefix="home-", dir=desktop.root)
    env = desktop.environment(home)
    env["ZELVO_BASE_URL"] = base
    support = os.path.join(env["XDG_DATA_HOME"], "com.vadrizelvo.desktop")
    os.makedirs(support, exist_ok=True)
    with open(os.path.join(support, "settings.json"), "w", encoding="utf-8") as f:
        json.dump(SETTINGS, f)
    driver = WebDriver(env)
    try:
        driver.start_session(app)
        # The first document may be replaced by the page while a script runs in it.
        try:
            wait_for(lambda: ready(driver, BRIDGE), 30, "the page")
        except RuntimeError:
            text = driver.run("arguments[0](location.href + ' ' + document.body.innerText.slice(0, 200))")
            raise RuntimeError(f"the page never came: {getattr(ready, 'last', b'')!r} {text}")
        profile = json.dumps({"name": "Av. Bench"})
        for name, args in (("test_seed_keychain", {"entries": {"mcp_key": "bench-key", "profile": profile}}),
                           ("test_chat_peers", {"base": base, "key": "sk-bench"})):
            got = driver.run(CALL, [name, args])
            if not got["ok"]:
                raise RuntimeError(f"{name}: {got['error']}")
        # Signed in now: the page loads the state anew and draws its layout.
        driver.run("location.reload(); arguments[0](true);")
        wait_for(lambda: ready(driver), 30, "the layout")
        opened = None
        if entries > 0:
            got = driver.run(CALL, ["chat_save", {"tab": "bench-seed", "messages": saved_chat(entries)}])
            if not got["ok"]:
                raise RuntimeError(f"chat_save: {got['error']}")
            opened = driver.run(OPEN, [entries])
        else:
            driver.run("document.querySelector('[data-nav=\"chat\"]').click(); arguments[0](true);")
            wait_for(lambda: driver.run("arguments[0](!!document.getElementById('chat-input'))"), 10, "the chat")
        r = driver.run(STREAM)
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
                "busy": busy, "frame_ms": frame_ms,
                "over16": sum(1 for _, d in r["frames"] if d > 16.0), "count": len(r["frames"])}
    finally:
        driver.close()
        shutil.rmtree(home, ignore_errors=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", help="the build folder holding tests/platform/window/zelvo-test-shell")
    ap.add_argument("--app", help="the test build of the application itself")
    ap.add_argument("--entries", type=int, default=2000)
    ap.add_argument("--tokens", type=int, default=10000)
    a = ap.parse_args()
    app = a.app or (os.path.join(a.build, "tests/platform/window/zelvo-test-shell") if a.build
                    else default_app(os.path.dirname(here)))
    if not app or not os.access(app, os.X_OK):
        sys.exit("no test build of the application: build the target zelvo-test-shell, or name it with --app")
    for tool in ("Xvfb", "openbox", "WebKitWebDriver"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing")
    app = os.path.abspath(app)

    Peer.tokens = a.tokens
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Peer)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    results = {}
    try:
        for n in (0, a.entries):
            # A display of its own for each run: a session bus that the previous
            # application started on the display does not outlive it.
            desktop = Desktop()
            try:
                results[n] = one_log(desktop, app, base, n, a.tokens)
            finally:
                desktop.close()
    finally:
        server.shutdown()

    print(f"\nChat log in WebKitGTK: {app}")
    print(f"{a.tokens} streamed tokens into a new answer; logs of 0 and {a.entries} saved entries\n")
    for n, r in results.items():
        print(f"log of {n} entries" + (f": opened in {r['open']:.0f} ms" if r["open"] is not None else ""))
        print(f"  stream {r['total']:.0f} ms, main thread busy {r['busy']:.0f} ms, of it redraws {r['frame_ms']:.0f} ms"
              f" in {r['count']} frames, {r['over16']} over 16 ms")
        print("  per event (ms) by tenth: " + " ".join(f"{v:.3f}" for v in r["per_event"]))
        print("  frame mean (ms) by tenth: " + " ".join(f"{statistics.mean(f):.2f}" if f else "-" for f in r["frames"]))
        print("  frame max (ms) by tenth:  " + " ".join(f"{max(f):.1f}" if f else "-" for f in r["frames"]))


if __name__ == "__main__":
    main()
