"""Ed25519 keys and channel-pointer signatures, made with the openssl command line."""

import base64
import os

from . import openssl

# Prefixed to the pointer bytes before signing; the launcher builds the same message. 20 bytes.
SIGNING_CONTEXT = b"quillmor-pointer-v1\n"
assert len(SIGNING_CONTEXT) == 20

# DER SubjectPublicKeyInfo header of an Ed25519 key; the raw 32-byte key follows it.
ED25519_SPKI_PREFIX = bytes.fromhex("302a300506032b6570032100")


def ensure_key(path):
    if not path.exists():
        path.parent.mkdir(mode=0o700, parents=True, exist_ok=True)
        openssl.run("genpkey", "-algorithm", "ed25519", "-out", str(path))
    os.chmod(path, 0o600)


def public_key_base64(path):
    """The raw public key in standard base64 with padding, the form a trusted key is built in."""
    der = openssl.run("pkey", "-in", str(path), "-pubout", "-outform", "DER")
    if len(der) != 44 or not der.startswith(ED25519_SPKI_PREFIX):
        raise openssl.OpenSSLError("unexpected Ed25519 public key encoding")
    return base64.b64encode(der[len(ED25519_SPKI_PREFIX):]).decode("ascii")


def sign(key_path, message):
    """The 64-byte Ed25519 signature of the message."""
    def action(tmp):
        signature = openssl.run("pkeyutl", "-sign", "-rawin", "-inkey", str(key_path),
                                "-in", str(tmp / "message"))
        if len(signature) != 64:
            raise openssl.OpenSSLError("unexpected Ed25519 signature length %d" % len(signature))
        return signature
    return openssl.in_temp_files({"message": message}, action)


def sign_pointer(key_path, pointer_bytes):
    return base64.b64encode(sign(key_path, SIGNING_CONTEXT + pointer_bytes)).decode("ascii")
