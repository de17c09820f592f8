"""scripts/dev.sh as a user who is not root and has no sudo: every command names the packages that
are missing and the command that installs them as root, and stops, before it builds anything."""

import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DEV = os.path.join(ROOT, "scripts", "dev.sh")

# Says that one package is not installed and that every other one is.
DPKG_QUERY = """#!/bin/sh
for a in "$@"; do last=$a; done
[ "$last" = "MISSING" ] && exit 1
printf 'install ok installed'
"""

# The programs dev.sh runs before it would install anything; sudo is not among them.
TOOLS = ["env", "bash", "dirname", "nproc", "grep", "id", "cat", "sh"]


@unittest.skipIf(os.geteuid() != 0 and shutil.which("sudo"),
                 "this user has sudo, so dev.sh would use it")
class WithoutRootOrSudo(unittest.TestCase):
    def run_as_user(self, command, missing):
        bin_dir = tempfile.mkdtemp(prefix="velmo-path-")
        os.chmod(bin_dir, 0o755)
        for tool in TOOLS:
            os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
        fake = os.path.join(bin_dir, "dpkg-query")
        with open(fake, "w") as f:
            f.write(DPKG_QUERY.replace("MISSING", missing))
        os.chmod(fake, 0o755)
        env = {"PATH": bin_dir, "HOME": tempfile.gettempdir(), "LANG": "C.UTF-8"}
        cmd = [DEV, command]
        if os.geteuid() == 0:
            # As a user without root; the check for sudo looks only at the search path.
            cmd = [shutil.which("setpriv"), "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + cmd
        return subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=60)

    def test_each_command_names_what_is_missing_and_how_to_install_it(self):
        cases = [
            ("run", "speech-dispatcher"),
            ("run", "libwebkit2gtk-4.1-dev"),
            ("test", "desktop-file-utils"),
            ("test", "xvfb"),
            ("package", "dpkg-dev"),
        ]
        for command, missing in cases:
            with self.subTest(command=command, missing=missing):
                result = self.run_as_user(command, missing)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertIn("these packages are missing: %s\n" % missing, result.stderr)
                self.assertIn("apt-get update && apt-get install %s\n" % missing,
                              result.stderr)
                self.assertNotIn("sudo", result.stderr)
                self.assertIn("as root", result.stderr)


if __name__ == "__main__":
    unittest.main()
