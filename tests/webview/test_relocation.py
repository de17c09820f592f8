"""The launcher finds the program, and the program its page API extension, beside itself: in the
build tree, in an install prefix that was moved after installing, and never a missing, foreign or
stale one."""

import glob
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from velmo_harness import build, program  # noqa: E402
from velmo_harness.window_module import DISPLAY, NET, PAGES, setUpModule  # noqa: E402,F401

PREFIX = "error while running velmo desktop shell: "

# Calls the shell from the panel page and reports what it got.
CALLER = b"""<!doctype html><script>
(async () => {
  const call = async (cmd, args) => {
    try { return {ok: true, value: await window.__VELMO_SHELL__.invoke(cmd, args)}; }
    catch (e) { return {ok: false, value: String(e)}; }
  };
  const out = {kind: 'relocated', desktop: window.__VELMO_DESKTOP__ === true,
               name: await call('shell:app|name'), available: await call('tts_available')};
  fetch('/report', {method: 'POST', body: JSON.stringify(out)});
})();
</script>"""


def only(pattern):
    found = glob.glob(os.path.join(build.BUILD, pattern), recursive=True)
    assert len(found) == 1, found
    return found[0]


def page_api_module(program_path):
    """The extension in the build tree, and its directory relative to the program's."""
    found = only(os.path.join("lib*", "**", "velmo-page-api.so"))
    return found, os.path.relpath(os.path.dirname(found), os.path.dirname(program_path))


class Relocation(unittest.TestCase):
    def expect_one_call(self, shell):
        r = NET.reports_until(lambda r: r.get("kind") == "relocated")[-1]
        self.assertTrue(r["desktop"])
        self.assertEqual(r["name"], {"ok": True, "value": "Velmo-voting"})
        self.assertEqual(r["available"], {"ok": True, "value": True})
        shell.close()
        self.assertEqual(shell.wait(), 0)

    def test_an_install_prefix_moved_after_installing(self):
        NET.route("/app/voting", lambda req: (200, {"Content-Type": "text/html"}, CALLER))
        work = build.scratch("velmo-prefix-")
        first, moved = os.path.join(work, "first"), os.path.join(work, "moved")
        subprocess.run(["cmake", "--install", build.BUILD, "--prefix", first], check=True,
                       stdout=subprocess.DEVNULL)
        os.rename(first, moved)
        with program.Program(DISPLAY, program=os.path.join(moved, "bin", "velmo-voting")) as shell:
            self.expect_one_call(shell)

    def test_a_missing_program_or_extension_or_a_foreign_or_stale_one_stops_before_any_window(
            self):
        # The launcher in bin/, and the program that it starts, at its place relative to bin/.
        launcher = build.binary("velmo-voting-test")
        shell = only(os.path.join("lib*", "velmo-voting", "velmo-voting-test"))
        shell_relative = os.path.relpath(shell, os.path.dirname(launcher))
        module, relative = page_api_module(shell)
        with open(module, "rb") as f:
            real = f.read()
        marker = b"velmo-page-api-build:"
        at = real.index(marker) + len(marker)
        token = real[at:real.index(b"\0", at)]
        # The same extension with another build's token of the same length.
        other = bytes(ord("0") if c != ord("0") else ord("1") for c in token)
        stale = real[:at] + other + real[at + len(token):]
        with open("/bin/true", "rb") as f:
            foreign = f.read()
        missing = "%s: No such file or directory (os error 2)"
        # (case, the program copied, the extension's content, the message about which file)
        cases = [
            ("no program", False, real, missing, "program"),
            ("missing", True, None, "the page API extension is missing: " + missing, "module"),
            ("foreign", True, foreign, "the page API extension %s is not one of this program's",
             "module"),
            ("stale", True, stale, "the page API extension %s is from another build of the "
                                   "program", "module"),
        ]
        for name, with_program, content, message, about in cases:
            with self.subTest(case=name):
                root = build.scratch("velmo-reloc-")
                os.makedirs(os.path.join(root, "bin"))
                copy = os.path.join(root, "bin", "velmo-voting-test")
                shutil.copy2(launcher, copy)
                program_path = os.path.join(root, "bin", shell_relative)
                if with_program:
                    os.makedirs(os.path.dirname(program_path))
                    shutil.copy2(shell, program_path)
                # The program names the extension from its own folder as the system gives it.
                where = os.path.join(os.path.dirname(os.path.normpath(program_path)), relative)
                path = os.path.join(where, "velmo-page-api.so")
                if content is not None:
                    os.makedirs(where)
                    with open(path, "wb") as f:
                        f.write(content)
                named = program_path if about == "program" else path
                with program.Program(DISPLAY, program=copy) as run:
                    self.assertEqual(run.wait(20), 1)
                    self.assertEqual(run.stderr(), PREFIX + message % named + "\n")
                    self.assertEqual(run.windows(), [])


if __name__ == "__main__":
    unittest.main()
