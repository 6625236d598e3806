"""Request bodies: URL-encoded forms, multipart forms and strict JSON."""

import json
import re
import urllib.parse


class FormError(ValueError):
    pass


def parse_urlencoded(body):
    """A form as a dictionary; a field given twice is refused, as OAuth asks."""
    try:
        text = body.decode("ascii")
    except UnicodeDecodeError:
        raise FormError("form body is not ASCII")
    fields = {}
    for name, value in urllib.parse.parse_qsl(text, keep_blank_values=True, errors="strict"):
        if name in fields:
            raise FormError("field %s given twice" % name)
        fields[name] = value
    return fields


def _no_repeated_keys(pairs):
    seen = {}
    for key, value in pairs:
        if key in seen:
            raise FormError("key %s repeated" % key)
        seen[key] = value
    return seen


def parse_json(body):
    try:
        return json.loads(body.decode("utf-8"), object_pairs_hook=_no_repeated_keys)
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        raise FormError("not JSON: %s" % e)


def media_type(value):
    """(type, {parameter: value}) of a Content-Type header value."""
    pieces = (value or "").split(";")
    params = {}
    for piece in pieces[1:]:
        name, sep, val = piece.strip().partition("=")
        if sep:
            val = val.strip()
            if len(val) >= 2 and val[0] == val[-1] == '"':
                val = val[1:-1]
            params[name.strip().lower()] = val
    return pieces[0].strip().lower(), params


class Part:
    def __init__(self, headers, data):
        self.headers, self.data = headers, data
        disposition, params = media_type(headers.get("content-disposition", ""))
        if disposition != "form-data" or "name" not in params:
            raise FormError("part without form-data name")
        self.name = params["name"]
        self.filename = params.get("filename")
        self.content_type = media_type(headers.get("content-type", ""))[0] or None


def parse_multipart(content_type, body):
    """The parts of a multipart/form-data body, in order."""
    kind, params = media_type(content_type)
    if kind != "multipart/form-data" or not params.get("boundary"):
        raise FormError("not multipart/form-data with a boundary")
    delimiter = b"--" + params["boundary"].encode("ascii")
    if not body.startswith(delimiter):
        raise FormError("body does not start with the boundary")
    parts = []
    position = len(delimiter)
    while True:
        if body[position:position + 2] == b"--":
            return parts
        if body[position:position + 2] != b"\r\n":
            raise FormError("boundary not followed by a line break")
        head_end = body.find(b"\r\n\r\n", position + 2)
        if head_end < 0:
            raise FormError("part head not terminated")
        headers = {}
        for line in body[position + 2:head_end].split(b"\r\n"):
            name, sep, value = line.decode("utf-8", "replace").partition(":")
            if not sep:
                raise FormError("malformed part header")
            headers[name.strip().lower()] = value.strip()
        next_delimiter = body.find(b"\r\n" + delimiter, head_end + 4)
        if next_delimiter < 0:
            raise FormError("part not terminated by the boundary")
        parts.append(Part(headers, body[head_end + 4:next_delimiter]))
        position = next_delimiter + 2 + len(delimiter)


HEX64 = re.compile(r"[0-9a-f]{64}")
