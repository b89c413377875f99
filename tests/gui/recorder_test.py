"""Recording from the real application's main window under WebDriver: the person presses
"Record", the recording screen counts the time, the typed notes reach the session record when
"Stop recording" is pressed, and the dock window shows the recording pill meanwhile.

The main page needs a signed-in person, so the test signs in against the fake web service
(signed_in.py)."""

import glob
import json
import os
import subprocess

from dock_test import screenshot
from signed_in import SignedInAppTest
from webdriver import run_tests, wait_until

ARGS = None
SCREEN = (1280, 800)


class RecorderTest(SignedInAppTest):
    refuse_uploads = True

    def text_of(self, script):
        return self.session.execute(script)

    def sessions_dir(self):
        return os.path.join(self.driver.env["XDG_DATA_HOME"], "ai.tevlumen.desktop", "sessions")

    def test_record_type_notes_and_stop(self):
        # Signed in through the fake service: the main page shows its "Record" button.
        self.session.click("//button[normalize-space()='Record']")
        self.session.wait_for("return location.pathname === '/record'")
        elapsed = "return document.querySelector('[data-testid=recorder-elapsed]')?.textContent"
        first = self.session.wait_for(elapsed)
        self.session.wait_for(f"return ({elapsed.removeprefix('return ')}) > {json.dumps(first)}", timeout=30)

        # The dock shows the recording pill beside the window: collapsed size, top-right corner,
        # and only the capsule is painted (its red border and time), not the window around it.
        dock = wait_until(lambda: (lambda d: d if d and d["mapped"] and (d["width"], d["height"]) == (300, 72) else None)(
            x_window_of_app("Tev recorder")), "the dock as a pill", 60)
        self.assertEqual((dock["x"], dock["y"]), (SCREEN[0] - 300, 0))
        wait_until(lambda: pill_painted(dock), "the pill painted in the dock", 60)

        notes = "Decisions: ship the beta on Friday"
        field = self.session.find("//textarea[@aria-label='Notes']")
        self.session._call("POST", f"/element/{field}/value", {"text": notes})
        # Stopped at once: the notes typed just before must still reach the recording.
        self.session.click("(//button[@aria-label='Stop recording'])[1]")
        self.session.wait_for(
            "return document.body.textContent.includes('Saved · uploading')", timeout=60)

        def finished():
            for path in glob.glob(os.path.join(self.sessions_dir(), "*", "session.json")):
                try:
                    with open(path) as f:
                        record = json.load(f)
                except (OSError, ValueError):
                    continue
                if record.get("status") != "recording":
                    return record
            return None
        record = wait_until(finished, "a finished session record", 60)
        self.assertEqual(record["userNotes"], notes)
        # Read as soon as it leaves "recording": mixed ("ready") or not yet, its upload refused.
        self.assertIn(record["status"], ("stopped", "ready", "uploading", "failed"))
        # The shell's upload went to the test service, not the real one.
        wait_until(lambda: self.service.call(
            "GET", "/__control/requests?method=POST&path=/meetings")["requests"],
            "the upload at the test service", 60)


def x_window_of_app(title):
    """The application's window with this title (its class names the program "tev")."""
    import re
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True)
    for found in re.finditer(rf'^\s*(0x[0-9a-f]+) "{re.escape(title)}": \("([^"]*)" ', tree.stdout, re.M):
        result = subprocess.run(["xwininfo", "-id", found.group(1)], capture_output=True, text=True)
        if result.returncode != 0:
            continue
        fields = dict(re.findall(r"^\s*([A-Za-z -]+):\s+(.*)$", result.stdout, re.M))
        if fields.get("Map State") != "IsViewable":
            continue
        return {"x": int(fields["Absolute upper-left X"]), "y": int(fields["Absolute upper-left Y"]),
                "width": int(fields["Width"]), "height": int(fields["Height"]), "mapped": True}
    return None


def pill_painted(dock):
    """Red of the recording pill inside the capsule's area, and none in the window's margin."""
    shot = screenshot()
    if not shot:
        return False
    rows = shot[2]

    def red(x, y):
        r, g, b = rows[y][3 * x: 3 * x + 3]
        return r > 150 and g < 90 and b < 90

    x0, y0 = dock["x"], dock["y"]
    capsule = sum(red(x, y) for y in range(y0 + 12, y0 + 56) for x in range(x0 + 24, x0 + 284))
    margin = sum(red(x, y) for y in range(y0 + 60, y0 + 72) for x in range(x0, x0 + 300))
    return capsule >= 30 and margin == 0


if __name__ == "__main__":
    run_tests("--driver", "--app")
