"""Signing the real application in against the fake web service: the development build's test
service switch (TEV_DEV_API_ORIGIN, TEV_DEV_CA_FILE) points the shell and the pages at it, and a
refresh token the service issued waits in the test keyring."""

import json
import os
import ssl
import subprocess
import sys
import unittest
import urllib.request

from webdriver import Driver

KEYCHAIN = ["service", "ai.tevlumen.desktop", "account", "refresh_token"]


class Service:
    """The fake web service: its control path, and reads as a signed-in person."""

    def __init__(self):
        self.origin = os.environ["TEV_FAKE_SERVICE_URL"].removesuffix("/v1")
        self.ca = os.environ["TEV_FAKE_SERVICE_CA"]
        self.context = ssl.create_default_context(cafile=self.ca)

    def call(self, method, path, body=None, token=None):
        headers = {"Content-Type": "application/json"}
        if token:
            headers["Authorization"] = f"Bearer {token}"
        request = urllib.request.Request(
            self.origin + path, method=method, headers=headers,
            data=None if body is None else json.dumps(body).encode())
        with urllib.request.urlopen(request, context=self.context, timeout=30) as response:
            text = response.read()
            return json.loads(text) if text else None

    def app_environment(self):
        """What the application needs to use this service instead of the real one."""
        return {"TEV_DEV_API_ORIGIN": self.origin, "TEV_DEV_CA_FILE": self.ca}

    def sign_in(self, email="person@example.com"):
        """Stores a refresh token for `email` in the test keyring; answers the token pair."""
        tokens = self.call("POST", "/__control/tokens", {"email": email})
        subprocess.run(["secret-tool", "store", "--label=Tev sign-in", *KEYCHAIN,
                        "xdg:schema", "ai.tevlumen.desktop.Password"],
                       input=tokens["refresh"].encode(), check=True, timeout=30)
        return tokens

    @staticmethod
    def sign_out():
        subprocess.run(["secret-tool", "clear", *KEYCHAIN], timeout=30)


class SignedInAppTest(unittest.TestCase):
    """A test of the real application (the script's --app), signed in against a fake service
    reset for each test."""

    # The upload of a finished recording is refused, so what the recording leaves stays for the
    # test to read, and nothing leaves for the service.
    refuse_uploads = False

    def prepare_service(self):
        """Runs after the reset, before signing in: what the test needs the service to hold."""

    def app_environment(self):
        """What the application gets in its environment besides the service's switch."""
        return {}

    def app_binary(self):
        """What the driver starts: the application, or a launcher that execs it."""
        return sys.modules["__main__"].ARGS.app

    def setUp(self):
        args = sys.modules["__main__"].ARGS
        self.service = Service()
        self.service.call("POST", "/__control/reset")
        if self.refuse_uploads:
            self.service.call("POST", "/__control/fault",
                              {"path": "/meetings", "method": "POST", "status": 503, "times": 1000})
        self.prepare_service()
        self.tokens = self.service.sign_in()
        self.driver = Driver(args.driver,
                             {**self.service.app_environment(), **self.app_environment()})
        self.session = self.driver.start(self.app_binary(), ["--automation"])

    def start_recording(self):
        """Clicks Record and waits until the start is answered: the top bar's "Starting…" button
        goes and the recording pill takes its place, so a click aimed at the pill before that can
        miss."""
        self.session.click("//button[normalize-space()='Record']")
        self.session.wait_for("return location.pathname === '/record'")
        self.session.wait_for(
            "return !!document.querySelector('[data-testid=recorder-elapsed]')"
            " && ![...document.querySelectorAll('button')]"
            ".some((b) => b.textContent.trim() === 'Starting…')", timeout=30)

    def tearDown(self):
        failed = bool(self._outcome.result.failures or self._outcome.result.errors)
        page = ""
        if failed:
            try:
                page = self.session.execute("return location.href + '\\n' + document.body.innerText")
            except Exception as error:  # noqa: BLE001 - what the page shows helps, if it can tell
                page = f"(the page cannot tell: {error})"
        self.session.close()
        app_log = ""
        if failed:
            path = os.path.join(self.driver.env["XDG_STATE_HOME"], "ai.tevlumen.desktop", "logs",
                                "Tev.log")
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    app_log = f.read()
        log = self.driver.stop()
        self.service.sign_out()
        if failed:
            # What failed first: the dumps below are long, and a summary of the output may keep
            # only its start.
            for test, trace in self._outcome.result.failures + self._outcome.result.errors:
                if test is self:
                    print(f"--- the failure:\n{trace[-2000:]}", file=sys.stderr)
            print(log[-4000:], file=sys.stderr)
            print(f"--- the page at the failure:\n{page[-3000:]}", file=sys.stderr)
            print(f"--- the end of Tev's log:\n{app_log[-8000:]}", file=sys.stderr)
