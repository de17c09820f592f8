"""Page calls in a real window over the test network: what a page that navigates or frames
another origin gets. The page API, the permission check and the router on documents of their own
are tested in the test process itself (tests/inprocess)."""

import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from velmo_harness import program  # noqa: E402
from velmo_harness.window_module import DISPLAY, NET, PAGES, setUpModule  # noqa: E402,F401


def trace_free(test, shell):
    """Nothing was spoken, no update directory exists."""
    test.assertEqual(shell.spoken(), [])
    test.assertFalse(os.path.exists(os.path.join(shell.tmp, "velmo-update")))


class Attacks(unittest.TestCase):
    def test_outside_page_navigating_to_the_panel_gets_nothing(self):
        # The panel comes once the outside page has had a hundred of its calls refused, so that
        # it is still calling while its navigation to the panel is under way.
        enough = threading.Event()

        def refused_enough(request):
            enough.set()
            return 204, {}, b""

        def slow_panel(request):
            enough.wait(60)
            return (200, {"Content-Type": "text/html"},
                    b"<!doctype html><script>fetch('/report',{method:'POST',"
                    b"body:JSON.stringify({kind:'landed'})})</script>")
        NET.route("/calls/refused-enough", refused_enough)
        NET.route("/calls/slow-panel", slow_panel)
        NET.redirect("/start", "https://outside.test/calls/attack-nav.html")
        with program.Program(DISPLAY) as shell:
            reports = NET.reports_until(lambda r: r.get("kind") == "landed", timeout=90)
            # The outside page's own count goes out as a beacon when it is hidden, which may
            # reach the server after the panel's first report.
            if not [r for r in reports if r.get("kind") == "attack"]:
                reports += NET.reports_until(lambda r: r.get("kind") == "attack", timeout=10)
            attack = [r for r in reports if r.get("kind") == "attack"]
            self.assertTrue(enough.is_set(), "the outside page never had 100 calls refused")
            self.assertEqual(len(attack), 1)
            # Every call that was answered before the page went was refused; none got through.
            self.assertGreaterEqual(attack[0]["refused"], 100)
            self.assertEqual(attack[0]["other"], 0)
            trace_free(self, shell)

    def test_cross_origin_frame_has_no_page_api(self):
        NET.redirect("/start", "/calls/frame-host.html")
        with program.Program(DISPLAY) as shell:
            r = NET.reports_until(lambda r: r.get("kind") == "frame")[-1]
            self.assertEqual(r["own"], "undefined")
            self.assertEqual(r["parent"], "blocked")
            self.assertEqual(r["top"], "blocked")


if __name__ == "__main__":
    unittest.main()
