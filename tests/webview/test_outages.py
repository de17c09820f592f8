"""The window against a service that takes connections and never answers (an overloaded service on
election day), from the start and in the middle of a session: the window shows its own notice,
keeps trying, and brings the panel back soon after the service answers again."""

import contextlib
import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from velmo_harness import build, network, program  # noqa: E402
from velmo_harness.window_module import DISPLAY, NET, setUpModule  # noqa: E402,F401


PANEL = "https://panel.velmo.test/recovery/panel.html"

# A load that has not committed within this long is stopped and taken as unreachable.
LOAD_DEADLINE = 25
# How soon after the service answers again the window tries it.
BACK_WITHIN = 10

# Runs in every top-level document of the probe build, the shell's own notices included, and
# reports a notice over plain http, which the tests keep serving while the https service is down.
NOTICE_REPORTER = r"""
window.addEventListener('load', () => {
  const meta = document.querySelector('meta[name="velmo-notice"]');
  if (!meta) return;
  const hrefs = [...document.querySelectorAll('a.retry')].map((a) => a.getAttribute('href'));
  fetch('http://panel.velmo.test/report', {method: 'POST', body: JSON.stringify(
      {kind: 'notice', notice: meta.content, hrefs, text: document.body.innerText})});
});
"""


def probe():
    return program.probe(DISPLAY, PANEL, NOTICE_REPORTER)


class BlackHoles(unittest.TestCase):
    """A service whose every connection is taken and never answered: with the secure channel made
    ("tls"), or not even that ("tcp")."""

    def setUp(self):
        self.addCleanup(self.serve_again)

    def serve_again(self):
        if not isinstance(NET.servers.get(443), network._Server):
            NET.resume(443)

    @contextlib.contextmanager
    def subTestCleanup(self):
        try:
            yield
        finally:
            self.serve_again()

    def notice_then_tries_then_the_panel(self, shell, hole, since):
        """The window's unreachable notice within the load deadline of `since`, one more try
        into the black hole after it, and the panel back soon after the service returns."""
        try:
            notice = NET.reports_until(lambda r: r.get("kind") == "notice",
                                       timeout=LOAD_DEADLINE + 20)[-1]
        except AssertionError as error:
            raise AssertionError("no notice of the window's own within %d s of the service's "
                                 "silence (the load deadline is %d s): %s"
                                 % (LOAD_DEADLINE + 20, LOAD_DEADLINE, error)) from None
        shown = time.monotonic()
        print("the notice came %.1f s after the service stopped answering" % (shown - since),
              file=sys.stderr)
        self.assertEqual(notice["notice"], "unreachable", notice)
        self.assertEqual(notice["hrefs"], [PANEL, PANEL])
        # It keeps trying by itself.
        self.assertTrue(build.wait_for(lambda: hole.count(since=shown) >= 1,
                                       timeout=LOAD_DEADLINE + 20),
                        "no try after the notice (%d connections in all)" % hole.count())
        NET.drain()
        asked = len(NET.requests)
        returned = time.monotonic()
        NET.resume(443)
        panel = NET.reports_until(lambda r: r.get("kind") == "panel", timeout=60)[-1]
        self.assertEqual(panel["call"], {"ok": True, "value": "Velmo-voting"})
        tried = [r["time"] for r in NET.requests[asked:] if r["path"] == "/recovery/panel.html"]
        self.assertTrue(tried)
        print("the panel was asked for %.1f s after the service came back"
              % (tried[0] - returned), file=sys.stderr)
        self.assertLess(tried[0] - returned, BACK_WITHIN,
                        "the window tried the service %.1f s after it came back"
                        % (tried[0] - returned))
        self.assertIsNone(shell.proc.poll())

    def test_from_the_start(self):
        for kind in ("tls", "tcp"):
            with self.subTest(kind):
                NET.drain()
                hole = NET.black_hole(443, kind)
                since = time.monotonic()
                try:
                    with probe() as shell:
                        self.notice_then_tries_then_the_panel(shell, hole, since)
                finally:
                    self.serve_again()

    def test_in_the_middle_of_a_session(self):
        for kind in ("tls", "tcp"):
            with self.subTest(kind):
                NET.drain()
                with probe() as shell, self.subTestCleanup():
                    NET.reports_until(lambda r: r.get("kind") == "panel")
                    hole = NET.black_hole(443, kind)
                    since = time.monotonic()
                    # The page's web process ends while the service is gone: the window loads
                    # the panel again, into the black hole.
                    pids = build.wait_for(shell.web_processes)
                    self.assertTrue(pids, "no web process")
                    for pid in pids:
                        os.kill(pid, signal.SIGKILL)
                    self.notice_then_tries_then_the_panel(shell, hole, since)


if __name__ == "__main__":
    unittest.main()
