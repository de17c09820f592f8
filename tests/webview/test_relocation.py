"""The program finds its page API extension beside itself: in the build tree, in an install
prefix that was moved after installing, and never a missing, foreign or stale one."""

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


def page_api_module():
    """The extension in the build tree, and its directory relative to the programs' bin/."""
    found = glob.glob(os.path.join(build.BUILD, "lib*", "**", "velmo-page-api.so"),
                      recursive=True)
    assert len(found) == 1, found
    return found[0], os.path.relpath(os.path.dirname(found[0]), os.path.join(build.BUILD, "bin"))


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

    def test_a_missing_foreign_or_stale_extension_stops_before_any_window(self):
        module, relative = page_api_module()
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
        cases = [
            ("missing", None, "the page API extension is missing: %s: "
                              "No such file or directory (os error 2)"),
            ("foreign", foreign, "the page API extension %s is not one of this program's"),
            ("stale", stale, "the page API extension %s is from another build of the program"),
        ]
        for name, content, message in cases:
            with self.subTest(case=name):
                root = build.scratch("velmo-reloc-")
                os.makedirs(os.path.join(root, "bin"))
                copy = os.path.join(root, "bin", "velmo-voting-test")
                shutil.copy2(build.binary("velmo-voting-test"), copy)
                where = os.path.join(root, "bin", relative)
                path = os.path.join(where, "velmo-page-api.so")
                if content is not None:
                    os.makedirs(where)
                    with open(path, "wb") as f:
                        f.write(content)
                with program.Program(DISPLAY, program=copy) as shell:
                    self.assertEqual(shell.wait(20), 1)
                    self.assertEqual(shell.stderr(), PREFIX + message % path + "\n")
                    self.assertEqual(shell.windows(), [])


if __name__ == "__main__":
    unittest.main()
