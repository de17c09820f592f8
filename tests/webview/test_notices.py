"""Every notice of the shell as the voter gets it: its texts read back through AT-SPI, as a screen
reader reads them, in Persian and in English and each part in its own language, compared with the
program's own texts; the notice's text drawn on the screen (a screenshot of its text area is not
blank); the keyboard on its main action, which Enter carries out; Tab going round the notice's
buttons. The find bar's close button has a name and "no match" is told."""

import json
import os
import signal
import subprocess
import sys
import tempfile
import unittest
import warnings

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from velmo_harness import accessibility  # noqa: E402

accessibility.use_system_python()

from velmo_harness import build, program, window_module  # noqa: E402
from velmo_harness.accessibility import descendants, looking, text, window_nodes  # noqa: E402
from velmo_harness.window_module import DISPLAY, NET, PAGES  # noqa: E402
PANEL = "https://panel.velmo.test/recovery/panel.html"
CONVERT = "/usr/bin/convert"
# The colour of the hang notice's focus ring.
FOCUS_RING = "#3584e4"


def squeeze(words):
    return " ".join(words.split())


def setUpModule():
    global BUSES, Atspi, TEXTS
    out = subprocess.run([build.binary("velmo_notice_texts")], capture_output=True, check=True)
    TEXTS = json.loads(out.stdout)
    window_module.setUpModule()
    BUSES = accessibility.AccessibilityBuses(DISPLAY)
    unittest.addModuleCleanup(BUSES.close)
    Atspi = accessibility.atspi()


def language(node):
    """The "language" text attribute at the start of a node's text, as a reader asks for it."""
    with warnings.catch_warnings():
        # Debian 12's AT-SPI marks the calls deprecated for successors that its bindings do not
        # offer yet.
        warnings.simplefilter("ignore", DeprecationWarning)
        attributes = dict(Atspi.Text.get_default_attributes(node) or {})
        attributes.update(Atspi.Text.get_text_attributes(node, 0)[0] or {})
    return attributes.get("language")


class Reading(unittest.TestCase):
    def start(self, **env):
        extra = BUSES.program_env()
        extra.update(env)
        return self.enterContext(program.Program(DISPLAY, name="velmo-shell-probe",
                                                 extra_env=extra))

    def app(self, shell):
        app = build.wait_for(looking(lambda: accessibility.application(shell.pid)), timeout=60)
        self.assertIsNotNone(app, "the program never appeared on the accessibility bus: "
                             + shell.stderr())
        return app

    def find(self, root, predicate, what, timeout=40, walk=descendants):
        def look():
            for node in walk(root):
                if predicate(node):
                    return node
            return None
        found = build.wait_for(looking(look), timeout=timeout)
        if found is None:
            seen = [(n.get_role_name(), n.get_name()) for n in window_nodes(root)]
            self.fail("%s never appeared; the window has %r" % (what, seen))
        return found

    def screenshot(self):
        path = os.path.join(tempfile.mkdtemp(prefix="velmo-shot-"), "screen.png")
        subprocess.run(["import", "-window", "root", path], env=DISPLAY.env, check=True)
        self.addCleanup(os.unlink, path)
        return path

    def assert_drawn(self, shot, node, what):
        """The node's box on the screen holds drawn text: several colours (glyphs are drawn with
        their edges smoothed), not one plain background."""
        box = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
        self.assertGreater(box.width * box.height, 0, what)
        colours = subprocess.run(
            [CONVERT, shot, "-crop", "%dx%d+%d+%d" % (box.width, box.height, box.x, box.y),
             "-format", "%k", "info:"], capture_output=True, text=True, check=True).stdout
        self.assertGreater(int(colours.split()[0]), 8, "%s is blank on the screen" % what)

    def ring_pixels(self, shot, node):
        """How many pixels of the notice's focus ring colour lie in a band around the node."""
        box = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
        grow = 5
        count = subprocess.run(
            [CONVERT, shot, "-crop", "%dx%d+%d+%d" % (box.width + 2 * grow, box.height + 2 * grow,
                                                   box.x - grow, box.y - grow),
             "+repage", "-fill", "black", "+opaque", FOCUS_RING, "-fill", "white", "-opaque",
             FOCUS_RING, "-format", "%[fx:int(mean*w*h+0.5)]", "info:"],
            capture_output=True, text=True, check=True).stdout
        return int(count)

    # -- The page notices ------------------------------------------------------------------

    def read_page_notice(self, shell, kind):
        page = TEXTS["pages"][kind]
        app = self.app(shell)
        document = self.find(app, lambda n: n.get_role() == Atspi.Role.DOCUMENT_WEB and
                             n.get_name() == page["fa"]["title"], "the %s notice" % kind)
        focused = self.find(document, lambda n: n.get_role() != Atspi.Role.DOCUMENT_WEB and
                            n.get_state_set().contains(Atspi.StateType.FOCUSED),
                            "the focus in the %s notice" % kind)
        # The whole text, Persian then English, as a reader goes through it.
        parts = [page[lang][key] for lang in ("fa", "en") for key in ("title", "body", "button")]
        self.assertEqual(text(document), squeeze(" ".join(parts)))
        # Each heading in its own language.
        headings = [(n.get_name(), n.get_object_locale()) for n in descendants(document)
                    if n.get_role() == Atspi.Role.HEADING]
        self.assertEqual(headings, [(page["fa"]["title"], "fa"), (page["en"]["title"], "en")])
        # The focus is on the Persian button, whose description gives the title and the reason
        # in both languages, its own first.
        self.assertEqual((focused.get_role(), squeeze(focused.get_name())),
                         (Atspi.Role.LINK, page["fa"]["button"]))
        self.assertEqual(squeeze(focused.get_description()), squeeze(" ".join(
            [page["fa"]["title"], page["fa"]["body"], page["en"]["title"], page["en"]["body"]])))
        shot = self.screenshot()
        for node in descendants(document):
            if node.get_role() in (Atspi.Role.HEADING, Atspi.Role.PARAGRAPH, Atspi.Role.LINK):
                self.assert_drawn(shot, node, "%r" % node.get_name())
        return document, focused

    def press(self, shell, *keys):
        wid = shell.window_id()
        DISPLAY.run("xdotool", "windowactivate", "--sync", wid)
        for key in keys:
            DISPLAY.run("xdotool", "key", "--clearmodifiers", key)

    def test_the_unreachable_notice(self):
        NET.pause(443)
        try:
            shell = self.start(VELMO_PROBE_URL=PANEL)
            self.read_page_notice(shell, "unreachable")
        finally:
            NET.resume(443)

    def test_the_outside_unreachable_notice(self):
        NET.route("/notices/go-outside.html", lambda request: (
            200, {"Content-Type": "text/html"},
            b"<script>location.href = 'https://outside.test:8443/drop';</script>"))
        NET.pause(8443)
        try:
            shell = self.start(VELMO_PROBE_URL="https://panel.velmo.test/notices/go-outside.html")
            self.read_page_notice(shell, "outside-unreachable")
        finally:
            NET.resume(8443)

    def test_the_stopped_notice_and_its_keys(self):
        NET.drain()
        shell = self.start(VELMO_PROBE_URL=PANEL)
        NET.reports_until(lambda r: r.get("kind") == "panel")
        for stop in range(3):
            for pid in build.wait_for(shell.web_processes):
                os.kill(pid, signal.SIGKILL)
            if stop < 2:
                NET.reports_until(lambda r: r.get("kind") == "panel")
        document, focused = self.read_page_notice(shell, "stopped")
        page = TEXTS["pages"]["stopped"]
        # Tab goes from the Persian button to the English one and back, never to nothing.
        expected = [page["en"]["button"], page["fa"]["button"], page["en"]["button"]]
        for name in expected:
            self.press(shell, "Tab")
            now = self.find(document, lambda n: n.get_state_set().contains(
                Atspi.StateType.FOCUSED) and squeeze(n.get_name()) == name,
                "the focus on %r after Tab" % name, timeout=10)
            self.assertEqual(now.get_role(), Atspi.Role.LINK)
        # Enter on a button loads the panel again.
        NET.drain()
        self.press(shell, "Return")
        NET.reports_until(lambda r: r.get("kind") == "panel")

    # -- The hang notice -------------------------------------------------------------------

    def test_the_hang_notice(self):
        hang = TEXTS["hang"]
        with open(os.path.join(PAGES, "trust", "spin.html"), "rb") as f:
            body = f.read().replace(b"SPINS", b"true")
        NET.route("/notices/spin", lambda request: (200, {"Content-Type": "text/html"}, body))
        shell = self.start(VELMO_PROBE_URL="https://panel.velmo.test/notices/spin")
        app = self.app(shell)
        title = squeeze(hang["fa"]["title"] + " " + hang["en"]["title"])
        def shown(n):
            return n.get_role() in (Atspi.Role.DIALOG, Atspi.Role.ALERT) and \
                n.get_state_set().contains(Atspi.StateType.SHOWING) and \
                squeeze(n.get_name()) == title
        notice = self.find(app, shown, "the hang notice", timeout=60, walk=window_nodes)
        labels = [n for n in window_nodes(notice) if n.get_role() == Atspi.Role.LABEL]
        buttons = [n for n in window_nodes(notice) if n.get_role() == Atspi.Role.PUSH_BUTTON]
        # The labels say the title and the reason in full, each in its language, on screen too.
        said = [(squeeze(text(n)), n.get_object_locale(), language(n)) for n in labels]
        expected = [(hang[lang][key], lang, lang) for lang in ("fa", "en")
                    for key in ("title", "body")]
        self.assertEqual(said, expected)
        shot = self.screenshot()
        for label in labels:
            self.assert_drawn(shot, label, "%r" % text(label))
        # The buttons are named in both languages with no separator; "reload" has the focus and
        # is described by the reason, and the titles label the notice.
        names = [squeeze(b.get_name()) for b in buttons]
        self.assertEqual(names, [squeeze(hang["fa"][k] + " " + hang["en"][k])
                                 for k in ("wait", "reload")])
        wait, reload = buttons
        reason = squeeze(hang["fa"]["body"] + " " + hang["en"]["body"])
        self.assertEqual(squeeze(reload.get_description()), reason)
        self.assertTrue(reload.get_state_set().contains(Atspi.StateType.FOCUSED))

        def targets(node, kind):
            return [squeeze(text(t)) for r in node.get_relation_set()
                    if r.get_relation_type() == kind
                    for t in (r.get_target(i) for i in range(r.get_n_targets()))]
        self.assertEqual(targets(reload, Atspi.RelationType.DESCRIBED_BY),
                         [hang["fa"]["body"], hang["en"]["body"]])
        self.assertEqual(targets(notice, Atspi.RelationType.LABELLED_BY),
                         [hang["fa"]["title"], hang["en"]["title"]])
        # Tab goes round the two buttons, never to the frozen page, and the focused one has a
        # ring around it that the other has not.
        for button in (wait, reload, wait):
            self.press(shell, "Tab")
            self.assertTrue(build.wait_for(looking(lambda: button.get_state_set().contains(
                Atspi.StateType.FOCUSED)), timeout=10), "Tab left the notice's buttons")
        ring = lambda button: self.ring_pixels(self.screenshot(), button)  # noqa: E731
        self.assertTrue(build.wait_for(lambda: ring(wait) > 100, timeout=10),
                        "no focus ring around the focused button")
        self.assertLess(ring(reload), 20)
        self.press(shell, "Tab")
        # Enter on the default button reloads: the page is asked for again.
        self.assertTrue(build.wait_for(looking(lambda: reload.get_state_set().contains(
            Atspi.StateType.FOCUSED)), timeout=10))
        before = len([q for q in NET.requests if q["path"] == "/notices/spin"])
        self.press(shell, "Return")
        self.assertTrue(build.wait_for(lambda: len(
            [q for q in NET.requests if q["path"] == "/notices/spin"]) > before, timeout=30),
            "Enter on the hang notice did not load the page again")

    # -- The find bar ----------------------------------------------------------------------

    def test_the_find_bar_names_its_close_button_and_tells_no_match(self):
        find = TEXTS["find"]
        shell = self.start()
        app = self.app(shell)
        self.press(shell, "ctrl+f")
        entry_name = " ".join(find["entry"])
        entry = self.find(app, lambda n: n.get_role() in (Atspi.Role.ENTRY, Atspi.Role.TEXT) and
                          n.get_name() == entry_name, "the find entry", walk=window_nodes)
        close = self.find(app, lambda n: n.get_role() == Atspi.Role.PUSH_BUTTON and
                          n.get_name() == " ".join(find["close"]), "the find bar's close button",
                          walk=window_nodes)
        self.assertTrue(close.get_state_set().contains(Atspi.StateType.SHOWING))
        self.press(shell, "q", "z", "x", "q")
        no_match = " ".join(find["no_match"])
        status = self.find(app, lambda n: n.get_role() == Atspi.Role.STATUS_BAR and
                           n.get_name() == no_match and
                           n.get_state_set().contains(Atspi.StateType.SHOWING), "no match",
                           walk=window_nodes)
        self.assertEqual(text(status), no_match)
        self.assertEqual(entry.get_description(), no_match)
        # Closing the bar through its button, as a reader's user does it.
        self.assertTrue(Atspi.Action.do_action(close, 0))
        self.assertTrue(build.wait_for(looking(lambda: not entry.get_state_set().contains(
            Atspi.StateType.SHOWING)), timeout=10))


if __name__ == "__main__":
    unittest.main()
