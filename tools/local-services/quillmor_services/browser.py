"""The scripted browser: a URL handler for tests that does what a user's browser would.

"follow" loads the page, allows the sign-in on the site's consent form and follows the redirects
to the launcher's loopback callback; "deny" refuses on the consent form, so the site answers the
callback with access_denied; "ignore" only records the URL and loads nothing (for time-outs).
Every visit appends one JSON line to browser.log in the state folder; codes in URLs appear there
as fingerprints only.
"""

import datetime
import html.parser
import http.client
import json
import os
import re
import sys
import urllib.parse
from pathlib import Path

from . import tls
from .fingerprint import fingerprint
from .state import State, TOOL_DIR

DESKTOP_FILE = "quillmor-scripted-browser.desktop"
MODES = ("follow", "deny", "ignore")
REDIRECTS = (301, 302, 303, 307, 308)


class ConsentForm(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.action, self.fields, self.inside, self.title, self.in_title = None, {}, False, "", False

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "form" and attrs.get("id") == "consent":
            self.inside, self.action = True, attrs.get("action", "")
        elif tag == "input" and self.inside and attrs.get("type") == "hidden":
            self.fields[attrs.get("name", "")] = attrs.get("value", "")
        elif tag == "title":
            self.in_title = True

    def handle_endtag(self, tag):
        if tag == "form":
            self.inside = False
        elif tag == "title":
            self.in_title = False

    def handle_data(self, data):
        if self.in_title:
            self.title += data


def redact(url):
    parts = urllib.parse.urlsplit(url)
    pairs = [(k, fingerprint(v) if k == "code" else v) for k, v in urllib.parse.parse_qsl(parts.query, True)]
    return urllib.parse.urlunsplit(parts._replace(query=urllib.parse.urlencode(pairs)))


def request(state, method, url, body=None, headers=None):
    parts = urllib.parse.urlsplit(url)
    port = parts.port or (443 if parts.scheme == "https" else 80)
    if parts.scheme == "https":
        conn = http.client.HTTPSConnection(parts.hostname, port, timeout=120, context=tls.client_context(state))
    else:
        conn = http.client.HTTPConnection(parts.hostname, port, timeout=120)
    target = parts.path or "/"
    if parts.query:
        target += "?" + parts.query
    try:
        conn.request(method, target, body=body, headers={"User-Agent": "quillmor-scripted-browser",
                                                        "Connection": "close", **(headers or {})})
        answer = conn.getresponse()
        return answer.status, answer.getheader("Location"), answer.read().decode("utf-8", "replace")
    finally:
        conn.close()


def visit(state, mode, url):
    record = {"time": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds"),
              "mode": mode, "url": redact(url), "steps": []}
    if mode == "ignore":
        record["outcome"] = "ignored"
        return record
    method, target, body, headers = "GET", url, None, {}
    for _ in range(10):
        try:
            status, location, page = request(state, method, target, body, headers)
        except (OSError, http.client.HTTPException) as e:
            record["steps"].append({"method": method, "url": redact(target), "error": str(e)})
            record["outcome"] = "failed"
            return record
        record["steps"].append({"method": method, "url": redact(target), "status": status})
        if status in REDIRECTS and location:
            method = "GET" if status == 303 or (status in (301, 302) and method == "POST") else method
            target, body, headers = urllib.parse.urljoin(target, location), None, {}
            continue
        form = ConsentForm()
        form.feed(page)
        if status == 200 and form.action is not None:
            fields = dict(form.fields, decision="allow" if mode == "follow" else "deny")
            method, target = "POST", urllib.parse.urljoin(target, form.action)
            body = urllib.parse.urlencode(fields)
            headers = {"Content-Type": "application/x-www-form-urlencoded"}
            continue
        record["final"] = {"url": redact(target), "status": status, "title": form.title, "body": page[:4000]}
        record["outcome"] = "loaded"
        return record
    record["outcome"] = "too many redirects"
    return record


def main(argv):
    import argparse
    parser = argparse.ArgumentParser(prog="scripted-browser")
    parser.add_argument("--state", type=Path, required=True)
    parser.add_argument("--mode", choices=MODES, default="follow")
    parser.add_argument("urls", nargs="*")
    args = parser.parse_args(argv)
    state = State(args.state)
    for url in args.urls:
        record = visit(state, args.mode, url)
        with open(state.browser_log, "a", encoding="utf-8") as log:
            log.write(json.dumps(record, ensure_ascii=False) + "\n")
    return 0


def _exec_quote(text):
    if re.fullmatch(r"[A-Za-z0-9_./+:=@-]+", text):
        return text
    return '"%s"' % re.sub(r'([\\"`$])', r"\\\1", text).replace("%", "%%")


def write_environment(state, folder, mode):
    """Writes private XDG folders whose default http and https handler is the scripted browser;
    answers the environment lines that select them."""
    folder = Path(folder).resolve()
    config, data = folder / "config", folder / "data"
    (data / "applications").mkdir(parents=True, exist_ok=True)
    config.mkdir(parents=True, exist_ok=True)
    command = [sys.executable, str(TOOL_DIR / "scripted-browser"), "--state", str(state.root), "--mode", mode]
    desktop = ("[Desktop Entry]\nType=Application\nName=Quillmor scripted browser\n"
               "Exec=%s %%u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
               "NoDisplay=true\nTerminal=false\n" % " ".join(_exec_quote(c) for c in command))
    (data / "applications" / DESKTOP_FILE).write_text(desktop)
    (config / "mimeapps.list").write_text(
        "[Default Applications]\nx-scheme-handler/http=%s\nx-scheme-handler/https=%s\n" % (DESKTOP_FILE, DESKTOP_FILE))
    os.makedirs(state.root, exist_ok=True)
    return ["XDG_CONFIG_HOME=%s" % config, "XDG_DATA_HOME=%s" % data]
