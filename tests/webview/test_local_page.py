"""A start without the setup step: the program runs no window and ends. What the local page
serves and its right to call are tested in the test process itself (tests/inprocess)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

harness.enter_namespace()

harness.share_network_and_display(globals())


class LocalPage(unittest.TestCase):
    def test_without_the_setup_step_no_window_opens(self):
        shell = harness.Shell(DISPLAY, name="velmo-shell-probe",
                              extra_env={"VELMO_PROBE_NO_SETUP": "1"})
        try:
            self.assertEqual(shell.wait(20), 0)
            self.assertNotIn(" %d " % shell.proc.pid, DISPLAY.run("wmctrl", "-lp"))
        finally:
            shell.kill()


if __name__ == "__main__":
    unittest.main()
