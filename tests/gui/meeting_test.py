"""Meeting detection in the application itself: a copy of pacat named like a meeting application
records from the test sound server's microphone, the page receives "meeting://prompt", answers
"start" through the bridge, and the end of the call stops the recording."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from signed_in import Service
from webdriver import Driver, run_tests

ARGS = None

LISTEN = """
    const done = arguments[arguments.length - 1];
    const bridge = window.__TEV_BRIDGE__;
    window.__meetingEvents = [];
    const names = ['meeting://detected', 'meeting://prompt', 'meeting://started',
                   'meeting://ended', 'recorder://state'];
    Promise.all(names.map((event) => bridge.invoke('plugin:event|listen', {
        event, target: {kind: 'Any'},
        handler: bridge.transformCallback((e) => window.__meetingEvents.push(e)),
    }))).then(() => done(true), (error) => done({error: String(error)}));
"""


def invoke(session, command, args=None):
    return session.execute_async("""
        const done = arguments[arguments.length - 1];
        window.__TEV_BRIDGE__.invoke(arguments[0], arguments[1])
          .then((value) => done({value}), (error) => done({error}));
    """, command, args or {})


class MeetingTest(unittest.TestCase):
    def setUp(self):
        # Detection watches only for someone signed in: signed in against the fake service, so
        # nothing the page asks for leaves the machine.
        self.service = Service()
        self.service.sign_in()
        self.folder = tempfile.mkdtemp(prefix="tev-meeting-")
        self.zoom = None
        self.driver = Driver(ARGS.driver, self.service.app_environment())
        self.session = self.driver.start(ARGS.app, ["--automation"])

    def tearDown(self):
        if self.zoom and self.zoom.poll() is None:
            self.zoom.terminate()
            self.zoom.wait()
        self.session.close()
        output = self.driver.stop()
        if sys.exc_info()[0]:
            print(output, file=sys.stderr)
        self.service.sign_out()
        shutil.rmtree(self.folder, ignore_errors=True)

    def events(self, name):
        return self.session.execute(
            "return window.__meetingEvents.filter((e) => e.event === arguments[0])"
            ".map((e) => e.payload)", name)

    def _wait(self, name, script, timeout):
        deadline = time.monotonic() + timeout
        while True:
            found = self.session.execute(
                "return window.__meetingEvents.filter((e) => e.event === arguments[0])"
                f".map((e) => e.payload).find((p) => {script}) || null", name)
            if found:
                return found
            if time.monotonic() > deadline:
                self.fail(f"no {name} event matching {script}: {self.session.execute('return window.__meetingEvents')}")
            time.sleep(0.2)

    def test_detected_call_is_recorded_on_start_and_stopped_at_its_end(self):
        self.session.wait_for("return document.readyState === 'complete' && !!window.__TEV_BRIDGE__")
        self.assertEqual(self.session.execute_async(LISTEN), True)

        program = os.path.join(self.folder, "zoom")
        shutil.copy("/usr/bin/pacat", program)
        self.zoom = subprocess.Popen([program, "--record", "-d", "mic", "--raw"],
                                     stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                     start_new_session=True)

        prompt = self._wait("meeting://prompt", "p.appId === 'us.zoom.xos'", 90)
        self.assertEqual(prompt["appName"], "Zoom")
        detected = self.events("meeting://detected")
        self.assertEqual(detected[0]["meetingId"], prompt["meetingId"])
        self.assertEqual(detected[0]["mode"], "ask")
        status = invoke(self.session, "meeting_status")["value"]
        self.assertEqual(status["phase"], "active")
        self.assertEqual(status["prompt"]["meetingId"], prompt["meetingId"])

        answer = invoke(self.session, "meeting_respond",
                        {"meetingId": prompt["meetingId"], "action": "start"})
        self.assertEqual(answer, {"value": None})
        started = self._wait("meeting://started", "true", 30)
        self.assertEqual(started["meetingId"], prompt["meetingId"])
        self.assertFalse(started["auto"])
        recorder = invoke(self.session, "recorder_status")["value"]
        self.assertEqual(recorder["state"], "recording")
        self.assertEqual(recorder["sessionId"], started["sessionId"])
        self.assertEqual(recorder["startedBy"], "meeting")

        # The call ends: Zoom's grace is at most 8 seconds.
        self.zoom.terminate()
        self.zoom.wait()
        ended = self._wait("meeting://ended", "true", 90)
        self.assertEqual(ended["meetingId"], prompt["meetingId"])
        self.assertTrue(ended["stopped"])
        self._wait("recorder://state", "p.state === 'idle'", 30)


if __name__ == "__main__":
    run_tests("--driver", "--app")
