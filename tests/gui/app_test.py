"""The application itself under WebDriver: it starts with its main window showing the embedded
main page, and keeps the window's geometry when the window closes."""

import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

from webdriver import Driver, run_tests

ARGS = None


class AppTest(unittest.TestCase):
    def setUp(self):
        self.driver = Driver(ARGS.driver)
        self.session = self.driver.start(ARGS.app, ["--automation"])

    def tearDown(self):
        self.session.close()
        self.driver.stop()

    def test_main_window_shows_the_embedded_main_page(self):
        self.session.wait_for("return document.readyState === 'complete'")
        # Started fresh (signed out), the first screen is sign-in, never "We can't find that page".
        self.session.wait_for("return location.pathname === '/login'"
                              " && document.body.textContent.includes('Tev')")
        self.assertEqual(self.session.url(), "tev://localhost/login")
        self.assertNotIn("find that page", self.session.execute("return document.body.textContent"))
        state = self.session.execute(
            "return [window.__TEV_DESKTOP__, window.__TEV_BRIDGE__.label, document.title,"
            " !!document.getElementById('root')]")
        self.assertEqual(state, [True, "main", "Tev", True])
        config = self.session.execute_async("""
            const done = arguments[arguments.length - 1];
            window.__TEV_BRIDGE__.invoke('app_config')
              .then((value) => done({keys: Object.keys(value), value}), (error) => done({error}));
        """)
        self.assertEqual(config["keys"], ["apiBaseUrl", "version"])
        self.assertEqual(config["value"]["version"], "0.2.15")
        self.assertRegex(config["value"]["apiBaseUrl"], r"^https://[^/]+$")
        # The page's own command wrapper makes the same call and shows the answer.
        self.session.wait_for(
            "return document.querySelector('[data-testid=tev-version]')?.textContent"
            " === 'Tev 0.2.15'")
        # Every route of the main page is answered with the main page. The route is one that
        # stays put when signed out: a signed-in route would be replaced by "/login" as soon as
        # the account check answers, which races the wait below.
        self.session.execute("location.href = 'tev://localhost/shared/token-1'")
        self.session.wait_for(
            "return location.pathname === '/shared/token-1' && document.readyState === 'complete'"
            " && !!document.getElementById('root')"
            " && document.body.textContent.includes('Open Tev')")

    def test_signed_out_the_window_opens_on_the_sign_in_page_marked_once(self):
        # No session is stored: the window loads "/login" itself, its first load marked so that
        # the form drawn into the page shows before the page's script runs; the page's own form
        # then takes its place.
        first = self.session.execute(
            "return [performance.getEntriesByType('navigation')[0].name,"
            " document.documentElement.dataset.firstScreen ?? null]")
        self.assertEqual(first, ["tev://localhost/login", "sign-in"])
        self.session.wait_for(
            "return !document.getElementById('sign-in-prerender')"
            " && document.querySelectorAll('form input[type=email]').length === 1"
            " && !!document.querySelector('[data-testid=tev-version]')")
        # The mark is for the first page only: a reload draws the page's own form alone.
        self.session.execute("window.earlier = true; setTimeout(() => location.reload(), 0)")
        self.session.wait_for(
            "return !window.earlier && document.readyState === 'complete'"
            " && !!document.querySelector('[data-testid=tev-version]')")
        self.assertIsNone(
            self.session.execute("return document.documentElement.dataset.firstScreen ?? null"))

    def test_the_stored_theme_sets_the_window_theme(self):
        # The page asks the shell for the window theme; the web view then reports the matching
        # colour scheme. "system" hands the choice back to the desktop, which is light here.
        self.session.wait_for("return document.readyState === 'complete'")
        for theme, dark in (("dark", True), ("light", False), ("dark", True), ("system", False)):
            with self.subTest(theme=theme):
                self.session.execute(
                    "localStorage.setItem('tev.settings.v1', JSON.stringify("
                    "{theme: arguments[0], themePicked: true}));"
                    " setTimeout(() => location.reload(), 0)", theme)
                expected = "true" if dark else "false"
                self.session.wait_for(
                    "return document.readyState === 'complete'"
                    " && !!document.querySelector('[data-testid=tev-version]')"
                    f" && document.documentElement.classList.contains('dark') === {expected}"
                    f" && matchMedia('(prefers-color-scheme: dark)').matches === {expected}")

    def test_closing_the_window_keeps_its_geometry(self):
        self.session.wait_for("return document.readyState === 'complete'")
        # The size the window has on screen: the configured 1280 x 820, or what the window
        # manager allowed of it on the 1280 x 800 test screen with its frame; never below the
        # window's smallest size, 960 x 600.
        rect = self.session._call("GET", "/window/rect")
        self.assertTrue(960 <= rect["width"] <= 1280, rect)
        self.assertTrue(600 <= rect["height"] <= 820, rect)
        self.session._call("DELETE", "/window")
        state_file = os.path.join(self.driver.env["XDG_DATA_HOME"], "ai.tevlumen.desktop",
                                  ".window-state.json")
        deadline = time.monotonic() + 15
        while not os.path.exists(state_file):
            self.assertLess(time.monotonic(), deadline, "no window state was written")
            time.sleep(0.1)
        with open(state_file) as f:
            state = json.load(f)
        self.assertEqual((state["main"]["width"], state["main"]["height"]),
                         (rect["width"], rect["height"]))
        self.assertFalse(state["main"]["maximized"])
        self.assertEqual(os.stat(state_file).st_mode & 0o777, 0o600)

    def test_a_second_launch_hands_over_and_ends(self):
        self.session.wait_for("return document.readyState === 'complete'")
        second = subprocess.run([ARGS.app, "tevlumen://auth/callback?code=1"], env=self.driver.env,
                                capture_output=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stderr.decode(errors="replace"))
        handles = self.session._call("GET", "/window/handles")
        self.assertEqual(len(handles), 1)
        # Started fresh (signed out), the first screen is sign-in, never "We can't find that page".
        self.session.wait_for("return location.pathname === '/login'"
                              " && document.body.textContent.includes('Tev')")
        self.assertEqual(self.session.url(), "tev://localhost/login")
        self.assertNotIn("find that page", self.session.execute("return document.body.textContent"))


class WindowRestoreTest(unittest.TestCase):
    def test_a_kept_geometry_is_restored(self):
        driver = Driver(ARGS.driver)
        session = None
        try:
            folder = os.path.join(driver.env["XDG_DATA_HOME"], "ai.tevlumen.desktop")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, ".window-state.json"), "w") as f:
                json.dump({"main": {"width": 1000, "height": 700, "x": 40, "y": 30,
                                    "maximized": False, "decorations": True,
                                    "fullscreen": False}}, f)
            session = driver.start(ARGS.app, ["--automation"])
            session.wait_for("return document.readyState === 'complete'")
            session.wait_for("return window.innerWidth === 1000 && window.innerHeight === 700")
            rect = session._call("GET", "/window/rect")
            self.assertEqual((rect["width"], rect["height"]), (1000, 700))
        finally:
            if session:
                session.close()
            driver.stop()


class FatalStartTest(unittest.TestCase):
    def test_no_display_ends_start_up_with_the_fatal_message(self):
        with tempfile.TemporaryDirectory() as folder:
            runtime = os.path.join(folder, "runtime")
            os.mkdir(runtime, 0o700)
            env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            env.update(HOME=folder, XDG_RUNTIME_DIR=runtime, XDG_DATA_HOME=folder,
                       XDG_STATE_HOME=folder, XDG_CACHE_HOME=folder)
            result = subprocess.run([ARGS.app], env=env, capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 101)
        self.assertIn(b"error while building Tev", result.stderr)


if __name__ == "__main__":
    run_tests("--driver", "--app")
