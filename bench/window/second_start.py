#!/usr/bin/env python3
"""A second start of the program against a minimal GtkApplication's second start over a D-Bus
session bus, on a private display.

Each program's first start runs throughout. Each round minimizes its window, then times a second
start from its launch to the moment the window manager shows the window again (a watcher on the
window's _NET_WM_STATE) and to the second start's exit. Rounds of the two programs alternate, and
the ratios are taken round by round.

    bench/window/second_start.py --build BUILD [--program velmo-voting-demo] [--rounds 15]
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))


def parse():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--program", default="velmo-voting-demo",
                        help="a build of the program in the build tree, or a path to one")
    parser.add_argument("--rounds", type=int, default=15)
    return parser.parse_args()


ARGS = parse()
os.environ["VELMO_BUILD_DIR"] = os.path.abspath(ARGS.build)

from velmo_harness import build, network, program  # noqa: E402
from velmo_harness.display import Display  # noqa: E402


def window_of(display, pid, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = [wid for wid, owner in display.windows() if owner == str(pid)]
        if found:
            return found[0]
        time.sleep(0.05)
    raise RuntimeError("no window of process %d" % pid)


def one_round(display, wid, argv, env):
    """(ms to the window shown again, ms to the second start's exit)."""
    display.run("xdotool", "windowminimize", wid)
    if not build.wait_for(lambda: "_NET_WM_STATE_HIDDEN" in
                          display.run("xprop", "-id", wid, "_NET_WM_STATE")):
        raise RuntimeError("the window did not go")
    watcher = subprocess.Popen([build.binary("velmo_bench_raise_watch"), wid], env=display.env,
                               stdout=subprocess.PIPE, text=True)
    try:
        if watcher.stdout.readline() != "ready\n":
            raise RuntimeError("the watcher did not start")
        started = time.monotonic_ns()
        second = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        ended = time.monotonic_ns()
        if second.returncode != 0:
            raise RuntimeError("the second start ended with %d: %s"
                               % (second.returncode, second.stderr.decode(errors="replace")))
        raised = int(watcher.stdout.readline())
        return (raised - started) / 1e6, (ended - started) / 1e6
    finally:
        watcher.kill()
        watcher.wait()
        watcher.stdout.close()


def summary(values):
    return "%.1f (%.1f–%.1f)" % (statistics.median(values), min(values), max(values))


def main():
    network.enter_namespace()
    with Display() as display:
        path = ARGS.program if "/" in ARGS.program else None
        shell = program.Program(display, name=ARGS.program, program=path, speech=False)
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        gapp = None
        try:
            gapp_env = dict(display.env, DBUS_SESSION_BUS_ADDRESS=bus.stdout.readline().strip(),
                            HOME=shell.home)
            gapp_argv = [build.binary("velmo_bench_gapplication")]
            gapp = subprocess.Popen(gapp_argv, env=gapp_env, stderr=subprocess.DEVNULL)
            targets = {
                "program": (window_of(display, shell.pid), shell.argv, shell.env),
                "gapplication": (window_of(display, gapp.pid), gapp_argv, gapp_env),
            }
            # The first page and the web process settle before the first round.
            time.sleep(2)
            results = {name: [] for name in targets}
            for _ in range(ARGS.rounds):
                for name, (wid, argv, env) in targets.items():
                    results[name].append(one_round(display, wid, argv, env))
        finally:
            if gapp:
                gapp.terminate()
                gapp.wait()
            shell.kill()
            bus.terminate()
            bus.wait()
            bus.stdout.close()
    ours, theirs = results["program"], results["gapplication"]
    for index, what in enumerate(("to the window shown", "to the exit")):
        a = [r[index] for r in ours]
        b = [r[index] for r in theirs]
        ratios = [x / y for x, y in zip(a, b)]
        print("%-20s program %s ms, GtkApplication %s ms, ratio %.2f× (%.2f–%.2f), %d rounds"
              % (what, summary(a), summary(b), statistics.median(ratios), min(ratios),
                 max(ratios), len(ratios)))


if __name__ == "__main__":
    main()
