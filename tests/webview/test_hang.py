"""A page that stops answering gets the window's own notice, whose default button reloads it, and
a closed window leaves no web process behind."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from velmo_harness import build, processes, program, sanitizer  # noqa: E402
from velmo_harness.window_module import DISPLAY, NET, PAGES, setUpModule  # noqa: E402,F401

GRACE = 5


def web_process_limit_bytes():
    """The limit the program gives each web process: a quarter of the machine's memory, between
    1 GiB and 3 GiB."""
    return min(max(processes.total_memory_bytes() // 4, 1 << 30), 3 << 30)


class Hang(unittest.TestCase):
    def serve_spinning_panel(self, spins_left):
        """The panel spins in its first `spins_left` loads and answers in every one after, at
        the same address, as a page that hung once would."""
        with open(os.path.join(PAGES, "trust", "spin.html"), "rb") as f:
            body = f.read()
        counter = {"left": spins_left}

        def spin(request):
            spins = counter["left"] > 0
            counter["left"] -= 1
            return 200, {"Content-Type": "text/html"}, body.replace(
                b"SPINS", b"true" if spins else b"false")
        NET.route("/trust/panel", spin)

    def test_enter_on_the_notice_reloads_a_page_that_stopped_answering(self):
        NET.drain()
        self.serve_spinning_panel(1)
        with program.Program(DISPLAY, name="velmo-shell-probe", extra_env={
                "VELMO_PROBE_URL": "https://panel.velmo.test/trust/panel"}) as shell:
            first = NET.reports_until(lambda r: r.get("kind") == "spin")[-1]
            self.assertTrue(first["spins"])
            spinning = build.wait_for(shell.web_processes)
            started = time.monotonic()
            wid = shell.window_id()
            # Enter reaches the notice's default button only once the notice is shown; before
            # that the keys go to the frozen page, which takes none of them.
            again = None
            while again is None and time.monotonic() - started < 60:
                DISPLAY.run("xdotool", "windowactivate", "--sync", wid)
                DISPLAY.run("xdotool", "key", "Return")
                found = [r for r in list(NET.reports.queue) if r.get("kind") == "spin"]
                again = found[-1] if found else None
                time.sleep(0.5)
            self.assertIsNotNone(again, "the page was not loaded again: " + shell.stderr())
            self.assertFalse(again["spins"])
            # Not before the page had its grace.
            self.assertGreaterEqual(time.monotonic() - started, GRACE - 0.5)
            # The frozen process is ended, not left to spin beside the new one.
            self.assertTrue(build.wait_for(lambda: not any(processes.alive(p) for p in spinning)))
            self.assertIsNone(shell.proc.poll())

    # In the sanitizer lane every web process carries the sanitizer's runtime and allocator, and
    # WebKit's memory limit does not end it there: it grew to 23 GB here, until the kernel ended
    # it, which on a smaller machine would take the test run with it. The normal lane checks
    # the limit.
    @unittest.skipIf(sanitizer.RUNTIME, "WebKit's memory limit does not hold under the sanitizer")
    def test_a_page_that_allocates_without_end_is_ended_and_the_panel_comes_back(self):
        NET.drain()
        with open(os.path.join(PAGES, "trust", "runaway.html"), "rb") as f:
            body = f.read()
        counter = {"left": 1}

        def runaway(request):
            runs = counter["left"] > 0
            counter["left"] -= 1
            return 200, {"Content-Type": "text/html"}, body.replace(
                b"RUNS", b"true" if runs else b"false")
        NET.route("/trust/runaway", runaway)
        with program.Program(DISPLAY, name="velmo-shell-probe", extra_env={
                "VELMO_PROBE_URL": "https://panel.velmo.test/trust/runaway"}) as shell:
            first = NET.reports_until(lambda r: r.get("kind") == "runaway")[-1]
            self.assertTrue(first["runs"])
            growing = build.wait_for(shell.web_processes)
            # The web process's memory guard ends it at its memory limit, well before the kernel
            # would (without the limit it grew past 20 GB here): the largest size seen while it
            # grew stays within a few measurements' growth of the limit.
            peak = 0
            deadline = time.monotonic() + 120
            while any(processes.alive(p) for p in growing) and time.monotonic() < deadline:
                peak = max([peak] + [(processes.rss_kib(p) or 0) * 1024 for p in growing])
                time.sleep(0.05)
            self.assertFalse(any(processes.alive(p) for p in growing),
                             "the runaway page was never ended")
            self.assertLess(peak, web_process_limit_bytes() + (2 << 30), peak)
            # The window loads the page again, which this time stays calm.
            again = NET.reports_until(lambda r: r.get("kind") == "runaway", timeout=120)[-1]
            self.assertFalse(again["runs"], shell.stderr())
            self.assertIsNone(shell.proc.poll())

    def test_a_closed_window_leaves_no_web_process_running(self):
        NET.drain()
        self.serve_spinning_panel(1)
        with program.Program(DISPLAY, name="velmo-shell-probe", extra_env={
                "VELMO_PROBE_URL": "https://panel.velmo.test/trust/panel"}) as shell:
            NET.reports_until(lambda r: r.get("kind") == "spin")
            spinning = build.wait_for(shell.web_processes)
            self.assertTrue(spinning)
            shell.close()
            self.assertEqual(shell.wait(20), 0)
            self.assertTrue(build.wait_for(lambda: not any(processes.alive(p) for p in spinning),
                                           timeout=5))


if __name__ == "__main__":
    unittest.main()
