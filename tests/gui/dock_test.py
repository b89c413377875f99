"""The recorder dock in a real web view on a real X server: it is shown as a floating utility
panel in the top-right corner of the screen, grows and shrinks around that corner when its page
asks, hides, comes back at the notice size, and brings the main window forward on its recording
page. What the window manager would read is checked on the X window itself (xwininfo, xprop);
a screenshot of the screen (xwd) is kept in the test's build folder and must show the dock. A
compositor started and stopped while the dock shows has it made again on the visual the screen
needs, the same page in it."""

import json
import os
import re
import struct
import subprocess
import threading
import time
import unittest
import zlib

import x_shape
from compositor import Compositor, NestedDesktop
from webdriver import Driver, run_tests, wait_until

ARGS = None
SCREEN = (1280, 800)  # scripts/test-env's Xvfb screen; the pointer starts in its middle
CARD = (32, 160, 96)  # the colour the test dock page paints
# The display whose screen the screenshots read, when not the one the tests run on.
SCREEN_DISPLAY = None


def x_window(name):
    """xwininfo's view of this test shell's top-level window with this title: geometry and map
    state. Other tests may show windows of the same title on the same display; the window's
    class (the program's name) tells ours apart."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True)
    found = re.search(rf'^\s*(0x[0-9a-f]+) "{re.escape(name)}": \("gui_dock" ', tree.stdout, re.M)
    if not found:
        return None
    result = subprocess.run(["xwininfo", "-id", found.group(1)], capture_output=True, text=True)
    if result.returncode != 0:
        return None
    fields = dict(re.findall(r"^\s*([A-Za-z -]+):\s+(.*)$", result.stdout, re.M))
    return {
        "id": found.group(1),
        "x": int(fields["Absolute upper-left X"]),
        "y": int(fields["Absolute upper-left Y"]),
        "width": int(fields["Width"]),
        "height": int(fields["Height"]),
        "depth": int(fields["Depth"]),
        "mapped": fields["Map State"] == "IsViewable",
    }


def x_properties(window_id):
    result = subprocess.run(["xprop", "-id", window_id], capture_output=True, text=True,
                            check=True)
    return result.stdout


def screenshot():
    """The whole screen as (width, height, rows of RGB bytes), read from xwd's dump format;
    None when the capture failed."""
    # xwd walks every window of the screen; one that other tests on the same display close
    # meanwhile makes it fail, and the next try succeeds.
    display = ["-display", SCREEN_DISPLAY] if SCREEN_DISPLAY else []
    result = subprocess.run(["xwd", "-root", "-silent"] + display, capture_output=True)
    if result.returncode != 0:
        return None
    data = result.stdout
    header = struct.unpack(">25I", data[:100])
    (header_size, _, _, _, width, height, _, byte_order, _, _, _, bits_per_pixel,
     bytes_per_line, _, red_mask, green_mask, blue_mask, _, _, colours) = header[:20]
    if bits_per_pixel not in (24, 32):
        raise AssertionError(f"unexpected screen format: {bits_per_pixel} bits per pixel")
    size = bits_per_pixel // 8
    start = header_size + 12 * colours
    order = "little" if byte_order == 0 else "big"
    shifts = [(mask, (mask & -mask).bit_length() - 1) for mask in (red_mask, green_mask, blue_mask)]
    # Where each colour is one whole byte of the pixel, the rows are cut out by slices; a pixel at
    # a time in Python takes a second of CPU for the whole screen.
    offsets = [(shift // 8 if order == "little" else size - 1 - shift // 8)
               for mask, shift in shifts if mask >> shift == 0xFF and shift % 8 == 0]
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line: start + y * bytes_per_line + size * width]
        row = bytearray(3 * width)
        if len(offsets) == 3:
            for colour, offset in enumerate(offsets):
                row[colour::3] = line[offset::size]
        else:
            row = bytearray()
            for x in range(0, size * width, size):
                pixel = int.from_bytes(line[x:x + size], order)
                row.extend((pixel & mask) >> shift for mask, shift in shifts)
        rows.append(bytes(row))
    return width, height, rows


def held_click(x, y):
    """Press, hold a tenth of a second, release: a hand's click, through XTEST."""
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "mousedown", "1"], check=True,
                   timeout=10)
    time.sleep(0.1)
    subprocess.run(["xdotool", "mouseup", "1"], check=True, timeout=10)


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    raw = b"".join(b"\x00" + row for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n"
                + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def beside_the_card(dock, card):
    """The pixels of the dock's rectangle outside its card (x, y, width, height, corner radius,
    in the dock) that do not show the window underneath, as (x, y) in the dock; every pixel when
    the screen cannot be read. The window underneath is read 8 pixels left of the dock."""
    shot = screenshot()
    if not shot:
        return [(x, y) for y in range(dock["height"]) for x in range(dock["width"])]
    rows = shot[2]

    def pixel(x, y):
        return rows[y][3 * x:3 * x + 3]
    under = pixel(dock["x"] - 8, dock["y"] + dock["height"] // 2)
    inside = x_shape.touched_rows(*card)
    return [(x, y) for y in range(dock["height"]) for x in range(dock["width"])
            if not (y in inside and inside[y][0] <= x < inside[y][1])
            and pixel(dock["x"] + x, dock["y"] + y) != under]


def click_catcher(x, y, width, height):
    """A window of the person's at that place, under the dock: answers its process and the lines
    it prints ("mapped", then "press X Y" for each click that reaches it), filled as they come."""
    catcher = subprocess.Popen(
        ["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "click_catcher.py"),
         str(x), str(y), str(width), str(height)], stdout=subprocess.PIPE, text=True)
    seen = []
    threading.Thread(target=lambda: seen.extend(line.strip() for line in catcher.stdout),
                     daemon=True).start()
    return catcher, seen


def on_nested_desktop(case):
    """Runs a case on a nested display (compositor.NestedDesktop), whose screen the screenshots
    read from the test display."""
    case.nested = True
    return case


class DockTest(unittest.TestCase):
    def setUp(self):
        global SCREEN_DISPLAY
        self.desktop = None
        if getattr(getattr(self, self._testMethodName), "nested", False):
            self.desktop = NestedDesktop(SCREEN)
            SCREEN_DISPLAY = self.desktop.start()
            self.addCleanup(self.leave_nested_desktop)
        self.driver = Driver(ARGS.driver)
        self.session = self.driver.start(ARGS.shell, ["--automation"])
        self.session.wait_for("return window.mainReady === true")

    def tearDown(self):
        self.session.close()
        self.driver.stop()

    def invoke(self, command, args=None):
        answer = self.session.execute_async("""
            const done = arguments[arguments.length - 1];
            window.__TEV_BRIDGE__.invoke(arguments[0], arguments[1])
              .then((value) => done({ok: true, value}), (error) => done({ok: false, error}));
        """, command, args or {})
        self.assertTrue(answer["ok"], answer)
        return answer["value"]

    def storage(self, key):
        return json.loads(self.session.execute(
            "return localStorage.getItem(arguments[0]) || '[]'", key))

    def dock_call(self, command, args=None):
        """Has the dock page call a command through its own bridge; answers its outcome."""
        before = len(self.storage("dock-calls"))
        self.invoke("test_dock_call", {"command": command, "args": args or {}})
        calls = wait_until(lambda: self.storage("dock-calls")[before:], f"the dock's {command}")
        return calls[0]

    def wait_for_dock(self, mapped, size=None, position=None):
        seen = []

        def matches():
            dock = x_window("Tev recorder")
            seen[:] = [dock]
            if not dock or dock["mapped"] != mapped:
                return None
            if size and (dock["width"], dock["height"]) != size:
                return None
            if position and (dock["x"], dock["y"]) != position:
                return None
            return dock
        return wait_until(
            matches, lambda: f"the dock mapped={mapped} size={size} at {position}; seen {seen}")

    def test_dock_shows_resizes_hides_and_opens_the_recording_page(self):
        # The recorder shows the collapsed dock in the top-right corner of the screen.
        self.invoke("test_show_dock", {"notice": False})
        dock = self.wait_for_dock(True, (300, 72), (SCREEN[0] - 300, 0))
        properties = x_properties(dock["id"])
        self.assertRegex(properties, r"_NET_WM_WINDOW_TYPE\(ATOM\) = _NET_WM_WINDOW_TYPE_UTILITY")
        state = re.search(r"_NET_WM_STATE\(ATOM\) = (.*)", properties).group(1)
        for flag in ("ABOVE", "SKIP_TASKBAR", "SKIP_PAGER"):
            self.assertIn(f"_NET_WM_STATE_{flag}", state)
        # On every workspace: the window manager keeps the state property and may tell it by the
        # desktop "all" alone (openbox does), without the sticky state.
        self.assertRegex(properties, r"_NET_WM_DESKTOP\(CARDINAL\) = 4294967295")
        # Mapped without taking the focus, and without a frame of the window manager's.
        self.assertRegex(properties, r"_NET_WM_USER_TIME\(CARDINAL\) = 0\b")
        self.assertRegex(properties, r"_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0")
        # With a compositor a see-through window has an alpha channel; without one it has the
        # screen's own visual (scripts/test-env's 24 bits), which the X server cuts to the window's
        # outline, where a window of another visual would show black all round.
        self.assertEqual(dock["depth"], 32 if x_shape.compositing() else 24)
        self.session.wait_for("return !!localStorage.getItem('dock-ready')")

        # The page expands it: it grows to the left and down from the same corner.
        self.assertEqual(self.dock_call("dock_set_expanded", {"expanded": True}),
                         {"command": "dock_set_expanded", "ok": True, "value": None})
        self.wait_for_dock(True, (600, 470), (SCREEN[0] - 600, 0))
        # Only what the page's panel covers shows: 560 x 430, 16 points from the right edge and 12
        # from the top.
        self.check_screenshot((SCREEN[0] - 600 + 24, 12, 560, 430))

        self.dock_call("dock_set_expanded", {"expanded": False})
        self.wait_for_dock(True, (300, 72), (SCREEN[0] - 300, 0))
        # Only the dock may call its commands.
        refused = self.session.execute_async("""
            const done = arguments[arguments.length - 1];
            window.__TEV_BRIDGE__.invoke('dock_set_expanded', {expanded: true})
              .then(() => done('answered'), () => done('refused'));
        """)
        self.assertEqual(refused, "refused")

        # The page hides it; meeting detection brings it back at the notice size.
        self.assertTrue(self.dock_call("dock_hide")["ok"])
        self.wait_for_dock(False)
        self.invoke("test_show_dock", {"notice": True})
        self.wait_for_dock(True, (412, 96), (SCREEN[0] - 412, 0))
        # Each show told the page that the dock is not expanded.
        wait_until(lambda: self.storage("dock-expanded") == [False], "dock://expanded")

        # The recorder hides it.
        self.invoke("test_hide_dock")
        self.wait_for_dock(False)

        # From the dock, the person opens the recording page in the main window.
        self.invoke("test_hide_main")
        wait_until(lambda: not x_window("main")["mapped"], "the main window hidden")
        self.assertTrue(self.dock_call("dock_open_note")["ok"])
        wait_until(lambda: x_window("main")["mapped"], "the main window shown")
        self.session.wait_for("return window.navigations.length > 0")
        self.assertEqual(self.session.execute("return window.navigations"), ["/record"])

    def test_a_click_beside_the_drawn_part_reaches_the_window_under_it(self):
        # A window of the person's under the whole corner where the dock shows, pill or panel.
        catcher, seen = click_catcher(SCREEN[0] - 600, 0, 600, 470)
        try:
            wait_until(lambda: "mapped" in seen, "the window under the dock")
            self.invoke("test_show_dock", {"notice": False})
            dock = self.wait_for_dock(True, (300, 72), (SCREEN[0] - 300, 0))
            self.session.wait_for("return !!localStorage.getItem('dock-ready')")

            # The pill (260 x 44 at 24, 12) takes its clicks; the margin beside it passes them on.
            cases = [("pill", (300, 72), [(150, 34)], [(8, 36), (150, 64), (292, 4)]),
                     ("panel", (600, 470), [(300, 240), (40, 30)], [(300, 460), (8, 200)])]
            for view, size, on_view, beside in cases:
                with self.subTest(view=view):
                    if view == "panel":
                        self.dock_call("dock_set_expanded", {"expanded": True})
                        dock = self.wait_for_dock(True, size, (SCREEN[0] - size[0], 0))
                    before = len(seen)
                    points = [(dock["x"] + x, dock["y"] + y) for x, y in on_view + beside]
                    for x, y in points:
                        held_click(x, y)
                    # The last click reached the window underneath: every earlier one has too,
                    # if it went there at all.
                    wait_until(lambda: f"press {points[-1][0]} {points[-1][1]}" in seen[before:],
                               lambda: f"the click beside the {view}; it saw {seen[before:]}")
                    wanted = [f"press {x} {y}" for x, y in points[len(on_view):]]
                    self.assertEqual([line for line in seen[before:] if line.startswith("press")],
                                     wanted, "only the clicks beside the drawn part go through")
        finally:
            catcher.terminate()
            catcher.wait()

    def in_dock_page(self, script, *args):
        """Runs `script` in the dock's page (WebDriver drives the main page otherwise)."""
        main = self.session._call("GET", "/window")
        try:
            for handle in self.session._call("GET", "/window/handles"):
                self.session._call("POST", "/window", {"handle": handle})
                if self.session.execute("return window.__TEV_BRIDGE__?.label") == "dock":
                    return self.session.execute(script, *args)
            self.fail("no dock page to drive")
        finally:
            self.session._call("POST", "/window", {"handle": main})

    def test_the_window_takes_clicks_wherever_its_page_draws_as_the_page_changes(self):
        catcher, seen = click_catcher(SCREEN[0] - 300, 0, 300, 72)
        try:
            wait_until(lambda: "mapped" in seen, "the window under the dock")
            self.invoke("test_show_dock", {"notice": False})
            dock = self.wait_for_dock(True, (300, 72), (SCREEN[0] - 300, 0))
            self.session.wait_for("return !!localStorage.getItem('dock-ready')")
            # Beside the pill, where the page will draw a small button of its own.
            x, y = dock["x"] + 12, dock["y"] + 12

            def click(wanted_through):
                # The page's report reaches the window a moment after the page changed.
                wait_until(lambda: x_shape.holds(x_shape.shape_rows(int(dock["id"], 16),
                                                                    x_shape.INPUT), 12, 12)
                           != wanted_through, "the window's shape after the page's change")
                before = len(seen)
                clicks = self.storage("badge-clicks")
                held_click(x, y)
                if wanted_through:
                    wait_until(lambda: f"press {x} {y}" in seen[before:], "the click underneath")
                else:
                    wait_until(lambda: len(self.storage("badge-clicks")) > len(clicks),
                               lambda: f"the page's click; underneath saw {seen[before:]}")
                    self.assertNotIn(f"press {x} {y}", seen[before:])

            click(wanted_through=True)
            # The page draws a button there, see-through until hovered as a revealed control
            # is. Without a compositor its clear pixels would show as black, so the window
            # leaves it out until it shows: the click goes underneath, as nothing shows there.
            # With one it stays in, and takes the click.
            compositing = x_shape.compositing()
            self.in_dock_page("""
                const badge = document.createElement('button');
                badge.className = 'badge';
                badge.style.left = '2px';
                badge.style.top = '2px';
                badge.style.opacity = '0';
                badge.setAttribute('data-tev-drawn', '');
                badge.addEventListener('click', () => {
                  const list = JSON.parse(localStorage.getItem('badge-clicks') || '[]');
                  list.push(Date.now());
                  localStorage.setItem('badge-clicks', JSON.stringify(list));
                });
                document.body.append(badge);
            """)
            click(wanted_through=not compositing)
            # Shown, the window takes the click.
            self.in_dock_page("document.querySelector('.badge').style.opacity = '1'")
            click(wanted_through=False)
            # No longer one of its surfaces: the click goes through again.
            self.in_dock_page("document.querySelector('.badge').removeAttribute('data-tev-drawn')")
            click(wanted_through=True)
        finally:
            catcher.terminate()
            catcher.wait()

    def check_screenshot(self, region):
        x0, y0, width, height = region
        screen_width, screen_height, rows = wait_until(
            lambda: self.card_on_screen(region), "the dock painted on the screen")
        path = os.path.join(ARGS.out, "dock-screenshot.png")
        write_png(path, screen_width, screen_height, rows)
        self.assertGreater(os.path.getsize(path), 0)
        # Left of the dock the card's colour is absent: the dock is where the X server says.
        outside = rows[y0 + height // 2][3 * (x0 - 20): 3 * (x0 - 19)]
        self.assertNotEqual(tuple(outside), CARD)
        # Its top rows show too, between the rounded corners: the web view once left them empty
        # when the window's outline went through the toolkit.
        top = [y - y0 for y in range(y0, y0 + 32)
               if any(tuple(rows[y][3 * x:3 * x + 3]) != CARD
                      for x in range(x0 + 32, x0 + width - 32))]
        self.assertEqual(top, [], "rows of the drawn area's top left unpainted")

    def leave_nested_desktop(self):
        global SCREEN_DISPLAY
        self.desktop.stop()
        SCREEN_DISPLAY = None

    @on_nested_desktop
    def test_the_dock_follows_a_compositor_that_starts_and_stops_while_it_shows(self):
        # A window of the person's under the panel and beside it: what the dock leaves clear
        # shows that window, and a pixel left of the dock tells its colour.
        catcher, seen = click_catcher(SCREEN[0] - 640, 0, 640, 500)
        compositor = Compositor()
        try:
            wait_until(lambda: "mapped" in seen, "the window under the dock")
            self.invoke("test_show_dock", {"notice": False})
            self.wait_for_dock(True, (300, 72), (SCREEN[0] - 300, 0))
            self.session.wait_for("return !!localStorage.getItem('dock-ready')")
            loaded = self.session.execute("return localStorage.getItem('dock-ready')")
            self.dock_call("dock_set_expanded", {"expanded": True})
            self.in_dock_page("window.kept = 'typed before'")
            size = (600, 470)
            # The panel's card: 560 x 430, 16 from the right edge and 12 from the top, its
            # corners rounded by 28.
            card = (size[0] - 16 - 560, 12, 560, 430, 28)
            for step in ("start", "stop"):
                with self.subTest(compositor=step):
                    compositor.start() if step == "start" else compositor.stop()
                    compositing = step == "start"
                    depth = 32 if compositing else 24
                    dock = self.wait_for_dock(True, size, (SCREEN[0] - size[0], 0))
                    wait_until(lambda: x_window("Tev recorder")["depth"] == depth,
                               lambda: f"the dock remade with depth {depth}", 30)
                    dock = self.wait_for_dock(True, size, (SCREEN[0] - size[0], 0))
                    found = []

                    def shown_alone():
                        if not self.card_on_screen((dock["x"] + card[0], card[1], *card[2:4])):
                            found[:] = ["the card is not painted"]
                        else:
                            found[:] = beside_the_card(dock, card)
                        return not found
                    try:
                        wait_until(shown_alone, lambda: f"only the card on the screen; beside it"
                                   f" {len(found)} pixels differ from the window underneath,"
                                   f" e.g. {found[:5]}", 30)
                    finally:
                        self.keep_screen(f"dock-compositor-{step}.png", dock)
                    # The same page, neither reloaded nor emptied.
                    self.assertEqual(self.in_dock_page("return window.kept"), "typed before")
                    self.assertEqual(
                        self.session.execute("return localStorage.getItem('dock-ready')"), loaded)
                    # It takes the clicks on its card and lets through those beside it.
                    before = len(seen)
                    points = [(dock["x"] + 300, dock["y"] + 240), (dock["x"] + 8, dock["y"] + 200)]
                    for x, y in points:
                        held_click(x, y)
                    wait_until(lambda: f"press {points[-1][0]} {points[-1][1]}" in seen[before:],
                               lambda: f"the click beside the card; it saw {seen[before:]}")
                    self.assertEqual([line for line in seen[before:] if line.startswith("press")],
                                     [f"press {points[-1][0]} {points[-1][1]}"])
        finally:
            compositor.stop()
            catcher.terminate()
            catcher.wait()

    def keep_screen(self, name, dock, margin=24):
        width, _, rows = wait_until(screenshot, "a screenshot")
        x0, x1 = max(0, dock["x"] - margin), min(width, dock["x"] + dock["width"] + margin)
        y0, y1 = dock["y"], min(len(rows), dock["y"] + dock["height"] + margin)
        write_png(os.path.join(ARGS.out, name), x1 - x0, y1 - y0,
                  [row[3 * x0:3 * x1] for row in rows[y0:y1]])

    @staticmethod
    def card_on_screen(region):
        x0, y0, width, height = region
        shot = screenshot()
        if not shot:
            return None
        rows = shot[2]
        card = 0
        for y in range(y0, y0 + height):
            row = rows[y]
            for x in range(x0, x0 + width):
                if all(abs(row[3 * x + i] - CARD[i]) <= 8 for i in range(3)):
                    card += 1
        # The card covers the page; a blank or unpainted dock shows none of it.
        return shot if card >= 0.9 * width * height else None


if __name__ == "__main__":
    run_tests("--driver", "--shell", "--out")
