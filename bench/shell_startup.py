#!/usr/bin/env python3
"""Cold start and idle memory of the desktop shell, measured on the test build.

Run by hand (it is not a test):

    bench/shell_startup.py [--build DIR | --app PATH] [--runs N] [--idle SECONDS]

Each run starts the test build of the application (zelvo-test-shell) afresh,
with an empty home folder, on a private X display (Xvfb with openbox), through
WebKitWebDriver as the window tests do, and measures from the moment the
process started:

  page loaded   the page's load event has ended;
  first answer  a command called by the page (test_echo) was answered to it;
  first paint   the page first drew text, which it does once its own first
                command (app_info) is answered.

After the page has been idle for a few seconds it adds up the proportional set
size (Pss in /proc/PID/smaps_rollup) of the application and all its
descendants (the WebKit web and network processes).

The same number of runs start the application plainly, the way a user starts
it, without WebDriver and its automation session (which costs the driven runs
time of their own). The test build prints "answered <ms>" on its standard
output once the page has run the first answer to one of its own calls, the
milliseconds since the process started by the kernel's start time, as
bench/bare_browser.c reports its page's load; their idle memory is read too.

Only the Python standard library is used. Needs xvfb, openbox and
webkit2gtk-driver, like the window tests. The disk cache is warm after the
first run: "cold" means a new process tree, not a cold page cache.
"""

import argparse
import json
import os
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

CLK_TCK = os.sysconf("SC_CLK_TCK")


def wait_for(ok, limit, what):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = ok()
        if value:
            return value
        time.sleep(0.02)
    raise RuntimeError(f"{what} did not happen in {limit} s")


def stop_group(proc, grace=5.0):
    if proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()


class Desktop:
    """Xvfb with openbox on a display of its own, as the window tests start them."""

    def __init__(self):
        self.procs = []
        self.root = tempfile.mkdtemp(prefix="zelvo-shellbench-")
        r, w = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
            pass_fds=(w,), start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(xvfb)
        os.close(w)
        number = b""
        end = time.monotonic() + 15
        while b"\n" not in number and time.monotonic() < end:
            if select.select([r], [], [], 0.2)[0]:
                chunk = os.read(r, 32)
                if not chunk:
                    break
                number += chunk
        os.close(r)
        if b"\n" not in number:
            self.close()
            raise RuntimeError("Xvfb did not start a display in 15 s")
        self.display = ":" + number.decode().strip()
        env = self.environment(os.path.join(self.root, "wm"))
        ready = os.path.join(self.root, "wm-ready")
        self.procs.append(subprocess.Popen(["openbox", "--startup", f"touch {ready}"], env=env,
                                           start_new_session=True, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL))
        wait_for(lambda: os.path.exists(ready), 15, "openbox start")

    def environment(self, home):
        """A hermetic environment on this display with the home folder `home`."""
        for sub in ("data", "config", "state", "cache", "runtime"):
            os.makedirs(os.path.join(home, sub), exist_ok=True)
        os.chmod(os.path.join(home, "runtime"), 0o700)
        env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            env.pop(name, None)
        env.update(HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
                   XDG_STATE_HOME=f"{home}/state", XDG_CACHE_HOME=f"{home}/cache",
                   XDG_RUNTIME_DIR=f"{home}/runtime", DISPLAY=self.display, NO_AT_BRIDGE="1",
                   GDK_BACKEND="x11", LIBGL_ALWAYS_SOFTWARE="1")
        return env

    def close(self):
        for p in reversed(self.procs):
            stop_group(p)
        shutil.rmtree(self.root, ignore_errors=True)


class WebDriver:
    def __init__(self, env):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        self.port = s.getsockname()[1]
        s.close()
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env, start_new_session=True,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.session = None

        def up():
            try:
                self.request("GET", "/status")
                return True
            except (OSError, urllib.error.URLError):
                return False

        wait_for(up, 15, "WebKitWebDriver start")

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=120) as res:
            return json.loads(res.read())

    def start_session(self, app):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": app, "args": ["--automation"]}}}}
        self.session = self.request("POST", "/session", caps)["value"]["sessionId"]
        self.request("POST", f"/session/{self.session}/timeouts", {"script": 60000})

    def run(self, script, args=()):
        return self.request("POST", f"/session/{self.session}/execute/async",
                            {"script": script, "args": list(args)})["value"]

    def close(self):
        if self.session:
            try:
                self.request("DELETE", f"/session/{self.session}")
            except (OSError, urllib.error.URLError):
                pass
        stop_group(self.proc)


# The processes of the machine as {pid: (parent, name)}.
def process_table():
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        try:
            # The program's own name: the kernel's short name cuts it at 15 bytes.
            name = os.path.basename(os.readlink(f"/proc/{entry}/exe"))
        except OSError:
            name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        table[int(entry)] = (int(fields[1]), name)
    return table


def descendants(root, table):
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(p for p, (parent, _) in table.items() if parent == pid)
    return out


def start_wall_time(pid):
    """The wall-clock time at which the process started (to the kernel's clock tick)."""
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    ticks = int(stat[stat.rindex(")") + 2:].split()[19])
    age = time.clock_gettime(time.CLOCK_BOOTTIME) - ticks / CLK_TCK
    return time.time() - age


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree_memory(root):
    """Pss in KiB of the process and all its descendants, by process name."""
    table = process_table()
    by_name = {}
    for pid in descendants(root, table):
        name = table.get(pid, (0, "?"))[1]
        by_name[name] = by_name.get(name, 0) + pss_kib(pid)
    return by_name


def find_app(driver_pid, app_name):
    table = process_table()
    for pid in descendants(driver_pid, table):
        try:
            if os.path.basename(os.readlink(f"/proc/{pid}/exe")) == app_name:
                return pid
        except OSError:
            continue
    return None


FIRST_ANSWER = r"""
const done = arguments[arguments.length - 1];
const at = (t) => performance.timeOrigin + t;
window.zelvo.invoke("test_echo", { value: 1 }).then(() => {
  const answered = at(performance.now());
  const finish = () => {
    const nav = performance.getEntriesByType("navigation")[0];
    const paint = performance.getEntriesByType("paint").find((p) => p.name === "first-contentful-paint");
    done({ answered, loaded: nav ? at(nav.loadEventEnd) : null, painted: paint ? at(paint.startTime) : null });
  };
  // The first paint is recorded a frame or two after the page drew.
  requestAnimationFrame(() => requestAnimationFrame(finish));
}, (e) => done({ error: String(e) }));
"""


def one_run(desktop, app, idle):
    home = tempfile.mkdtemp(prefix="home-", dir=desktop.root)
    env = desktop.environment(home)
    driver = WebDriver(env)
    try:
        driver.start_session(app)
        pid = wait_for(lambda: find_app(driver.proc.pid, os.path.basename(app)), 10, "finding the application")
        started = start_wall_time(pid)
        got = driver.run(FIRST_ANSWER)
        if "error" in got:
            raise RuntimeError(f"the page's command failed: {got['error']}")
        ms = lambda t: None if t is None else (t / 1000.0 - started) * 1000.0
        time.sleep(idle)
        return {"loaded": ms(got["loaded"]), "answered": ms(got["answered"]), "painted": ms(got["painted"]),
                "memory": tree_memory(pid)}
    finally:
        driver.close()
        shutil.rmtree(home, ignore_errors=True)


def read_answered_line(proc, limit):
    """The milliseconds of the test build's "answered <ms>" line on its standard output."""
    end = time.monotonic() + limit
    pending = b""
    while time.monotonic() < end:
        if not select.select([proc.stdout], [], [], 0.2)[0]:
            if proc.poll() is not None:
                break
            continue
        chunk = os.read(proc.stdout.fileno(), 4096)
        if not chunk:
            break
        pending += chunk
        for line in pending.split(b"\n")[:-1]:
            if line.startswith(b"answered "):
                return float(line.split()[1])
        pending = pending[pending.rfind(b"\n") + 1:]
    raise RuntimeError(f"the application reported no answered command in {limit} s")


def plain_run(desktop, app, idle):
    """The application started as a user starts it (no automation session):
    (ms from process start to the page's first answered command, as the test
    build reports it, and the idle Pss of its tree in KiB by process name)."""
    home = tempfile.mkdtemp(prefix="home-", dir=desktop.root)
    env = desktop.environment(home)
    proc = subprocess.Popen([app], env=env, start_new_session=True, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    try:
        answered = read_answered_line(proc, 60)
        time.sleep(idle)
        return answered, tree_memory(proc.pid)
    finally:
        stop_group(proc)
        proc.stdout.close()
        shutil.rmtree(home, ignore_errors=True)


def default_app(source_dir):
    for build in ("build", "build/release", "build/dev"):
        path = os.path.join(source_dir, build, "tests/platform/window/zelvo-test-shell")
        if os.access(path, os.X_OK):
            return path
    return None


def row(label, values, unit_format):
    values = [v for v in values if v is not None]
    if not values:
        return f"{label:<44}{'-':>10}{'-':>10}{'-':>10}"
    cells = [statistics.median(values), min(values), max(values)]
    return f"{label:<44}" + "".join(f"{unit_format(v):>10}" for v in cells)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", help="the build folder holding tests/platform/window/zelvo-test-shell")
    ap.add_argument("--app", help="the test build of the application itself")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--idle", type=float, default=5.0, help="seconds the page stays idle before memory is read")
    a = ap.parse_args()
    app = a.app or (os.path.join(a.build, "tests/platform/window/zelvo-test-shell") if a.build
                    else default_app(os.path.dirname(here)))
    if not app or not os.access(app, os.X_OK):
        sys.exit("no test build of the application: build the target zelvo-test-shell, or name it with --app")
    for tool, package in (("Xvfb", "xvfb"), ("openbox", "openbox"), ("WebKitWebDriver", "webkit2gtk-driver")):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing (package {package})")
    app = os.path.abspath(app)

    desktop = Desktop()
    try:
        runs, plain_runs = [], []
        for i in range(a.runs):
            runs.append(one_run(desktop, app, a.idle))
            plain_runs.append(plain_run(desktop, app, a.idle))
            print(f"run {i + 1}/{a.runs}: first answer {runs[-1]['answered']:.0f} ms driven, "
                  f"{plain_runs[-1][0]:.0f} ms plain", file=sys.stderr)
    finally:
        desktop.close()

    mib = lambda kib: kib / 1024.0
    names = sorted({n for r in runs for n in r["memory"]} | {n for _, m in plain_runs for n in m})
    print(f"\nShell start-up: {app}")
    print(f"{a.runs} runs, each a new process tree with an empty home; memory after {a.idle:g} s idle\n")
    print(f"{'':<44}{'median':>10}{'min':>10}{'max':>10}")
    ms = lambda v: f"{v:.0f}"
    print(row("process start -> page loaded (ms)", [r["loaded"] for r in runs], ms))
    print(row("process start -> first command answered (ms)", [r["answered"] for r in runs], ms))
    print(row("process start -> first paint (ms)", [r["painted"] for r in runs], ms))
    print(row("plain launch: -> first command answered (ms)", [p[0] for p in plain_runs], ms))
    mb = lambda v: f"{v:.1f}"
    print(row("idle Pss, whole tree (MiB)", [mib(sum(r["memory"].values())) for r in runs], mb))
    for n in names:
        print(row(f"  {n}", [mib(r["memory"].get(n, 0)) for r in runs], mb))
    print(row("idle Pss, whole tree, plain launch (MiB)", [mib(sum(m.values())) for _, m in plain_runs], mb))
    for n in names:
        print(row(f"  {n}", [mib(m.get(n, 0)) for _, m in plain_runs], mb))


if __name__ == "__main__":
    main()
