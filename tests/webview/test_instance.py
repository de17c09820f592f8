"""One running copy per user: a second start brings the running window to the front and ends,
and the panel's site data survive every start."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

harness.enter_namespace()
harness.share_network_and_display(globals())


def windows_of(shell):
    return [line for line in DISPLAY.run("wmctrl", "-lp").splitlines()
            if line.split()[2] == str(shell.proc.pid)]


class OneCopy(unittest.TestCase):
    def keys_seen(self):
        return NET.reports_until(lambda r: r.get("kind") == "instance")[-1]["keys"]

    def test_starts_at_once_and_after_one_another_share_one_window_and_keep_the_data(self):
        NET.redirect("/start", "/instance/panel.html")
        home = harness.tempfile.mkdtemp(prefix="velmo-home-")
        # Two starts at the same moment: one window; the other start ends with status 0.
        first = harness.Shell(DISPLAY, home=home)
        second = harness.Shell(DISPLAY, home=home)
        running = None
        try:
            self.assertEqual(self.keys_seen(), [])
            ended = harness.wait_for(lambda: [s for s in (first, second) if s.proc.poll() is not None])
            self.assertEqual(len(ended), 1)
            self.assertEqual(ended[0].wait(), 0)
            running = second if ended[0] is first else first
            self.assertEqual(len(windows_of(running)), 1)

            # A start while it runs brings its window back to the front.
            wid = running.window_id()
            DISPLAY.run("xdotool", "windowminimize", wid)
            self.assertTrue(harness.wait_for(lambda: "_NET_WM_STATE_HIDDEN" in
                                     DISPLAY.run("xprop", "-id", wid, "_NET_WM_STATE")))
            third = harness.Shell(DISPLAY, home=home)
            self.assertEqual(third.wait(20), 0)
            self.assertTrue(harness.wait_for(lambda: "_NET_WM_STATE_HIDDEN" not in
                                     DISPLAY.run("xprop", "-id", wid, "_NET_WM_STATE")))
            self.assertEqual(len(windows_of(running)), 1)
            running.close()
            self.assertEqual(running.wait(), 0)
        finally:
            for shell in (first, second):
                shell.kill()

        # After one another: each finds every key the earlier runs wrote.
        for expected in (["visit-1"], ["visit-1", "visit-2"]):
            shell = harness.Shell(DISPLAY, home=home)
            try:
                self.assertEqual(self.keys_seen(), expected)
                shell.close()
                self.assertEqual(shell.wait(), 0)
            finally:
                shell.kill()


if __name__ == "__main__":
    unittest.main()
