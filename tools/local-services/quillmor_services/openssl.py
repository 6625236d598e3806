"""The openssl command line: the only place these services touch keys, certificates and signatures."""

import subprocess
import tempfile
from pathlib import Path


class OpenSSLError(RuntimeError):
    pass


def run(*args, data=None):
    result = subprocess.run(["openssl", *args], input=data, capture_output=True)
    if result.returncode != 0:
        raise OpenSSLError("openssl %s failed: %s" % (args[0], result.stderr.decode(errors="replace").strip()))
    return result.stdout


def in_temp_files(files, action):
    """Runs action(dir) with the given {name: bytes} written into a private temporary folder."""
    with tempfile.TemporaryDirectory(prefix="quillmor-openssl-") as tmp:
        for name, data in files.items():
            Path(tmp, name).write_bytes(data)
        return action(Path(tmp))
