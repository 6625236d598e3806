"""Fingerprints stand in for secrets (tokens, codes, verifiers) in logs and admin answers."""

import hashlib


def fingerprint(secret):
    return "sha256:" + hashlib.sha256(secret.encode("utf-8", "surrogateescape")).hexdigest()[:16]
