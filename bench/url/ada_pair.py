#!/usr/bin/env python3
"""URL parsing against ada, the WHATWG parser inside Node.js, on the same inputs, hrefs compared.

usage: bench/url/ada_pair.py [--build DIR] [--rounds N]

Three kinds of input: the web-platform-tests URL table, a list of a few hundred addresses of
the kind a voting panel and the web hand a browser (realistic_urls.json), and long inputs of
64 B, 1 KiB, 16 KiB and 256 KiB, each a long path, query, fragment, run of percent-escapes and
host. For every input both sides parse the base, then the input against it, and write the href:
`velmo_url_pair ada-side` in one C++ process, `new URL(input, base).href` in one Node process
(bench/node/anchors.js). Each side first computes every href once, and any href that differs,
or an input one side refuses and the other accepts, fails the comparison, except where ours is
the Standard's href and ada's predates it: the web-platform-tests table says so for its own
inputs, and KNOWN for the others. Then the two
processes run in turn, alternating which goes first, for a number of rounds; in each, after a
warm-up, each set is timed over as many passes as make about the same number of bytes. The
table's row 6 is made from these rounds (bench/table.py); run alone, this prints them.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
ANCHORS = os.path.join(ROOT, "bench", "node", "anchors.js")
WPT = os.path.join(ROOT, "tests", "data", "wpt", "urltestdata.json")
REALISTIC = os.path.join(HERE, "realistic_urls.json")

# Inputs outside the web-platform-tests table on which ada 2.9.2 (Node 20) still follows an
# older Standard, with the href the Standard gives and why ada's differs.
KNOWN = {
    "https://example.com/^{}`|": (
        "https://example.com/%5E%7B%7D%60|",
        "'^' joined the path percent-encode set after ada 2.9.2 (the WPT table's "
        "'foo://host/ !\"$%&...' entry shows it)"),
}

LENGTHS = [("64 B", 64), ("1 KiB", 1024), ("16 KiB", 16 * 1024), ("256 KiB", 256 * 1024)]


def fill(prefix, unit, suffix, length, trim="%"):
    """prefix + unit repeated + suffix, exactly length bytes of UTF-8, cut between characters,
    never inside a percent-escape and never just after a character of trim."""
    room = length - len((prefix + suffix).encode())
    body = ""
    while len(body.encode()) < room:
        body += unit
    while len(body.encode()) > room or body[-1:] in trim or body[-2:-1] == "%":
        body = body[:-1]
    # A cut that lands on a multi-byte character leaves the text short; pad with a letter.
    body += "x" * (room - len(body.encode()))
    return prefix + body + suffix


def long_inputs(length):
    """The long inputs of one length: the ways an address grows long in practice."""
    host = "https://panel.velmo.example"
    labels = fill("https://", "ballots-and-results-of-the-municipal-election-2027.", ".example/",
                  length, trim="%.-")
    return [
        {"input": fill(host + "/app/", "ballot/2027-municipal/question-3/", "", length)},
        {"input": fill(host + "/app/voting?", "district=12&page=3&sort=-updated_at&", "", length)},
        {"input": fill(host + "/app/voting#", "/ballot/3/choice-2:section-3.2", "", length)},
        # Escapes already in place, a space and non-ASCII text that must be encoded.
        {"input": fill(host + "/files/", "Caf%C3%A9%20au%20lait été/", "", length)},
        {"input": labels},
    ]


def write_sets(folder):
    """Writes the long inputs as JSON files; returns [(name, file)] for every set."""
    sets = [("WPT inputs", WPT), ("realistic list", REALISTIC)]
    for name, length in LENGTHS:
        path = os.path.join(folder, "long-%d.json" % length)
        with open(path, "w") as f:
            json.dump(long_inputs(length), f, ensure_ascii=False)
        sets.append((name, path))
    return sets


def input_bytes(path):
    with open(path, encoding="utf-8") as f:
        entries = [e for e in json.load(f) if isinstance(e, dict)]
    return sum(len(e["input"].encode(errors="surrogatepass")) +
               len((e.get("base") or "").encode(errors="surrogatepass")) for e in entries)


def mismatches(tool, node, path):
    """Returns ([differences], [differences where ours is the Standard's and ada's older])."""
    ours = json.loads(subprocess.run([tool, "hrefs", path], check=True, capture_output=True,
                                     text=True).stdout)
    theirs = json.loads(subprocess.run([node, ANCHORS, "hrefs", path], check=True,
                                       capture_output=True, text=True).stdout)
    with open(path, encoding="utf-8") as f:
        entries = [e for e in json.load(f) if isinstance(e, dict)]
    out, older = [], []
    for entry, a, b in zip(entries, ours, theirs):
        if a == b:
            continue
        standard = entry.get("href") if not entry.get("failure") else None
        if entry["input"] in KNOWN:
            standard = KNOWN[entry["input"]][0]
        shown = (entry["input"][:80], a and a[:80], b and b[:80])
        (older if a is not None and a == standard else out).append(shown)
    if len(ours) != len(theirs):
        out.append(("(count)", len(ours), len(theirs)))
    return out, older


def measure(tool, node, rounds, quick=False):
    """Returns {"sets": [(name, [ratio per round], ours ns, ada ns per input)], "failures": [..],
    "older": [..], "ada": version}. A ratio is ada's time over ours: above 1 is faster than
    ada. failures are hrefs that differ; older, those where ada's follows an older Standard."""
    budget = (4 if quick else 16) * 1024 * 1024  # bytes parsed per timed measurement
    with tempfile.TemporaryDirectory(prefix="velmo-url-") as folder:
        sets = write_sets(folder)
        failures, older = [], []
        for name, path in sets:
            differ, behind = mismatches(tool, node, path)
            for text, a, b in differ:
                failures.append("%s: %r gives %r here, %r in Node" % (name, text, a, b))
            for text, a, b in behind:
                older.append("%s: %r gives %r here as the Standard does, %r in Node"
                             % (name, text, a, b))
        args = []
        counts = []
        for name, path in sets:
            passes = max(3, budget // input_bytes(path))
            with open(path, encoding="utf-8") as f:
                counts.append(passes * sum(1 for e in json.load(f) if isinstance(e, dict)))
            args += [path, str(passes)]
        warmup = "2"
        ours_runs, ada_runs, version = [], [], None
        for r in range(rounds + 1):
            sides = [("ours", [tool, "ada-side", warmup] + args),
                     ("ada", [node, ANCHORS, "ada-side", warmup] + args)]
            if r % 2:
                sides.reverse()
            got = {}
            for side, argv in sides:
                got[side] = json.loads(subprocess.run(argv, check=True, capture_output=True,
                                                      text=True).stdout)
            version = got["ada"]["ada"]
            if r == 0:
                continue  # the first round warms the disk cache and the CPU's clock
            ours_runs.append(got["ours"]["seconds"])
            ada_runs.append(got["ada"]["seconds"])
    out = []
    for i, (name, _) in enumerate(sets):
        ratios = [a[i] / o[i] for o, a in zip(ours_runs, ada_runs)]
        ours_ns = 1e9 * statistics.median(o[i] for o in ours_runs) / counts[i]
        ada_ns = 1e9 * statistics.median(a[i] for a in ada_runs) / counts[i]
        out.append((name, ratios, ours_ns, ada_ns))
    return {"sets": out, "failures": failures, "older": older, "ada": version}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    tool = os.path.join(os.path.abspath(args.build), "bin", "velmo_url_pair")
    result = measure(tool, "node", args.rounds, args.quick)
    print("ada %s, %d rounds; ratio = ada's time / ours (above 1: faster than ada)"
          % (result["ada"], args.rounds))
    for name, ratios, ours_ns, ada_ns in result["sets"]:
        print("%-16s %.2f× (%.2f–%.2f)  ours %.0f ns, ada %.0f ns per input"
              % (name, statistics.median(ratios), min(ratios), max(ratios), ours_ns, ada_ns))
    for failure in result["failures"]:
        print("MISMATCH " + failure)
    for difference in result["older"]:
        print("ada is older: " + difference)
    return 1 if result["failures"] else 0


if __name__ == "__main__":
    sys.exit(main())
