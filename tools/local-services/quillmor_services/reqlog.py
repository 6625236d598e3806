"""The request log: one JSON line per request, in the order the answers completed."""

import datetime
import json
import threading

from .fingerprint import fingerprint

# The request headers that tests look at. Credentials are logged as fingerprints only.
LOGGED_HEADERS = ("host", "range", "if-range", "authorization", "content-type", "content-length",
                  "transfer-encoding", "accept", "user-agent", "x-requested-with", "cookie", "expect")


def logged_headers(headers):
    found = {}
    for name in LOGGED_HEADERS:
        values = headers.get_all(name)
        if not values:
            continue
        value = values[0] if len(values) == 1 else ", ".join(values)
        if name == "authorization":
            scheme, _, credentials = value.partition(" ")
            value = "%s %s" % (scheme, fingerprint(credentials)) if credentials else fingerprint(value)
        elif name == "cookie":
            value = fingerprint(value)
        found[name] = value
    return found


class RequestLog:
    def __init__(self, path):
        self._lock = threading.Lock()
        self._seq = 0
        self._file = open(path, "w", encoding="utf-8")

    def write(self, record):
        with self._lock:
            self._seq += 1
            line = {"seq": self._seq,
                    "time": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds")}
            line.update(record)
            self._file.write(json.dumps(line, ensure_ascii=False, separators=(",", ":")) + "\n")
            self._file.flush()

    def close(self):
        with self._lock:
            self._file.close()
