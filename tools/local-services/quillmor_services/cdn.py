"""The CDN: static files of the CDN root with single byte ranges, over HTTPS."""

import os
import re
import urllib.parse
from pathlib import Path

from .http_base import BaseHandler, Body

RANGE = re.compile(r"bytes=(\d*)-(\d*)")
CONTENT_TYPES = {".json": "application/json", ".sig": "application/json", ".zip": "application/zip",
                 ".gz": "application/gzip", ".jar": "application/java-archive", ".txt": "text/plain"}


def resolve(root, url_path):
    """The file the URL path names inside root, or None. Dot names and links out of root are refused."""
    parts = urllib.parse.unquote(url_path).split("/")
    if parts[0] != "" or any(p.startswith(".") or "\\" in p or "\0" in p for p in parts[1:] if p):
        return None
    candidate = Path(root, *[p for p in parts if p])
    try:
        real = candidate.resolve(strict=True)
    except (OSError, RuntimeError):
        return None
    if Path(root).resolve() not in real.parents or not real.is_file():
        return None
    return real


def parse_range(value, size):
    """(begin, end) for one satisfiable byte range; "unsatisfiable"; or None to answer the whole file."""
    if value is None:
        return None
    found = RANGE.fullmatch(value.strip())
    if not found or (found.group(1) == "" and found.group(2) == ""):
        return None  # several ranges or another syntax: the whole file, as the standard allows
    first, last = found.group(1), found.group(2)
    if first == "":
        count = int(last)
        if count == 0:
            return "unsatisfiable"
        return max(0, size - count), size
    begin = int(first)
    end = size if last == "" else min(size, int(last) + 1)
    if begin >= size or (last != "" and int(last) < begin):
        return "unsatisfiable"
    return begin, end


class CdnHandler(BaseHandler):
    service = "cdn"

    def handle_request(self):
        if self.command not in ("GET", "HEAD"):
            self.send(405, [("Allow", "GET, HEAD"), ("Content-Type", "text/plain")], b"Method not allowed")
            return
        path = resolve(self.app.state.cdn_root, self.url_path)
        if path is None:
            self.send(404, [("Content-Type", "text/plain")], b"Not found")
            return
        # Small files (pointers, signatures, manifests) are read whole, so a publication that
        # replaces one mid-answer cannot mix two versions.
        size = path.stat().st_size
        content = path.read_bytes() if size <= 1 << 20 else None
        if content is not None:
            size = len(content)

        def body(start, end):
            return Body(content[start:end]) if content is not None else Body(path=path, start=start, end=end)

        kind = self.fault.kind if self.fault is not None else None
        wanted = None if kind == "ignore_range" else parse_range(self.headers.get("Range"), size)
        headers = [("Content-Type", CONTENT_TYPES.get(path.suffix, "application/octet-stream")),
                   ("Accept-Ranges", "bytes"), ("Cache-Control", self._cache_control())]
        if wanted == "unsatisfiable" and kind != "wrong_content_range":
            self.send(416, headers + [("Content-Range", "bytes */%d" % size)], b"")
            return
        begin, end = wanted if isinstance(wanted, tuple) else (0, size)
        if kind == "wrong_content_range":
            # 206 whatever was asked, with a range that does not describe the request: the last
            # byte one short for a ranged request, the whole file for a plain one.
            value = self.fault.params["value"]
            if value is None:
                value = ("bytes %d-%d/%d" % (begin, end - 2, size) if isinstance(wanted, tuple)
                         else "bytes 0-%d/%d" % (size - 1, size))
            self.send(206, headers + [("Content-Range", value)], body(begin, end))
        elif isinstance(wanted, tuple):
            self.send(206, headers + [("Content-Range", "bytes %d-%d/%d" % (begin, end - 1, size))],
                      body(begin, end))
        else:
            self.send(200, headers, body(0, size))

    def _cache_control(self):
        if self.url_path.startswith("/v1/channels/") or self.url_path.startswith("/launcher/"):
            return "no-cache"
        return "public, max-age=31536000, immutable"
