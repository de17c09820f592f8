"""The desktop bridge script in a real window, driven by pages that behave like the panel.

The panel pages post "velmo.tts.*" messages and report the pongs they saw; a private Speech
Dispatcher with a recording output module shows what reached the speech server. The shell's page API is frozen in the top-level
document, so the bridge's own rules for odd answers (false, zero, a rejection, a throw, no API at
all) are driven through copies of the bridge in same-origin child frames, where a fake API can
stand in for the shell's.
"""

import os
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from velmo_harness import build, program, window_module  # noqa: E402
from velmo_harness.window_module import DISPLAY, NET  # noqa: E402
from velmo_harness.speechd import ReaderClient  # noqa: E402

PANEL = "https://panel.velmo.test/bridge/panel.html"
PANEL_ORIGIN = "https://panel.velmo.test"
# The bridge as the test build embeds it, its names and service domain filled in.
BRIDGE_BUILT = os.path.join(build.BUILD, "tests", "webview", "velmo-voting-test-generated",
                            "desktop-bridge.js")
SHELL_GLOBALS = ["__VELMO_DESKTOP_BRIDGE_INSTALLED__", "__VELMO_DESKTOP__", "__VELMO_SHELL__"]


def bridge_text():
    """The bridge exactly as the test build embeds it."""
    with open(BRIDGE_BUILT, encoding="utf-8") as f:
        return f.read()


def setUpModule():
    window_module.setUpModule()
    body = bridge_text().encode("utf-8")
    NET.route("/bridge/desktop-bridge.js",
              lambda req: (200, {"Content-Type": "text/javascript"}, body))


def speak(text, rate="0.00", language="fa"):
    """A message as the server's output module records it; language None: whichever the server
    makes of an empty one."""
    return (text, language, rate)


def heard(shell, expected, last_heard):
    """Checks what the server's output module was given against the speaks a page made, in
    order. Each speak cancels the program's speech before it, so the server may cut a message
    short before its module sees it: what the module got must be some of `expected`, in their
    order. When nothing came after the last speak (`last_heard`), that one is always spoken to
    its end."""
    if last_heard:
        shell.speechd.wait_for(lambda m: any(s.text == expected[-1][0] and s.done for s in m))
    got = [(m.text, m.language, m.rate) for m in shell.spoken()]
    at = 0
    for message in got:
        while at < len(expected) and not (
                message[0] == expected[at][0] and message[2] == expected[at][2]
                and expected[at][1] in (None, message[1])):
            at += 1
        if at == len(expected):
            raise AssertionError("the server got %r, not a part of %r" % (got, expected))
        at += 1
    return got


# How long a page waits for answers before it judges. Generous, because a real answer makes a
# round trip to the native side and starts `which`, and the absence of a pong is only seen by
# waiting; the run time grows with it, the verdicts do not depend on it.
SETTLE = "1200"


def panel_url(**query):
    return PANEL + "?" + urllib.parse.urlencode(dict(query, settle=SETTLE))


def start(url, **shell_args):
    """A run of the program on `url`; reports left over from an earlier run are dropped first,
    so that each test sees only its own."""
    NET.drain()
    NET.redirect("/start", url)
    return program.Program(DISPLAY, **shell_args)


def panel_reports(count, timeout=60):
    """Waits for `count` panel reports; returns them with any other reports seen meanwhile."""
    seen = []
    while sum(1 for r in seen if r.get("page") == "panel") < count:
        seen += NET.reports_until(lambda r: r.get("page") == "panel", timeout=timeout)
    return [r for r in seen if r.get("page") == "panel"], seen


class Checks:
    def check_panel(self, r, pongs, origin=PANEL_ORIGIN):
        self.assertNotIn("error", r)
        self.assertTrue(r["api"]["applied"], r["api"])
        self.assertEqual(r["errors"], [])
        self.assertEqual(r["observed"]["pongs"], [{"origin": origin, "keys": ["type"]}] * pongs)
        # The page's own expectation agrees with the test's.
        self.assertEqual(r["observed"]["pongs"], r["expected"]["pongs"])

    def check_environment(self, r, origin=PANEL_ORIGIN):
        env = r["environment"]
        self.assertIs(env["desktop"], True)
        self.assertIs(env["installed"], True)
        self.assertEqual(env["shellApi"], "function")
        self.assertEqual(env["ownOrigin"], origin)
        # The bridge defines its two globals and nothing else.
        self.assertEqual(env["extraGlobals"], sorted(SHELL_GLOBALS))


class RealPanel(unittest.TestCase, Checks):
    """The installed bridge with the shell's real page API and a private speech server."""

    def run_scenario(self, scenario, reports=1, native="yes", **shell_args):
        shell = self.enterContext(
            start(panel_url(scenario=scenario, api="real", native=native), **shell_args))
        found, _ = panel_reports(reports)
        for r in found:
            self.assertEqual(r["scenario"], scenario)
            self.check_environment(r)
        return shell, found

    def test_scenarios_pongs_and_speech(self):
        table = [
            # Ping, then speak, stop and ping: each ping answered; the stop cuts the speech.
            ("basic", 2, [speak("سلام", rate="25.00")], False),
            # The speak and ping that meet the pending probe are dropped; the later speak is not.
            ("pending", 1, [speak("after the probe")], True),
            # A stop before the probe and one during it send nothing; nothing is spoken.
            ("stop-first", 1, [], False),
        ]
        for scenario, pongs, expected, last_heard in table:
            with self.subTest(scenario=scenario):
                shell, (r,) = self.run_scenario(scenario)
                self.check_panel(r, pongs)
                heard(shell, expected, last_heard)
                if not expected:
                    self.assertEqual(shell.spoken(), [])
                if scenario == "stop-first":
                    self.assertEqual(r["observed"]["callsBeforeProbe"], 0)
                shell.kill()

    def test_a_screen_readers_queue_survives_the_panels_speech_and_stop(self):
        shell = self.enterContext(start(panel_url(scenario="basic", api="real")))
        # The reader's first message stays "speaking" and its second waits, well before the
        # page speaks: the page first pings and waits for the pong.
        shell.speechd.hold(True)
        reader = ReaderClient(shell.speechd.socket)
        self.addCleanup(reader.close)
        self.assertTrue(reader.speak("reader one"))
        self.assertTrue(reader.speak("reader two"))
        (r,), _ = panel_reports(1)
        self.check_panel(r, 2)
        shell.speechd.hold(False)
        shell.speechd.wait_for(lambda m: any(x.text == "reader two" and x.done for x in m))
        # The panel's sentence waited behind the reader's messages and its stop took it away:
        # nothing of the panel's comes before a third message of the reader.
        self.assertTrue(reader.speak("reader three"))
        spoken = shell.speechd.wait_for(
            lambda m: any(x.text == "reader three" and x.done for x in m))
        self.assertEqual([(m.text, m.done) for m in spoken],
                         [("reader one", True), ("reader two", True), ("reader three", True)])

    def test_edge_messages_reach_the_server_with_cut_language_and_rate(self):
        shell, (r,) = self.run_scenario("edge")
        self.check_panel(r, 1)
        # The lone high surrogate left by a cut reaches the server as U+FFFD, after the 199
        # whole pairs before it.
        expected = [
            speak("a" * 400), speak("b" * 389), speak("x" + "\U0001f600" * 199 + "\ufffd"),
            speak("padded"), speak("lang number"),
            speak("lang empty", language=None), speak("lang en", language="en"),
            speak("lang null"), speak("lang lines", language="en"), speak("lang blank"),
            speak("rate 2", rate="100.00"), speak("rate above 2"), speak("rate 0"),
            speak("rate negative"), speak("rate string"), speak("rate NaN"),
            speak("rate infinity"), speak("rate half", rate="-50.00"),
            speak("rate tiny", rate="-90.00"), speak("-5 degrees"),
        ]
        heard(shell, expected, True)

    def test_frames_on_trusted_origins_are_answered_and_heard(self):
        shell = self.enterContext(start(panel_url(scenario="frames", api="real")))
        (panel,), seen = panel_reports(1, timeout=60)
        self.check_panel(panel, 1)
        frames = {r["label"]: r for r in seen if r.get("page") == "frame"}
        # Frames report after their own settle time; the top page waits four of them.
        while len(frames) < 7:
            r = NET.reports_until(lambda r: r.get("page") == "frame")[-1]
            frames[r["label"]] = r
        for f in panel["frames"]:
            with self.subTest(frame=f["label"]):
                r = frames[f["label"]]
                self.assertEqual(r["errors"], [])
                obs = r["observed"]
                self.assertEqual(len(obs["pongs"]), 1 if f["trusted"] else 0)
                for p in obs["pongs"]:
                    self.assertEqual(p, {"origin": PANEL_ORIGIN, "keys": ["type"]})
                self.assertEqual(obs["pongFromParent"], r["expected"]["pongFromParent"])
                self.assertFalse(obs["bridgeInFrame"])
                self.assertFalse(obs["shellApiInFrame"])
        self.assertEqual(frames["sandboxed"]["observed"]["origin"], "null")
        # The four trusted frames speak in whichever order they load; each speak cancels the one
        # before it, and the last is spoken to its end.
        frames = [speak("frame:" + label) for label in ("sub", "deep", "domain", "localhost")]
        spoken = shell.speechd.wait_for(lambda m: m and m[-1].done)
        for message in spoken:
            self.assertIn((message.text, message.language, message.rate), frames)
        self.assertEqual(len({m.text for m in spoken}), len(spoken))

    def test_a_reload_starts_a_fresh_document(self):
        shell, (first, second) = self.run_scenario("reload", reports=2)
        self.assertEqual([first["observed"]["phase"], second["observed"]["phase"]], [1, 2])
        for r in (first, second):
            self.check_panel(r, 1)
        self.assertEqual(shell.spoken(), [])

    def test_without_a_speech_server_nothing_answers_and_nothing_is_spoken(self):
        # The run's socket has no server behind it, and the speech library may not start one.
        for scenario in ("basic", "pending"):
            with self.subTest(scenario=scenario):
                shell, (r,) = self.run_scenario(scenario, native="no", speech=False)
                self.check_panel(r, 0)
                shell.kill()

    def test_a_panel_on_localhost_is_refused_by_the_shell(self):
        # The bridge trusts its own origin, but the permission check refuses tts_available for
        # https://localhost, so the probe ends unavailable: no pong and no speech.
        shell = self.enterContext(start(
            "https://localhost/bridge/panel.html?" + urllib.parse.urlencode(
                {"scenario": "basic", "api": "real", "native": "no", "settle": SETTLE})))
        (r,), _ = panel_reports(1)
        self.check_panel(r, 0, origin="https://localhost")
        self.check_environment(r, origin="https://localhost")
        self.assertEqual(shell.spoken(), [])

    def test_the_bridge_installed_twice_changes_nothing(self):
        home = program.new_home()
        script = os.path.join(home, "bridge-again.js")
        with open(script, "w", encoding="utf-8") as f:
            f.write(bridge_text())
        NET.drain()
        shell = self.enterContext(program.Program(
            DISPLAY, name="velmo-shell-probe", home=home, extra_env={
                "VELMO_PROBE_URL": panel_url(scenario="basic", api="real"),
                "VELMO_PROBE_SCRIPT": script}))
        (r,), _ = panel_reports(1)
        self.check_environment(r)
        self.check_panel(r, 2)
        heard(shell, [speak("سلام", rate="25.00")], False)


class BridgeCopies(unittest.TestCase, Checks):
    """Copies of the bridge in child frames, each with a fake page API, in one window."""

    RUNS = [
        # scenario, api, pongs, calls
        ("basic", "fake-yes", 2, [
            ("tts_available", {}),
            ("tts_speak", {"text": "سلام", "lang": "fa-IR", "rate": 1.25}),
            ("tts_stop", {})]),
        ("basic", "fake-no", 0, [("tts_available", {})]),
        ("basic", "fake-zero", 0, [("tts_available", {})]),
        ("basic", "fake-reject", 0, [("tts_available", {})]),
        ("basic", "fake-throw", 0, [("tts_available", {})]),
        ("basic", "fake-nothen", 0, [("tts_available", {})]),
        ("basic", "none", 0, []),
        ("pending", "fake-yes", 1, [("tts_available", {}),
                                    ("tts_speak", {"text": "after the probe", "lang": "fa-IR",
                                                   "rate": 1})]),
        ("stop-first", "fake-yes", 1, [("tts_available", {}), ("tts_stop", {})]),
        ("edge", "fake-yes", 1, None),
        # An opaque document trusts its own "null" messages and gets its pongs with target "*".
        ("basic", "fake-yes", 2, None, "sandbox"),
    ]

    @classmethod
    def setUpClass(cls):
        runs = ",".join(":".join(run[:2] + run[4:]) for run in cls.RUNS)
        cls.shell = cls.enterClassContext(start("/bridge/copy.html?" + urllib.parse.urlencode(
            {"runs": runs, "settle": SETTLE})))
        found, _ = panel_reports(len(cls.RUNS), timeout=90)
        cls.reports = {(r["scenario"], r["api"]["mode"],
                        "sandbox" if r["environment"]["ownOrigin"] == "null" else None): r
                       for r in found}

    def test_probe_answers_and_calls(self):
        for scenario, api, pongs, calls, *sandbox in self.RUNS:
            with self.subTest(scenario=scenario, api=api, sandbox=sandbox):
                r = self.reports[(scenario, api, sandbox[0] if sandbox else None)]
                self.check_panel(r, pongs, origin="null" if sandbox else PANEL_ORIGIN)
                observed = [(c["command"], c["args"]) for c in r["observed"]["calls"]]
                if calls is not None:
                    self.assertEqual(observed, calls)
                # The page's own table of expected calls agrees, the probe made once.
                self.assertEqual(r["observed"]["calls"], r["expected"]["calls"])
                self.assertEqual([c for c, _ in observed].count("tts_available"),
                                 1 if api != "none" else 0)

    def test_fake_answers_never_reach_the_speech_server(self):
        self.assertEqual(self.shell.spoken(), [])


if __name__ == "__main__":
    unittest.main()
