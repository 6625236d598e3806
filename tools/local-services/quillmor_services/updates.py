"""Launcher self-updates: the update key (a minisign key made with openssl), the update description
at /launcher/stable/latest.json and signed bundles, good and bad on purpose.

The signature is a minisign signature file: by default "ED" (Ed25519 over the BLAKE2b-512 of the
bundle), a trusted comment naming the version, and the global signature over the signature and
the trusted comment. Debian's minisign verifies what is published here:
    minisign -V -m BUNDLE -p STATE/update.pub
"""

import base64
import hashlib
import http.client
import json
import os
import random
import shutil
import time

from . import signing, tls
from .state import host_platform, launcher_version, write_atomically, write_private

DESCRIPTION_PATH = "/launcher/stable/latest.json"
BUNDLE_NAME = "quillmor-launcher"
DEFAULT_SIZE = 3 * 1024 * 1024
MACOS_KEY = "macos-aarch64"

BAD_MODES = {
    "flipped-byte": "one byte of the served bundle is inverted after signing",
    "other-key": "signed by another key under the update key's id",
    "other-version": "the trusted comment names the launcher's own version",
    "no-version": "the trusted comment names no version",
    "bad-base64": "the description's signature is not base64",
    "no-content": "the description answers 204",
    "no-description": "the description answers 404",
    "no-bundle": "the bundle answers 404",
    "stall": "the first download of the bundle stops after 64 KiB and sends nothing more",
}


def platform_key():
    """The description key a launcher built here looks its update up under."""
    return "%s-%s" % host_platform()


def _key(state):
    return state.keys_dir / "update.pem"


def _other_key(state):
    return state.keys_dir / "update-other.pem"


def _key_id_file(state):
    return state.keys_dir / "update.keyid"


def public_key_file(state):
    return state.path("update.pub")


def ensure_update_key(state):
    """The update key and its minisign key id (8 random bytes), made once per state folder."""
    signing.ensure_key(_key(state))
    signing.ensure_key(_other_key(state))
    if not _key_id_file(state).exists():
        write_private(_key_id_file(state), os.urandom(8).hex() + "\n")
    key_id = bytes.fromhex(_key_id_file(state).read_text().strip())
    raw = base64.b64decode(signing.public_key_base64(_key(state)))
    text = "untrusted comment: minisign public key %016X\n%s\n" % (
        int.from_bytes(key_id, "little"), base64.b64encode(b"Ed" + key_id + raw).decode("ascii"))
    write_atomically(public_key_file(state), text)
    return key_id


def pubkey_setting(state):
    """QUILLMOR_UPDATE_PUBKEY: the public key file in standard base64."""
    ensure_update_key(state)
    return base64.b64encode(public_key_file(state).read_bytes()).decode("ascii")


def write_no_update(root):
    """The description of a deployment without an update: the launcher's own version."""
    description = {"version": launcher_version(), "notes": "", "platforms": {}}
    write_atomically(root / DESCRIPTION_PATH.lstrip("/"), json.dumps(description, indent=2) + "\n")


def signature_file(key_path, key_id, data, trusted_comment, prehashed=True):
    message = hashlib.blake2b(data, digest_size=64).digest() if prehashed else data
    signature = signing.sign(key_path, message)
    algorithm = b"ED" if prehashed else b"Ed"
    global_signature = signing.sign(key_path, signature + trusted_comment.encode("utf-8"))
    return ("untrusted comment: signature from the Quillmor local services update key\n"
            "%s\ntrusted comment: %s\n%s\n" % (base64.b64encode(algorithm + key_id + signature).decode("ascii"),
                                               trusted_comment, base64.b64encode(global_signature).decode("ascii")))


def _admin(state, method, path, document=None):
    urls = state.read_urls()
    port = int(urls["QUILLMOR_API_URL"].split("//", 1)[1].split("/", 1)[0].rsplit(":", 1)[1])
    conn = http.client.HTTPSConnection("127.0.0.1", port, timeout=30, context=tls.client_context(state))
    headers = {"X-Admin-Token": state.admin_token()}
    body = None
    if document is not None:
        body = json.dumps(document).encode()
        headers["Content-Type"] = "application/json"
    conn.request(method, path, body=body, headers=headers)
    answer = conn.getresponse()
    text = answer.read().decode("utf-8", "replace")
    conn.close()
    if answer.status >= 400:
        raise RuntimeError("admin %s %s: %d %s" % (method, path, answer.status, text))
    return json.loads(text) if text else None


def _faults_file(state):
    return state.cdn_root / ".publish" / "update-faults.json"


def _clear_faults(state):
    """Removes the fault rules of the previous update publication."""
    path = _faults_file(state)
    try:
        ids = json.loads(path.read_text())
    except (OSError, ValueError):
        ids = []
    for rule_id in ids:
        try:
            _admin(state, "DELETE", "/internal/faults/%s" % rule_id)
        except RuntimeError:
            pass  # already gone (a reset, a restart)
    path.unlink(missing_ok=True)


def _add_fault(state, rule):
    answer = _admin(state, "POST", "/internal/faults", rule)
    write_atomically(_faults_file(state), json.dumps(answer["ids"]) + "\n")


def _stand_in_bundle(size, version):
    """Incompressible bytes that stand for a launcher, different for every version."""
    rng = random.Random("quillmor-update-" + version)
    return rng.randbytes(size)


def publish_update(state, version, bundle=None, bad=None, size=DEFAULT_SIZE, plain=False):
    """Publishes `version` (the bytes of the file `bundle`, or a stand-in) into the running
    services' CDN and answers a summary."""
    if bad is not None and bad not in BAD_MODES:
        raise ValueError("unknown bad mode %r" % bad)
    base = state.read_urls().get("QUILLMOR_CDN_URL")
    if not base:
        raise RuntimeError("start the services of %s first" % state.root)
    key_id = ensure_update_key(state)
    _clear_faults(state)
    root = state.cdn_root
    data = bundle.read_bytes() if bundle is not None else _stand_in_bundle(size, version)

    folder = "%s-%d" % (version, time.time_ns())
    path = "/launcher/stable/%s/%s" % (folder, BUNDLE_NAME)
    served = bytearray(data)
    if bad == "flipped-byte":
        served[len(served) // 2] ^= 0xFF
    if bad != "no-bundle":
        write_atomically(root / path.lstrip("/"), bytes(served))

    fields = ["timestamp:%d" % int(time.time()), "file:%s" % BUNDLE_NAME]
    if not plain:
        fields.append("hashed")
    if bad == "other-version":
        fields.append("version:%s" % launcher_version())
    elif bad != "no-version":
        fields.append("version:%s" % version)
    key = _other_key(state) if bad == "other-key" else _key(state)
    minisig = signature_file(key, key_id, data, "\t".join(fields), prehashed=not plain)
    if bad != "no-bundle":
        write_atomically(root / (path.lstrip("/") + ".minisig"), minisig)
    encoded = base64.b64encode(minisig.encode("utf-8")).decode("ascii")
    if bad == "bad-base64":
        encoded = "@" + encoded[1:]

    # The launcher here reads the host's key; the macos entry is the same entry, so a bad mode
    # spoils both alike.
    platform = {"url": base + path, "signature": encoded}
    description = {"version": version, "notes": "",
                   "platforms": {key: platform for key in dict.fromkeys([platform_key(), MACOS_KEY])}}
    description_file = root / DESCRIPTION_PATH.lstrip("/")
    if bad == "no-description":
        description_file.unlink(missing_ok=True)
    else:
        write_atomically(description_file, json.dumps(description, indent=2) + "\n")
    if bad == "no-content":
        _add_fault(state, {"service": "cdn", "path": DESCRIPTION_PATH, "fault": "respond", "status": 204})
    if bad == "stall":
        _add_fault(state, {"service": "cdn", "path": path, "fault": "stall", "after": 65536, "seconds": 3600,
                           "times": 1})
    return {"version": version, "url": base + path, "bundle": str(root / path.lstrip("/")),
            "sha256": hashlib.sha256(data).hexdigest(), "size": len(data), "bad": bad,
            "publicKey": str(public_key_file(state))}


def clear_update(state):
    """Back to a deployment without an update: the faults of a bad publication and every
    published bundle go."""
    _clear_faults(state)
    write_no_update(state.cdn_root)
    for entry in (state.cdn_root / "launcher" / "stable").iterdir():
        if entry.is_dir():
            shutil.rmtree(entry)
