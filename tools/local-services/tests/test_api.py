import hashlib
import io
import json
import unittest
import uuid
import zipfile

from .support import HOST, pkce, services

REDIRECT = "http://127.0.0.1:50123/callback"
TICKET_REQUEST = {"hwid": {"components": [{"kind": "platform_uuid", "hash": "a" * 64},
                                          {"kind": "mac", "hash": "b" * 64}]},
                  "launcher": {"version": "0.2.0", "os": HOST[0], "arch": HOST[1], "channel": "stable"}}


def fp(secret):
    return "sha256:" + hashlib.sha256(secret.encode()).hexdigest()[:16]


class TokenEndpointTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = services()

    def setUp(self):
        self.s.reset()

    def exchange(self, code, verifier, redirect_uri=REDIRECT, client_id="launcher"):
        return self.s.form_post("/oauth/token", [("grant_type", "authorization_code"), ("client_id", client_id),
                                                 ("code", code), ("code_verifier", verifier),
                                                 ("redirect_uri", redirect_uri)])

    def refresh(self, token):
        return self.s.form_post("/oauth/token", [("grant_type", "refresh_token"), ("client_id", "launcher"),
                                                 ("refresh_token", token)])

    def me(self, access_token):
        return self.s.api_call("GET", "/me", token=access_token)

    def test_code_exchange_checks_the_pkce_verifier(self):
        verifier, challenge, _ = pkce()
        other_verifier, _, _ = pkce()
        code = self.s.authorization_code(REDIRECT, challenge)
        refused = self.exchange(code, other_verifier)
        self.assertEqual((refused.status, refused.json()), (400, {"error": "invalid_grant"}))
        code = self.s.authorization_code(REDIRECT, challenge)
        answer = self.exchange(code, verifier)
        self.assertEqual(answer.status, 200)
        tokens = answer.json()
        self.assertEqual(list(tokens), ["access_token", "token_type", "expires_in", "refresh_token"])
        self.assertEqual((tokens["token_type"], tokens["expires_in"]), ("Bearer", 3600))
        self.assertEqual(answer.header("cache-control"), "no-store")
        self.assertEqual(self.me(tokens["access_token"]).status, 200)

    def test_a_code_is_good_for_one_exchange_with_its_own_redirect_uri(self):
        verifier, challenge, _ = pkce()
        code = self.s.authorization_code(REDIRECT, challenge)
        self.assertEqual(self.exchange(code, verifier, redirect_uri="http://127.0.0.1:50124/callback").status, 400)
        code = self.s.authorization_code(REDIRECT, challenge)
        first = self.exchange(code, verifier).json()
        again = self.exchange(code, verifier)
        self.assertEqual((again.status, again.json()["error"]), (400, "invalid_grant"))
        self.assertEqual(self.me(first["access_token"]).status, 401, "a replayed code revokes what it gave")
        self.assertEqual(self.refresh(first["refresh_token"]).json()["error"], "invalid_grant")

    def test_refresh_tokens_rotate_and_a_reused_one_ends_the_family(self):
        tokens = self.s.sign_in()
        second = self.refresh(tokens["refresh_token"]).json()
        self.assertNotEqual(second["refresh_token"], tokens["refresh_token"])
        self.assertNotEqual(second["access_token"], tokens["access_token"])
        self.assertEqual(self.me(second["access_token"]).status, 200)
        reused = self.refresh(tokens["refresh_token"])
        self.assertEqual((reused.status, reused.json()), (400, {"error": "invalid_grant"}))
        self.assertEqual(self.refresh(second["refresh_token"]).json()["error"], "invalid_grant")
        self.assertEqual(self.me(second["access_token"]).status, 401)
        states = {t["fp"]: t["state"] for t in self.s.admin("GET", "/internal/tokens")["refresh"]}
        self.assertEqual((states[fp(tokens["refresh_token"])], states[fp(second["refresh_token"])]),
                         ("used", "revoked"))

    def test_revoke_ends_the_refresh_token_and_its_access_tokens(self):
        tokens = self.s.sign_in()
        unrelated = self.s.sign_in()
        answer = self.s.form_post("/oauth/revoke", [("token", tokens["refresh_token"]), ("client_id", "launcher")])
        self.assertEqual((answer.status, answer.body), (200, b""))
        self.assertEqual(self.refresh(tokens["refresh_token"]).json()["error"], "invalid_grant")
        self.assertEqual(self.me(tokens["access_token"]).status, 401)
        self.assertEqual(self.me(unrelated["access_token"]).status, 200)
        unknown = self.s.form_post("/oauth/revoke", [("token", "never-issued"), ("client_id", "launcher")])
        self.assertEqual(unknown.status, 200)

    def test_malformed_token_requests(self):
        cases = [([("grant_type", "password"), ("client_id", "launcher")], 400, "unsupported_grant_type"),
                 ([("client_id", "launcher")], 400, "invalid_request"),
                 ([("grant_type", "refresh_token"), ("client_id", "other"), ("refresh_token", "x")], 401,
                  "invalid_client"),
                 ([("grant_type", "refresh_token"), ("client_id", "launcher")], 400, "invalid_request"),
                 ([("grant_type", "refresh_token"), ("client_id", "launcher"), ("refresh_token", "x"),
                   ("refresh_token", "y")], 400, "invalid_request"),
                 ([("grant_type", "refresh_token"), ("client_id", "launcher"), ("refresh_token", "x")], 400,
                  "invalid_grant")]
        for fields, status, error in cases:
            with self.subTest(fields=fields):
                answer = self.s.form_post("/oauth/token", fields)
                self.assertEqual((answer.status, answer.json()), (status, {"error": error}))
        json_body = self.s.request("api", "POST", self.s.api_path("/oauth/token"), b'{"grant_type":"x"}',
                                   {"Content-Type": "application/json"})
        self.assertEqual(json_body.json(), {"error": "invalid_request"})

    def test_secrets_reach_the_request_log_as_fingerprints_only(self):
        mark = self.s.log_mark()
        tokens = self.s.sign_in()
        self.me(tokens["access_token"])
        entries = self.s.requests_until(mark, lambda entries: any(e["path"].endswith("/me") for e in entries))
        logged = json.dumps(entries)
        self.assertNotIn(tokens["access_token"], logged)
        self.assertNotIn(tokens["refresh_token"], logged)
        exchange = next(e for e in entries if e["path"].endswith("/oauth/token"))
        self.assertEqual(exchange["issued"]["refresh_token"], fp(tokens["refresh_token"]))
        me = [e for e in entries if e["path"].endswith("/me")]
        self.assertEqual(me[-1]["headers"]["authorization"], "Bearer " + fp(tokens["access_token"]))

    def test_unauthorized_fault_refuses_the_chosen_token_only(self):
        old = self.s.sign_in()
        new = self.s.sign_in()
        self.s.fault(fault="unauthorized", token="latest")
        self.assertEqual(self.me(new["access_token"]).status, 401)
        self.assertEqual(self.me(old["access_token"]).status, 200)
        fresh = self.refresh(new["refresh_token"]).json()
        self.assertEqual(self.me(fresh["access_token"]).status, 200)
        self.s.reset()
        self.s.fault(fault="unauthorized", token_fp=fp(old["access_token"]))
        self.assertEqual(self.me(old["access_token"]).status, 401)
        self.assertEqual(self.me(fresh["access_token"]).status, 200)
        self.s.reset()
        self.s.fault(fault="unauthorized", times=1)
        answer = self.me(fresh["access_token"])
        self.assertEqual((answer.status, answer.json()), (401, {"code": "unauthorized"}))
        self.assertEqual(self.me(fresh["access_token"]).status, 200)


class GameApiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = services()

    def setUp(self):
        self.s.reset()
        self.token = self.s.sign_in()["access_token"]

    def test_me_answers_the_account(self):
        answer = self.s.api_call("GET", "/me", token=self.token)
        self.assertEqual(set(answer.json()), {"id", "email", "emailVerified", "accessLevel", "locale"})
        anonymous = self.s.api_call("GET", "/me")
        self.assertEqual((anonymous.status, anonymous.json()), (401, {"code": "unauthorized"}))

    def test_launch_and_tickets(self):
        launch = self.s.api_call("POST", "/game/launch", TICKET_REQUEST, token=self.token)
        self.assertEqual((launch.status, launch.json()), (200, {"server": {"host": "play.demo.test", "port": 25565}}))
        self.s.admin("POST", "/internal/settings", {"launch": {"server": {"host": "[::1]", "port": 7000}}})
        self.assertEqual(self.s.api_call("POST", "/game/launch", TICKET_REQUEST, token=self.token).json(),
                         {"server": {"host": "[::1]", "port": 7000}})
        ticket = self.s.api_call("POST", "/game/tickets", TICKET_REQUEST, token=self.token).json()
        self.assertEqual(set(ticket), {"ticket", "expiresAt"})
        self.assertTrue(1 <= len(ticket["ticket"]) <= 512)

    def test_launch_answers_a_strict_reader_must_refuse(self):
        self.s.admin("POST", "/internal/settings", {"launch": {"server": {"host": "play.demo.test", "port": 70000}}})
        answer = self.s.api_call("POST", "/game/launch", TICKET_REQUEST, token=self.token)
        self.assertEqual(answer.json(), {"server": {"host": "play.demo.test", "port": 70000}})
        self.s.admin("POST", "/internal/faults", {"service": "api", "path": "/v1/quillmor/game/tickets",
                                                 "fault": "repeat_key", "times": 1})
        repeated = self.s.api_call("POST", "/game/tickets", TICKET_REQUEST, token=self.token)
        self.assertEqual(repeated.status, 200)
        self.assertRegex(repeated.body.decode(), r'^\{"ticket":"[^"]+","ticket":"[^"]+","expiresAt":')
        self.assertEqual(len(json.loads(repeated.body, object_pairs_hook=list)), 3)

    def test_refusals_come_as_problem_answers(self):
        bad_hwid = dict(TICKET_REQUEST, hwid={"components": [{"kind": "mac", "hash": "XYZ"}]})
        cases = [({"account": {"accessLevel": "none"}}, TICKET_REQUEST, 403, "no_access"),
                 ({"account": {"emailVerified": False}}, TICKET_REQUEST, 403, "email_not_verified"),
                 ({"status": {"maintenance": {"active": True}, "minLauncherVersion": "0.1.0"}}, TICKET_REQUEST,
                  503, "maintenance"),
                 ({"status": {"maintenance": {"active": False}, "minLauncherVersion": "0.3.0"}}, TICKET_REQUEST,
                  426, "launcher_outdated"),
                 ({}, bad_hwid, 422, "validation_failed")]
        for settings, document, status, code in cases:
            with self.subTest(code=code):
                self.s.reset()
                self.s.admin("POST", "/internal/settings", settings)
                answer = self.s.api_call("POST", "/game/launch", document, token=self.token)
                self.assertEqual((answer.status, answer.json()["code"]), (status, code))
        self.assertEqual(answer.json()["errors"], [{"field": "hwid.components[0]", "code": "invalid"}])
        self.s.reset()
        for path in ("/nothing", "/oauth", "/internal/faults"):
            self.assertEqual(self.s.api_call("GET", path, token=self.token).json(), {"code": "not_found"})
        wrong_method = self.s.api_call("GET", "/game/launch", token=self.token)
        self.assertEqual((wrong_method.status, wrong_method.header("allow")), (405, "POST"))

    def multipart(self, parts):
        boundary = "----quillmor" + uuid.uuid4().hex
        body = b""
        for name, value, filename, content_type in parts:
            body += b"--%s\r\n" % boundary.encode()
            disposition = 'form-data; name="%s"' % name + ('; filename="%s"' % filename if filename else "")
            body += b"Content-Disposition: %s\r\n" % disposition.encode()
            if content_type:
                body += b"Content-Type: %s\r\n" % content_type.encode()
            body += b"\r\n" + value + b"\r\n"
        body += b"--%s--\r\n" % boundary.encode()
        return body, {"Content-Type": "multipart/form-data; boundary=" + boundary, "Authorization": "Bearer " + self.token}

    def test_crash_reports_are_stored_for_inspection(self):
        archive = io.BytesIO()
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("launch.log", "the game said goodbye\r\n")
        launcher = json.dumps(TICKET_REQUEST["launcher"]).encode()
        body, headers = self.multipart([("file", archive.getvalue(), "crash-report.zip", "application/zip"),
                                        ("gameVersion", b"1.21.1", None, None), ("modVersion", b"0.1.0", None, None),
                                        ("launcher", launcher, None, "application/json"),
                                        ("comment", "сломалось".encode(), None, None)])
        answer = self.s.request("api", "POST", self.s.api_path("/game/crash-reports"), body, headers)
        self.assertEqual(answer.status, 201)
        report_id = answer.json()["reportId"]
        stored = next(r for r in self.s.admin("GET", "/internal/crash-reports")["reports"] if r["reportId"] == report_id)
        self.assertEqual(stored["comment"], "сломалось")
        self.assertEqual([p["name"] for p in stored["parts"]], ["file", "gameVersion", "modVersion", "launcher", "comment"])
        self.assertEqual(stored["archive"]["entries"][0]["name"], "launch.log")
        saved = self.s.request("api", "GET", "/internal/crash-reports/%s/file" % report_id,
                               headers={"X-Admin-Token": self.s.admin_token})
        self.assertEqual(saved.body, archive.getvalue())

        missing_file, headers = self.multipart([("gameVersion", b"1.21.1", None, None)])
        refused = self.s.request("api", "POST", self.s.api_path("/game/crash-reports"), missing_file, headers)
        self.assertEqual(refused.status, 422)
        self.assertIn({"field": "file", "code": "required"}, refused.json()["errors"])
        too_large, headers = self.multipart([("file", b"x" * (10 * 1024 * 1024 + 1), "crash-report.zip", "application/zip")])
        answer = self.s.request("api", "POST", self.s.api_path("/game/crash-reports"), too_large, headers)
        self.assertEqual((answer.status, answer.json()["code"]), (413, "crash_report_too_large"))

    def test_launcher_status_is_public(self):
        answer = self.s.request("api", "GET", self.s.api_path("/launcher/status?channel=stable"))
        self.assertEqual(answer.status, 200)
        self.assertEqual(set(answer.json()), {"maintenance", "playersOnline", "minLauncherVersion",
                                              "latestLauncherVersion"})
        self.assertEqual(self.s.request("api", "GET", self.s.api_path("/launcher/status?channel=x")).status, 422)


if __name__ == "__main__":
    unittest.main()
