"""The main page in the real application, signed in against the fake web service: the home
screen lists the service's meetings under their day headings, and Control-K opens the search
dialog, which finds a meeting by a word of its transcript and opens that meeting's page."""

import datetime
import json
import os
import subprocess
import tempfile
import unittest

from signed_in import SignedInAppTest
from webdriver import run_tests

ARGS = None
CONTROL = "\ue009"
WEEKDAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]
MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September",
          "October", "November", "December"]

# The list as painted, in order: day headings (title and the text beside it) and meeting rows
# (their titles). Recap cards are left out.
LIST = """
    const list = document.querySelector('[role=list][aria-label=Meetings]');
    if (!list) return null;
    return [...list.querySelectorAll('[role=heading], [role=listitem]')].map((el) =>
      el.getAttribute('role') === 'heading'
        ? ['day', [...el.children].map((c) => c.textContent.trim()).join(' | ')]
        : ['row', (el.querySelector('a')?.textContent ?? '').trim()]);
"""

# One meeting's transcript, and nothing else the service holds, says this word.
TRANSCRIPT_WORD = "wireframes"
TRANSCRIPT_MEETING = "Design review: onboarding flow"


def day_heading(day, today):
    """The heading of a local day as the page writes it in English."""
    date = f"{MONTHS[day.month - 1]} {day.day}"
    if day.year != today.year:
        date += f", {day.year}"
    weekday = WEEKDAYS[day.weekday()]
    back = (today - day).days
    if back == 0:
        return f"Today | {weekday}, {date}"
    if back == 1:
        return f"Yesterday | {weekday}, {date}"
    return f"{weekday} | {date}"


def expected_list(meetings):
    """Headings and rows for the service's meetings, in the order it sent them."""
    today = datetime.date.today()
    out, previous = [], None
    for meeting in meetings:
        created = datetime.datetime.fromisoformat(meeting["created_at"].replace("Z", "+00:00"))
        day = created.astimezone().date()
        if day != previous:
            out.append(["day", day_heading(day, today)])
            previous = day
        out.append(["row", meeting["title"].strip() or "Untitled meeting"])
    return out


class HomeTest(SignedInAppTest):
    def prepare_service(self):
        # One meeting of each kind the sample data knows, over five days.
        self.service.call("POST", "/__fake-main/seed", {"meetings": 12})

    def setUp(self):
        super().setUp()
        self.meetings = self.service.call("GET", "/v1/meetings?limit=100",
                                          token=self.tokens["access"])["results"]

    def test_home_lists_meetings_by_day_and_search_opens_one_by_its_transcript(self):
        expected = expected_list(self.meetings)
        days = [entry for entry in expected if entry[0] == "day"]
        self.assertGreaterEqual(len(days), 4, expected)
        self.session.wait_for("return location.pathname === '/'")

        # The list may paint only what fits the window; what it paints is the list's start, and
        # it reaches at least the first three days.
        third_day = expected.index(days[2])
        shown = self.session.wait_for(
            f"const shown = (() => {{{LIST}}})(); return shown && shown.length > {third_day + 1}"
            " ? shown : null")
        self.assertEqual(shown, expected[:len(shown)])

        # Control-K anywhere opens the search dialog.
        self.session._call("POST", "/actions", {"actions": [{
            "type": "key", "id": "keyboard", "actions": [
                {"type": "keyDown", "value": CONTROL}, {"type": "keyDown", "value": "k"},
                {"type": "keyUp", "value": "k"}, {"type": "keyUp", "value": CONTROL}]}]})
        field = self.session.find("//*[@role='dialog']//input[@placeholder='Search notes and transcripts']")
        self.session._call("POST", f"/element/{field}/value", {"text": TRANSCRIPT_WORD})

        options = self.session.wait_for(
            "const options = [...document.querySelectorAll('[role=dialog] [role=option]')]"
            ".map((o) => o.textContent);"
            " return document.querySelector('[role=dialog]')?.textContent.includes('Best matches')"
            " && options.length && options.every((o) => o.includes("
            f"{json.dumps(TRANSCRIPT_MEETING)})) ? options : null")
        self.assertEqual(len(options), 1, options)
        self.assertIn("In the transcript: ", options[0])
        self.assertIn(TRANSCRIPT_WORD, options[0])

        # Choosing it opens that meeting's page and closes the dialog.
        meeting = next(m for m in self.meetings if m["title"] == TRANSCRIPT_MEETING)
        option = self.session.find(f"//*[@role='dialog']//*[@role='option'][contains(., '{TRANSCRIPT_MEETING}')]")
        self.session._call("POST", f"/element/{option}/click", {})
        self.session.wait_for(
            f"return location.pathname === '/meetings/{meeting['id']}'"
            " && !document.querySelector('[role=dialog]')"
            " && document.querySelector('[data-testid=meeting-title]')?.textContent"
            f" === {json.dumps(TRANSCRIPT_MEETING)}")


class UnusableTestServiceTest(unittest.TestCase):
    def test_an_unusable_test_service_ends_the_start_with_a_message_naming_it(self):
        ca = os.environ["TEV_FAKE_SERVICE_CA"]
        cases = (
            ({"TEV_DEV_API_ORIGIN": "http://example.com"}, "TEV_DEV_API_ORIGIN"),
            ({"TEV_DEV_API_ORIGIN": "https://127.0.0.1:1/v1"}, "TEV_DEV_API_ORIGIN"),
            ({"TEV_DEV_CA_FILE": ca}, "TEV_DEV_CA_FILE"),
        )
        for variables, named in cases:
            with self.subTest(variables=variables), tempfile.TemporaryDirectory() as folder:
                runtime = os.path.join(folder, "runtime")
                os.mkdir(runtime, 0o700)
                env = dict(os.environ, HOME=folder, XDG_RUNTIME_DIR=runtime, XDG_DATA_HOME=folder,
                           XDG_STATE_HOME=folder, XDG_CACHE_HOME=folder, **variables)
                result = subprocess.run([ARGS.app], env=env, capture_output=True, timeout=60)
                self.assertEqual(result.returncode, 101)
                self.assertIn(named.encode(), result.stderr)


if __name__ == "__main__":
    run_tests("--driver", "--app")
