"""Tev ends when asked whatever it waits for, and says so when it cannot start.

- A locked keyring whose unlock prompt nobody answers (tests/gui/locked_keyring.py, on a session
  bus of the test's own in place of the desktop's keyring): Tev asks it for the stored sign-in as
  it starts, the keyring opens its prompt, and SIGTERM (what a logout sends) still ends Tev within
  5 seconds.
- A launch while an earlier Tev holds on to its instance lock without answering (played by the
  test, which holds the lock): after its wait the launch shows a window saying that Tev cannot
  start yet, not only a line on standard error. The window's texts are read through the desktop's
  accessibility bus (at-spi), which the test starts: a Tev that ignored the lock and showed its
  main window would show a window of the same title."""

import fcntl
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest
import uuid

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

from private_bus import bus_config  # noqa: E402
from reopen_test import alive, windows_of  # noqa: E402
from webdriver import run_tests, wait_until  # noqa: E402

ARGS = None
PROMPT = 5.0  # what a person waits for at most


STILL_CLOSING = ["Tev can't start yet",
                 "Tev is still closing from before and has not finished. "
                 "Try opening it again in a moment."]


def shown_texts(pid):
    """The names of the labels of the process's accessible windows, as the desktop's
    accessibility bus reads them; empty while the process has none there."""
    def labels(node, depth=0):
        if depth > 20:
            return []
        try:
            found = [node.get_name()] if node.get_role() == Atspi.Role.LABEL else []
            for i in range(node.get_child_count()):
                found += labels(node.get_child_at_index(i), depth + 1)
        except GLib.Error:  # the window went while it was read
            return []
        return found

    desktop = Atspi.get_desktop(0)
    texts = []
    for i in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(i)
        try:
            if application is not None and application.get_process_id() == pid:
                texts += labels(application)
        except GLib.Error:
            continue
    return texts


class Lines:
    """A process's standard output, line by line, read on a thread of its own."""

    def __init__(self, stream):
        self.lines = []
        self.thread = threading.Thread(target=self.read, args=(stream,), daemon=True)
        self.thread.start()

    def read(self, stream):
        for line in stream:
            self.lines.append(line.strip())

    def wait_for(self, line, timeout=60):
        wait_until(lambda: line in self.lines, f"{line!r} (seen {self.lines})", timeout)


class ExitWhateverWaitsTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tev-keyring-exit-")
        self.processes = []
        self.teardown_first = []
        self.env = dict(os.environ)
        for name, sub in (("HOME", "home"), ("XDG_DATA_HOME", "home/.local/share"),
                          ("XDG_CONFIG_HOME", "home/.config"), ("XDG_CACHE_HOME", "home/.cache"),
                          ("XDG_STATE_HOME", "home/.local/state"), ("XDG_RUNTIME_DIR", "runtime")):
            path = os.path.join(self.folder, sub)
            os.makedirs(path, mode=0o700, exist_ok=True)
            self.env[name] = path
        os.chmod(self.env["XDG_RUNTIME_DIR"], 0o700)

    def tearDown(self):
        for step in self.teardown_first:
            step()
        for process in reversed(self.processes):
            if process.poll() is None:
                process.kill()
            process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, command, env, **options):
        process = subprocess.Popen(command, env=env, **options)
        self.processes.append(process)
        return process

    def private_bus(self):
        """A session bus of this test's own; answers its address."""
        config = bus_config(self.folder, "session")
        daemon = self.start(["dbus-daemon", "--nofork", f"--config-file={config}",
                             "--print-address=1"], self.env, stdout=subprocess.PIPE, text=True)
        return daemon.stdout.readline().strip()

    def plant_recording_to_upload(self):
        """A finished recording left by an earlier run, waiting for its upload."""
        session_id = str(uuid.uuid4())
        folder = os.path.join(self.env["XDG_DATA_HOME"], "ai.tevlumen.desktop", "sessions",
                              session_id)
        os.makedirs(os.path.join(folder, "mixed"), mode=0o700)
        with open(os.path.join(folder, "mixed", "chunk-000.m4a"), "wb") as f:
            f.write(b"\0" * 64)
        record = {"id": session_id, "status": "ready", "startedAt": "2026-01-05T09:00:00Z",
                  "durationSeconds": 2.0, "title": None, "folderId": None, "userNotes": None,
                  "chunks": ["chunk-000.m4a"], "meetingId": None, "uploadedChunks": [],
                  "lastError": None, "calendarEvent": None, "attachments": []}
        with open(os.path.join(folder, "session.json"), "w") as f:
            json.dump(record, f)

    def test_sigterm_ends_tev_while_the_keyring_asks_for_its_password(self):
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.private_bus()
        keyring = self.start(["/usr/bin/python3", os.path.join(os.path.dirname(__file__),
                                                               "locked_keyring.py")],
                             self.env, stdout=subprocess.PIPE, text=True)
        steps = Lines(keyring.stdout)
        steps.wait_for("ready")

        self.plant_recording_to_upload()
        app = self.start([ARGS.app], self.env, stderr=subprocess.DEVNULL)
        # Tev sets out to upload the recording, finds its stored sign-in locked and asks the
        # keyring to unlock it: the keyring's prompt is up, and nobody answers it.
        steps.wait_for("prompt", 90)
        # Up and running: its main window is on the screen, so a termination signal is Tev's to
        # handle.
        wait_until(lambda: windows_of(app.pid), "the main window", 90)

        began = time.monotonic()
        app.send_signal(signal.SIGTERM)
        try:
            app.wait(timeout=PROMPT)
        except subprocess.TimeoutExpired:
            self.fail(f"Tev still ran {PROMPT} s after SIGTERM while the keyring's prompt waited")
        self.assertLess(time.monotonic() - began, PROMPT)
        # It took the prompt down on its way out.
        steps.wait_for("dismissed", 10)

    def accessibility_bus(self):
        """The desktop's accessibility bus on the test's session bus, as a desktop session starts
        it, until the test ends; Tev's windows announce themselves to it."""
        launcher = self.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                              self.env, start_new_session=True, stderr=subprocess.DEVNULL)

        def end_it():
            # Its bus and registry are children of its own: they end with it. It marks the bus on
            # the display's root window, which every program on the display reads, and a killed
            # launcher leaves the mark behind: a later Tev's page sandbox would then try to mount
            # the bus from this test's folder, gone by then, and fail to start.
            os.killpg(launcher.pid, signal.SIGKILL)
            subprocess.run(["xprop", "-root", "-remove", "AT_SPI_BUS"], env=self.env, check=False)

        # Before tearDown removes the folder: cleanups registered here run after tearDown.
        self.teardown_first.append(end_it)
        wait_until(lambda: subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"], env=self.env, capture_output=True).returncode == 0,
            "the accessibility bus", 30)

    def test_a_launch_an_earlier_instance_does_not_let_go_of_says_so_in_a_window(self):
        self.accessibility_bus()
        # An earlier Tev that is ending: it holds the lock beside the socket and answers nobody.
        lock_path = os.path.join(self.env["XDG_RUNTIME_DIR"], "ai_tevlumen_desktop_si.sock.lock")
        with open(lock_path, "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            app = self.start([ARGS.app], self.env, stderr=subprocess.DEVNULL)
            # After the launch's wait for the earlier one (10 s).
            window = wait_until(lambda: windows_of(app.pid), "a window saying Tev cannot start",
                                60)
            self.assertEqual(len(window), 1, window)
            # The window says why, in its own words.
            seen = []

            def says_why():
                seen[:] = shown_texts(app.pid)
                return all(text in seen for text in STILL_CLOSING)
            wait_until(says_why, lambda: f"the start failure's texts; the window shows {seen}", 30)
            self.assertTrue(alive(app.pid), "the window stays until the person closes it")


if __name__ == "__main__":
    run_tests("--app")
