"""A private Speech Dispatcher for tests (tests/speechd/start-private-speechd.sh), what its
recording output module received, and a raw SSIP client that queues messages as a screen reader
does."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

KIT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "speechd")


class Spoken:
    def __init__(self, group, language, rate, text):
        self.group, self.language, self.rate, self.text = group, language, rate, text
        self.done = False

    def __repr__(self):
        return "Spoken(%r, %r, %r, done=%r)" % (self.text, self.language, self.rate, self.done)


class PrivateSpeechd:
    def __init__(self, folder=None):
        self.dir = folder or tempfile.mkdtemp(prefix="velmo-speechd-")
        self.proc = None

    @property
    def socket(self):
        return os.path.join(self.dir, "sock")

    @property
    def address(self):
        return "unix_socket:" + self.socket

    def start(self, timeout=20):
        """Starts the server; returns once its socket takes connections."""
        out = open(os.path.join(self.dir, "server.out"), "ab")
        self.proc = subprocess.Popen(["/bin/sh", os.path.join(KIT, "start-private-speechd.sh"),
                                      self.dir], stdin=subprocess.DEVNULL, stdout=out,
                                     stderr=out)
        out.close()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                with socket.socket(socket.AF_UNIX) as s:
                    s.connect(self.socket)
                return
            except OSError:
                if self.proc.poll() is not None:
                    raise AssertionError("speech-dispatcher ended at start")
                time.sleep(0.01)
        raise AssertionError("speech-dispatcher did not open its socket")

    def kill(self):
        """Ends the server at once, as a crash would."""
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
        self.proc = None
        for name in ("sock", "pid"):
            try:
                os.unlink(os.path.join(self.dir, name))
            except OSError:
                pass

    def hold(self, on):
        """While held, every message stays "speaking" until it is cancelled or released."""
        path = os.path.join(self.dir, "hold")
        if on:
            open(path, "w").close()
        elif os.path.exists(path):
            os.unlink(path)

    def close(self):
        self.hold(False)
        self.kill()
        shutil.rmtree(self.dir, ignore_errors=True)

    def spoken(self):
        """Each message the output module received, in order."""
        messages, by_group = [], {}
        try:
            with open(os.path.join(self.dir, "spoken.log")) as f:
                lines = f.read().splitlines()
        except OSError:
            return []
        for line in lines:
            fields = line.split()
            if fields[0] == "said":
                _, group, language, rate, text = fields
                text = "" if text == "-" else bytes.fromhex(text).decode("utf-8", "replace")
                if group in by_group:
                    by_group[group].text += text
                    by_group[group].done = False
                else:
                    by_group[group] = Spoken(group, "" if language == "-" else language, rate,
                                             text)
                    messages.append(by_group[group])
            elif fields[0] == "done" and fields[1] in by_group:
                by_group[fields[1]].done = True
        return messages

    def wait_for(self, predicate, timeout=20):
        """Polls what has been spoken until predicate(messages) holds; the messages."""
        deadline = time.monotonic() + timeout
        while True:
            messages = self.spoken()
            if predicate(messages):
                return messages
            if time.monotonic() > deadline:
                raise AssertionError("the speech server did not get there; it has %r" % messages)
            time.sleep(0.02)


class ReaderClient:
    """A raw SSIP client with a screen reader's priority, "message"."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(path)
        self.file = self.sock.makefile("rb")
        self.command('SET SELF CLIENT_NAME "tester:orca:main"')
        self.command("SET SELF PRIORITY MESSAGE")

    def command(self, line):
        self.sock.sendall(line.encode() + b"\r\n")
        while True:
            reply = self.file.readline().decode()
            if len(reply) < 4 or reply[3] == " ":
                return reply.strip()

    def speak(self, text):
        assert self.command("SPEAK").startswith("230")
        return self.command(text + "\r\n.").startswith("225")

    def close(self):
        self.file.close()
        self.sock.close()
