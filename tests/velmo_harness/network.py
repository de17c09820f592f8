"""The private network: a mount and network namespace of this process's own, where the test hosts
(panel.velmo.test, other hosts under velmo.test, an outside host, localhost) all resolve to the
loopback address through a private /etc/hosts, and a certificate authority made for the run is
the only one the system trusts. HTTPS servers on 127.0.0.1:443 and :8443 and an HTTP server on :80
serve the files of a pages folder by host and path, answer the routes a test sets, and take the
reports that pages POST to /report."""

import http.server
import json
import os
import queue
import shutil
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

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


def enter_namespace():
    """Runs this process again inside a private mount and network namespace (once); without root,
    inside a user namespace where it is root."""
    if in_namespace():
        return
    env = dict(os.environ, VELMO_TEST_NAMESPACE="1")
    cmd = ["unshare", "--mount", "--net"]
    if os.geteuid() != 0:
        cmd += ["--map-root-user"]
    os.execvpe(cmd[0], cmd + [sys.executable] + sys.argv, env)


def in_namespace():
    return os.environ.get("VELMO_TEST_NAMESPACE") == "1"


class Network:
    """Loopback up, test names resolved locally, a fresh CA trusted, servers running. A context
    manager: the servers stop and the run's files go at its end."""

    def __init__(self, pages=None):
        if not in_namespace():
            raise RuntimeError("the test network needs the private namespace: call "
                               "network.enter_namespace() first")
        self.pages = os.path.abspath(pages) if pages else None
        self.dir = tempfile.mkdtemp(prefix="velmo-net-")
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        # Name lookups ask only for address families that have a non-loopback address
        # (AI_ADDRCONFIG), so the namespace gets one from the documentation range. Nothing is
        # ever sent to it.
        subprocess.run(["ip", "addr", "replace", "192.0.2.1/32", "dev", "lo"], check=True)
        hosts = os.path.join(self.dir, "hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1 " + " ".join(TEST_HOSTS) + "\n::1 ip6-localhost\n")
        subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)
        self._make_certificates()
        subprocess.run(["mount", "--bind", self.ca, "/etc/ssl/certs/ca-certificates.crt"],
                       check=True)
        self.reports = queue.Queue()
        self.routes = {}
        # Every request as it arrived, and every request once it was answered: its answer sent in
        # full ("complete" true) or dropped by the client on the way ("complete" false).
        self.requests = []
        self.served = []
        self._served_changed = threading.Condition()
        self.servers = {}
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(self.cert, self.key)
        for port in (443, 8443, 80):
            self.resume(port)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        for port in list(self.servers):
            self.pause(port)
        shutil.rmtree(self.dir, ignore_errors=True)

    def resume(self, port):
        """Serves on `port` (again): https on 443 and 8443, http on 80. A black hole there goes
        first, with every connection it holds."""
        if isinstance(self.servers.get(port), _BlackHole):
            self.pause(port)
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

    def black_hole(self, port, kind):
        """Puts a server on `port` that takes connections and never answers, in place of the one
        there, until resume(port), which drops every connection it holds as a restarted server
        would. `kind` is "tls" (the secure channel is made, then the request goes unanswered),
        "tcp" (the connection is taken, and not a byte is ever read or sent) or "reset" (each
        connection is closed as soon as it is taken, as by a server that is going down). Its
        `connections` list the time.monotonic() of each connection it took."""
        if port in self.servers:
            old = self.servers[port]
            self.pause(port)
            # A service that stops answering answers on none of the connections it kept open
            # either.
            if isinstance(old, _Server):
                old.drop_connections()
        hole = _BlackHole(port, kind, self.context if kind == "tls" else None)
        self.servers[port] = hole
        return hole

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

    def drain(self):
        """Drops the reports not taken yet, so that what follows sees only its own."""
        while not self.reports.empty():
            self.reports.get_nowait()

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

    def served_until(self, predicate, timeout=30):
        """Waits until predicate(list of the requests answered so far) holds; that list. The list
        when the time is up."""
        deadline = time.monotonic() + timeout
        with self._served_changed:
            while not predicate(list(self.served)):
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._served_changed.wait(left)
            return list(self.served)

    def _answered(self, request):
        with self._served_changed:
            self.served.append(request)
            self._served_changed.notify_all()


class _BlackHole:
    """A server that takes connections and never answers them; see Network.black_hole."""

    def __init__(self, port, kind, context):
        if kind not in ("tls", "tcp", "reset"):
            raise ValueError("no black hole of kind %r" % kind)
        self.kind = kind
        self.context = context
        self.connections = []
        self._held = []
        self._lock = threading.Lock()
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", port))
        self._listener.listen(64)
        self._closed = threading.Event()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self._closed.is_set():
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            with self._lock:
                self.connections.append(time.monotonic())
            if self.kind == "reset":
                # An RST rather than an orderly end: SO_LINGER with a zero timeout.
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                conn.close()
                continue
            with self._lock:
                self._held.append(conn)
            if self.kind == "tls":
                threading.Thread(target=self._handshake, args=(conn,), daemon=True).start()

    def _handshake(self, conn):
        try:
            secure = self.context.wrap_socket(conn, server_side=True)
        except OSError:
            return
        with self._lock:
            self._held.append(secure)
        # The request is read and never answered.
        try:
            while secure.recv(65536):
                pass
        except OSError:
            pass

    def count(self, since=0):
        """How many connections it took at or after `since` (time.monotonic())."""
        with self._lock:
            return len([t for t in self.connections if t >= since])

    def shutdown(self):
        self._closed.set()
        # Shutting the listener down wakes accept() in its thread; closing it alone would not.
        try:
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._listener.close()

    def server_close(self):
        with self._lock:
            held, self._held = self._held, []
        for conn in held:
            try:
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            except OSError:
                pass
            try:
                conn.close()
            except OSError:
                pass


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, *args, **kwargs):
        self.live = set()
        self.live_lock = threading.Lock()
        super().__init__(*args, **kwargs)

    def drop_connections(self):
        """Ends every connection the server still holds (kept alive between requests)."""
        with self.live_lock:
            live, self.live = self.live, set()
        for conn in live:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        with self.server.live_lock:
            self.server.live.add(self.connection)

    def finish(self):
        with self.server.live_lock:
            self.server.live.discard(self.connection)
        super().finish()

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
        self.wfile.flush()

    def _handle(self):
        net = self.server.network
        host = (self.headers.get("Host") or "").split(":")[0]
        parsed = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        scheme = "http" if self.server.server_address[1] == 80 else "https"
        request = {"host": host, "port": self.server.server_address[1], "scheme": scheme,
                   "path": parsed.path, "query": parsed.query, "body": body,
                   "method": self.command, "origin": self.headers.get("Origin"),
                   "headers": {k.lower(): v for k, v in self.headers.items()},
                   "time": time.monotonic()}
        net.requests.append(request)
        try:
            self._send(*self._answer(net, request, parsed.path, scheme, body))
            request["complete"] = True
        except OSError:
            # The client went before the whole answer was sent, as the program does with a
            # download that it refuses once it has seen the headers.
            request["complete"] = False
            self.close_connection = True
        finally:
            net._answered(request)

    def _answer(self, net, request, path, scheme, body):
        cors = {"Access-Control-Allow-Origin": "*"}
        if path == "/report":
            if self.command == "OPTIONS":
                return 204, dict(cors, **{"Access-Control-Allow-Headers": "*"}), b""
            try:
                report = json.loads(body.decode("utf-8"))
            except ValueError:
                report = {"unparsable": body.decode("utf-8", "replace")}
            if isinstance(report, dict):
                report.setdefault("_from", "%s://%s:%d" % (scheme, request["host"],
                                                           request["port"]))
            net.reports.put(report)
            return 204, cors, b""
        if path in net.routes:
            return net.routes[path](request)
        if net.pages:
            file = os.path.normpath(os.path.join(net.pages, path.lstrip("/")))
            if file.startswith(net.pages + os.sep) and os.path.isfile(file):
                with open(file, "rb") as f:
                    data = f.read()
                kind = {".html": "text/html; charset=utf-8", ".js": "text/javascript",
                        ".json": "application/json"}.get(os.path.splitext(file)[1], "text/plain")
                return 200, {"Content-Type": kind}, data
        return 404, {"Content-Type": "text/plain"}, b"not found"

    do_GET = do_POST = do_HEAD = do_OPTIONS = _handle
