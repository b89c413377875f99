"""The desktop session ends while Tev records: the recording ends as a quit ends it, whatever tells
Tev first, and the next start finishes and uploads it.

- The display goes away (the X server ends with the session, a desktop shell crashes) and SIGTERM
  comes a moment later, or the other way round, or the session's end request comes and the display
  goes at once: Tev runs on an X server of the test's own, which the test ends. GTK ends a process
  whose display is gone at once, before its loop sees anything.
- A logout (a stand-in for GNOME's session manager on the session bus) and a shutdown (python3-
  dbusmock's logind, on a system bus of the test's own): while Tev records, the logout is held with
  the reason "Recording a meeting" and the shutdown by a "delay" inhibitor; Stop lets both go; the
  session's end request and PrepareForShutdown(true) each end Tev, and the session is let go only
  once the record says "stopped", within the 5 seconds logind gives a delay inhibitor. A
  PrepareForShutdown sent by another client on the bus changes nothing.

Signed in against the fake web service (signed_in.py)."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

import dbus
import dbus.bus
import dbus.lowlevel

from exit_test import session_records, time_to_end
from private_bus import bus_config
from recorder_test import probe
from reopen_test import alive
from signed_in import SignedInAppTest
from webdriver import app_pid, run_tests, wait_until

ARGS = None
# What a person waits for at most: the recording's stop at exit may take 3 s, and a second more.
PROMPT = 5.0
# logind's InhibitDelayMaxSec default: how long a "delay" inhibitor may hold a shutdown.
DELAY_GRACE = 5.0
REASON = "Recording a meeting"

MOCK = "org.freedesktop.DBus.Mock"
MANAGER = ("org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager")
CLIENT_PATH = "/org/gnome/SessionManager/Client1"
CLIENT_INTERFACE = "org.gnome.SessionManager.ClientPrivate"
LOGIND = ("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager")


def stop_process(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def sessions_folder(env):
    return os.path.join(env["XDG_DATA_HOME"], "ai.tevlumen.desktop", "sessions")


def assert_recorded_whole(test, env, session_id, record):
    """The record says "stopped" with its seconds, and every segment its manifest names is a whole
    AAC file on disk: each track's segments add up to the recorded time."""
    test.assertEqual(record["status"], "stopped", record)
    seconds = record["durationSeconds"]
    test.assertGreater(seconds, 1.0, record)
    folder = os.path.join(sessions_folder(env), session_id)
    with open(os.path.join(folder, "segments.jsonl")) as f:
        lines = [json.loads(line) for line in f if line.strip()]
    test.assertTrue(lines, "the manifest names no segment")
    by_track = {}
    for line in lines:
        path = os.path.join(folder, line["file"])
        test.assertTrue(os.path.exists(path), line)
        codec, duration = probe(path)
        test.assertEqual(codec, "aac", line)
        by_track[line["track"]] = by_track.get(line["track"], 0.0) + duration
    test.assertIn("mic", by_track, lines)
    for track, duration in by_track.items():
        test.assertAlmostEqual(duration, seconds, delta=1.0, msg=f"{track}: {lines}")


class SessionServices:
    """The stand-in session manager on the shared session bus, and logind on a system bus of its
    own (its address is what the application gets as DBUS_SYSTEM_BUS_ADDRESS)."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="tev-session-bus-")
        config = bus_config(self.folder, "system")
        self.processes = []
        bus = self.start(["dbus-daemon", "--nofork", "--print-address", f"--config-file={config}"],
                         stdout=subprocess.PIPE)
        self.system_address = bus.stdout.readline().decode().strip()
        system_env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.system_address)
        self.start(["/usr/bin/python3", "-m", "dbusmock", "--template", "logind"], env=system_env,
                   stdout=subprocess.DEVNULL)
        self.start(["/usr/bin/python3", "-m", "dbusmock", *MANAGER], stdout=subprocess.DEVNULL)
        self.system = dbus.bus.BusConnection(self.system_address)
        self.session = dbus.SessionBus()
        wait_until(lambda: self.system.name_has_owner(LOGIND[0]), "logind's stand-in", 30)
        wait_until(lambda: self.session.name_has_owner(MANAGER[0]), "the session manager", 30)
        self.manager = self.session.get_object(MANAGER[0], MANAGER[1])
        self.manager.AddMethods(MANAGER[2], [
            ("RegisterClient", "ss", "o", f"ret = '{CLIENT_PATH}'"),
            ("Inhibit", "susu", "u", "ret = 7"),
            ("Uninhibit", "u", "", ""),
        ], dbus_interface=MOCK)
        self.manager.AddObject(CLIENT_PATH, CLIENT_INTERFACE, {},
                               [("EndSessionResponse", "bs", "", "")], dbus_interface=MOCK)
        self.client = self.session.get_object(MANAGER[0], CLIENT_PATH)
        self.logind = self.system.get_object(LOGIND[0], LOGIND[1])

    def wait_for_registration(self):
        wait_until(lambda: self.calls(self.manager, "RegisterClient"),
                   "Tev to register with the session manager", 30)

    def start(self, command, **options):
        process = subprocess.Popen(command, stderr=subprocess.DEVNULL, **options)
        self.processes.append(process)
        return process

    def stop(self):
        for process in reversed(self.processes):
            stop_process(process)
            if process.stdout:
                process.stdout.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def calls(self, target, method):
        return [[value for value in args] for _, args in
                target.GetMethodCalls(method, dbus_interface=MOCK)]

    def logout_holds(self):
        """Inhibit calls not yet undone by an Uninhibit: the logout is held while there is one."""
        return len(self.calls(self.manager, "Inhibit")) - len(self.calls(self.manager, "Uninhibit"))

    def shutdown_delays(self):
        return [list(map(str, i[:4])) for i in
                self.logind.ListInhibitors(dbus_interface=LOGIND[2])]

    def end_session(self):
        self.client.EmitSignal(CLIENT_INTERFACE, "EndSession", "u", [dbus.UInt32(0)],
                               dbus_interface=MOCK)

    def shut_down(self):
        self.logind.EmitSignal(LOGIND[2], "PrepareForShutdown", "b", [True], dbus_interface=MOCK)

    def forged_shut_down(self):
        """PrepareForShutdown(true) as another client on the system bus sends it."""
        message = dbus.lowlevel.SignalMessage(LOGIND[1], LOGIND[2], "PrepareForShutdown")
        message.append(True, signature="b")
        self.system.send_message(message)
        self.system.flush()


class DisplayLossTest(SignedInAppTest):
    """Tev on an X server of the test's own, which ends while Tev records; the session's services
    stand by for an end request."""

    def setUp(self):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as numbers:
            self.display = ":" + numbers.readline().strip()
        self.next_start = None
        self.services = SessionServices()
        super().setUp()
        self.services.wait_for_registration()

    def app_environment(self):
        return {"DISPLAY": self.display, "DBUS_SYSTEM_BUS_ADDRESS": self.services.system_address}

    def tearDown(self):
        if self.next_start:
            stop_process(self.next_start)
        stop_process(self.xvfb)
        super().tearDown()
        self.services.stop()

    def end_display(self):
        self.xvfb.send_signal(signal.SIGTERM)
        self.xvfb.wait(timeout=30)

    def assert_next_start_uploads(self, session_id):
        """A plain start on the shared display, signed in as before: it mixes the stopped
        recording, uploads it to the end and deletes its folder."""
        env = dict(self.driver.env, DISPLAY=os.environ["DISPLAY"])
        self.next_start = subprocess.Popen([ARGS.app], env=env, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
        folder = os.path.join(sessions_folder(env), session_id)
        wait_until(lambda: not os.path.exists(folder), "the uploaded session to go", 120)
        stored = [r["key"] for r in
                  self.service.call("GET", "/__fake-meetings/storage-requests")["requests"]
                  if r["status"] == 200]
        self.assertTrue(stored, "nothing reached storage")
        meeting_id = stored[0].split("-chunk-")[0]
        meeting = self.service.call("GET", f"/__fake-meetings/{meeting_id}")
        self.assertTrue(meeting["completed"], meeting)
        self.assertGreater(meeting["chunks"], 0)

    def end_while_recording(self, first, then, gap=0.3):
        pid = app_pid(self.driver, ARGS.app)
        self.start_recording()
        time.sleep(2)  # two seconds of sound, inside the first segment
        steps = {"display": self.end_display, "SIGTERM": lambda: os.kill(pid, signal.SIGTERM),
                 "end request": self.services.end_session}
        steps[first]()
        time.sleep(gap)
        if alive(pid):
            steps[then]()
        self.assertLess(time_to_end(pid), PROMPT)
        records = session_records(self.driver)
        self.assertEqual(len(records), 1, records)
        session_id, record = next(iter(records.items()))
        assert_recorded_whole(self, self.driver.env, session_id, record)
        self.assert_next_start_uploads(session_id)

    def test_the_display_ends_then_sigterm(self):
        self.end_while_recording("display", "SIGTERM")

    def test_sigterm_then_the_display_ends(self):
        self.end_while_recording("SIGTERM", "display")

    def test_the_session_ends_then_the_display_at_once(self):
        # The display goes while Tev is ending on the request, or after: the same outcome.
        self.end_while_recording("end request", "display", gap=0)


class SessionEndRequestTest(SignedInAppTest):
    """A logout and a shutdown, told by the session's own services, end a recording as a quit
    does."""

    def setUp(self):
        self.services = SessionServices()
        super().setUp()
        self.pid = app_pid(self.driver, ARGS.app)
        self.services.wait_for_registration()

    def app_environment(self):
        return {"DBUS_SYSTEM_BUS_ADDRESS": self.services.system_address}

    def tearDown(self):
        super().tearDown()
        self.services.stop()

    def record(self):
        """Starts a recording; answers its session id once the session is held."""
        self.start_recording()
        wait_until(lambda: self.services.logout_holds() == 1 and self.services.shutdown_delays(),
                   "the session to be held", 30)
        _, _, reason, flags = self.services.calls(self.services.manager, "Inhibit")[-1]
        self.assertEqual((str(reason), int(flags)), (REASON, 1))  # 1: logout
        self.assertEqual(self.services.shutdown_delays(), [["shutdown", "Tev", REASON, "delay"]])
        records = {i: r for i, r in session_records(self.driver).items()
                   if r["status"] == "recording"}
        self.assertEqual(len(records), 1, records)
        return next(iter(records))

    def assert_let_go_once_recorded(self, session_id, end, let_go):
        """`end` ends Tev while it records; the session is let go (`let_go` answers true) within
        the delay's grace, and not before the record says "stopped"."""
        began = time.monotonic()
        end()
        wait_until(let_go, "the session to be let go", 30)
        waited = time.monotonic() - began
        record = session_records(self.driver)[session_id]
        self.assertEqual(record["status"], "stopped", record)
        self.assertGreater(record["durationSeconds"], 0.5, record)
        self.assertLess(waited, DELAY_GRACE)
        self.assertLess(time_to_end(self.pid), PROMPT)
        assert_recorded_whole(self, self.driver.env, session_id, record)

    def test_stop_lets_the_session_go_and_a_logout_ends_the_next_recording(self):
        self.record()
        self.session.click("(//button[@aria-label='Stop recording'])[1]")
        wait_until(lambda: self.services.logout_holds() == 0
                   and not self.services.shutdown_delays(), "Stop to let the session go", 30)
        self.assertEqual(self.services.calls(self.services.manager, "Uninhibit"), [[7]])

        session_id = self.record()
        time.sleep(1)  # a second of sound
        self.assertFalse(self.services.calls(self.services.client, "EndSessionResponse"))
        self.assert_let_go_once_recorded(
            session_id, self.services.end_session,
            lambda: self.services.calls(self.services.client, "EndSessionResponse"))
        self.assertEqual(self.services.calls(self.services.client, "EndSessionResponse"),
                         [[True, ""]])
        self.assertEqual(self.services.logout_holds(), 0)

    def test_a_shutdown_ends_the_recording_and_a_forged_one_does_not(self):
        session_id = self.record()
        self.services.forged_shut_down()
        time.sleep(1)  # a second of sound, and time for the forged signal to do harm
        self.assertTrue(alive(self.pid))
        self.assertEqual(session_records(self.driver)[session_id]["status"], "recording")
        self.assertTrue(self.services.shutdown_delays())
        self.assert_let_go_once_recorded(session_id, self.services.shut_down,
                                         lambda: not self.services.shutdown_delays())


if __name__ == "__main__":
    run_tests("--driver", "--app")
