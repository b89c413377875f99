#!/usr/bin/env python3
"""Time from the application's process start to its first screen, in the real shell: "/login"
painted when signed out, and the home screen's first meeting row painted when signed in against
the fake web service. Run inside scripts/test-env (it needs the display, the keyring and the fake
service); the signed-in runs need a development build.

  scripts/test-env bench/first_screen/first_screen.py --app build/dev/tev [--runs 5]

The start is the kernel's start time of the process (10 ms ticks); the end is the page's clock at
the first animation frame after the element exists, so polling adds nothing. When the element is
already there as the driver asks, the time of asking is used instead (an upper bound, marked *)."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "gui"))
from signed_in import Service  # noqa: E402
from webdriver import Driver  # noqa: E402

# The page's policy allows no eval: the condition is written into the script itself.
FIRST_FRAME_WITH = """
    const done = arguments[arguments.length - 1];
    const test = () => { CONDITION };
    const already = test();
    const check = () => {
      if (test()) requestAnimationFrame(() => done({at: Date.now(), already}));
      else requestAnimationFrame(check);
    };
    check();
"""
SCREENS = {
    "signed out: /login": "return location.pathname === '/login'"
                          " && !!document.querySelector('form, input[type=email]')",
    "signed in: first meeting row": "return !!document.querySelector("
                                    "'[role=list][aria-label=Meetings] [role=listitem] a')",
}


def process_start(driver):
    """The boot-clock time (seconds) at which the driver's application process started."""
    children = subprocess.run(["pgrep", "-P", str(driver.process.pid)], capture_output=True,
                              text=True).stdout.split()
    for pid in children:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[19]) / os.sysconf("SC_CLK_TCK")
    raise RuntimeError("the application process was not found")


def one_run(app, webdriver_binary, screen, environment):
    driver = Driver(webdriver_binary, environment)
    session = None
    try:
        session = driver.start(app, ["--automation"])
        started = process_start(driver)
        session._call("POST", "/timeouts", {"script": 120000})
        found = session.execute_async(FIRST_FRAME_WITH.replace("CONDITION", SCREENS[screen]))
        # The page's wall clock, moved onto the boot clock the kernel's start time uses.
        offset = time.time() - time.clock_gettime(time.CLOCK_BOOTTIME)
        return found["at"] / 1000 - offset - started, found["already"]
    finally:
        if session:
            session.close()
        driver.stop()
        shutil.rmtree(driver.folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--driver", default=shutil.which("WebKitWebDriver"))
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    service = Service()
    service.call("POST", "/__control/reset")
    service.call("POST", "/__fake-main/seed", {"meetings": 36})
    for screen in SCREENS:
        signed_in = screen.startswith("signed in")
        if signed_in:
            service.sign_in()
        else:
            service.sign_out()
        times = []
        for _ in range(args.runs):
            seconds, already = one_run(args.app, args.driver, screen,
                                       service.app_environment() if signed_in else {})
            times.append(seconds)
            print(f"  {screen}: {seconds * 1000:.0f} ms{' *' if already else ''}", flush=True)
        print(f"{screen}: median {statistics.median(times) * 1000:.0f} ms over {len(times)} runs"
              f" (min {min(times) * 1000:.0f}, max {max(times) * 1000:.0f})", flush=True)
    service.sign_out()


if __name__ == "__main__":
    main()
