"""A compositing manager on the test display, beside its window manager, as most desktops run
one: Debian's xcompmgr, plain (no shadows or fading).

Under a compositor a screenshot of the X server's root (xwd) is not the compositor's picture:
the server paints every window into what GetImage reads, a window mapped while the compositor is
stopped (SIGSTOP) included, and a window of the alpha visual with its clear pixels black over its
whole rectangle, its outline or not (a plain GTK window alike, under xcompmgr and picom). What the
server shows on its screen is the compositor's picture: seen through a nested X server (Xephyr),
the same window's clear pixels show what lies underneath and its half-clear ones blend. So a
composited desktop is a nested server, filling the test display, with its own window manager and
compositor; the tests run on it and read the screen from the outer display."""

import os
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
    """Starts and stops the compositor on the current display; each returns once the display
    says so (the compositing-manager selection is owned or let go)."""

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


class NestedDesktop:
    """A nested X server filling the test display (at its top-left corner, the same size), with
    openbox on it; start() makes it the display of this process and of what it starts, and
    answers the outer display, whose screenshots show what the nested server shows."""

    def __init__(self, size):
        self.size = size
        self.processes = []
        self.outer = None

    def start(self):
        self.outer = os.environ["DISPLAY"]
        read, write = os.pipe()
        server = subprocess.Popen(
            ["Xephyr", "-displayfd", str(write), "-screen", f"{self.size[0]}x{self.size[1]}",
             "-fullscreen", "-nolisten", "tcp", "-noreset"], pass_fds=(write,),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        self.processes.append(server)
        with os.fdopen(read) as answer:
            number = answer.readline().strip()
        assert number, "Xephyr did not start"
        # Screen coordinates are the same on both displays once the outer one shows it whole.
        wait_until(lambda: f'("Xephyr" "Xephyr")  {self.size[0]}x{self.size[1]}+0+0' in
                   subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True,
                                  text=True).stdout, "the nested display on the screen", 60)
        os.environ["DISPLAY"] = f":{number}"
        self.processes.append(subprocess.Popen(["openbox", "--sm-disable"],
                                               stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL))
        wait_until(lambda: "window id" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True,
            text=True).stdout, "the nested display's window manager", 60)
        return self.outer

    def stop(self):
        for process in reversed(self.processes):
            process.terminate()
            process.wait(timeout=30)
        self.processes = []
        if self.outer:
            os.environ["DISPLAY"] = self.outer
