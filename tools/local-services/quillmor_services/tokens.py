"""Authorization codes, access tokens and rotating refresh tokens of the token endpoint.

Refresh tokens rotate: every refresh answers a new one and retires the one it used. A retired
refresh token that comes back is a sign that it was copied, so the whole family (every token
descended from the same sign-in) is revoked, as OAuth's security practice asks. A code used twice
revokes what the first use issued, for the same reason.
"""

import base64
import contextlib
import hashlib
import json
import re
import secrets
import threading
import time

from .fingerprint import fingerprint
from .state import write_private

VERIFIER = re.compile(r"[A-Za-z0-9._~-]{43,128}")
CHALLENGE = re.compile(r"[A-Za-z0-9_-]{43}")
# Extra seconds an access token stays valid after the lifetime the answer announced.
ACCESS_GRACE = 30


class GrantError(Exception):
    """An OAuth error answer: its "error" value, HTTP status and a reason for the request log."""

    def __init__(self, error, reason, status=400):
        super().__init__(reason)
        self.error, self.reason, self.status = error, reason, status


def s256(verifier):
    return base64.urlsafe_b64encode(hashlib.sha256(verifier.encode("ascii")).digest()).rstrip(b"=").decode()


class AuthStore:
    """With `keep` (a file), the tokens of every sign-in outlive a restart: they are written there
    after each change and read back at start, less those that have expired. Codes and pending
    sign-ins last minutes and are never kept."""

    def __init__(self, settings, keep=None):
        self.settings = settings
        self._lock = threading.Lock()
        self._pending = {}   # authorization request id -> parameters
        self._codes = {}     # code -> record
        self._families = {}  # family id -> {"account", "revoked"}
        self._refresh = {}   # refresh token -> {"family", "state", "expires"}
        self._access = {}    # access token -> {"family", "expires", "revoked"}
        self._next_family = 1
        self.latest_access = None
        self._keep = keep
        if keep is not None and keep.exists():
            self._load(json.loads(keep.read_text(encoding="utf-8")))

    def _load(self, kept):
        now = time.time()
        self._families = {int(family): record for family, record in kept["families"].items()}
        self._refresh = {t: r for t, r in kept["refresh"].items() if r["expires"] >= now}
        self._access = {t: r for t, r in kept["access"].items() if r["expires"] >= now}
        self._next_family = kept["next_family"]

    @contextlib.contextmanager
    def _changing(self):
        """The lock, for a change of the tokens; a kept store writes them out however it ends (a
        refused grant may have revoked a family)."""
        with self._lock:
            try:
                yield
            finally:
                if self._keep is not None:
                    write_private(self._keep, json.dumps({
                        "next_family": self._next_family, "families": self._families,
                        "refresh": self._refresh, "access": self._access}))

    # -- the site's side of a sign-in -----------------------------------------------------------

    def remember_request(self, params):
        request_id = secrets.token_urlsafe(16)
        with self._lock:
            self._pending[request_id] = dict(params, expires=time.time() + 600)
        return request_id

    def take_request(self, request_id):
        with self._lock:
            params = self._pending.pop(request_id, None)
        if params is None or params["expires"] < time.time():
            return None
        return params

    def issue_code(self, params, account_id):
        code = secrets.token_urlsafe(32)
        with self._lock:
            self._codes[code] = {"client_id": params["client_id"], "redirect_uri": params["redirect_uri"],
                                 "challenge": params["code_challenge"], "account": account_id,
                                 "expires": time.time() + self.settings.get("tokens", "code_expires_in"),
                                 "family": None}
        return code

    # -- the token endpoint ----------------------------------------------------------------------

    def _issue(self, family):
        tokens = self.settings.get("tokens")
        now = time.time()
        access, refresh = secrets.token_urlsafe(32), secrets.token_urlsafe(32)
        self._access[access] = {"family": family, "expires": now + tokens["access_expires_in"] + ACCESS_GRACE,
                                "revoked": False}
        self._refresh[refresh] = {"family": family, "state": "active",
                                  "expires": now + tokens["refresh_expires_in"]}
        self.latest_access = access
        return {"access_token": access, "token_type": "Bearer", "expires_in": tokens["access_expires_in"],
                "refresh_token": refresh}

    def _revoke_family(self, family):
        self._families[family]["revoked"] = True
        for record in self._refresh.values():
            if record["family"] == family and record["state"] == "active":
                record["state"] = "revoked"
        for record in self._access.values():
            if record["family"] == family:
                record["revoked"] = True

    def exchange_code(self, code, redirect_uri, verifier):
        with self._changing():
            record = self._codes.get(code)
            if record is None:
                raise GrantError("invalid_grant", "unknown code")
            if record["family"] is not None:
                self._revoke_family(record["family"])
                raise GrantError("invalid_grant", "code used twice; its tokens are revoked")
            if record["expires"] < time.time():
                raise GrantError("invalid_grant", "code expired")
            if redirect_uri != record["redirect_uri"]:
                raise GrantError("invalid_grant", "redirect_uri differs from the authorization request")
            if not VERIFIER.fullmatch(verifier) or s256(verifier) != record["challenge"]:
                raise GrantError("invalid_grant", "code_verifier does not match the code_challenge")
            family = self._next_family
            self._next_family += 1
            self._families[family] = {"account": record["account"], "revoked": False}
            record["family"] = family
            return self._issue(family)

    def refresh(self, token):
        with self._changing():
            record = self._refresh.get(token)
            if record is None:
                raise GrantError("invalid_grant", "unknown refresh token")
            if record["state"] == "used":
                self._revoke_family(record["family"])
                raise GrantError("invalid_grant", "refresh token used twice; its family is revoked")
            if record["state"] == "revoked" or self._families[record["family"]]["revoked"]:
                raise GrantError("invalid_grant", "refresh token revoked")
            if record["expires"] < time.time():
                raise GrantError("invalid_grant", "refresh token expired")
            record["state"] = "used"
            return self._issue(record["family"])

    def revoke(self, token):
        """Revokes a refresh token with its family, or one access token. Unknown tokens are ignored."""
        with self._changing():
            if token in self._refresh:
                self._revoke_family(self._refresh[token]["family"])
                return "refresh"
            if token in self._access:
                self._access[token]["revoked"] = True
                return "access"
            return "unknown"

    def account_for(self, access_token):
        """The account id an access token acts for, or None when it is unknown, expired or revoked."""
        with self._lock:
            record = self._access.get(access_token)
            if record is None or record["revoked"] or record["expires"] < time.time():
                return None
            family = self._families[record["family"]]
            return None if family["revoked"] else family["account"]

    def describe(self):
        """Every token by fingerprint with its state, for tests; never the tokens themselves."""
        now = time.time()
        with self._lock:
            refresh = [{"fp": fingerprint(t), "family": r["family"],
                        "state": "expired" if r["state"] == "active" and r["expires"] < now else r["state"]}
                       for t, r in self._refresh.items()]
            access = [{"fp": fingerprint(t), "family": r["family"],
                       "state": "revoked" if r["revoked"] or self._families[r["family"]]["revoked"]
                       else "expired" if r["expires"] < now else "active"}
                      for t, r in self._access.items()]
            return {"refresh": refresh, "access": access,
                    "latest_access": fingerprint(self.latest_access) if self.latest_access else None}
