"""A per-user installation made by `cmake --install` updates itself: the installed application,
started under WebDriver, checks a feed served over HTTPS by this test, refuses packages whose
minisign signature does not check out and a download that stalls, and installs a good package,
restarts into it and answers the new version. A new version whose executable ends at once is
taken out again and the previous version runs, also when it was installed while a recording ran
and the restart came later, and when a later version followed before that one ever started; one
that hangs before it confirms its start is ended after the start limit and taken out the same way,
also when it hangs at a start the person makes after an update installed during a recording. A
double launch at that start keeps a version that starts: the second launch hands over to it. An
installation ended between the steps of its swap leaves a working installation. A copy without the marker (as the package manager installs
it) checks but says the package manager updates it. Keys, certificates and packages are made
here."""

import base64
import hashlib
import http.server
import json
import os
import re
import shutil
import signal
import ssl
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui"))
from webdriver import Driver, WebDriverError, run_tests  # noqa: E402

ARGS = None

NOT_VERIFIED = "The update couldn't be verified, so it wasn't installed."
DOWNLOAD_STOPPED = "The download stopped. Check your connection and try again."
UPDATED_BY_PACKAGE_MANAGER = "Your package manager updates this copy of Tev."
INSTALLED_AFTER_RECORDING = \
    "Installed. Tev will use the new version after your recording, when it next opens."
# What a version that hangs runs: a distinctive sleep, so the test can tell it is gone.
HANG = b"#!/bin/sh\nexec sleep 3607\n"
# A version later than the packages' own.
LATER_VERSION = "0.99.1"


class UpdateServer:
    """HTTPS on 127.0.0.1: "/feed.json" answers the current feed, "/packages/<name>" a package,
    "/held/<name>" the same package in two halves, the second once `held` is set, "/stall"
    announces a package and then sends nothing more."""

    def __init__(self, certificate, key):
        self.feed = None
        self.packages = {}
        self.requests = []
        self.released = threading.Event()
        self.held = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                server.requests.append(self.path)
                if self.path == "/feed.json":
                    self.answer(200, json.dumps(server.feed).encode(), "application/json")
                elif self.path.startswith("/packages/") and self.path[10:] in server.packages:
                    self.answer(200, server.packages[self.path[10:]], "application/octet-stream")
                elif self.path.startswith("/held/") and self.path[6:] in server.packages:
                    body = server.packages[self.path[6:]]
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body[:len(body) // 2])
                    self.wfile.flush()
                    server.held.wait(120)
                    self.wfile.write(body[len(body) // 2:])
                elif self.path == "/stall":
                    self.send_response(200)
                    self.send_header("Content-Length", "1000000")
                    self.end_headers()
                    self.wfile.write(b"\0" * 1000)
                    self.wfile.flush()
                    server.released.wait(120)
                else:
                    self.answer(404, b"", "text/plain")

            def answer(self, status, body, kind):
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.url = f"https://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def offer(self, version, path, signature):
        self.feed = {"version": version, "notes": "Fixes.",
                     "platforms": {"linux-x86_64": {"url": self.url + path,
                                                    "signature": signature}}}

    def stop(self):
        self.released.set()
        self.held.set()
        self.httpd.shutdown()


def run(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, timeout=300, **options)


def minisign_key(folder, name):
    public, secret = os.path.join(folder, name + ".pub"), os.path.join(folder, name + ".key")
    run(ARGS.minisign, "-G", "-W", "-p", public, "-s", secret)
    return public, secret


def sign(secret, package, comment):
    signature = package + ".minisig"
    run(ARGS.minisign, "-S", "-s", secret, "-m", package, "-x", signature, "-t", comment)
    with open(signature, "rb") as f:
        return f.read()


def b64(data):
    return base64.b64encode(data).decode()


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def make_package(folder, name, version, executable):
    """A package of `version` whose executable is `executable` (a file to copy, or bytes)."""
    staging = os.path.join(folder, name)
    top = os.path.join(staging, f"tev-{version}-linux-x86_64")
    install_folder(top)
    if isinstance(executable, bytes):
        with open(os.path.join(top, "tev"), "wb") as f:
            f.write(executable)
        os.chmod(os.path.join(top, "tev"), 0o755)
    else:
        shutil.copy2(executable, os.path.join(top, "tev"))
    with open(os.path.join(top, "self-update"), "w") as f:
        f.write(version + "\n")
    package = os.path.join(folder, name + ".tar.gz")
    with tarfile.open(package, "w:gz") as tar:
        tar.add(top, arcname=os.path.basename(top))
    with open(package, "rb") as f:
        return package, f.read()


def install_folder(prefix):
    """What a person gets from a per-user install: the folder with its marker."""
    for component in ("app", "self-update"):
        run("cmake", "--install", ARGS.build, "--prefix", prefix, "--component", component)


class SelfUpdateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tev-install-")
        certs = os.path.join(cls.folder, "certs")
        run("bash", ARGS.certs, certs)
        cls.ca = os.path.join(certs, "ca.pem")
        cls.server = UpdateServer(os.path.join(certs, "server.pem"),
                                  os.path.join(certs, "server.key"))
        keys = os.path.join(cls.folder, "keys")
        os.mkdir(keys)
        cls.public, cls.secret = minisign_key(keys, "tev")
        _, cls.other_secret = minisign_key(keys, "other")
        with open(cls.public, "rb") as f:
            cls.public_b64 = b64(f.read())

        # The package of the next version: the installed folder with the next executable and
        # its marker, under one top folder, as the packaging makes it.
        cls.package, cls.package_bytes = make_package(cls.folder, "tev-next", ARGS.next_version,
                                                      ARGS.next)
        # One whose executable ends at once, before any code of the application runs.
        cls.broken, cls.broken_bytes = make_package(cls.folder, "tev-broken", ARGS.next_version,
                                                    b"#!/bin/sh\nexit 3\n")
        # One that never confirms its start and never ends by itself.
        cls.hung, cls.hung_bytes = make_package(cls.folder, "tev-hung", ARGS.next_version, HANG)
        # A later version that ends at once.
        cls.later_broken, cls.later_broken_bytes = make_package(
            cls.folder, "tev-later-broken", LATER_VERSION, b"#!/bin/sh\nexit 3\n")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.server.requests.clear()
        self.server.held.clear()
        self.session = None
        self.use_driver()

    def use_driver(self, **extra):
        """A driver (and private folders) of its own, with the update feed of this test."""
        if getattr(self, "driver", None):
            self.driver.stop()
        self.driver = Driver(ARGS.driver, {
            "TEV_AUTOMATION_UPDATE_ENDPOINT": self.server.url + "/feed.json",
            "TEV_AUTOMATION_UPDATE_PUBKEY": self.public_b64,
            "TEV_AUTOMATION_CA_FILE": self.ca,
            **extra,
        })
        self.installation = os.path.join(self.driver.folder, "apps", "tev")

    def tearDown(self):
        if self.session:
            self.session.close()
        for pid in self.installed_processes():
            os.kill(pid, signal.SIGTERM)
        # The application's own log, for a failure's report (ctest shows it only then).
        logs = os.path.join(self.driver.env["XDG_STATE_HOME"], "ai.tevlumen.desktop", "logs")
        for name in sorted(os.listdir(logs)) if os.path.isdir(logs) else []:
            with open(os.path.join(logs, name), errors="replace") as f:
                print(f"--- {name}\n{f.read()[-6000:]}", file=sys.stderr)
        print(self.driver.stop()[-6000:], file=sys.stderr)

    def start(self, binary, background_check=True):
        """Starts `binary` under WebDriver; with `background_check`, returns once the check the
        application makes by itself 20 seconds after start-up has asked for the feed, so that it
        cannot overlap the checks the test asks for."""
        self.server.offer(ARGS.next_version, "/packages/none", "")
        self.server.requests.clear()
        self.session = self.driver.start(binary, ["--automation"])
        # The stalled download takes its 30-second limit before the command answers.
        self.session._call("POST", "/timeouts", {"script": 150_000})
        self.session.wait_for("return document.readyState === 'complete' && !!window.__TEV_BRIDGE__")
        if background_check:
            deadline = time.monotonic() + 120
            while "/feed.json" not in self.server.requests:
                self.assertLess(time.monotonic(), deadline, "no background check")
                time.sleep(0.1)
            # It ends by offering the feed's version.
            while self.invoke("app_update_status")["value"]["phase"] != "available":
                self.assertLess(time.monotonic(), deadline, "the background check found nothing")
                time.sleep(0.1)

    def start_installed(self):
        """A per-user installation of this build, started: its executable, that file's digest and
        the pid of its process."""
        install_folder(self.installation)
        executable = os.path.join(self.installation, "tev")
        installed = digest(executable)
        self.start(executable)
        return executable, installed, self.process_of(executable)

    def invoke(self, command, args=None):
        """The command's answer as {"value": ...} or {"error": ...}."""
        return self.session._call("POST", "/execute/async", {"script": """
            const done = arguments[arguments.length - 1];
            window.__TEV_BRIDGE__.invoke(arguments[0], arguments[1])
              .then((value) => done({value}), (error) => done({error}));
        """, "args": [command, args or {}]}, timeout=180)

    def offer(self, name, data, signature, version=None):
        version = version or ARGS.next_version
        self.server.packages[name] = data
        self.server.offer(version, "/packages/" + name, b64(signature))
        status = self.invoke("app_update_check")
        self.assertEqual(status, {"value": None})
        phase = self.invoke("app_update_status")["value"]
        self.assertEqual((phase["phase"], phase["version"]), ("available", version))

    def log_text(self):
        logs = os.path.join(self.driver.env["XDG_STATE_HOME"], "ai.tevlumen.desktop", "logs")
        text = ""
        for name in sorted(os.listdir(logs)) if os.path.isdir(logs) else []:
            with open(os.path.join(logs, name), errors="replace") as f:
                text += f.read()
        return text

    def installed_processes(self, inode=None):
        """The pids of processes that run the installation's executable (of `inode`, if given)."""
        pids = []
        executable = os.path.join(self.installation, "tev")
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                running = os.stat(f"/proc/{pid}/exe")
                path = os.readlink(f"/proc/{pid}/exe")
            except OSError:
                continue
            if path.startswith(os.path.dirname(self.installation) + "/") and (
                    inode is None or running.st_ino == inode):
                pids.append(int(pid))
        return pids

    def quit_and_close(self, pid):
        """The person quits Tev: it ends, and its WebDriver session goes with it."""
        os.kill(pid, signal.SIGTERM)
        self.wait_ended(pid)
        self.session.close()
        self.session = None

    def wait_ended(self, pid):
        deadline = time.monotonic() + 30
        while True:
            try:
                with open(f"/proc/{pid}/stat") as f:
                    if f.read().split(") ", 1)[1].startswith("Z"):
                        return
            except OSError:
                return
            self.assertLess(time.monotonic(), deadline, f"process {pid} did not end")
            time.sleep(0.1)

    def process_of(self, executable):
        """The pid of the process that runs `executable` (the one WebDriver started)."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    if os.readlink(f"/proc/{pid}/exe") == executable:
                        return int(pid)
                except OSError:
                    pass
            time.sleep(0.1)
        self.fail(f"no process runs {executable}")

    def test_a_copy_without_the_marker_checks_but_leaves_updates_to_the_package_manager(self):
        signature = sign(self.secret, self.package, "tev " + ARGS.next_version)
        self.start(ARGS.app)
        self.offer("good.tar.gz", self.package_bytes, signature)
        status = self.invoke("app_update_status")["value"]
        self.assertEqual((status["phase"], status["updatedBy"]), ("available", "packageManager"))
        self.assertEqual(self.invoke("app_update_install"), {"error": UPDATED_BY_PACKAGE_MANAGER})
        self.assertNotIn("/packages/good.tar.gz", self.server.requests)
        # Nothing failed: the offer stands as it was.
        self.assertEqual(self.invoke("app_update_status")["value"], status)

    def test_refuses_bad_packages_then_installs_a_good_one_and_restarts_into_it(self):
        executable, installed, pid = self.start_installed()

        good = sign(self.secret, self.package, "tev " + ARGS.next_version)
        tampered = bytearray(self.package_bytes)
        tampered[len(tampered) // 2] ^= 0x01
        wrong_key_package = os.path.join(self.folder, "other.tar.gz")
        shutil.copy(self.package, wrong_key_package)
        wrong_key = sign(self.other_secret, wrong_key_package, "tev " + ARGS.next_version)
        lines = good.split(b"\n")
        bad_comment = b"\n".join(
            line.replace(b"tev ", b"tev!", 1) if line.startswith(b"trusted comment:") else line
            for line in lines)
        staging = os.path.join(os.path.dirname(self.installation), ".tev.update")
        for name, data, signature, error in (
                ("tampered.tar.gz", bytes(tampered), good, NOT_VERIFIED),
                ("wrong-key.tar.gz", self.package_bytes, wrong_key, NOT_VERIFIED),
                ("bad-comment.tar.gz", self.package_bytes, bad_comment, NOT_VERIFIED)):
            with self.subTest(package=name):
                self.offer(name, data, signature)
                self.assertEqual(self.invoke("app_update_install"), {"error": error})
                self.assertIn("/packages/" + name, self.server.requests)
                # Nothing of the package was unpacked, and the installation is untouched.
                self.assertFalse(os.path.exists(os.path.join(staging, "unpacked")))
                self.assertEqual(digest(executable), installed)
                with open(os.path.join(self.installation, "self-update")) as f:
                    self.assertEqual(f.read().strip(), ARGS.version)
                status = self.invoke("app_update_status")["value"]
                self.assertEqual((status["phase"], status["message"]), ("failed", error))

        # A server that stops sending runs into the download's stall limit.
        self.server.offer(ARGS.next_version, "/stall", b64(good))
        self.assertEqual(self.invoke("app_update_check"), {"value": None})
        self.assertEqual(self.invoke("app_update_install"), {"error": DOWNLOAD_STOPPED})
        self.assertEqual(digest(executable), installed)

        # The good package: the installation is replaced and the process restarts into it. The
        # restart ends the driven session, so the answer never comes.
        self.offer("good.tar.gz", self.package_bytes, good)
        old_inode = os.stat(executable).st_ino
        self.session.execute("window.__TEV_BRIDGE__.invoke('app_update_install')")
        deadline = time.monotonic() + 120
        while True:
            new_inode = os.stat(executable).st_ino
            restarted = self.installed_processes(new_inode) if new_inode != old_inode else []
            if restarted:
                break
            self.assertLess(time.monotonic(), deadline, "the process did not restart")
            time.sleep(0.1)
        # The version that installed it watched its start and ends once it has confirmed.
        self.wait_ended(pid)
        pid = restarted[0]
        with open(os.path.join(self.installation, "self-update")) as f:
            self.assertEqual(f.read().strip(), ARGS.next_version)
        self.assertEqual(digest(executable), digest(ARGS.next))
        # The new version runs and clears what the update left beside the installation.
        deadline = time.monotonic() + 60
        while os.path.exists(os.path.join(os.path.dirname(self.installation), ".tev.old")):
            self.assertLess(time.monotonic(), deadline, "the replaced version stayed")
            time.sleep(0.1)

        # The restarted process runs without automation; end it and ask a driven start.
        self.session.close()
        self.session = None
        os.kill(pid, signal.SIGTERM)
        self.wait_ended(pid)
        self.start(executable, background_check=False)
        config = self.invoke("app_config")["value"]
        self.assertEqual(config["version"], ARGS.next_version)

    def test_a_new_version_that_ends_at_once_is_taken_out_and_the_previous_one_runs(self):
        executable, installed, pid = self.start_installed()
        self.offer("broken.tar.gz", self.broken_bytes,
                   sign(self.secret, self.broken, "tev " + ARGS.next_version))
        self.session.execute("window.__TEV_BRIDGE__.invoke('app_update_install')")
        # The restart tries the new version twice, then puts the previous one back and becomes
        # it: the same process runs the installed executable again.
        deadline = time.monotonic() + 120
        while "was taken out again" not in self.log_text():
            self.assertLess(time.monotonic(), deadline, "the previous version did not come back")
            time.sleep(0.1)
        self.assertEqual(digest(executable), installed)
        with open(os.path.join(self.installation, "self-update")) as f:
            self.assertEqual(f.read().strip(), ARGS.version)
        self.assertEqual(os.stat(f"/proc/{pid}/exe").st_ino, os.stat(executable).st_ino)
        # The previous version's start tells why (the update card shows that phase's message).
        self.assertRegex(self.log_text(),
                         f"updater: {ARGS.next_version} was taken out again: .*exit status 3")
        parent = os.path.dirname(self.installation)
        for leftover in (".tev.trial", ".tev.old", ".tev.rolled-back"):
            self.assertFalse(os.path.exists(os.path.join(parent, leftover)), leftover)

    def wait_for_log(self, text):
        deadline = time.monotonic() + 120
        while text not in self.log_text():
            self.assertLess(time.monotonic(), deadline, f"no log line with {text!r}")
            time.sleep(0.1)

    def assert_previous_version_back(self, executable, installed, pid):
        self.assertEqual(digest(executable), installed)
        with open(os.path.join(self.installation, "self-update")) as f:
            self.assertEqual(f.read().strip(), ARGS.version)
        self.assertEqual(os.stat(f"/proc/{pid}/exe").st_ino, os.stat(executable).st_ino)
        parent = os.path.dirname(self.installation)
        for leftover in (".tev.trial", ".tev.old", ".tev.rolled-back"):
            self.assertFalse(os.path.exists(os.path.join(parent, leftover)), leftover)

    def install_during_a_recording(self, name, data, package):
        """Installs `package` of the next version while a recording runs, which then ends: the
        new version is in place and waits for the next start."""
        self.server.packages[name] = data
        self.server.offer(ARGS.next_version, "/held/" + name,
                          b64(sign(self.secret, package, "tev " + ARGS.next_version)))
        self.assertEqual(self.invoke("app_update_check"), {"value": None})
        self.session.execute("window.__TEV_BRIDGE__.invoke('app_update_install')")
        # A recording starts while the package downloads.
        deadline = time.monotonic() + 60
        while "/held/" + name not in self.server.requests:
            self.assertLess(time.monotonic(), deadline, "the download did not start")
            time.sleep(0.05)
        started = self.invoke("recorder_start", {"options": {"title": "During the update"}})
        self.assertNotIn("error", started, started)
        self.server.held.set()
        deadline = time.monotonic() + 60
        while (status := self.invoke("app_update_status")["value"])["phase"] != "failed":
            self.assertLess(time.monotonic(), deadline, f"the installation did not end: {status}")
            time.sleep(0.1)
        self.assertEqual(status["message"], INSTALLED_AFTER_RECORDING)
        with open(os.path.join(self.installation, "self-update")) as f:
            self.assertEqual(f.read().strip(), ARGS.next_version)
        self.assertNotIn("error", self.invoke("recorder_stop"))

    def assert_taken_out(self, version, reason):
        """The log says `version` was taken out for `reason` and names the version back."""
        self.assertRegex(self.log_text(), f"updater: {re.escape(version)} was taken out again: "
                         f"{reason}.*; {re.escape(ARGS.version)} runs again")

    def test_an_update_installed_during_a_recording_restarts_into_it_keeping_the_previous(self):
        executable, installed, pid = self.start_installed()
        self.install_during_a_recording("broken.tar.gz", self.broken_bytes, self.broken)

        # The recording has ended; "Restart to Update" starts the version in place, which exits
        # at once, so the version that worked comes back and says why.
        self.server.requests.clear()
        try:
            self.session.execute("window.__TEV_BRIDGE__.invoke('app_update_install')")
        except WebDriverError:
            pass  # nothing to download: the restart may end the page before the script returns
        self.wait_for_log("was taken out again")
        self.assertNotIn("/held/broken.tar.gz", self.server.requests, "downloaded again")
        self.assert_previous_version_back(executable, installed, pid)
        self.assert_taken_out(ARGS.next_version, ".*exit status 3")

    def test_a_later_update_before_the_first_one_started_keeps_the_version_that_started(self):
        executable, installed, pid = self.start_installed()
        self.install_during_a_recording("next.tar.gz", self.package_bytes, self.package)
        # A later version is found before the next one ever started, installed, and ends at
        # once: the version that started before both comes back, not the untried one.
        self.offer("later-broken.tar.gz", self.later_broken_bytes,
                   sign(self.secret, self.later_broken, "tev " + LATER_VERSION), LATER_VERSION)
        self.session.execute("window.__TEV_BRIDGE__.invoke('app_update_install')")
        self.wait_for_log("was taken out again")
        self.assert_previous_version_back(executable, installed, pid)
        self.assert_taken_out(LATER_VERSION, ".*exit status 3")

    def test_a_version_installed_during_a_recording_that_hangs_when_opened_is_taken_out(self):
        self.use_driver(TEV_AUTOMATION_UPDATE_START_LIMIT="3",
                        TEV_AUTOMATION_UPDATE_HANG_ON_TRIAL="1")
        executable, installed, pid = self.start_installed()
        self.install_during_a_recording("next.tar.gz", self.package_bytes, self.package)
        # The person quits Tev and opens it again: the new version starts, and hangs (a
        # development build's hook) once it listens for later launches.
        self.quit_and_close(pid)
        opened = subprocess.Popen([executable, "--automation"], env=self.driver.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(opened.wait, 30)
        self.wait_for_log("was taken out again")
        # The process the person started is the previous version now.
        self.assert_previous_version_back(executable, installed, opened.pid)
        self.assert_taken_out(ARGS.next_version, "it did not finish starting within 3 seconds")

    def test_a_double_launch_at_the_first_start_of_an_update_keeps_it(self):
        executable, installed, pid = self.start_installed()
        self.install_during_a_recording("next.tar.gz", self.package_bytes, self.package)
        self.quit_and_close(pid)
        # A double click on the launcher: one launch watches the first start of the new version,
        # the other comes while the watched one takes over. Which launch gets there first is the
        # system's to decide.
        launches = []
        for _ in range(2):
            launch = subprocess.Popen([executable], env=self.driver.env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.addCleanup(launch.wait, 30)
            launches.append(launch)
            time.sleep(0.5)
        self.wait_for_log(f"updater: {ARGS.next_version} has started and stays")
        # One launch handed over to the version that started, and ended; the other stays the
        # parent of the one it watched.
        deadline = time.monotonic() + 60
        while not (ended := [launch for launch in launches if launch.poll() is not None]):
            self.assertLess(time.monotonic(), deadline, "no launch handed over")
            time.sleep(0.1)
        self.assertEqual(len(ended), 1, "both launches ended")
        self.assertEqual(ended[0].returncode, 0)
        watcher = next(launch for launch in launches if launch is not ended[0])
        with open(os.path.join(self.installation, "self-update")) as f:
            self.assertEqual(f.read().strip(), ARGS.next_version)
        self.assertEqual(digest(executable), digest(ARGS.next))
        log = self.log_text()
        for failure in ("did not finish starting", "before it finished starting",
                        "was taken out again", "is back in place"):
            self.assertNotIn(failure, log)
        # Nothing is left for a later start to report as a failed update.
        parent = os.path.dirname(self.installation)
        deadline = time.monotonic() + 60
        while os.path.exists(os.path.join(parent, ".tev.trial")):
            self.assertLess(time.monotonic(), deadline, "the new version did not stay")
            time.sleep(0.1)
        for leftover in (".tev.rolled-back", ".tev.old"):
            self.assertFalse(os.path.exists(os.path.join(parent, leftover)), leftover)
        # One instance runs: the version that started, under the start that watched it.
        running = self.installed_processes(os.stat(executable).st_ino)
        self.assertEqual(sorted(running), sorted([watcher.pid, self.child_of(watcher.pid)]))

    def child_of(self, pid):
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            children = f.read().split()
        self.assertEqual(len(children), 1, children)
        return int(children[0])

    def test_a_new_version_that_hangs_before_confirming_is_taken_out_after_the_limit(self):
        # The start limit is a minute; a development build's driven start may shorten it.
        self.use_driver(TEV_AUTOMATION_UPDATE_START_LIMIT="3")
        executable, installed, pid = self.start_installed()
        self.offer("hung.tar.gz", self.hung_bytes,
                   sign(self.secret, self.hung, "tev " + ARGS.next_version))
        self.session.execute("window.__TEV_BRIDGE__.invoke('app_update_install')")
        self.wait_for_log("was taken out again")
        self.assert_previous_version_back(executable, installed, pid)
        self.assertRegex(
            self.log_text(), f"updater: {ARGS.next_version} was taken out again: "
            "it did not finish starting within 3 seconds")
        # Each launch that hung was ended.
        for other in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{other}/cmdline", "rb") as f:
                    self.assertNotEqual(f.read(), b"sleep\x003607\x00", "a hung launch runs on")
            except OSError:
                pass

    def test_an_installation_ended_between_the_steps_of_its_swap_leaves_a_working_one(self):
        # A development build's hook ends the process right after the folders changed places.
        self.use_driver(TEV_AUTOMATION_UPDATE_STOP_AFTER="exchanged")
        install_folder(self.installation)
        executable = os.path.join(self.installation, "tev")
        self.start(executable)
        pid = self.process_of(executable)
        self.offer("good.tar.gz", self.package_bytes,
                   sign(self.secret, self.package, "tev " + ARGS.next_version))
        self.session.execute("window.__TEV_BRIDGE__.invoke('app_update_install')")
        self.wait_ended(pid)
        # The driver keeps the ended session until it is closed, and holds one at a time.
        self.session.close()
        self.session = None
        # The new version is in place, on trial: its next start counts and confirms it.
        with open(os.path.join(self.installation, "self-update")) as f:
            self.assertEqual(f.read().strip(), ARGS.next_version)
        self.start(executable, background_check=False)
        self.assertEqual(self.invoke("app_config")["value"]["version"], ARGS.next_version)
        parent = os.path.dirname(self.installation)
        deadline = time.monotonic() + 60
        while os.path.exists(os.path.join(parent, ".tev.trial")):
            self.assertLess(time.monotonic(), deadline, "the new version did not confirm")
            time.sleep(0.1)


if __name__ == "__main__":
    run_tests("--driver", "--build", "--app", "--next", "--next-version", "--version",
              "--minisign", "--certs")
