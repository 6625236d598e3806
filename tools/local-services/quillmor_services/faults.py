"""Fault rules that tests switch on at run time through the admin interface.

A rule matches requests by service, method, path and query (shell-style patterns) and applies
one fault to at most "times" of them (every one when "times" is absent). The first matching rule
wins. Faults either replace the answer (respond, server_error, rate_limited, unauthorized,
redirect) or change how the normal answer's body travels (the others).
"""

import fnmatch
import threading

from . import launch_faults
from .fingerprint import fingerprint

SERVICES = ("cdn", "api", "site", "any")

# kind -> {parameter: (type, default)}
KINDS = {
    "respond": {"status": (int, 200), "headers": (dict, None), "body": (str, None), "json": (object, None),
                "body_base64": (str, None)},
    "server_error": {"status": (int, 503)},
    "rate_limited": {"retry_after": (int, 30)},
    "unauthorized": {"token": (str, "any"), "token_fp": (str, None)},
    "redirect": {"status": (int, 302), "location": (str, None)},
    "throttle": {"rate": (int, None)},
    "drop": {"after": (int, 0)},
    "stall": {"after": (int, 0), "seconds": (float, 3600.0), "before_head": (bool, False)},
    "ignore_range": {},
    "wrong_content_range": {"value": (str, None)},
    "flip_byte": {"offset": (int, None)},
    "oversize": {"extra": (int, 1), "chunked": (bool, False)},
    **launch_faults.KINDS,
}
REPLACING = {"respond", "server_error", "rate_limited", "unauthorized", "redirect"}


class FaultError(ValueError):
    pass


class Rule:
    def __init__(self, rule_id, given, latest_access_token):
        if not isinstance(given, dict):
            raise FaultError("a fault rule is a JSON object")
        kind = given.get("fault")
        if kind not in KINDS:
            raise FaultError("unknown fault %r; known: %s" % (kind, ", ".join(sorted(KINDS))))
        self.id = rule_id
        self.kind = kind
        self.service = given.get("service", "any")
        if self.service not in SERVICES:
            raise FaultError("service must be one of %s" % ", ".join(SERVICES))
        self.method = given.get("method")
        self.path = given.get("path", "*")
        self.query = given.get("query")
        self.times = given.get("times")
        if self.times is not None and (not isinstance(self.times, int) or self.times < 1):
            raise FaultError("times must be a positive integer")
        known = set(KINDS[kind]) | {"fault", "service", "method", "path", "query", "times"}
        unknown = set(given) - known
        if unknown:
            raise FaultError("unknown keys for %s: %s" % (kind, ", ".join(sorted(unknown))))
        self.params = {}
        for name, (kind_type, default) in KINDS[kind].items():
            value = given.get(name, default)
            if value is not None and kind_type is not object:
                if kind_type is float and isinstance(value, int) and not isinstance(value, bool):
                    value = float(value)
                if not isinstance(value, kind_type) or (kind_type is int and isinstance(value, bool)):
                    raise FaultError("%s must be of type %s" % (name, kind_type.__name__))
            self.params[name] = value
        if kind == "throttle" and (self.params["rate"] is None or self.params["rate"] < 1):
            raise FaultError("throttle needs a positive rate in bytes per second")
        self._token = None
        if kind == "unauthorized" and self.params["token_fp"] is None:
            token = self.params["token"]
            if token == "latest":
                if latest_access_token is None:
                    raise FaultError("no access token has been issued yet")
                self._token = latest_access_token
            elif token != "any":
                self._token = token
        self.given = {k: v for k, v in given.items() if k != "token" or v in ("any", "latest")}

    def replaces_answer(self):
        return self.kind in REPLACING

    def matches(self, service, method, path, query, bearer):
        if self.service not in ("any", service):
            return False
        if self.method is not None and self.method != method:
            return False
        if not fnmatch.fnmatchcase(path, self.path):
            return False
        if self.query is not None and not fnmatch.fnmatchcase(query, self.query):
            return False
        if self.kind == "unauthorized":
            if bearer is None:
                return False
            if self.params["token_fp"] is not None:
                return fingerprint(bearer) == self.params["token_fp"]
            return self._token is None or self._token == bearer
        return True

    def describe(self):
        described = dict(self.given)
        described["id"] = self.id
        if self.times is not None:
            described["times"] = self.times
        return described


class Faults:
    def __init__(self):
        self._lock = threading.Lock()
        self._rules = []
        self._next_id = 1

    def add(self, given, latest_access_token=None):
        with self._lock:
            rule = Rule(self._next_id, given, latest_access_token)
            self._next_id += 1
            self._rules.append(rule)
            return rule

    def match(self, service, method, path, query, bearer):
        with self._lock:
            for rule in self._rules:
                if rule.matches(service, method, path, query, bearer):
                    if rule.times is not None:
                        rule.times -= 1
                        if rule.times == 0:
                            self._rules.remove(rule)
                    return rule
        return None

    def remove(self, rule_id):
        with self._lock:
            before = len(self._rules)
            self._rules = [r for r in self._rules if r.id != rule_id]
            return len(self._rules) != before

    def clear(self):
        with self._lock:
            self._rules = []

    def describe(self):
        with self._lock:
            return [r.describe() for r in self._rules]
