"""The window on a link that comes and goes every second for two minutes while the service stays
out of reach: the network changes bring no more tries than a steady outage of the same length
would, plus a few; many desktops on one flapping access point must not become a storm."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from velmo_harness import program  # noqa: E402
from velmo_harness.window_module import DISPLAY, NET, setUpModule  # noqa: E402,F401


PANEL = "https://panel.velmo.test/recovery/panel.html"

# A load that has not committed within this long is stopped and taken as unreachable.
LOAD_DEADLINE = 25
# The pauses between tries of a steady outage, as the README gives them: 2 s, 4 s, 8 s, 16 s,
# then every half minute, each up to a fifth shorter.
PAUSES = (2, 4, 8, 16, 30)
SPREAD = 0.2
# The tries a flapping link may bring beyond those of a steady outage of the same length.
FEW = 4

# Runs in every top-level document of the probe build and reports the shell's own notices over
# plain http, which the test keeps serving while the https service is out of reach.
NOTICE_REPORTER = r"""
window.addEventListener('load', () => {
  const meta = document.querySelector('meta[name="velmo-notice"]');
  if (meta) fetch('http://panel.velmo.test/report', {method: 'POST',
                  body: JSON.stringify({kind: 'notice', notice: meta.content})});
});
"""


def probe():
    return program.probe(DISPLAY, PANEL, NOTICE_REPORTER)


def steady_outage_tries(seconds):
    """The most tries a steady outage brings in `seconds` after its first failed try, each pause
    at its shortest."""
    tries, at = 0, 0.0
    for n in range(1000):
        at += PAUSES[min(n, len(PAUSES) - 1)] * (1 - SPREAD)
        if at > seconds:
            return tries
        tries += 1
    return tries


class FlappingLink(unittest.TestCase):
    LINK = "velmo0"

    def set_link(self, up):
        if up:
            subprocess.run(["ip", "link", "set", self.LINK, "up"], check=True)
            # Taking a link down takes its routes with it.
            subprocess.run(["ip", "route", "replace", "default", "dev", self.LINK], check=True)
        else:
            subprocess.run(["ip", "link", "set", self.LINK, "down"], check=True)

    def test_a_link_that_flaps_for_two_minutes_brings_no_more_tries_than_a_steady_outage(self):
        # A link of the namespace's own with the default route on it, which the network monitor
        # watches; the service stays unreachable all along, every connection to it reset.
        subprocess.run(["ip", "link", "add", self.LINK, "type", "veth", "peer", "name",
                        "velmo1"], check=True)
        try:
            subprocess.run(["ip", "addr", "add", "198.51.100.1/24", "dev", self.LINK],
                           check=True)
            subprocess.run(["ip", "link", "set", "velmo1", "up"], check=True)
            self.set_link(True)
            hole = NET.black_hole(443, "reset")
            NET.drain()
            with probe() as shell:
                notice = NET.reports_until(lambda r: r.get("kind") == "notice",
                                           timeout=LOAD_DEADLINE + 20)[-1]
                self.assertEqual(notice["notice"], "unreachable", notice)
                start = time.monotonic()
                # One second down, one second up, for two minutes: the stimulus, not a wait.
                for _ in range(60):
                    self.set_link(False)
                    time.sleep(1)
                    self.set_link(True)
                    time.sleep(1)
                tries = hole.count(since=start)
                self.assertIsNone(shell.proc.poll())
            steady = steady_outage_tries(time.monotonic() - start)
            print("%d tries in a two-minute flap; a steady outage brings at most %d"
                  % (tries, steady), file=sys.stderr)
            self.assertLessEqual(tries, steady + FEW,
                                 "%d tries in a two-minute flap, against at most %d of a steady "
                                 "outage" % (tries, steady))
        finally:
            subprocess.run(["ip", "link", "del", self.LINK], check=False)
            NET.resume(443)


if __name__ == "__main__":
    unittest.main()
