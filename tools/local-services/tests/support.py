"""One instance of the local services for the whole test run, in a private state folder on free
ports, and small clients that talk to it without sharing any of the services' code paths."""

import atexit
import base64
import hashlib
import http.client
import json
import os
import platform
import re
import secrets
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse
from pathlib import Path

# The launcher signs the same message: this context, then the pointer bytes as served.
CONTEXT = b"quillmor-pointer-v1\n"
SPKI_PREFIX = bytes.fromhex("302a300506032b6570032100")
TOOL = Path(__file__).resolve().parent.parent
ENTRY = TOOL / "local-services"
PYTHON = sys.executable
_instance = None


def _host_platform():
    system = {"Linux": "linux", "Darwin": "macos", "Windows": "windows"}.get(platform.system(), platform.system())
    machine = platform.machine().lower()
    return system, {"amd64": "x86_64", "arm64": "aarch64"}.get(machine, machine)


# The platform a launcher built on this machine reports ("linux", "x86_64" on a PC).
HOST = _host_platform()
MACOS_AARCH64 = ("macos", "aarch64")


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def pkce():
    verifier = b64url(secrets.token_bytes(32))
    challenge = b64url(hashlib.sha256(verifier.encode()).digest())
    return verifier, challenge, b64url(secrets.token_bytes(32))


def openssl_verifies(public_key_b64, message, signature):
    """Checks an Ed25519 signature with the openssl command line alone."""
    der = SPKI_PREFIX + base64.b64decode(public_key_b64, validate=True)
    pem = "-----BEGIN PUBLIC KEY-----\n%s\n-----END PUBLIC KEY-----\n" % base64.b64encode(der).decode()
    with tempfile.TemporaryDirectory() as tmp:
        Path(tmp, "key.pem").write_text(pem)
        Path(tmp, "message").write_bytes(message)
        Path(tmp, "sig").write_bytes(signature)
        result = subprocess.run(["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", "key.pem", "-rawin",
                                 "-in", "message", "-sigfile", "sig"], cwd=tmp, capture_output=True)
    return result.returncode == 0


def free_port():
    """A port that is free now and that the system does not hand out by itself: below its range
    of ephemeral ports, so that no other process's connection takes it before the test binds it
    (the system's own choice of a free port is the next connection's port as well)."""
    low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
    for _ in range(200):
        port = secrets.randbelow(low - 20000) + 20000
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise RuntimeError("no free port below %d" % low)


class Answer:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def header(self, name):
        return self.headers.get(name.lower())

    def json(self):
        return json.loads(self.body)


class Services:
    def __init__(self, root, ports=(0, 0, 0), options=()):
        self.root = Path(root)
        result = subprocess.run([PYTHON, str(ENTRY), "--state", str(self.root), "--cdn-port", str(ports[0]),
                                 "--api-port", str(ports[1]), "--site-port", str(ports[2]), *options,
                                 "--background"],
                                capture_output=True, text=True, timeout=900)
        if result.returncode != 0:
            raise RuntimeError("the services did not start:\n%s%s" % (result.stdout, result.stderr))
        self.urls = dict(line.split("=", 1) for line in (self.root / "urls.env").read_text().splitlines())
        self.ports = {name: int(self.urls["QUILLMOR_%s_URL" % name.upper()].split(":")[2].split("/")[0])
                      for name in ("cdn", "api", "site")}
        self.cdn = self.urls["QUILLMOR_CDN_URL"]
        self.api = self.urls["QUILLMOR_API_URL"]
        self.site = self.urls["QUILLMOR_SITE_URL"]
        self.context = ssl.create_default_context(cafile=str(self.root / "ca.pem"))
        self.admin_token = (self.root / "admin.token").read_text().strip()

    def stop(self):
        subprocess.run([PYTHON, str(ENTRY), "--state", str(self.root), "--stop"], capture_output=True, timeout=60)

    # -- HTTPS ---------------------------------------------------------------------------------

    def request(self, service, method, path, body=None, headers=None, timeout=30):
        conn = http.client.HTTPSConnection("127.0.0.1", self.ports[service], timeout=timeout, context=self.context)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            answer = conn.getresponse()
            return Answer(answer.status, {k.lower(): v for k, v in answer.getheaders()}, answer.read())
        finally:
            conn.close()

    def raw(self, service, method, path, headers=(), read_timeout=30.0, stop_after=None, quiet_for=None):
        """The answer's head and whatever body bytes arrive until the peer closes, the read time-out
        passes or stop_after body bytes are in; also how the reading ended. With quiet_for, the
        reading goes on after stop_after bytes for that long and ends "quiet" when nothing more came."""
        sock = socket.create_connection(("127.0.0.1", self.ports[service]), timeout=30)
        tls = self.context.wrap_socket(sock, server_hostname="127.0.0.1")
        try:
            lines = ["%s %s HTTP/1.1" % (method, path), "Host: 127.0.0.1:%d" % self.ports[service],
                     "Connection: close", *("%s: %s" % h for h in headers), "", ""]
            tls.sendall("\r\n".join(lines).encode())
            data = b""
            tls.settimeout(read_timeout)
            ended = "closed"
            while True:
                head_end = data.find(b"\r\n\r\n")
                if stop_after is not None and head_end >= 0 and len(data) - head_end - 4 >= stop_after:
                    ended = "enough"
                    if quiet_for is None:
                        break
                    tls.settimeout(quiet_for)
                    try:
                        ended = "more" if tls.recv(65536) else "closed"
                    except socket.timeout:
                        ended = "quiet"
                    break
                try:
                    piece = tls.recv(65536)
                except socket.timeout:
                    ended = "timeout"
                    break
                except (ssl.SSLError, ConnectionError):
                    ended = "reset"
                    break
                if not piece:
                    break
                data += piece
            head, _, body = data.partition(b"\r\n\r\n")
            head_lines = head.decode("latin-1").split("\r\n")
            status = int(head_lines[0].split(" ")[1]) if head_lines[0] else None
            fields = {}
            for line in head_lines[1:]:
                name, _, value = line.partition(":")
                fields[name.strip().lower()] = value.strip()
            return Answer(status, fields, body), ended
        finally:
            tls.close()

    def api_path(self, path):
        return urllib.parse.urlsplit(self.api).path + path

    def api_call(self, method, path, document=None, token=None, headers=None):
        headers = dict(headers or {})
        body = None
        if document is not None:
            body = json.dumps(document).encode()
            headers["Content-Type"] = "application/json"
        if token is not None:
            headers["Authorization"] = "Bearer " + token
        return self.request("api", method, self.api_path(path), body, headers)

    def form_post(self, path, fields, headers=None):
        return self.request("api", "POST", self.api_path(path), urllib.parse.urlencode(fields).encode(),
                            {"Content-Type": "application/x-www-form-urlencoded", **(headers or {})})

    # -- admin and tools -----------------------------------------------------------------------

    def admin(self, method, path, document=None):
        headers = {"X-Admin-Token": self.admin_token}
        body = None
        if document is not None:
            body = json.dumps(document).encode()
            headers["Content-Type"] = "application/json"
        answer = self.request("api", method, path, body, headers)
        if answer.status >= 400:
            raise AssertionError("admin %s %s: %d %s" % (method, path, answer.status, answer.body))
        return answer.json() if answer.body else None

    def fault(self, **rule):
        return self.admin("POST", "/internal/faults", rule)["ids"][0]

    def reset(self):
        self.admin("POST", "/internal/reset")

    def publish(self, *args):
        result = subprocess.run([PYTHON, str(ENTRY), "publish", "--state", str(self.root), *args],
                                capture_output=True, text=True, timeout=600)
        if result.returncode != 0:
            raise AssertionError("publish failed: %s" % result.stderr)
        return json.loads(result.stdout)

    def requests(self):
        entries = []
        for line in (self.root / "requests.log").read_text().splitlines():
            try:
                entries.append(json.loads(line))
            except ValueError:
                pass  # a line still being written; it is whole on the next read
        return entries

    def log_mark(self):
        return len(self.requests())

    def requests_since(self, mark):
        return self.requests()[mark:]

    def requests_until(self, mark, complete, timeout=20):
        """The entries since mark, once complete(entries) holds (or what is there after timeout):
        an entry is written only after its answer has gone out."""
        deadline = time.monotonic() + timeout
        while True:
            entries = self.requests_since(mark)
            if complete(entries) or time.monotonic() > deadline:
                return entries
            time.sleep(0.05)

    # -- a sign-in without a browser -------------------------------------------------------------

    def authorization_code(self, redirect_uri, challenge, state="s" * 43):
        query = urllib.parse.urlencode([("response_type", "code"), ("client_id", "launcher"),
                                        ("redirect_uri", redirect_uri), ("code_challenge", challenge),
                                        ("code_challenge_method", "S256"), ("state", state)])
        page = self.request("site", "GET", "/launcher/authorize?" + query)
        assert page.status == 200, page.body
        request_id = re.search(rb'name="request" value="([^"]+)"', page.body).group(1).decode()
        answer = self.request("site", "POST", "/launcher/authorize",
                              urllib.parse.urlencode({"request": request_id, "decision": "allow"}).encode(),
                              {"Content-Type": "application/x-www-form-urlencoded"})
        assert answer.status == 303, answer.status
        params = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(answer.header("location")).query))
        return params["code"]

    def refresh(self, refresh_token):
        return self.form_post("/oauth/token", [("grant_type", "refresh_token"), ("client_id", "launcher"),
                                               ("refresh_token", refresh_token)])

    def sign_in(self, redirect_uri="http://127.0.0.1:50123/callback"):
        verifier, challenge, _ = pkce()
        code = self.authorization_code(redirect_uri, challenge)
        answer = self.form_post("/oauth/token", [("grant_type", "authorization_code"), ("client_id", "launcher"),
                                                 ("code", code), ("code_verifier", verifier),
                                                 ("redirect_uri", redirect_uri)])
        assert answer.status == 200, answer.body
        return answer.json()


def services():
    """The shared instance, started on first use and stopped when the tests end."""
    global _instance
    if _instance is None:
        root = tempfile.mkdtemp(prefix="quillmor-local-services-test-")
        _instance = Services(root)

        def finish():
            _instance.stop()
            shutil.rmtree(root, ignore_errors=True)
        atexit.register(finish)
    return _instance
