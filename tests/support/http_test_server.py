#!/usr/bin/env python3
"""A scriptable HTTP peer for the HTTP client's tests.

Starts, on 127.0.0.1 at ports the system chooses:
  http   plain HTTP/1.1
  https  the same behaviours over TLS, with a certificate from a CA made here (ca.pem)
  other  plain HTTP on another port: another origin, for redirects that leave the first
  h2     (with --nginx) nginx over TLS with HTTP/2, serving /big.bin and /protocol
and prints one JSON line with the ports and the CA file, then serves until it is terminated.

Paths (every server but h2):
  /bytes/N[?chunked=1]       N bytes of the test pattern, with Content-Length or chunked
  /slow?pieces=K&size=S&delay=MS   K pieces of S bytes, MS milliseconds apart
  /stall?after=N&hold=MS     declares 2N bytes, sends N, then goes silent for MS milliseconds
  /slow-head?delay=MS        waits MS milliseconds before the head
  /drop?send=N&length=L      declares L bytes, sends N, then drops the connection
  /redirect/N                302 to /redirect/N-1 (header X-Hop: N, and a header line that looks
                             like a status line); /redirect/0 answers 200
  /redirect-to?location=U[&status=S]   S (302) with Location U
  /status/S                  status S with a short body
  /echo                      any method: JSON {method, path, headers, body} of the request
  /connections               how many connections this server has accepted so far
  HEAD on any path           200, Content-Length 1000, X-Method HEAD, no body
"""

import argparse
import http.server
import json
import os
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

BLOCK = bytes(range(251))


def pattern(offset, length):
    """The bytes at [offset, offset + length) of the endless pattern 0, 1, ..., 250, 0, 1, ..."""
    start = offset % len(BLOCK)
    repeats = (start + length) // len(BLOCK) + 1
    return (BLOCK * repeats)[start:start + length]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def __getattr__(self, name):
        # Every method that is not HEAD ends up here ("do_GET", "do_PATCH", "do_FROB", ...).
        if name.startswith("do_"):
            return self.route
        raise AttributeError(name)

    def query(self):
        parsed = urllib.parse.urlsplit(self.path)
        return parsed.path, dict(urllib.parse.parse_qsl(parsed.query))

    def read_body(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length else b""

    def answer(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_HEAD(self):
        self.read_body()
        self.send_response(200)
        self.send_header("Content-Length", "1000")
        self.send_header("X-Method", "HEAD")
        self.end_headers()

    def route(self):
        path, query = self.query()
        body = self.read_body()
        parts = path.strip("/").split("/")
        name = parts[0]
        if name == "bytes":
            self.send_bytes(int(parts[1]), query.get("chunked") == "1")
        elif name == "slow":
            self.send_slowly(int(query["pieces"]), int(query["size"]), int(query["delay"]))
        elif name == "stall":
            after = int(query["after"])
            self.send_response(200)
            self.send_header("Content-Length", str(2 * after))
            self.end_headers()
            self.wfile.write(pattern(0, after))
            self.wfile.flush()
            time.sleep(int(query["hold"]) / 1000)
            self.close_connection = True
        elif name == "slow-head":
            time.sleep(int(query["delay"]) / 1000)
            self.answer(200, b"late")
        elif name == "drop":
            self.send_response(200)
            self.send_header("Content-Length", query["length"])
            self.end_headers()
            self.wfile.write(pattern(0, int(query["send"])))
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
            self.close_connection = True
        elif name == "redirect":
            hop = int(parts[1])
            if hop == 0:
                self.answer(200, b"arrived", [("X-Final", "yes")])
            else:
                self.answer(302, b"moved", [("Location", "/redirect/%d" % (hop - 1)), ("X-Hop", str(hop)),
                                            ("HTTP/1.1", "200 OK")])
        elif name == "redirect-to":
            status = int(query.get("status", "302"))
            self.answer(status, b"moved", [("Location", query["location"])])
        elif name == "status":
            status = int(parts[1])
            self.answer(status, ("status %d" % status).encode())
        elif name == "echo":
            record = {
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("latin-1"),
            }
            self.answer(200, json.dumps(record).encode(), [("Content-Type", "application/json")])
        elif name == "connections":
            self.answer(200, str(self.server.connections).encode())
        else:
            self.answer(404, b"no such path")

    def send_bytes(self, length, chunked):
        self.send_response(200)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            offset = 0
            while offset < length:
                size = min(10000, length - offset)
                self.wfile.write(b"%x\r\n" % size + pattern(offset, size) + b"\r\n")
                offset += size
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.send_header("Content-Length", str(length))
            self.end_headers()
            offset = 0
            while offset < length:
                size = min(1 << 20, length - offset)
                self.wfile.write(pattern(offset, size))
                offset += size

    def send_slowly(self, pieces, size, delay):
        self.send_response(200)
        self.send_header("Content-Length", str(pieces * size))
        self.end_headers()
        for i in range(pieces):
            if i:
                time.sleep(delay / 1000)
            self.wfile.write(pattern(i * size, size))
            self.wfile.flush()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, context=None):
        self.context = context
        self.connections = 0
        self.lock = threading.Lock()
        super().__init__(("127.0.0.1", 0), Handler)

    def handle_error(self, request, client_address):
        pass  # clients that hang up early are part of the tests

    def process_request(self, request, client_address):
        with self.lock:
            self.connections += 1
        super().process_request(request, client_address)

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the connection's own thread, not on the accepting one.
        if self.context is not None:
            try:
                request = self.context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)


def run(command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(folder):
    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, cert = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=Quillmor Test CA"])
    run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"])
    with open(ext, "w") as out:
        out.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n")
    run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
         "-out", cert, "-days", "2", "-extfile", ext])
    return ca, cert, key


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_nginx(folder, cert, key):
    www = os.path.join(folder, "www")
    os.makedirs(www, exist_ok=True)
    os.makedirs(os.path.join(folder, "temp"), exist_ok=True)
    for path in (folder, www):
        os.chmod(path, 0o755)
    with open(os.path.join(www, "big.bin"), "wb") as out:
        out.write(pattern(0, 4 << 20))
    os.chmod(os.path.join(www, "big.bin"), 0o644)
    port = free_port()
    temp = os.path.join(folder, "temp")
    config = os.path.join(folder, "nginx.conf")
    with open(config, "w") as out:
        out.write(f"""
worker_processes 1;
pid {folder}/nginx.pid;
error_log {folder}/nginx-error.log;
events {{ }}
http {{
  access_log off;
  client_body_temp_path {temp}/body;
  proxy_temp_path {temp}/proxy;
  fastcgi_temp_path {temp}/fastcgi;
  uwsgi_temp_path {temp}/uwsgi;
  scgi_temp_path {temp}/scgi;
  server {{
    listen 127.0.0.1:{port} ssl http2;
    ssl_certificate {cert};
    ssl_certificate_key {key};
    root {www};
    location = /protocol {{ return 200 "$server_protocol"; }}
  }}
}}
""")
    process = subprocess.Popen(["nginx", "-p", folder, "-c", config, "-e", os.path.join(folder, "nginx-error.log"),
                                "-g", "daemon off;"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 10
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return process, port
        except OSError:
            if process.poll() is not None:
                raise RuntimeError("nginx did not start")
            time.sleep(0.05)
    raise RuntimeError("nginx did not listen")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--nginx", action="store_true")
    args = parser.parse_args()

    ca, cert, key = make_certificates(args.dir)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    servers = {"http": Server(), "https": Server(context), "other": Server()}
    for server in servers.values():
        threading.Thread(target=server.serve_forever, daemon=True).start()
    ports = {name: server.server_address[1] for name, server in servers.items()}

    nginx = None
    if args.nginx:
        nginx, ports["h2"] = start_nginx(args.dir, cert, key)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    print(json.dumps(dict(ports, ca=ca)), flush=True)
    while not stop.wait(0.2):
        if os.getppid() == 1:  # the test binary died without stopping us
            break
    if nginx is not None:
        nginx.terminate()
        nginx.wait()


if __name__ == "__main__":
    sys.exit(main())
