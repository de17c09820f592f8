"""Start-up and the main window, with the program as built, in a real window."""

import os
import re
import subprocess
import sys
import threading
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from velmo_harness import build, network, program  # noqa: E402
from velmo_harness.window_module import DISPLAY, NET, PAGES, setUpModule  # noqa: E402,F401

TITLE = "\u0631\u0623\u06cc\u200c\u06af\u06cc\u0631\u06cc"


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
        cls.shell = cls.enterClassContext(program.Program(DISPLAY))
        cls.report = NET.reports_until(lambda r: r.get("kind") == "plain")[-1]

    def test_title_is_the_eight_code_points(self):
        out = xprop(self.shell, "-notype", "_NET_WM_NAME")
        title = re.search(r'_NET_WM_NAME = "(.*)"', out).group(1)
        self.assertEqual(title, TITLE)
        self.assertEqual(len(title.encode("utf-8")), 17)

    def test_opens_maximized(self):
        state = build.wait_for(lambda: "MAXIMIZED_HORZ" in xprop(self.shell, "_NET_WM_STATE")
                               and xprop(self.shell, "_NET_WM_STATE"))
        self.assertIn("_NET_WM_STATE_MAXIMIZED_VERT", state)
        self.assertIn("_NET_WM_STATE_MAXIMIZED_HORZ", state)

    def test_minimum_size_and_icon(self):
        hints = xprop(self.shell, "WM_NORMAL_HINTS")
        self.assertIn("program specified minimum size: 480 by 360", hints)
        self.assertNotIn("maximum size", hints)
        # The icon comes once the first page is shown.
        self.assertTrue(build.wait_for(lambda: "Icon (32 x 32)" in xprop(self.shell,
                                                                         "_NET_WM_ICON")))

    def test_page_api_and_bridge_in_the_panel(self):
        self.assertEqual(self.report["hasShell"], "object")
        self.assertTrue(self.report["desktop"])


class SlowFirstPage(unittest.TestCase):
    def test_the_icon_comes_while_the_first_page_is_still_loading(self):
        # The server holds the first page back until the window has its icon: the icon waits for
        # that page only so long.
        release = threading.Event()

        def held(request):
            release.wait(60)
            return 200, {"Content-Type": "text/html"}, b"<!doctype html><title>late</title>"
        NET.route("/startup/held.html", held)
        NET.redirect("/start", "/startup/held.html")
        try:
            with program.Program(DISPLAY) as shell:
                wid = shell.window_id()
                self.assertTrue(build.wait_for(lambda: "Icon (32 x 32)" in DISPLAY.run(
                    "xprop", "-id", wid, "_NET_WM_ICON")), shell.stderr()[-2000:])
        finally:
            release.set()


class RestoredWindow(unittest.TestCase):
    def test_restored_size_and_minimum_and_exit_status(self):
        NET.redirect("/start", "/startup/plain.html")
        with program.Program(DISPLAY) as shell:
            wid = shell.window_id()
            build.wait_for(lambda: "MAXIMIZED_HORZ" in xprop(shell, "_NET_WM_STATE"))
            DISPLAY.run("wmctrl", "-i", "-r", wid, "-b", "remove,maximized_vert,maximized_horz")
            self.assertEqual(build.wait_for(lambda: inner_size(shell) == (1280, 800) and
                                            inner_size(shell)), (1280, 800))
            # A user cannot make it smaller than the minimum, whatever they ask for: the window
            # takes the smallest size it may have.
            DISPLAY.run("xdotool", "windowsize", wid, "100", "100")
            size = build.wait_for(lambda: inner_size(shell) != (1280, 800) and inner_size(shell))
            self.assertEqual(size, (480, 360))
            shell.close()
            self.assertEqual(shell.wait(), 0)


# Reports from every top-level document what it is, and what it holds.
WHERE_AM_I = r"""
window.addEventListener('load', () => {
  fetch('https://panel.velmo.test/report', {method: 'POST', body: JSON.stringify(
      {kind: 'where', href: location.href, text: document.body.innerText,
       children: document.body.children.length})});
});
"""


class PanelAddress(unittest.TestCase):
    """What start-up does with each kind of panel address. Which address is of which kind is the
    start-up unit test's table; the probe build takes an address in place of its own panel
    address, through the same rule."""

    def test_the_products_own_address_is_requested_as_the_build_made_it(self):
        # The address as CMake composed it for the product (the default one: https, the panel
        # host, /app/voting?standalone=1) and as the product itself requests it.
        expected = urllib.parse.urlsplit(os.environ["VELMO_PANEL_URL"])
        if expected.hostname not in network.TEST_HOSTS:
            self.skipTest("the product's panel host %s is not a test host" % expected.hostname)
        before = len(NET.requests)
        NET.route(expected.path, lambda req: (200, {"Content-Type": "text/html"},
                                              b"<!doctype html><title>panel</title>"))
        with program.Program(DISPLAY, name="velmo-voting"):
            hit = build.wait_for(lambda: [r for r in NET.requests[before:]
                                          if r["path"] == expected.path])
            self.assertTrue(hit, "the panel address was never requested")
            self.assertEqual((hit[0]["scheme"], hit[0]["host"], hit[0]["query"]),
                             (expected.scheme, expected.hostname, expected.query))

    def test_a_bad_web_address_stops_before_any_window(self):
        with program.Program(DISPLAY, name="velmo-shell-probe",
                             extra_env={"VELMO_PROBE_PANEL_URL": "http://"}) as shell:
            self.assertEqual(shell.wait(20), 1)
            self.assertEqual(shell.stderr().strip().splitlines()[-1],
                             "invalid VELMO_PANEL_URL: host-missing")
            self.assertEqual(shell.windows(), [])

    def test_an_address_without_http_shows_the_empty_local_page_and_fetches_nothing(self):
        home = program.new_home()
        script = os.path.join(home, "where.js")
        with open(script, "w") as f:
            f.write(WHERE_AM_I)
        before = len(NET.requests)
        # Upper case, so it is no web address for start-up, whatever it looks like.
        with program.Program(DISPLAY, name="velmo-shell-probe", home=home, extra_env={
                "VELMO_PROBE_PANEL_URL": "HTTPS://panel.velmo.test/start",
                "VELMO_PROBE_SCRIPT": script}) as shell:
            r = NET.reports_until(lambda r: r.get("kind") == "where")[-1]
            self.assertEqual((r["href"], r["text"], r["children"]),
                             ("velmo-app://localhost/index.html", "", 0))
            # The report itself is all that reached the network.
            self.assertEqual([(q["method"], q["path"]) for q in NET.requests[before:]
                              if q["method"] != "OPTIONS"], [("POST", "/report")])
            shell.close()
            self.assertEqual(shell.wait(), 0)

    def test_no_display_is_a_start_up_failure(self):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        run = subprocess.run([build.binary("velmo-voting-test")], env=env,
                             capture_output=True, text=True, timeout=30)
        self.assertNotEqual(run.returncode, 0)
        self.assertTrue(run.stderr.startswith("error while running velmo desktop shell: "),
                        run.stderr)

    def test_help_and_version_need_no_display_and_other_arguments_are_refused(self):
        usage = "usage: velmo-voting [--help | --version]\n"
        cases = [
            (["--help"], 0, usage, ""),
            (["--version"], 0, "Velmo-voting 1.0.0\n", ""),
            (["--verbose"], 2, "", "velmo-voting: unknown argument '--verbose'\n" + usage),
            (["https://panel.velmo.test/start"], 2, "",
             "velmo-voting: unknown argument 'https://panel.velmo.test/start'\n" + usage),
            (["--help", "--version"], 2, "", "velmo-voting: too many arguments\n" + usage),
        ]
        # Without a display the window could not open at all, so a start-up that got as far as
        # GTK would fail with status 1 instead.
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        for arguments, status, out, err in cases:
            for name, environment in (("no display", env), ("display", DISPLAY.env)):
                with self.subTest(arguments=arguments, where=name):
                    home = program.new_home()
                    run = subprocess.run([build.binary("velmo-voting-test")] + arguments,
                                         env=dict(environment, HOME=home,
                                                  XDG_DATA_HOME=os.path.join(home, "data")),
                                         capture_output=True, text=True, timeout=60)
                    self.assertEqual(run.returncode, status, run.stderr)
                    self.assertTrue(run.stdout.startswith(out), run.stdout)
                    self.assertEqual(bool(run.stdout), bool(out))
                    self.assertEqual(run.stderr, err)
                    # Nothing of the window's was made: not even its data folder.
                    self.assertEqual(os.listdir(home), [])


class SiteData(unittest.TestCase):
    def test_cookies_and_local_storage_survive_a_restart(self):
        NET.redirect("/start", "/startup/persist.html")
        home = program.new_home()
        seen = []
        for _ in range(2):
            with program.Program(DISPLAY, home=home) as shell:
                seen.append(NET.reports_until(lambda r: r.get("kind") == "persist")[-1])
                shell.close()
                self.assertEqual(shell.wait(), 0)
        self.assertEqual(seen[0]["previous"], {"cookie": "", "local": None})
        self.assertEqual(seen[1]["previous"], {"cookie": "velmo-test=kept", "local": "kept"})
        data = os.path.join(home, "data", "io.velmo.desktop.voting")
        self.assertTrue(os.path.isdir(data))


if __name__ == "__main__":
    unittest.main()
