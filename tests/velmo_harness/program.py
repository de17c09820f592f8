"""One run of a build of the program (or of another real-window program), on a test display, in a
fresh home with its own data, cache, configuration and temporary folders and a search path that
starts with the run's own stand-in tools.

    with program.Program(display) as shell:
        ...

The run is ended at the end of the block if it still runs, everything it started with it; in a
sanitizer build the block then fails when the program or any process it started reported an
error."""

import os
import shutil
import signal
import subprocess
import time
import uuid

from . import build, processes, sanitizer, speechd

# Records each start in a file of its own, named with its process id: its arguments one per line.
# The program does not wait for every start (the speech client's among them), so two starts may
# record themselves in either order; process ids, handed out in turn, keep the order of the
# starts. The record appears whole, by a rename.
RECORDER = """#!/bin/sh
record="$VELMO_TEST_LOG_DIR/NAME.$$"
for a in "$@"; do printf '%s\\n' "$a"; done > "$record.part"
/bin/mv "$record.part" "$record.run"
"""


def new_home():
    """A fresh folder to be a run's home, for a test that fills it before the run or gives it
    to several runs in turn."""
    return build.scratch("velmo-home-")


def probe(display, url, script, **kwargs):
    """A run of the probe build on `display` whose window loads `url`, with the text `script` run
    in every top-level document after the bridge."""
    home = kwargs.pop("home", None) or new_home()
    path = os.path.join(home, "probe.js")
    with open(path, "w") as f:
        f.write(script)
    env = dict(kwargs.pop("extra_env", None) or {}, VELMO_PROBE_URL=url, VELMO_PROBE_SCRIPT=path)
    return Program(display, name="velmo-shell-probe", home=home, extra_env=env, **kwargs)


def run_environment(display, home, tmp, bin_dir, logs):
    """The environment of one run on `display`: a fresh home, data, cache, config and temporary
    directory, a search path that starts with the run's own tools, and no session bus."""
    env = dict(display.env)
    env.update({
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "TMPDIR": tmp,
        "PATH": bin_dir + ":/usr/local/bin:/usr/bin:/bin",
        "GSETTINGS_BACKEND": "memory",
        "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        "NO_AT_BRIDGE": "1",
        "VELMO_TEST_LOG_DIR": logs,
    })
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    return env


class Program:
    """One run. `name` is a build of the program in the build tree's bin directory, `program`
    any other executable instead, `args` its arguments. `stand_ins` are tools replaced by a
    recorder of their starts (see log()), `links` tools replaced by another program (name ->
    path). With `remove_home`, the home goes at the end of the run. With `speech` (the default)
    the run speaks to a private Speech Dispatcher (see spoken()), otherwise to none."""

    def __init__(self, display, name="velmo-voting-test", home=None, stand_ins=(),
                 links=None, extra_env=None, program=None, args=(), remove_home=False,
                 speech=True):
        self.display = display
        self.home = home or new_home()
        self.tmp = os.path.join(self.home, "tmp")
        self.bin = os.path.join(self.home, "bin")
        self.logs = os.path.join(self.home, "logs")
        self._remove_home = remove_home
        for d in (self.tmp, self.bin, self.logs):
            os.makedirs(d, exist_ok=True)
        for tool in stand_ins:
            path = os.path.join(self.bin, tool)
            with open(path, "w") as f:
                f.write(RECORDER.replace("NAME", tool))
            os.chmod(path, 0o755)
        for tool, target in (links or {}).items():
            os.symlink(target, os.path.join(self.bin, tool))
        env = run_environment(display, self.home, self.tmp, self.bin, self.logs)
        # Speech goes to a private Speech Dispatcher of this run's own (without `speech`, to a
        # socket where nothing listens), and the speech library may never start the machine's
        # server. Its folder lies outside the home, which some tests compare file by file.
        self.speechd = None
        speechd_dir = build.scratch("velmo-speechd-")
        if speech:
            self.speechd = speechd.PrivateSpeechd(speechd_dir)
            self.speechd.start()
        else:
            os.rmdir(speechd_dir)
        env["SPEECHD_ADDRESS"] = "unix_socket:" + os.path.join(speechd_dir, "sock")
        env["SPEECHD_CMD"] = "/nonexistent/speech-dispatcher"
        # A value of None takes the variable out of the run's environment.
        for key, value in (extra_env or {}).items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        # Marks the processes of this run, which runs of the same home share nothing else to be
        # told apart by.
        self.mark = "VELMO_TEST_RUN=" + uuid.uuid4().hex
        env["VELMO_TEST_RUN"] = self.mark.split("=", 1)[1]
        if sanitizer.RUNTIME:
            env["LD_PRELOAD"] = sanitizer.RUNTIME
        self.env = env
        self.argv = [program or build.binary(name)] + list(args)
        self._checked = False
        # The program's own output goes to a folder of this run's, outside the home: the home may
        # be shared by runs side by side, and what is in it is the program's.
        self.output = build.scratch("velmo-run-")
        self.stdout_path = os.path.join(self.output, "stdout.txt")
        self.stderr_path = os.path.join(self.output, "stderr.txt")
        self._stdout = open(self.stdout_path, "wb")
        self._stderr = open(self.stderr_path, "wb")
        self.started = time.monotonic()
        # A process group of its own, so that whatever the run leaves behind can be ended with
        # it.
        self.proc = subprocess.Popen(self.argv, env=env, stdin=subprocess.DEVNULL,
                                     stdout=self._stdout, stderr=self._stderr,
                                     start_new_session=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()

    @property
    def pid(self):
        return self.proc.pid

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def spoken(self):
        """What the run's speech server was given to say, message by message."""
        return self.speechd.spoken() if self.speechd else []

    def log(self, tool, count=0, timeout=20):
        """Each recorded start of a stand-in tool, as a list of argument lists. Bytes that are
        not UTF-8 stay visible as lone surrogate escapes. The program does not wait for every
        tool it starts (the speech client among them), so a caller that expects `count` starts
        waits, up to `timeout` seconds, until that many have recorded themselves."""
        deadline = time.monotonic() + timeout
        while True:
            runs = self._recorded(tool)
            if len(runs) >= count or time.monotonic() > deadline:
                return runs
            time.sleep(0.05)

    def _recorded(self, tool):
        runs = []
        for entry in os.listdir(self.logs):
            name, _, pid = os.path.splitext(entry)[0].rpartition(".")
            if name == tool and entry.endswith(".run") and pid.isdigit():
                with open(os.path.join(self.logs, entry), "rb") as f:
                    text = f.read().decode("utf-8", "surrogateescape")
                runs.append((int(pid), text.split("\n")[:-1]))
        return [args for _, args in sorted(runs)]

    def rss_kib(self):
        """The program's resident size in KiB."""
        return processes.rss_kib(self.proc.pid)

    def descendants(self):
        return processes.descendants(self.proc.pid)

    def web_processes(self):
        """The pids of the program's WebKit web processes."""
        return [pid for pid in self.descendants()
                if (processes.command_name(pid) or "").startswith("WebKitWebProces")]

    def windows(self):
        """The ids of the program's windows that the window manager lists."""
        return [wid for wid, pid in self.display.windows() if pid == str(self.proc.pid)]

    def window_id(self, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            windows = self.windows()
            if windows:
                return windows[0]
            if self.proc.poll() is not None:
                raise AssertionError("the program ended early: %s" % self.stderr())
            time.sleep(0.05)
        raise AssertionError("no window appeared")

    def close(self):
        """Sends the window manager's close request, as a user's click on the close button."""
        self.display.run("wmctrl", "-i", "-c", self.window_id())

    def wait(self, timeout=20):
        """Waits for the program to end; its exit status."""
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("%s did not end within %s s: %s"
                                 % (self.argv[0], timeout, self.stderr()[-2000:]))
        self._check_sanitizer_reports()
        return status

    def kill(self):
        """Ends the program if it still runs, then whatever of its process group is left. After
        a program that ended by itself, WebKit's processes are first given the time to end by
        themselves too: the network process writes the pages' stored data out as it ends, which a
        later run in the same home reads."""
        try:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            else:
                deadline = time.monotonic() + 20
                while (processes.webkit_processes_with(self.mark)
                       and time.monotonic() < deadline):
                    time.sleep(0.05)
            self._check_sanitizer_reports()
        finally:
            self._end_group()
            if self.speechd:
                self.speechd.close()
            self._stdout.close()
            self._stderr.close()
            if self._remove_home:
                shutil.rmtree(self.home, ignore_errors=True)
                shutil.rmtree(self.output, ignore_errors=True)

    def _end_group(self):
        pgid = self.proc.pid
        try:
            os.killpg(pgid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            return
        deadline = time.monotonic() + 10
        while processes.alive_in_group(pgid) and time.monotonic() < deadline:
            time.sleep(0.02)

    def _check_sanitizer_reports(self, timeout=60):
        """In a sanitizer build, fails when the program or any process it started reported an
        error. The web processes write their reports to the same error output; nobody waits for
        them, so they are given the time to end (and to report) after the program has ended.
        Other processes, such as an installer that outlives the program, are not waited for."""
        if not sanitizer.RUNTIME or self._checked:
            return
        self._checked = True
        deadline = time.monotonic() + timeout
        while processes.webkit_processes_with(self.mark) and time.monotonic() < deadline:
            time.sleep(0.1)
        text = self.stderr()
        if sanitizer.has_report(text):
            raise AssertionError("a sanitizer reported an error in the program or a process it "
                                 "started:\n" + sanitizer.symbolized(text))
