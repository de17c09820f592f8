"""Page calls in a real window over the test network: what a page that navigates or frames
another origin gets. The page API, the permission check and the router on documents of their own
are tested in the test process itself (tests/inprocess)."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

harness.enter_namespace()

harness.share_network_and_display(globals())


def trace_free(test, shell):
    """Nothing was spoken, no update directory exists."""
    test.assertEqual(shell.log("spd-say"), [])
    test.assertFalse(os.path.exists(os.path.join(shell.tmp, "velmo-update")))


class Attacks(unittest.TestCase):
    def test_outside_page_navigating_to_the_panel_gets_nothing(self):
        def slow_panel(request):
            time.sleep(1.5)
            return (200, {"Content-Type": "text/html"},
                    b"<!doctype html><script>fetch('/report',{method:'POST',"
                    b"body:JSON.stringify({kind:'landed'})})</script>")
        NET.route("/calls/slow-panel", slow_panel)
        NET.redirect("/start", "https://outside.test/calls/attack-nav.html")
        shell = harness.Shell(DISPLAY)
        try:
            reports = NET.reports_until(lambda r: r.get("kind") == "landed", timeout=30)
            # The outside page's own count goes out as a beacon when it is hidden, which may
            # reach the server after the panel's first report.
            if not [r for r in reports if r.get("kind") == "attack"]:
                reports += NET.reports_until(lambda r: r.get("kind") == "attack", timeout=10)
            attack = [r for r in reports if r.get("kind") == "attack"]
            print("attack report:", attack, file=sys.stderr)
            self.assertEqual(len(attack), 1)
            # Every call that was answered before the page went was refused; none got through.
            self.assertGreater(attack[0]["refused"], 40)
            self.assertEqual(attack[0]["other"], 0)
            trace_free(self, shell)
        finally:
            shell.kill()

    def test_cross_origin_frame_has_no_page_api(self):
        NET.redirect("/start", "/calls/frame-host.html")
        shell = harness.Shell(DISPLAY)
        try:
            r = NET.reports_until(lambda r: r.get("kind") == "frame")[-1]
            self.assertEqual(r["own"], "undefined")
            self.assertEqual(r["parent"], "blocked")
            self.assertEqual(r["top"], "blocked")
        finally:
            shell.kill()


if __name__ == "__main__":
    unittest.main()
