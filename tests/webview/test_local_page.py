"""A start without the setup step: the program runs no window and ends. What the local page
serves and its right to call are tested in the test process itself (tests/inprocess)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from velmo_harness import program  # noqa: E402
from velmo_harness.window_module import DISPLAY, NET, PAGES, setUpModule  # noqa: E402,F401


class LocalPage(unittest.TestCase):
    def test_without_the_setup_step_no_window_opens(self):
        with program.Program(DISPLAY, name="velmo-shell-probe",
                             extra_env={"VELMO_PROBE_NO_SETUP": "1"}) as shell:
            self.assertEqual(shell.wait(20), 0)
            self.assertEqual(shell.windows(), [])


if __name__ == "__main__":
    unittest.main()
