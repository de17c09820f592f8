"""A page's own dialog is not a hang. While the panel's confirm() is open its web process answers
nothing (it waits for the dialog), yet the window must not take that for a page that stopped
answering: the hang notice never covers the dialog, and Enter answers the dialog, whose answer
reaches the page, with nothing loaded again. A page that stops answering after its dialog has
closed still gets the notice. The window is read through AT-SPI, leaving out the frozen page."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from velmo_harness import accessibility  # noqa: E402

accessibility.use_system_python()

from velmo_harness import build, program, window_module  # noqa: E402
from velmo_harness.accessibility import looking, window_nodes  # noqa: E402
from velmo_harness.window_module import DISPLAY, NET  # noqa: E402
QUESTION = "Send your vote?"
# The page reports once it has loaded and as it asks (a beacon, which the network process sends
# while the page waits on its dialog); it reports the answer, and with HANG it then spins for good.
PAGE = """<!doctype html><meta charset="utf-8"><title>dialog</title>
<script src="/calls/common.js"></script>
<script>
"use strict";
report('page', {}).then(() => {
  navigator.sendBeacon('/report', JSON.stringify({kind: 'asking'}));
  const answer = confirm(%r);
  report('answer', {answer}).then(() => { if (HANG) for (;;) {} });
});
</script>
""" % QUESTION
# How long the window's rules give a page that does not answer before the notice comes: a
# question is counted unanswered after 1.5 s, the notice follows 5 s later. The test looks for the
# notice over the dialog until well after that.
NOTICE_DUE = 1.5 + 5 + 4


def setUpModule():
    global BUSES, Atspi
    window_module.setUpModule()
    BUSES = accessibility.AccessibilityBuses(DISPLAY)
    unittest.addModuleCleanup(BUSES.close)
    Atspi = accessibility.atspi()


class Dialogs(unittest.TestCase):
    def start(self, path, hang):
        body = PAGE.replace("HANG", "true" if hang else "false").encode()
        NET.route(path, lambda request: (200, {"Content-Type": "text/html"}, body))
        NET.drain()
        extra = BUSES.program_env()
        extra["VELMO_PROBE_URL"] = "https://panel.velmo.test" + path
        shell = self.enterContext(program.Program(DISPLAY, name="velmo-shell-probe",
                                                 extra_env=extra))
        self.app = build.wait_for(looking(lambda: accessibility.application(shell.pid)),
                                  timeout=60)
        self.assertIsNotNone(self.app, "the program never appeared on the accessibility bus")
        return shell

    def showing(self, predicate):
        for node in window_nodes(self.app):
            if node.get_state_set().contains(Atspi.StateType.SHOWING) and predicate(node):
                return node
        return None

    def hang_notice(self):
        return self.showing(lambda n: n.get_role() in (Atspi.Role.DIALOG, Atspi.Role.ALERT)
                            and "The page is not responding" in (n.get_name() or ""))

    def loads(self, path):
        return len([q for q in NET.requests if q["path"] == path])

    def answer_with_enter(self, shell):
        """Presses Enter until the page reports its dialog's answer; the answer. (The dialog
        opens a moment after the page says it asks; an Enter before that reaches the page, where
        nothing takes it.) WebKit's dialog is not on the accessibility bus, so the test cannot
        see it open."""
        wid = shell.window_id()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            DISPLAY.run("xdotool", "windowactivate", "--sync", wid)
            DISPLAY.run("xdotool", "key", "--clearmodifiers", "Return")
            try:
                return NET.reports_until(lambda r: r.get("kind") == "answer", timeout=1)[-1]
            except AssertionError:
                continue
        self.fail("Enter never answered the page's dialog")

    def test_a_confirm_answered_with_enter_reaches_the_page_and_nothing_reloads(self):
        path = "/dialogs/confirm"
        shell = self.start(path, hang=False)
        NET.reports_until(lambda r: r.get("kind") == "asking")
        # The dialog stays open past the time a silent page gets the notice; the notice never
        # comes over it.
        deadline = time.monotonic() + NOTICE_DUE
        while time.monotonic() < deadline:
            self.assertIsNone(looking(self.hang_notice)(),
                              "the hang notice covered the page's own dialog")
            time.sleep(0.25)
        answer = self.answer_with_enter(shell)
        self.assertIs(answer["answer"], True)
        self.assertEqual(self.loads(path), 1, "the page was loaded again")
        self.assertIsNone(shell.proc.poll())

    def test_b_a_page_that_hangs_after_its_dialog_still_gets_the_notice(self):
        path = "/dialogs/confirm-then-spin"
        shell = self.start(path, hang=True)
        NET.reports_until(lambda r: r.get("kind") == "asking")
        answer = self.answer_with_enter(shell)
        self.assertIs(answer["answer"], True)
        notice = build.wait_for(looking(self.hang_notice), timeout=60)
        self.assertIsNotNone(notice, "a page that stopped after its dialog got no notice")
        self.assertEqual(self.loads(path), 1)


if __name__ == "__main__":
    unittest.main()
