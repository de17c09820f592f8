"""The real-window harness: what the window tests (tests/webview) and the benchmarks (bench/)
need to run a build of the program in a private network and on a private display.

- network: the private mount and network namespace, the test hosts and their certificate
  authority, and the servers on loopback that serve pages and take the pages' reports;
- display: a private Xvfb display with a window manager;
- program: one run of a build of the program, as a context manager;
- processes: the machine's process table;
- sanitizer: the sanitizer reports of a run, their frames named;
- build: where the build tree and its programs are;
- window_module: the set-up that every window test module shares (its namespace, and its own
  network and display while its tests run).

None of this reaches the program under test: it is started unchanged, with its own build
settings, and sees only an ordinary machine. A window test module takes its set-up from
window_module; anything else enters the namespace first (network.enter_namespace()), then makes
its network and display where it needs them (the benchmarks, the package test's window part).
"""

import os
import sys

# psutil (python3-psutil) serves Debian's own interpreter. When the tests or the benchmarks run
# under another one (a version manager's, say), the process runs itself again under Debian's.
_SYSTEM_PYTHON = "/usr/bin/python3"
try:
    import psutil  # noqa: F401
except ImportError:
    if os.path.realpath(sys.executable) != os.path.realpath(_SYSTEM_PYTHON) and \
            os.access(_SYSTEM_PYTHON, os.X_OK):
        os.execv(_SYSTEM_PYTHON, [_SYSTEM_PYTHON] + sys.orig_argv[1:])
    raise
