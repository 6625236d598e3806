"""The web API under /v1/quillmor: tokens, the account, launches, tickets, crash reports, status."""

import datetime
import re
import secrets
import urllib.parse

from . import admin, crash_reports
from .fingerprint import fingerprint
from .forms import FormError, HEX64, media_type, parse_json, parse_urlencoded
from .http_base import BaseHandler
from .state import API_BASE_PATH
from .tokens import GrantError

CLIENT_ID = "launcher"
SECRET_FIELDS = {"code", "code_verifier", "refresh_token", "token"}
VERSION = re.compile(r"v?(\d+)\.(\d+)\.(\d+)(?:-([0-9A-Za-z.-]+))?(?:\+[0-9A-Za-z.-]+)?")


def logged_form(form):
    return {k: (fingerprint(v) if k in SECRET_FIELDS else v) for k, v in form.items()}


def older(version, than):
    """True when version is older than than; False when either cannot be read."""
    a, b = VERSION.fullmatch(version.strip()), VERSION.fullmatch(than.strip())
    if not a or not b:
        return False
    numbers_a, numbers_b = tuple(map(int, a.groups()[:3])), tuple(map(int, b.groups()[:3]))
    if numbers_a != numbers_b:
        return numbers_a < numbers_b
    if (a.group(4) is None) != (b.group(4) is None):
        return a.group(4) is not None
    if a.group(4) is None:
        return False

    def key(identifier):
        return (0, int(identifier), "") if identifier.isdigit() else (1, 0, identifier)
    return [key(i) for i in a.group(4).split(".")] < [key(i) for i in b.group(4).split(".")]


def check_ticket_request(document):
    """The field errors of a launch or ticket request body; empty when it is well formed."""
    errors = []
    if not isinstance(document, dict):
        return [{"field": "body", "code": "invalid"}]
    hwid = document.get("hwid")
    components = hwid.get("components") if isinstance(hwid, dict) else None
    if not isinstance(components, list) or not 1 <= len(components) <= 5:
        errors.append({"field": "hwid.components", "code": "invalid"})
    else:
        for i, component in enumerate(components):
            if (not isinstance(component, dict) or component.get("kind") not in ("platform_uuid", "mac")
                    or not isinstance(component.get("hash"), str) or not HEX64.fullmatch(component["hash"])):
                errors.append({"field": "hwid.components[%d]" % i, "code": "invalid"})
    launcher = document.get("launcher")
    if not isinstance(launcher, dict):
        errors.append({"field": "launcher", "code": "required"})
    else:
        for key in ("version", "os", "arch", "channel"):
            if not isinstance(launcher.get(key), str) or not launcher[key]:
                errors.append({"field": "launcher." + key, "code": "required"})
        if launcher.get("channel") not in (None, "stable", "beta") and isinstance(launcher.get("channel"), str):
            errors.append({"field": "launcher.channel", "code": "invalid"})
    return errors


class ApiHandler(BaseHandler):
    service = "api"

    def is_admin(self):
        return self.url_path == "/internal" or self.url_path.startswith("/internal/")

    def handle_request(self):
        if self.is_admin():
            admin.handle(self)
            return
        if not self.url_path.startswith(API_BASE_PATH + "/"):
            self.send_problem(404, "not_found")
            return
        route = ROUTES.get(self.url_path[len(API_BASE_PATH):])
        if route is None:
            self.send_problem(404, "not_found")
            return
        method, action = route
        if self.command != method:
            self.send_problem(405, "method_not_allowed", headers=[("Allow", method)])
            return
        action(self)

    # -- helpers -------------------------------------------------------------------------------

    def oauth_error(self, status, error):
        self.extra["outcome"] = error
        self.send_json(status, {"error": error}, headers=[("Pragma", "no-cache")])

    def form(self):
        if media_type(self.headers.get("Content-Type"))[0] != "application/x-www-form-urlencoded":
            raise FormError("not application/x-www-form-urlencoded")
        form = parse_urlencoded(self.body)
        self.extra["form"] = logged_form(form)
        return form

    def account(self):
        """The signed-in account, or None after answering 401."""
        token = self.bearer_token()
        account_id = self.app.auth.account_for(token) if token else None
        if account_id is None:
            self.send_problem(401, "unauthorized", headers=[("WWW-Authenticate", 'Bearer realm="quillmor"')])
            return None
        account = self.app.settings.get("account")
        self.extra["account"] = account_id
        return account

    def ticket_request(self):
        """The checked launch or ticket request body, or None after answering the problem."""
        if media_type(self.headers.get("Content-Type"))[0] != "application/json":
            self.send_problem(415, "validation_failed", [{"field": "body", "code": "content_type"}])
            return None
        try:
            document = parse_json(self.body)
        except FormError:
            self.send_problem(400, "validation_failed", [{"field": "body", "code": "invalid"}])
            return None
        self.extra["json"] = document
        errors = check_ticket_request(document)
        if errors:
            self.send_problem(422, "validation_failed", errors)
            return None
        return document

    def refusal(self, account, document, for_launch):
        if account.get("accessLevel") == "none":
            return 403, "no_access"
        if not account.get("emailVerified", False):
            return 403, "email_not_verified"
        status = self.app.settings.get("status")
        if for_launch and isinstance(status.get("maintenance"), dict) and status["maintenance"].get("active"):
            return 503, "maintenance"
        minimum = status.get("minLauncherVersion")
        if isinstance(minimum, str) and older(document["launcher"]["version"], minimum):
            return 426, "launcher_outdated"
        return None


def client_form(h):
    """The form of an OAuth request from the launcher's client, or None once the error is sent."""
    try:
        form = h.form()
    except FormError as e:
        h.extra["outcome"] = str(e)
        h.oauth_error(400, "invalid_request")
        return None
    if form.get("client_id") != CLIENT_ID:
        h.oauth_error(401, "invalid_client")
        return None
    return form


def oauth_token(h):
    form = client_form(h)
    if form is None:
        return
    grant = form.get("grant_type")
    try:
        if grant == "authorization_code":
            if not all(form.get(k) for k in ("code", "code_verifier", "redirect_uri")):
                h.oauth_error(400, "invalid_request")
                return
            answer = h.app.auth.exchange_code(form["code"], form["redirect_uri"], form["code_verifier"])
        elif grant == "refresh_token":
            if not form.get("refresh_token"):
                h.oauth_error(400, "invalid_request")
                return
            answer = h.app.auth.refresh(form["refresh_token"])
        elif grant is None:
            h.oauth_error(400, "invalid_request")
            return
        else:
            h.oauth_error(400, "unsupported_grant_type")
            return
    except GrantError as e:
        h.extra["reason"] = e.reason
        h.oauth_error(e.status, e.error)
        return
    h.extra["outcome"] = "issued"
    h.extra["issued"] = {"access_token": fingerprint(answer["access_token"]),
                         "refresh_token": fingerprint(answer["refresh_token"])}
    h.send_json(200, answer, headers=[("Pragma", "no-cache")])


def oauth_revoke(h):
    form = client_form(h)
    if form is None:
        return
    if not form.get("token"):
        h.oauth_error(400, "invalid_request")
        return
    h.extra["outcome"] = "revoked " + h.app.auth.revoke(form["token"])
    h.send(200, [("Cache-Control", "no-store")], b"")


def me(h):
    account = h.account()
    if account is not None:
        h.send_json(200, account)


def game_launch(h):
    account = h.account()
    document = h.ticket_request() if account is not None else None
    if document is None:
        return
    refusal = h.refusal(account, document, for_launch=True)
    if refusal:
        h.send_problem(*refusal)
        return
    h.send_json(200, {"server": h.app.settings.get("launch", "server")})


def game_tickets(h):
    account = h.account()
    document = h.ticket_request() if account is not None else None
    if document is None:
        return
    refusal = h.refusal(account, document, for_launch=False)
    if refusal:
        h.send_problem(*refusal)
        return
    lifetime = h.app.settings.get("ticket", "lifetime")
    expires = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=lifetime)
    ticket = secrets.token_urlsafe(48)
    h.extra["ticket"] = fingerprint(ticket)
    h.send_json(200, {"ticket": ticket, "expiresAt": expires.isoformat(timespec="seconds").replace("+00:00", "Z")})


def launcher_status(h):
    query = urllib.parse.parse_qs(h.url_query, keep_blank_values=True)
    channel = query.get("channel", ["stable"])
    if len(channel) != 1 or channel[0] not in ("stable", "beta"):
        h.send_problem(422, "validation_failed", [{"field": "channel", "code": "invalid"}])
        return
    h.send_json(200, h.app.settings.get("status"))


ROUTES = {
    "/oauth/token": ("POST", oauth_token),
    "/oauth/revoke": ("POST", oauth_revoke),
    "/me": ("GET", me),
    "/game/launch": ("POST", game_launch),
    "/game/tickets": ("POST", game_tickets),
    "/game/crash-reports": ("POST", crash_reports.game_crash_reports),
    "/launcher/status": ("GET", launcher_status),
}
