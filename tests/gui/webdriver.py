"""A small W3C WebDriver client for WebKitWebDriver, plus a private environment for the shell."""

import argparse
import glob
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import unittest


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# The key under which WebDriver answers an element's reference.
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def wait_until(check, what, timeout=60.0):
    """Polls `check` until it answers something truthy; answers that value. The bound only
    catches what never happens: a busy machine can take many seconds for what takes one here."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what() if callable(what) else what}")
        time.sleep(0.05)


class WebDriverError(Exception):
    pass


class Session:
    def __init__(self, base, session_id):
        self.base = base
        self.id = session_id

    def _call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(
            f"{self.base}/session/{self.id}{path}", data=data, method=method,
            headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read())["value"]
        except urllib.error.HTTPError as error:
            raise WebDriverError(error.read().decode(errors="replace")) from None

    def url(self):
        return self._call("GET", "/url")

    def execute(self, script, *args):
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self._call("POST", "/execute/async", {"script": script, "args": list(args)})

    def wait_for(self, script, timeout=60.0):
        """Polls a script until it answers something truthy; answers that value. The bound is
        generous because a page load on a busy machine can take many seconds."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                value = self.execute(script)
            except WebDriverError:
                # A page that is being replaced cannot answer; ask the next one.
                value = None
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for: {script}")
            time.sleep(0.1)

    def find(self, xpath, timeout=60.0):
        """The first element at `xpath`, waited for."""
        def found():
            try:
                hits = self._call("POST", "/elements", {"using": "xpath", "value": xpath})
            except Exception:
                return None
            return hits[0][ELEMENT] if hits else None
        return wait_until(found, f"an element at {xpath}", timeout)

    def click(self, xpath):
        self._call("POST", f"/element/{self.find(xpath)}/click", {})

    def use_page(self, label):
        """Drives the window whose page is `label` ("main" or "dock") from now on, waiting until
        its page answers."""
        def found():
            for handle in self._call("GET", "/window/handles"):
                self._call("POST", "/window", {"handle": handle})
                try:
                    if self.execute("return window.__TEV_BRIDGE__?.label") == label:
                        return handle
                except WebDriverError:
                    pass
            return None
        wait_until(found, f"the {label} page to drive", 30)

    def close(self):
        try:
            request = urllib.request.Request(f"{self.base}/session/{self.id}", method="DELETE")
            urllib.request.urlopen(request, timeout=20).read()
        except Exception:
            pass


class Driver:
    """WebKitWebDriver on a free port with HOME and XDG folders of its own, so that the shell
    it starts shares no single-instance socket, data or settings with anything else."""

    def __init__(self, driver_binary, extra_env=None):
        self.folder = tempfile.mkdtemp(prefix="tev-gui-")
        env = dict(os.environ)
        env.update(extra_env or {})
        for name, sub in (("HOME", "home"), ("XDG_DATA_HOME", "home/.local/share"),
                          ("XDG_CONFIG_HOME", "home/.config"), ("XDG_CACHE_HOME", "home/.cache"),
                          ("XDG_STATE_HOME", "home/.local/state"), ("XDG_RUNTIME_DIR", "runtime")):
            path = os.path.join(self.folder, sub)
            os.makedirs(path, mode=0o700, exist_ok=True)
            env[name] = path
        os.chmod(env["XDG_RUNTIME_DIR"], 0o700)
        self.env = env
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.log = open(os.path.join(self.folder, "driver.log"), "w+")
        self.process = subprocess.Popen([driver_binary, f"--port={self.port}"], env=env,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 20
        while True:
            try:
                urllib.request.urlopen(f"{self.base}/status", timeout=2).read()
                break
            except Exception:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise RuntimeError("WebKitWebDriver did not start")
                time.sleep(0.05)

    def start(self, binary, args, browser_options=None):
        options = {"binary": binary, "args": args}
        options.update(browser_options or {})
        body = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": options}}}
        request = urllib.request.Request(
            f"{self.base}/session", data=json.dumps(body).encode(), method="POST",
            headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=60) as response:
                value = json.loads(response.read())["value"]
        except Exception as error:
            # A case whose start failed gets no tear-down: stop the driver here, and show why.
            print(self.stop(), file=sys.stderr)
            if isinstance(error, urllib.error.HTTPError):
                raise WebDriverError(error.read().decode(errors="replace")) from None
            raise
        return Session(self.base, value["sessionId"])

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.seek(0)
        output = self.log.read()
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)
        return output


def app_pid(driver, executable):
    """The application process `driver` launched (its child) from `executable`."""
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == driver.process.pid and fields[0] != "Z":
            pid = int(stat.split("/")[2])
            if os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(executable):
                return pid
    raise AssertionError("the application process was not found")


def clear_accessibility_mark():
    """Takes the desktop accessibility bus's mark off the display's root window. A test that
    starts that bus leaves the mark behind when a timeout kills it, and the page sandbox of every
    later Tev on the shared display would then try to mount a bus that is gone, and not start."""
    if os.environ.get("DISPLAY"):
        subprocess.run(["xprop", "-root", "-remove", "AT_SPI_BUS"], capture_output=True,
                       check=False)


def run_tests(*options):
    """Runs the test script's cases, with the given required options parsed into its ARGS; other
    arguments go to unittest. No accessibility bus is marked on the display when they start."""
    clear_accessibility_mark()
    parser = argparse.ArgumentParser()
    for option in options:
        parser.add_argument(option, required=True)
    args, rest = parser.parse_known_args()
    sys.modules["__main__"].ARGS = args
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)
