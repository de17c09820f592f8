"""What a blind voter hears: Debian's Orca, headless on a private session and AT-SPI bus, speaking
to a private Speech Dispatcher whose output module records each utterance, beside the real
program. Orca must say the demo panel's title when it loads, each of the shell's notices (its
title and its main action) when it appears, and its own speech must not be cut when the panel
speaks beside it. An Orca that cannot start fails the module with what it printed."""

import json
import os
import re
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from velmo_harness import accessibility  # noqa: E402

accessibility.use_system_python()

from velmo_harness import build, program, window_module  # noqa: E402
from velmo_harness.window_module import DISPLAY, NET, PAGES  # noqa: E402
PANEL = "https://panel.velmo.test/recovery/panel.html"
DEMO_PAGE = os.path.join(build.ROOT, "dist-demo", "index.html")
SENTENCE_EN = "Hello! This is the Velmo voting program."


def texts():
    """The notices' texts as the program has them."""
    out = subprocess.run([build.binary("velmo_notice_texts")], capture_output=True, check=True)
    return json.loads(out.stdout)


def demo_title():
    with open(DEMO_PAGE, encoding="utf-8") as f:
        return re.search(r"<title>(.*?)</title>", f.read()).group(1)


def squeezed(said):
    return [" ".join(s.split()) for s in said]


def setUpModule():
    global BUSES, ORCA, TEXTS
    TEXTS = texts()
    window_module.setUpModule()
    BUSES = accessibility.AccessibilityBuses(DISPLAY)
    unittest.addModuleCleanup(BUSES.close)
    ORCA = unittest.enterModuleContext(accessibility.Orca(DISPLAY, BUSES))
    ORCA.wait_until_ready()


class ScreenReader(unittest.TestCase):
    def start(self, name="velmo-shell-probe", **env):
        extra = BUSES.program_env()
        extra.update(env)
        shell = self.enterContext(program.Program(DISPLAY, name=name, extra_env=extra))
        return shell

    def hears(self, mark, *parts, timeout=40):
        """Waits until Orca has said each of `parts` (in one utterance or across several) since
        `mark`; what it said."""
        def heard(said):
            whole = " ".join(squeezed(said))
            return all(" ".join(p.split()) in whole for p in parts)
        said = ORCA.wait_to_say(mark, heard, timeout=timeout)
        print("Orca said: %r" % squeezed(said), file=sys.stderr)
        return said

    def test_a_the_demo_panel_s_title_is_spoken_when_it_loads(self):
        mark = ORCA.mark()
        self.start(name="velmo-voting-demo")
        self.hears(mark, demo_title())

    def announced_notice(self, shell, mark, kind):
        page = TEXTS["pages"][kind]
        # The title in both languages and the main action, which has the focus.
        return self.hears(mark, page["fa"]["title"], page["en"]["title"], page["fa"]["button"])

    def test_b_the_unreachable_notice_is_announced(self):
        NET.pause(443)
        try:
            mark = ORCA.mark()
            shell = self.start(VELMO_PROBE_URL=PANEL)
            self.announced_notice(shell, mark, "unreachable")
        finally:
            NET.resume(443)

    def test_c_the_stopped_notice_is_announced(self):
        NET.drain()
        shell = self.start(VELMO_PROBE_URL=PANEL)
        NET.reports_until(lambda r: r.get("kind") == "panel")
        for stop in (1, 2):
            for pid in build.wait_for(shell.web_processes):
                os.kill(pid, signal.SIGKILL)
            NET.reports_until(lambda r: r.get("kind") == "panel")
        mark = ORCA.mark()
        for pid in build.wait_for(shell.web_processes):
            os.kill(pid, signal.SIGKILL)
        self.announced_notice(shell, mark, "stopped")

    def test_d_the_outside_unreachable_notice_is_announced(self):
        NET.route("/screen-reader/go-outside.html", lambda request: (
            200, {"Content-Type": "text/html"},
            b"<script>location.href = 'https://outside.test:8443/drop';</script>"))
        NET.pause(8443)
        try:
            mark = ORCA.mark()
            self.start(VELMO_PROBE_URL="https://panel.velmo.test/screen-reader/go-outside.html")
            self.announced_notice(None, mark, "outside-unreachable")
        finally:
            NET.resume(8443)

    def test_e_the_hang_notice_is_announced(self):
        with open(os.path.join(PAGES, "trust", "spin.html"), "rb") as f:
            body = f.read().replace(b"SPINS", b"true")
        NET.route("/screen-reader/spin", lambda request: (
            200, {"Content-Type": "text/html"}, body))
        mark = ORCA.mark()
        self.start(VELMO_PROBE_URL="https://panel.velmo.test/screen-reader/spin")
        hang = TEXTS["hang"]
        self.hears(mark, hang["fa"]["title"], hang["en"]["title"], hang["en"]["body"],
                   hang["fa"]["reload"], hang["en"]["reload"])

    def test_f_orca_is_not_cut_when_the_panel_speaks_beside_it(self):
        Atspi = accessibility.atspi()
        # The panel speaks to the same server as Orca, as on a voter's desktop.
        loaded = ORCA.mark()
        shell = self.start(name="velmo-voting-demo", SPEECHD_ADDRESS=ORCA.speech.address)
        self.hears(loaded, demo_title())

        def button():
            app = accessibility.application(shell.pid)
            if app is None:
                return None
            for node in accessibility.descendants(app):
                if accessibility.attribute(node, "id") == "speak-direct" and \
                        node.get_state_set().contains(Atspi.StateType.SENSITIVE):
                    return node
            return None
        speak = build.wait_for(accessibility.looking(button), timeout=60)
        self.assertIsNotNone(speak, "the demo panel's speak button never appeared")
        # While Orca's words are "being spoken" the panel's sentence comes; once the speech
        # server lets them end, Orca's words must have been spoken to their end and the panel's
        # sentence after them.
        ORCA.speech.hold(True)
        try:
            mark = ORCA.mark()
            self.assertTrue(Atspi.Component.grab_focus(speak))
            self.hears(mark, "Speak directly")
            self.assertTrue(Atspi.Action.do_action(speak, 0))
            # The panel has its answer: the speech server took the sentence.
            status = build.wait_for(accessibility.looking(lambda: next(
                (n for n in accessibility.descendants(accessibility.application(shell.pid))
                 if accessibility.attribute(n, "id") == "speech-status" and
                 "tts_speak is saying" in accessibility.text(n)), None)), timeout=30)
            self.assertIsNotNone(status, "the panel never had tts_speak's answer")
        finally:
            ORCA.speech.hold(False)
        spoken = ORCA.speech.wait_for(
            lambda m: any(x.text == SENTENCE_EN and x.done for x in m[mark:]))[mark:]
        said = [" ".join(x.text.split()) for x in spoken]
        orca = [i for i, x in enumerate(spoken) if "Speak directly" in x.text]
        panel = [i for i, x in enumerate(spoken) if x.text == SENTENCE_EN]
        self.assertTrue(orca and panel, said)
        self.assertTrue(spoken[orca[0]].done, "Orca's words were cut: %r" % spoken)
        self.assertLess(orca[0], panel[0], said)


if __name__ == "__main__":
    unittest.main()
