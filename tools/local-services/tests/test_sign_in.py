import hashlib
import json
import os
import queue
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from .support import ENTRY, PYTHON, pkce, services

WAIT = 120  # generous: nothing here measures time, it only bounds a wait


def fp(secret):
    return "sha256:" + hashlib.sha256(secret.encode()).hexdigest()[:16]


class Launcher:
    """Plays the launcher's side of a browser sign-in: PKCE, the loopback listener, the exchange."""

    def __init__(self, s):
        self.s = s
        self.verifier, self.challenge, self.state = pkce()
        self.outcomes = queue.Queue()
        launcher = self

        class Callback(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                parts = urllib.parse.urlsplit(self.path)
                query = dict(urllib.parse.parse_qsl(parts.query))
                if parts.path != "/callback" or query.get("state") != launcher.state:
                    self.answer(400, "Invalid sign-in link")
                    return
                if "error" in query:
                    launcher.outcomes.put(("error", query["error"]))
                    self.answer(200, "Sign-in cancelled" if query["error"] == "access_denied" else "Sign-in failed")
                    return
                exchange = s.form_post("/oauth/token", [
                    ("grant_type", "authorization_code"), ("client_id", "launcher"), ("code", query["code"]),
                    ("code_verifier", launcher.verifier), ("redirect_uri", launcher.redirect_uri)])
                launcher.code = query["code"]
                launcher.outcomes.put(("tokens", exchange.json() if exchange.status == 200 else None))
                self.answer(200, "Signed in" if exchange.status == 200 else "Sign-in failed")

            def answer(self, status, title):
                body = ("<!doctype html><html><title>Quillmor — %s</title><h1>%s</h1></html>" % (title, title)).encode()
                self.send_response(status)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Callback)
        self.redirect_uri = "http://127.0.0.1:%d/callback" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def authorization_url(self):
        return self.s.site + "/launcher/authorize?" + urllib.parse.urlencode([
            ("response_type", "code"), ("client_id", "launcher"), ("redirect_uri", self.redirect_uri),
            ("code_challenge", self.challenge), ("code_challenge_method", "S256"), ("state", self.state)])

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class SignInWithTheScriptedBrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = services()

    def setUp(self):
        self.s.reset()
        self.launcher = Launcher(self.s)
        self.xdg = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.launcher.close()
        self.xdg.cleanup()

    def browser_log(self):
        path = self.s.root / "browser.log"
        return [json.loads(line) for line in path.read_text().splitlines()] if path.exists() else []

    def open_in_default_browser(self, mode, url):
        """Opens the URL as the launcher's link opener does: through GIO's default https handler."""
        result = subprocess.run([PYTHON, str(ENTRY), "browser-env", "--state", str(self.s.root),
                                 "--dir", self.xdg.name, "--mode", mode], capture_output=True, text=True, check=True)
        env = dict(os.environ, **dict(line.split("=", 1) for line in result.stdout.splitlines()))
        subprocess.run(["gio", "open", url], env=env, check=True, timeout=60)

    def wait_for_visit(self, before):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            visits = self.browser_log()[before:]
            if visits:
                return visits[0]
            time.sleep(0.1)
        self.fail("the scripted browser recorded no visit")

    def test_full_sign_in_through_the_default_browser(self):
        before, mark = len(self.browser_log()), self.s.log_mark()
        self.open_in_default_browser("follow", self.launcher.authorization_url())
        kind, tokens = self.launcher.outcomes.get(timeout=WAIT)
        self.assertEqual(kind, "tokens")
        self.assertIsNotNone(tokens, "the token endpoint refused the exchange")
        visit = self.wait_for_visit(before)
        self.assertEqual([(step["method"], step["status"]) for step in visit["steps"]],
                         [("GET", 200), ("POST", 303), ("GET", 200)])
        self.assertEqual(visit["final"]["title"], "Quillmor — Signed in")
        self.assertNotIn(self.launcher.code, json.dumps(visit), "browser.log holds no code")

        seen = self.s.requests_until(mark, lambda entries: any(r["path"].endswith("/oauth/token") for r in entries))
        authorize = next(r for r in seen if r["service"] == "site" and r["method"] == "GET")
        self.assertEqual(dict(urllib.parse.parse_qsl(authorize["query"]))["code_challenge"], self.launcher.challenge)
        exchange = next(r for r in seen if r["path"].endswith("/oauth/token"))
        self.assertEqual(exchange["form"]["code_verifier"], fp(self.launcher.verifier))
        self.assertEqual(exchange["form"]["redirect_uri"], self.launcher.redirect_uri)
        self.assertEqual(self.s.api_call("GET", "/me", token=tokens["access_token"]).status, 200)

    def test_denied_sign_in_reaches_the_callback_as_access_denied(self):
        before = len(self.browser_log())
        self.open_in_default_browser("deny", self.launcher.authorization_url())
        self.assertEqual(self.launcher.outcomes.get(timeout=WAIT), ("error", "access_denied"))
        self.assertEqual(self.wait_for_visit(before)["final"]["title"], "Quillmor — Sign-in cancelled")

    def test_ignoring_browser_never_loads_the_page(self):
        before, mark = len(self.browser_log()), self.s.log_mark()
        self.open_in_default_browser("ignore", self.launcher.authorization_url())
        visit = self.wait_for_visit(before)
        self.assertEqual((visit["outcome"], visit["steps"]), ("ignored", []))
        self.assertFalse(any(r["service"] == "site" for r in self.s.requests_since(mark)))
        self.assertTrue(self.launcher.outcomes.empty())

    def test_site_refuses_links_that_do_not_lead_back_to_the_launcher(self):
        base = [("response_type", "code"), ("client_id", "launcher"), ("code_challenge", self.launcher.challenge),
                ("code_challenge_method", "S256"), ("state", "st")]
        cases = [([("redirect_uri", "https://evil.test/callback")], 400, None),
                 ([("redirect_uri", "http://127.0.0.1:5000/other")], 400, None),
                 ([("redirect_uri", self.launcher.redirect_uri), ("client_id", "stranger")], 400, None),
                 ([("redirect_uri", self.launcher.redirect_uri), ("code_challenge_method", "plain")], 303,
                  "invalid_request"),
                 ([("redirect_uri", self.launcher.redirect_uri), ("response_type", "token")], 303,
                  "unsupported_response_type")]
        for changes, status, error in cases:
            with self.subTest(changes=changes):
                params = dict(base)
                params.update(changes)
                answer = self.s.request("site", "GET", "/launcher/authorize?" + urllib.parse.urlencode(params))
                self.assertEqual(answer.status, status)
                if error:
                    query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(answer.header("location")).query))
                    self.assertEqual(query, {"error": error, "state": "st"})


if __name__ == "__main__":
    unittest.main()
