"""Sanitizer reports in a run's error output, with the frames of the build's own modules named.

A sanitizer build sets VELMO_SANITIZER_RUNTIME in the tests' environment: its shared runtime,
which WebKit's own processes need preloaded to load the instrumented page API extension. The
harness itself never runs with it."""

import os
import re
import subprocess

from . import build

RUNTIME = os.environ.get("VELMO_SANITIZER_RUNTIME")
# What marks a sanitizer's report in a process's error output.
REPORT = re.compile(r"(ERROR|WARNING|SUMMARY): \w*Sanitizer|Sanitizer has encountered"
                    r"|: runtime error: |Sanitizer:DEADLYSIGNAL")
# An unnamed frame of a sanitizer's report: "#3 0x7f... (/path/module.so+0x5ea1)".
UNNAMED_FRAME = re.compile(r"^(\s*#\d+ 0x[0-9a-f]+) +\((/[^()+ ]+)\+(0x[0-9a-f]+)\)")


def has_report(text):
    return REPORT.search(text) is not None


def symbolized(report):
    """The report with the frames in the build's own modules named. WebKit's processes leave
    their frames unnamed (see cmake/sanitize.cmake); the symbolizer runs here instead, without
    the preloaded runtime."""
    symbolizer = os.environ.get("ASAN_SYMBOLIZER_PATH")
    tree = os.path.realpath(build.BUILD) + os.sep
    lines = report.split("\n")
    wanted = [(i, m) for i, m in ((i, UNNAMED_FRAME.match(l)) for i, l in enumerate(lines))
              if m and os.path.realpath(m.group(2)).startswith(tree)]
    if not symbolizer or not wanted:
        return report
    queries = "".join("%s %s\n" % (m.group(2), m.group(3)) for _, m in wanted)
    out = subprocess.run([symbolizer, "--demangle", "--inlines"], input=queries,
                         capture_output=True, text=True).stdout
    answers = out.split("\n\n")
    for (i, m), answer in zip(wanted, answers):
        # Each answer is a function and its place per inlined frame, innermost first.
        parts = answer.strip("\n").split("\n")
        named = ["%s in %s %s" % (m.group(1), fn, place) for fn, place in zip(parts[::2],
                                                                               parts[1::2])]
        if named:
            lines[i] = "\n".join(named) + lines[i][len(m.group(1)):]
    return "\n".join(lines)
