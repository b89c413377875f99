"""Tev ends when asked while it uploads: after a recording, with the test service holding the
storage upload unanswered, SIGTERM (what a logout sends) and "Quit Tev" in the window's menu, chosen
with the pointer, each end the real application within 5 seconds. The cancelled upload is not marked
failed: the next start uploads the recording to the end.

Notes typed just before the end, still held by the page's save delay, are in the recording's record
afterwards, whether SIGTERM, "Quit Tev" or closing the last window ends Tev: the pages are told they
go and what they send then is saved before Tev ends.

Signed in against the fake web service (signed_in.py)."""

import glob
import json
import os
import re
import signal
import subprocess
import time

from dock_test import screenshot
from recorder_test import x_window_of_app
from reopen_test import alive, close_like_the_window_manager, main_window_of
from signed_in import SignedInAppTest
from webdriver import app_pid, run_tests, wait_until

ARGS = None
# What a person waits for at most: the recording's stop at exit may take 3 s, and a second more.
PROMPT = 5.0


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=30)


def geometry(window):
    info = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True,
                          check=True).stdout
    values = {}
    for line in info.splitlines():
        key, _, value = line.strip().partition(":")
        if key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            values[key] = int(value)
    return (values["Absolute upper-left X"], values["Absolute upper-left Y"], values["Width"],
            values["Height"])


def dark_runs(values, gap=3):
    """(first, last) of each run of true values, runs closer than `gap` joined."""
    runs = []
    for index, dark in enumerate(values):
        if not dark:
            continue
        if runs and index - runs[-1][1] <= gap:
            runs[-1][1] = index
        else:
            runs.append([index, index])
    return runs


def is_dark(rows, x, y):
    r, g, b = rows[y][3 * x:3 * x + 3]
    return r + g + b < 300


def menu_button(window):
    """The centre of the title bar's menu button: at its right end the close, maximize and
    minimize buttons, then the menu's."""
    width, _, rows = wait_until(screenshot, "a screenshot", 30)
    x, y, window_width, _ = geometry(window)
    right = min(x + window_width, width)
    band = range(y + 10, y + 45)
    columns = [any(is_dark(rows, column, row) for row in band) for column in range(x, right)]
    icons = dark_runs(columns)
    assert len(icons) >= 5, f"the title bar's buttons were not found: {icons}"
    first, last = icons[-4]
    return x + (first + last) // 2, y + 27


def last_menu_item(button):
    """The centre of the third line of the menu open below `button` ("Quit Tev"), once it shows
    three. The page below the menu has lines of its own in the same columns (a notice, its
    buttons): only the menu's three, the first below the button, count."""
    found = screenshot()
    if not found:
        return None
    width, height, rows = found
    left, right = max(button[0] - 80, 0), min(button[0] + 80, width)
    lines = dark_runs([any(is_dark(rows, column, row) for column in range(left, right))
                       for row in range(button[1] + 30, min(button[1] + 300, height))])
    if len(lines) < 3:
        return None
    first, last = lines[2]
    row = button[1] + 30 + (first + last) // 2
    columns = [column for column in range(left, right) if is_dark(rows, column, row)]
    return (columns[0] + columns[-1]) // 2, row


def session_records(driver):
    """The session records on disk, by session id."""
    found = {}
    folder = os.path.join(driver.env["XDG_DATA_HOME"], "ai.tevlumen.desktop", "sessions")
    for path in glob.glob(os.path.join(folder, "*", "session.json")):
        try:
            with open(path) as f:
                found[os.path.basename(os.path.dirname(path))] = json.load(f)
        except (OSError, ValueError):
            pass
    return found


def time_to_end(pid):
    """Waits for the process to end; answers how long that took (at most a minute)."""
    began = time.monotonic()
    while alive(pid):
        if time.monotonic() - began > 60:
            raise AssertionError("Tev did not end")
        time.sleep(0.02)
    return time.monotonic() - began


def dock_window_of(pid):
    """The id of the process's dock window ("Tev recorder") on screen, or None."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for found in re.finditer(r'^\s*(0x[0-9a-f]+) "Tev recorder": ', tree, re.M):
        props = subprocess.run(["xprop", "-id", found.group(1), "_NET_WM_PID"],
                               capture_output=True, text=True).stdout
        info = subprocess.run(["xwininfo", "-id", found.group(1)], capture_output=True,
                              text=True).stdout
        if f"= {pid}" in props and "IsViewable" in info:
            return int(found.group(1), 16)
    return None


# Sets the notes field's text as typing does (React hears an input event), from a script: keys the
# automation sends would go to the open menu, which holds the window's input.
SET_NOTES = """
const field = document.querySelector("textarea[aria-label='Notes']");
Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(field, arguments[0]);
field.dispatchEvent(new Event("input", {bubbles: true}));
"""


class ExitWithNotesWaitingTest(SignedInAppTest):
    """A quit moments after the last keystrokes, by each way a quit comes: the notes field's save
    delay (400 ms) still holds them."""

    refuse_uploads = True
    NOTES = "Decisions: ship on Friday; Lee owns the release notes"

    def type_notes(self):
        field = self.session.find("//textarea[@aria-label='Notes']")
        self.session._call("POST", f"/element/{field}/value", {"text": self.NOTES})

    def record_type_notes_and_end(self, prepare, type_notes, end):
        """Records; `prepare` readies the end (answers what `end` needs), `type_notes` types the
        notes and `end` ends Tev at once."""
        pid = app_pid(self.driver, ARGS.app)
        self.start_recording()
        self.session.find("//textarea[@aria-label='Notes']")
        ready = prepare(pid)
        type_notes()
        end(pid, ready)
        self.assertLess(time_to_end(pid), PROMPT)
        records = session_records(self.driver)
        self.assertEqual(len(records), 1, records)
        record = next(iter(records.values()))
        self.assertEqual(record["status"], "stopped")
        self.assertEqual(record["userNotes"], self.NOTES)

    def test_sigterm_right_after_typing(self):
        self.record_type_notes_and_end(lambda pid: None, self.type_notes,
                                       lambda pid, _: os.kill(pid, signal.SIGTERM))

    def test_quit_from_the_menu_right_after_typing(self):
        def open_the_menu(pid):
            window = wait_until(lambda: main_window_of(pid), "the main window", 30)
            # The recording pill covers the screen's top-right corner: the title bar goes below.
            xdotool("windowmove", str(window), "0", "150")
            wait_until(lambda: geometry(window)[1] >= 150, "the window to move", 30)
            button = menu_button(window)
            xdotool("mousemove", str(button[0]), str(button[1]), "click", "1")
            quit_item = wait_until(lambda: last_menu_item(button), "the open menu", 30)
            xdotool("mousemove", str(quit_item[0]), str(quit_item[1]))
            return quit_item

        def press_quit(pid, quit_item):
            xdotool("click", "1")

        self.record_type_notes_and_end(
            open_the_menu, lambda: self.session.execute(SET_NOTES, self.NOTES), press_quit)

    def test_last_window_closed_right_after_typing(self):
        def close_the_dock(pid):
            dock = wait_until(lambda: dock_window_of(pid), "the dock", 30)
            close_like_the_window_manager(dock)
            wait_until(lambda: dock_window_of(pid) is None, "the dock to close", 30)
            return wait_until(lambda: main_window_of(pid), "the main window", 30)

        self.record_type_notes_and_end(
            close_the_dock, self.type_notes,
            lambda pid, main: close_like_the_window_manager(main))


class ExitWhileUploadingTest(SignedInAppTest):
    def prepare_service(self):
        self.service.call("POST", "/__fake-meetings/storage-hold", {"hold": True})

    def tearDown(self):
        self.service.call("POST", "/__fake-meetings/storage-hold", {"hold": False})
        super().tearDown()

    def sessions(self):
        return session_records(self.driver)

    def storage_requests(self):
        return self.service.call("GET", "/__fake-meetings/storage-requests")["requests"]

    def record_until_the_upload_is_held(self):
        self.start_recording()
        time.sleep(1)  # a second of sound, so there is a chunk to upload
        self.session.click("(//button[@aria-label='Stop recording'])[1]")
        # Mixed, the meeting made, and its first chunk's PUT waiting at storage.
        wait_until(self.storage_requests, "the upload at storage", 90)
        records = self.sessions()
        self.assertEqual(len(records), 1, records)
        self.assertEqual(next(iter(records.values()))["status"], "uploading")

    def assert_ends_promptly(self, pid, end):
        began = time.monotonic()
        end()
        deadline = began + 60
        while alive(pid):
            self.assertLess(time.monotonic(), deadline, "Tev did not end")
            time.sleep(0.02)
        self.assertLess(time.monotonic() - began, PROMPT)

    def assert_next_start_uploads_it(self):
        records = self.sessions()
        self.assertEqual(len(records), 1, records)
        session_id, record = next(iter(records.items()))
        # Cancelled, not failed: it is still on its way.
        self.assertEqual(record["status"], "uploading")
        self.assertIsNone(record["lastError"])
        meeting_id = record["meetingId"]
        self.assertTrue(meeting_id)

        self.service.call("POST", "/__fake-meetings/storage-hold", {"hold": False})
        self.session.close()
        self.session = self.driver.start(ARGS.app, ["--automation"])
        # Uploaded to the end: the service has every chunk and the session folder is gone.
        wait_until(lambda: self.service.call("GET", f"/__fake-meetings/{meeting_id}")["completed"],
                   "the upload to complete", 90)
        wait_until(lambda: session_id not in self.sessions(), "the uploaded session to go", 30)
        meeting = self.service.call("GET", f"/__fake-meetings/{meeting_id}")
        self.assertGreater(meeting["chunks"], 0)

    def test_sigterm_while_uploading(self):
        pid = app_pid(self.driver, ARGS.app)
        self.record_until_the_upload_is_held()
        self.assert_ends_promptly(pid, lambda: os.kill(pid, signal.SIGTERM))
        self.assert_next_start_uploads_it()

    def test_quit_from_the_menu_while_uploading(self):
        pid = app_pid(self.driver, ARGS.app)
        self.record_until_the_upload_is_held()
        window = wait_until(lambda: main_window_of(pid), "the main window", 30)
        # The recording pill, shown in the top-right corner over the title bar, goes once the
        # recording has stopped.
        wait_until(lambda: x_window_of_app("Tev recorder") is None, "the dock to hide", 30)
        button = menu_button(window)
        xdotool("mousemove", str(button[0]), str(button[1]), "click", "1")
        # "Show Tev", "Check for Updates…", "Quit Tev": the last one.
        quit_item = wait_until(lambda: last_menu_item(button), "the open menu", 30)
        xdotool("mousemove", str(quit_item[0]), str(quit_item[1]))

        def press_quit():
            xdotool("mousedown", "1")
            time.sleep(0.1)
            xdotool("mouseup", "1")

        self.assert_ends_promptly(pid, press_quit)
        self.assert_next_start_uploads_it()


if __name__ == "__main__":
    run_tests("--driver", "--app")
