#!/usr/bin/env python3
"""Prints the performance table: every row a ratio of two things measured side by side.

usage: bench/table.py [--build DIR] [--arm64-build DIR] [--quick] [--write] [--rows 1,2,...]

Runs the Release build's programs in BUILD/bin (scripts/dev.sh bench makes it). The two sides
of a row are measured in turn, alternating, in the same run, after a warm-up that is not kept;
a row gives the median of the per-run ratios and their spread (min-max). --quick (or
VELMO_BENCH_QUICK=1) takes fewer runs and a smaller soak. --write also stores the table in
bench/RESULTS.md.

Row 4 also counts the decoder's instructions on arm64 in ARM64_BUILD/bin (a Release cross build,
which scripts/dev.sh bench makes too) under qemu-user, where times would measure the emulator.

The real-window rows run in a private mount and network namespace with test https hosts on
loopback (the window tests' harness, tests/velmo_harness): each contender starts with a fresh
home, data, cache and temporary directory, on a private Xvfb display with openbox.
"""

import argparse
import base64
import concurrent.futures
import datetime
import json
import os
import queue
import re
import shutil
import signal
import statistics
import sysconfig
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PAGES = os.path.join(HERE, "window", "pages")
sys.path.insert(0, os.path.join(ROOT, "tests"))
from velmo_harness import network, processes, program  # noqa: E402
from velmo_harness.display import Display  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "url"))
import ada_pair  # noqa: E402

# WebKitGTK's own browser, in the library folder of this machine's processor.
MINIBROWSER = "/usr/lib/%s/webkit2gtk-4.1/MiniBrowser" % sysconfig.get_config_var("MULTIARCH")
MiB = 1024 * 1024


# ---------------------------------------------------------------------------------------------
# Figures and rows


class Row:
    """One line of the table: a figure (the median of per-run values), its spread, its goal."""

    def __init__(self, group, what, values, unit, goal, detail="", runs=None):
        self.group = group
        self.what = what
        self.values = [v for v in values if v is not None]
        self.unit = unit
        self.goal = goal  # (op, bound) or None for a reference row
        self.detail = detail
        self.runs = runs if runs is not None else len(self.values)

    def median(self):
        return statistics.median(self.values) if self.values else None

    def mark(self):
        if self.goal is None:
            return "ref"
        if not self.values:
            return "n/a"
        op, bound = self.goal
        m = self.median()
        ok = {"<=": m <= bound, ">=": m >= bound, "<": m < bound, "==": m == bound}[op]
        return "pass" if ok else "MISS"

    def cells(self):
        m = self.median()
        if m is None:
            figure, spread = "—", "—"
        else:
            figure = fmt(m, self.unit)
            lo, hi = min(self.values), max(self.values)
            spread = "%s–%s" % (fmt(lo, self.unit, bare=True), fmt(hi, self.unit, bare=True)) \
                if len(self.values) > 1 else "—"
        goal = "—" if self.goal is None else "%s %s" % (
            {"<=": "≤", ">=": "≥", "<": "<", "==": "="}[self.goal[0]],
            fmt(self.goal[1], self.unit))
        return [self.group, self.what, figure, spread, str(self.runs), goal, self.mark(),
                self.detail]


def fmt(value, unit, bare=False):
    if abs(value) < 0.05 and unit == "MB":
        value = 0.0  # no "-0.0"
    if unit == "x":
        text = "%.2f" % value
        return text if bare else text + "×"
    if unit == "MB":
        return "%.1f" % value if bare else "%.1f MB" % value
    if unit == "ms":
        return "%.0f" % value if bare else "%.0f ms" % value
    if unit == "s":
        return "%.1f" % value if bare else "%.1f s" % value
    if unit == "count":
        return "%d" % value
    return "%g" % value


def ratios(pairs, invert=False):
    """Per-run ratios a/b (or b/a) of a list of {a, b} dicts."""
    out = []
    for p in pairs:
        a, b = p["a"], p["b"]
        if invert:
            out.append(b / a if a > 0 else None)
        else:
            out.append(a / b if b > 0 else None)
    return out


def med(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")


# ---------------------------------------------------------------------------------------------
# Processes


class Contender(program.Program):
    """One start of a real-window program in a fresh home, data, cache and temporary directory,
    in its own process group so that its web and network processes end with it, speaking to a
    private Speech Dispatcher whose output module only records. `stand_in` "true" puts a
    command-line speech client that exits at once on the search path, for the direct-spawn
    reference: the three processes a speak used to start then cost only their starts."""

    def __init__(self, display, argv, extra_env=None, stand_in=None):
        super().__init__(display, program=argv[0], args=argv[1:],
                         links={"spd-say": "/bin/true"} if stand_in == "true" else None,
                         extra_env=extra_env, remove_home=True)

    def report(self):
        """The page's figures: the last JSON line that bench_report printed."""
        lines = [l for l in self.stdout().splitlines() if l.startswith("{")]
        if not lines:
            raise RuntimeError("no report from the page: %s" % self.stderr()[-2000:])
        report = json.loads(lines[-1])
        if report["page"].get("error"):
            raise RuntimeError("the page failed: %s" % report["page"]["error"])
        return report

    def spoken_count(self):
        """How many messages the run's private speech server was given."""
        return len(self.spoken())

    def stop(self):
        """Ends the whole process group, waits until none of it is left, and removes the home."""
        self.kill()


def process_tree(pid):
    """`pid` and every live process below it, found through their parent pids: WebKit's sandbox
    starts the web process and its D-Bus proxy in sessions and process groups of their own."""
    return [p for p in [pid] + processes.descendants(pid) if processes.alive(p)]


def memory_kib(pid):
    """The process's proportional set size (its private pages and its share of every page it
    shares, so that the figures of a program's processes add up to what they cost together) and
    its private pages alone, in KiB; None once it has ended."""
    try:
        return processes.proportional_and_private_kib(pid)
    except PermissionError:
        # A process left out would make the figure look smaller than it is.
        raise RuntimeError("cannot read the memory of process %d (%s)"
                           % (pid, command_name(pid)))


def tree_memory_kib(pid):
    """The summed Pss and private sizes of `pid` and every process below it that still runs, and
    how many there were."""
    sizes = [m for m in (memory_kib(p) for p in process_tree(pid)) if m is not None]
    return sum(m[0] for m in sizes), sum(m[1] for m in sizes), len(sizes)


def web_processes(pid):
    return [p for p in process_tree(pid) if command_name(p).startswith("WebKitWebProces")]


def command_name(pid):
    return processes.command_name(pid) or ""


def thread_times(pids):
    """Every thread of `pids`: thread id -> (nanoseconds it ran on a processor, times it was
    given one), from the scheduler's own accounts, which are exact where utime and stime count
    ticks of 10 ms."""
    found = {}
    for pid in pids:
        try:
            tids = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for tid in tids:
            try:
                with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                    ran, _, slices = f.read().split()
            except (OSError, ValueError):
                continue
            found[int(tid)] = (int(ran), int(slices))
    return found


def window_of(display, pid, timeout=30):
    """The id of the window that process `pid` shows, as the window manager lists it."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for line in display.run("wmctrl", "-lp").splitlines():
            parts = line.split(None, 4)
            if len(parts) >= 3 and parts[2] == str(pid):
                return parts[0]
        time.sleep(0.05)
    raise RuntimeError("process %d showed no window" % pid)


def installed(*names):
    """The first of `names` found on the search path, or None."""
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    return None


def chromium_app_argv(binary, url):
    """Chromium as a web-app window. It does not trust the run's certificate authority (it keeps
    its own store), so certificate errors are let through; as root it runs only unsandboxed."""
    argv = [binary, "--app=" + url, "--no-first-run", "--no-default-browser-check",
            "--ignore-certificate-errors", "--disable-gpu"]
    return argv + (["--no-sandbox"] if os.geteuid() == 0 else [])


def gnome_web_argv(binary, url):
    """GNOME Web as a user starts it on a desktop, with a runtime folder of the user's own (its
    sandboxed web process reaches the browser through a socket there: without one it crashes at
    once), in the run's session bus, which the caller gives. Its application mode is not what a
    user can start here: it opens only a web app that the desktop portal installed. So it runs
    as a browser window, with its own sandbox. The argument list, the environment, and a note."""
    argv = ["sh", "-c", 'r="$HOME/runtime"; mkdir -p -m 700 "$r" && XDG_RUNTIME_DIR="$r" '
            'exec "$0" "$1"', binary, url]
    return argv, {}, ("runs as a browser window (`epiphany URL`) in a D-Bus session with its own "
                      "sandbox: `--application-mode` opens only a web app that the desktop "
                      "portal installed, which a headless session cannot do (\"Epiphany is "
                      "trying to access web app settings outside web app mode\").")


def last_words(run):
    """The last line a program that failed wrote to its error output, fit for a note."""
    lines = [l.strip() for l in run.stderr().splitlines() if l.strip()]
    return lines[-1][:300].replace("|", "/") if lines else ""


def page_script(name, params):
    with open(os.path.join(PAGES, name)) as f:
        return f.read().replace("__PARAMS__", json.dumps(params))


# ---------------------------------------------------------------------------------------------
# The runs


def qemu_instructions(argv):
    """The number of arm64 instructions that qemu-user executes for argv.

    With -singlestep every translation block is one instruction, and -d exec,nochain logs each
    block as it runs, none being chained to the next without the log seeing it."""
    proc = subprocess.Popen(["qemu-aarch64", "-singlestep", "-d", "exec,nochain"] + argv,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    mark = b"\nTrace "
    count, tail = 0, b"\n"
    for chunk in iter(lambda: proc.stderr.read(1 << 20), b""):
        text = tail + chunk
        count += text.count(mark)
        tail = text[-(len(mark) - 1):]
    if proc.wait() != 0:
        raise RuntimeError("%s failed under qemu-aarch64" % " ".join(argv))
    return count


class Bench:
    def __init__(self, build, quick, arm64_build=None):
        self.bin = os.path.join(build, "bin")
        self.arm64_bin = os.path.join(arm64_build, "bin") if arm64_build else None
        self.quick = quick
        # Kept runs after the warm-up.
        self.n = 3 if quick else 9
        self.work = tempfile.mkdtemp(prefix="velmo-table-")
        self.net = None
        self.display = None
        self.rows = []
        self.notes = []
        self._startup_page = None
        self.bus = None
        self.bus_address = None

    def program(self, name):
        path = os.path.join(self.bin, name)
        if not os.path.exists(path):
            raise RuntimeError("%s is missing: build with scripts/dev.sh bench" % path)
        return path

    def window(self):
        if self.display is None:
            self.net = network.Network()
            self.display = Display()
        return self.display

    def session_bus(self):
        """The address of a D-Bus session bus of the run's own, as a desktop session has one:
        GNOME Web does not start without it, and a GApplication hands over through it. The
        harness leaves the bus out of every other program's environment."""
        if self.bus is None:
            # The services it starts on demand (the desktop portal, the accessibility bus)
            # see the display, as in a desktop session.
            self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork",
                                         "--print-address=1"], env=self.window().env,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True, start_new_session=True)
            self.bus_address = self.bus.stdout.readline().strip()
            if not self.bus_address:
                raise RuntimeError("dbus-daemon gave no session bus address")
        return self.bus_address

    def close(self):
        if self.bus is not None:
            # The services it started on demand are in its process group, and go with it.
            os.killpg(self.bus.pid, signal.SIGTERM)
            self.bus.wait()
            self.bus.stdout.close()
        if self.display is not None:
            self.display.close()
            self.net.close()
        shutil.rmtree(self.work, ignore_errors=True)

    def local(self, params, stand_in="true", timeout=300):
        """One run of the bench build on its local page with local.js in `params`' mode."""
        script = os.path.join(self.work, "local-%s.js" % params["mode"])
        with open(script, "w") as f:
            f.write(page_script("local.js", params))
        run = Contender(self.window(), [self.program("velmo_bench_shell")],
                        {"VELMO_BENCH_SCRIPT": script}, stand_in)
        try:
            run.wait(timeout)
            return run.report()
        finally:
            run.stop()

    def say(self, text):
        print(text, file=sys.stderr, flush=True)

    # Row 1 -----------------------------------------------------------------------------------

    def startup_page(self):
        """The start-up script as a file for the program's bench script, and the local page as
        the program serves it, with the same script inline, for the others: the script's path,
        the page's file address and a queue that receives the time of each load event."""
        if self._startup_page is None:
            self.window()
            with open(os.path.join(PAGES, "startup.js")) as f:
                script_text = f.read()
            script = os.path.join(self.work, "startup.js")
            with open(script, "w") as f:
                f.write(script_text)
            with open(os.path.join(ROOT, "dist-stub", "index.html")) as f:
                page = f.read().replace("</head>",
                                        "<script>\n" + script_text + "</script>\n</head>")
            page_file = os.path.join(self.work, "index.html")
            with open(page_file, "w") as f:
                f.write(page)
            arrivals = queue.Queue()

            def loaded(request):
                arrivals.put(time.monotonic())
                return 204, {"Access-Control-Allow-Origin": "*"}, b""
            self.net.route("/bench/loaded", loaded)
            # The same page as the panel host serves it, for the https start-up: the voter's
            # real start, with a name to look up, a TLS connection to make and a network process
            # that fetches.
            body = page.encode()
            self.net.route("/bench/startup.html", lambda request: (
                200, {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"},
                body))
            self._startup_page = (script, "file://" + page_file, arrivals)
        return self._startup_page

    def startup(self):
        self.say("start-up: the program, a bare WebKitGTK program, MiniBrowser, web-app browsers")
        script, url, _ = self.startup_page()
        # The local page, as the program shows it when the panel is built in, and the same page
        # over https from the test network, as the program shows the panel.
        self.startup_rows("the local page", {"VELMO_BENCH_SCRIPT": script}, url, 1.10,
                          first=True)
        # Each start over https begins empty (a fresh home: no cache, no cookies, no TLS
        # session), and its memory is the local page's, so that pass gives times alone.
        https = "https://%s/bench/startup.html" % network.PANEL_HOST
        self.startup_rows("the https panel page", {"VELMO_BENCH_URL": https}, https, 1.00)

    def startup_rows(self, where, program_env, url, goal, first=False):
        """Row 1 on one page: `program_env` makes the program show it, the others load `url`;
        `goal` bounds the program's start-up against the bare program's. The `first` pass
        gives the memory rows and the notes on what is installed."""
        notes = first
        display = self.window()
        _, _, arrivals = self.startup_page()
        # MiniBrowser starts GStreamer, which builds its plugin registry in a fresh home (most of
        # a second here). All contenders share one registry file outside their homes, made in
        # the warm-up round, as a user's machine has one already.
        gst = {"GST_REGISTRY": os.path.join(self.work, "gstreamer-registry.bin")}
        # The program runs its pages in WebKit's sandbox, so the bare program it is held against
        # does too; the bare program without it shows what the sandbox itself costs.
        contenders = [("program", [self.program("velmo_bench_shell")], dict(gst, **program_env)),
                      ("bare", [self.program("velmo_bench_bare_webkit"), "--sandbox", url], gst),
                      ("unsandboxed", [self.program("velmo_bench_bare_webkit"), url], gst)]
        essential = [name for name, _, _ in contenders]
        if os.access(MINIBROWSER, os.X_OK):
            contenders.append(("MiniBrowser", [MINIBROWSER, url], gst))
        elif notes:
            self.notes.append("Row 1: MiniBrowser is not installed (%s); its rows are left out."
                              % MINIBROWSER)
        # What a voter would otherwise run the panel in: a browser's web-app window, each
        # measured where the machine has it (scripts/dev.sh bench installs both).
        chromium = installed("chromium", "chromium-browser", "google-chrome")
        if chromium:
            contenders.append(("Chromium --app", chromium_app_argv(chromium, url), {}))
        elif notes:
            self.notes.append("Row 1: Chromium is not installed; its `--app` rows are left out.")
        epiphany = installed("epiphany", "epiphany-browser")
        if epiphany:
            argv, env, how = gnome_web_argv(epiphany, url)
            contenders.append(("GNOME Web", argv, dict(env, DBUS_SESSION_BUS_ADDRESS=
                                                       self.session_bus())))
            if notes and how:
                self.notes.append("Row 1: GNOME Web " + how)
        elif notes:
            self.notes.append("Row 1: GNOME Web (epiphany) is not installed; its rows are left "
                              "out.")
        seconds = {name: [] for name, _, _ in contenders}
        pss = {name: [] for name, _, _ in contenders}
        private = {name: [] for name, _, _ in contenders}
        count = {name: [] for name, _, _ in contenders}
        failed = {}
        # Start-up is the noisiest figure on a shared machine: it gets more rounds than the rest.
        # The order turns from round to round, so that no contender always starts first. A turn
        # of the whole list would give each contender the same one before it in every round, and
        # the program would always start right after GNOME Web, the heaviest: the programs that
        # the goal compares turn among themselves at the head of the round, and the others turn
        # behind them at a third of the pace, so that every head meets every tail before it.
        head = [c for c in contenders if c[0] in essential]
        tail = [c for c in contenders if c[0] not in essential]

        def order(round_):
            k = round_ % len(head)
            j = (round_ // len(head)) % len(tail) if tail else 0
            return head[k:] + head[:k] + tail[j:] + tail[:j]
        for round_ in range(self.n + 1 if self.quick else 2 * self.n):
            for name, argv, env in order(round_):
                if name in failed:
                    continue
                while not arrivals.empty():
                    arrivals.get()
                run = Contender(display, argv, env)
                try:
                    arrived = arrivals.get(timeout=60)
                    # What the voter pays for the window is every process of it: the UI process,
                    # the web and network processes, the sandbox and its D-Bus proxy.
                    kib, private_kib, processes = tree_memory_kib(run.proc.pid)
                except queue.Empty:
                    if name in essential:
                        raise RuntimeError("%s never reached its load event: %s"
                                           % (name, run.stderr()[-2000:]))
                    # Another program that does not load the page is a note, not the end of the
                    # table.
                    failed[name] = last_words(run)
                    continue
                finally:
                    run.stop()
                    # The next start begins on a quiet disk, not beside the writing back of what
                    # this one left, a browser's profile above all.
                    os.sync()
                if round_ > 0:
                    seconds[name].append(arrived - run.started)
                    pss[name].append(kib)
                    private[name].append(private_kib)
                    count[name].append(processes)
        for name, words in failed.items():
            self.notes.append("Row 1, %s: %s never reached the page's load event within 60 s%s."
                              % (where, name, "; it said: " + words if words else ""))

        def per_round(a, b, table):
            return [x / y for x, y in zip(table[a], table[b])]
        ms = lambda name: 1000 * med(seconds[name])
        mb = lambda name, table=pss: med(table[name]) * 1024 / 1e6
        procs = lambda name: max(count[name])

        # Pss gives every process its share of the pages it shares with any process on the
        # machine, so it falls while other WebKit programs run; the private pages beside it do
        # not depend on what else runs.
        def memory_row(other, goal):
            self.rows.append(Row("1", "Pss of all the window's processes at %s's load: program / "
                                 "%s" % (where, other), per_round("program", other, pss), "x",
                                 goal, "%.0f MB / %.0f MB (%d / %d processes); private %.0f MB / "
                                 "%.0f MB" % (mb("program"), mb(other), procs("program"),
                                              procs(other), mb("program", private),
                                              mb(other, private))))
        self.rows.append(Row("1", "start-up to %s's load: program / bare WebKitGTK, both "
                             "sandboxed" % where, per_round("program", "bare", seconds), "x",
                             ("<=", goal), "%.0f ms / %.0f ms" % (ms("program"), ms("bare"))))
        self.rows.append(Row("1", "start-up to %s's load: bare WebKitGTK sandboxed / not "
                             "sandboxed" % where, per_round("bare", "unsandboxed", seconds), "x",
                             None, "%.0f ms / %.0f ms" % (ms("bare"), ms("unsandboxed"))))
        if first:
            memory_row("bare", ("<=", 1.10))
            self.rows.append(Row("1", "private pages of all the window's processes at %s's "
                                 "load: program / bare" % where,
                                 per_round("program", "bare", private), "x", ("<=", 1.10),
                                 "%.0f MB / %.0f MB" % (mb("program", private),
                                                        mb("bare", private))))
        for other in [name for name, _, _ in contenders[3:] if name not in failed]:
            self.rows.append(Row("1", "start-up to %s's load: program / %s" % (where, other),
                                 per_round("program", other, seconds), "x", None,
                                 "%.0f ms / %.0f ms" % (ms("program"), ms(other))))
            if first:
                memory_row(other, None)

    # Row 2 -----------------------------------------------------------------------------------

    def trivial(self):
        self.say("the trivial call against the raw echo and WebKit's message handler")
        # Small blocks in close turns, so that a burst of load elsewhere on the machine falls on
        # both sides alike; a block of about ten milliseconds is still ten ticks of the page's
        # clock, and the ticks' rounding evens out over the forty pairs of a batch.
        r = self.local({"mode": "trivial", "block": 50, "pairs": 40, "batches": self.n})["page"]
        runs = r["runs"]
        calls = r["callsPerBlock"] * 40  # forty blocks a side in every batch
        per = lambda side: 1000 * med([run[side] for run in runs]) / calls
        self.rows.append(Row("2", "shell:app|version / raw echo, time per call",
                             ratios(runs), "x", ("<=", 1.10),
                             "%.0f µs / %.0f µs" % (per("a"), per("b"))))
        # The same round trip through WebKit's own script-message handler with a reply, on the
        # same page of the same window: what the page API adds to what WebKit pays anyway.
        against_webkit = [{"a": run["a"], "b": run["c"]} for run in runs]
        self.rows.append(Row("2", "shell:app|version / WebKit's script-message handler with "
                             "reply, time per call", ratios(against_webkit), "x", ("<=", 1.05),
                             "%.0f µs / %.0f µs" % (per("a"), per("c"))))

    # Row 3 -----------------------------------------------------------------------------------

    def big_calls(self):
        self.say("big calls: an 8 MiB string argument")
        r = self.local({"mode": "bigString", "pairs": 4, "batches": self.n})["page"]
        self.rows.extend(self.channel_rows("8 MiB base64 string argument (velmo_update_chunk)",
                                           r, 4))
        for piece in (1, 4, 8):
            self.say("big calls: an installer in %d MiB pieces" % piece)
            total = 128 if self.quick else 256
            r = self.local({"mode": "pieces", "piece": piece, "totalMiB": total,
                            "warmupMiB": 32, "runs": 3 if self.quick else 7})["page"]
            self.rows.extend(self.channel_rows(
                "velmo_update_chunk, %d MiB pieces over %d MiB" % (piece, total), r,
                total // piece))
        for piece in (1, 4, 8):
            self.say("peak memory of an update of 64 MiB and of 1 GiB in %d MiB pieces" % piece)
            small, large = [], []
            for i in range(1 if self.quick else 3):
                # The two sizes take turns, so that both see the same machine.
                for total, into in ((64, small), (1024, large))[::1 if i % 2 == 0 else -1]:
                    report = self.local({"mode": "update", "piece": piece, "totalMiB": total},
                                        timeout=600)
                    into.append(report["memory"]["peakRssKiB"] * 1024 / 1e6)
            self.rows.append(Row("3", "UI peak RSS, 1 GiB update − 64 MiB update, %d MiB pieces"
                                 % piece, [b - a for a, b in zip(small, large)], "MB",
                                 ("<=", 20), "%.0f MB / %.0f MB" % (med(large), med(small))))

    def channel_rows(self, what, report, calls_per_run):
        """The chunk call (a) against the raw-bytes echo of as many bytes as its text (b), and
        of the decoded bytes that it carries to the UI process (c); each rate counts the bytes
        of its own row's measure."""
        runs = report["runs"]
        rate = lambda side, size: med([calls_per_run * size / (run[side] / 1000) / 1e6
                                       for run in runs])
        text, decoded = report["argumentBytes"], report["decodedBytes"]
        return [
            Row("3", what + " / raw-bytes echo of the same length, MB/s of text",
                ratios(runs, invert=True), "x", (">=", 1.0),
                "%.0f MB/s / %.0f MB/s" % (rate("a", text), rate("b", text))),
            Row("3", what + " / raw-bytes echo of the decoded bytes, MB/s decoded",
                ratios([{"a": run["a"], "b": run["c"]} for run in runs], invert=True), "x",
                (">=", 1.0), "%.0f MB/s / %.0f MB/s" % (rate("a", decoded), rate("c", decoded))),
        ]

    # Row 4 -----------------------------------------------------------------------------------

    def decoder(self):
        self.say("the base64 decoder against GLib's")
        runs = self.n + 2
        out = subprocess.run([self.program("velmo_base64_pair"), "pairs", "64", str(runs + 1)],
                             check=True, capture_output=True, text=True).stdout
        data = json.loads(out)["runs"][1:]
        names = {"plain": "one line", "crlf": "76 columns, CR LF", "lf": "76 columns, LF"}
        for shape, label in names.items():
            cell = [run[shape] for run in data]
            gbs = lambda way: 64 * MiB / med([c[way] for c in cell]) / 1e9
            self.rows.append(Row("4", "decoder into a new buffer / g_base64_decode, %s" % label,
                                 [c["glib"] / c["ours"] for c in cell], "x", (">=", 1.0),
                                 "%.2f / %.2f GB/s decoded" % (gbs("ours"), gbs("glib"))))
        for shape, label in names.items():
            cell = [run[shape] for run in data]
            gbs = lambda way: 64 * MiB / med([c[way] for c in cell]) / 1e9
            self.rows.append(Row("4", "decoder into a reused buffer / g_base64_decode_step, %s"
                                 % label, [c["glibInto"] / c["oursInto"] for c in cell], "x",
                                 (">=", 1.0),
                                 "%.2f / %.2f GB/s decoded" % (gbs("oursInto"), gbs("glibInto"))))
        # The other decoders of Debian's archive that the build found; the fastest of them on
        # each shape is the anchor (GLib's, above, is one of them).
        anchors = {"glibInto": "GLib", "b64Into": "libb64", "nettleInto": "Nettle",
                   "opensslInto": "OpenSSL"}
        for shape, label in names.items():
            cell = [run[shape] for run in data]
            gbs = lambda way: 64 * MiB / med([c[way] for c in cell]) / 1e9
            found = [w for w in anchors if w in cell[0]]
            fastest = max(found, key=gbs)
            # GLib's row is above already; another gets a row only where it is the fastest.
            if fastest != "glibInto":
                self.rows.append(Row("4", "decoder into a reused buffer / fastest C decoder of "
                                     "Debian's archive found (%s), %s" % (anchors[fastest], label),
                                     [c[fastest] / c["oursInto"] for c in cell], "x",
                                     (">=", 1.0), "%.2f / %.2f GB/s decoded"
                                     % (gbs("oursInto"), gbs(fastest))))
            self.notes.append("Row 4, %s, the C decoders of Debian's archive found, into a "
                              "reused buffer: %s GB/s decoded; the fastest is %s's." % (
                                  label, ", ".join("%s %.2f" % (anchors[w], gbs(w))
                                                   for w in found), anchors[fastest]))
        missing = [name for w, name in anchors.items() if w not in data[0]["plain"]]
        if missing:
            self.notes.append("Row 4: not installed, so not compared: %s." % ", ".join(missing))
        self.node_decoder(data, names)
        for shape in ("crlf", "lf"):
            self.rows.append(Row("4", "decoder, %s / one line (reused buffer)" % names[shape],
                                 [run["plain"]["oursInto"] / run[shape]["oursInto"]
                                  for run in data], "x", (">=", 0.5)))

        self.say("the base64 decoder against coreutils, as whole processes")
        raw = os.urandom(64 * MiB)
        plain = base64.b64encode(raw)
        texts = {
            "plain": plain,
            "crlf": b"".join(plain[i:i + 76] + b"\r\n" for i in range(0, len(plain), 76)),
            "lf": b"".join(plain[i:i + 76] + b"\n" for i in range(0, len(plain), 76)),
        }
        del raw
        for shape, text in texts.items():
            path = os.path.join(self.work, "%s.b64" % shape)
            with open(path, "wb") as f:
                f.write(text)
            ours = [self.program("velmo_base64_pair"), "decode", path]
            # coreutils refuses the carriage returns unless told to skip what is not base64.
            theirs = ["base64", "-d"] + (["-i"] if shape == "crlf" else []) + [path]
            pairs = []
            for i in range(self.n + 1):
                order = [ours, theirs] if i % 2 == 0 else [theirs, ours]
                took = {}
                for argv in order:
                    start = time.perf_counter()
                    code = subprocess.run(argv, stdout=subprocess.DEVNULL).returncode
                    took[argv[0]] = time.perf_counter() - start
                    if code != 0:
                        raise RuntimeError("%s failed on %s" % (" ".join(argv), shape))
                if i > 0:
                    pairs.append({"a": took[ours[0]], "b": took[theirs[0]]})
            self.rows.append(Row("4", "whole process on a file: ours / `base64 -d%s`, %s"
                                 % (" -i" if shape == "crlf" else "", names[shape]),
                                 ratios(pairs, invert=True), "x", None,
                                 "%.0f ms / %.0f ms" % (1000 * med([p["a"] for p in pairs]),
                                                        1000 * med([p["b"] for p in pairs]))))
            os.unlink(path)
        self.decoder_arm64()

    def decoder_arm64(self):
        tool = os.path.join(self.arm64_bin or "", "velmo_base64_count")
        if not self.arm64_bin or not os.path.exists(tool) or not shutil.which("qemu-aarch64"):
            self.notes.append("Row 4: no arm64 build or no qemu-aarch64; no counts for NEON.")
            return
        self.say("the base64 decoder on arm64: the NEON path against the scalar one, in "
                 "instructions under qemu-user")
        names = {"plain": "one line", "crlf": "76 columns, CR LF", "lf": "76 columns, LF"}
        # Two runs that differ by one decode differ by that decode's instructions alone; the
        # counts do not vary from run to run, so one pair is the figure.
        jobs = [(shape, path, times) for shape in names for path in ("scalar", "best")
                for times in (1, 2)]
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            counts = dict(zip(jobs, pool.map(
                lambda job: qemu_instructions([tool, job[0], "16", job[1], str(job[2])]), jobs)))
        for shape, label in names.items():
            per = {path: counts[(shape, path, 2)] - counts[(shape, path, 1)]
                   for path in ("scalar", "best")}
            self.rows.append(Row("4", "arm64 decoder, instructions per decode: scalar / NEON, %s "
                                 "(qemu-user)" % label, [per["scalar"] / per["best"]], "x", None,
                                 "%d / %d instructions for 16 KiB" % (per["scalar"], per["best"])))

    def node_decoder(self, data, names):
        """Node.js's Buffer.from (simdutf), the fastest decoder installed here, into a new
        buffer as it always decodes; paired by run with ours into a new buffer."""
        node = shutil.which("node")
        if node is None:
            self.notes.append("Row 4: Node.js is not installed; no comparison with Buffer.from.")
            return
        out = json.loads(subprocess.run([node, os.path.join(HERE, "node", "anchors.js"),
                                         "base64", "64", str(len(data) + 1)], check=True,
                                        capture_output=True, text=True).stdout)
        theirs = out["runs"][1:]
        for shape, label in names.items():
            cell = [run[shape] for run in data]
            gbs = lambda runs, way: 64 * MiB / med([c[way] for c in runs]) / 1e9
            other = [run[shape] for run in theirs]
            self.rows.append(Row("4", "decoder into a new buffer / Node.js Buffer.from "
                                 "(simdutf %s), %s" % (out["simdutf"], label),
                                 [b["node"] / a["ours"] for a, b in zip(cell, other)], "x", None,
                                 "%.2f / %.2f GB/s decoded" % (gbs(cell, "ours"),
                                                               gbs(other, "node"))))

    # Row 5 -----------------------------------------------------------------------------------

    def speak(self):
        self.say("tts_speak against the same three starts made directly")
        r = self.local({"mode": "speak", "block": 10, "pairs": 16, "batches": self.n})["page"]
        runs = r["runs"]
        per = lambda side: med([run[side] for run in runs]) / (r["speaksPerBlock"] * 16)
        self.rows.append(Row("5", "tts_speak from the page / posix_spawn of the three processes "
                             "a speak used to start", ratios(runs), "x", ("<=", 1.2),
                             "%.2f ms / %.2f ms per speak" % (per("a"), per("b"))))

    def speech_burst(self):
        speaks = 300
        self.say("a page call right behind %d bridge speaks" % speaks)
        params = {"mode": "burst", "speaks": speaks, "batches": self.n, "settleMs": 300}
        script = os.path.join(self.work, "local-burst.js")
        with open(script, "w") as f:
            f.write(page_script("local.js", params))
        run = Contender(self.window(), [self.program("velmo_bench_shell")],
                        {"VELMO_BENCH_SCRIPT": script})
        try:
            run.wait(300)
            r = run.report()["page"]
            # The speaks reached the server: the last of a burst is never cancelled.
            run.speechd.wait_for(lambda m: any(x.text == "burst %d" % (speaks - 1) for x in m))
        finally:
            run.stop()
        behind = [run["a"] for run in r["runs"]]
        quiet = [run["b"] for run in r["runs"]]
        self.rows.append(Row("5", "page call during a burst of %d bridge speaks" % speaks, behind,
                             "ms", ("<", 50),
                             "the same call alone: %.0f ms (median)" % med(quiet)))

    # Row 6 -----------------------------------------------------------------------------------

    def url(self):
        self.say("URL parsing against g_uri_parse")
        tool = self.program("velmo_url_pair")
        out = json.loads(subprocess.run([tool, "pairs", str(self.n + 5), "40"], check=True,
                                        capture_output=True, text=True).stdout)
        runs = out["runs"][1:]
        per = lambda side: 1e9 * med([r[side] for r in runs]) / (out["passes"] * out["inputs"])
        self.rows.append(Row("6", "WPT URL inputs: ours / g_uri_parse, time per parse",
                             [r["glib"] / r["ours"] for r in runs], "x", (">=", 1.0),
                             "%.0f ns / %.0f ns (speed ratio)" % (per("ours"), per("glib"))))
        # The fastest URL parsers of Debian's archive that the build found. They read RFC 3986
        # references: they validate, split and resolve, but leave out what makes a WHATWG
        # parser's answer (host parsing, percent-encoding, the href), so they are references.
        others = {"boost": "Boost.URL", "uriparser": "uriparser"}
        for side, name in others.items():
            if side not in runs[0]:
                self.notes.append("Row 6: %s is not installed, so not compared." % name)
                continue
            self.rows.append(Row("6", "WPT URL inputs: ours / %s (RFC 3986, no href), time per "
                                 "parse" % name, [r[side] / r["ours"] for r in runs], "x", None,
                                 "%.0f ns / %.0f ns (speed ratio)" % (per("ours"), per(side))))
        self.url_against_ada(tool)
        if shutil.which("valgrind") is None:
            self.notes.append("Row 6: valgrind is missing; no instruction counts.")
            return
        counts = {}
        for side in ("ours", "glib"):
            out_file = os.path.join(self.work, "callgrind.%s" % side)
            subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out_file,
                            "--toggle-collect=velmo_bench_count_" + side, tool, "count", side],
                           check=True, capture_output=True)
            with open(out_file) as f:
                text = f.read()
            total = re.search(r"^(?:summary|totals):\s+(\d+)", text, re.M)
            counts[side] = int(total.group(1)) / out["inputs"]
        self.rows.append(Row("6", "WPT URL inputs: instructions per parse, g_uri_parse / ours "
                             "(callgrind)", [counts["glib"] / counts["ours"]], "x", (">=", 1.0),
                             "%.0f / %.0f instructions" % (counts["ours"], counts["glib"])))

    def url_against_ada(self, tool):
        """Ours against ada, the WHATWG parser inside Node.js, href for href on the WPT inputs,
        the realistic list and long inputs by length (bench/url/ada_pair.py): for each input
        the base and then the input parsed and the href written, `new URL(input, base).href`
        in one Node process against `parse(...).href()` in one C++ process, alternating."""
        node = shutil.which("node")
        if node is None:
            self.notes.append("Row 6: Node.js is not installed; no comparison with ada.")
            return
        result = ada_pair.measure(tool, node, self.n + 4, quick=self.quick)
        for name, ratios, ours_ns, ada_ns in result["sets"]:
            inputs = "URL inputs of %s (path, query, fragment, escapes, host)" % name \
                if name in dict(ada_pair.LENGTHS) else {"WPT inputs": "WPT URL inputs",
                                                        "realistic list": "realistic URL list"}[name]
            what = "%s: ours / ada %s (Node `new URL(input, base).href`), time per href" % (
                inputs, result["ada"])
            self.rows.append(Row("6", what, ratios, "x", (">=", 1.0),
                                 "%.0f ns / %.0f ns (speed ratio)" % (ours_ns, ada_ns)))
        self.rows.append(Row("6", "URL hrefs that differ from ada's, all inputs above",
                             [len(result["failures"])], "count", ("==", 0),
                             "besides %d where ada %s predates the Standard"
                             % (len(result["older"]), result["ada"])))
        for failure in result["failures"][:5]:
            self.notes.append("Row 6: " + failure)
        if result["older"]:
            self.notes.append("Row 6: on %d inputs ada %s follows an older Standard and ours "
                              "gives the Standard's href: %s" % (
                                  len(result["older"]), result["ada"],
                                  "; ".join(o.split(" gives ")[0] for o in result["older"])))

    # Row 7 -----------------------------------------------------------------------------------

    def flood(self):
        self.say("a flood of refused 64 MiB calls from an outside page")
        self.window()
        state = {}

        def go(request):
            # The UI process's memory as the flood starts; its peak starts again from here.
            run = state["run"]
            state["rss"] = run.rss_kib()
            with open("/proc/%d/clear_refs" % run.proc.pid, "w") as f:
                f.write("5")
            return 204, {}, b""

        def page(name, params=None):
            body = page_script(name, params or {}).encode()
            return lambda request: (200, {"Content-Type": "text/html; charset=utf-8"}, body)

        self.net.route("/bench/flood-go", go)
        self.net.route("/bench/after.html", page("after.html"))
        results = {True: [], False: []}
        for i in range(2 if self.quick else 5):
            for flooding in ((True, False) if i % 2 == 0 else (False, True)):
                self.net.route("/bench/flood.html", page("flood.html", {
                    "seconds": (2 if self.quick else 4) if flooding else 0, "inFlight": 4,
                    "stringBytes": 64 * MiB, "nameBytes": 64 * MiB, "bodyBytes": 256 * MiB}))
                run = Contender(self.display, [self.program("velmo_bench_shell")],
                                {"VELMO_BENCH_URL": "https://outside.test/bench/flood.html"})
                state["run"] = run
                try:
                    run.wait(120)
                    page_report = run.report()["page"]
                finally:
                    run.stop()
                if i == 0:
                    continue  # the warm-up pair
                growth = (page_report["memory"]["peakRssKiB"] - state["rss"]) * 1024 / 1e6
                results[flooding].append((page_report["answeredMs"], growth, page_report))
        flood, calm = results[True], results[False]
        sent = med([r[2]["flood"]["sent"] for r in flood])
        refused = med([r[2]["flood"]["refused"] for r in flood])
        self.rows.append(Row("7", "permitted call on the panel after a refused flood, "
                             "from the flood's end", [r[0] for r in flood], "ms", ("<", 1000),
                             "%.0f ms without a flood; %d calls sent, %d refused before the "
                             "hand-over" % (med([r[0] for r in calm]), sent, refused)))
        # The hand-over to the panel grows the UI process by itself, so the flood's share is the
        # growth of a run with the flood less that of the run without it beside it.
        self.rows.append(Row("7", "UI peak RSS growth from the flood's start to that answer, "
                             "flood − no flood", [f[1] - c[1] for f, c in zip(flood, calm)],
                             "MB", ("<", 10),
                             "%.1f MB / %.1f MB" % (med([r[1] for r in flood]),
                                                    med([r[1] for r in calm]))))

    # Row 8 -----------------------------------------------------------------------------------

    def soak(self):
        scale = 10 if self.quick else 1
        calls, mark = 100000 // scale, 10000 // scale
        self.say("soak: %d permitted calls" % calls)
        r = self.local({"mode": "soakCalls", "total": calls, "mark": mark}, timeout=900)["page"]
        first, last = r["memory"]
        growth = (last["memory"]["rssKiB"] - first["memory"]["rssKiB"]) * 1024 / 1e6
        self.rows.append(Row("8", "UI RSS after %d permitted calls − after %d" % (calls, mark),
                             [growth], "MB", ("<=", 10),
                             "%.0f MB → %.0f MB in %.0f s"
                             % (first["memory"]["rssKiB"] * 1024 / 1e6,
                                last["memory"]["rssKiB"] * 1024 / 1e6, r["seconds"])))

        speaks = 1000 // scale
        self.say("soak: %d speaks" % speaks)
        r = self.local({"mode": "soakSpeaks", "total": speaks, "settleMs": 1000})["page"]
        self.rows.append(Row("8", "defunct children of the UI process 1 s after %d speaks"
                             % speaks, [r["defunct"]], "count", ("==", 0),
                             "%d at the last answer; %d speaks failed"
                             % (r["defunctAtOnce"], r["failed"])))

        refused = 10000 // scale
        self.say("soak: %d refused calls from an outside page" % refused)
        self.window()
        body = page_script("refused.html", {"total": refused, "inFlight": 8}).encode()
        html = {"Content-Type": "text/html; charset=utf-8"}
        checked = threading.Event()

        def after_check(request):
            checked.wait(60)
            return 204, {}, b""
        self.net.route("/bench/refused.html", lambda request: (200, html, body))
        self.net.route("/bench/refused-checked", after_check)
        self.net.route("/bench/control.html", lambda request: (200, html, page_script(
            "control.html", {}).encode()))
        while not self.net.reports.empty():
            self.net.reports.get()
        run = Contender(self.display, [self.program("velmo_bench_shell")],
                        {"VELMO_BENCH_URL": "https://outside.test/bench/refused.html"})
        update_dir = os.path.join(run.tmp, "velmo-update")
        try:
            report = self.net.reports_until(lambda r: r.get("kind") == "refused", timeout=300)[-1]
            # Anything a refused call had started would have had time to leave its trace.
            time.sleep(0.5)
            starts = run.spoken_count()
            written = os.path.exists(update_dir)
            checked.set()
            control = self.net.reports_until(lambda r: r.get("kind") == "control", timeout=60)[-1]
            try:
                run.speechd.wait_for(lambda m: len(m) > starts, timeout=10)
            except AssertionError:
                pass
            control_starts = run.spoken_count() - starts
            control_written = os.path.exists(update_dir) and not written
        finally:
            checked.set()
            run.stop()
        if control.get("speak") != "ok" or control_starts < 1 or not control_written:
            raise RuntimeError("the permitted counter-check left no traces (%r, %d spoken): the "
                               "refused row cannot be trusted" % (control, control_starts))
        traces = starts + (1 if written else 0)
        self.rows.append(Row("8", "traces of %d refused calls from an outside page "
                             "(messages spoken + update directory)" % refused, [traces], "count",
                             ("==", 0),
                             "%d refused, %d answered otherwise; %d message(s) spoken, "
                             "velmo-update %s; the permitted counter-check on the panel: %d "
                             "spoken, directory written"
                             % (report["refused"], report["other"], starts,
                                "written" if written else "absent", control_starts)))


    # Row 9 -----------------------------------------------------------------------------------

    def recovery(self):
        display = self.window()
        html = {"Content-Type": "text/html; charset=utf-8"}
        with open(os.path.join(PAGES, "panel.html"), "rb") as f:
            panel = f.read()
        notices, recovered = queue.Queue(), queue.Queue()

        def arrival(into):
            def handler(request):
                query = urllib.parse.parse_qs(request["query"])
                into.put((query["run"][0], query.get("notice", [""])[0], time.monotonic()))
                return 204, {}, b""
            return handler
        self.net.route("/bench/panel.html", lambda request: (200, html, panel))
        self.net.route("/bench/notice", arrival(notices))
        self.net.route("/bench/recovered", arrival(recovered))
        chromium = installed("chromium", "chromium-browser", "google-chrome")
        if not chromium:
            self.notes.append("Row 9: Chromium is not installed; no `--app` auto-reload row.")
        # Several windows wait out one outage side by side: each draws its own spread of the
        # pauses, and the outage's length is paid once for all of them.
        windows = 3
        outages = {12: 2 if self.quick else 3, 60: 1 if self.quick else 2}
        # How long after the return Chromium's window is waited for, beyond the longest goal.
        chromium_patience = 40
        scripts = []
        for i in range(windows):
            scripts.append(os.path.join(self.work, "recovery-%d.js" % i))
            with open(scripts[-1], "w") as f:
                f.write(page_script("recovery.js", {"run": str(i)}))

        def outage(seconds, route_with_server, with_chromium):
            """Starts the windows with the panel's server down, keeps it down for `seconds`, and
            gives how long after its return each window showed the panel. With
            `route_with_server`, the default route comes back at the same moment, as a voter's
            network would."""
            for q in (notices, recovered):
                while not q.empty():
                    q.get()
            self.net.pause(443)
            runs = {}
            try:
                down = time.monotonic()
                for i in range(windows):
                    runs[str(i)] = Contender(display, [self.program("velmo_bench_shell")], {
                        "VELMO_BENCH_URL": "https://panel.velmo.test/bench/panel.html?run=%d" % i,
                        "VELMO_BENCH_SCRIPT": scripts[i]})
                if with_chromium:
                    runs["chromium"] = Contender(display, chromium_app_argv(
                        chromium, "https://panel.velmo.test/bench/panel.html?run=chromium"))
                # Every window of ours met the outage: it shows the notice that says so.
                waiting = set(str(i) for i in range(windows))
                while waiting:
                    try:
                        run, notice, _ = notices.get(timeout=60)
                    except queue.Empty:
                        raise RuntimeError("no notice of the outage from windows %s" % waiting)
                    if notice != "unreachable":
                        raise RuntimeError("window %s showed the notice %r" % (run, notice))
                    waiting.discard(run)
                time.sleep(max(0.0, down + seconds - time.monotonic()))
                if route_with_server:
                    subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=True)
                self.net.resume(443)
                back = time.monotonic()
                # Chromium's window is a reference: it tries again by itself only while it
                # believes the machine is online, and a window that never does is a note.
                waits = {}
                ours = set(runs) - {"chromium"}
                while len(waits) < len(runs):
                    patience = back + (150 if not ours <= set(waits) else chromium_patience)
                    try:
                        run, _, at = recovered.get(timeout=max(0.0, patience - time.monotonic()))
                    except queue.Empty:
                        if not ours <= set(waits):
                            raise RuntimeError("the panel did not come back in windows %s"
                                               % (ours - set(waits)))
                        break
                    waits.setdefault(run, at - back)
                return waits
            finally:
                if 443 not in self.net.servers:
                    self.net.resume(443)
                for run in runs.values():
                    run.stop()

        # GLib's network monitor (netlink) counts a network as up when there is a default route:
        # with none, the namespace has only its loopback and the monitor reports no network; a
        # route that stays says there is one all along and changes nothing; a route that comes
        # back with the server is a network change, which the window answers with a try of its
        # own a second later.
        cases = [("without a default route", False, False, outages),
                 ("with a default route", True, False, outages),
                 ("the default route back at the same moment", False, True,
                  {12: outages[12]})]
        for where, route, route_with_server, durations in cases:
            if route:
                subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=True)
            try:
                for seconds, count in durations.items():
                    self.say("offline recovery: the panel's server down %d s, %s, %d windows × %d"
                             % (seconds, where, windows, count))
                    # A Chromium window that did not come back once is not waited for again in
                    # the same case: each wait costs its whole patience.
                    ours, theirs, never, tried = [], [], 0, 0
                    for _ in range(count):
                        with_chromium = bool(chromium) and never == 0
                        tried += 1 if with_chromium else 0
                        try:
                            waits = outage(seconds, route_with_server, with_chromium)
                        finally:
                            if route_with_server:
                                subprocess.run(["ip", "route", "del", "default", "dev", "lo"],
                                               check=True)
                        ours += [w for run, w in waits.items() if run != "chromium"]
                        theirs += [w for run, w in waits.items() if run == "chromium"]
                        never += 1 if with_chromium and "chromium" not in waits else 0
                    # A voter waits out the rest of the pause under way at the return. Without
                    # the spread the tries come at 2, 6, 14, 30 and 60 s after the first, so the
                    # return after 12 s falls in the 8 s pause and the one after a minute at the
                    # end of a 30 s pause; with the spread a try may come just before the return
                    # and leave the window the next pause, 16 s or 30 s, a fifth longer at most:
                    # the goals are those bounds. After a minute that happens to many of the
                    # windows, which the count of long waits shows. A network change is seen by
                    # the monitor within about a second and tried a second after that.
                    goal = 3.0 if route_with_server else 19.2 if seconds == 12 else 36.0
                    self.rows.append(Row("9", "panel shown after the service's return, down %d s, "
                                         "%s" % (seconds, where), ours, "s", ("<=", goal),
                                         "%d windows, %d outage(s); %d of %d waited over 10 s"
                                         % (windows, count, len([w for w in ours if w > 10]),
                                            len(ours))))
                    if theirs:
                        self.rows.append(Row("9", "the same in Chromium's `--app` auto-reload",
                                             theirs, "s", None))
                    if never:
                        self.notes.append("Row 9, down %d s, %s: Chromium's `--app` window did "
                                          "not show the panel again within %d s of the return "
                                          "in %d of the %d outage(s) it was started in."
                                          % (seconds, where, chromium_patience, never, tried))
            finally:
                if route:
                    subprocess.run(["ip", "route", "del", "default", "dev", "lo"], check=True)

    # Row 10 ----------------------------------------------------------------------------------

    def hang(self):
        self.say("the hang notice: Return on it until the page is loaded again")
        display = self.window()
        loads, state = queue.Queue(), {"spins": True}
        html = {"Content-Type": "text/html; charset=utf-8"}

        def page(request):
            spins, state["spins"] = state["spins"], False
            return 200, html, page_script("hang.html", {"spins": spins}).encode()

        def loaded(request):
            query = urllib.parse.parse_qs(request["query"])
            loads.put((query["spins"][0] == "true", time.monotonic()))
            return 204, {}, b""
        self.net.route("/bench/hang.html", page)
        self.net.route("/bench/hang-loaded", loaded)
        waits, answered = [], []
        for i in range(self.n + 1):
            state["spins"] = True
            while not loads.empty():
                loads.get()
            run = Contender(display, [self.program("velmo_bench_shell")],
                            {"VELMO_BENCH_URL": "https://panel.velmo.test/bench/hang.html"})
            took = None
            try:
                spins, stopped = loads.get(timeout=60)
                if not spins:
                    raise RuntimeError("the first load did not spin")
                wid = window_of(display, run.proc.pid)
                frozen = web_processes(run.proc.pid)
                # The notice's default button has the focus once it is shown; before that the
                # frozen page takes no key. So Return, every tenth of a second, as an impatient
                # voter would, until the page is there again. The Return that took is the last
                # one before the frozen web process ended: the notice was up by then.
                again, pressed, took = None, None, None
                while again is None and time.monotonic() - stopped < 60:
                    display.run("xdotool", "windowactivate", "--sync", wid)
                    if took is None and not any(processes.alive(p) for p in frozen):
                        took = pressed
                    pressed = time.monotonic()
                    display.run("xdotool", "key", "Return")
                    try:
                        again = loads.get(timeout=0.1)
                    except queue.Empty:
                        pass
                if again is None or again[0]:
                    raise RuntimeError("Return on the hang notice did not load the page again: "
                                       + run.stderr()[-2000:])
            finally:
                run.stop()
            if i > 0:
                waits.append(again[1] - stopped)
                if took is not None:
                    answered.append(took - stopped)
        self.rows.append(Row("10", "page stopped → Return on the hang notice → page loaded "
                             "again", waits, "s", ("<=", 8.0),
                             "the Return that took came %.1f s after the stop (1 s heartbeat, "
                             "1.5 s of silence, 5 s grace)" % med(answered)))

    # Row 11 ----------------------------------------------------------------------------------

    def runaway(self):
        display = self.window()
        loads, state = queue.Queue(), {"runs": True, "piece": 64, "pause": 0}
        html = {"Content-Type": "text/html; charset=utf-8"}

        def page(request):
            runs, state["runs"] = state["runs"], False
            return 200, html, page_script("runaway.html", {
                "runs": runs, "pieceMiB": state["piece"], "pauseMs": state["pause"]}).encode()

        def loaded(request):
            query = urllib.parse.parse_qs(request["query"])
            loads.put((query["runs"][0] == "true", time.monotonic()))
            return 204, {}, b""
        self.net.route("/bench/runaway.html", page)
        self.net.route("/bench/runaway-loaded", loaded)
        total = processes.total_memory_bytes()
        # The program's limit: a quarter of the machine's memory, between 1 GiB and 3 GiB.
        limit = min(max(total // 4, 1 << 30), 3 << 30)
        # As fast as the page can fill memory, and at about a gigabyte a second.
        for piece, pause, how in ((64, 0, "64 MiB pieces, no pause"),
                                  (16, 15, "16 MiB pieces every 15 ms")):
            self.say("a runaway page against the web process's memory limit: " + how)
            state.update(piece=piece, pause=pause)
            peaks, grew, back = [], [], []
            # No warm-up: the figure is a size, and each run fills gigabytes of a shared machine.
            for i in range(2 if self.quick else 3):
                peak, took, shown = self.runaway_once(display, loads, state)
                peaks.append(peak)
                grew.append(took)
                back.append(shown)
            # The web process's memory guard looks at its resident size more often the closer
            # it is to the limit, often enough that a page growing at up to 4 GiB a second is
            # ended within a few milliseconds' growth past it: the goal for the page that grows
            # about a gigabyte a second leaves room for a busy machine; how far the page that
            # grows as fast as it can gets depends on the machine's memory speed, and is a
            # reference. Without the limit the kernel ended such a page at 23 GB.
            self.rows.append(Row("11", "runaway page, %s: its web process's peak RSS / the limit "
                                 "(%d MiB here)" % (how, limit // MiB),
                                 [p / limit for p in peaks], "x",
                                 ("<=", 1.5) if pause else None,
                                 "%.0f MB / %.0f MB, ended %.1f s after it began"
                                 % (med(peaks) / 1e6, limit / 1e6, med(grew))))
            self.rows.append(Row("11", "runaway page, %s: the panel shown again after its web "
                                 "process ended" % how, back, "s", ("<=", 5.0)))

    def runaway_once(self, display, loads, state):
        """One window whose panel runs away in its first load: the web process's peak resident
        bytes, the seconds it grew, and the seconds from its end to the calm panel's load."""
        state["runs"] = True
        while not loads.empty():
            loads.get()
        run = Contender(display, [self.program("velmo_bench_shell")],
                        {"VELMO_BENCH_URL": "https://panel.velmo.test/bench/runaway.html"})
        try:
            runs, started = loads.get(timeout=60)
            growing = web_processes(run.proc.pid)
            if not runs or not growing:
                raise RuntimeError("the runaway page did not start growing")
            # The peak resident size only grows, so its last reading before the end is the
            # largest the process reached, up to the growth of the last 10 ms.
            peak = 0
            deadline = time.monotonic() + 120
            while any(processes.alive(p) for p in growing) and time.monotonic() < deadline:
                peak = max([peak] + [processes.peak_rss_kib(p) or 0 for p in growing])
                time.sleep(0.01)
            ended = time.monotonic()
            if any(processes.alive(p) for p in growing):
                raise RuntimeError("the runaway page was never ended")
            try:
                runs, shown = loads.get(timeout=120)
            except queue.Empty:
                raise RuntimeError("the panel did not come back: " + run.stderr()[-2000:])
            if runs:
                raise RuntimeError("the panel came back running away")
        finally:
            run.stop()
        return peak * 1024, ended - started, shown - ended


    # Row 12 ----------------------------------------------------------------------------------

    def idle(self):
        """The panel shown and left alone: the processor time and the wake-ups of every process
        of the window, against a bare WebKitGTK window and Chromium's app window on the same
        page. The windows are measured together, each started in turn and waited for until its
        page has loaded: an idle window's cost does not depend on what the others do, and all of
        them then see the same machine."""
        seconds = 30 if self.quick else 60
        rounds = 1 if self.quick else 3
        self.say("idle: the panel shown and untouched for %d s, %d round(s)" % (seconds, rounds))
        display = self.window()
        script, url, arrivals = self.startup_page()
        contenders = [("program", [self.program("velmo_bench_shell")],
                       {"VELMO_BENCH_SCRIPT": script}),
                      ("bare", [self.program("velmo_bench_bare_webkit"), "--sandbox", url], {})]
        chromium = installed("chromium", "chromium-browser", "google-chrome")
        if chromium:
            contenders.append(("Chromium --app", chromium_app_argv(chromium, url), {}))
        else:
            self.notes.append("Row 12: Chromium is not installed; no `--app` idle row.")
        cpu = {name: [] for name, _, _ in contenders}
        woken = {name: [] for name, _, _ in contenders}
        for round_ in range(rounds):
            k = round_ % len(contenders)
            runs = {}
            try:
                for name, argv, env in contenders[k:] + contenders[:k]:
                    while not arrivals.empty():
                        arrivals.get()
                    runs[name] = Contender(display, argv, env)
                    try:
                        arrivals.get(timeout=60)
                    except queue.Empty:
                        raise RuntimeError("%s never reached its load event: %s"
                                           % (name, runs[name].stderr()[-2000:]))
                # What follows a load (the first paint, caches written, timers of the first
                # seconds) is not idleness.
                time.sleep(10)
                first, last = {name: {} for name in runs}, {name: {} for name in runs}
                end = time.monotonic() + seconds
                while True:
                    for name, run in runs.items():
                        for tid, figures in thread_times(process_tree(run.proc.pid)).items():
                            first[name].setdefault(tid, figures)
                            last[name][tid] = figures
                    if time.monotonic() >= end:
                        break
                    time.sleep(min(1.0, max(0.0, end - time.monotonic())))
            finally:
                for run in runs.values():
                    run.stop()
            for name in runs:
                spent = [(last[name][t][0] - first[name][t][0], last[name][t][1] - first[name][t][1])
                         for t in last[name]]
                cpu[name].append(sum(s[0] for s in spent) / 1e6 * 60 / seconds)
                woken[name].append(sum(s[1] for s in spent) * 60 / seconds)
        per_round = lambda a, b: [x / y if y > 0 else None for x, y in zip(cpu[a], cpu[b])]
        self.rows.append(Row("12", "idle %d s after the local page's load, processor time of all "
                             "the window's processes: program / bare WebKitGTK, both sandboxed"
                             % seconds, per_round("program", "bare"), "x", ("<=", 1.5),
                             "%.0f ms / %.0f ms a minute" % (med(cpu["program"]),
                                                             med(cpu["bare"]))))
        self.rows.append(Row("12", "idle: times the window's threads ran, a minute: program",
                             woken["program"], "count", None,
                             "bare WebKitGTK %d" % med(woken["bare"])
                             + ("; Chromium --app %d" % med(woken["Chromium --app"])
                                if chromium else "")))
        if chromium:
            self.rows.append(Row("12", "idle: processor time: program / Chromium --app",
                                 per_round("program", "Chromium --app"), "x", None,
                                 "%.0f ms / %.0f ms a minute"
                                 % (med(cpu["program"]), med(cpu["Chromium --app"]))))


    # Row 13 ----------------------------------------------------------------------------------

    def second_start(self):
        """A second start of the program against a minimal GtkApplication's over a session bus:
        each first start runs throughout; each round minimizes its window and times a second
        start from its launch to the moment the window manager shows the window again, and to
        the second start's exit. The two programs take turns, round by round."""
        gapp = os.path.join(self.bin, "velmo_bench_gapplication")
        watch = os.path.join(self.bin, "velmo_bench_raise_watch")
        if not (os.path.exists(gapp) and os.path.exists(watch)):
            self.notes.append("Row 13: velmo_bench_gapplication or velmo_bench_raise_watch is "
                              "not in %s; no second-start row." % self.bin)
            return
        self.say("a second start against a GtkApplication's hand-over over D-Bus")
        display = self.window()
        first = Contender(display, [self.program("velmo-voting")])
        other = None
        try:
            gapp_env = dict(display.env, DBUS_SESSION_BUS_ADDRESS=self.session_bus(),
                            HOME=first.home)
            other = subprocess.Popen([gapp], env=gapp_env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
            targets = [("program", window_of(display, first.proc.pid), first.argv, first.env),
                       ("GtkApplication", window_of(display, other.pid), [gapp], gapp_env)]
            # The first page and its web process settle before the first round.
            time.sleep(2)
            shown = {name: [] for name, _, _, _ in targets}
            ended = {name: [] for name, _, _, _ in targets}
            for round_ in range(self.n + 1):
                for name, wid, argv, env in targets[round_ % 2:] + targets[:round_ % 2]:
                    raised, exited = self.raise_again(display, watch, wid, argv, env, name)
                    if round_ > 0:
                        shown[name].append(raised)
                        ended[name].append(exited)
        finally:
            if other is not None:
                other.terminate()
                other.wait()
            first.stop()
        per_round = lambda table: [a / b for a, b in zip(table["program"],
                                                         table["GtkApplication"])]
        self.rows.append(Row("13", "second start to the first window shown again: program / "
                             "GtkApplication over D-Bus", per_round(shown), "x", ("<=", 1.2),
                             "%.0f ms / %.0f ms" % (med(shown["program"]),
                                                    med(shown["GtkApplication"]))))
        self.rows.append(Row("13", "second start to its exit: program / GtkApplication",
                             per_round(ended), "x", None,
                             "%.0f ms / %.0f ms" % (med(ended["program"]),
                                                    med(ended["GtkApplication"]))))

    def raise_again(self, display, watch, wid, argv, env, name):
        """Minimizes window `wid`, runs `argv` as a second start and gives the milliseconds from
        its launch until the window is shown again and until the second start ended."""
        display.run("xdotool", "windowminimize", wid)
        deadline = time.monotonic() + 10
        while "_NET_WM_STATE_HIDDEN" not in display.run("xprop", "-id", wid, "_NET_WM_STATE"):
            if time.monotonic() > deadline:
                raise RuntimeError("the window of %s was not minimized" % name)
            time.sleep(0.02)
        watcher = subprocess.Popen([watch, wid], env=display.env, stdout=subprocess.PIPE,
                                   text=True)
        # A window that never comes back ends the watcher, and the row with it.
        guard = threading.Timer(30, watcher.kill)
        guard.start()
        try:
            if watcher.stdout.readline() != "ready\n":
                raise RuntimeError("the window watcher did not start")
            started = time.monotonic_ns()
            second = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            exited = time.monotonic_ns()
            if second.returncode != 0:
                raise RuntimeError("the second start of %s ended with %d: %s"
                                   % (name, second.returncode,
                                      second.stderr.decode(errors="replace")[-2000:]))
            line = watcher.stdout.readline()
            if not line.strip().isdigit():
                raise RuntimeError("the window of %s was not shown again within 30 s" % name)
            return (int(line) - started) / 1e6, (exited - started) / 1e6
        finally:
            guard.cancel()
            watcher.kill()
            watcher.wait()
            watcher.stdout.close()


# ---------------------------------------------------------------------------------------------
# The table


def cpu_model():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown"


def command_text(args):
    try:
        return subprocess.run(args, capture_output=True, text=True, cwd=ROOT).stdout.strip()
    except OSError:
        return ""


def render(bench, started, seconds):
    commit = command_text(["git", "rev-parse", "--short", "HEAD"]) or "unknown"
    webkit = command_text(["pkg-config", "--modversion", "webkit2gtk-4.1"]) or "unknown"
    lines = [
        "# Performance table",
        "",
        "- Date: %s" % started.strftime("%Y-%m-%d %H:%M %Z").strip(),
        "- Machine: %s cores (nproc), %s; WebKitGTK %s" % (command_text(["nproc"]), cpu_model(),
                                                             webkit),
        "- Build: Release, commit %s; %s run (%d kept runs after a warm-up), %.0f s"
        % (commit, "quick" if bench.quick else "full", bench.n, seconds),
        "- Each figure is the median of per-run ratios of two sides measured in turn in the same "
        "run; spread is min–max; `ref` rows are points of comparison without a goal.",
        "",
    ]
    header = ["#", "Row", "Figure", "Spread", "Runs", "Goal", "Mark", "Sides (medians)"]
    table = [header] + [row.cells() for row in bench.rows]
    lines.append("| " + " | ".join(header) + " |")
    lines.append("|" + "|".join("---" for _ in header) + "|")
    for cells in table[1:]:
        lines.append("| " + " | ".join(c.replace("|", "\\|") for c in cells) + " |")
    if bench.notes:
        lines.append("")
        lines.extend("- " + note for note in bench.notes)
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--arm64-build", default=os.path.join(ROOT, "build-bench-arm64"))
    parser.add_argument("--quick", action="store_true",
                        default=os.environ.get("VELMO_BENCH_QUICK") == "1")
    parser.add_argument("--write", action="store_true")
    parser.add_argument("--rows", default="1,2,3,4,5,6,7,8,9,10,11,12,13")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.arm64_build = os.path.abspath(args.arm64_build)
    # The https test hosts need the private namespace; this process runs again inside it.
    network.enter_namespace()

    started = datetime.datetime.now().astimezone()
    t0 = time.monotonic()
    bench = Bench(args.build, args.quick, args.arm64_build)
    steps = {"1": bench.startup, "2": bench.trivial, "3": bench.big_calls, "4": bench.decoder,
             "5": lambda: (bench.speak(), bench.speech_burst()), "6": bench.url, "7": bench.flood,
             "8": bench.soak, "9": bench.recovery, "10": bench.hang, "11": bench.runaway,
             "12": bench.idle, "13": bench.second_start}
    try:
        for key in args.rows.split(","):
            steps[key.strip()]()
    finally:
        bench.close()
    text = render(bench, started, time.monotonic() - t0)
    print(text)
    if args.write:
        with open(os.path.join(HERE, "RESULTS.md"), "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
