"""The application's desktop integration under WebDriver: the link policy of its windows with the
desktop's handlers (a recording script registered for web and mail addresses in the test's own
XDG folders), refused downloads, and the exit that a termination signal runs through the event
loop, stopping a running recording."""

import glob
import json
import os
import signal
import time
import unittest

from webdriver import Driver, app_pid, run_tests

ARGS = None


def install_handler(env):
    """Registers one script as the default handler of web and mail addresses; it appends every
    argument it is given, one per line, to a log. Answers the log's path."""
    root = os.path.join(env["HOME"], "handler")
    os.makedirs(root, exist_ok=True)
    log = os.path.join(root, "opened.log")
    script = os.path.join(root, "record-handler")
    with open(script, "w") as f:
        f.write(f"#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> {log}\n")
    os.chmod(script, 0o700)
    apps = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "tev-test-handler.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
                f"Exec={script} %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n")
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join(
            f"x-scheme-handler/{scheme}=tev-test-handler.desktop\n"
            for scheme in ("http", "https", "mailto")))
    return log


def read_lines(path):
    try:
        with open(path) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def is_descendant(pid, ancestor):
    while pid > 1:
        try:
            with open(f"/proc/{pid}/stat") as f:
                pid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError):
            return False
        if pid == ancestor:
            return True
    return False


def wait_gone(pid, timeout=60.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return
        except (FileNotFoundError, ProcessLookupError):  # reaped between the open and the read
            return
        time.sleep(0.1)
    raise AssertionError(f"process {pid} did not end")


class ShellTest(unittest.TestCase):
    def setUp(self):
        self.driver = Driver(ARGS.driver)
        self.log = install_handler(self.driver.env)
        self.session = self.driver.start(ARGS.app, ["--automation"])
        self.session.wait_for("return document.readyState === 'complete'")
        # Signed out, the main page settles on its sign-in screen: that is the page the window
        # must stay on.
        self.session.wait_for("return location.pathname === '/login'")
        self.home = self.session.url()

    def tearDown(self):
        self.session.close()
        self.driver.stop()

    def wait_for_lines(self, count, timeout=60.0):
        deadline = time.monotonic() + timeout
        while len(read_lines(self.log)) < count:
            self.assertLess(time.monotonic(), deadline, f"opened: {read_lines(self.log)}")
            time.sleep(0.1)
        return read_lines(self.log)

    def click_new(self, tag, target):
        """Adds an element and clicks it the way a person does (a page may open windows only
        from a click)."""
        self.session.execute("""
            document.getElementById('probe')?.remove();
            const element = document.createElement(arguments[0]);
            element.id = 'probe';
            element.textContent = 'probe';
            element.style = 'position:fixed;left:10px;top:10px;z-index:2147483647;padding:20px';
            if (arguments[0] === 'a') {
              element.href = arguments[1];
              element.target = '_blank';
            } else {
              // Inline handlers are refused by the page's policy: a listener opens it.
              element.addEventListener('click', () => window.open(arguments[1]));
            }
            document.body.appendChild(element);""", tag, target)
        found = self.session._call("POST", "/element", {"using": "css selector", "value": "#probe"})
        element = next(iter(found.values()))
        self.session._call("POST", f"/element/{element}/click", {})

    def test_outside_addresses_go_to_the_desktop_and_the_window_stays(self):
        opened = []
        for how, target in (
                ("navigation", "https://example.invalid/page?a=1&b=$(id)"),
                ("navigation", "HTTP://example.invalid/upper"),
                ("navigation", "mailto:someone@example.invalid?subject=Hi"),
                ("new window", "https://example.invalid/new-window"),
                ("link with a target", "https://example.invalid/blank-target")):
            with self.subTest(how=how, target=target):
                if how == "navigation":
                    self.session.execute("location.href = arguments[0]", target)
                elif how == "new window":
                    self.click_new("button", target)
                else:
                    self.click_new("a", target)
                opened.append("http" + target[4:] if target.startswith("HTTP:") else target)
                self.assertEqual(self.wait_for_lines(len(opened)), opened)
                self.assertEqual(self.session.url(), self.home)
                self.assertEqual(len(self.session._call("GET", "/window/handles")), 1)
        # Other schemes open nothing. Each is followed by an address that does open, the same
        # way: once that one reached the desktop, the refused one had its turn before it.
        for how, target in (
                ("navigation", "file:///etc/passwd"),
                ("navigation", "tevlumen://callback?code=1"),
                ("navigation", "tev://elsewhere/index.html"),
                ("new window", "file:///etc/hostname")):
            with self.subTest(how=how, target=target):
                marker = f"https://example.invalid/after-refusal-{len(opened)}"
                if how == "navigation":
                    self.session.execute("location.href = arguments[0]", target)
                    self.session.execute("location.href = arguments[0]", marker)
                else:
                    self.click_new("button", target)
                    self.click_new("button", marker)
                opened.append(marker)
                self.assertEqual(self.wait_for_lines(len(opened)), opened)
                self.assertEqual(self.session.url(), self.home)

    def test_pages_paint_on_the_cpu_on_a_display_without_gpu_rendering(self):
        # The test display (Xvfb) offers no direct rendering, so GL there is Mesa's software
        # rasteriser: the sandboxed web process must be told to paint on the CPU.
        shell = app_pid(self.driver, ARGS.app)
        found = []
        for stat in glob.glob("/proc/[0-9]*/stat"):
            pid = int(stat.split("/")[2])
            try:
                if os.path.basename(os.path.realpath(f"/proc/{pid}/exe")) != "WebKitWebProcess":
                    continue
                with open(f"/proc/{pid}/environ", "rb") as f:
                    environment = f.read().split(b"\0")
            except OSError:
                continue
            if is_descendant(pid, shell):
                found.append(b"WEBKIT_SKIA_ENABLE_CPU_RENDERING=1" in environment)
        self.assertTrue(found, "no web process of the shell was found")
        self.assertTrue(all(found))

    def test_downloads_are_refused(self):
        self.session.execute("""
            const link = document.createElement('a');
            link.href = URL.createObjectURL(new Blob(['secret'], {type: 'text/plain'}));
            link.download = 'tev-download-probe.txt';
            document.body.appendChild(link);
            link.click();""")
        # A link clicked after it reaches the desktop only once the download's click was decided.
        self.click_new("a", "https://example.invalid/after-download")
        self.assertEqual(self.wait_for_lines(1), ["https://example.invalid/after-download"])
        found = glob.glob(os.path.join(self.driver.env["HOME"], "**", "tev-download-probe*"),
                          recursive=True)
        self.assertEqual(found, [])
        self.assertEqual(self.session.url(), self.home)


class ExitTest(unittest.TestCase):
    def launch(self):
        driver = Driver(ARGS.driver)
        session = driver.start(ARGS.app, ["--automation"])
        session.wait_for("return document.readyState === 'complete'")
        return driver, session

    def test_each_termination_signal_ends_through_the_loop(self):
        for sig in (signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                driver, session = self.launch()
                try:
                    pid = app_pid(driver, ARGS.app)
                    os.kill(pid, sig)
                    wait_gone(pid)
                    # The window state is written at exit only when the loop ran the exit.
                    state = os.path.join(driver.env["XDG_DATA_HOME"], "ai.tevlumen.desktop",
                                         ".window-state.json")
                    self.assertTrue(os.path.exists(state))
                finally:
                    session.close()
                    driver.stop()

    def test_a_recording_running_at_termination_is_stopped_and_recorded(self):
        driver, session = self.launch()
        try:
            started = session.execute_async("""
                const done = arguments[arguments.length - 1];
                window.__TEV_BRIDGE__.invoke('recorder_start', {options: {title: 'At exit'}})
                  .then((value) => done({value}), (error) => done({error}));""")
            self.assertNotIn("error", started, started)
            sessions = os.path.join(driver.env["XDG_DATA_HOME"], "ai.tevlumen.desktop",
                                    "sessions")
            time.sleep(2)
            pid = app_pid(driver, ARGS.app)
            os.kill(pid, signal.SIGTERM)
            began = time.monotonic()
            wait_gone(pid)
            # The stop waits at most 3 s; start-up of the exit and the shell's teardown add little.
            self.assertLess(time.monotonic() - began, 10)
            records = glob.glob(os.path.join(sessions, "*", "session.json"))
            self.assertEqual(len(records), 1)
            with open(records[0]) as f:
                record = json.load(f)
            self.assertEqual(record["status"], "stopped")
            self.assertEqual(record["title"], "At exit")
            self.assertGreater(record["durationSeconds"], 1.0)
        finally:
            session.close()
            driver.stop()


if __name__ == "__main__":
    run_tests("--driver", "--app")
