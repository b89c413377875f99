#!/usr/bin/env python3
"""Time from the application's process start to its first screen, in the real shell: "/login"
painted when signed out, and the home screen's first meeting row painted when signed in against
the fake web service; each against the toolkit's own floor, WebKitGTK's MiniBrowser showing a
local copy of the same sign-in form. Runs of the application and of the floor alternate, so a
machine whose load changes weighs on both alike; medians and their ratio are printed. Run inside
scripts/test-env (it needs the display, the keyring and the fake service); the signed-in runs need
a development build.

  scripts/test-env bench/first_screen/first_screen.py --app build/release/tev \\
      --signed-in-app build/dev/tev [--runs 9]

The start is the kernel's start time of the process (10 ms ticks); the end is the page's clock at
the first animation frame after the element exists, so polling adds nothing. When the element is
already there as the driver asks, the time of asking is used instead (an upper bound, marked *).
An animation frame runs before its frame is drawn: the frame with the element is on screen when
the next one starts, and that next one is the end, for Tev and for the floor alike. The floor's
page reports that frame itself (the second animation frame asked for right after the form) and
the floor runs without a driver: MiniBrowser is started on the page's address. Where Tev paints its
pages on the CPU (no GPU rendering on the machine), the floor does too: otherwise its first frame
would pay for compiling the software renderer's shaders, which Tev never does. Tev keeps its
web process in the toolkit's sandbox, so the floor it is held to runs with that sandbox too; the
plain browser's figure is printed beside it."""

import argparse
import ctypes
import ctypes.util
import glob
import http.server
import os
import queue
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "gui"))
from signed_in import Service  # noqa: E402
from webdriver import Driver  # noqa: E402

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
# The floors, each named with whether its web process runs in the toolkit's sandbox as Tev's does.
FLOORS = {"the sandboxed floor": True, "the plain floor": False}

# The page's policy allows no eval: the condition is written into the script itself.
FIRST_FRAME_WITH = """
    const done = arguments[arguments.length - 1];
    const test = () => { CONDITION };
    const already = test();
    const check = () => {
      if (test()) requestAnimationFrame(() => done({at: Date.now(), already}));
      else requestAnimationFrame(check);
    };
    check();
"""
SIGN_IN_FORM = "!!document.querySelector('form, input[type=email]')"
SCREENS = {
    "signed out: /login": f"return location.pathname === '/login' && {SIGN_IN_FORM}",
    "signed in: first meeting row": "return !!document.querySelector("
                                    "'[role=list][aria-label=Meetings] [role=listitem] a')",
}

# The sign-in screen as painted, with its style sheets inlined and no script of the page's own.
SNAPSHOT = """
    const css = [];
    for (const sheet of document.styleSheets) {
      try { for (const rule of sheet.cssRules) css.push(rule.cssText); } catch (e) {}
    }
    const copy = document.documentElement.cloneNode(true);
    copy.querySelectorAll('script, link[rel=stylesheet], link[rel=modulepreload], style')
        .forEach((node) => node.remove());
    return {css: css.join('\\n'), html: copy.outerHTML,
            htmlClass: document.documentElement.className};
"""
# The floor's page reports, to the bench's own little server, the frame after its first frame
# with the form: the first one is drawn by then.
FLOOR_MARK = ("<script>requestAnimationFrame(() => requestAnimationFrame(() => {"
              " new Image().src = 'http://127.0.0.1:PORT/painted?at=' + Date.now(); }));</script>")


def pages_painted_on_cpu():
    """Tev's own choice: the CPU paints where there is no GPU device or the display offers no
    direct rendering."""
    if not glob.glob("/dev/dri/renderD*"):
        return True
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XQueryExtension.argtypes = [ctypes.c_void_p, ctypes.c_char_p] + [ctypes.POINTER(ctypes.c_int)] * 3
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        return True
    codes = [ctypes.c_int() for _ in range(3)]
    direct = any(x11.XQueryExtension(display, name, *[ctypes.byref(c) for c in codes])
                 for name in (b"DRI3", b"DRI2"))
    x11.XCloseDisplay(display)
    return not direct


def process_start(driver):
    """The boot-clock time (seconds) at which the driver's browser process started."""
    children = subprocess.run(["pgrep", "-P", str(driver.process.pid)], capture_output=True,
                              text=True).stdout.split()
    for pid in children:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[19]) / os.sysconf("SC_CLK_TCK")
    raise RuntimeError("the browser process was not found")


def boot_offset():
    """Wall clock minus boot clock: moves the page's Date.now() onto the kernel's clock."""
    return time.time() - time.clock_gettime(time.CLOCK_BOOTTIME)


class Run:
    """One start of a browser under WebKitWebDriver, torn down on leaving."""

    def __init__(self, webdriver_binary, binary, environment):
        self.driver = Driver(webdriver_binary, environment)
        self.binary = binary
        self.session = None

    def __enter__(self):
        self.session = self.driver.start(self.binary, ["--automation"])
        self.started = process_start(self.driver)
        self.session._call("POST", "/timeouts", {"script": 120000, "pageLoad": 120000})
        return self

    def __exit__(self, *exc):
        if self.session:
            try:
                self.session.close()
            except Exception:
                pass
        self.driver.stop()
        shutil.rmtree(self.driver.folder, ignore_errors=True)

    def first_frame_with(self, condition):
        found = self.session.execute_async(FIRST_FRAME_WITH.replace("CONDITION", condition))
        return found["at"] / 1000 - boot_offset() - self.started, found["already"]


def tev_run(app, webdriver_binary, screen, environment):
    with Run(webdriver_binary, app, environment) as run:
        return run.first_frame_with(SCREENS[screen])


class PaintReports:
    """Receives the floor page's report of its first frame."""

    def __init__(self):
        self.reports = queue.Queue()
        reports = self.reports

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                query = urllib.parse.urlparse(self.path).query
                at = urllib.parse.parse_qs(query).get("at", [None])[0]
                if at is not None:
                    reports.put(int(at))
                self.send_response(204)
                self.end_headers()

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()


def floor_run(page_url, reports, sandboxed):
    """MiniBrowser started on the page, as the driver starts it; no driver in between. Tev runs
    its web process in the toolkit's sandbox, which costs the web process about a second of CPU
    at start, so its floor is the toolkit's browser with the same sandbox; the plain browser is
    timed too."""
    folder = tempfile.mkdtemp(prefix="tev-floor-")
    env = dict(os.environ)
    for name, sub in (("HOME", "home"), ("XDG_DATA_HOME", "home/.local/share"),
                      ("XDG_CONFIG_HOME", "home/.config"), ("XDG_CACHE_HOME", "home/.cache")):
        env[name] = os.path.join(folder, sub)
        os.makedirs(env[name], exist_ok=True)
    if pages_painted_on_cpu():
        env["WEBKIT_SKIA_ENABLE_CPU_RENDERING"] = "1"
    while not reports.reports.empty():
        reports.reports.get_nowait()
    switches = ["--automation"] + (["--enable-sandbox"] if sandboxed else [])
    browser = subprocess.Popen([MINIBROWSER, *switches, page_url], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        with open(f"/proc/{browser.pid}/stat") as f:
            started = int(f.read().rsplit(")", 1)[1].split()[19]) / os.sysconf("SC_CLK_TCK")
        at = reports.reports.get(timeout=60)
        return at / 1000 - boot_offset() - started, False
    finally:
        browser.terminate()
        try:
            browser.wait(timeout=10)
        except subprocess.TimeoutExpired:
            browser.kill()
            browser.wait()
        shutil.rmtree(folder, ignore_errors=True)


def floor_page(app, webdriver_binary, folder, port):
    """Writes the application's sign-in screen, as it paints it, into a local page."""
    with Run(webdriver_binary, app, {}) as run:
        run.first_frame_with(SCREENS["signed out: /login"])
        snapshot = run.session.execute(SNAPSHOT)
    html = snapshot["html"]
    head_end = html.index("</head>")
    html = html[:head_end] + "<style>" + snapshot["css"] + "</style>" + html[head_end:]
    body_end = html.rindex("</body>")
    mark = FLOOR_MARK.replace("PORT", str(port))
    html = "<!doctype html>" + html[:body_end] + mark + html[body_end:]
    path = os.path.join(folder, "sign-in.html")
    with open(path, "w") as f:
        f.write(html)
    return "file://" + path


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def ms(seconds):
    return f"{seconds * 1000:.0f} ms"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True, help="the build whose signed-out start is timed")
    parser.add_argument("--signed-in-app", help="a development build (default: --app)")
    parser.add_argument("--driver", default=shutil.which("WebKitWebDriver"))
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--screens", default="signed out,signed in",
                        help="which screens, comma-separated: 'signed out', 'signed in'")
    args = parser.parse_args()
    wanted = [s.strip() for s in args.screens.split(",")]
    service = Service()
    service.call("POST", "/__control/reset")
    service.call("POST", "/__fake-main/seed", {"meetings": 36})
    folder = tempfile.mkdtemp(prefix="tev-first-screen-")
    print(f"cores {os.cpu_count()}, load average at the start {load()}", flush=True)
    try:
        service.sign_out()
        reports = PaintReports()
        page_url = floor_page(args.app, args.driver, folder, reports.port)
        for screen in SCREENS:
            if not any(screen.startswith(w) for w in wanted):
                continue
            signed_in = screen.startswith("signed in")
            app = args.signed_in_app or args.app if signed_in else args.app
            tev_times = []
            floor_times = {name: [] for name in FLOORS}
            for _ in range(args.runs):
                if signed_in:
                    service.sign_in()
                else:
                    service.sign_out()
                seconds, already = tev_run(app, args.driver, screen,
                                           service.app_environment() if signed_in else {})
                tev_times.append(seconds)
                line = f"  {screen}: Tev {ms(seconds)}{' *' if already else ''}"
                for name, sandboxed in FLOORS.items():
                    try:
                        floor, _ = floor_run(page_url, reports, sandboxed)
                    except queue.Empty:
                        # A browser that never painted (it happens under heavy load): once more.
                        print("  the floor's browser reported no frame; starting it again",
                              flush=True)
                        floor, _ = floor_run(page_url, reports, sandboxed)
                    floor_times[name].append(floor)
                    line += f", {name} {ms(floor)}"
                print(f"{line}  (load {load()})", flush=True)
            tev_median = statistics.median(tev_times)
            print(f"{screen}: Tev median {ms(tev_median)} (min {ms(min(tev_times))},"
                  f" max {ms(max(tev_times))}) over {args.runs} interleaved runs", flush=True)
            for name, times in floor_times.items():
                floor_median = statistics.median(times)
                print(f"  against {name}: median {ms(floor_median)} (min {ms(min(times))},"
                      f" max {ms(max(times))}); ratio {tev_median / floor_median:.2f}",
                      flush=True)
    finally:
        service.sign_out()
        shutil.rmtree(folder, ignore_errors=True)
    print(f"load average at the end {load()}", flush=True)


if __name__ == "__main__":
    main()
