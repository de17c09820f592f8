"""What a screen reader needs around the program: a private session bus with the AT-SPI bus on it
(AccessibilityBuses), ways to read the program's accessible tree as a reader does (python3-gi
Atspi), and a real screen reader, Orca, speaking to a private Speech Dispatcher (Orca).

python3-gi serves Debian's own interpreter; a module that imports this one calls
`use_system_python()` first."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from . import build, speechd

SYSTEM_PYTHON = "/usr/bin/python3"
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
# A bus that starts no services: what the test needs it starts itself, so nothing of the
# machine's (portals, a keyring) comes up for the program on it.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def use_system_python():
    """When the test command runs the tests with another interpreter than Debian's (a version
    manager's, say), runs the calling module again under Debian's, which has python3-gi."""
    try:
        import gi  # noqa: F401
    except ImportError:
        if os.path.realpath(sys.executable) != os.path.realpath(SYSTEM_PYTHON) and \
                os.access(SYSTEM_PYTHON, os.X_OK):
            os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, "-u"] + sys.argv)
        raise


def _gi():
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Gio, GLib
    return Gio, GLib


class AccessibilityBuses:
    """A private session bus, and the AT-SPI bus that at-spi-bus-launcher starts beside it and
    announces on it (with the registry, which that bus starts when the first program asks).
    This process joins both, so that it reads the tree as the program's screen reader would."""

    def __init__(self, display):
        Gio, GLib = _gi()
        self.runtime = tempfile.mkdtemp(prefix="velmo-a11y-")
        config = os.path.join(self.runtime, "session.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG % os.path.join(self.runtime, "bus"))
        # Each daemon leads a process group of its own, so that what it starts ends with it.
        self.session = subprocess.Popen(
            ["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
            start_new_session=True)
        self.address = self.session.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("the session bus did not start")
        self.env = {"DBUS_SESSION_BUS_ADDRESS": self.address, "XDG_RUNTIME_DIR": self.runtime}
        self.launcher = subprocess.Popen(
            [BUS_LAUNCHER, "--launch-immediately", "--a11y=1"], env=dict(display.env, **self.env),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        connection = Gio.DBusConnection.new_for_address_sync(
            self.address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

        def accessibility_bus():
            try:
                reply = connection.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                             "GetAddress", None, GLib.VariantType("(s)"),
                                             Gio.DBusCallFlags.NONE, 2000, None)
            except GLib.Error:
                return None
            return reply.unpack()[0]

        if not build.wait_for(accessibility_bus):
            raise RuntimeError("at-spi-bus-launcher did not announce the accessibility bus")
        connection.close_sync(None)
        os.environ.update(self.env)

    def program_env(self):
        """What a run of the program needs to be seen: the buses, and GTK's accessibility bridge
        on, which the harness otherwise switches off."""
        return dict(self.env, NO_AT_BRIDGE=None)

    def close(self):
        for daemon in (self.launcher, self.session):
            try:
                os.killpg(daemon.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            daemon.wait()
        self.session.stdout.close()
        shutil.rmtree(self.runtime, ignore_errors=True)


def atspi():
    from gi.repository import Atspi
    # A call that the program does not answer fails the test instead of holding it.
    Atspi.set_timeout(10000, 20000)
    return Atspi


def pump():
    """Handles the events that the program has sent so far: AT-SPI keeps its view of the tree
    (children, names, states) up to date from them."""
    _, GLib = _gi()
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def descendants(node):
    """The node and everything below it, in document order. A node that goes away while the walk
    is under way is left out, as it is no longer part of the tree."""
    _, GLib = _gi()
    yield node
    try:
        count = node.get_child_count()
    except GLib.Error:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except GLib.Error:
            continue
        if child is not None:
            yield from descendants(child)


def window_nodes(node, pid=None):
    """The node and everything below it that the program's own process draws, leaving out the
    web view's content: its web process may be frozen (a page that spins, or one that waits on
    its own dialog) and would then answer no question. The bus itself tells which process a node
    belongs to."""
    pid = pid or node.get_process_id()
    if node.get_process_id() != pid:
        return
    yield node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from window_nodes(child, pid)


def looking(predicate):
    """`predicate` for build.wait_for, with a node that goes away under it (the tree is still
    changing) counted as "not yet"."""
    _, GLib = _gi()

    def look():
        pump()
        try:
            return predicate()
        except GLib.Error:
            return None
    return look


def text(node):
    """All the text of a node and of the nodes below it, as a reader would go through it, its
    spaces and line breaks each made one space."""
    Atspi = atspi()
    parts = []
    for each in descendants(node):
        if "Text" in each.get_interfaces():
            parts.append(Atspi.Text.get_text(each, 0, -1).replace("\ufffc", " "))
    return " ".join(" ".join(parts).split())


def attribute(node, name):
    return (node.get_attributes() or {}).get(name)


def application(pid):
    """The accessible application of the process `pid`, once it is on the bus."""
    Atspi = atspi()
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


class Orca:
    """Debian's Orca, headless, on the buses of `buses` and the display of `display`, speaking to a
    private Speech Dispatcher whose output module records what it is given (spoken()).

    Orca refuses to start beside another Orca of the same user: it asks `pgrep -u UID -x orca`.
    This one runs in a process namespace of its own, where pgrep sees only this run's processes,
    so another run of the tests beside this one (or a user's own Orca) neither stops it nor is
    seen by it. It never gets `--replace`, which would end every Orca of the user on the machine.
    Its home is its own, so that it starts with its default settings and keeps nothing."""

    def __init__(self, display, buses):
        self.home = build.scratch("velmo-orca-")
        self.speech = speechd.PrivateSpeechd(build.scratch("velmo-orca-speechd-"))
        self.speech.start()
        self.debug_path = os.path.join(self.home, "debug.out")
        self.output_path = os.path.join(self.home, "output.txt")
        env = dict(display.env, **buses.env)
        env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "SPEECHD_ADDRESS": self.speech.address,
            # The speech library may never start the machine's own server.
            "SPEECHD_CMD": "/nonexistent/speech-dispatcher",
            "GSETTINGS_BACKEND": "memory",
            "LANG": "C.UTF-8",
        })
        env.pop("NO_AT_BRIDGE", None)
        self._output = open(self.output_path, "wb")
        # unshare forks Orca as the first process of a new process namespace, with a /proc of
        # its own; Orca's own check then finds no other Orca.
        self.proc = subprocess.Popen(
            ["unshare", "--pid", "--fork", "--mount-proc", "--kill-child",
             "orca", "--debug", "--debug-file=" + self.debug_path],
            env=env, stdin=subprocess.DEVNULL, stdout=self._output, stderr=subprocess.STDOUT,
            start_new_session=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def printed(self):
        """What Orca printed, and the end of its debug log."""
        with open(self.output_path, "rb") as f:
            out = f.read().decode("utf-8", "replace")
        try:
            with open(self.debug_path, "rb") as f:
                debug = f.read().decode("utf-8", "replace")[-4000:]
        except OSError:
            debug = "(no debug log)"
        return "Orca printed:\n%s\nthe end of its debug log:\n%s" % (out, debug)

    def wait_until_ready(self, timeout=60):
        """Waits until Orca has said that it is on, which it says once it listens to AT-SPI and
        speaks; fails with what it printed when it ends or never gets there."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError("Orca ended at start (status %s).\n%s"
                                     % (self.proc.returncode, self.printed()))
            if self.spoken():
                return
            time.sleep(0.1)
        raise AssertionError("Orca said nothing within %d s.\n%s" % (timeout, self.printed()))

    def spoken(self):
        """Each utterance the speech server got from Orca, in order, as text."""
        return [m.text for m in self.speech.spoken()]

    def mark(self):
        return len(self.speech.spoken())

    def said_since(self, mark):
        return self.spoken()[mark:]

    def wait_to_say(self, mark, predicate, timeout=30):
        """Waits until what Orca said since `mark` (a list of utterances) satisfies `predicate`;
        that list. Fails with what Orca said and printed otherwise."""
        deadline = time.monotonic() + timeout
        while True:
            said = self.said_since(mark)
            if predicate(said):
                return said
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise AssertionError("Orca did not say it; since the mark it said %r.\n%s"
                                     % (said, self.printed()))
            time.sleep(0.1)

    def close(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
                self.proc.wait(10)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self._output.close()
        # For a look at how Orca came to say what it said.
        keep = os.environ.get("VELMO_KEEP_ORCA_LOG")
        if keep and os.path.exists(self.debug_path):
            shutil.copyfile(self.debug_path, keep)
        self.speech.close()
        shutil.rmtree(self.home, ignore_errors=True)
