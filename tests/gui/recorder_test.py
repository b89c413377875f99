"""Recording from the real application's main window under WebDriver: the person presses
"Record", the recording screen counts the time, the dock window shows the recording pill
meanwhile, and after "Stop recording" the upload brings the fake service the typed title and
notes and AAC audio as long as the recording.

The main page needs a signed-in person, so the test signs in against the fake web service
(signed_in.py)."""

import json
import os
import ssl
import subprocess
import tempfile
import time
import urllib.request

import x_shape
from dock_test import screenshot
from signed_in import SignedInAppTest
from webdriver import run_tests, wait_until

ARGS = None
SCREEN = (1280, 800)


class RecorderTest(SignedInAppTest):
    def text_of(self, script):
        return self.session.execute(script)

    def sessions_dir(self):
        return os.path.join(self.driver.env["XDG_DATA_HOME"], "ai.tevlumen.desktop", "sessions")

    def stored_object(self, key):
        """The bytes the fake storage holds under a key."""
        context = ssl.create_default_context(cafile=self.service.ca)
        url = f"{self.service.origin}/__storage/{urllib.request.quote(key, safe='')}"
        with urllib.request.urlopen(url, context=context, timeout=30) as response:
            return response.read()

    def test_record_type_notes_and_stop(self):
        # Signed in through the fake service: the main page shows its "Record" button.
        started = time.monotonic()
        self.session.click("//button[normalize-space()='Record']")
        self.session.wait_for("return location.pathname === '/record'")
        elapsed = "return document.querySelector('[data-testid=recorder-elapsed]')?.textContent"
        first = self.session.wait_for(elapsed)
        self.session.wait_for(f"return ({elapsed.removeprefix('return ')}) > {json.dumps(first)}", timeout=30)

        title = "Launch review"
        field = self.session.find("//input[@aria-label='Title']")
        self.session._call("POST", f"/element/{field}/value", {"text": f"  {title} "})

        # The dock shows the recording pill beside the window: collapsed size, top-right corner,
        # and only the capsule is painted (its red border and time), not the window around it.
        dock = wait_until(lambda: (lambda d: d if d and d["mapped"] and (d["width"], d["height"]) == (300, 72) else None)(
            x_window_of_app("Tev recorder")), "the dock as a pill", 60)
        self.assertEqual((dock["x"], dock["y"]), (SCREEN[0] - 300, 0))
        wait_until(lambda: pill_painted(dock), "the pill painted in the dock", 60)

        notes = "Decisions: ship the beta on Friday"
        field = self.session.find("//textarea[@aria-label='Notes']")
        self.session._call("POST", f"/element/{field}/value", {"text": notes})
        shown = minutes_and_seconds(self.session.execute(elapsed))
        # Stopped at once: the notes typed just before must still reach the recording.
        self.session.click("(//button[@aria-label='Stop recording'])[1]")
        stopped = time.monotonic()
        self.session.wait_for(
            "return document.body.textContent.includes('Saved · uploading')", timeout=60)

        # The upload goes through: the recording's directory is removed once the service has it.
        wait_until(lambda: os.path.isdir(self.sessions_dir()) and not os.listdir(self.sessions_dir()),
                   "the uploaded recording's directory removed", 120)
        created = self.service.call("GET", "/__control/requests?method=POST&path=/meetings")["requests"]
        self.assertEqual(len(created), 1)
        body = created[0]["body"]
        self.assertEqual(body["title"], title)
        self.assertEqual(body["user_notes"], notes)
        self.assertEqual(body["source"], "desktop")
        length = body["meeting_length"]
        # As long as the screen counted, and no longer than the test held the recording open.
        self.assertGreaterEqual(length, shown)
        self.assertLessEqual(length, stopped - started + 1)

        # "/meetings/{id}/upload-status": the audio was declared complete for this meeting.
        puts = self.service.call("GET", "/__control/requests?method=PUT")["requests"]
        meeting_id = next(r["path"].split("/")[2] for r in puts if r["path"].endswith("/upload-status"))
        meeting = self.service.call("GET", f"/__fake-meetings/{meeting_id}")
        self.assertTrue(meeting["completed"])
        self.assertEqual(meeting["chunks"], body["number_of_chunks"])
        audio = 0.0
        with tempfile.TemporaryDirectory() as work:
            for index in range(meeting["chunks"]):
                path = os.path.join(work, f"chunk_{index}.m4a")
                with open(path, "wb") as f:
                    f.write(self.stored_object(f"{meeting_id}-chunk-{index}"))
                codec, duration = probe(path)
                self.assertEqual(codec, "aac")
                audio += duration
        self.assertAlmostEqual(audio, length, delta=1.0)

    def type_into(self, xpath, text):
        field = self.session.find(xpath)
        self.session._call("POST", f"/element/{field}/value", {"text": text})

    def creates(self):
        return self.service.call("GET", "/__control/requests?method=POST&path=/meetings")["requests"]

    def test_words_typed_while_the_meeting_is_made_reach_it(self):
        # The first create is held and then refused; the second is held and then goes through.
        hold = {"path": "/meetings", "method": "POST", "hold": True}
        self.service.call("POST", "/__control/fault", {**hold, "status": 503,
                                                       "body": {"error": {"message": "Service unavailable"}}})
        self.service.call("POST", "/__control/fault", hold)
        notes = "//textarea[@aria-label='Notes']"
        title = "//input[@aria-label='Title']"
        went = "return document.body.textContent.includes('Your notes went to Tev with the recording.')"

        self.start_recording()
        self.type_into(notes, "First part.")
        self.session.click("(//button[@aria-label='Stop recording'])[1]")
        wait_until(lambda: len(self.creates()) == 1, "the first create held", 60)
        # Typed while the meeting is being made: the shell takes no change now.
        self.type_into(notes, " w0")
        self.type_into(title, "Launch review")
        self.assertFalse(self.session.execute(went))

        self.service.call("POST", "/__control/fault/release", {"path": "/meetings", "method": "POST"})
        # The upload tries again after its pause, with every word the field showed.
        wait_until(lambda: len(self.creates()) == 2, "the second create held", 60)
        self.assertFalse(self.session.execute(went))
        first, second = (r["body"] for r in self.creates())
        self.assertEqual(first["user_notes"], "First part.")
        self.assertEqual(second["user_notes"], "First part. w0")
        self.assertEqual(second["title"], "Launch review")

        # Typed while the second create is on its way, which succeeds: the meeting's own notes and
        # title take it, and its page shows the notes.
        self.type_into(notes, " w1")
        self.type_into(title, ", final")
        self.service.call("POST", "/__control/fault/release", {"path": "/meetings", "method": "POST"})
        self.session.wait_for("return location.pathname.startsWith('/meetings/')", timeout=120)
        meeting_id = self.session.execute("return location.pathname.split('/')[2]")

        def changes():
            puts = self.service.call("GET", f"/__control/requests?method=PUT&path=/meetings/{meeting_id}")
            return [r["body"] for r in puts["requests"]]
        wait_until(lambda: {"user_notes": "First part. w0 w1"} in changes()
                   and {"title": "Launch review, final"} in changes(), "the meeting's notes and title", 60)
        self.assertEqual(len(changes()), 2)
        self.assertEqual(len(self.creates()), 2)
        # A meeting still being processed opens on its Source; its notes are under Notes.
        self.session.click("//*[@role='tab' and normalize-space()='Notes']")
        self.session.wait_for(
            "return document.querySelector('#your-notes-heading')?.closest('section')"
            "?.textContent.includes('First part. w0 w1')", timeout=60)


def minutes_and_seconds(text):
    """Seconds of an elapsed time shown as "m:ss" or "h:mm:ss"."""
    seconds = 0
    for part in text.strip().split(":"):
        seconds = seconds * 60 + int(part)
    return seconds


def probe(path):
    """The first audio stream's codec and the container's duration in seconds."""
    result = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
         "stream=codec_name:format=duration", "-of", "json", path],
        capture_output=True, text=True, check=True, timeout=30)
    info = json.loads(result.stdout)
    return info["streams"][0]["codec_name"], float(info["format"]["duration"])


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
        return {"id": int(found.group(1), 16), "x": int(fields["Absolute upper-left X"]),
                "y": int(fields["Absolute upper-left Y"]), "width": int(fields["Width"]),
                "height": int(fields["Height"]), "mapped": True}
    return None


def pill_painted(dock):
    """Red of the recording pill inside the capsule's area, and no part of the window in its
    margin, where the screen shows what lies under the dock."""
    shot = screenshot()
    if not shot:
        return False
    rows = shot[2]

    def red(x, y):
        r, g, b = rows[y][3 * x: 3 * x + 3]
        return r > 150 and g < 90 and b < 90

    x0, y0 = dock["x"], dock["y"]
    capsule = sum(red(x, y) for y in range(y0 + 12, y0 + 56) for x in range(x0 + 24, x0 + 284))
    outline = x_shape.shape_rows(dock["id"], x_shape.BOUNDING)
    return capsule >= 30 and bool(outline) and not any(row >= 60 for row in outline)


if __name__ == "__main__":
    run_tests("--driver", "--app")
