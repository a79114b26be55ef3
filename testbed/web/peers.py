#!/usr/bin/python3
"""Simulated web peers for tests and the demo: the printer's web page (plain HTTP,
optionally HTTPS) and the maker's web service (HTTPS on loopback with a
certificate for IP:127.0.0.1 signed by a CA made at start).

    peers.py --workdir DIR [--table TABLE.json] [--only printer|service]
             [--printer-port N] [--service-port N] [--bind ADDRESS]
             [--files DIR] [--record FILE] [--sizes-only] [--ready-file FILE]

Once listening it prints one line on standard output:

    READY {"printer": PORT, "service": PORT, "ca": "DIR/ca.pem", ...}

and serves until SIGTERM (or SIGINT), then exits 0. Every request is recorded as
one JSON line (see Recorder) in DIR/requests.jsonl unless --record names another
file.

The table (JSON) gives the listeners and the answers:

    {
      "servers": {"printer": {"scheme": "http"}, "service": {"scheme": "https",
                  "certificate": "good"}},
      "files": "/folder/served/under/files",
      "recordBodies": true,
      "routes": [
        {"server": "service", "method": "GET", "path": "/TS/GetDownloadList.aspx",
         "query": "CODE=ABC", "answers": [{"times": 2, "status": 500}, {"body": "..."}]}
      ]
    }

Listeners: "scheme" "http" or "https"; "certificate" (https) "good" (signed by
the test CA), "other-ca" (signed by another CA), "self-signed", "expired"
(signed by the test CA, validity over long ago); "silentBeforeHandshake": true
accepts connections and never starts TLS or answers; "alpn": ["h2", "http/1.1"]
offers those protocols (the first one the client offers too is chosen and
recorded); "port" as the options.
Without "servers" both run: the printer over http, the service over https.

Routes are tried in order; a route matches when each field it has matches:
"server", "method", "path" (the raw or the percent-decoded path, exact),
"prefix" (path prefix), "query" (the raw query after the first "?", exact; ""
for a target without one), "queryPrefix". A route has one "answer" or a list of
"answers" used in turn, each "times" times (default 1), the last one for ever.
Unmatched requests get the built-in routes: the printer's "/tlx/tlx.xml" (the
identity's report XML), the service's POST "/TS/UploadResultZEA.aspx" (200
"OK"), "/files/<name>" (the file from the files folder), else 404.

An answer:
  "status" (200), "reason" (the standard phrase), "headers" [[name, value], ...],
  "location" (adds a Location header),
  body: "body" (text, "encoding" default "utf-8"), "bodyBase64", "file" (a path,
  relative ones in the files folder), "identityReport": true, or "generate":
  {"size": N, "byte": "x"} (streamed);
  "contentLength": true (the real length, default) / false (none: the body
  ends when the connection closes) / N (this length announced);
  "chunked": true; "connectionClose": true;
  "after": a path (waits until an answer to a request for that path has been
  sent whole, then "delay" counts; so answers leave in a fixed order however
  late their requests come);
  failures: "delay" (seconds before the answer), "bodyDelay" (seconds between
  head and body), "trickle" {"bytes": N, "interval": seconds}, "cutAfter" N
  (close after N body bytes), "reset": true (RST at once, or after "cutAfter"
  body bytes), "silent": true (read the request, never answer), "close": true
  (close without an answer); "recordBody": false (size only);
  a held body: "pause" {"after": N, "heldFile": path, "releaseFile": path,
  "max": seconds (30)} sends the head and the first N body bytes, then writes
  the (empty) held file and sends the rest once the release file exists, or
  after "max" seconds without one.
Texts in headers and bodies may hold @PRINTER@ and @SERVICE@ (the listeners'
base addresses, e.g. "https://127.0.0.1:8443"), @PRINTER_PORT@, @SERVICE_PORT@.

Records (JSON lines): {"seq", "server", "method", "target" (raw), "version",
"alpn" (over TLS: the protocol negotiated, or null), "head" (the request line
and header lines exactly as received, CR LF kept), "headers" [[name, value],
...] in order as received, "bodySize", and "body" (text when it is UTF-8) or
"bodyBase64" unless bodies are recorded as sizes only, "status" (the status
of the answer chosen, null when none is sent: "silent", "close", "reset")}.
A line is written once the request has been read, before the answer.
"""

import argparse
import base64
import http
import json
import os
import select
import signal
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
MAX_HEAD = 256 * 1024
CHUNK = 64 * 1024
# The keys that give an answer its body; a "file" answer has none of them.
BODY_KEYS = ("body", "bodyBase64", "identityReport", "generate")
MAX_READ = 1024 * 1024

STOP = threading.Event()


# ---------------------------------------------------------------- certificates

def openssl(args, cwd):
    """Runs openssl with an argument vector (no shell); raises with its output on failure."""
    result = subprocess.run(["openssl"] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        raise RuntimeError("openssl %s failed:\n%s" % (" ".join(args), result.stdout.decode(errors="replace")))


EC_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
SERVER_EXT = ["-addext", "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost",
              "-addext", "basicConstraints=CA:FALSE", "-addext", "extendedKeyUsage=serverAuth"]


class Certificates:
    """The test CA, made at start, and server certificates made when first needed."""

    def __init__(self, workdir):
        self.dir = workdir
        self.made = {}
        self.ca = self._ca("ca", "Velmora Test CA")

    def _path(self, name):
        return os.path.join(self.dir, name)

    def _ca(self, name, subject):
        openssl(["req", "-x509"] + EC_KEY + ["-keyout", name + ".key", "-out", name + ".pem", "-days", "30",
                 "-subj", "/CN=" + subject, "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"], self.dir)
        return self._path(name + ".pem")

    def _signed(self, name, ca):
        openssl(["req", "-x509", "-CA", ca + ".pem", "-CAkey", ca + ".key"] + EC_KEY +
                ["-keyout", name + ".key", "-out", name + ".pem", "-days", "30", "-subj", "/CN=127.0.0.1"] +
                SERVER_EXT, self.dir)

    def _expired(self, name):
        db = self._path("ca-db")
        os.makedirs(os.path.join(db, "new"), exist_ok=True)
        with open(os.path.join(db, "index.txt"), "w"):
            pass
        with open(os.path.join(db, "serial"), "w") as f:
            f.write("1000\n")
        with open(self._path("ca-db.cnf"), "w") as f:
            f.write("[ca]\ndefault_ca = test\n[test]\ndatabase = ca-db/index.txt\nnew_certs_dir = ca-db/new\n"
                    "serial = ca-db/serial\ndefault_md = sha256\npolicy = any\ncopy_extensions = copy\n"
                    "unique_subject = no\n[any]\ncommonName = supplied\n")
        openssl(["req", "-new"] + EC_KEY + ["-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=127.0.0.1"] +
                SERVER_EXT, self.dir)
        openssl(["ca", "-batch", "-config", "ca-db.cnf", "-cert", "ca.pem", "-keyfile", "ca.key", "-in", name + ".csr",
                 "-out", name + ".pem", "-startdate", "20200101000000Z", "-enddate", "20200201000000Z", "-notext"],
                self.dir)

    def server(self, mode):
        """(certificate, key) paths for a listener's certificate mode."""
        if mode in self.made:
            return self.made[mode]
        if mode == "good":
            self._signed("server", "ca")
            name = "server"
        elif mode == "other-ca":
            self._ca("other-ca", "Another Test CA")
            self._signed("other-server", "other-ca")
            name = "other-server"
        elif mode == "self-signed":
            openssl(["req", "-x509"] + EC_KEY + ["-keyout", "self-signed.key", "-out", "self-signed.pem", "-days", "30",
                     "-subj", "/CN=127.0.0.1"] + SERVER_EXT, self.dir)
            name = "self-signed"
        elif mode == "expired":
            self._expired("expired")
            name = "expired"
        else:
            raise ValueError("unknown certificate mode %r" % mode)
        self.made[mode] = (self._path(name + ".pem"), self._path(name + ".key"))
        return self.made[mode]


# ---------------------------------------------------------------- recording

class Recorder:
    def __init__(self, path, bodies):
        self.path = path
        self.bodies = bodies
        self.lock = threading.Lock()
        self.seq = 0
        self.file = open(path, "a", encoding="utf-8")

    def record(self, server, request, keep_body, status):
        entry = {"server": server, "method": request.method, "target": request.target,
                 "version": request.version, "head": request.head.decode("latin-1"),
                 "headers": request.headers, "bodySize": len(request.body), "status": status}
        if request.tls:
            entry["alpn"] = request.alpn
        if self.bodies and keep_body:
            try:
                entry["body"] = request.body.decode("utf-8")
            except UnicodeDecodeError:
                entry["bodyBase64"] = base64.b64encode(request.body).decode("ascii")
        with self.lock:
            self.seq += 1
            entry = {"seq": self.seq, **entry}
            self.file.write(json.dumps(entry, ensure_ascii=True) + "\n")
            self.file.flush()

    def close(self):
        with self.lock:
            self.file.close()


# ---------------------------------------------------------------- requests

class Request:
    tls = False
    alpn = None
    method = target = version = ""
    path = query = decoded_path = ""
    head = b""
    headers = ()
    body = b""

    def header(self, name):
        for n, v in self.headers:
            if n.lower() == name.lower():
                return v
        return None


class Closed(Exception):
    """The client went away (or the peers are stopping)."""


class Connection:
    def __init__(self, sock):
        self.sock = sock
        # A bytearray grows in place and drops consumed bytes from its front
        # cheaply: a large body is not copied again for every piece received.
        self.buffer = bytearray()

    def _fill(self, want=CHUNK):
        while True:
            if STOP.is_set():
                raise Closed()
            # A TLS socket may hold decrypted bytes that select() cannot see.
            pending = isinstance(self.sock, ssl.SSLSocket) and self.sock.pending()
            if not pending:
                ready, _, _ = select.select([self.sock], [], [], 0.25)
                if not ready:
                    continue
            try:
                data = self.sock.recv(max(CHUNK, min(want, MAX_READ)))
            except (ssl.SSLWantReadError, BlockingIOError):
                continue
            except (OSError, ssl.SSLError):
                raise Closed()
            if not data:
                raise Closed()
            self.buffer += data
            return

    def read_line(self, limit):
        searched = 0
        while True:
            end = self.buffer.find(b"\n", searched)
            if end >= 0:
                break
            searched = len(self.buffer)
            if searched > limit:
                raise Closed()
            self._fill()
        line = bytes(self.buffer[:end + 1])
        del self.buffer[:end + 1]
        return line

    def read_exact(self, n):
        while len(self.buffer) < n:
            self._fill(n - len(self.buffer))
        view = memoryview(self.buffer)
        try:
            data = bytes(view[:n])  # one copy, not a slice and then a copy of it
        finally:
            view.release()
        del self.buffer[:n]
        return data

    def read_request(self):
        """The next request, or None when the client closed the connection first."""
        head = b""
        try:
            line = self.read_line(MAX_HEAD)
        except Closed:
            return None
        while line in (b"\r\n", b"\n"):  # tolerated blank lines before a request
            line = self.read_line(MAX_HEAD)
        head += line
        parts = line.rstrip(b"\r\n").decode("latin-1").split(" ")
        if len(parts) != 3:
            raise Closed()
        request = Request()
        request.method, request.target, request.version = parts
        headers = []
        while True:
            line = self.read_line(MAX_HEAD - len(head))
            head += line
            if line in (b"\r\n", b"\n"):
                break
            text = line.rstrip(b"\r\n").decode("latin-1")
            if text[:1] in (" ", "\t") and headers:  # a folded line continues the value
                headers[-1][1] += " " + text.strip(" \t")
                continue
            name, _, value = text.partition(":")
            headers.append([name, value.strip(" \t")])
        request.head = head
        request.headers = headers
        path, sep, query = request.target.partition("?")
        request.path, request.query = path, query
        request.decoded_path = urllib.parse.unquote(path)
        if (request.header("Expect") or "").lower() == "100-continue":
            self.send(b"HTTP/1.1 100 Continue\r\n\r\n")
        length = request.header("Content-Length")
        if (request.header("Transfer-Encoding") or "").lower() == "chunked":
            body = bytearray()
            while True:
                size = int(self.read_line(1024).split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.read_line(MAX_HEAD) not in (b"\r\n", b"\n"):
                        pass
                    break
                body += self.read_exact(size)
                self.read_line(16)
            request.body = bytes(body)
        elif length is not None and length.strip().isdigit():
            request.body = self.read_exact(int(length.strip()))
        return request

    def send(self, data):
        try:
            self.sock.sendall(data)
        except (OSError, ssl.SSLError):
            raise Closed()

    def wait_for_close(self):
        """Reads and drops whatever comes until the client closes or the peers stop."""
        try:
            while True:
                self.buffer.clear()
                self._fill()
        except Closed:
            pass

    def reset(self):
        try:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
        self.sock.close()


# ---------------------------------------------------------------- answers

class Peers:
    def __init__(self, table, options, certificates):
        self.table = table
        self.options = options
        self.certificates = certificates
        self.files = options.files or table.get("files") or ""
        self.routes = table.get("routes", [])
        self.hits = [0] * len(self.routes)
        self.lock = threading.Lock()
        self.markers = {}
        self.report = None
        self.sent = {}  # path -> threading.Event, set once an answer to it has been sent whole
        bodies = table.get("recordBodies", True) and not options.sizes_only
        self.recorder = Recorder(options.record, bodies)

    def substitute(self, text):
        for marker, value in self.markers.items():
            text = text.replace(marker, value)
        return text

    def identity_report(self):
        if self.report is None:
            sys.path.insert(0, os.path.join(HERE, "..", "printer"))
            import identity  # the simulated printer's identity, beside the printer's other faces
            self.report = identity.load()["ReportXML"]
        return self.report

    def choose(self, server, request):
        """The answer for a request: the table's first matching route, else a built-in one."""
        for index, route in enumerate(self.routes):
            if "server" in route and route["server"] != server:
                continue
            if "method" in route and route["method"] != request.method:
                continue
            if "path" in route and route["path"] not in (request.path, request.decoded_path):
                continue
            if "prefix" in route and not (request.path.startswith(route["prefix"]) or
                                          request.decoded_path.startswith(route["prefix"])):
                continue
            if "query" in route and route["query"] != request.query:
                continue
            if "queryPrefix" in route and not request.query.startswith(route["queryPrefix"]):
                continue
            with self.lock:
                hit = self.hits[index]
                self.hits[index] += 1
            answers = route.get("answers")
            if answers is None:
                answers = [route.get("answer", {})]
            for answer in answers:
                times = answer.get("times", 1)
                if hit < times:
                    break
                hit -= times
            answer = dict(answer)
            if "prefix" in route and "file" not in answer and not any(k in answer for k in BODY_KEYS):
                answer["file"] = request.decoded_path[len(route["prefix"]):]
            return answer
        return self.builtin(server, request)

    def builtin(self, server, request):
        if server == "printer" and request.decoded_path == "/tlx/tlx.xml" and request.method in ("GET", "HEAD"):
            return {"identityReport": True, "headers": [["Content-Type", "text/xml"]]}
        if server == "service" and request.decoded_path == "/TS/UploadResultZEA.aspx" and request.method == "POST":
            return {"body": "OK", "headers": [["Content-Type", "text/plain"]]}
        if request.decoded_path.startswith("/files/"):
            return {"file": request.decoded_path[len("/files/"):]}
        return not_found()

    def body_of(self, answer):
        """The body as a list of byte chunks (a generator for generated bodies), and its length."""
        if "generate" in answer:
            size = int(answer["generate"].get("size", 0))
            byte = answer["generate"].get("byte", "x").encode("latin-1")[:1] or b"x"
            block = byte * CHUNK

            def chunks():
                left = size
                while left > 0:
                    n = min(left, CHUNK)
                    yield block if n == CHUNK else block[:n]
                    left -= n
            return chunks(), size
        if "bodyBase64" in answer:
            data = base64.b64decode(answer["bodyBase64"])
        elif "identityReport" in answer:
            data = self.identity_report()
        elif "body" in answer:
            data = self.substitute(answer["body"]).encode(answer.get("encoding", "utf-8"))
        elif "file" in answer:
            data = self.read_file(answer["file"])
            if data is None:
                return None, 0
        else:
            data = b""
        return [data], len(data)

    def file_path(self, name):
        """The path a "file" answer names, or None when it names none that may be served."""
        if os.path.isabs(name):
            return name
        if not self.files or not name or "/" in name or name in (".", ".."):
            return None
        return os.path.join(self.files, name)

    def read_file(self, name):
        path = self.file_path(name)
        if path is None:
            return None
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return None

    def sent_event(self, path):
        with self.lock:
            return self.sent.setdefault(path, threading.Event())

    def resolve(self, answer):
        """The answer as it will be sent (a file that cannot be read is a 404), and
        its status (None when no answer is sent)."""
        if "file" in answer and not any(k in answer for k in BODY_KEYS):
            path = self.file_path(answer["file"])
            if path is None or not os.path.isfile(path) or not os.access(path, os.R_OK):
                answer = not_found()
        if answer.get("silent") or answer.get("close") or (answer.get("reset") and "cutAfter" not in answer):
            return answer, None
        return answer, int(answer.get("status", 200))

    @staticmethod
    def hold(pause):
        """A held body: the held file written, then wait for the release file (at
        most "max" seconds). Raises Closed when the peers stop meanwhile."""
        held, release = pause.get("heldFile"), pause.get("releaseFile")
        if held:
            with open(held, "w"):
                pass
        deadline = time.monotonic() + float(pause.get("max", 30))
        while time.monotonic() < deadline and not (release and os.path.exists(release)):
            if STOP.wait(0.02):
                raise Closed()

    def answer(self, conn, server, request, answer):
        """Sends one answer (or fails as it says). False when the connection must end."""
        if answer.get("after"):
            after = self.sent_event(answer["after"])
            while not after.wait(0.1):
                if STOP.is_set():
                    raise Closed()
        if answer.get("delay"):
            if STOP.wait(float(answer["delay"])):
                raise Closed()
        if answer.get("silent"):
            conn.wait_for_close()
            return False
        if answer.get("close"):
            conn.sock.close()
            return False
        if answer.get("reset") and "cutAfter" not in answer:
            conn.reset()
            return False
        chunks, length = self.body_of(answer)
        if chunks is None:
            answer = not_found()
            chunks, length = self.body_of(answer)
        status = int(answer.get("status", 200))
        try:
            reason = answer.get("reason", http.HTTPStatus(status).phrase)
        except ValueError:
            reason = "Unknown"
        headers = [[n, self.substitute(str(v))] for n, v in answer.get("headers", [])]
        if "location" in answer:
            headers.append(["Location", self.substitute(answer["location"])])
        announce = answer.get("contentLength", True)
        chunked = bool(answer.get("chunked"))
        keep = not answer.get("connectionClose") and announce is not False and \
            (request.header("Connection") or "").lower() != "close" and request.version == "HTTP/1.1"
        if chunked:
            headers.append(["Transfer-Encoding", "chunked"])
        elif announce is True:
            headers.append(["Content-Length", str(length)])
        elif announce is not False:
            headers.append(["Content-Length", str(int(announce))])
        if not keep:
            headers.append(["Connection", "close"])
        head = "HTTP/1.1 %d %s\r\n" % (status, reason)
        head += "".join("%s: %s\r\n" % (n, v) for n, v in headers) + "\r\n"
        conn.send(head.encode("latin-1"))
        if request.method == "HEAD":
            return keep
        if answer.get("bodyDelay"):
            if STOP.wait(float(answer["bodyDelay"])):
                raise Closed()
        cut = answer.get("cutAfter")
        trickle = answer.get("trickle")
        pause = answer.get("pause")
        paused_at = max(0, int(pause.get("after", 0))) if pause else None
        sent = 0
        for chunk in chunks:
            if cut is not None and sent + len(chunk) > int(cut):
                chunk = chunk[:max(0, int(cut) - sent)]
            pieces = [chunk]
            if trickle:
                step = max(1, int(trickle.get("bytes", 1)))
                pieces = [chunk[i:i + step] for i in range(0, len(chunk), step)]
            for piece in pieces:
                if not piece:
                    continue
                if trickle and sent > 0 and STOP.wait(float(trickle.get("interval", 1.0))):
                    raise Closed()
                while piece:
                    # Up to the pause point, the hold, then the rest.
                    part = piece
                    if paused_at is not None and paused_at < sent + len(piece):
                        part = piece[:paused_at - sent]
                    if part:
                        conn.send(b"%x\r\n%s\r\n" % (len(part), part) if chunked else part)
                        sent += len(part)
                        piece = piece[len(part):]
                    if paused_at is not None and sent == paused_at:
                        self.hold(pause)
                        paused_at = None
            if cut is not None and sent >= int(cut):
                break
        if cut is not None:
            if answer.get("reset"):
                conn.reset()
            else:
                conn.sock.close()
            return False
        if chunked:
            conn.send(b"0\r\n\r\n")
        return keep

    def serve(self, sock, server, settings):
        """One connection: TLS first when the listener asks, then requests until it ends."""
        # Every write goes out at once: a head and its body in two writes must
        # not wait for the client's delayed acknowledgement.
        try:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            pass
        if settings.get("silentBeforeHandshake"):
            Connection(sock).wait_for_close()
            return
        alpn = None
        if settings.get("context") is not None:
            try:
                sock.settimeout(10)
                sock = settings["context"].wrap_socket(sock, server_side=True)
                sock.settimeout(None)
                alpn = sock.selected_alpn_protocol()
            except (OSError, ssl.SSLError):
                return  # the client refused the certificate, or went away
        conn = Connection(sock)
        try:
            while True:
                request = conn.read_request()
                if request is None:
                    return
                request.tls = settings.get("context") is not None
                request.alpn = alpn
                answer, status = self.resolve(self.choose(server, request))
                self.recorder.record(server, request, answer.get("recordBody", True), status)
                keep = self.answer(conn, server, request, answer)
                for path in (request.path, request.decoded_path):
                    self.sent_event(path).set()
                if not keep:
                    return
        except Closed:
            return
        finally:
            try:
                conn.sock.close()
            except OSError:
                pass


def not_found():
    return {"status": 404, "headers": [["Content-Type", "text/html"]],
            "body": "<html><body><h1>Not Found</h1></body></html>"}


# ---------------------------------------------------------------- listeners

class Listener(socketserver.ThreadingTCPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, name, settings, peers):
        self.address_family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        self.name = name
        self.settings = settings
        self.peers = peers
        self.open = set()
        self.open_lock = threading.Lock()
        super().__init__(address, Handler)

    def process_request_thread(self, request, client_address):
        with self.open_lock:
            self.open.add(request)
        try:
            super().process_request_thread(request, client_address)
        finally:
            with self.open_lock:
                self.open.discard(request)

    def close_connections(self):
        with self.open_lock:
            for sock in list(self.open):
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        self.server.peers.serve(self.request, self.server.name, self.server.settings)

    def finish(self):
        pass


def main():
    parser = argparse.ArgumentParser(description="Simulated printer page and maker's web service")
    parser.add_argument("--workdir", required=True, help="folder for the certificates and the records")
    parser.add_argument("--table", help="JSON table of listeners and answers")
    parser.add_argument("--only", choices=["printer", "service"], help="run one listener only")
    parser.add_argument("--printer-port", type=int)
    parser.add_argument("--service-port", type=int)
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--files", help="folder served under /files/")
    parser.add_argument("--record", help="the JSON-lines file of requests (default WORKDIR/requests.jsonl)")
    parser.add_argument("--sizes-only", action="store_true", help="record body sizes, not bodies")
    parser.add_argument("--ready-file", help="also write the ready line's JSON to this file")
    options = parser.parse_args()

    table = {}
    if options.table:
        with open(options.table, "rb") as f:
            table = json.load(f)
    os.makedirs(options.workdir, exist_ok=True)
    options.record = options.record or os.path.join(options.workdir, "requests.jsonl")

    servers = table.get("servers") or {"printer": {"scheme": "http"}, "service": {"scheme": "https"}}
    if options.only:
        servers = {options.only: servers.get(options.only, {"scheme": "http" if options.only == "printer" else "https"})}
    ports = {"printer": options.printer_port, "service": options.service_port}

    certificates = Certificates(options.workdir)
    peers = Peers(table, options, certificates)
    listeners = []
    ready = {"ca": certificates.ca, "records": options.record, "pid": os.getpid(), "workdir": options.workdir}
    for name, settings in servers.items():
        settings = dict(settings)
        scheme = settings.get("scheme", "http")
        if scheme == "https":
            cert, key = certificates.server(settings.get("certificate", "good"))
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
            if settings.get("alpn"):
                context.set_alpn_protocols(settings["alpn"])
            settings["context"] = context
        port = ports.get(name)
        if port is None:
            port = int(settings.get("port", 0))
        listener = Listener((options.bind, port), name, settings, peers)
        port = listener.server_address[1]
        host = "[%s]" % options.bind if ":" in options.bind else options.bind
        base = "%s://%s:%d" % (scheme, host, port)
        peers.markers["@%s@" % name.upper()] = base
        peers.markers["@%s_PORT@" % name.upper()] = str(port)
        ready[name] = port
        ready[name + "Base"] = base
        listeners.append(listener)
    ready["certificates"] = {mode: paths[0] for mode, paths in certificates.made.items()}

    # The stop signals are taken by the main thread alone (sigwait below); the
    # serving threads inherit the blocked mask.
    stop_signals = {signal.SIGTERM, signal.SIGINT}
    signal.pthread_sigmask(signal.SIG_BLOCK, stop_signals)
    threads = [threading.Thread(target=l.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True) for l in listeners]
    for t in threads:
        t.start()
    line = json.dumps(ready)
    if options.ready_file:
        with open(options.ready_file + ".part", "w") as f:
            f.write(line + "\n")
        os.replace(options.ready_file + ".part", options.ready_file)
    sys.stdout.write("READY " + line + "\n")
    sys.stdout.flush()

    signal.sigwait(stop_signals)
    STOP.set()
    for listener in listeners:
        listener.shutdown()
        listener.server_close()
        listener.close_connections()
    peers.recorder.close()
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    try:
        main()
    except Exception as error:  # a clear line instead of a hang for the starting test
        sys.stderr.write("peers: %s\n" % error)
        sys.stdout.flush()
        os._exit(2)
