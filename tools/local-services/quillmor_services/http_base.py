"""What the three services share: HTTPS on 127.0.0.1, the request log, faults and body sending."""

import base64
import json
import select
import socket
import socketserver
import ssl
import sys
import time
import traceback
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from . import launch_faults
from .reqlog import logged_headers

MAX_BODY = 16 * 1024 * 1024
PIECE = 64 * 1024


class BodyError(Exception):
    def __init__(self, status, code):
        super().__init__(code)
        self.status = status
        self.code = code


class Body:
    """A response body: bytes in memory, or a byte range [start, end) of a file."""

    def __init__(self, data=b"", path=None, start=0, end=None):
        self.data, self.path, self.start = data, path, start
        self.end = end if path is not None else len(data)
        self.length = self.end - start if path is not None else len(data)

    def pieces(self):
        if self.path is None:
            for i in range(0, len(self.data), PIECE):
                yield self.data[i:i + PIECE]
            return
        with open(self.path, "rb") as f:
            f.seek(self.start)
            left = self.length
            while left > 0:
                piece = f.read(min(PIECE, left))
                if not piece:
                    raise OSError("file shrank while being sent")
                left -= len(piece)
                yield piece


class Throttle:
    def __init__(self, rate):
        self.rate = rate
        self.began = time.monotonic()
        self.sent = 0

    def slice_size(self):
        return max(1, min(PIECE, self.rate // 20))

    def pace(self, n):
        self.sent += n
        delay = self.began + self.sent / self.rate - time.monotonic()
        if delay > 0:
            time.sleep(delay)


class Service(ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True
    request_queue_size = 128

    def __init__(self, name, port, handler, app, tls):
        self.name, self.app, self.tls = name, app, tls
        super().__init__(("127.0.0.1", port), handler)

    def server_bind(self):
        # Skips the reverse name lookup of the base class: the address is fixed.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = "127.0.0.1", self.server_address[1]

    @property
    def port(self):
        return self.server_address[1]

    def handle_error(self, request, client_address):
        if isinstance(sys.exc_info()[1], OSError):
            return  # handshakes that fail, peers that reset: part of the job here
        super().handle_error(request, client_address)


class BaseHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "quillmor-local-services"
    sys_version = ""
    timeout = 300
    service = "?"

    def setup(self):
        # The head and the body leave in separate writes; without this, Nagle's algorithm and the
        # peer's delayed acknowledgement hold every small answer back by tens of milliseconds.
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.request.settimeout(30)
        self.request = self.server.tls.wrap_socket(self.request, server_side=True)
        super().setup()

    def version_string(self):
        return self.server_version

    def log_message(self, format, *args):
        pass  # requests.log holds every request

    def __getattr__(self, name):
        # Every method, also unusual ones, reaches the same dispatcher.
        if name.startswith("do_"):
            return self._dispatch
        raise AttributeError(name)

    @property
    def app(self):
        return self.server.app

    # -- one request ---------------------------------------------------------------------------

    def _dispatch(self):
        split = urllib.parse.urlsplit(self.path)
        self.url_path, self.url_query = split.path, split.query
        self.extra = {}
        self.status_sent = None
        self.bytes_sent = 0
        self.fault = None
        try:
            try:
                self.body = self._read_body()
            except BodyError as e:
                self.close_connection = True
                self.send_problem(e.status, e.code)
                return
            if not self.is_admin():
                self.fault = self.app.faults.match(self.service, self.command, self.url_path,
                                                   self.url_query, self.bearer_token())
            if self.fault is not None and self.fault.kind == "stall" and self.fault.params["before_head"]:
                self._stall(self.fault.params["seconds"])
            if self.fault is not None and self.fault.replaces_answer():
                self._answer_with_fault()
            else:
                self.handle_request()
        except (OSError, ssl.SSLError) as e:
            self.close_connection = True
            self.extra["error"] = type(e).__name__
        except Exception:
            self.close_connection = True
            self.extra["error"] = "internal"
            traceback.print_exc()
            if self.status_sent is None:
                try:
                    self.send_problem(500, "internal_error")
                except OSError:
                    pass
        finally:
            self._log()

    def is_admin(self):
        return False

    def handle_request(self):
        raise NotImplementedError

    def _log(self):
        record = {"service": "admin" if self.is_admin() else self.service, "method": self.command, "path": self.url_path,
                  "query": self.url_query, "headers": logged_headers(self.headers),
                  "status": self.status_sent, "bytes": self.bytes_sent}
        if self.fault is not None:
            record["fault"] = self.fault.kind
        record.update(self.extra)
        self.app.reqlog.write(record)

    def _read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            data = bytearray()
            while True:
                size_line = self.rfile.readline(1024)
                try:
                    size = int(size_line.split(b";")[0].strip(), 16)
                except ValueError:
                    raise BodyError(400, "invalid_request")
                if size == 0:
                    while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(data)
                if len(data) + size > MAX_BODY:
                    raise BodyError(413, "payload_too_large")
                data += self.rfile.read(size)
                self.rfile.readline(1024)
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        if not length.isdigit():
            raise BodyError(400, "invalid_request")
        if int(length) > MAX_BODY:
            raise BodyError(413, "payload_too_large")
        data = self.rfile.read(int(length))
        if len(data) != int(length):
            raise ConnectionError("request body ended early")
        return data

    def bearer_token(self):
        scheme, _, token = self.headers.get("Authorization", "").partition(" ")
        return token if scheme.lower() == "bearer" and token else None

    # -- answers -------------------------------------------------------------------------------

    def send(self, status, headers=(), body=b""):
        if isinstance(body, (bytes, bytearray)):
            body = Body(bytes(body))
        fault = self.fault if self.fault is not None and not self.fault.replaces_answer() else None
        extra, chunked = 0, False
        if fault is not None and fault.kind == "oversize":
            extra, chunked = fault.params["extra"], fault.params["chunked"]
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        no_body = status in (204, 304) or 100 <= status < 200
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif not no_body:
            self.send_header("Content-Length", str(body.length + extra))
        self.end_headers()
        self.status_sent = status
        if self.command == "HEAD" or no_body:
            return
        self._write_body(body, fault, extra, chunked)

    def _emit(self, data, chunked, throttle):
        if not data:
            return
        if throttle is not None:
            step = throttle.slice_size()
            for i in range(0, len(data), step):
                self._emit(data[i:i + step], chunked, None)
                throttle.pace(len(data[i:i + step]))
            return
        if chunked:
            self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        else:
            self.wfile.write(data)
        self.bytes_sent += len(data)

    def _write_body(self, body, fault, extra, chunked):
        kind = fault.kind if fault is not None else None
        params = fault.params if fault is not None else {}
        flip = None
        if kind == "flip_byte":
            flip = params["offset"] if params["offset"] is not None else body.length // 2
        limit = params["after"] if kind in ("drop", "stall") else None
        throttle = Throttle(params["rate"]) if kind == "throttle" else None
        sent = 0
        for piece in body.pieces():
            if flip is not None and sent <= flip < sent + len(piece):
                changed = bytearray(piece)
                changed[flip - sent] ^= 0xFF
                piece = bytes(changed)
            if limit is not None and sent + len(piece) >= limit:
                head = piece[:limit - sent]
                self._emit(head, chunked, throttle)
                sent += len(head)
                piece = piece[len(head):]
                if kind == "drop":
                    self._drop()
                    return
                self._stall(params["seconds"])
                limit = None
            self._emit(piece, chunked, throttle)
            sent += len(piece)
        if limit is not None and kind == "drop":
            self._drop()
            return
        if limit is not None:
            self._stall(params["seconds"])
        if extra:
            self._emit(b"\xa5" * extra, chunked, throttle)
        if chunked:
            self.wfile.write(b"0\r\n\r\n")

    def _drop(self):
        """Ends the connection where it stands: TCP closed, no TLS close alert."""
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def _stall(self, seconds):
        """Sends nothing for the given time, or until the peer goes away or the services stop."""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            if self.app.stopping.is_set():
                raise ConnectionAbortedError("services stopping")
            readable, _, _ = select.select([self.connection], [], [], min(0.2, left))
            if not readable:
                continue
            self.connection.settimeout(0.05)
            try:
                data = self.connection.recv(1)
            except (ssl.SSLWantReadError, socket.timeout):
                data = None
            finally:
                self.connection.settimeout(self.timeout)
            if data == b"":
                raise ConnectionAbortedError("peer closed during a stall")

    def _answer_with_fault(self):
        kind, params = self.fault.kind, self.fault.params
        if kind == "respond":
            headers = list((params["headers"] or {}).items())
            if params["json"] is not None:
                body = json.dumps(params["json"]).encode()
                headers.append(("Content-Type", "application/json"))
            elif params["body_base64"] is not None:
                body = base64.b64decode(params["body_base64"])
            else:
                body = (params["body"] or "").encode("utf-8")
            self.send(params["status"], headers, body)
        elif kind == "server_error":
            self.send_problem(params["status"], "internal_error")
        elif kind == "rate_limited":
            self.send_problem(429, "rate_limited", headers=[("Retry-After", str(params["retry_after"]))])
        elif kind == "unauthorized":
            self.send_problem(401, "unauthorized", headers=[("WWW-Authenticate", 'Bearer error="invalid_token"')])
        elif kind == "redirect":
            self.send(params["status"], [("Location", params["location"] or self.path)])

    def send_json(self, status, document, headers=()):
        body = launch_faults.json_body(self.fault, document)
        if body is None:
            body = json.dumps(document, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
        self.send(status, [("Content-Type", "application/json"), ("Cache-Control", "no-store"), *headers], body)

    def send_problem(self, status, code, errors=None, headers=()):
        problem = {"code": code}
        if errors:
            problem["errors"] = errors
        self.send_json(status, problem, headers)

    def send_html(self, status, html, headers=()):
        self.send(status, [("Content-Type", "text/html; charset=utf-8"), ("Cache-Control", "no-store"),
                           *headers], html.encode("utf-8"))
