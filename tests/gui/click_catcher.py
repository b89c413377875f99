"""A plain window at a given place on the screen that reports what reaches it: it
prints "mapped" once it is on the screen and "press X Y" (screen coordinates) for each button
press. Usage: click_catcher.py X Y WIDTH HEIGHT"""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

def main():
    x, y, width, height = map(int, sys.argv[1:5])
    window = Gtk.Window(title="click catcher")
    window.set_decorated(False)
    window.set_default_size(width, height)
    window.move(x, y)
    window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)
    last = []

    def pressed(_window, event):
        # The window manager's click-to-focus grab replays a press: the same press comes twice.
        press = (event.time, round(event.x_root), round(event.y_root))
        if last[-1:] != [press]:
            last.append(press)
            print(f"press {press[1]} {press[2]}", flush=True)

    window.connect("button-press-event", pressed)
    window.connect("map-event", lambda *_: print("mapped", flush=True))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
