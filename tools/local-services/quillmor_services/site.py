"""The web site: the launcher's sign-in page, which asks the user to allow the sign-in and then
sends the browser to the launcher's loopback callback with a code (or access_denied), and the
account and download pages the launcher opens."""

import html
import re
import urllib.parse

from .forms import FormError, media_type, parse_urlencoded
from .http_base import BaseHandler
from .tokens import CHALLENGE

LOOPBACK_CALLBACK = re.compile(r"http://127\.0\.0\.1:([0-9]{1,5})/callback")


def page(title, text, extra=""):
    return ('<!doctype html><html lang="en"><meta charset="utf-8"><title>Quillmor — %s</title>'
            "<h1>%s</h1><p>%s</p>%s</html>" % (html.escape(title), html.escape(title), html.escape(text), extra))


def redirect_target(redirect_uri, pairs):
    return redirect_uri + "?" + urllib.parse.urlencode(pairs)


class SiteHandler(BaseHandler):
    service = "site"

    def handle_request(self):
        path, method = self.url_path, self.command
        if path == "/launcher/authorize" and method in ("GET", "HEAD"):
            self.authorize_page()
        elif path == "/launcher/authorize" and method == "POST":
            self.decide()
        elif path in ("/", "/account", "/download") and method in ("GET", "HEAD"):
            titles = {"/": "Quillmor", "/account": "Your account", "/download": "Download the launcher"}
            self.send_html(200, page(titles[path], "A page of the local services."))
        else:
            self.send_html(404, page("Not found", "There is no such page."))

    def _error_page(self, status, title, text):
        self.extra["outcome"] = title
        self.send_html(status, page(title, text))

    def _redirect(self, redirect_uri, pairs, outcome):
        self.extra["outcome"] = outcome
        self.send(303, [("Location", redirect_target(redirect_uri, pairs)), ("Cache-Control", "no-store"),
                        ("Referrer-Policy", "no-referrer")])

    def authorize_page(self):
        params = {}
        repeated = False
        for name, value in urllib.parse.parse_qsl(self.url_query, keep_blank_values=True):
            repeated = repeated or name in params
            params.setdefault(name, value)
        if params.get("client_id") != "launcher":
            self._error_page(400, "Unknown application", "This sign-in link names no known application.")
            return
        redirect_uri = params.get("redirect_uri", "")
        found = LOOPBACK_CALLBACK.fullmatch(redirect_uri)
        if not found or not 1 <= int(found.group(1)) <= 65535:
            self._error_page(400, "Invalid sign-in link", "The link does not lead back to the launcher.")
            return
        state = params.get("state")
        back = [("state", state)] if state else []
        if repeated or not state:
            self._redirect(redirect_uri, [("error", "invalid_request")] + back, "invalid_request")
        elif params.get("response_type") != "code":
            self._redirect(redirect_uri, [("error", "unsupported_response_type")] + back, "unsupported_response_type")
        elif params.get("code_challenge_method") != "S256" or not CHALLENGE.fullmatch(params.get("code_challenge", "")):
            self._redirect(redirect_uri, [("error", "invalid_request")] + back, "invalid_request")
        else:
            request_id = self.app.auth.remember_request(params)
            account = self.app.settings.get("account")
            form = ('<form id="consent" method="post" action="/launcher/authorize">'
                    '<input type="hidden" name="request" value="%s">'
                    '<button type="submit" name="decision" value="allow">Allow</button> '
                    '<button type="submit" name="decision" value="deny">Deny</button></form>'
                    % html.escape(request_id))
            self.extra["outcome"] = "consent"
            self.send_html(200, page("Sign in to the launcher",
                                     "Signed in on the website as %s. Allow the launcher to use this account?"
                                     % account["email"], form))

    def decide(self):
        try:
            if media_type(self.headers.get("Content-Type"))[0] != "application/x-www-form-urlencoded":
                raise FormError("not a form")
            form = parse_urlencoded(self.body)
        except FormError:
            self._error_page(400, "Invalid request", "The form could not be read.")
            return
        params = self.app.auth.take_request(form.get("request", ""))
        if params is None:
            self._error_page(400, "Sign-in expired", "Start signing in from the launcher again.")
            return
        back = [("state", params["state"])]
        if form.get("decision") == "allow":
            code = self.app.auth.issue_code(params, self.app.settings.get("account", "id"))
            self._redirect(params["redirect_uri"], [("code", code)] + back, "code")
        else:
            self._redirect(params["redirect_uri"], [("error", "access_denied")] + back, "access_denied")
