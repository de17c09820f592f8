"""A start without the setup step: the program runs no window and ends. What the local page
serves and its right to call are tested in the test process itself (tests/inprocess)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from velmo_harness import network, program  # noqa: E402
from velmo_harness.display import Display  # noqa: E402

network.enter_namespace()

PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")


def setUpModule():
    global NET, DISPLAY
    NET = unittest.enterModuleContext(network.Network(PAGES))
    DISPLAY = unittest.enterModuleContext(Display())


class LocalPage(unittest.TestCase):
    def test_without_the_setup_step_no_window_opens(self):
        with program.Program(DISPLAY, name="velmo-shell-probe",
                             extra_env={"VELMO_PROBE_NO_SETUP": "1"}) as shell:
            self.assertEqual(shell.wait(20), 0)
            self.assertEqual(shell.windows(), [])


if __name__ == "__main__":
    unittest.main()
