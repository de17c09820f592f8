"""The local asset origin: its one page, what it serves, and its right to call."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

harness.enter_namespace()

# Runs in the local page through the test start-up, and reports to the test panel host.
PROBE = r"""
window.addEventListener('load', async () => {
  if (location.protocol !== 'velmo-app:') return;
  const call = async (cmd, args) => {
    try { return {ok: true, value: await window.__VELMO_SHELL__.invoke(cmd, args)}; }
    catch (e) { return {ok: false, value: e}; }
  };
  const page = await fetch(location.href);
  const missing = await fetch('/missing.html');
  const out = {
    href: location.href,
    text: document.body.innerText,
    bodyChildren: document.body.children.length,
    metaPolicy: !!document.querySelector('meta[http-equiv]'),
    status: page.status,
    type: page.headers.get('content-type'),
    policy: page.headers.get('content-security-policy'),
    html: await page.text(),
    missing: missing.status,
    name: await call('shell:app|name'),
    available: await call('tts_available'),
    speak: await call('tts_speak', {text: 'local'}),
  };
  fetch('https://panel.velmo.test/report', {method: 'POST', body: JSON.stringify(Object.assign({kind: 'local'}, out))});
});
"""


harness.share_network_and_display(globals())


class LocalPage(unittest.TestCase):
    def test_the_local_page_is_empty_unpoliced_and_may_call(self):
        home = harness.tempfile.mkdtemp(prefix="velmo-home-")
        script = os.path.join(home, "probe.js")
        with open(script, "w") as f:
            f.write(PROBE)
        shell = harness.Shell(DISPLAY, name="velmo-shell-probe", home=home,
                              extra_env={"VELMO_PROBE_SCRIPT": script})
        try:
            r = NET.reports_until(lambda r: r.get("kind") == "local")[-1]
            self.assertEqual(r["href"], "velmo-app://localhost/index.html")
            self.assertEqual((r["text"], r["bodyChildren"], r["metaPolicy"]), ("", 0, False))
            self.assertEqual(r["status"], 200)
            self.assertTrue(r["type"].startswith("text/html"))
            self.assertIsNone(r["policy"])
            with open(os.path.join(harness.HERE, "..", "..", "dist-stub", "index.html")) as f:
                self.assertEqual(r["html"], f.read())
            self.assertEqual(r["missing"], 404)
            self.assertEqual(r["name"], {"ok": True, "value": "Velmo-voting"})
            self.assertEqual(r["available"], {"ok": True, "value": True})
            self.assertEqual(r["speak"], {"ok": True, "value": None})
            self.assertEqual(shell.log("spd-say")[-1], ["-r", "0", "--", "local"])
        finally:
            shell.kill()

    def test_without_the_setup_step_no_window_opens(self):
        shell = harness.Shell(DISPLAY, name="velmo-shell-probe",
                              extra_env={"VELMO_PROBE_NO_SETUP": "1"})
        try:
            self.assertEqual(shell.wait(20), 0)
            self.assertNotIn(" %d " % shell.proc.pid, DISPLAY.run("wmctrl", "-lp"))
        finally:
            shell.kill()


if __name__ == "__main__":
    unittest.main()
