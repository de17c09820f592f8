"""The shell's URL pattern matcher against WebKit's own URLPattern, in a real web view."""

import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

harness.enter_namespace()

CORPUS = os.path.join(harness.HERE, "..", "data", "url_pattern_corpus.tsv")


def pairs():
    with open(CORPUS, encoding="utf-8") as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip() and line[0] != "#"]
    return [(r[0], r[1]) for r in rows]


class Oracle(unittest.TestCase):
    def test_no_disagreement_over_the_corpus(self):
        corpus = pairs()
        tool = subprocess.run(
            [os.path.join(harness.BUILD, "tests", "tools", "velmo_url_pattern_tool")],
            input="".join("%s\t%s\n" % p for p in corpus), capture_output=True, text=True,
            check=True)
        ours = [line.split("\t")[2] for line in tool.stdout.splitlines()]
        self.assertEqual(len(ours), len(corpus))

        net = harness.Network()
        display = harness.Display()
        try:
            net.route("/oracle/pairs.json", lambda req: (
                200, {"Content-Type": "application/json"}, json.dumps(corpus).encode()))
            net.redirect("/start", "/oracle/url-pattern.html")
            shell = harness.Shell(display)
            try:
                theirs = net.reports_until(lambda r: r.get("kind") == "oracle")[-1]["verdicts"]
            finally:
                shell.kill()
        finally:
            display.close()
        disagreements = [(p, u, a, b) for (p, u), a, b in zip(corpus, ours, theirs) if a != b]
        print("compared %d pairs, %d disagreements" % (len(corpus), len(disagreements)),
              file=sys.stderr)
        self.assertEqual(disagreements, [])
        # The corpus must exercise both outcomes, or the comparison proves little.
        self.assertGreater(ours.count("true"), 50)
        self.assertGreater(ours.count("false"), 50)


if __name__ == "__main__":
    unittest.main()
