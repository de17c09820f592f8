"""The real-window harness: what the window tests (tests/webview) and the benchmarks (bench/)
need to run a build of the program in a private network and on a private display.

- network: the private mount and network namespace, the test hosts and their certificate
  authority, and the servers on loopback that serve pages and take the pages' reports;
- display: a private Xvfb display with a window manager;
- program: one run of a build of the program, as a context manager;
- processes: the machine's process table;
- sanitizer: the sanitizer reports of a run, their frames named;
- build: where the build tree and its programs are.

None of this reaches the program under test: it is started unchanged, with its own build
settings, and sees only an ordinary machine. A test module enters the namespace first
(network.enter_namespace()), then makes its network and display in setUpModule and keeps them in
names of its own.
"""
