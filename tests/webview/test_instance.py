"""One running copy per user and data folder: a second start brings the running window to the
front and ends, and the panel's site data survive every start."""

import os
import re
import subprocess
import sys
import threading
import unittest
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from velmo_harness import build, program  # noqa: E402
from velmo_harness.window_module import DISPLAY, NET, PAGES, setUpModule  # noqa: E402,F401

IDENTIFIER = "io.velmo.desktop.voting"


def data_folder(home):
    return os.path.join(home, "data", IDENTIFIER)


def x_property(wid, name):
    out = DISPLAY.run("xprop", "-id", wid, name)
    return out.split("=", 1)[1].strip() if "=" in out else None


class StartupMessages:
    """Watches the startup notification messages sent to the display's root window (xev prints
    one line per message piece; "_NET_STARTUP_INFO_BEGIN" opens each message)."""

    def __init__(self):
        self.proc = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "property"],
                                     env=DISPLAY.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.lines = []
        threading.Thread(target=self._read, daemon=True).start()
        # A change of a root window property that xev reports shows that it listens.
        assert build.wait_for(self._listening)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _listening(self):
        DISPLAY.run("xprop", "-root", "-f", "VELMO_TEST_MARK", "8s", "-set", "VELMO_TEST_MARK",
                    "1")
        return any("VELMO_TEST_MARK" in line for line in self.lines)

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line)

    def begun(self):
        return sum("_NET_STARTUP_INFO_BEGIN" in line for line in self.lines)

    def close(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()


class OneCopy(unittest.TestCase):
    def keys_seen(self):
        return NET.reports_until(lambda r: r.get("kind") == "instance")[-1]["keys"]

    def test_starts_at_once_and_after_one_another_share_one_window_and_keep_the_data(self):
        NET.redirect("/start", "/instance/panel.html")
        home = program.new_home()
        # Two starts at the same moment: one window; the other start ends with status 0.
        with program.Program(DISPLAY, home=home) as first, \
                program.Program(DISPLAY, home=home) as second:
            self.assertEqual(self.keys_seen(), [])
            ended = build.wait_for(lambda: [s for s in (first, second)
                                            if s.proc.poll() is not None])
            self.assertEqual(len(ended), 1)
            self.assertEqual(ended[0].wait(), 0)
            running = second if ended[0] is first else first
            self.assertEqual(len(running.windows()), 1)

            # A start while it runs brings its window back to the front.
            wid = running.window_id()
            DISPLAY.run("xdotool", "windowminimize", wid)
            self.assertTrue(build.wait_for(lambda: "_NET_WM_STATE_HIDDEN" in
                                           DISPLAY.run("xprop", "-id", wid, "_NET_WM_STATE")))
            # It carries the launcher's startup id: the running window takes it, with its time
            # as the user's last action, and the launcher's startup notification is ended.
            token = "velmo-test-%s_TIME4242" % uuid.uuid4().hex
            with StartupMessages() as messages, program.Program(
                    DISPLAY, home=home, extra_env={"DESKTOP_STARTUP_ID": token}) as third:
                self.assertEqual(third.wait(20), 0)
                self.assertEqual(third.stderr(), "")
                self.assertTrue(build.wait_for(lambda: "_NET_WM_STATE_HIDDEN" not in
                                               DISPLAY.run("xprop", "-id", wid, "_NET_WM_STATE")))
                self.assertTrue(build.wait_for(
                    lambda: x_property(wid, "_NET_STARTUP_ID") == '"%s"' % token))
                time_window = x_property(wid, "_NET_WM_USER_TIME_WINDOW")
                time_window = time_window.split("#")[-1].strip() if time_window else wid
                self.assertEqual(x_property(time_window, "_NET_WM_USER_TIME"), "4242")
                self.assertTrue(build.wait_for(lambda: messages.begun() >= 1))
            self.assertEqual(len(running.windows()), 1)
            running.close()
            self.assertEqual(running.wait(), 0)

        # After one another: each finds every key the earlier runs wrote.
        for expected in (["visit-1"], ["visit-1", "visit-2"]):
            with program.Program(DISPLAY, home=home) as shell:
                self.assertEqual(self.keys_seen(), expected)
                shell.close()
                self.assertEqual(shell.wait(), 0)


class LockInTheWay(unittest.TestCase):
    def test_whatever_stands_at_the_lock_files_place_one_window_runs(self):
        NET.redirect("/start", "/instance/panel.html")
        cases = {
            "a dangling link": lambda lock: os.symlink(lock + ".nowhere", lock),
            "a folder": os.mkdir,
            "a file nobody may open": lambda lock: (open(lock, "w").close(), os.chmod(lock, 0)),
        }
        for what, make in cases.items():
            with self.subTest(what):
                home = program.new_home()
                os.makedirs(data_folder(home), mode=0o700)
                lock = os.path.join(data_folder(home), "instance.lock")
                make(lock)
                with program.Program(DISPLAY, home=home) as first:
                    # The panel ran, on the data folder of its own.
                    self.assertEqual(NET.reports_until(
                        lambda r: r.get("kind") == "instance")[-1]["keys"], [])
                    first.window_id()
                    with program.Program(DISPLAY, home=home) as second:
                        self.assertEqual(second.wait(20), 0, second.stderr())
                    self.assertEqual(len(first.windows()), 1)
                    info = os.lstat(lock)
                    self.assertEqual((oct(info.st_mode), info.st_uid),
                                     (oct(0o100600), os.geteuid()))
                    self.assertFalse(os.path.exists(lock + ".nowhere"))
                    first.close()
                    self.assertEqual(first.wait(), 0)

    def test_a_holder_that_does_not_answer_is_named_and_left_alone(self):
        home = program.new_home()
        os.makedirs(data_folder(home), mode=0o700)
        lock = os.path.join(data_folder(home), "instance.lock")
        # Another program of the user's holds the lock and ignores every signal it could be
        # sent; it is no running copy and does not listen on the copy's socket.
        holder = subprocess.Popen(
            [sys.executable, "-c",
             "import fcntl, signal, sys, time\n"
             "for s in (signal.SIGUSR1, signal.SIGUSR2, signal.SIGTERM, signal.SIGHUP):\n"
             "    signal.signal(s, signal.SIG_IGN)\n"
             "f = open(sys.argv[1], 'a'); fcntl.lockf(f, fcntl.LOCK_EX)\n"
             "print('held', flush=True); time.sleep(600)\n", lock],
            stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(holder.stdout.readline(), "held\n")
            with program.Program(DISPLAY, home=home) as shell:
                self.assertEqual(shell.wait(30), 1)
            self.assertRegex(
                shell.stderr(),
                "^" + re.escape("error while running velmo desktop shell: %s is held by process "
                                "%d (" % (lock, holder.pid)) +
                r"[^)]+\), which does not answer as a running copy of the program\n$")
            self.assertIsNone(holder.poll())
            with open("/proc/%d/status" % holder.pid) as f:
                pending = [l for l in f if l.startswith(("SigPnd", "ShdPnd"))]
            self.assertEqual([l.split()[1] for l in pending], ["0000000000000000"] * 2)
        finally:
            holder.kill()
            holder.wait()
            holder.stdout.close()


if __name__ == "__main__":
    unittest.main()
