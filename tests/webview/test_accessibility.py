"""A screen reader's view of the demo panel: the program's demo build, with WebKit's web-process
sandbox on as always, on a session bus of the module's own with the AT-SPI bus on it, read and
pressed through AT-SPI as a screen reader does it. The document, its headings, its text in the
right language, its buttons, its live status lines and its named progress bar must be there, and
pressing a button through AT-SPI's action interface must do what a click does."""

import os
import sys
import unittest
import warnings

# python3-gi serves Debian's own interpreter. When the test command runs the tests with another
# one (a version manager's, say), this module runs itself again under Debian's.
SYSTEM_PYTHON = "/usr/bin/python3"
try:
    import gi
except ImportError:
    if os.path.realpath(sys.executable) != os.path.realpath(SYSTEM_PYTHON) and \
            os.access(SYSTEM_PYTHON, os.X_OK):
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, "-u"] + sys.argv)
    raise

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from velmo_harness import build, processes, program, window_module  # noqa: E402
from velmo_harness.accessibility import (  # noqa: E402
    AccessibilityBuses, attribute, descendants, looking, pump, text)
from velmo_harness.window_module import DISPLAY  # noqa: E402

gi.require_version("Atspi", "2.0")
from gi.repository import GLib  # noqa: E402

TITLE = "نمایش پنل رأی‌گیری ولمو"
SENTENCE_EN = "Hello! This is the Velmo voting program."
INSTALLER_SIZE = 384 * 1024


EVENTS = []


def setUpModule():
    global BUSES, Atspi
    window_module.setUpModule()
    BUSES = AccessibilityBuses(DISPLAY)
    from gi.repository import Atspi
    # A call that the program does not answer fails the test instead of holding it.
    Atspi.set_timeout(10000, 20000)
    # A reader listens for changes; only then does the bus bring them to this process, which
    # keeps its view of the tree up to date from them (and the test looks at what was said).
    global LISTENER
    LISTENER = Atspi.EventListener.new(EVENTS.append)
    for kind in ("object:children-changed", "object:text-changed", "object:property-change",
                 "object:state-changed"):
        LISTENER.register(kind)


def tearDownModule():
    BUSES.close()


class ScreenReader(unittest.TestCase):
    """One run of the program that every test reads; the tests that press buttons come last."""

    @classmethod
    def setUpClass(cls):
        home = program.new_home()
        # The harness runs programs without a session bus and with GTK's accessibility bridge
        # switched off; here the program gets both, as on a desktop with a screen reader.
        cls.shell = program.Program(DISPLAY, name="velmo-voting-demo", home=home,
                                    extra_env=dict(BUSES.env, NO_AT_BRIDGE=None))

        def application():
            pump()
            desktop = Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(i)
                if app is not None and app.get_process_id() == cls.shell.proc.pid:
                    return app
            if cls.shell.proc.poll() is not None:
                raise AssertionError("the program ended: " + cls.shell.stderr())
            return None

        cls.app = build.wait_for(looking(application), timeout=60)
        if cls.app is None:
            cls.shell.kill()
            raise AssertionError("the program never appeared on the accessibility bus")

        # The page stays as it is, until a test presses a button, once the two status lines
        # that it fills by itself have their answers.
        def ready_document():
            for node in descendants(cls.app):
                if node.get_role() == Atspi.Role.DOCUMENT_WEB and node.get_name() == TITLE:
                    answers = [(cls.by_id(node, "identity"), "io.velmo.desktop.voting"),
                               (cls.by_id(node, "tts-available"), "Speech is available")]
                    if all(line is not None and words in text(line) for line, words in answers):
                        return node
            return None

        cls.document = build.wait_for(looking(ready_document), timeout=60)
        if cls.document is None:
            cls.shell.kill()
            raise AssertionError("the demo panel's document never appeared")

    @classmethod
    def tearDownClass(cls):
        cls.shell.kill()

    @staticmethod
    def by_id(root, element_id):
        for node in descendants(root):
            if attribute(node, "id") == element_id:
                return node
        return None

    def node(self, element_id):
        pump()
        found = self.by_id(self.document, element_id)
        self.assertIsNotNone(found, element_id)
        return found

    def of_role(self, role):
        pump()
        return [n for n in descendants(self.document) if n.get_role() == role]

    def test_a_the_document_is_the_sandboxed_pages(self):
        self.assertEqual(attribute(self.document, "toolkit"), "WebKitGTK")
        # The page is Persian: its main part says so to the reader.
        main = [n for n in descendants(self.document) if attribute(n, "tag") == "main"]
        self.assertEqual([n.get_object_locale() for n in main], ["fa"])
        # The page the reader sees is drawn by web processes in a sandbox of their own: each in
        # a mount namespace other than the program's, and the sandbox reaches the accessibility
        # bus through a proxy that WebKit starts for it.
        mine = os.readlink("/proc/%d/ns/mnt" % self.shell.proc.pid)
        web = self.shell.web_processes()
        self.assertTrue(web)
        for pid in web:
            self.assertNotEqual(os.readlink("/proc/%d/ns/mnt" % pid), mine)
        names = [processes.command_name(pid) for pid in self.shell.descendants()]
        self.assertIn("xdg-dbus-proxy", names)

    def test_a_the_main_part_has_the_focus_named_by_the_heading(self):
        # As the page appears its main part, named by its heading, takes the focus: a screen
        # reader reads the page's title from it.
        main = [n for n in descendants(self.document) if attribute(n, "tag") == "main"]
        self.assertEqual(" ".join(main[0].get_name().split()),
                         "نمایش پنل رأی‌گیری ولمو Velmo voting panel: demo")
        self.assertTrue(main[0].get_state_set().contains(Atspi.StateType.FOCUSED))

    def test_b_headings_in_order_with_their_levels_and_languages(self):
        headings = [(attribute(h, "level"), h.get_name()) for h in self.of_role(Atspi.Role.HEADING)]
        self.assertEqual(headings, [
            ("1", "نمایش پنل رأی‌گیری ولمو Velmo voting panel: demo"),
            ("2", "برنامه The program"),
            ("2", "گفتار Speech"),
            ("2", "به‌روزرسانی Update"),
        ])

    def test_c_text_is_read_in_its_own_language(self):
        paragraphs = self.of_role(Atspi.Role.PARAGRAPH)
        by_start = {text(p): p for p in paragraphs}
        cases = [
            ("این صفحه نمایشی است", "fa"),
            ("This page is a demo", "en"),
            ("یک نصب‌کنندهٔ ساختگی", "fa"),
            ("A generated installer", "en"),
        ]
        for start, locale in cases:
            with self.subTest(paragraph=start):
                found = [p for key, p in by_start.items() if key.startswith(start)]
                self.assertEqual(len(found), 1, list(by_start))
                self.assertEqual(found[0].get_object_locale(), locale)
        # Inside a Persian paragraph, a command's name is read as the English it is.
        names = {text(n): n.get_object_locale() for n in descendants(self.document)
                 if attribute(n, "tag") == "code"}
        self.assertEqual(names.get("velmo_update_install"), "en", names)

    def test_d_buttons_can_be_pressed(self):
        buttons = {attribute(b, "id"): b for b in self.of_role(Atspi.Role.PUSH_BUTTON)
                   if attribute(b, "id")}
        cases = [
            ("speak-bridge", "گفتن از راه پل Speak through the bridge (postMessage)"),
            ("speak-direct", "گفتن مستقیم Speak directly (tts_speak)"),
            ("stop", "توقف گفتار Stop speech (tts_stop)"),
            ("stream", "فرستادن نصب‌کنندهٔ نمایشی Stream the demo installer"),
        ]
        self.assertEqual(sorted(buttons), sorted(c[0] for c in cases))
        for element_id, name in cases:
            with self.subTest(button=element_id):
                button = buttons[element_id]
                self.assertEqual(" ".join(button.get_name().split()), name)
                self.assertIn("Action", button.get_interfaces())
                with warnings.catch_warnings():
                    # Debian 12's AT-SPI marks the call deprecated for a successor that its
                    # bindings do not offer yet.
                    warnings.simplefilter("ignore", DeprecationWarning)
                    actions = [Atspi.Action.get_action_name(button, i)
                               for i in range(Atspi.Action.get_n_actions(button))]
                self.assertIn("press", actions)
                self.assertTrue(button.get_state_set().contains(Atspi.StateType.FOCUSABLE))

    def test_e_status_lines_are_polite_live_regions_and_the_bar_has_a_name(self):
        for element_id in ("identity", "tts-available", "speech-status", "update-status"):
            with self.subTest(line=element_id):
                line = self.node(element_id)
                self.assertEqual(line.get_role(), Atspi.Role.STATUS_BAR)
                self.assertEqual(attribute(line, "live"), "polite")
                self.assertEqual(attribute(line, "atomic"), "true")
        bar = self.node("progress")
        self.assertEqual(bar.get_role(), Atspi.Role.PROGRESS_BAR)
        self.assertEqual(" ".join(bar.get_name().split()), "دریافت نصب‌کننده Installer received")

    def press(self, element_id):
        button = self.node(element_id)
        self.assertTrue(Atspi.Action.do_action(button, 0))

    def announced(self, since, element_id):
        """The text of what the live region `element_id` has gained since event number `since`,
        as the events that a reader acts on tell it."""
        pump()
        said = []
        for event in EVENTS[since:]:
            if not event.type.startswith("object:children-changed:add"):
                continue
            try:
                if attribute(event.source, "id") == element_id and \
                        attribute(event.source, "container-live") == "polite":
                    said.append(text(event.any_data))
            except GLib.Error:
                # A node that was replaced again before the test looked at it.
                continue
        return " ".join(said)

    def busy_changes(self, since, element_id):
        changes = []
        for event in EVENTS[since:]:
            if event.type == "object:state-changed:busy":
                try:
                    if attribute(event.source, "id") == element_id:
                        changes.append(event.detail1)
                except GLib.Error:
                    continue
        return changes

    def wait_for_line(self, element_id, words):
        def settled():
            said = text(self.node(element_id))
            return said if all(w in said for w in words) else None
        said = build.wait_for(looking(settled), timeout=30)
        self.assertTrue(said, "%s never said %r: %r" % (element_id, words,
                                                         text(self.node(element_id))))
        return said

    def test_f_pressing_through_the_action_interface_acts_as_a_click(self):
        seen = len(EVENTS)
        self.press("speak-direct")
        self.wait_for_line("speech-status", ["tts_speak is saying: " + SENTENCE_EN])
        # The result is announced: the line, a polite live region, tells the reader of the
        # sentence it now holds.
        self.assertIn("tts_speak is saying: " + SENTENCE_EN, self.announced(seen, "speech-status"))
        said = self.shell.speechd.wait_for(lambda m: any(x.text == SENTENCE_EN for x in m))
        self.assertIn((SENTENCE_EN, "en", "0.00"), [(x.text, x.language, x.rate) for x in said])
        self.press("stop")
        self.wait_for_line("speech-status", ["tts_stop: speech stopped."])

        # The installer streams in pieces; the bar's value, as a reader hears it, reaches the
        # whole, and the settled line names the file.
        seen = len(EVENTS)
        self.press("stream")
        installer = os.path.join(self.shell.tmp, "velmo-update", "velmo-demo.deb")
        self.wait_for_line("update-status", ["All %d bytes written to" % INSTALLER_SIZE,
                                             installer])
        # While the pieces arrive the line is busy, so a reader waits and announces only the
        # settled result.
        def settled():
            changes = self.busy_changes(seen, "update-status")
            return changes if changes[-1:] == [0] else None
        changes = build.wait_for(looking(settled))
        self.assertTrue(changes and changes[0] == 1, changes)
        self.assertFalse(self.node("update-status").get_state_set().contains(
            Atspi.StateType.BUSY))
        self.assertIn(installer, self.announced(seen, "update-status"))
        bar = self.node("progress")
        self.assertEqual((Atspi.Value.get_current_value(bar), Atspi.Value.get_maximum_value(bar)),
                         (100.0, 100.0))
        self.assertEqual(os.path.getsize(installer), INSTALLER_SIZE)
        # The English half of the settled line is read in English.
        english = [n for n in descendants(self.node("update-status"))
                   if text(n).startswith("All %d bytes" % INSTALLER_SIZE)]
        self.assertTrue(english)
        self.assertEqual(english[-1].get_object_locale(), "en")

    def test_g_tab_goes_round_the_buttons(self):
        # Every Tab lands on a button, in order, and the one after the last comes round to the
        # first: none stops on nothing.
        order = ["speak-bridge", "speak-direct", "stop", "stream"]
        DISPLAY.run("xdotool", "windowactivate", "--sync", self.shell.window_id())
        for element_id in order + order[:1]:
            DISPLAY.run("xdotool", "key", "--clearmodifiers", "Tab")
            focused = build.wait_for(looking(lambda: self.node(element_id).get_state_set()
                                             .contains(Atspi.StateType.FOCUSED)), timeout=10)
            self.assertTrue(focused, "Tab did not land on %s" % element_id)


if __name__ == "__main__":
    unittest.main()
