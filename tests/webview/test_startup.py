"""Start-up and the main window, with the program as built, in a real window."""

import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

harness.enter_namespace()

TITLE = "\u0631\u0623\u06cc\u200c\u06af\u06cc\u0631\u06cc"


harness.share_network_and_display(globals())


def xprop(shell, *props):
    return DISPLAY.run("xprop", "-id", shell.window_id(), *props)


def inner_size(shell):
    out = DISPLAY.run("xwininfo", "-id", shell.window_id())
    width = int(re.search(r"Width: (\d+)", out).group(1))
    height = int(re.search(r"Height: (\d+)", out).group(1))
    return width, height


class MainWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        NET.redirect("/start", "/startup/plain.html")
        cls.shell = harness.Shell(DISPLAY)
        cls.report = NET.reports_until(lambda r: r.get("kind") == "plain")[-1]

    @classmethod
    def tearDownClass(cls):
        cls.shell.kill()

    def test_title_is_the_eight_code_points(self):
        out = xprop(self.shell, "-notype", "_NET_WM_NAME")
        title = re.search(r'_NET_WM_NAME = "(.*)"', out).group(1)
        self.assertEqual(title, TITLE)
        self.assertEqual(len(title.encode("utf-8")), 17)

    def test_opens_maximized(self):
        state = harness.wait_for(lambda: "MAXIMIZED_HORZ" in xprop(self.shell, "_NET_WM_STATE")
                         and xprop(self.shell, "_NET_WM_STATE"))
        self.assertIn("_NET_WM_STATE_MAXIMIZED_VERT", state)
        self.assertIn("_NET_WM_STATE_MAXIMIZED_HORZ", state)

    def test_minimum_size_and_icon(self):
        hints = xprop(self.shell, "WM_NORMAL_HINTS")
        self.assertIn("program specified minimum size: 480 by 360", hints)
        self.assertNotIn("maximum size", hints)
        icon = xprop(self.shell, "_NET_WM_ICON")
        self.assertIn("Icon (32 x 32)", icon)

    def test_page_api_and_bridge_in_the_panel(self):
        self.assertEqual(self.report["hasShell"], "object")
        self.assertTrue(self.report["desktop"])


class RestoredWindow(unittest.TestCase):
    def test_restored_size_and_minimum_and_exit_status(self):
        NET.redirect("/start", "/startup/plain.html")
        shell = harness.Shell(DISPLAY)
        try:
            wid = shell.window_id()
            harness.wait_for(lambda: "MAXIMIZED_HORZ" in xprop(shell, "_NET_WM_STATE"))
            DISPLAY.run("wmctrl", "-i", "-r", wid, "-b", "remove,maximized_vert,maximized_horz")
            self.assertEqual(harness.wait_for(lambda: inner_size(shell) == (1280, 800) and
                                      inner_size(shell)), (1280, 800))
            # A user cannot make it smaller than the minimum, whatever they ask for.
            DISPLAY.run("xdotool", "windowsize", wid, "100", "100")
            time.sleep(0.5)
            width, height = inner_size(shell)
            self.assertGreaterEqual(width, 480)
            self.assertGreaterEqual(height, 360)
            shell.close()
            self.assertEqual(shell.wait(), 0)
        finally:
            shell.kill()


class PanelAddress(unittest.TestCase):
    def test_default_address_is_requested(self):
        before = len(NET.requests)
        NET.route("/app/voting", lambda req: (200, {"Content-Type": "text/html"},
                                              b"<!doctype html><title>panel</title>"))
        shell = harness.Shell(DISPLAY, name="velmo-voting-default-url")
        try:
            hit = harness.wait_for(lambda: [r for r in NET.requests[before:]
                                    if r["path"] == "/app/voting"])
            self.assertTrue(hit, "the default panel address was never requested")
            self.assertEqual(hit[0]["host"], "panel.velmo.example")
            self.assertEqual(hit[0]["scheme"], "https")
            self.assertEqual(hit[0]["query"], "standalone=1")
        finally:
            shell.kill()

    def test_bad_addresses_stop_before_any_window(self):
        cases = [
            ("velmo-voting-no-host", "invalid VELMO_PANEL_URL: host-missing"),
            ("velmo-voting-no-separator",
             "invalid VELMO_PANEL_URL: missing-scheme-non-relative-URL"),
        ]
        for name, message in cases:
            with self.subTest(name=name):
                shell = harness.Shell(DISPLAY, name=name)
                status = shell.wait(20)
                self.assertNotEqual(status, 0)
                self.assertEqual(shell.stderr().strip().splitlines()[-1], message)
                self.assertNotIn(str(shell.proc.pid), DISPLAY.run("wmctrl", "-lp"))

    def test_addresses_without_http_show_the_empty_local_page(self):
        for name in ("velmo-voting-empty-url", "velmo-voting-upper-scheme",
                     "velmo-voting-relative"):
            with self.subTest(name=name):
                before = len(NET.requests)
                shell = harness.Shell(DISPLAY, name=name)
                try:
                    wid = shell.window_id()
                    time.sleep(1.5)
                    shot = os.path.join(shell.home, "shot.png")
                    DISPLAY.run("import", "-window", wid, shot)
                    colours = subprocess.run(
                        ["convert", shot, "-format", "%k", "info:"], capture_output=True,
                        text=True).stdout.strip()
                    # An empty document paints one colour only, and nothing was fetched.
                    self.assertEqual(colours, "1")
                    self.assertEqual(NET.requests[before:], [])
                    shell.close()
                    self.assertEqual(shell.wait(), 0)
                finally:
                    shell.kill()

    def test_no_display_is_a_start_up_failure(self):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        run = subprocess.run([harness.binary("velmo-voting-test")], env=env,
                             capture_output=True, text=True, timeout=30)
        self.assertNotEqual(run.returncode, 0)
        self.assertTrue(run.stderr.startswith("error while running velmo desktop shell: "),
                        run.stderr)


class SiteData(unittest.TestCase):
    def test_cookies_and_local_storage_survive_a_restart(self):
        NET.redirect("/start", "/startup/persist.html")
        home = None
        seen = []
        for _ in range(2):
            shell = harness.Shell(DISPLAY, home=home)
            home = shell.home
            try:
                seen.append(NET.reports_until(lambda r: r.get("kind") == "persist")[-1])
                shell.close()
                self.assertEqual(shell.wait(), 0)
            finally:
                shell.kill()
        self.assertEqual(seen[0]["previous"], {"cookie": "", "local": None})
        self.assertEqual(seen[1]["previous"], {"cookie": "velmo-test=kept", "local": "kept"})
        data = os.path.join(home, "data", "io.velmo.desktop.voting")
        self.assertTrue(os.path.isdir(data))


if __name__ == "__main__":
    unittest.main()
