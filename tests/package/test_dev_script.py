"""scripts/dev.sh's set-up step as a user who is not root: every command names the packages that
are missing and what each is for before it asks for root; without sudo it prints a line that
installs them when copied, and stops before it builds anything; when sudo fails it says so. A
package that dpkg is still configuring counts as present."""

import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DEV = os.path.join(ROOT, "scripts", "dev.sh")

# Gives one package the status STATUS and every other one "install ok installed", each on a line
# of its own, as dpkg-query -W -f='${Status}\n' does.
DPKG_QUERY = """#!/bin/sh
for a in "$@"; do last=$a; done
if [ "$last" = "PACKAGE" ]; then
    [ -z "STATUS" ] && { echo "dpkg-query: no packages found matching $last" >&2; exit 1; }
    echo "STATUS"
else
    echo "install ok installed"
fi
"""
# A sudo that refuses, as one does when the user is not in the sudoers file; it notes that it was
# asked on the error output, so that the test sees what dev.sh said before.
FAILING_SUDO = """#!/bin/sh
echo "SUDO ASKED: $*" >&2
exit 1
"""
# For running a printed line: su and sudo run their command as root would, apt-get notes each
# call.
FAKE_SU = """#!/bin/sh
[ "$1" = "-c" ] || exit 64
exec sh -c "$2"
"""
FAKE_SUDO = """#!/bin/sh
exec "$@"
"""
FAKE_APT_GET = """#!/bin/sh
echo "apt-get $*" >> "$APT_LOG"
"""

# The programs dev.sh runs before it would install anything; sudo is not among them.
TOOLS = ["env", "bash", "dirname", "nproc", "grep", "id", "cat", "sh"]


class SetUp(unittest.TestCase):
    def run_as_user(self, command, package, status="", sudo=None):
        bin_dir = tempfile.mkdtemp(prefix="velmo-path-")
        os.chmod(bin_dir, 0o755)
        for tool in TOOLS:
            os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
        fakes = {"dpkg-query": DPKG_QUERY.replace("PACKAGE", package).replace("STATUS", status)}
        if sudo:
            fakes["sudo"] = sudo
        for name, text in fakes.items():
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        # The search path holds only these tools, so dev.sh finds sudo only where a case puts it.
        env = {"PATH": bin_dir, "HOME": tempfile.gettempdir(), "LANG": "C.UTF-8"}
        cmd = [DEV, command]
        if os.geteuid() == 0:
            cmd = [shutil.which("setpriv"), "--reuid=nobody", "--regid=nogroup",
                   "--clear-groups"] + cmd
        return subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=60)

    def run_printed_line(self, line):
        """Runs a line that dev.sh printed, as a user would paste it into a shell; the apt-get
        calls it makes."""
        bin_dir = tempfile.mkdtemp(prefix="velmo-path-")
        for name, text in (("su", FAKE_SU), ("sudo", FAKE_SUDO), ("apt-get", FAKE_APT_GET)):
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        log = os.path.join(bin_dir, "apt.log")
        env = {"PATH": bin_dir + ":/usr/bin:/bin", "APT_LOG": log}
        subprocess.run(["sh", "-c", line], env=env, check=True, timeout=60)
        with open(log) as f:
            return f.read().splitlines()

    def test_without_sudo_each_command_names_what_is_missing_and_a_line_that_installs_it(self):
        cases = [
            ("run", "speech-dispatcher", "programs that the program starts while it runs"),
            ("run", "libwebkit2gtk-4.1-dev", "to build the program"),
            ("test", "desktop-file-utils", "for the tests"),
            ("test", "gir1.2-atspi-2.0", "for the tests"),
            ("test", "clang", "for the sanitizer build"),
            ("package", "dpkg-dev", "to make the .deb"),
        ]
        for command, missing, why in cases:
            with self.subTest(command=command, missing=missing):
                result = self.run_as_user(command, missing)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertIn("these packages are missing: %s\n" % missing, result.stderr)
                self.assertIn("    %s: %s\n" % (why, missing), result.stderr)
                self.assertIn("as root", result.stderr)
                self.assertNotIn("sudo", result.stderr)
                line = result.stderr.rstrip("\n").splitlines()[-1].strip()
                self.assertEqual(self.run_printed_line(line),
                                 ["apt-get update", "apt-get install " + missing])

    def test_when_sudo_fails_it_says_so_after_saying_what_it_wanted(self):
        result = self.run_as_user("test", "lintian", sudo=FAILING_SUDO)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        err = result.stderr
        asked = err.index("SUDO ASKED: apt-get update")
        self.assertLess(err.index("these packages are missing: lintian\n"), asked)
        self.assertLess(err.index("through sudo"), asked)
        self.assertNotIn("SUDO ASKED: env", err)
        self.assertIn("sudo apt-get failed, so the packages are still missing", err[asked:])
        line = err.rstrip("\n").splitlines()[-1].strip()
        self.assertEqual(line, "sudo apt-get update && sudo apt-get install lintian")
        self.assertEqual(self.run_printed_line(line),
                         ["apt-get update", "apt-get install lintian"])

    def test_a_package_that_dpkg_is_still_configuring_is_present(self):
        cases = [
            ("install ok half-configured", True),
            ("install ok triggers-pending", True),
            ("install ok triggers-awaited", True),
            ("deinstall ok installed", True),
            ("install ok unpacked", False),
            ("install ok half-installed", False),
            ("deinstall ok config-files", False),
            ("unknown ok not-installed", False),
            ("", False),
        ]
        for status, present in cases:
            with self.subTest(status=status):
                result = self.run_as_user("package", "dpkg-dev", status)
                said = "these packages are missing: dpkg-dev\n" in result.stderr
                self.assertEqual(said, not present, result.stderr)
                if present:
                    # dev.sh goes on to build, which the bare search path cannot.
                    self.assertNotIn("missing", result.stderr)


if __name__ == "__main__":
    unittest.main()
