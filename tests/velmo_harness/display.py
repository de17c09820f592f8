"""A private X display: Xvfb with openbox as window manager, so that maximizing and close
requests behave as on a desktop.

Nothing of it is shared with another test run or another user. The display's sockets and its
compiled keymaps live in folders of this namespace's own (tmpfs on /tmp/.X11-unix and
/var/lib/xkb, mounted once per process) and in the private network namespace, and Xvfb keeps no
lock file (-nolock): so every run may take display number 0, whoever ran tests on the machine
before and whatever runs beside. WebKit's sandboxed
web process, which has no network namespace to share, reaches its display through that socket
file, which its sandbox binds from this namespace."""

import os
import subprocess
import tempfile
import time

from . import network

_SOCKETS = "/tmp/.X11-unix"
_KEYMAPS = "/var/lib/xkb"
_folders_private = False


def _private_folders():
    global _folders_private
    if _folders_private:
        return
    if not network.in_namespace():
        raise RuntimeError("a test display needs the private namespace: call "
                           "network.enter_namespace() first")
    os.makedirs(_SOCKETS, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", _SOCKETS], check=True)
    # Xvfb compiles its keymap into <folder>/server-<display>.xkm, reads it back and removes it;
    # the folder is /var/lib/xkb where it may write there, else /tmp. Every run here is display
    # 0, so two runs beside each other would remove each other's keymap and one server would
    # end at start. A folder of this namespace's own keeps each keymap to its run.
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", _KEYMAPS], check=True)
    _folders_private = True


class Display:
    """Xvfb and openbox on a display of this run's own. A context manager: both end at its
    end."""

    def __init__(self, size="1600x1000x24"):
        _private_folders()
        read, write = os.pipe()
        self._server_log = tempfile.TemporaryFile()
        # Xvfb picks the first number whose sockets it can make and writes it to the pipe once
        # it accepts connections. Without -noreset it would start over whenever its last client
        # leaves, and drop the clients that were still connecting: the window manager, as the
        # first probe for it went.
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-nolock", "-noreset", "-screen", "0", size,
             "-nolisten", "tcp"],
            pass_fds=(write,), stdout=self._server_log, stderr=subprocess.STDOUT)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        if not number.endswith(b"\n"):
            failure = "Xvfb did not start (status %s): %s" % (self.xvfb.wait(),
                                                               self._log(self._server_log))
            self._server_log.close()
            raise RuntimeError(failure)
        self.name = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.name)
        # Openbox writes its messages, the reason it ends among them, to its standard output.
        self._wm_errors = tempfile.TemporaryFile()
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                   stdout=self._wm_errors, stderr=subprocess.STDOUT)
        # Tests need the window manager's behaviour from the first window on.
        deadline = time.monotonic() + 30
        while "window id" not in self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"):
            if time.monotonic() > deadline or self.wm.poll() is not None:
                failure = ("openbox did not start on %s (status %s): %s\nXvfb (status %s): %s"
                           % (self.name, self.wm.poll(), self._log(self._wm_errors),
                              self.xvfb.poll(), self._log(self._server_log)))
                self.close()
                raise RuntimeError(failure)
            time.sleep(0.05)

    @staticmethod
    def _log(file):
        file.seek(0)
        return file.read().decode(errors="replace")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def run(self, *cmd):
        """Runs a tool on this display; its standard output."""
        return subprocess.run(cmd, env=self.env, capture_output=True, text=True).stdout

    def windows(self):
        """The window manager's list: (window id, pid) per window."""
        found = []
        for line in self.run("wmctrl", "-lp").splitlines():
            parts = line.split(None, 4)
            if len(parts) >= 3:
                found.append((parts[0], parts[2]))
        return found

    def close(self):
        for p in (self.wm, self.xvfb):
            if p.poll() is None:
                p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self._wm_errors.close()
        self._server_log.close()
