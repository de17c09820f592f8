"""The window survives its own web process ending and a service that cannot be reached, and its
pages run in WebKit's sandbox."""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from velmo_harness import build, program  # noqa: E402
from velmo_harness.window_module import DISPLAY, NET, PAGES, setUpModule  # noqa: E402,F401

PANEL = "https://panel.velmo.test/recovery/panel.html"

# Runs in every top-level document of the probe build, the shell's own notices included, and
# reports a notice over plain http, which the tests keep serving while the https panel is down.
NOTICE_REPORTER = r"""
window.addEventListener('load', async () => {
  const meta = document.querySelector('meta[name="velmo-notice"]');
  if (!meta) return;
  let call;
  try { call = {ok: true, value: await window.__VELMO_SHELL__.invoke('tts_available')}; }
  catch (e) { call = {ok: false, value: String(e)}; }
  const sections = [...document.querySelectorAll('section')].map(
      (s) => ({lang: s.lang, text: s.innerText}));
  const hrefs = [...document.querySelectorAll('a.retry')].map((a) => a.getAttribute('href'));
  fetch('http://panel.velmo.test/report', {method: 'POST', body: JSON.stringify(
      {kind: 'notice', notice: meta.content, sections, hrefs, call, origin: location.origin})});
});
"""


def probe(**extra):
    home = program.new_home()
    script = os.path.join(home, "notice.js")
    with open(script, "w") as f:
        f.write(NOTICE_REPORTER)
    env = {"VELMO_PROBE_URL": PANEL, "VELMO_PROBE_SCRIPT": script}
    env.update(extra)
    return program.Program(DISPLAY, name="velmo-shell-probe", home=home, extra_env=env)


class Notices:
    def check_notice(self, r, kind, address):
        self.assertEqual(r["notice"], kind)
        # Persian first, then English, each with a button that leads to the address.
        self.assertEqual([s["lang"] for s in r["sections"]], ["fa", "en"])
        self.assertRegex(r["sections"][0]["text"], "[\u0600-\u06ff]")
        self.assertEqual(r["hrefs"], [address, address])
        # A document of no origin: it may call nothing.
        self.assertEqual(r["origin"], "null")
        self.assertEqual(r["call"], {"ok": False, "value": "command tts_available not allowed"})


class WebProcessEnds(unittest.TestCase, Notices):
    def kill_web_process(self, shell):
        pids = build.wait_for(shell.web_processes)
        self.assertTrue(pids, "no web process")
        for pid in pids:
            os.kill(pid, signal.SIGKILL)

    def test_the_page_is_loaded_again_and_a_page_that_keeps_stopping_gets_a_notice(self):
        NET.drain()
        with probe() as shell:
            first = NET.reports_until(lambda r: r.get("kind") == "panel")[-1]
            self.assertEqual(first["call"], {"ok": True, "value": "Velmo-voting"})
            for stop in (1, 2):
                self.kill_web_process(shell)
                again = NET.reports_until(lambda r: r.get("kind") == "panel")[-1]
                # A new document in a new web process, whose page API works.
                self.assertGreater(again["time"], first["time"])
                self.assertEqual(again["call"], {"ok": True, "value": "Velmo-voting"})
                first = again
            # The third stop within a minute: the window stops trying by itself.
            self.kill_web_process(shell)
            notice = NET.reports_until(lambda r: r.get("kind") == "notice")[-1]
            self.check_notice(notice, "stopped", PANEL)
            time.sleep(2)
            self.assertFalse([r for r in list(NET.reports.queue) if r.get("kind") == "panel"])
            self.assertIsNone(shell.proc.poll())


class Unreachable(unittest.TestCase, Notices):
    def test_a_panel_that_is_down_at_start_appears_by_itself_once_it_answers(self):
        NET.drain()
        NET.pause(443)
        try:
            with probe() as shell:
                notice = NET.reports_until(lambda r: r.get("kind") == "notice")[-1]
                self.check_notice(notice, "unreachable", PANEL)
                down_since = time.monotonic()
                NET.resume(443)
                panel = NET.reports_until(lambda r: r.get("kind") == "panel", timeout=60)[-1]
                self.assertEqual(panel["call"], {"ok": True, "value": "Velmo-voting"})
                print("the panel appeared %.1f s after the service came back"
                      % (time.monotonic() - down_since), file=sys.stderr)
        finally:
            if 443 not in NET.servers:
                NET.resume(443)


class Sandbox(unittest.TestCase):
    def test_the_web_process_runs_in_a_mount_namespace_of_its_own(self):
        NET.drain()
        NET.redirect("/start", "/recovery/panel.html")
        with program.Program(DISPLAY) as shell:
            r = NET.reports_until(lambda r: r.get("kind") == "panel")[-1]
            self.assertEqual(r["call"], {"ok": True, "value": "Velmo-voting"})
            pids = build.wait_for(shell.web_processes)
            own = os.readlink("/proc/%d/ns/mnt" % shell.proc.pid)
            for pid in pids:
                self.assertNotEqual(os.readlink("/proc/%d/ns/mnt" % pid), own)

    def test_webkits_variable_that_turns_the_sandbox_off_is_said_on_stderr(self):
        # WebKit takes every value but "0" as "off", and says nothing of it itself.
        warning = ("warning: WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set: web pages run "
                   "without WebKit's sandbox")
        NET.redirect("/start", "/recovery/panel.html")
        for value, sandboxed in (("1", False), ("0", True)):
            with self.subTest(value=value):
                NET.drain()
                env = {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": value}
                with program.Program(DISPLAY, extra_env=env) as shell:
                    NET.reports_until(lambda r: r.get("kind") == "panel")
                    pids = build.wait_for(shell.web_processes)
                    own = os.readlink("/proc/%d/ns/mnt" % shell.proc.pid)
                    self.assertEqual(
                        all(os.readlink("/proc/%d/ns/mnt" % pid) != own for pid in pids),
                        sandboxed)
                    self.assertEqual(warning in shell.stderr().splitlines(), not sandboxed,
                                     shell.stderr())

    def test_a_root_without_what_webkits_sandbox_binds_ends_with_the_shells_error(self):
        # An empty /sys, as some containers have it: bubblewrap itself starts, but not with the
        # parts of /sys that WebKit binds into every web process.
        subprocess.run(["mount", "-t", "tmpfs", "velmo-no-sys", "/sys"], check=True)
        try:
            with program.Program(DISPLAY) as shell:
                self.assertEqual(shell.wait(20), 1)
                self.assertEqual(shell.stderr().splitlines()[-1],
                                 "error while running velmo desktop shell: the web content "
                                 "sandbox (/usr/bin/bwrap) cannot start on this machine")
                self.assertIn("/sys/", shell.stderr())
                self.assertEqual(shell.windows(), [])
        finally:
            subprocess.run(["umount", "/sys"], check=True)

    def test_a_sandbox_that_cannot_start_is_said_on_stderr(self):
        # A bubblewrap that fails as it does where user namespaces are not allowed. The test's
        # own mount namespace keeps the machine's program unchanged.
        fake = os.path.join(build.scratch("velmo-bwrap-"), "bwrap")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\necho 'bwrap: No permissions to creating new namespace' >&2\n"
                    "exit 1\n")
        os.chmod(fake, 0o755)
        subprocess.run(["mount", "--bind", fake, "/usr/bin/bwrap"], check=True)
        try:
            with program.Program(DISPLAY) as shell:
                self.assertEqual(shell.wait(20), 1)
                self.assertEqual(shell.stderr().splitlines()[-2:], [
                    "bwrap: No permissions to creating new namespace",
                    "error while running velmo desktop shell: the web content sandbox "
                    "(/usr/bin/bwrap) cannot start on this machine"])
                self.assertEqual(shell.windows(), [])
        finally:
            subprocess.run(["umount", "/usr/bin/bwrap"], check=True)


if __name__ == "__main__":
    unittest.main()
