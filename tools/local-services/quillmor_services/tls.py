"""The certificate authority and the server certificate for 127.0.0.1 and localhost."""

import os
import shutil
import ssl
import subprocess

from . import openssl

# Renew the server certificate well before it runs out, so a long-lived state folder keeps working.
RENEW_BEFORE_SECONDS = 30 * 24 * 3600

SERVER_EXTENSIONS = """\
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid, issuer
"""


def _valid_for_a_while(cert):
    if not cert.exists():
        return False
    result = subprocess.run(["openssl", "x509", "-in", str(cert), "-noout", "-checkend",
                             str(RENEW_BEFORE_SECONDS)], capture_output=True)
    return result.returncode == 0


def _make_ca(tls):
    openssl.run("req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", str(tls / "ca.key"), "-out", str(tls / "ca.pem"), "-days", "3650",
                "-subj", "/CN=Quillmor local services CA",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                "-addext", "subjectKeyIdentifier=hash")
    os.chmod(tls / "ca.key", 0o600)


def _make_server_cert(tls):
    (tls / "server.ext").write_text(SERVER_EXTENSIONS, encoding="ascii")
    openssl.run("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", str(tls / "server.key"), "-out", str(tls / "server.csr"),
                "-subj", "/CN=127.0.0.1")
    os.chmod(tls / "server.key", 0o600)
    openssl.run("x509", "-req", "-in", str(tls / "server.csr"), "-CA", str(tls / "ca.pem"),
                "-CAkey", str(tls / "ca.key"), "-CAcreateserial", "-days", "825", "-sha256",
                "-extfile", str(tls / "server.ext"), "-out", str(tls / "server.pem"))


def ensure_certificates(state):
    """Makes the CA and the server certificate when missing or about to expire; copies ca.pem out."""
    state.ensure()
    tls = state.tls_dir
    if not _valid_for_a_while(tls / "ca.pem") or not (tls / "ca.key").exists():
        _make_ca(tls)
        (tls / "server.pem").unlink(missing_ok=True)
    if not _valid_for_a_while(tls / "server.pem") or not (tls / "server.key").exists():
        _make_server_cert(tls)
    if not state.ca_pem.exists() or state.ca_pem.read_bytes() != (tls / "ca.pem").read_bytes():
        shutil.copyfile(tls / "ca.pem", state.ca_pem)


def server_context(state):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(state.tls_dir / "server.pem", state.tls_dir / "server.key")
    # These servers speak HTTP/1.1 only; a client offering h2 falls back to it.
    context.set_alpn_protocols(["http/1.1"])
    return context


def client_context(state):
    return ssl.create_default_context(cafile=str(state.ca_pem))
