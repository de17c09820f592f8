"""Where the build tree and the source tree are, and the programs in the build tree."""

import os
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The source tree's root.
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
BUILD = os.environ.get("VELMO_BUILD_DIR", os.path.join(ROOT, "build"))


def binary(name):
    """A build of the program; every build lies in the build tree's bin directory."""
    return os.path.join(BUILD, "bin", name)


def scratch(prefix):
    """A new private folder for one run of something: a home, a prefix, a copy."""
    return tempfile.mkdtemp(prefix=prefix)


def wait_for(predicate, timeout=20):
    """Polls `predicate` until it gives a true value or `timeout` seconds pass; its last value."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    return predicate()
