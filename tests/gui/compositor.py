"""A compositing manager on the test display, beside its window manager, as most desktops run
one: Debian's xcompmgr, plain (no shadows or fading), which paints the screen on the root window,
so that a screenshot of the root (xwd) shows what the person sees."""

import subprocess
import sys

import x_shape
from webdriver import wait_until

FLAG = "--compositor"


def take_flag():
    """Whether the script was asked to run under a compositor; the flag is taken out of the
    arguments the test runner reads."""
    if FLAG not in sys.argv:
        return False
    sys.argv.remove(FLAG)
    return True


class Compositor:
    """Starts and stops the compositor; each returns once the display says so (the
    compositing-manager selection is owned or let go)."""

    def __init__(self):
        self.process = None

    def start(self):
        assert not x_shape.compositing(), "a compositor runs on the display already"
        self.process = subprocess.Popen(["xcompmgr"], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        wait_until(lambda: x_shape.compositing() or self.process.poll() is not None,
                   "the compositor to claim the screen", 30)
        assert self.process.poll() is None, f"xcompmgr ended with {self.process.returncode}"

    def stop(self):
        if self.process is None:
            return
        self.process.terminate()
        self.process.wait(timeout=30)
        self.process = None
        wait_until(lambda: not x_shape.compositing(), "the compositor to let the screen go", 30)

    @property
    def running(self):
        return self.process is not None
