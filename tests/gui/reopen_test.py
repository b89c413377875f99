"""The main window of the real application closed as a person closes it, with the window
manager's close button (WM_DELETE_WINDOW sent to its X window): after a recording the process
stays for its dock, and starting Tev again, or the dock's "Open in Tev", brings the main window
back. A page with notes not yet saved asks first, and the window stays when the person stays.

Signed in against the fake web service (signed_in.py)."""

import ctypes
import re
import subprocess
import sys
import time

from signed_in import SignedInAppTest
from webdriver import WebDriverError, app_pid, run_tests, wait_until

ARGS = None
# A meeting with its notes written.
READY_MEETING = "5eed0000-0000-4000-8000-0000000000aa"
SUMMARY = "## Decisions\n\n- Ship the beta on Friday"


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def close_like_the_window_manager(window_id):
    """Sends the window the message a window manager's close button sends."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    assert display, "no X display"
    try:
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window_id
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", False)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", False)
        event.xclient.data[1] = 0  # CurrentTime
        assert x11.XSendEvent(display, window_id, False, 0, ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):  # reaped between the open and the read
        return False


def windows_of(pid):
    """The ids of the process's mapped windows titled "Tev" (the main window and its questions),
    oldest first. Other tests' applications may show windows of the same title on the same
    display: the window's process tells."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    found_ids = []
    for found in re.finditer(r'^\s*(0x[0-9a-f]+) "Tev": \("tev" ', tree, re.M):
        window = found.group(1)
        props = subprocess.run(["xprop", "-id", window, "_NET_WM_PID"], capture_output=True,
                               text=True).stdout
        if f"= {pid}" not in props:
            continue
        info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
        if "IsViewable" in info:
            found_ids.append(int(window, 16))
    return found_ids


def main_window_of(pid):
    """The id of the process's main window on screen, or None."""
    found = windows_of(pid)
    return found[0] if found else None


class ReopenTest(SignedInAppTest):
    refuse_uploads = True

    def setUp(self):
        super().setUp()
        self.pid = app_pid(self.driver, ARGS.app)

    def record_once(self):
        self.start_recording()
        self.session.click("(//button[@aria-label='Stop recording'])[1]")
        self.session.wait_for(
            "return document.body.textContent.includes('Saved · uploading')", timeout=60)

    def drive_dock(self):
        """Drives the dock's page; fails when the application has no dock page."""
        for handle in self.session._call("GET", "/window/handles"):
            self.session._call("POST", "/window", {"handle": handle})
            if self.session.execute("return window.__TEV_BRIDGE__?.label") == "dock":
                return
        self.fail("the dock's page can be driven")

    def shell_answers(self, command):
        """Invokes a command from the page driven now and returns its answer: a round trip
        through the application's main loop."""
        return self.session.execute_async("""
            const done = arguments[arguments.length - 1];
            window.__TEV_BRIDGE__.invoke(arguments[0])
              .then((value) => done({value}), (error) => done({error: String(error)}));
        """, command)

    def close_main_window(self):
        window = wait_until(lambda: main_window_of(self.pid), "the main window", 30)
        close_like_the_window_manager(window)
        wait_until(lambda: main_window_of(self.pid) is None, "the main window to close", 30)
        # An exit for want of windows would be on the main loop's queue already: the shell still
        # answering the dock after it shows the application went on.
        self.drive_dock()
        self.assertIn("value", self.shell_answers("recorder_status"))
        self.assertTrue(alive(self.pid), "the dock keeps the application running")

    def use_main_window(self):
        """Waits for the main window to be back on screen and drives its page."""
        wait_until(lambda: main_window_of(self.pid), "the main window back on screen", 30)

        def main_page():
            for handle in self.session._call("GET", "/window/handles"):
                self.session._call("POST", "/window", {"handle": handle})
                try:
                    if self.session.execute("return window.__TEV_BRIDGE__?.label") == "main":
                        return handle
                except WebDriverError:
                    pass
            return None
        wait_until(main_page, "the main page to drive", 30)

    def test_starting_tev_again_brings_back_the_closed_main_window(self):
        # Signed in, the window opened on the main page itself, unmarked: the sign-in page and
        # its form never showed.
        first = self.session.execute(
            "return [performance.getEntriesByType('navigation')[0].name,"
            " document.documentElement.dataset.firstScreen ?? null]")
        self.assertEqual(first, ["tev://localhost/index.html", None])
        self.record_once()
        self.close_main_window()

        second = subprocess.run([ARGS.app], env=self.driver.env, capture_output=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stderr.decode(errors="replace"))
        self.use_main_window()
        self.session.wait_for("return !!document.getElementById('root')"
                              " && document.body.textContent.includes('Record')")

        # Closed once more: the dock's "Open in Tev" brings it back on the recording page.
        self.close_main_window()
        self.assertEqual(self.shell_answers("dock_open_note"), {"value": None})
        self.use_main_window()
        self.session.wait_for("return location.pathname === '/record'")

    def test_closing_with_notes_not_yet_saved_asks_and_stays(self):
        # The notes cannot be saved, so they stay unsaved while the window is closed.
        self.service.call("POST", "/__control/fault",
                          {"path": f"/meetings/{READY_MEETING}/summary", "method": "PUT",
                           "status": 503, "times": 1000})
        now = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
        self.service.call("POST", "/__control/meetings", {
            "id": READY_MEETING, "title": "Beta planning", "created_at": now, "recorded_at": now,
            "meeting_length": 1800, "source": "desktop", "upload_status": "completed",
            "transcribe_status": "completed", "summarize_status": "completed",
            "status": "completed", "transcript_outcome": "transcribed", "discarded": False,
            "user_kept": False, "folder_id": None, "folder": None, "transcript_text": "",
            "summary_markdown": SUMMARY, "speakers": [], "user_notes": "",
            "summaries": [{"id": "s-aa", "is_primary": True, "summary": SUMMARY}],
            "attachments_count": 0})
        self.session.find("//button[normalize-space()='Record']")  # signed in
        self.session.execute(f"location.href = 'tev://localhost/meetings/{READY_MEETING}'")
        try:
            editor = self.session.find("//div[@aria-label='Notes' and @contenteditable='true']",
                                       timeout=30)
        except AssertionError:
            print(self.session.execute("return location.href + ' ' + document.body.innerText"),
                  file=sys.stderr)
            raise
        self.session._call("POST", f"/element/{editor}/value", {"text": " and one more line"})
        self.session.wait_for("return document.body.textContent.includes('Saving…')"
                              " || document.body.textContent.includes('Try again')")

        main = main_window_of(self.pid)
        close_like_the_window_manager(main)
        question = wait_until(lambda: [w for w in windows_of(self.pid) if w != main],
                              "the question whether to leave", 30)
        self.assertIsNotNone(main_window_of(self.pid), "the window waits for the answer")
        close_like_the_window_manager(question[0])  # dismissed: the person stays
        wait_until(lambda: windows_of(self.pid) == [main], "the question to go", 30)
        # A close taken on the answer would be done by the time the shell answers the page.
        self.assertIn("value", self.shell_answers("recorder_status"))
        self.assertEqual(main_window_of(self.pid), main, "the window stays")
        self.assertIn("and one more line", self.session.execute("return document.body.textContent"))

        # Asked again, the page asks again.
        close_like_the_window_manager(main)
        wait_until(lambda: [w for w in windows_of(self.pid) if w != main],
                   "the question asked again", 30)



if __name__ == "__main__":
    run_tests("--driver", "--app")
