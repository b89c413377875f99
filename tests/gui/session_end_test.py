"""The desktop session ends while Tev records: the recording ends as a quit ends it, whatever tells
Tev first, and the next start finishes and uploads it.

- The display goes away (the X server ends with the session, a desktop shell crashes) and SIGTERM
  comes a moment later, or the other way round, or the session's end request comes and the display
  goes at once, or the person pressed Stop and the display goes 0 to 200 ms later (a stop still
  being written when the exit comes): Tev runs on an X server of the test's own, which the test
  ends. GTK ends a process whose display is gone at once, before its loop sees anything. One
  launch per case: each start is the next start of the case before it, which must not find that
  recording "interrupted", and a last plain start uploads every one of them.
- A logout (a stand-in for GNOME's session manager on the session bus) and a shutdown (python3-
  dbusmock's logind, on a system bus of the test's own): while Tev records, the logout is held with
  the reason "Recording a meeting" and the shutdown by a "delay" inhibitor; Stop lets both go; the
  session's end request and PrepareForShutdown(true) each end Tev, and the session is let go only
  once the record says "stopped", within the 5 seconds logind gives a delay inhibitor. A
  PrepareForShutdown sent by another client on the bus, to everyone or to Tev alone, changes
  nothing (the bus drops the first, Debian 12's GDBus the second, before Tev's own check of the
  sender). Stop answers at once while the session manager never answers the Uninhibit that lets
  the logout go. A recording started while the last one's stop still writes its record keeps the
  logout held. The id the logout is held under names Tev's installed desktop entry, as GNOME
  Shell looks it up, for the .deb's installation and for scripts/install-user's.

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
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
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


def assert_recorded_whole(test, env, session_id, record, stopped_by_the_person=False, case=""):
    """The record says "stopped" with its seconds, and every segment its manifest names is a whole
    AAC file on disk: each track's segments add up to the recorded time. A recording the person
    stopped may have been mixed before the end came ("ready"), or its upload begun."""
    allowed = ["stopped", "ready", "uploading"] if stopped_by_the_person else ["stopped"]
    test.assertIn(record["status"], allowed, f"{case}: {record}")
    seconds = record["durationSeconds"]
    test.assertGreater(seconds, 1.0, f"{case}: {record}")
    folder = os.path.join(sessions_folder(env), session_id)
    with open(os.path.join(folder, "segments.jsonl")) as f:
        lines = [json.loads(line) for line in f if line.strip()]
    test.assertTrue(lines, "the manifest names no segment")
    by_track = {}
    for line in lines:
        path = os.path.join(folder, line["file"])
        test.assertTrue(os.path.exists(path), f"{case}: {line}")
        codec, duration = probe(path)
        test.assertEqual(codec, "aac", f"{case}: {line}")
        by_track[line["track"]] = by_track.get(line["track"], 0.0) + duration
    test.assertIn("mic", by_track, f"{case}: {lines}")
    for track, duration in by_track.items():
        test.assertAlmostEqual(duration, seconds, delta=1.0, msg=f"{case}: {track}: {lines}")


def gnome_shell_finds(app_id, install):
    """The Name of the desktop entry GNOME Shell's logout dialog finds for an inhibitor's app id
    among the entries `install` put in place, or None: the id, with ".desktop" added unless it
    ends so, looked up as a desktop entry id in the data folders (what Shell.AppSystem's
    lookup_app does). The entry counts only where its program is there to start."""
    folder = tempfile.mkdtemp(prefix="tev-installed-")
    try:
        env = dict(os.environ, HOME=os.path.join(folder, "home"),
                   XDG_DATA_HOME=os.path.join(folder, "home", ".local", "share"),
                   XDG_DATA_DIRS=os.path.join(folder, "usr", "share"))
        if install == "the .deb":
            # The .deb's files are the "system" component under /usr.
            subprocess.run(["cmake", "--install", ARGS.build, "--prefix",
                            os.path.join(folder, "usr"), "--component", "system"],
                           env=env, check=True, capture_output=True, timeout=120)
            env["PATH"] = os.path.join(folder, "usr", "bin") + ":" + env["PATH"]
        else:
            subprocess.run([os.path.join(SOURCE, "scripts", "install-user"), ARGS.build],
                           env=env, check=True, capture_output=True, timeout=120)
        desktop_id = app_id if app_id.endswith(".desktop") else app_id + ".desktop"
        found = subprocess.run(
            ["/usr/bin/python3", "-c",
             "import sys, gi; gi.require_version('Gio', '2.0'); from gi.repository import Gio\n"
             "try:\n    info = Gio.DesktopAppInfo.new(sys.argv[1])\n"
             "except TypeError:\n    info = None\n"
             "print(info.get_name() if info else '')", desktop_id],
            env=env, check=True, capture_output=True, text=True, timeout=60)
        return found.stdout.strip() or None
    finally:
        shutil.rmtree(folder, ignore_errors=True)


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
        self.manager_process = self.start(["/usr/bin/python3", "-m", "dbusmock", *MANAGER],
                                          stdout=subprocess.DEVNULL)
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

    def hang_at_uninhibit(self):
        """From now on the session manager stops still at an Uninhibit call, answering nothing
        (and nothing else) until resume(); the call is logged first."""
        self.manager.AddMethod(MANAGER[2], "Uninhibit", "u", "",
                               "import os, signal; os.kill(os.getpid(), signal.SIGSTOP)",
                               dbus_interface=MOCK)

    def hanging(self):
        with open(f"/proc/{self.manager_process.pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "T"

    def resume(self):
        """Lets a session manager that hangs answer, and answer every later Uninhibit at once."""
        self.manager_process.send_signal(signal.SIGCONT)
        self.manager.AddMethod(MANAGER[2], "Uninhibit", "u", "", "", dbus_interface=MOCK)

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

    def forged_shut_down(self, pid):
        """PrepareForShutdown(true) as another client on the system bus sends it: to everyone, and
        to the connection of process `pid` alone (a match by sender does not filter that one on
        the bus; the receiving side has to)."""
        def process_of(name):
            try:
                return self.system.call_blocking(
                    "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "GetConnectionUnixProcessID", "s", (name,))
            except dbus.DBusException:  # gone meanwhile
                return None
        targets = [name for name in self.system.list_names()
                   if name.startswith(":") and process_of(name) == pid]
        assert targets, "the application is not on the system bus"
        for destination in (None, *targets):
            message = dbus.lowlevel.SignalMessage(LOGIND[1], LOGIND[2], "PrepareForShutdown")
            message.append(True, signature="b")
            if destination:
                message.set_destination(destination)
            self.system.send_message(message)
        self.system.flush()


class DisplayLossTest(SignedInAppTest):
    """Tev on an X server of the test's own, which ends while Tev records or just after Stop; the
    session's services stand by for an end request. Each case starts Tev again, in the same
    folders, on a new X server: a launcher execs Tev on the display named in a file, since the
    driver's environment is fixed and a number just freed may be taken by another X server."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tev-display-loss-")
        self.display_file = os.path.join(self.folder, "display")
        self.launcher = os.path.join(self.folder, "tev-on-its-display")
        with open(self.launcher, "w") as f:
            f.write(f'#!/bin/sh\nDISPLAY=$(cat "{self.display_file}")\nexport DISPLAY\n'
                    f'exec "{ARGS.app}" "$@"\n')
        os.chmod(self.launcher, 0o755)
        self.xvfb = None
        self.start_display()
        self.next_start = None
        self.services = SessionServices()
        super().setUp()
        self.services.wait_for_registration()

    def start_display(self):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as numbers:
            self.display = ":" + numbers.readline().strip()
        with open(self.display_file, "w") as f:
            f.write(self.display)

    def app_binary(self):
        return self.launcher

    def app_environment(self):
        return {"DBUS_SYSTEM_BUS_ADDRESS": self.services.system_address}

    def tearDown(self):
        if self.next_start:
            stop_process(self.next_start)
        stop_process(self.xvfb)
        super().tearDown()
        self.services.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def end_display(self):
        self.xvfb.send_signal(signal.SIGTERM)
        self.xvfb.wait(timeout=30)

    def start_again(self):
        """Tev again, driven, on a new X server."""
        self.session.close()
        self.start_display()
        registered = len(self.services.calls(self.services.manager, "RegisterClient"))
        self.session = self.driver.start(self.launcher, ["--automation"])
        self.session.wait_for("return document.readyState === 'complete'")
        wait_until(lambda: len(self.services.calls(self.services.manager, "RegisterClient"))
                   > registered, "Tev to register with the session manager", 30)

    def stop_then_display(self, delay):
        def end(pid):
            self.session.click("(//button[@aria-label='Stop recording'])[1]")
            time.sleep(delay)
            self.end_display()
            time.sleep(0.3)
            if alive(pid):
                os.kill(pid, signal.SIGTERM)
        return end

    def two_steps(self, first, then, gap=0.3):
        def end(pid):
            steps = {"display": self.end_display,
                     "SIGTERM": lambda: os.kill(pid, signal.SIGTERM),
                     "end request": self.services.end_session}
            steps[first]()
            time.sleep(gap)
            if alive(pid):
                steps[then]()
        return end

    def test_every_way_the_display_goes_leaves_the_recording_whole(self):
        cases = [
            ("the display ends, then SIGTERM", self.two_steps("display", "SIGTERM")),
            ("SIGTERM, then the display ends", self.two_steps("SIGTERM", "display")),
            # The display goes while Tev is ending on the request, or after: the same outcome.
            ("the session ends, then the display at once",
             self.two_steps("end request", "display", gap=0)),
            # The ordinary stop is still inside the engine's stop when the display goes.
            *[(f"Stop, the display gone {int(delay * 1000)} ms later, then SIGTERM",
               self.stop_then_display(delay)) for delay in (0, 0.02, 0.05, 0.2)],
        ]
        recorded = []
        for number, (name, end) in enumerate(cases):
            if number > 0:
                self.start_again()
                # This start is the last case's next start: it found that recording stopped
                # (and mixes and uploads it), never interrupted.
                before = session_records(self.driver).get(recorded[-1])
                self.assertNotEqual((before or {}).get("status"), "interrupted",
                                    f"after: {cases[number - 1][0]}")
            pid = app_pid(self.driver, ARGS.app)
            self.start_recording()
            time.sleep(2)  # two seconds of sound, inside the first segment
            ids = {i for i, r in session_records(self.driver).items() if r["status"] == "recording"}
            self.assertEqual(len(ids), 1, name)
            session_id = ids.pop()
            end(pid)
            self.assertLess(time_to_end(pid), PROMPT, name)
            recorded.append(session_id)
            record = session_records(self.driver).get(session_id)
            if record is None and name.startswith("Stop"):
                # Mixed and uploaded before the display's loss was noticed (GDK finds it only at
                # its next use of the display): the last start counts its meeting.
                continue
            self.assertIsNotNone(record, name)
            assert_recorded_whole(self, self.driver.env, session_id, record,
                                  stopped_by_the_person=name.startswith("Stop"), case=name)
        self.assert_next_start_uploads(recorded)

    def upload_story(self):
        """What is left and why, short enough to read in a CI summary: each record's status, and
        Tev's last words on uploads."""
        left = {i: (r["status"], r.get("meetingId")) for i, r in session_records(self.driver).items()}
        path = os.path.join(self.driver.env["XDG_STATE_HOME"], "ai.tevlumen.desktop", "logs",
                            "Tev.log")
        with open(path, errors="replace") as f:
            said = [line.strip() for line in f if "upload" in line or "interrupted" in line]
        return f"{left}\n" + "\n".join(said[-25:])

    def assert_next_start_uploads(self, session_ids):
        """A plain start on the shared display, signed in as before: it mixes each stopped
        recording, uploads it to the end and deletes its folder; none waits as interrupted."""
        env = dict(self.driver.env, DISPLAY=os.environ["DISPLAY"])
        self.next_start = subprocess.Popen([ARGS.app], env=env, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
        folders = [os.path.join(sessions_folder(env), i) for i in session_ids]
        wait_until(lambda: not any(os.path.exists(f) for f in folders),
                   lambda: f"the uploaded sessions to go: {self.upload_story()}", 180)
        stored = {r["key"].split("-chunk-")[0] for r in
                  self.service.call("GET", "/__fake-meetings/storage-requests")["requests"]
                  if r["status"] == 200}
        self.assertEqual(len(stored), len(session_ids), stored)
        for meeting_id in stored:
            meeting = self.service.call("GET", f"/__fake-meetings/{meeting_id}")
            self.assertTrue(meeting["completed"], meeting)
            self.assertGreater(meeting["chunks"], 0)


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

    def record_while_the_last_stop_is_written(self):
        """A recording stopped, and the next one started while the stop still writes the first
        one's record (a slow disk: the record's temporary file is a pipe nobody reads until the
        second recording runs). The logout stays held throughout, by the second recording once
        the first one's stop lets go. Answers the second recording's session id."""
        first = self.record()
        pipe = os.path.join(sessions_folder(self.driver.env), first, "session.json.tmp")
        os.mkfifo(pipe)
        self.session.execute("""
            window.__firstStop = null;
            window.__TEV_BRIDGE__.invoke('recorder_stop').then(
              () => { window.__firstStop = 'stopped'; },
              (error) => { window.__firstStop = error.code || String(error); });""")
        # Refused while the first stop has not yet taken the recording and stopped the engine;
        # then the stop writes the record, and waits.
        def second_start():
            answer = self.session.execute_async("""
                const done = arguments[arguments.length - 1];
                window.__TEV_BRIDGE__.invoke('recorder_start', {options: {title: 'Second'}})
                  .then((value) => done({value}), (error) => done({error}));""")
            if answer.get("error", {}).get("code") == "already_recording":
                return None
            return answer
        started = wait_until(second_start, "the second start", 30)
        self.assertNotIn("error", started, started)
        second = [i for i, r in session_records(self.driver).items() if r["status"] == "recording"
                  and i != first]
        self.assertEqual(len(second), 1, session_records(self.driver))
        self.assertIsNone(self.session.execute("return window.__firstStop"),
                          "the first stop answered before the second start")

        # What the stop writes goes to this reader; a pipe's bytes cannot be flushed to disk, so
        # the write fails, as on a disk that fails, after the second start.
        with open(pipe, "rb") as reader:
            self.assertIn(b'"status": "stopped"', reader.read())
        self.assertEqual(wait_until(lambda: self.session.execute("return window.__firstStop"),
                                    "the first stop to answer", 30), "storage")
        time.sleep(0.5)  # time for a let-go to reach the session manager, were there one
        self.assertEqual(self.services.logout_holds(), 1)
        self.assertEqual(len(self.services.calls(self.services.manager, "Inhibit")), 2)
        self.assertTrue(self.services.shutdown_delays())
        os.unlink(pipe)
        return second[0]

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
        app_id = str(self.services.calls(self.services.manager, "Inhibit")[-1][0])
        self.assertEqual(str(self.services.calls(self.services.manager, "RegisterClient")[-1][0]),
                         app_id)
        for install in ("the .deb", "scripts/install-user"):
            self.assertEqual(gnome_shell_finds(app_id, install), "Tev", install)

        # Stop answers at once while the session manager never answers the Uninhibit; the logout
        # stays held until Stop and is let go by it.
        self.services.hang_at_uninhibit()
        self.assertEqual(self.services.logout_holds(), 1)
        answered = self.session.execute_async("""
            const done = arguments[arguments.length - 1];
            const began = performance.now();
            window.__TEV_BRIDGE__.invoke('recorder_stop')
              .then(() => done({ms: performance.now() - began}), (error) => done({error}));""")
        self.assertNotIn("error", answered, answered)
        # Waiting on the session manager would take the bus call's 2 s time-out; the stop itself
        # (the engine's last encoding, the record) takes 0.1 to 0.4 s on a busy machine.
        self.assertLess(answered["ms"], 1000, "Stop waited for the session manager")
        wait_until(self.services.hanging, "the Uninhibit to reach the session manager", 30)
        self.services.resume()
        wait_until(lambda: self.services.logout_holds() == 0
                   and not self.services.shutdown_delays(), "Stop to let the session go", 30)
        self.assertEqual(self.services.calls(self.services.manager, "Uninhibit"), [[7]])

        session_id = self.record_while_the_last_stop_is_written()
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
        self.services.forged_shut_down(self.pid)
        time.sleep(1)  # a second of sound, and time for the forged signal to do harm
        self.assertTrue(alive(self.pid))
        self.assertEqual(session_records(self.driver)[session_id]["status"], "recording")
        self.assertTrue(self.services.shutdown_delays())
        self.assert_let_go_once_recorded(session_id, self.services.shut_down,
                                         lambda: not self.services.shutdown_delays())


if __name__ == "__main__":
    run_tests("--driver", "--app", "--build")
