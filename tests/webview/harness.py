"""Real-window test harness: a private network and display for the shell under test.

Each test module runs inside its own mount and network namespace. There the test hosts
(panel.velmo.test, other hosts under velmo.test, an outside host, localhost) all resolve to the
loopback address through a private /etc/hosts, and a test certificate authority made for the
run is the only one the system trusts. HTTPS servers on 127.0.0.1:443 and :8443 and an HTTP
server on :80 serve the pages under pages/ by host and path, and take the reports that those
pages POST to /report. A private Xvfb display with openbox as window manager shows the window.

None of this reaches the program under test: it is started unchanged, with its own build
settings, and sees only an ordinary machine.
"""

import fcntl
import http.server
import json
import os
import queue
import re
import shutil
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "pages")
BUILD = os.environ.get("VELMO_BUILD_DIR", os.path.join(HERE, "..", "..", "build"))
# Set by a sanitizer build: its shared runtime, which WebKit's own processes need preloaded to
# load the instrumented page API extension. The harness itself never runs with it.
SANITIZER_RUNTIME = os.environ.get("VELMO_SANITIZER_RUNTIME")
# WebKit's own processes, which the program starts and nobody waits for.
WEBKIT_PROCESS = re.compile(r"/webkit2gtk-[0-9.]+/WebKit\w+Process$")
# What marks a sanitizer's report in a process's error output.
SANITIZER_REPORT = re.compile(r"(ERROR|WARNING|SUMMARY): \w*Sanitizer|Sanitizer has encountered"
                              r"|: runtime error: |Sanitizer:DEADLYSIGNAL")

SERVICE_DOMAIN = "velmo.test"
PANEL_HOST = "panel.velmo.test"
TEST_HOSTS = [
    PANEL_HOST,
    "other.velmo.test",
    "a.b.deep.velmo.test",
    SERVICE_DOMAIN,
    "evilvelmo.test",
    "outside.test",
    "panel.velmo.example",
    "localhost",
]


def wait_for(predicate, timeout=20):
    """Polls `predicate` until it gives a true value or `timeout` seconds pass; its last value."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    return predicate()


def binary(name):
    """A build of the program; every build lies in the build tree's bin directory."""
    return os.path.join(BUILD, "bin", name)


def enter_namespace():
    """Re-runs this process inside a private mount and network namespace (once)."""
    if os.environ.get("VELMO_TEST_NAMESPACE") == "1":
        return
    env = dict(os.environ, VELMO_TEST_NAMESPACE="1")
    cmd = ["unshare", "--mount", "--net"]
    if os.geteuid() != 0:
        cmd += ["--map-root-user"]
    os.execvpe(cmd[0], cmd + [sys.executable] + sys.argv, env)


class Network:
    """Loopback up, test names resolved locally, a fresh CA trusted, servers running."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="velmo-net-")
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        # Name lookups ask only for address families that have a non-loopback address
        # (AI_ADDRCONFIG), so the namespace gets one from the documentation range. Nothing is
        # ever sent to it.
        subprocess.run(["ip", "addr", "add", "192.0.2.1/32", "dev", "lo"], check=True)
        hosts = os.path.join(self.dir, "hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1 " + " ".join(TEST_HOSTS) + "\n::1 ip6-localhost\n")
        subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)
        # A private folder for X sockets: the display servers of test modules that run side by
        # side may all take number 0, and WebKit's sandboxed web process, which has no network
        # namespace to share, reaches its display only through this socket file.
        os.makedirs("/tmp/.X11-unix", exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp/.X11-unix"],
                       check=True)
        self._make_certificates()
        subprocess.run(["mount", "--bind", self.ca, "/etc/ssl/certs/ca-certificates.crt"],
                       check=True)
        self.reports = queue.Queue()
        self.routes = {}
        self.requests = []
        self.servers = {}
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(self.cert, self.key)
        for port in (443, 8443, 80):
            self.resume(port)

    def resume(self, port):
        """Serves on `port` (again): https on 443 and 8443, http on 80."""
        server = _Server(("127.0.0.1", port), _Handler)
        server.network = self
        if port != 80:
            server.socket = self.context.wrap_socket(server.socket, server_side=True)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.servers[port] = server

    def pause(self, port):
        """Stops serving on `port`: connections to it are refused until resume(port)."""
        server = self.servers.pop(port)
        server.shutdown()
        server.server_close()

    def _make_certificates(self):
        d = self.dir
        self.ca = os.path.join(d, "ca.pem")
        self.cert = os.path.join(d, "cert.pem")
        self.key = os.path.join(d, "key.pem")
        run = lambda *a: subprocess.run(a, check=True, cwd=d, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
            "-subj", "/CN=Velmo Test CA", "-keyout", "ca.key", "-out", "ca.pem",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=velmo test hosts",
            "-keyout", "key.pem", "-out", "leaf.csr")
        san = ",".join(["DNS:" + h for h in TEST_HOSTS] + ["IP:127.0.0.1"])
        with open(os.path.join(d, "leaf.ext"), "w") as f:
            f.write("subjectAltName=" + san + "\nextendedKeyUsage=serverAuth\n")
        run("openssl", "x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "leaf.ext", "-out", "cert.pem")

    def route(self, path, handler):
        """handler(request) -> (status, headers dict, body bytes) for GET/POST on any host."""
        self.routes[path] = handler

    def redirect(self, path, location):
        self.route(path, lambda req: (302, {"Location": location}, b""))

    def next_report(self, timeout=20):
        try:
            return self.reports.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("no report from the page within %d s" % timeout)

    def reports_until(self, predicate, timeout=30):
        """Collects reports until predicate(report) holds for one; returns them all."""
        seen = []
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("expected report did not come; saw %r" % seen)
            report = self.next_report(left)
            seen.append(report)
            if predicate(report):
                return seen


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _send(self, status, headers, body):
        self.send_response(status)
        headers = dict(headers)
        headers.setdefault("Content-Length", str(len(body)))
        headers.setdefault("Cache-Control", "no-store")
        for k, v in headers.items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _handle(self):
        net = self.server.network
        host = (self.headers.get("Host") or "").split(":")[0]
        parsed = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        scheme = "http" if self.server.server_address[1] == 80 else "https"
        request = {"host": host, "port": self.server.server_address[1], "scheme": scheme,
                   "path": parsed.path, "query": parsed.query, "body": body,
                   "method": self.command, "origin": self.headers.get("Origin")}
        net.requests.append(request)
        cors = {"Access-Control-Allow-Origin": "*"}
        if parsed.path == "/report":
            if self.command == "OPTIONS":
                return self._send(204, dict(cors, **{"Access-Control-Allow-Headers": "*"}), b"")
            try:
                report = json.loads(body.decode("utf-8"))
            except ValueError:
                report = {"unparsable": body.decode("utf-8", "replace")}
            if isinstance(report, dict):
                report.setdefault("_from", "%s://%s:%d" % (scheme, host, request["port"]))
            net.reports.put(report)
            return self._send(204, cors, b"")
        if parsed.path in net.routes:
            return self._send(*net.routes[parsed.path](request))
        file = os.path.normpath(os.path.join(PAGES, parsed.path.lstrip("/")))
        if not file.startswith(PAGES + os.sep) or not os.path.isfile(file):
            return self._send(404, {"Content-Type": "text/plain"}, b"not found")
        with open(file, "rb") as f:
            data = f.read()
        kind = {".html": "text/html; charset=utf-8", ".js": "text/javascript",
                ".json": "application/json"}.get(os.path.splitext(file)[1], "text/plain")
        self._send(200, {"Content-Type": kind}, data)

    do_GET = do_POST = do_HEAD = do_OPTIONS = _handle


def share_network_and_display(module):
    """Gives a test module one network and one display for all its tests, as NET and DISPLAY
    in its globals. `module` is the module's globals()."""
    def setUpModule():
        module["NET"] = Network()
        module["DISPLAY"] = Display()

    def tearDownModule():
        module["DISPLAY"].close()

    module["setUpModule"] = setUpModule
    module["tearDownModule"] = tearDownModule


class Display:
    """A private X display with openbox, so that maximizing and close requests behave."""

    def __init__(self):
        number = self._start_server()
        self.name = ":%d" % number
        self.env = dict(os.environ, DISPLAY=self.name)
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                 capture_output=True, text=True).stdout
            if "window id" in out:
                break
            time.sleep(0.05)

    @staticmethod
    def _in_use(number):
        """Whether a live X server holds the display's lock file."""
        try:
            with open("/tmp/.X%d-lock" % number) as f:
                os.kill(int(f.read().strip()), 0)
            return True
        except (OSError, ValueError):
            return False

    def _start_server(self):
        """Starts Xvfb on a display number of this module's own; the number.

        Each module runs in a network namespace of its own, where every display number looks
        free to Xvfb's own search, and the sandboxed web process reaches its display through
        the socket file only: so the harness hands the numbers out itself. A number is this
        module's while it holds the matching claim file's lock, which every module's harness
        takes the same way, and while no other X server holds its lock file."""
        for number in range(10, 1000):
            claim = os.open("/tmp/velmo-test-display-%d.lock" % number, os.O_RDWR | os.O_CREAT,
                            0o666)
            try:
                fcntl.flock(claim, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                os.close(claim)
                continue
            if self._in_use(number):
                os.close(claim)
                continue
            read, write = os.pipe()
            self.xvfb = subprocess.Popen(
                ["Xvfb", ":%d" % number, "-displayfd", str(write), "-screen", "0",
                 "1600x1000x24", "-nolisten", "tcp"], pass_fds=(write,),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write)
            ready = b""
            while not ready.endswith(b"\n"):
                chunk = os.read(read, 16)
                if not chunk:
                    break
                ready += chunk
            os.close(read)
            if ready.endswith(b"\n"):
                self._claim = claim
                return number
            # Another X server, outside the harness, took the number meanwhile.
            self.xvfb.wait()
            os.close(claim)
        raise RuntimeError("Xvfb did not start")

    def run(self, *cmd):
        return subprocess.run(cmd, env=self.env, capture_output=True, text=True).stdout

    def close(self):
        for p in (self.wm, self.xvfb):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        os.close(self._claim)


# An unnamed frame of a sanitizer's report: "#3 0x7f... (/path/module.so+0x5ea1)".
UNNAMED_FRAME = re.compile(r"^(\s*#\d+ 0x[0-9a-f]+) +\((/[^()+ ]+)\+(0x[0-9a-f]+)\)")


def symbolized(report):
    """The report with the frames in the build's own modules named. WebKit's processes leave
    their frames unnamed (see cmake/sanitize.cmake); the symbolizer runs here instead, without
    the preloaded runtime."""
    symbolizer = os.environ.get("ASAN_SYMBOLIZER_PATH")
    build = os.path.realpath(BUILD) + os.sep
    lines = report.split("\n")
    wanted = [(i, m) for i, m in ((i, UNNAMED_FRAME.match(l)) for i, l in enumerate(lines))
              if m and os.path.realpath(m.group(2)).startswith(build)]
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


def processes():
    """Every process on the machine, read from /proc: pid -> (state, parent pid, group)."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # The command name in parentheses may hold blanks; the fields after it are fixed.
        fields = stat[stat.rindex(")") + 2:].split()
        found[int(entry)] = (fields[0], int(fields[1]), int(fields[2]))
    return found


def run_environment(display, home, tmp, bin_dir, logs):
    """The environment of one run of a program on `display`: a fresh home, data, cache, config
    and temporary directory, a search path that starts with the run's own tools, and no session
    bus, as the tests and benchmarks run the program."""
    env = dict(display.env)
    env.update({
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "TMPDIR": tmp,
        "PATH": bin_dir + ":/usr/local/bin:/usr/bin:/bin",
        "GSETTINGS_BACKEND": "memory",
        "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        "NO_AT_BRIDGE": "1",
        "VELMO_TEST_LOG_DIR": logs,
    })
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    return env


RECORDER = """#!/bin/sh
# Records each start: its arguments one per line, then an end marker.
{ for a in "$@"; do printf '%s\\n' "$a"; done; echo '--end--'; } >> "$VELMO_TEST_LOG_DIR/NAME.log"
"""


class Shell:
    """One run of a build of the program, in a fresh home, data and temporary directory."""

    def __init__(self, display, name="velmo-voting-test", home=None, stand_ins=("spd-say",),
                 extra_env=None, program=None):
        self.display = display
        self.home = home or tempfile.mkdtemp(prefix="velmo-home-")
        self.tmp = os.path.join(self.home, "tmp")
        self.bin = os.path.join(self.home, "bin")
        self.logs = os.path.join(self.home, "logs")
        for d in (self.tmp, self.bin, self.logs):
            os.makedirs(d, exist_ok=True)
        for tool in stand_ins:
            path = os.path.join(self.bin, tool)
            with open(path, "w") as f:
                f.write(RECORDER.replace("NAME", tool))
            os.chmod(path, 0o755)
        env = run_environment(display, self.home, self.tmp, self.bin, self.logs)
        env.update(extra_env or {})
        if SANITIZER_RUNTIME:
            env["LD_PRELOAD"] = SANITIZER_RUNTIME
            # Marks the processes of this run, which runs of the same home share nothing else
            # to be told apart by.
            env["VELMO_TEST_RUN"] = uuid.uuid4().hex
        self.env = env
        self._checked = False
        self.stderr_path = os.path.join(self.home, "stderr.txt")
        self._stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([program or binary(name)], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=self._stderr)

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def log(self, tool):
        """Each recorded start of a stand-in tool, as a list of argument lists. Bytes that are
        not UTF-8 stay visible as lone surrogate escapes."""
        path = os.path.join(self.logs, tool + ".log")
        if not os.path.exists(path):
            return []
        runs, current = [], []
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "surrogateescape")
        for line in text.split("\n"):
            if line == "--end--":
                runs.append(current)
                current = []
            elif line or current:
                current.append(line)
        return runs

    def descendants(self):
        """The pids of every process below the shell's."""
        children = {}
        for pid, (_, ppid, _) in processes().items():
            children.setdefault(ppid, []).append(pid)
        found, todo = [], [self.proc.pid]
        while todo:
            for child in children.get(todo.pop(), []):
                found.append(child)
                todo.append(child)
        return found

    def web_processes(self):
        """The pids of the shell's WebKit web processes."""
        result = []
        for pid in self.descendants():
            try:
                with open("/proc/%d/comm" % pid) as f:
                    if f.read().startswith("WebKitWebProces"):
                        result.append(pid)
            except OSError:
                pass
        return result

    def window_id(self, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for line in self.display.run("wmctrl", "-lp").splitlines():
                parts = line.split(None, 4)
                if len(parts) >= 3 and parts[2] == str(self.proc.pid):
                    return parts[0]
            if self.proc.poll() is not None:
                raise AssertionError("the shell ended early: %s" % self.stderr())
            time.sleep(0.05)
        raise AssertionError("no window appeared")

    def close(self):
        """Sends the window manager's close request, as a user's click on the close button."""
        self.display.run("wmctrl", "-i", "-c", self.window_id())

    def wait(self, timeout=20):
        try:
            status = self.proc.wait(timeout)
        finally:
            self._stderr.close()
        self._check_sanitizer_reports()
        return status

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._stderr.close()
        self._check_sanitizer_reports()

    def _webkit_processes(self):
        """WebKit's processes of this run that still run: its web and network processes and
        the sandbox around them. They inherit the program's environment, with this run's
        mark."""
        marker = ("VELMO_TEST_RUN=" + self.env["VELMO_TEST_RUN"]).encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                exe = os.readlink("/proc/%s/exe" % entry)
                if not (WEBKIT_PROCESS.search(exe) or os.path.basename(exe) == "bwrap"):
                    continue
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if marker in f.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:
                pass
        return found

    def _check_sanitizer_reports(self, timeout=60):
        """In a sanitizer build, fails when the program or any process it started reported an
        error. The web processes write their reports to the same error output; nobody waits for
        them, so they are given the time to end (and to report) after the program has ended.
        Other processes, such as an installer that outlives the shell, are not waited for."""
        if not SANITIZER_RUNTIME or self._checked:
            return
        self._checked = True
        deadline = time.monotonic() + timeout
        while self._webkit_processes() and time.monotonic() < deadline:
            time.sleep(0.1)
        text = self.stderr()
        if SANITIZER_REPORT.search(text):
            raise AssertionError("a sanitizer reported an error in the shell or a process it "
                                 "started:\n" + symbolized(text))
