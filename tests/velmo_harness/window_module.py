"""The set-up that every window test module (tests/webview) shares: the module runs in a private
mount and network namespace, and has a network of its own, serving the test pages, and a display
of its own for as long as its tests run.

A module takes it in with one import, once the harness is on its path:

    from velmo_harness.window_module import DISPLAY, NET, PAGES, setUpModule  # noqa: E402,F401

Importing it runs the module again inside its namespace (network.enter_namespace()), so it comes
before anything that starts a thread or a process. unittest then calls setUpModule, which makes
the network and the display and has them closed once the module's tests are done. A module that
needs more set-up defines its own setUpModule and calls window_module.setUpModule() first.

NET and DISPLAY are named at import, before there is a network or a display: each stands for
the one that setUpModule makes, and every attribute of it is that object's own.
"""

import os
import unittest

from . import build, network
from .display import Display

# The pages that the window tests' network serves.
PAGES = os.path.join(build.ROOT, "tests", "webview", "pages")


class _MadeBySetUp:
    """Stands for an object that the module's set-up makes (and that is gone again after its
    tests), so that a module can name it where it is imported."""

    def __init__(self, what):
        self._what = what
        self._made = None

    def __getattr__(self, name):
        # Only names that are not the stand-in's own come here.
        if name.startswith("__") or name in ("_what", "_made"):
            raise AttributeError(name)
        if self._made is None:
            raise RuntimeError("the test module's %s is made in setUpModule, and there is none "
                               "now" % self._what)
        return getattr(self._made, name)

    def __repr__(self):
        return "<the test module's %s: %r>" % (self._what, self._made)

    def _become(self, made):
        self._made = made
        unittest.addModuleCleanup(self._forget)
        return made

    def _forget(self):
        self._made = None


NET = _MadeBySetUp("network")
DISPLAY = _MadeBySetUp("display")


def setUpModule():
    """The module's network, serving PAGES, and its display, both closed after its tests (the
    display first, so that no program still draws on it while the servers stop)."""
    NET._become(unittest.enterModuleContext(network.Network(PAGES)))
    DISPLAY._become(unittest.enterModuleContext(Display()))


network.enter_namespace()
