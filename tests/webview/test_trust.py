"""Callers are judged by their document: a sandboxed document on the panel host calls nothing,
a page restored from the back/forward cache gets its own events, and the window's recovery never
carries it back to an outside address."""

import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from velmo_harness import build, program  # noqa: E402
from velmo_harness.window_module import DISPLAY, NET, PAGES, setUpModule  # noqa: E402,F401

PANEL = "https://panel.velmo.test"


# Runs in every top-level document of the probe build, the shell's own notices included, and
# reports a notice over plain http.
NOTICE_REPORTER = r"""
window.addEventListener('load', () => {
  const meta = document.querySelector('meta[name="velmo-notice"]');
  if (!meta) return;
  const sections = [...document.querySelectorAll('section')].map(
      (s) => ({lang: s.lang, text: s.innerText}));
  const hrefs = [...document.querySelectorAll('a.retry')].map((a) => a.getAttribute('href'));
  fetch('http://panel.velmo.test/report', {method: 'POST', body: JSON.stringify(
      {kind: 'notice', notice: meta.content, sections, hrefs})});
});
"""


def not_allowed(name):
    return {"ok": False, "value": "command %s not allowed" % name}


def page(path, **headers):
    """A route that serves the page file at `path` with these response headers."""
    with open(os.path.join(PAGES, path.lstrip("/")), "rb") as f:
        body = f.read()
    return lambda request: (200, dict({"Content-Type": "text/html; charset=utf-8"}, **headers),
                            body)


def probe(url):
    return program.Program(DISPLAY, name="velmo-shell-probe", extra_env={"VELMO_PROBE_URL": url})


def kill_web_processes(shell):
    pids = build.wait_for(shell.web_processes)
    assert pids, "no web process"
    for pid in pids:
        os.kill(pid, signal.SIGKILL)


class OpaqueOrigin(unittest.TestCase):
    def test_a_sandboxed_document_on_the_panel_host_calls_nothing_and_writes_nothing(self):
        sandbox = {"Content-Security-Policy": "sandbox allow-scripts"}
        refused = {
            "name": not_allowed("shell:app|name"),
            "begin": not_allowed("velmo_update_begin"),
            "chunk": not_allowed("velmo_update_chunk"),
            "install": not_allowed("velmo_update_install"),
            "listen": not_allowed("shell:event|listen"),
        }
        # A frame never gets the page API, sandboxed or not.
        absent = {key: {"ok": False, "value": "no page API"} for key in refused}
        cases = [
            # The panel host serves the document itself under a sandboxing policy.
            ("top frame, sandboxing policy", "/trust/opaque.html", sandbox, {}, refused),
            # A panel page puts a page of its own host in a sandboxed frame.
            ("frame, sandbox attribute", "/trust/opaque-frame.html", {}, {}, absent),
            # The framed document sandboxes itself.
            ("frame, sandboxing policy", "/trust/opaque-frame.html", {}, sandbox, absent),
        ]
        for name, address, top_headers, framed_headers, expected in cases:
            with self.subTest(name):
                NET.drain()
                NET.route("/trust/opaque-frame.html", page("/trust/opaque-frame.html",
                                                           **top_headers))
                NET.route("/trust/opaque.html", page("/trust/opaque.html",
                                                     **(top_headers or framed_headers)))
                with probe(PANEL + address) as shell:
                    r = NET.reports_until(lambda r: r.get("kind") == "opaque")[-1]
                    self.assertEqual(r["selfOrigin"], "null")
                    self.assertEqual(r["results"], expected)
                    self.assertEqual([e for e in os.listdir(shell.tmp)
                                      if e.startswith("velmo-update")], [])


class BackForwardCache(unittest.TestCase):
    def test_a_panel_restored_from_the_cache_receives_its_own_events(self):
        NET.drain()
        cacheable = {"Cache-Control": "private, max-age=0"}
        NET.route("/trust/cached-panel.html", page("/trust/cached-panel.html", **cacheable))
        NET.route("/trust/away.html", page("/trust/away.html", **cacheable))
        with probe(PANEL + "/trust/cached-panel.html?away=" +
                   "https://other.velmo.test/trust/away.html"):
            seen = NET.reports_until(lambda r: r.get("kind") == "restored", timeout=40)
            away = [r for r in seen if r.get("kind") == "away"]
            # The page visited in between may call and listen: it is a service page too.
            self.assertEqual(away[-1]["listen"]["ok"], True)
            r = seen[-1]
            self.assertTrue(r["begin"]["ok"], r)
            self.assertTrue(r["chunk"]["ok"], r)
            self.assertEqual([p["received"] for p in r["received"]], [6])
            time.sleep(1)
            self.assertFalse([x for x in seen + list(NET.reports.queue)
                              if x.get("kind") == "away-event"])


class RecoveryStaysOnTheService(unittest.TestCase):
    def test_an_outside_page_that_crashes_gives_way_to_the_panel(self):
        NET.drain()
        NET.redirect("/trust/start", "https://outside.test/trust/crash.html")
        before = len(NET.requests)
        with probe(PANEL + "/trust/start") as shell:
            first = NET.reports_until(lambda r: r.get("kind") == "page")[-1]
            self.assertEqual(first["href"], "https://outside.test/trust/crash.html")
            kill_web_processes(shell)
            # The window loads its panel address again, which the test's panel host sends to the
            # outside page once more: what counts is that the window asked for the panel.
            again = NET.reports_until(lambda r: r.get("kind") == "page")[-1]
            self.assertEqual(again["href"], "https://outside.test/trust/crash.html")
            requests = NET.requests[before:]
            starts = [q for q in requests if q["host"] == "panel.velmo.test"
                      and q["path"] == "/trust/start"]
            self.assertEqual(len(starts), 2)
            outside = [q for q in requests if q["host"] == "outside.test"
                       and q["path"] == "/trust/crash.html"]
            # Each load of the outside page came through the panel's redirect, none by itself.
            self.assertEqual(len(outside), 2)

    def test_an_outside_address_that_fails_gets_a_plain_notice_and_no_retry(self):
        NET.drain()
        NET.route("/trust/go-outside.html", lambda request: (
            200, {"Content-Type": "text/html"},
            b"<script>location.href = 'https://outside.test:8443/drop';</script>"))
        # The outside host's https port refuses every connection.
        NET.pause(8443)
        home = program.new_home()
        script = os.path.join(home, "notice.js")
        with open(script, "w") as f:
            f.write(NOTICE_REPORTER)
        try:
            shell = self.enterContext(program.Program(
                DISPLAY, name="velmo-shell-probe", home=home, extra_env={
                    "VELMO_PROBE_URL": PANEL + "/trust/go-outside.html",
                    "VELMO_PROBE_SCRIPT": script}))
            notice = NET.reports_until(lambda r: r.get("kind") == "notice")[-1]
            self.assertEqual(notice["notice"], "outside-unreachable")
            self.assertEqual([s["lang"] for s in notice["sections"]], ["fa", "en"])
            # Its one way on leads back to the panel, not to the address that failed.
            self.assertEqual(notice["hrefs"], [PANEL + "/trust/go-outside.html"] * 2)
            # Once the outside address answers again, a window that retried it would ask for it
            # within one pause (2 s, spread by a fifth); this one never does.
            NET.resume(8443)
            time.sleep(5)
            self.assertFalse([q for q in NET.requests if q["path"] == "/drop"])
            self.assertIsNone(shell.proc.poll())
        finally:
            if 8443 not in NET.servers:
                NET.resume(8443)


if __name__ == "__main__":
    unittest.main()
