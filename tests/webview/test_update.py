"""The update download and hand-off in a real window, as the panel drives them."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from velmo_harness import build, program  # noqa: E402
from velmo_harness.window_module import DISPLAY, NET, PAGES, setUpModule  # noqa: E402,F401

PIECE = 256 * 1024
UNCHECKED_NOTICE = "velmo-voting: installers are not checked: this build carries no signing key"


def installer_bytes(size):
    """A runnable script that records its start and keeps running until the test lets it end
    (by making installer.release in the log folder; at most a minute), padded with binary junk
    after its exit line, which the interpreter never reads."""
    head = (b"#!/bin/sh\n"
            b"log=$VELMO_TEST_LOG_DIR\n"
            b"echo \"$0 $#\" > \"$log/installer.starting\"\n"
            b"mv \"$log/installer.starting\" \"$log/installer.started\"\n"
            b"i=0\n"
            b"while [ ! -e \"$log/installer.release\" ] && [ $i -lt 1200 ]; do\n"
            b"  sleep 0.05; i=$((i + 1))\n"
            b"done\n"
            b"echo done > \"$log/installer.finished\"\n"
            b"exit 0\n")
    junk = bytes((i * 2654435761 >> 13) & 0xFF for i in range(size - len(head)))
    return head + junk


class StreamedUpdate(unittest.TestCase):
    def test_stream_install_and_exit(self):
        data = installer_bytes(3 * 1024 * 1024 + 12345)
        NET.route("/update/installer.bin",
                  lambda req: (200, {"Content-Type": "application/octet-stream"}, data))
        NET.redirect("/start", "/update/stream.html?name=../Velmo%%20Setup%%20(2).AppImage&piece=%d"
                     % PIECE)
        with program.Program(DISPLAY) as shell:
            r = NET.reports_until(lambda r: r.get("kind") == "update", timeout=60)[-1]
            answered = time.monotonic()
            expected_path = os.path.join(shell.tmp, "velmo-update", "VelmoSetup2.AppImage")
            self.assertEqual(r["path"], expected_path)

            # One event per piece, with the right figures, before that piece's answer.
            received, expected_log = 0, []
            while received < len(data):
                received = min(received + PIECE, len(data))
                percent = int(received * 100 / len(data) + 0.5)
                expected_log.append(["event", {"received": received, "total": len(data),
                                               "percent": min(percent, 100)}])
                expected_log.append(["answer", received])
            self.assertEqual(r["log"], expected_log)
            self.assertEqual(r["installed"], {"ok": True, "value": expected_path})

            with open(expected_path, "rb") as f:
                self.assertEqual(f.read(), data)
            self.assertEqual(os.stat(expected_path).st_mode & 0o777, 0o755)

            status = shell.wait(10)
            elapsed = time.monotonic() - answered
            self.assertEqual(status, 0)
            self.assertGreater(elapsed, 0.5)
            started = os.path.join(shell.logs, "installer.started")
            self.assertTrue(build.wait_for(lambda: os.path.exists(started)))
            with open(started) as f:
                self.assertEqual(f.read().split()[-1], "0")  # no arguments
            # The installer outlives the shell, and runs on to its end.
            finished = os.path.join(shell.logs, "installer.finished")
            self.assertFalse(os.path.exists(finished))
            with open(os.path.join(shell.logs, "installer.release"), "w"):
                pass
            self.assertTrue(build.wait_for(lambda: os.path.exists(finished)))

    def test_an_update_folder_of_the_users_own_left_wide_is_narrowed_and_used(self):
        # As an earlier build made it under a file-creation mask of 002.
        data = installer_bytes(70000)
        NET.route("/update/installer.bin",
                  lambda req: (200, {"Content-Type": "application/octet-stream"}, data))
        NET.redirect("/start", "/update/stream.html?name=wide.AppImage&piece=32768")
        home = program.new_home()
        folder = os.path.join(home, "tmp", "velmo-update")
        os.makedirs(folder)
        os.chmod(folder, 0o775)
        with program.Program(DISPLAY, home=home) as shell:
            r = NET.reports_until(lambda r: r.get("kind") == "update", timeout=60)[-1]
            path = os.path.join(folder, "wide.AppImage")
            self.assertEqual(r["installed"], {"ok": True, "value": path})
            with open(path, "rb") as f:
                self.assertEqual(f.read(), data)
            self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)
            self.assertEqual(shell.wait(10), 0)
            with open(os.path.join(shell.logs, "installer.release"), "w"):
                pass

    def test_closing_the_window_during_the_exit_delay_is_one_clean_exit(self):
        # The request to end after an install waits on the event loop; a window closed while it
        # waits ends the loop first, and the pending request must then do nothing at all.
        data = installer_bytes(4096)
        NET.route("/update/installer.bin",
                  lambda req: (200, {"Content-Type": "application/octet-stream"}, data))
        NET.redirect("/start", "/update/stream.html?name=quick.AppImage&piece=4096")
        with program.Program(DISPLAY) as shell:
            r = NET.reports_until(lambda r: r.get("kind") == "update", timeout=60)[-1]
            self.assertTrue(r["installed"]["ok"], r)
            shell.close()
            self.assertEqual(shell.wait(10), 0)
            # Nothing from the program itself but the notice that a build without a signing key
            # gives at its first install: WebKit's web process may still speak of the
            # accessibility bus that a test display lacks.
            own = [line for line in shell.stderr().splitlines()
                   if line.strip() and "(WebKitWebProcess:" not in line]
            self.assertEqual(own, [UNCHECKED_NOTICE])

    def test_failed_hand_off_keeps_the_shell_running(self):
        # A .deb goes through xdg-open; without it on the search path the start fails.
        data = b"!<arch>\n" + bytes(1000)
        NET.route("/update/installer.bin",
                  lambda req: (200, {"Content-Type": "application/octet-stream"}, data))
        NET.redirect("/start", "/update/stream.html?name=velmo.deb&piece=300")
        # The search path holds only an empty folder, so no xdg-open of the machine is found.
        empty = build.scratch("velmo-path-")
        with program.Program(DISPLAY, stand_ins=(), extra_env={"PATH": empty}) as shell:
            r = NET.reports_until(lambda r: r.get("kind") == "update", timeout=60)[-1]
            self.assertEqual(r["installed"],
                             {"ok": False, "value": "No such file or directory (os error 2)"})
            time.sleep(1.5)
            self.assertIsNone(shell.proc.poll())
            shell.close()
            self.assertEqual(shell.wait(), 0)


def sign(data, name, key=None):
    """The .minisig text that minisign makes for `data` as the file `name`, with the test build's
    secret key (or `key`)."""
    folder = build.scratch("velmo-sign-")
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    subprocess.run(["minisign", "-S", "-s", key or os.environ["VELMO_TEST_UPDATE_KEY"],
                    "-m", path, "-x", path + ".minisig"], check=True, stdout=subprocess.DEVNULL)
    with open(path + ".minisig") as f:
        return f.read()


class SignedUpdate(unittest.TestCase):
    """The program as a build with a signing key: the panel sends each installer's signature."""

    def serve(self, data, signature, name):
        NET.route("/update/installer.bin",
                  lambda req: (200, {"Content-Type": "application/octet-stream"}, data))
        NET.route("/update/installer.minisig",
                  lambda req: (200, {"Content-Type": "text/plain"}, signature.encode()))
        NET.redirect("/start", "/update/stream.html?name=%s&piece=%d&signed=1" % (name, PIECE))

    def test_version_names_the_key(self):
        with open(os.environ["VELMO_TEST_UPDATE_KEY"][:-len(".key")] + ".pub") as f:
            key_id = f.readline().split()[-1]
        out = subprocess.run([build.binary("velmo-voting-signed"), "--version"], check=True,
                             capture_output=True, text=True).stdout
        self.assertEqual(out.splitlines()[1:], ["installers: checked, minisign key " + key_id])

    def test_a_signed_installer_is_handed_on(self):
        data = installer_bytes(PIECE + 777)
        self.serve(data, sign(data, "VelmoSetup.AppImage"), "VelmoSetup.AppImage")
        with program.Program(DISPLAY, name="velmo-voting-signed") as shell:
            r = NET.reports_until(lambda r: r.get("kind") == "update", timeout=60)[-1]
            path = os.path.join(shell.tmp, "velmo-update", "VelmoSetup.AppImage")
            self.assertEqual(r["installed"], {"ok": True, "value": path})
            self.assertEqual(shell.wait(10), 0)
            started = os.path.join(shell.logs, "installer.started")
            self.assertTrue(build.wait_for(lambda: os.path.exists(started)))
            with open(os.path.join(shell.logs, "installer.release"), "w"):
                pass
            self.assertNotIn("installer", shell.stderr())

    def test_an_installer_that_differs_from_the_signed_one_is_deleted_and_not_started(self):
        data = installer_bytes(PIECE + 777)
        # The signature of the installer as it was before a byte of its padding changed.
        signed = bytearray(data)
        signed[-5] ^= 1
        self.serve(data, sign(bytes(signed), "VelmoSetup.AppImage"), "VelmoSetup.AppImage")
        with program.Program(DISPLAY, name="velmo-voting-signed") as shell:
            r = NET.reports_until(lambda r: r.get("kind") == "update", timeout=60)[-1]
            path = os.path.join(shell.tmp, "velmo-update", "VelmoSetup.AppImage")
            self.assertEqual(r["installed"],
                             {"ok": False, "value": "installer signature does not match"})
            self.assertFalse(os.path.exists(path))
            self.assertIn("velmo-voting: installer refused: installer signature does not match: "
                          + path + "\n", shell.stderr())
            # Past the exit delay the shell still runs, and nothing was started.
            time.sleep(1.5)
            self.assertIsNone(shell.proc.poll())
            self.assertFalse(os.path.exists(os.path.join(shell.logs, "installer.started")))
            shell.close()
            self.assertEqual(shell.wait(), 0)


if __name__ == "__main__":
    unittest.main()
