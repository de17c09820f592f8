"""The program's folders in a real start: a folder WebKit's sandbox needs that cannot be used
stops the start with our own message, and the site data are the user's alone, WebKit's own
files included, after every start."""

import os
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from velmo_harness import program  # noqa: E402
from velmo_harness.window_module import DISPLAY, NET, PAGES, setUpModule  # noqa: E402,F401

IDENTIFIER = "io.velmo.desktop.voting"
PREFIX = "error while running velmo desktop shell: "


def wider_than_owner(top):
    """Every path under `top`, `top` included, that group or others may use; links are not
    followed."""
    found = []
    for folder, dirs, files in os.walk(top):
        for path in [folder] + [os.path.join(folder, name) for name in files]:
            info = os.lstat(path)
            if not stat.S_ISLNK(info.st_mode) and info.st_mode & 0o077:
                found.append((path, oct(info.st_mode & 0o777)))
    return found


class UnusableFolders(unittest.TestCase):
    def test_a_file_where_a_folder_belongs_is_named_and_no_window_opens(self):
        cases = [
            ("data", lambda home: os.path.join(home, "data", IDENTIFIER)),
            ("cache", lambda home: os.path.join(home, "cache", IDENTIFIER)),
            ("data home", lambda home: os.path.join(home, "data")),
        ]
        for what, path_of in cases:
            with self.subTest(what):
                home = program.new_home()
                target = path_of(home)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "w") as f:
                    f.write("a file")
                with program.Program(DISPLAY, home=home) as shell:
                    self.assertEqual(shell.wait(30), 1)
                named = os.path.join(home, "data", IDENTIFIER) if what == "data home" else target
                self.assertEqual(shell.stderr(),
                                 PREFIX + named + ": Not a directory (os error 20)\n")


class FilesThatAreNotWhatTheyShouldBe(unittest.TestCase):
    def test_a_named_pipe_in_the_settings_files_place_is_a_normal_start(self):
        # Nobody ever writes into the pipe: a start that opened it as a file would wait for good.
        NET.redirect("/start", "/startup/persist.html")
        NET.drain()
        home = program.new_home()
        data = os.path.join(home, "data", IDENTIFIER)
        os.makedirs(data, mode=0o700)
        os.mkfifo(os.path.join(data, "window-settings"), 0o600)
        with program.Program(DISPLAY, home=home) as shell:
            NET.reports_until(lambda r: r.get("kind") == "persist")
            shell.window_id()
            # A second start finds the first one answering and hands over to it.
            with program.Program(DISPLAY, home=home) as second:
                self.assertEqual(second.wait(20), 0, second.stderr())
            shell.close()
            self.assertEqual(shell.wait(), 0)

    def test_a_read_only_data_folder_starts_with_a_warning(self):
        # Left wide by hand, then mounted read-only: the start can neither narrow nor write it.
        NET.redirect("/start", "/startup/persist.html")
        NET.drain()
        home = program.new_home()
        data = os.path.join(home, "data", IDENTIFIER)
        os.makedirs(data)
        os.chmod(data, 0o755)
        subprocess.run(["mount", "--bind", data, data], check=True)
        try:
            subprocess.run(["mount", "-o", "remount,ro,bind", data], check=True)
            with program.Program(DISPLAY, home=home) as shell:
                NET.reports_until(lambda r: r.get("kind") == "persist")
                self.assertIn("warning: " + data + ": Read-only file system (os error 30): the "
                              "panel's site data are not kept", shell.stderr().splitlines())
                shell.close()
                self.assertEqual(shell.wait(), 0)
        finally:
            subprocess.run(["umount", data], check=True)


class PrivateSiteData(unittest.TestCase):
    def run_once(self, home, while_running=None):
        with program.Program(DISPLAY, home=home) as shell:
            NET.reports_until(lambda r: r.get("kind") == "persist")
            if while_running:
                while_running(shell)
            shell.close()
            self.assertEqual(shell.wait(), 0)
        return shell.home

    def test_the_data_folder_and_every_file_in_it_are_the_users_alone(self):
        NET.redirect("/start", "/startup/persist.html")
        home = self.run_once(None)
        data = os.path.join(home, "data", IDENTIFIER)
        self.assertTrue(os.path.isfile(os.path.join(data, "cookies.sqlite")))
        self.assertEqual(stat.S_IMODE(os.stat(data).st_mode), 0o700)
        self.assertEqual(wider_than_owner(data), [])

        # What was made wider meanwhile is narrowed by the next start, before the page runs,
        # and what WebKit writes during the run is private too.
        os.chmod(data, 0o755)
        for folder, dirs, files in os.walk(data):
            for name in dirs:
                os.chmod(os.path.join(folder, name), 0o755)
            for name in files:
                os.chmod(os.path.join(folder, name), 0o644)
        with open(os.path.join(data, "left-by-hand"), "w") as f:
            f.write("x")
        os.chmod(os.path.join(data, "left-by-hand"), 0o666)

        self.run_once(home, lambda shell: self.assertEqual(wider_than_owner(data), []))
        self.assertEqual(wider_than_owner(data), [])
        self.assertEqual(stat.S_IMODE(os.stat(data).st_mode), 0o700)


if __name__ == "__main__":
    unittest.main()
