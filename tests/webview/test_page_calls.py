"""Page calls in a real window: the page API, the permission check and the router."""

import os
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

harness.enter_namespace()

ALLOWED = ["https://panel.velmo.test", "https://other.velmo.test",
           "https://a.b.deep.velmo.test"]
REFUSED = ["https://velmo.test", "https://evilvelmo.test", "https://outside.test",
           "http://panel.velmo.test", "https://panel.velmo.test:8443", "https://localhost",
           "https://127.0.0.1"]


harness.share_network_and_display(globals())


def not_allowed(name):
    return {"ok": False, "value": "command %s not allowed" % name}


def trace_free(test, shell):
    """Nothing was spoken, no update directory exists."""
    test.assertEqual(shell.log("spd-say"), [])
    test.assertFalse(os.path.exists(os.path.join(shell.tmp, "velmo-update")))


class Origins(unittest.TestCase):
    def test_only_the_main_window_on_the_service_origins_may_call(self):
        # The tour ends back on the panel host: calls are let through again there.
        origins = ALLOWED + REFUSED + ALLOWED[:1]
        tour = [o + "/calls/origin.html" for o in origins]
        first = tour[0] + "?" + urllib.parse.urlencode([("next", t) for t in tour[1:]])
        NET.redirect("/start", first)
        shell = harness.Shell(DISPLAY)
        try:
            reports = []
            while len(reports) < len(tour):
                r = NET.reports_until(lambda r: r.get("kind") == "origin", timeout=30)[-1]
                reports.append(r)
            self.assertEqual([r["origin"] for r in reports], origins)
            for origin, report in zip(origins, reports):
                results = report["results"]
                with self.subTest(origin=origin):
                    if origin in ALLOWED:
                        self.assertEqual(results["name"], {"ok": True, "value": "Velmo-voting"})
                        self.assertEqual(results["available"], {"ok": True, "value": True})
                        self.assertEqual(results["speak"], {"ok": True, "value": None})
                        self.assertTrue(results["begin"]["ok"])
                        self.assertTrue(results["listen"]["ok"])
                        self.assertEqual(results["longName"], not_allowed("n" * 64 + "\u2026"))
                    else:
                        # Refused before anything of the call left the page's process, in the
                        # same bounded form.
                        self.assertEqual(results["longName"], not_allowed("n" * 64 + "\u2026"))
                        self.assertEqual(results["name"], not_allowed("shell:app|name"))
                        self.assertEqual(results["available"], not_allowed("tts_available"))
                        self.assertEqual(results["speak"], not_allowed("tts_speak"))
                        self.assertEqual(results["begin"], not_allowed("velmo_update_begin"))
                        self.assertEqual(results["listen"], not_allowed("shell:event|listen"))
            # Only the permitted pages spoke, each with its own origin in the text.
            spoken = [run[-1] for run in shell.log("spd-say") if run != ["-C"]]
            self.assertEqual(spoken, ["origin " + o for o in origins if o in ALLOWED])
        finally:
            shell.kill()

    def test_a_window_with_another_label_is_refused(self):
        shell = harness.Shell(DISPLAY, name="velmo-shell-probe", extra_env={
            "VELMO_PROBE_LABEL": "main2",
            "VELMO_PROBE_URL": "https://panel.velmo.test/calls/origin.html"})
        try:
            r = NET.reports_until(lambda r: r.get("kind") == "origin")[-1]
            self.assertEqual(r["results"]["name"], not_allowed("shell:app|name"))
            self.assertEqual(r["results"]["speak"], not_allowed("tts_speak"))
            trace_free(self, shell)
        finally:
            shell.kill()


class Panel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        NET.redirect("/start", "/calls/panel.html")
        cls.shell = harness.Shell(DISPLAY)
        cls.r = NET.reports_until(lambda r: r.get("kind") == "panel", timeout=40)[-1]

    @classmethod
    def tearDownClass(cls):
        cls.shell.kill()

    def test_page_api_exists_before_the_first_script(self):
        self.assertEqual(self.r["early"], {"api": "object", "invoke": "function"})
        self.assertTrue(self.r["prototypeOpen"])

    def test_application_queries(self):
        self.assertEqual(self.r["queries"], {
            "name": {"ok": True, "value": "Velmo-voting"},
            "version": {"ok": True, "value": "1.0.0"},
            "identifier": {"ok": True, "value": "io.velmo.desktop.voting"}})

    def test_names_that_no_grant_covers_are_refused(self):
        for name, outcome in self.r["refused"].items():
            with self.subTest(name=name):
                self.assertEqual(outcome, not_allowed(name))

    def test_arguments_are_taken_before_any_body_runs(self):
        a = self.r["args"]
        self.assertFalse(a["speakNoText"]["ok"])
        self.assertIn("text", a["speakNoText"]["value"])
        self.assertIn("tts_speak", a["speakNoText"]["value"])
        for key in ("speakNullText", "speakStringRate", "beginFraction", "beginBytes"):
            with self.subTest(key=key):
                self.assertFalse(a[key]["ok"])
        self.assertIn("rate", a["speakStringRate"]["value"])
        self.assertIn("total", a["beginFraction"]["value"])
        self.assertIn("filename", a["beginBytes"]["value"])
        self.assertEqual(a["stopBytes"], {"ok": True, "value": None})
        self.assertEqual(a["availableArray"], {"ok": True, "value": True})
        # None of the refused speaks reached the client.
        self.assertNotIn(["-r", "0", "--", "x"], self.shell.log("spd-say"))

    def test_the_global_cannot_be_replaced(self):
        self.assertFalse(self.r["redefined"])
        self.assertEqual(self.r["stillReal"], {"ok": True, "value": "Velmo-voting"})

    def test_a_burst_is_answered_once_each_in_order(self):
        self.assertEqual(self.r["burstOrder"], list(range(60)))

    def test_events_arrive_before_the_answer_that_caused_them(self):
        self.assertEqual(self.r["events"], [
            ["event", {"received": 2, "total": 4, "percent": 50}], ["answer", 2],
            ["event", {"received": 4, "total": 4, "percent": 100}], ["answer", 4],
            ["after-unlisten"]])

    def test_no_second_window_opens(self):
        self.assertEqual(self.r["openResult"], "none")
        time.sleep(0.5)
        windows = [l for l in DISPLAY.run("wmctrl", "-lp").splitlines()
                   if l.split()[2] == str(self.shell.proc.pid)]
        self.assertEqual(len(windows), 1)

    def test_geolocation_is_not_denied_on_the_panel(self):
        print("geolocation on the panel:", self.r["geolocation"], file=sys.stderr)
        self.assertNotEqual(self.r["geolocation"], 1)


def piece_error(text):
    return {"ok": False, "value": text}


BAD = piece_error("bad base64")
MISSING = piece_error("command velmo_update_chunk missing required key data")


class Pieces(unittest.TestCase):
    """The page API sends update pieces decoded only where that gives exactly what the shell's
    own reading of the JSON text gives, and page scripts cannot change what it sends."""

    # label -> the bytes appended, or the failure
    EXPECTED = [
        ("plain", b"ABC"), ("padded", b"A"), ("unpadded", b"A"), ("one character", b""),
        ("text after the padding", b"A"), ("white space", b"ABC"), ("form feed", BAD),
        ("url alphabet", BAD), ("padding bits set", b"A"), ("one padding sign", b"A"),
        ("empty", b""), ("non ascii", BAD), ("lone surrogate", BAD),
        ("number", piece_error("invalid args `data` for command `velmo_update_chunk`: invalid "
                               "type: integer `5`, expected a string")),
        ("no data", MISSING), ("array", MISSING),
        ("bytes", piece_error("command velmo_update_chunk: key data: expected a value, the call "
                              "carried raw bytes")),
        ("getter", b"ABC"), ("own toJSON", b"D"), ("throwing member", MISSING),
        ("bigint member", MISSING), ("hidden data", MISSING), ("string object", b"ABC"),
        ("members JSON leaves out", b"ABC"), ("null prototype", b"ABC"),
        ("prototype toJSON", b"E"),
    ]

    def test_every_form_of_a_piece_and_a_page_that_replaces_globals(self):
        NET.redirect("/start", "/calls/pieces.html")
        shell = harness.Shell(DISPLAY)
        try:
            r = NET.reports_until(lambda r: r.get("kind") == "pieces", timeout=40)[-1]
            # Command names are read whole: a lone surrogate half is U+FFFD, never an end.
            self.assertEqual(r["names"], {"highHalf": not_allowed("tts_stop\ufffd"),
                                          "lowHalfInside": not_allowed("x\ufffdy")})
            self.assertTrue(r["begin"]["ok"], r["begin"])
            self.assertEqual([label for label, _ in r["pieces"]],
                             [label for label, _ in self.EXPECTED])
            received, content = 0, b""
            for (label, got), (_, expected) in zip(r["pieces"], self.EXPECTED):
                with self.subTest(piece=label):
                    if isinstance(expected, bytes):
                        received += len(expected)
                        content += expected
                        self.assertEqual(got, {"ok": True, "value": received})
                    else:
                        self.assertEqual(got, expected)
            tampered = r["tampered"]
            self.assertEqual(tampered["piece"], {"ok": True, "value": received + 3})
            self.assertEqual(tampered["unplain"], BAD)
            self.assertEqual(tampered["speak"], {"ok": True, "value": None})
            self.assertEqual(shell.log("spd-say")[-1],
                             ["-r", "0", "--", "still what the page said"])
            with open(os.path.join(shell.tmp, "velmo-update", "pieces.deb"), "rb") as f:
                self.assertEqual(f.read(), content + b"ABC")
        finally:
            shell.kill()


class Attacks(unittest.TestCase):
    def test_outside_page_navigating_to_the_panel_gets_nothing(self):
        def slow_panel(request):
            time.sleep(1.5)
            return (200, {"Content-Type": "text/html"},
                    b"<!doctype html><script>fetch('/report',{method:'POST',"
                    b"body:JSON.stringify({kind:'landed'})})</script>")
        NET.route("/calls/slow-panel", slow_panel)
        NET.redirect("/start", "https://outside.test/calls/attack-nav.html")
        shell = harness.Shell(DISPLAY)
        try:
            reports = NET.reports_until(lambda r: r.get("kind") == "landed", timeout=30)
            # The outside page's own count goes out as a beacon when it is hidden, which may
            # reach the server after the panel's first report.
            if not [r for r in reports if r.get("kind") == "attack"]:
                reports += NET.reports_until(lambda r: r.get("kind") == "attack", timeout=10)
            attack = [r for r in reports if r.get("kind") == "attack"]
            print("attack report:", attack, file=sys.stderr)
            self.assertEqual(len(attack), 1)
            # Every call that was answered before the page went was refused; none got through.
            self.assertGreater(attack[0]["refused"], 40)
            self.assertEqual(attack[0]["other"], 0)
            trace_free(self, shell)
        finally:
            shell.kill()

    def test_cross_origin_frame_has_no_page_api(self):
        NET.redirect("/start", "/calls/frame-host.html")
        shell = harness.Shell(DISPLAY)
        try:
            r = NET.reports_until(lambda r: r.get("kind") == "frame")[-1]
            self.assertEqual(r["own"], "undefined")
            self.assertEqual(r["parent"], "blocked")
            self.assertEqual(r["top"], "blocked")
        finally:
            shell.kill()

    def test_geolocation_is_denied_outside(self):
        NET.route("/geo", lambda req: (200, {"Content-Type": "text/html"}, b"""<!doctype html>
<script>navigator.geolocation.getCurrentPosition(() => r('position'), (e) => r(e.code));
function r(v) { fetch('/report', {method: 'POST', body: JSON.stringify({kind: 'geo', v})}); }
</script>"""))
        NET.redirect("/start", "https://outside.test/geo")
        shell = harness.Shell(DISPLAY)
        try:
            r = NET.reports_until(lambda r: r.get("kind") == "geo")[-1]
            self.assertEqual(r["v"], 1)
        finally:
            shell.kill()


if __name__ == "__main__":
    unittest.main()
