"""Recording from the real application's main window under WebDriver: the person presses
"Record", the recording screen counts the time, the typed notes reach the session record when
"Stop recording" is pressed, and the dock window shows the recording pill meanwhile.

The main page needs a signed-in person, so the test signs in against the fake web service: a
refresh token in the test keyring, and a small CONNECT proxy that takes the service's address
to the fake service (the web view and the shell both follow the https_proxy variable; the
shell trusts the fake service's CA through the automation-only TEV_AUTOMATION_CA_FILE)."""

import glob
import json
import os
import select
import socket
import ssl
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse
import urllib.request

from dock_test import screenshot, wait_until
from webdriver import Driver, run_tests

ARGS = None
SCREEN = (1280, 800)
KEYCHAIN = ["service", "ai.tevlumen.desktop", "account", "refresh_token"]
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class ConnectProxy:
    """Accepts CONNECT requests for any host and tunnels them to one address."""

    def __init__(self, target):
        self.target = target
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        self.hosts = []
        self.running = True
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while self.running:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self._tunnel, args=(client,), daemon=True).start()

    def _tunnel(self, client):
        upstream = None
        try:
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = client.recv(4096)
                if not chunk:
                    return
                head += chunk
            line = head.split(b"\r\n", 1)[0].decode(errors="replace").split()
            if len(line) < 2 or line[0] != "CONNECT":
                client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            self.hosts.append(line[1])
            upstream = socket.create_connection(self.target)
            client.sendall(b"HTTP/1.1 200 Connection Established\r\n\r\n")
            rest = head.split(b"\r\n\r\n", 1)[1]
            if rest:
                upstream.sendall(rest)
            pair = [client, upstream]
            while True:
                readable, _, _ = select.select(pair, [], [], 60)
                if not readable:
                    return
                for source in readable:
                    data = source.recv(65536)
                    if not data:
                        return
                    (upstream if source is client else client).sendall(data)
        except OSError:
            pass
        finally:
            client.close()
            if upstream is not None:
                upstream.close()

    def stop(self):
        self.running = False
        self.server.close()


class Service:
    """The fake web service's control path."""

    def __init__(self):
        self.base = os.environ["TEV_FAKE_SERVICE_URL"].removesuffix("/v1")
        self.ca = os.environ["TEV_FAKE_SERVICE_CA"]
        self.context = ssl.create_default_context(cafile=self.ca)

    def call(self, method, path, body=None):
        request = urllib.request.Request(
            self.base + path, method=method, data=None if body is None else json.dumps(body).encode(),
            headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, context=self.context, timeout=30) as response:
            text = response.read()
            return json.loads(text) if text else None


class RecorderTest(unittest.TestCase):
    def setUp(self):
        self.service = Service()
        self.service.call("POST", "/__control/reset")
        tokens = self.service.call("POST", "/__control/tokens", {"email": "person@example.com"})
        # The upload of the finished session is refused, so its record stays for the test to read.
        self.service.call("POST", "/__control/fault",
                          {"path": "/meetings", "method": "POST", "status": 503, "times": 1000})
        subprocess.run(["secret-tool", "store", "--label=Tev sign-in", *KEYCHAIN,
                        "xdg:schema", "ai.tevlumen.desktop.Password"],
                       input=tokens["refresh"].encode(), check=True, timeout=30)
        port = urllib.parse.urlparse(os.environ["TEV_FAKE_SERVICE_URL"]).port
        self.proxy = ConnectProxy(("127.0.0.1", port))
        proxy = f"http://127.0.0.1:{self.proxy.port}"
        self.driver = Driver(ARGS.driver, {
            "https_proxy": proxy, "HTTPS_PROXY": proxy,
            "no_proxy": "127.0.0.1,localhost", "NO_PROXY": "127.0.0.1,localhost",
            "TEV_AUTOMATION_CA_FILE": self.service.ca,
        })
        server_certificate = os.path.join(os.path.dirname(self.service.ca), "server.pem")
        try:
            self.session = self.driver.start(ARGS.app, ["--automation"], {
                "certificates": [{"host": "api.tevlumen.ai", "certificateFile": server_certificate}]})
        except Exception:
            print(self.driver.stop(), file=sys.stderr)
            raise

    def tearDown(self):
        self.session.close()
        log = self.driver.stop()
        self.proxy.stop()
        subprocess.run(["secret-tool", "clear", *KEYCHAIN], timeout=30)
        if self._outcome.result.failures or self._outcome.result.errors:
            print(log[-4000:], file=sys.stderr)

    def find(self, xpath, timeout=60.0):
        def found():
            try:
                hits = self.session._call("POST", "/elements", {"using": "xpath", "value": xpath})
            except Exception:
                return None
            return hits[0][ELEMENT] if hits else None
        return wait_until(found, f"an element at {xpath}", timeout)

    def click(self, xpath):
        self.session._call("POST", f"/element/{self.find(xpath)}/click", {})

    def text_of(self, script):
        return self.session.execute(script)

    def sessions_dir(self):
        return os.path.join(self.driver.env["XDG_DATA_HOME"], "ai.tevlumen.desktop", "sessions")

    def test_record_type_notes_and_stop(self):
        # Signed in through the fake service: the main page shows its "Record" button.
        self.click("//button[normalize-space()='Record']")
        self.session.wait_for("return location.pathname === '/record'")
        elapsed = "return document.querySelector('[data-testid=recorder-elapsed]')?.textContent"
        first = self.session.wait_for(elapsed)
        self.session.wait_for(f"return ({elapsed.removeprefix('return ')}) > {json.dumps(first)}", timeout=30)

        # The dock shows the recording pill beside the window: collapsed size, top-right corner,
        # and only the capsule is painted (its red border and time), not the window around it.
        dock = wait_until(lambda: (lambda d: d if d and d["mapped"] and (d["width"], d["height"]) == (300, 72) else None)(
            x_window_of_app("Tev recorder")), "the dock as a pill", 60)
        self.assertEqual((dock["x"], dock["y"]), (SCREEN[0] - 300, 0))
        wait_until(lambda: pill_painted(dock), "the pill painted in the dock", 60)

        notes = "Decisions: ship the beta on Friday"
        field = self.find("//textarea[@aria-label='Notes']")
        self.session._call("POST", f"/element/{field}/value", {"text": notes})
        # Stopped at once: the notes typed just before must still reach the recording.
        self.click("(//button[@aria-label='Stop recording'])[1]")
        self.session.wait_for(
            "return document.body.textContent.includes('Saved · uploading')", timeout=60)

        def finished():
            for path in glob.glob(os.path.join(self.sessions_dir(), "*", "session.json")):
                try:
                    with open(path) as f:
                        record = json.load(f)
                except (OSError, ValueError):
                    continue
                if record.get("status") != "recording":
                    return record
            return None
        record = wait_until(finished, "a finished session record", 60)
        self.assertEqual(record["userNotes"], notes)
        self.assertIn(record["status"], ("stopped", "uploading", "failed"))
        self.assertIn("api.tevlumen.ai:443", self.proxy.hosts)


def x_window_of_app(title):
    """The application's window with this title (its class names the program "tev")."""
    import re
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True)
    for found in re.finditer(rf'^\s*(0x[0-9a-f]+) "{re.escape(title)}": \("([^"]*)" ', tree.stdout, re.M):
        result = subprocess.run(["xwininfo", "-id", found.group(1)], capture_output=True, text=True)
        if result.returncode != 0:
            continue
        fields = dict(re.findall(r"^\s*([A-Za-z -]+):\s+(.*)$", result.stdout, re.M))
        if fields.get("Map State") != "IsViewable":
            continue
        return {"x": int(fields["Absolute upper-left X"]), "y": int(fields["Absolute upper-left Y"]),
                "width": int(fields["Width"]), "height": int(fields["Height"]), "mapped": True}
    return None


def pill_painted(dock):
    """Red of the recording pill inside the capsule's area, and none in the window's margin."""
    shot = screenshot()
    if not shot:
        return False
    rows = shot[2]

    def red(x, y):
        r, g, b = rows[y][3 * x: 3 * x + 3]
        return r > 150 and g < 90 and b < 90

    x0, y0 = dock["x"], dock["y"]
    capsule = sum(red(x, y) for y in range(y0 + 12, y0 + 56) for x in range(x0 + 24, x0 + 284))
    margin = sum(red(x, y) for y in range(y0 + 60, y0 + 72) for x in range(x0, x0 + 300))
    return capsule >= 30 and margin == 0


if __name__ == "__main__":
    run_tests("--driver", "--app")
