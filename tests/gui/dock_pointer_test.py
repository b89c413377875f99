"""The recorder dock of the real application under a window manager, used with the mouse as a
hand uses it: real pointer input through the X server (XTEST, xdotool), a button held down for a
tenth of a second before it is released. Every control of the pill and of the panel's header
answers such a click, while the window stays where it is; a drag on the pill's grip or on the
empty part of the panel's header moves the window.

WebDriver only reads the dock's page (where a control is, what it shows) and starts the
recording from the main page: its clicks send no pointer events to the window."""

import glob
import json
import os
import subprocess
import time

from dock_test import SCREEN, click_catcher
from recorder_test import x_window_of_app
from signed_in import SignedInAppTest
from webdriver import run_tests, wait_until

ARGS = None
HOLD_SECONDS = 0.1

# The centre of the first element the expression finds, in the page's pixels.
CENTRE = """
    const el = (function () { return %s; })();
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 ? [r.left + r.width / 2, r.top + r.height / 2] : null;
"""


def control(name):
    """A script expression for the control whose accessible name is `name`."""
    return ("[...document.querySelectorAll('button,[role=radio]')].find((b) =>"
            f" (b.getAttribute('aria-label') || b.textContent.trim()) === {json.dumps(name)})")


PANEL_SPACE = "document.querySelector('[aria-label=\"Recorder panel\"] header > div[data-tev-drag-region]')"
PILL_SPACE = "document.querySelector('[aria-label=Recorder] > div[data-tev-drag-region]')"
PILL_GRIP = "document.querySelector('[aria-label=Recorder] > [data-tev-drag-region]')"


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, timeout=10)


# A hand's click is not still: the pointer strays a few pixels while the button is down.
WOBBLE = [(1, 0), (2, 1), (3, 1), (3, 2)]


def held_click(x, y, wobble=False):
    """Press, hold, release; with `wobble` the pointer strays through WOBBLE while held."""
    xdotool("mousemove", x, y)
    xdotool("mousedown", 1)
    for dx, dy in WOBBLE if wobble else []:
        time.sleep(HOLD_SECONDS / len(WOBBLE))
        xdotool("mousemove", x + dx, y + dy)
    time.sleep(HOLD_SECONDS / len(WOBBLE) if wobble else HOLD_SECONDS)
    xdotool("mouseup", 1)


def active_window():
    """The window the window manager gave the focus, or None."""
    found = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True,
                           timeout=10)
    return int(found.stdout) if found.returncode == 0 and found.stdout.strip() else None


def drag(x, y, dx, dy, steps=20):
    xdotool("mousemove", x, y)
    xdotool("mousedown", 1)
    time.sleep(HOLD_SECONDS)
    for step in range(1, steps + 1):
        xdotool("mousemove", x + dx * step // steps, y + dy * step // steps)
        time.sleep(0.02)
    time.sleep(HOLD_SECONDS)
    xdotool("mouseup", 1)


class DockPointerTest(SignedInAppTest):
    refuse_uploads = True

    def sessions_dir(self):
        return os.path.join(self.driver.env["XDG_DATA_HOME"], "ai.tevlumen.desktop", "sessions")

    def start_recording(self):
        super().start_recording()
        self.dock_as((300, 72))
        self.session.use_page("dock")
        self.settled("pill")

    def dock_as(self, size):
        return wait_until(lambda: (lambda d: d if d and (d["width"], d["height"]) == size else None)(
            x_window_of_app("Tev recorder")), f"the dock at {size}", 30)

    def settled(self, view):
        """Waits for the dock's page to show `view` with nothing moving."""
        self.session.wait_for(
            f"return document.querySelector('[data-dock-view]')?.dataset.dockView === '{view}'"
            " && document.getAnimations().length === 0", timeout=30)

    def on_screen(self, expression):
        """Where the element is on the screen: the dock window's place plus its place in the page."""
        dock = x_window_of_app("Tev recorder")
        centre = self.session.wait_for(CENTRE % expression, timeout=30)
        return dock["x"] + round(centre[0]), dock["y"] + round(centre[1])

    def recorder_state(self):
        answer = self.session.execute_async("""
            const done = arguments[arguments.length - 1];
            window.__TEV_BRIDGE__.invoke('recorder_status')
              .then((status) => done(status.state), (error) => done('error: ' + String(error)));
        """)
        return answer

    def held_click_keeps_the_window(self, expression, wobble=False):
        before = x_window_of_app("Tev recorder")
        held_click(*self.on_screen(expression), wobble)
        return before

    def assert_not_moved(self, before):
        """The dock keeps its top-right corner when it grows or shrinks: that corner tells a move."""
        after = x_window_of_app("Tev recorder")
        self.assertEqual((after["x"] + after["width"], after["y"]),
                         (before["x"] + before["width"], before["y"]), "a click is not a window move")

    def assert_drag_moves(self, expression, dx, dy):
        before = x_window_of_app("Tev recorder")
        x, y = self.on_screen(expression)
        drag(x, y, dx, dy)
        wanted = (before["x"] + dx, before["y"] + dy)
        seen = []

        def moved():
            dock = x_window_of_app("Tev recorder")
            seen[:] = [(dock["x"], dock["y"])]
            return abs(dock["x"] - wanted[0]) <= 2 and abs(dock["y"] - wanted[1]) <= 2
        wait_until(moved, lambda: f"the dock moved to {wanted}; it is at {seen}")

    def finished_record(self):
        for path in glob.glob(os.path.join(self.sessions_dir(), "*", "session.json")):
            try:
                with open(path) as f:
                    record = json.load(f)
            except (OSError, ValueError):
                continue
            if record.get("status") != "recording":
                return record
        return None

    def person_works_elsewhere(self):
        """Another application's window, given the focus by a click, as during a call; its id."""
        catcher, seen = click_catcher(0, SCREEN[1] - 200, 300, 200)
        self.addCleanup(catcher.kill)
        wait_until(lambda: "mapped" in seen, "the other application's window")
        held_click(150, SCREEN[1] - 100)
        found = wait_until(lambda: subprocess.run(
            ["xdotool", "search", "--name", "^click catcher$"], capture_output=True,
            text=True).stdout.split(), "the other window's id")
        other = int(found[0])
        wait_until(lambda: active_window() == other, "the other application active")
        return other

    def test_the_panel_header_answers_held_clicks_and_its_empty_space_moves_the_window(self):
        self.start_recording()
        other = self.person_works_elsewhere()
        before = self.held_click_keeps_the_window(control("Open notes and transcript"))
        self.dock_as((600, 470))
        self.settled("panel")
        self.assert_not_moved(before)

        # Each control of the header, pressed and released as a hand does; what it changed.
        radio = "document.querySelector('[role=radio][aria-checked=true]')?.textContent.trim()"
        cases = [
            ("Transcript", f"return {radio} === 'Transcript'"),
            ("Notes", f"return {radio} === 'Notes' && !!document.querySelector('textarea')"),
            ("Pause recording", "return !!(" + control("Resume recording") + ")"),
            ("Resume recording", "return !!(" + control("Pause recording") + ")"),
            ("More", "return !!document.querySelector('[role=menu]')"
                     " && document.body.textContent.includes('Hide until next recording')"),
        ]
        for name, effect in cases:
            with self.subTest(control=name):
                before = self.held_click_keeps_the_window(control(name))
                self.session.wait_for(effect, timeout=15)
                self.assert_not_moved(before)
                if name.endswith("recording"):
                    wait_until(lambda: self.recorder_state() == (
                        "paused" if name == "Pause recording" else "recording"),
                        f"the recorder after {name}")

        # A click on the header's empty space is only a click, though the hand moved a little:
        # it closes the menu, and the window stays.
        before = self.held_click_keeps_the_window(PANEL_SPACE, wobble=True)
        self.session.wait_for("return !document.querySelector('[role=menu]')", timeout=15)
        self.assert_not_moved(before)
        # None of those clicks took the person away from the application they were in.
        self.assertEqual(active_window(), other, "the dock's controls leave the other app active")

        # The notes field takes the keyboard for typing.
        held_click(*self.on_screen("document.querySelector('textarea')"))
        dock = x_window_of_app("Tev recorder")["id"]
        wait_until(lambda: active_window() == dock, "the dock has the keyboard for typing")
        xdotool("type", "--delay", "20", "typed in the dock")
        self.session.wait_for(
            "return document.querySelector('textarea').value.includes('typed in the dock')",
            timeout=15)

        before = self.held_click_keeps_the_window(control("Collapse"))
        self.dock_as((300, 72))
        self.settled("pill")
        self.assert_not_moved(before)

        # Open again; the empty header moves the window with the pointer.
        held_click(*self.on_screen(control("Open notes and transcript")))
        self.dock_as((600, 470))
        self.settled("panel")
        self.assert_drag_moves(PANEL_SPACE, -240, 120)

        # The stop: the shell hides the dock soon after, so only the outcome is read.
        held_click(*self.on_screen(control("Stop recording")))
        self.session.wait_for("return document.body.textContent.includes('Saved · uploading')",
                              timeout=30)
        self.assertIsNotNone(wait_until(self.finished_record, "the recording stopped", 60))

    def test_the_pill_answers_held_clicks_and_its_grip_moves_the_window(self):
        self.start_recording()
        self.assert_drag_moves(PILL_GRIP, -300, 200)

        # A click on the pill's empty space, with a little movement: the window stays (read once
        # the next click has been answered).
        before = self.held_click_keeps_the_window(PILL_SPACE, wobble=True)
        self.held_click_keeps_the_window(control("Pause recording"))
        self.session.wait_for("return !!(" + control("Resume recording") + ")", timeout=15)
        wait_until(lambda: self.recorder_state() == "paused", "the recorder paused")
        self.assert_not_moved(before)

        held_click(*self.on_screen(control("Stop recording")))
        self.session.wait_for("return document.body.textContent.includes('Saved · uploading')",
                              timeout=30)
        self.assertIsNotNone(wait_until(self.finished_record, "the recording stopped", 60))


if __name__ == "__main__":
    run_tests("--driver", "--app")
