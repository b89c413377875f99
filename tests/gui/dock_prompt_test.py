"""The dock of the real application under a window manager, with a call noticed by meeting
detection (a copy of pacat named like a meeting application records from the test microphone):
its window shows, and takes the pointer, wherever its page draws and nowhere else, in every view
at every size: the meeting prompt with the corner buttons a hover reveals, its "Stop asking?"
question, the "Taking notes" tile, the pill, the panel and its menu. What the page draws is read
from the page itself (the rounded outlines of its controls and of every box it paints, cut by the
boxes that clip them); the window's shape from the X server. On a display without a compositor
(as the test display is), a clear pixel inside the window's shape shows as black: there the
corner buttons, see-through until their card is hovered, are no part of the shape, and the
screen shows the window underneath beside the card, until the hover shows them. A hand's clicks
(XTEST, through xdotool) on the prompt's corner buttons do what they say: "More" opens the
question, "Not now" dismisses the prompt.

A screenshot of the dock in each view is kept in the test's build folder. With --compositor the
same runs under a compositor (xcompmgr) beside the window manager, and the pictures are named
"dock-composited-…"."""

import json
import os
import shutil
import subprocess
import tempfile

import compositor
import dock_test
import x_shape
from dock_pointer_test import held_click
from dock_test import SCREEN, click_catcher, screenshot, write_png
from signed_in import SignedInAppTest
from webdriver import run_tests, wait_until

ARGS = None
# Started before the case when the script runs with --compositor.
COMPOSITOR = compositor.Compositor()

# What the page draws, measured in the page: every control a person can reach (also one that is
# see-through until hovered, marked so) and every box it paints, each with the boxes that clip
# it; all in the page's pixels from its top-left corner. Only a hidden input that nobody can
# point at is left out.
DRAWN = """
const controls = 'button, a[href], input, textarea, select, [role=button], [role=radio],'
    + ' [role=menuitem], [role=menuitemradio], [role=menuitemcheckbox], [role=switch],'
    + ' [role=checkbox], [role=tab], [role=option], [contenteditable=true],'
    + ' [tabindex]:not([tabindex="-1"])';
function corner(style, width, height) {
  let smallest = Math.min(width, height) / 2;
  for (const side of ['TopLeft', 'TopRight', 'BottomRight', 'BottomLeft']) {
    const text = style['border' + side + 'Radius'].split(' ')[0];
    const value = parseFloat(text) || 0;
    const length = text.endsWith('%') ? Math.min(width, height) * value / 100 : value;
    smallest = Math.min(smallest, length);
  }
  return smallest;
}
function box(element) {
  const r = element.getBoundingClientRect();
  return [r.left, r.top, r.width, r.height, corner(getComputedStyle(element), r.width, r.height)];
}
function shown(colour) {
  const inside = (colour.match(/\\(([^)]*)\\)/) || [null, ''])[1];
  const parts = inside.split(/[\\s,\\/]+/).filter(Boolean);
  return parts.length === 3 || (parts.length === 4 && parseFloat(parts[3]) > 0);
}
function painted(style) {
  if (shown(style.backgroundColor)) return true;
  return ['Top', 'Right', 'Bottom', 'Left'].some((side) =>
    parseFloat(style['border' + side + 'Width']) > 0 && style['border' + side + 'Style'] !== 'none'
    && shown(style['border' + side + 'Color']));
}
function name(element) {
  const label = element.getAttribute('aria-label') || element.textContent.trim().slice(0, 30);
  return element.tagName.toLowerCase() + (label ? ' "' + label + '"' : '');
}
const found = [];
for (const element of document.body.querySelectorAll('*')) {
  const style = getComputedStyle(element);
  if (style.display === 'none' || style.visibility === 'hidden') continue;
  if (element.closest('[aria-hidden=true]') && style.pointerEvents === 'none') continue;
  const r = element.getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0)) continue;
  const control = element.matches(controls);
  if (!control && !painted(style)) continue;
  const clips = [];
  for (let up = element.parentElement; up && up !== document.body; up = up.parentElement) {
    const s = getComputedStyle(up);
    if (s.overflowX !== 'visible' || s.overflowY !== 'visible') clips.push(box(up));
  }
  let opacity = 1;
  for (let up = element; up; up = up.parentElement) {
    opacity *= parseFloat(getComputedStyle(up).opacity);
  }
  found.push({name: name(element), control, box: box(element), clips, seeThrough: !(opacity > 0)});
}
return found;
"""

# The centre of the first element the expression finds, in the page's pixels.
CENTRE = """
    const el = (function () { return %s; })();
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 ? [r.left + r.width / 2, r.top + r.height / 2] : null;
"""


SETTLED = """
    if (document.querySelector('[data-dock-view]')?.dataset.dockView !== %s) return false;
    const surfaces = [...document.querySelectorAll('[data-tev-drawn]')];
    return document.getAnimations().every((a) => a.playState !== 'running'
        || !isFinite(a.effect.getComputedTiming().endTime)
        || !surfaces.some((s) => a.effect.target === s || a.effect.target.contains(s)));
"""

MEETINGS = "document.querySelector(" + json.dumps('[aria-label="Today\'s meetings"]') + ")"


def labelled(name, selector="button"):
    return (f"[...document.querySelectorAll({json.dumps(selector)})].find((b) =>"
            f" (b.getAttribute('aria-label') || b.textContent.trim()) === {json.dumps(name)})")


def dock_window():
    """The dock's X window of the application on screen: id, place and size; None if none."""
    import re
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for found in re.finditer(r'^\s*(0x[0-9a-f]+) "Tev recorder": \("tev" ', tree, re.M):
        info = subprocess.run(["xwininfo", "-id", found.group(1)], capture_output=True, text=True)
        fields = dict(re.findall(r"^\s*([A-Za-z -]+):\s+(.*)$", info.stdout, re.M))
        if info.returncode == 0 and fields.get("Map State") == "IsViewable":
            return {"id": int(found.group(1), 16), "x": int(fields["Absolute upper-left X"]),
                    "y": int(fields["Absolute upper-left Y"]), "width": int(fields["Width"]),
                    "height": int(fields["Height"])}
    return None


SHAPES = {x_shape.BOUNDING: "outline", x_shape.INPUT: "input shape"}


def outline(item, rows):
    """{row: (x0, x1)} of an item's rounded box cut by the rounded boxes that clip it, with
    `rows` (x_shape.rounded_rows for the pixels wholly inside, x_shape.touched_rows for every
    pixel it covers at all)."""
    pixels = rows(*item["box"])
    for clip in item["clips"]:
        pixels = x_shape.intersection(pixels, rows(*clip))
    return pixels


def shows(item, compositing):
    """Whether an item belongs in the window's shape: a see-through one only where a compositor
    keeps its clear pixels clear."""
    return compositing or not item["seeThrough"]


class DockPromptTest(SignedInAppTest):
    # The recording the prompt starts stays on this machine.
    refuse_uploads = True

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tev-dock-prompt-")
        self.call = None
        super().setUp()

    def tearDown(self):
        self.end_call()
        super().tearDown()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start_call(self):
        program = os.path.join(self.folder, "zoom")
        shutil.copy("/usr/bin/pacat", program)
        self.call = subprocess.Popen([program, "--record", "-d", "mic", "--raw"],
                                     stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                     start_new_session=True)

    def end_call(self):
        if self.call and self.call.poll() is None:
            self.call.terminate()
            self.call.wait()
        self.call = None

    def invoke(self, command, args=None):
        return self.session.execute_async("""
            const done = arguments[arguments.length - 1];
            window.__TEV_BRIDGE__.invoke(arguments[0], arguments[1])
              .then((value) => done({value}), (error) => done({error}));
        """, command, args or {})

    def dock_as(self, size):
        return wait_until(lambda: (lambda d: d if d and (d["width"], d["height"]) == size
                                   else None)(dock_window()), f"the dock at {size}", 90)

    def settled(self, view):
        """Waits for the dock's page to show `view` with none of its surfaces moving (a meter's
        bars or a pulsing dot inside one may)."""
        self.session.wait_for(SETTLED % json.dumps(view), timeout=30)

    def on_screen(self, expression):
        dock = dock_window()
        centre = self.session.wait_for(CENTRE % expression, timeout=30)
        return dock["x"] + round(centre[0]), dock["y"] + round(centre[1])

    def click(self, expression):
        held_click(*self.on_screen(expression))

    def disagreements(self, dock):
        """Where the page and the window's shape differ, as texts; and what the page draws."""
        drawn = self.session.execute(DRAWN)
        shapes = {kind: x_shape.shape_rows(dock["id"], kind)
                  for kind in (x_shape.BOUNDING, x_shape.INPUT)}
        compositing = x_shape.compositing()
        found = []
        covered = {}
        for item in drawn:
            if not shows(item, compositing):
                continue
            pixels = outline(item, x_shape.rounded_rows)
            for kind, rows in shapes.items():
                missing = x_shape.outside(pixels, rows)
                if missing:
                    found.append(f"{len(missing)} pixels of {item['name']} at {item['box']} lie"
                                 f" outside the window's {SHAPES[kind]}, e.g. {missing[:3]}")
            for row, span in outline(item, x_shape.touched_rows).items():
                covered.setdefault(row, []).append(span)
        # The other way round: what shows and takes clicks is what the page draws, to the pixel
        # of a rounded corner; not a see-through control without a compositor.
        page = {row: x_shape.merged(spans) for row, spans in covered.items()}
        for kind, rows in shapes.items():
            if not rows:
                found.append(f"the window has no {SHAPES[kind]}")
            stray = [(x, y) for y, spans in rows.items() for start, end in spans
                     for x in range(start, end) if not x_shape.holds(page, x, y)]
            if stray:
                found.append(f"{len(stray)} pixels of the window's {SHAPES[kind]} lie on nothing"
                             f" the page draws, e.g. {stray[:3]}")
        return found, drawn

    def check_drawn(self, view, size, name):
        """Every control and every painted box of the page lies inside the window's shape, both
        what shows and what takes the pointer, and the shape covers nothing the page leaves
        clear. The page's change reaches the window a moment later. Keeps a screenshot of the
        dock as `name`; answers what the page draws."""
        dock = self.dock_as(size)
        self.settled(view)
        outcome = []

        def agree():
            outcome[:] = self.disagreements(dock)
            return not outcome[0]
        wait_until(agree, lambda: f"the page and the window's shape to agree in the {view}:\n"
                   + "\n".join(outcome[0]), 15)
        self.assertTrue(any(item["control"] for item in outcome[1]), outcome[1])
        self.keep_screenshot(name, dock)
        return outcome[1]

    def keep_screenshot(self, name, dock):
        shot = wait_until(screenshot, "a screenshot")
        width, _, rows = shot
        margin = 24
        x0, y0 = max(0, dock["x"] - margin), max(0, dock["y"])
        x1 = min(width, dock["x"] + dock["width"] + margin)
        y1 = min(len(rows), dock["y"] + dock["height"] + margin)
        kind = "composited-" if COMPOSITOR.running else ""
        write_png(os.path.join(ARGS.out, f"dock-{kind}{name}.png"), x1 - x0, y1 - y0,
                  [row[3 * x0:3 * x1] for row in rows[y0:y1]])

    def beside_the_card(self, dock):
        """The pixels of the dock's area that its card leaves clear and that do not show the
        window underneath exactly, as (x, y) in the dock; None when the screen cannot be read.
        Under a compositor too: no faint disc where a hidden corner button will stand, and none
        of the card's shadow where the window's outline would let it through."""
        shot = screenshot()
        if not shot:
            return None
        _, _, rows = shot

        def pixel(x, y):
            return rows[y][3 * x:3 * x + 3]
        # The window underneath, left of the dock.
        under = pixel(dock["x"] - 8, dock["y"] + dock["height"] // 2)
        card = x_shape.touched_rows(*self.session.execute(
            "const box = document.querySelector('[data-dock-view] section')"
            ".getBoundingClientRect(); return [box.left, box.top, box.width, box.height, 0];"))
        return [(x, y) for y in range(dock["height"]) for x in range(dock["width"])
                if not (y in card and card[y][0] <= x < card[y][1])
                and pixel(dock["x"] + x, dock["y"] + y) != under]

    def reveal(self, name):
        """Points at the card, as a hand does before it reaches a corner button, and waits until
        the window shows the button and takes the pointer there."""
        xdotool_move(*self.on_screen("document.querySelector('[data-dock-view] section')"))
        dock = dock_window()
        centre = self.session.wait_for(CENTRE % labelled(name), timeout=30)
        x, y = round(centre[0]), round(centre[1])
        wait_until(lambda: all(x_shape.holds(x_shape.shape_rows(dock["id"], kind), x, y)
                               for kind in SHAPES), f"the window's shape to take {name!r}", 15)

    def main_status(self, command):
        self.session.use_page("main")
        answer = self.invoke(command)
        self.session.use_page("dock")
        return answer.get("value")

    def prompt_shown(self):
        """Starts a call and waits for its prompt in the dock; answers the prompt's meeting."""
        self.start_call()
        self.dock_as((412, 96))
        self.session.use_page("dock")
        self.settled("prompt")
        status = self.main_status("meeting_status")
        self.assertEqual(status["prompt"]["appName"], "Zoom", status)
        return status["prompt"]["meetingId"]

    def test_every_view_takes_clicks_on_all_it_draws_and_the_corner_buttons_answer(self):
        self.session.wait_for("return document.readyState === 'complete'"
                              " && !!window.__TEV_BRIDGE__")
        # A plain window where the prompt comes, so that the screen tells what the dock draws
        # from what lies under it.
        catcher, seen = click_catcher(SCREEN[0] - 412 - 24, 0, 412 + 24, 96 + 24)
        self.addCleanup(lambda: (catcher.terminate(), catcher.wait()))
        wait_until(lambda: "mapped" in seen, "the window under the dock")
        xdotool_move(0, SCREEN[1] - 1)
        meeting = self.prompt_shown()
        drawn = self.check_drawn("prompt", (412, 96), "prompt")
        # The corner buttons are in the page, but while hidden they take no room at all: not
        # in the window's outline, with or without a compositor.
        corners = ('button "Not now"', 'button "Never for Zoom…"')
        self.assertFalse([item for item in drawn if item["name"] in corners], drawn)
        self.assertEqual(self.session.execute(
            "return [...document.querySelectorAll('[data-dock-view] section button[title]')]"
            ".map((b) => b.getAttribute('aria-label'))"), ["Not now", "Never for Zoom…"])
        # Beside the card the screen shows the window underneath to the pixel, in either theme:
        # not the hidden corner buttons (as black discs without a compositor), nor the card's
        # shadow through their place (as faint discs with one).
        dock = dock_window()
        found = []

        def clear_beside():
            drawn_beside = self.beside_the_card(dock)
            found[:] = ["no screenshot"] if drawn_beside is None else drawn_beside
            return not found
        for theme in ("light", "dark"):
            self.session.execute("document.documentElement.classList.toggle('dark', arguments[0])",
                                 theme == "dark")
            wait_until(clear_beside, lambda: f"{len(found)} pixels beside the card drawn by the"
                       f" dock in the {theme} theme, e.g. {found[:5]}", 15)
            self.keep_screenshot(f"prompt-{theme}", dock)
        self.session.execute("document.documentElement.classList.remove('dark')")

        # Hovered, the corner buttons show, standing out of the card's corner, and the window
        # shows them and takes the pointer there.
        self.reveal("Not now")
        drawn = self.check_drawn("prompt", (412, 96), "prompt-hovered")
        self.assertFalse(any(item["seeThrough"] for item in drawn), drawn)

        # "More" opens the question, as a hand clicks it.
        self.click(labelled("Never for Zoom…"))
        self.session.wait_for("return document.body.textContent.includes('Stop asking?')",
                              timeout=15)
        self.check_drawn("prompt", (412, 96), "prompt-stop-asking")
        self.click(labelled("Back"))
        self.session.wait_for("return document.body.textContent.includes('Meeting detected')",
                              timeout=15)

        # "Not now" dismisses the prompt: it leaves, and the dock with it.
        self.reveal("Not now")
        self.click(labelled("Not now"))
        wait_until(lambda: not (self.main_status("meeting_status") or {}).get("prompt"),
                   "the prompt dismissed", 30)
        wait_until(lambda: dock_window() is None, "the dock hidden", 30)
        self.assertEqual(self.main_status("recorder_status")["state"], "idle")

        # The call ends; the next one is recorded from its prompt.
        self.end_call()
        wait_until(lambda: (self.main_status("meeting_status") or {}).get("meetingId")
                   in (None, ""), "the call over", 90)
        self.assertNotEqual(self.prompt_shown(), meeting)
        self.click(labelled("Start recording"))
        self.settled("taking-notes")
        self.check_drawn("taking-notes", (412, 96), "taking-notes")

        # After its first seconds the recording shrinks to the pill, which opens the panel.
        self.check_drawn("pill", (300, 72), "pill")
        self.click(labelled("Open notes and transcript"))
        self.check_drawn("panel", (600, 470), "panel")
        self.click(labelled("More"))
        self.session.wait_for("return document.querySelector('[role=menu]')"
                              "?.getAnimations({subtree: true}).length === 0", timeout=15)
        drawn = self.check_drawn("panel", (600, 470), "panel-menu")
        self.assertIn('div "Hide until next recording"',
                      [item["name"] for item in drawn if item["control"]])
        self.click(labelled("More"))
        self.session.wait_for("return !document.querySelector('[role=menu]')", timeout=15)
        # The meetings to link float over the panel's foot.
        self.click(labelled("Select"))
        self.session.wait_for(f"return {MEETINGS}?.getAnimations({{subtree: true}}).length === 0",
                              timeout=15)
        self.check_drawn("panel", (600, 470), "panel-meetings")
        self.click(labelled("Select"))
        self.session.wait_for(f"return !{MEETINGS}", timeout=15)

        self.click(labelled("Stop recording"))
        wait_until(lambda: self.main_status("recorder_status")["state"] == "idle",
                   "the recording stopped", 60)


def xdotool_move(x, y):
    subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True, timeout=10)


if __name__ == "__main__":
    desktop = compositor.NestedDesktop(SCREEN)
    if compositor.take_flag():
        # On a composited desktop, read from the test display's screen.
        dock_test.SCREEN_DISPLAY = desktop.start()
        COMPOSITOR.start()
    try:
        run_tests("--driver", "--app", "--out")
    finally:
        COMPOSITOR.stop()
        desktop.stop()
