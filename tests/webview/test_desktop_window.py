"""The window as a desktop user knows it from a browser: zoom kept across starts, the usual
keys and mouse buttons, find in page, print and full screen; links that ask for a new window;
and the window's name and icon on the desktop. Keys go in through the X server as a user types
them, to a window that openbox has focused."""

import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from velmo_harness import build, program  # noqa: E402
from velmo_harness.window_module import DISPLAY, NET, PAGES, setUpModule  # noqa: E402,F401

IDENTIFIER = "io.velmo.desktop.voting"
ICONS = os.path.join(build.ROOT, "icons")


def focus(shell):
    wid = shell.window_id()
    DISPLAY.run("xdotool", "windowactivate", "--sync", wid)
    return wid


def press(shell, *keys):
    focus(shell)
    for key in keys:
        DISPLAY.run("xdotool", "key", "--clearmodifiers", key)


def type_text(shell, text):
    focus(shell)
    DISPLAY.run("xdotool", "type", "--delay", "20", text)


def click(shell, x, y, button="1", modifier=None):
    wid = focus(shell)
    DISPLAY.run("xdotool", "mousemove", "--window", wid, str(x), str(y))
    if modifier:
        DISPLAY.run("xdotool", "keydown", modifier, "click", button, "keyup", modifier)
    else:
        DISPLAY.run("xdotool", "click", button)


def client_width(shell):
    out = DISPLAY.run("xwininfo", "-id", shell.window_id())
    return int(re.search(r"Width: (\d+)", out).group(1))


def maximized(shell):
    """Waits until the window manager has maximized the window; its width then."""
    build.wait_for(lambda: "MAXIMIZED_HORZ" in DISPLAY.run("xprop", "-id", shell.window_id(),
                                                             "_NET_WM_STATE"))
    return client_width(shell)


def report(predicate, timeout=30):
    return NET.reports_until(predicate, timeout)[-1]


def of_kind(kind, **fields):
    return lambda r: r.get("kind") == kind and all(r.get(k) == v for k, v in fields.items())


def near(width, expected):
    return abs(width - expected) <= 1


class Zoom(unittest.TestCase):
    def shown_width(self, predicate):
        return report(lambda r: "width" in r and predicate(r["width"]))["width"]

    def test_zoom_keys_and_wheel_change_the_page_width_and_the_zoom_is_kept_per_user(self):
        NET.redirect("/start", "/desktop/zoom.html")
        NET.drain()
        home = program.new_home()
        settings = os.path.join(home, "data", IDENTIFIER, "window-settings")
        with program.Program(DISPLAY, home=home) as shell:
            full = maximized(shell)
            first = report(lambda r: r.get("kind") == "shown" and r["width"] == full)
            self.assertFalse(os.path.exists(settings))
            # Each key and the wheel move one step: 100 -> 110 -> 125 -> 110 -> 100 -> 90.
            steps = [("ctrl+plus", 1.10), ("ctrl+equal", 1.25), ("ctrl+minus", 1.10),
                     ("ctrl+KP_Subtract", 1.00), ("ctrl+minus", 0.90), ("ctrl+KP_Add", 1.00),
                     ("ctrl+plus", 1.10), ("ctrl+0", 1.00), ("ctrl+plus", 1.10)]
            for key, zoom in steps:
                with self.subTest(key=key):
                    press(shell, key)
                    self.shown_width(lambda w: near(w, full / zoom))
            for button, zoom in (("4", 1.25), ("5", 1.10)):
                with self.subTest(wheel=button):
                    click(shell, 200, 200, button, modifier="ctrl")
                    self.shown_width(lambda w: near(w, full / zoom))
            # The zoom is the window's, not one document's: a new document opens with it.
            press(shell, "F5")
            fresh = report(of_kind("shown"))
            self.assertNotEqual(fresh["doc"], first["doc"])
            self.assertTrue(near(fresh["width"], full / 1.10), fresh)
            with open(settings) as f:
                self.assertEqual(f.read(), "zoom=110\n")
            self.assertEqual(stat.S_IMODE(os.stat(settings).st_mode), 0o600)
            shell.close()
            self.assertEqual(shell.wait(), 0)

        # The next start opens at the kept zoom, and a damaged file means 100 %.
        for text, zoom in ((None, 1.10), ("zoom=111\n", 1.00), ("\0\xff garbage", 1.00)):
            with self.subTest(kept=text):
                if text is not None:
                    with open(settings, "w") as f:
                        f.write(text)
                NET.drain()
                with program.Program(DISPLAY, home=home) as shell:
                    full = maximized(shell)
                    self.shown_width(lambda w: near(w, full / zoom))
                    shell.close()
                    self.assertEqual(shell.wait(), 0)
        self.assertFalse([f for f in os.listdir(os.path.dirname(settings))
                          if f.startswith("window-settings.")], "a temporary file was left")


class Keys(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        NET.redirect("/start", "/desktop/keys.html")
        NET.drain()
        cls.shell = cls.enterClassContext(program.Program(DISPLAY))
        maximized(cls.shell)

    def fresh_document(self):
        """Loads the page anew; its report."""
        press(self.shell, "F5")
        return report(of_kind("shown"))

    def test_reload_keys_give_a_new_document(self):
        before = self.fresh_document()
        for key in ("F5", "ctrl+r", "ctrl+shift+r", "shift+F5"):
            with self.subTest(key=key):
                press(self.shell, key)
                after = report(of_kind("shown"))
                self.assertNotEqual(after["doc"], before["doc"])
                before = after

    def test_shift_reloads_past_the_cache(self):
        # A plain reload may take the page's script from the cache; with Shift the window asks
        # the server for it anew, past the cache.
        with open(os.path.join(PAGES, "desktop", "common.js"), "rb") as f:
            script = f.read()
        NET.route("/desktop/common.js", lambda request: (
            200, {"Content-Type": "text/javascript", "Cache-Control": "max-age=3600"}, script))
        try:
            self.fresh_document()
            for key, bypass in (("F5", False), ("ctrl+shift+r", True), ("ctrl+r", False),
                                ("shift+F5", True)):
                with self.subTest(key=key):
                    start = len(NET.requests)
                    press(self.shell, key)
                    report(of_kind("shown"))
                    asked = [r["headers"] for r in NET.requests[start:]
                             if r["path"] == "/desktop/common.js"]
                    self.assertEqual(any(h.get("cache-control") == "no-cache" for h in asked),
                                     bypass, asked)
        finally:
            del NET.routes["/desktop/common.js"]

    def test_find_in_page_moves_through_the_matches_and_escape_gives_the_page_back(self):
        page = self.fresh_document()
        press(self.shell, "ctrl+f")
        # The find bar takes room above the page.
        shrunk = report(lambda r: r.get("kind") == "resize" and r["doc"] == page["doc"])
        self.assertLess(shrunk["height"], page["height"])
        type_text(self.shell, "needle")
        found = lambda where: report(of_kind("selection", text="needle", doc=page["doc"],
                                             **{"in": where}))
        found("first")
        for key, where in (("Return", "second"), ("shift+Return", "first"), ("F3", "second"),
                           ("shift+F3", "first"), ("ctrl+g", "second")):
            with self.subTest(key=key):
                press(self.shell, key)
                found(where)
        press(self.shell, "Escape")
        report(lambda r: r.get("kind") == "resize" and r["height"] == page["height"])
        # The keyboard is the page's again.
        type_text(self.shell, "x")
        report(of_kind("key", key="x", doc=page["doc"]))

    def test_back_and_forward_by_keys_and_mouse_buttons(self):
        self.fresh_document()
        # The link to the next page fills the top of the page.
        click(self.shell, 300, 150)
        report(of_kind("shown", search="?step=2"))
        for go, search in (("alt+Left", ""), ("alt+Right", "?step=2")):
            with self.subTest(key=go):
                press(self.shell, go)
                report(of_kind("shown", search=search))
        for button, search in (("8", ""), ("9", "?step=2")):
            with self.subTest(button=button):
                click(self.shell, 300, 500, button)
                report(of_kind("shown", search=search))

    def test_print_opens_the_print_dialog_and_full_screen_toggles(self):
        self.fresh_document()
        press(self.shell, "ctrl+p")
        self.assertTrue(build.wait_for(lambda: len(self.shell.windows()) == 2),
                        "no print dialog")
        press(self.shell, "Escape")
        self.assertTrue(build.wait_for(lambda: len(self.shell.windows()) == 1))
        wid = self.shell.window_id()
        state = lambda: DISPLAY.run("xprop", "-id", wid, "_NET_WM_STATE")
        press(self.shell, "F11")
        self.assertTrue(build.wait_for(lambda: "_NET_WM_STATE_FULLSCREEN" in state()))
        press(self.shell, "F11")
        self.assertTrue(build.wait_for(lambda: "_NET_WM_STATE_FULLSCREEN" not in state()))


class PageKeys(unittest.TestCase):
    def test_a_page_that_takes_ctrl_f_keeps_it(self):
        NET.redirect("/start", "/desktop/keys.html?grab")
        NET.drain()
        with program.Program(DISPLAY) as shell:
            maximized(shell)
            page = report(of_kind("shown", search="?grab"))
            press(shell, "ctrl+f")
            report(of_kind("key", key="f", taken=True, doc=page["doc"]))
            type_text(shell, "y")
            seen = NET.reports_until(of_kind("key", key="y", doc=page["doc"]))
            self.assertFalse([r for r in seen if r.get("kind") == "resize"],
                             "the find bar opened over a page that took the key")


class PersianLayout(unittest.TestCase):
    def test_the_window_keys_work_where_the_user_types_persian(self):
        # Persian first, as a voter who writes Persian has it, with the Latin layout second.
        DISPLAY.run("setxkbmap", "-layout", "ir,us")
        NET.redirect("/start", "/desktop/keys.html")
        NET.drain()
        try:
            with program.Program(DISPLAY) as shell:
                maximized(shell)
                page = report(of_kind("shown"))
                # The key that is F on a Latin keyboard (key code 41), with Ctrl: the page sees the
                # Persian letter, and the window still finds.
                press(shell, "ctrl+41")
                typed = report(lambda r: of_kind("key", ctrl=True, doc=page["doc"])(r)
                               and r["key"] != "Control")
                self.assertEqual(typed["key"], "\u0628")
                shrunk = report(lambda r: r.get("kind") == "resize" and r["doc"] == page["doc"])
                self.assertLess(shrunk["height"], page["height"])
        finally:
            DISPLAY.run("setxkbmap", "-layout", "us")


# Runs in every top-level document of the probe build and reports the shell's own notices.
NOTICE_REPORTER = r"""
window.addEventListener('load', () => {
  const meta = document.querySelector('meta[name="velmo-notice"]');
  if (meta) fetch('http://panel.velmo.test/report', {method: 'POST',
                  body: JSON.stringify({kind: 'notice', notice: meta.content})});
});
"""


class NoticeReload(unittest.TestCase):
    def test_reload_over_the_stopped_notice_loads_the_page_again(self):
        home = program.new_home()
        script = os.path.join(home, "notice.js")
        with open(script, "w") as f:
            f.write(NOTICE_REPORTER)
        NET.drain()
        env = {"VELMO_PROBE_URL": "https://panel.velmo.test/desktop/keys.html",
               "VELMO_PROBE_SCRIPT": script}
        with program.Program(DISPLAY, name="velmo-shell-probe", home=home,
                             extra_env=env) as shell:
            maximized(shell)
            page = report(of_kind("shown"))
            # Three stops of the page's web process within a minute give the stopped notice.
            for stop in range(3):
                pids = build.wait_for(shell.web_processes)
                self.assertTrue(pids, "no web process")
                for pid in pids:
                    os.kill(pid, signal.SIGKILL)
                if stop < 2:
                    page = report(lambda r, old=page["doc"]: r.get("kind") == "shown"
                                  and r["doc"] != old)
            report(of_kind("notice", notice="stopped"))
            # F5 does what the notice's button does: the page, not the notice once more.
            press(shell, "F5")
            seen = NET.reports_until(of_kind("shown"))
            self.assertFalse([r for r in seen if r.get("kind") == "notice"])


# Every kind of address a page could hand on, so that whatever the program wrongly passed to the
# desktop would reach the stand-in and be seen.
BROWSER_TYPES = ("x-scheme-handler/https", "x-scheme-handler/http", "x-scheme-handler/mailto",
                 "x-scheme-handler/file", "text/plain", "application/octet-stream")


def home_with_default_browser():
    """A home whose desktop has a recording stand-in as the default handler of web addresses,
    found the way the desktop finds it: a desktop entry and the user's default applications."""
    home = program.new_home()
    applications = os.path.join(home, "data", "applications")
    os.makedirs(applications)
    with open(os.path.join(applications, "velmo-test-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test browser\n"
                "Exec=%s %%u\nMimeType=%s;\n"
                % (os.path.join(home, "bin", "web-browser"), ";".join(BROWSER_TYPES)))
    os.makedirs(os.path.join(home, "config"))
    with open(os.path.join(home, "config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n")
        for kind in BROWSER_TYPES:
            f.write("%s=velmo-test-browser.desktop\n" % kind)
    return home


class Links(unittest.TestCase):
    """Links and window.open() that ask for a new window. The page's bands, 100 pixels each from
    the top: outside link, service link, mailto link, file link, window.open button."""

    OUTSIDE, SERVICE, MAIL, FILE, OPEN = (50 + 100 * i for i in range(5))

    def test_new_window_requests_open_where_they_belong_and_never_a_second_window(self):
        NET.redirect("/start", "/desktop/links.html")
        NET.drain()
        with program.Program(DISPLAY, home=home_with_default_browser(),
                             stand_ins=("spd-say", "web-browser")) as shell:
            maximized(shell)
            # The page's own window.open() at load, without a click: no window and no browser.
            self.assertFalse(report(of_kind("links"))["unasked"])

            # Links to other schemes do nothing; the outside link that follows them goes to the
            # browser, alone. What the browser got is in the order of the clicks.
            for band in (self.MAIL, self.FILE, self.OUTSIDE):
                click(shell, 300, band)
            self.assertEqual(shell.log("web-browser", 1),
                             [["https://outside.test/desktop/landing.html?clicked"]])

            # window.open() from a click, once the browser's pause has passed: the browser
            # again, and the page gets no window.
            wait_for_the_pause(time.monotonic())
            click(shell, 300, self.OPEN)
            self.assertFalse(report(of_kind("opened"))["got"])
            self.assertEqual(shell.log("web-browser", 2)[1:],
                             [["https://outside.test/desktop/landing.html?opened"]])
            self.assertEqual(len(shell.windows()), 1)

            # A page of the service opens in the main window, in place of this one.
            click(shell, 300, self.SERVICE)
            landed = report(of_kind("landing"))
            self.assertEqual(landed["href"],
                             "https://other.velmo.test/desktop/landing.html?service")
            self.assertEqual(len(shell.windows()), 1)
            self.assertEqual(len(shell.log("web-browser")), 2)
            # The outside page never loaded in the program.
            self.assertFalse([r for r in NET.requests if r["host"] == "outside.test"
                              and r["path"].endswith("landing.html")])


def wait_for_the_pause(since):
    """Waits until the program's pause between two browser starts (a second) has passed since
    `since`, with a margin for a busy machine."""
    left = since + 1.5 - time.monotonic()
    if left > 0:
        time.sleep(left)


class OneClickOneBrowser(unittest.TestCase):
    """However many windows a page asks for under one click, the browser starts once; a link
    middle-clicked or Ctrl+clicked goes to the browser as a new-window request does."""

    # The outside page's bands, 100 pixels each from the top: a plain link, the hundred
    # window.open button, a link to the local origin, a link to view-source:.
    PLAIN, BURST, LOCAL, SOURCE = (50 + 100 * i for i in range(4))

    def test_a_hundred_window_opens_under_one_click_start_the_browser_once(self):
        burst_band = 50 + 100 * 5
        NET.redirect("/start", "/desktop/links.html")
        for where, start, band in (
                ("panel", "/desktop/links.html", burst_band),
                ("outside page", "https://outside.test/desktop/outside.html", self.BURST)):
            with self.subTest(where):
                NET.redirect("/start", start)
                NET.drain()
                with program.Program(DISPLAY, home=home_with_default_browser(),
                                     stand_ins=("web-browser",)) as shell:
                    maximized(shell)
                    report(lambda r: r.get("kind") in ("links", "outside"))
                    click(shell, 300, band)
                    self.assertEqual(report(of_kind("burst"))["got"], 0)
                    # The page asked for all hundred before it reported; the browser's starts
                    # are the program's answers to them.
                    self.assertEqual(shell.log("web-browser", 2, timeout=3),
                                     [["https://outside.test/desktop/landing.html?burst0"]])
                    self.assertEqual(len(shell.windows()), 1)

    def test_middle_and_ctrl_click_on_an_outside_link_go_to_the_browser(self):
        NET.redirect("/start", "https://outside.test/desktop/outside.html")
        NET.drain()
        with program.Program(DISPLAY, home=home_with_default_browser(),
                             stand_ins=("web-browser",)) as shell:
            maximized(shell)
            page = report(of_kind("outside"))
            asked = len(NET.requests)
            landing = "https://outside.test/desktop/landing.html?plain"
            click(shell, 300, self.PLAIN, "2")
            self.assertEqual(shell.log("web-browser", 1), [[landing]])
            wait_for_the_pause(time.monotonic())
            click(shell, 300, self.PLAIN, modifier="ctrl")
            self.assertEqual(shell.log("web-browser", 2), [[landing], [landing]])
            # The window kept the outside page: the link never loaded here.
            self.assertFalse([r for r in NET.requests[asked:]
                              if r["path"] == "/desktop/landing.html"])
            type_text(shell, "k")
            report(of_kind("key", key="k", doc=page["doc"]))


class OutsidePagesKeepTheirPlace(unittest.TestCase):
    """An outside page cannot take the window to the local origin, whose documents may call every
    command, nor to a scheme that leaves the voter no way back; the window goes back to the
    panel instead."""

    def test_the_local_origin_and_view_source_are_refused_and_the_panel_comes_back(self):
        cases = [
            ("script to the local origin", "?go=velmo-app://localhost/index.html", None),
            ("script to view-source", "?go=view-source:https://outside.test/desktop/"
                                      "landing.html", None),
            ("link to the local origin", "", OneClickOneBrowser.LOCAL),
            ("link to view-source", "", OneClickOneBrowser.SOURCE),
        ]
        for what, query, band in cases:
            with self.subTest(what):
                # The panel's address sends the first load to the outside page, and every later
                # one to the panel itself.
                starts = []

                def start(request):
                    starts.append(request)
                    target = ("https://outside.test/desktop/outside.html" + query
                              if len(starts) == 1 else "/desktop/keys.html")
                    return 302, {"Location": target}, b""
                NET.route("/start", start)
                NET.drain()
                asked = len(NET.requests)
                with program.Program(DISPLAY) as shell:
                    maximized(shell)
                    report(of_kind("outside"))
                    if band is not None:
                        click(shell, 300, band)
                    panel = report(lambda r: r.get("kind") == "shown"
                                   and r.get("_from", "").startswith("https://panel."))
                    self.assertEqual(panel["search"], "")
                    self.assertEqual(len(starts), 2)
                    # view-source: would have fetched the page it shows.
                    self.assertFalse([r for r in NET.requests[asked:]
                                      if r["path"] == "/desktop/landing.html"])
                    self.assertEqual(len(shell.windows()), 1)
        del NET.routes["/start"]


class Identity(unittest.TestCase):
    def test_the_window_carries_the_desktop_entry_name_and_every_installed_icon_size(self):
        home = program.new_home()
        sizes = {"32x32.png": 32, "128x128.png": 128, "128x128@2x.png": 256}
        for file, size in sizes.items():
            apps = os.path.join(home, "data", "icons", "hicolor", "%dx%d" % (size, size), "apps")
            os.makedirs(apps)
            shutil.copy(os.path.join(ICONS, file), os.path.join(apps, IDENTIFIER + ".png"))
        NET.redirect("/start", "/desktop/zoom.html")
        with program.Program(DISPLAY, home=home) as shell:
            wid = shell.window_id()
            self.assertIn('"%s"' % IDENTIFIER, DISPLAY.run("xprop", "-id", wid, "WM_CLASS"))
            sizes = lambda: {int(w) for w, h in re.findall(
                r"Icon \((\d+) x (\d+)\)",
                DISPLAY.run("xprop", "-id", wid, "-notype", "_NET_WM_ICON")) if w == h}
            # The icon comes once the first page is shown.
            self.assertTrue(build.wait_for(lambda: {32, 128} <= sizes()))
            shown = sizes()
            # GDK leaves out of the X property an icon too large for one X request: 256 x 256.
            # The machine's own theme may add sizes (the package test installs the package's
            # icons there), but never takes these away.
            self.assertLessEqual({32, 128}, shown)
            self.assertNotIn(256, shown)

    def test_the_wayland_app_id_is_the_desktop_entry_name(self):
        runtime = build.scratch("velmo-wayland-")
        socket = "wayland-velmo"
        with open(os.path.join(runtime, "weston.log"), "wb") as log:
            weston = subprocess.Popen(
                ["weston", "--backend=headless-backend.so", "--socket=" + socket, "--no-config",
                 "--idle-time=0"], env=dict(os.environ, XDG_RUNTIME_DIR=runtime),
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        try:
            self.assertTrue(build.wait_for(
                lambda: os.path.exists(os.path.join(runtime, socket)) or weston.poll() is not None),
                "weston did not start")
            self.assertIsNone(weston.poll(), "weston ended")
            # WAYLAND_DEBUG shows each request the program makes of the compositor.
            env = {"GDK_BACKEND": "wayland", "XDG_RUNTIME_DIR": runtime,
                   "WAYLAND_DISPLAY": socket, "WAYLAND_DEBUG": "client"}
            with program.Program(DISPLAY, extra_env=env) as shell:
                app_ids = lambda: re.findall(
                    r"xdg_toplevel@\d+\.set_app_id\(\"([^\"]*)\"\)", shell.stderr())
                self.assertTrue(build.wait_for(app_ids),
                                "no toplevel was made:\n" + shell.stderr()[-2000:])
                self.assertEqual(set(app_ids()), {IDENTIFIER})
        finally:
            weston.terminate()
            weston.wait()
            shutil.rmtree(runtime, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
