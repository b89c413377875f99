"""The shell's bridge in a real web view: pages from the app scheme, command calls with the
permission check of the calling window, events, raw-byte calls, and the walls around the bridge
(navigation off the app origin, foreign frames)."""

import os
import signal
import sys
import tempfile
import time
import unittest

from reopen_test import alive
from webdriver import Driver, app_pid, run_tests, wait_until

ARGS = None


class BridgeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.driver = Driver(ARGS.driver)
        cls.session = cls.driver.start(ARGS.shell, ["--automation"])

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        cls.driver.stop()

    def setUp(self):
        self.session.wait_for("return document.readyState === 'complete' && window.pageScriptRan")

    def test_page_comes_from_the_app_scheme_with_the_bridge(self):
        self.assertEqual(self.session.url(), "tev://localhost/index.html")
        state = self.session.execute(
            "return [window.__TEV_DESKTOP__, window.__TEV_BRIDGE__.label,"
            " Object.isFrozen(window.__TEV_BRIDGE__)]")
        self.assertEqual(state, [True, "main", True])

    def test_events_reach_the_page_as_data(self):
        event = self.session.execute_async("""
            const done = arguments[arguments.length - 1];
            const bridge = window.__TEV_BRIDGE__;
            const handler = bridge.transformCallback((event) => done(event));
            bridge.invoke('plugin:event|listen',
                          {event: 'recorder://tick', target: {kind: 'Any'}, handler})
                  .catch((error) => done({error}));
        """)
        self.assertEqual(event["event"], "recorder://tick")
        self.assertIsInstance(event["id"], int)
        self.assertEqual(event["payload"]["text"], 'quote " and </script>')
        # An event addressed to the dock does not reach the main window.
        # The shell sends the dock its event right after each tick: once the page has the second
        # tick after it listened, a dock event was sent after the first and would be here.
        other = self.session.execute_async("""
            const done = arguments[arguments.length - 1];
            const bridge = window.__TEV_BRIDGE__;
            let seen = 0;
            let ticks = -1;
            const handler = bridge.transformCallback(() => { seen += 1; });
            const ticker = bridge.transformCallback(() => {
              ticks += 1;
              if (ticks === 2) done({seen});
            });
            bridge.invoke('plugin:event|listen',
                          {event: 'dock://expanded', target: {kind: 'Any'}, handler})
              .then(() => bridge.invoke('plugin:event|listen',
                                        {event: 'recorder://tick', target: {kind: 'Any'},
                                         handler: ticker}))
              .then(() => { ticks = 0; }, (error) => done({error}));
        """)
        self.assertEqual(other, {"seen": 0})

    def test_unlisten_stops_delivery(self):
        seen = self.session.execute_async("""
            const done = arguments[arguments.length - 1];
            const bridge = window.__TEV_BRIDGE__;
            let seen = 0;
            const handler = bridge.transformCallback(() => { seen += 1; });
            bridge.invoke('plugin:event|listen',
                          {event: 'recorder://tick', target: {kind: 'Any'}, handler})
              .then((eventId) => new Promise((resolve) => {
                const poll = setInterval(() => {
                  if (seen > 0) { clearInterval(poll); resolve(eventId); }
                }, 50);
              }))
              .then((eventId) => bridge.invoke('plugin:event|unlisten',
                                               {event: 'recorder://tick', eventId}))
              .then(() => {
                // A listener that stays hears the ticks that follow: three of them prove that
                // ticks went on after the other one stopped listening.
                const before = seen;
                let after = 0;
                const control = bridge.transformCallback(() => {
                  after += 1;
                  if (after === 3) done([before, seen, after]);
                });
                return bridge.invoke('plugin:event|listen',
                                     {event: 'recorder://tick', target: {kind: 'Any'},
                                      handler: control});
              })
              .catch((error) => done({error}));
        """)
        self.assertGreater(seen[0], 0)
        self.assertEqual(seen[0], seen[1])
        self.assertEqual(seen[2], 3)

    def test_the_dock_is_refused_a_main_only_command(self):
        result = self.session.wait_for(
            "return JSON.parse(localStorage.getItem('dock-result') || 'null')")
        self.assertEqual(result["label"], "dock")
        self.assertEqual(result["appConfig"], {"ok": False, "error": "Command app_config not allowed"})
        self.assertEqual(result["recorderStatus"], {"ok": True, "value": {"state": "idle"}})
        self.assertEqual(result["setTheme"],
                         {"ok": False, "error": "Command plugin:window|set_theme not allowed"})

    def test_set_theme_changes_the_colour_scheme_the_page_sees(self):
        # GTK's dark preference is what the web view turns into prefers-color-scheme.
        for value, dark in (("dark", True), ("light", False), ("dark", True), (None, False)):
            with self.subTest(value=value):
                answer = self.session.execute_async("""
                    const done = arguments[arguments.length - 1];
                    window.__TEV_BRIDGE__.invoke('plugin:window|set_theme',
                                                 {label: 'main', value: arguments[0]})
                      .then((value) => done({value}), (error) => done({error}));
                """, value)
                self.assertEqual(answer, {"value": None})
                self.session.wait_for(
                    "return matchMedia('(prefers-color-scheme: dark)').matches === "
                    + ("true" if dark else "false"))
        refused = self.session.execute_async("""
            const done = arguments[arguments.length - 1];
            window.__TEV_BRIDGE__.invoke('plugin:window|set_theme', {label: 'main', value: 'blue'})
              .then((value) => done({value}), (error) => done({error}));
        """)
        self.assertIn("error", refused)
        self.assertFalse(self.session.execute(
            "return matchMedia('(prefers-color-scheme: dark)').matches"))

    def test_unknown_and_malformed_calls_are_rejected(self):
        result = self.session.execute_async("""
            const done = arguments[arguments.length - 1];
            const bridge = window.__TEV_BRIDGE__;
            const outcome = (p) => p.then((value) => ({ok: true, value}),
                                          (error) => ({ok: false, error}));
            Promise.all([
              outcome(bridge.invoke('no_such_command')),
              outcome(bridge.invoke('plugin:event|listen', {event: 'x y', handler: 1})),
              outcome(bridge.invoke('plugin:event|emit', {event: 'a', payload: 1})),
            ]).then(done);
        """)
        self.assertEqual(result[0], {"ok": False, "error": "Command no_such_command not found"})
        self.assertFalse(result[1]["ok"])
        self.assertEqual(result[2], {"ok": False, "error": "Command plugin:event|emit not found"})

    def test_raw_bytes_go_through_the_ipc_scheme(self):
        result = self.session.execute_async("""
            const done = arguments[arguments.length - 1];
            const bytes = new Uint8Array([0, 1, 2, 127, 128, 255]);
            window.__TEV_BRIDGE__.invoke('save_file', bytes,
                                         {headers: {'x-tev-file-name': 'a%20b%C3%A9.txt'}})
              .then(done, (error) => done({error}));
        """)
        self.assertEqual(result, {"bytes": [0, 1, 2, 127, 128, 255], "name": "a%20b%C3%A9.txt",
                                  "label": "main"})

    def test_ipc_requests_without_the_marker_are_refused(self):
        # The same request with the bridge's marker header is answered: only the marker differs.
        for headers, answered in (({}, False), ({"x-tev-invoke": "1"}, True)):
            with self.subTest(headers=headers):
                result = self.session.execute_async("""
                    const done = arguments[arguments.length - 1];
                    fetch('ipc://localhost/save_file',
                          {method: 'POST', body: 'x', headers: arguments[0]})
                      .then(async (response) => done({status: response.status,
                                                      body: await response.text()}),
                            (error) => done({status: 'failed'}));
                """, headers)
                if answered:
                    self.assertEqual(result["status"], 200, result)
                    self.assertIn('"bytes":[120]', result["body"].replace(" ", ""))
                else:
                    self.assertNotEqual(result["status"], 200, result)

    def test_navigation_off_the_app_origin_is_refused(self):
        for target in ("https://example.invalid/", "data:text/html,<p>x</p>",
                       "tev://evil/index.html", "file:///etc/passwd"):
            with self.subTest(target=target):
                # The shell decides a navigation when the web process asks, and it answers
                # calls in the order the web process sends them: a call sent after the
                # navigation started is answered only after that decision. A document that was
                # let go would then be gone, and the page's probe with it.
                answer = self.session.execute_async("""
                    const done = arguments[arguments.length - 1];
                    window.navigationProbe = arguments[0];
                    location.href = arguments[0];
                    setTimeout(() => window.__TEV_BRIDGE__.invoke('recorder_status')
                      .then((value) => done({value}), (error) => done({error})), 50);
                """, target)
                self.assertEqual(answer, {"value": {"state": "idle"}})
                self.session.wait_for("return document.readyState === 'complete'")
                self.assertEqual(self.session.execute("return window.navigationProbe"), target)
                self.assertEqual(self.session.url(), "tev://localhost/index.html")
                self.assertEqual(self.session.execute("return window.__TEV_BRIDGE__.label"),
                                 "main")
        # The same kind of navigation to the app's own page is let through.
        self.session.execute("location.href = 'tev://localhost/index.html?again'")
        self.session.wait_for("return location.href === 'tev://localhost/index.html?again'")
        self.session.wait_for("return document.readyState === 'complete' && window.pageScriptRan")
        self.session.execute("location.href = 'tev://localhost/index.html'")
        self.session.wait_for("return location.href === 'tev://localhost/index.html' &&"
                              " document.readyState === 'complete' && window.pageScriptRan")

    def test_a_foreign_frame_cannot_reach_the_bridge(self):
        result = self.session.execute_async("""
            const done = arguments[arguments.length - 1];
            const violations = [];
            document.addEventListener('securitypolicyviolation',
                                      (event) => violations.push(event.effectiveDirective));
            // The message handler lives in an isolated world: no frame's page script sees it.
            const exposed = !!(window.webkit && window.webkit.messageHandlers &&
                               window.webkit.messageHandlers.tev);
            const frame = document.createElement('iframe');
            frame.src = 'https://example.invalid/';
            document.body.appendChild(frame);
            const sandboxed = document.createElement('iframe');
            sandboxed.setAttribute('sandbox', 'allow-scripts');
            sandboxed.srcdoc = '<script>parent.postMessage(typeof window.__TEV_BRIDGE__, "*")</scr' + 'ipt>';
            const messages = [];
            window.addEventListener('message', (event) => messages.push(event.data));
            document.body.appendChild(sandboxed);
            setTimeout(() => {
              let foreignReadable = true;
              try { frame.contentWindow.document; } catch (error) { foreignReadable = false; }
              let foreignUrl = null;
              try { foreignUrl = frame.contentWindow.location.href; } catch (error) {}
              done({exposed, violations, messages, foreignUrl});
            }, 1500);
        """)
        self.assertFalse(result["exposed"])
        self.assertIn("frame-src", result["violations"])
        self.assertNotIn("object", result["messages"])
        self.assertNotEqual(result["foreignUrl"], "https://example.invalid/")


class SecondSignalTest(unittest.TestCase):
    """A person who presses Ctrl+C again, or a session that sends SIGTERM after SIGHUP, while the
    exit steps run (a recording's stop at exit can take 3 s): the steps still end."""

    def test_a_second_signal_during_the_exit_steps_lets_them_end(self):
        folder = tempfile.mkdtemp(prefix="tev-exit-steps-")
        steps = os.path.join(folder, "steps")
        driver = Driver(ARGS.driver, {"TEV_TEST_EXIT_STEPS": steps})
        session = driver.start(ARGS.shell, ["--automation"])
        try:
            session.wait_for("return document.readyState === 'complete' && window.pageScriptRan")
            pid = app_pid(driver, ARGS.shell)
            os.kill(pid, signal.SIGINT)
            wait_until(lambda: os.path.exists(steps), "the exit steps to begin", 30)
            for second in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                try:
                    os.kill(pid, second)
                except ProcessLookupError:  # ended by it: what the test is there to catch
                    break
                time.sleep(0.1)
            wait_until(lambda: not alive(pid), "the shell to end", 30)
            with open(steps) as f:
                self.assertEqual(f.read().split(), ["began", "ended"])
        finally:
            session.close()
            driver.stop()
            for name in os.listdir(folder):
                os.unlink(os.path.join(folder, name))
            os.rmdir(folder)


if __name__ == "__main__":
    run_tests("--driver", "--shell")
