"""Faults that spoil the launch road's JSON answers in ways a strict reader must refuse.

"repeat_key": the answer the route would give, with its first member written twice (the second
time with the same value), so the bytes are still JSON that a lenient reader accepts.
"""

import json

KINDS = {"repeat_key": {}}


def _compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def repeat_first_key(document):
    """The compact JSON bytes of document (an object) with its first member repeated."""
    if not isinstance(document, dict) or not document:
        return _compact(document).encode("utf-8")
    first_key = next(iter(document))
    members = [(first_key, document[first_key])] + list(document.items())
    text = "{" + ",".join(_compact(k) + ":" + _compact(v) for k, v in members) + "}"
    return text.encode("utf-8")


def json_body(fault, document):
    """The body of a JSON answer under fault (None when it changes nothing here)."""
    if fault is not None and fault.kind == "repeat_key":
        return repeat_first_key(document)
    return None
