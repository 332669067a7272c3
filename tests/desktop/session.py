# A private desktop session for the tests that drive the built program from outside:
# a virtual X display (Xvfb) or a headless Wayland compositor (weston), a session bus
# of their own, a private runtime folder, and the program started in it. Everything
# started here is stopped again on leaving, also after a failure.
#
# Runs under Debian's system python3 (/usr/bin/python3), which has pyatspi.

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77  # ctest's skip code (SKIP_RETURN_CODE)


# The failed checks of this run; a test goes on after one, to report them all.
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)


def finish():
    """Ends the test: code 1 after any failed check."""
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    print("PASS")


def skip_unless_tools(*tools):
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        print("SKIP: not installed: " + ", ".join(missing) +
              " (scripts/install-deps.sh installs them)")
        sys.exit(SKIP)


# How much longer than on a quiet machine a wait may take: the build sets it for
# sanitizer builds (KESTRANE_TEST_TIME_SCALE), whose programs run several times slower,
# and the limits below already allow for a machine that other work loads.
TIME_SCALE = max(1.0, float(os.environ.get("KESTRANE_TEST_TIME_SCALE") or 1))


def scaled(seconds):
    return seconds * TIME_SCALE


def wait_for(predicate, timeout, what, seen=None):
    """predicate()'s first true value, polled until scaled(timeout) seconds have passed;
    errors while the program changes count as "not yet". On giving up, the message
    names what was awaited and what was seen last: seen() if given, else the last
    value of predicate()."""
    limit = scaled(timeout)
    deadline = time.monotonic() + limit
    last_error = None
    value = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except Exception as e:  # an object that went away under the reader
            last_error = e
        if time.monotonic() > deadline:
            try:
                observed = seen() if seen else value
            except Exception as e:
                observed = "(could not be read: %s)" % e
            raise AssertionError("timed out after %.0fs waiting for %s; saw %r%s" % (
                limit, what, observed, " (last error: %s)" % last_error if last_error else ""))
        time.sleep(0.1)


class Session:
    """Use as a context manager; start_x() or start_wayland(), then start_bus()."""

    def __init__(self):
        self.processes = []
        self.runtime = tempfile.mkdtemp(prefix="kestrane-test-")
        os.chmod(self.runtime, 0o700)
        self.env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
                     "XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR"):
            self.env.pop(name, None)
        self.env["XDG_RUNTIME_DIR"] = self.runtime
        # Bus-activated services (the accessibility bus) find their folders here.
        self.env["HOME"] = self.runtime

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait(5)
        shutil.rmtree(self.runtime, ignore_errors=True)
        return False

    def spawn(self, argv, **kwargs):
        # Each in a process group of its own, so that its children go with it.
        process = subprocess.Popen(argv, env=kwargs.pop("env", self.env), start_new_session=True, **kwargs)
        self.processes.append(process)
        return process

    def spawn_and_read(self, argv_for_fd):
        """Starts argv_for_fd(fd) and returns the first line it writes to fd."""
        read_end, write_end = os.pipe()
        self.spawn(argv_for_fd(write_end), pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            return pipe.readline().strip()

    def start_x(self, screen="1280x800x24"):
        # -displayfd picks a free display and tells us its number.
        number = self.spawn_and_read(lambda fd: ["Xvfb", "-displayfd", str(fd), "-screen", "0", screen,
                                                 "-nolisten", "tcp"])
        if not number:
            raise AssertionError("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number
        self.env["QT_QPA_PLATFORM"] = "xcb"

    def start_wayland(self):
        socket = "kestrane-test"
        self.spawn(["weston", "--backend=headless-backend.so", "--socket=" + socket, "--idle-time=0",
                    "--log=" + os.path.join(self.runtime, "weston.log")],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(os.path.join(self.runtime, socket)), 20, "weston's socket")
        self.env["WAYLAND_DISPLAY"] = socket
        self.env["QT_QPA_PLATFORM"] = "wayland"

    def start_bus(self):
        # After the display: the accessibility services it activates inherit DISPLAY.
        address = self.spawn_and_read(lambda fd: ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                                  "--print-address=%d" % fd])
        if not address:
            raise AssertionError("dbus-daemon did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        # Deterministic exposure of the program over AT-SPI.
        self.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        # pyatspi, imported after this, talks to this bus.
        os.environ.update({k: self.env[k] for k in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            if name in self.env:
                os.environ[name] = self.env[name]
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)

    def start_program(self, exe, language, **extra):
        env = dict(self.env)
        if "ASAN_OPTIONS" in env or env.get("KESTRANE_SANITIZE") == "1":
            # A sanitizer build, whether or not the caller set sanitizer options: the
            # display libraries' own string reads trip the strict string checks, and
            # their leaks at exit are theirs (lsan.supp); the full stacks let the
            # suppressions match.
            options = [o for o in env.get("ASAN_OPTIONS", "").split(":")
                       if o and not o.startswith("strict_string_checks")]
            env["ASAN_OPTIONS"] = ":".join(options + ["strict_string_checks=0", "fast_unwind_on_malloc=0"])
            env["LSAN_OPTIONS"] = "suppressions=%s:print_suppressions=0" % os.path.join(
                os.path.dirname(os.path.abspath(__file__)), "lsan.supp")
        env.update({"LANGUAGE": language, "LANG": "C.UTF-8", "LC_ALL": ""})
        env.pop("LC_ALL")
        env.update(extra)
        log = open(os.path.join(self.runtime, "program-%d.log" % len(self.processes)), "w+")
        return self.spawn([exe], env=env, stdout=log, stderr=subprocess.STDOUT), log
