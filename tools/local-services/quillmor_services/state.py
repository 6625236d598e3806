"""The state folder of one deployment of the local services and the files in it."""

import os
import platform
import re
import secrets
from pathlib import Path

PACKAGE_DIR = Path(__file__).resolve().parent
TOOL_DIR = PACKAGE_DIR.parent
REPO_DIR = TOOL_DIR.parent.parent

DEFAULT_STATE = REPO_DIR / "build" / "local-services"
DEFAULT_PORTS = {"cdn": 47801, "api": 47802, "site": 47803}
API_BASE_PATH = "/v1/quillmor"
ENVIRONMENT = "staging"
KEY_ID = "staging-1"


def launcher_version():
    """The launcher's own version, as the top-level CMake project declares it."""
    text = (REPO_DIR / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(\s*quillmor\s+VERSION\s+([0-9][0-9.]*)", text)
    return found.group(1) if found else "0.0.0"


def host_platform():
    """The (os, arch) a launcher built on this machine reports, in the launcher's own spelling."""
    system = platform.system()
    os_name = {"Linux": "linux", "Darwin": "macos", "Windows": "windows"}.get(system, system.lower())
    machine = platform.machine().lower()
    arch = {"x86_64": "x86_64", "amd64": "x86_64", "aarch64": "aarch64", "arm64": "aarch64"}.get(machine, machine)
    return os_name, arch


class State:
    """Paths inside one state folder. Secrets (keys, the admin token) are written 0600."""

    def __init__(self, root):
        self.root = Path(root).resolve()

    def path(self, *parts):
        return self.root.joinpath(*parts)

    @property
    def ca_pem(self):
        return self.path("ca.pem")

    @property
    def public_key(self):
        return self.path("staging-1.pub")

    @property
    def urls_env(self):
        return self.path("urls.env")

    @property
    def requests_log(self):
        return self.path("requests.log")

    @property
    def services_log(self):
        return self.path("services.log")

    @property
    def browser_log(self):
        return self.path("browser.log")

    @property
    def tls_dir(self):
        return self.path("tls")

    @property
    def keys_dir(self):
        return self.path("keys")

    @property
    def signing_key(self):
        return self.path("keys", "staging-1.pem")

    @property
    def other_key(self):
        return self.path("keys", "other.pem")

    @property
    def cdn_root(self):
        return self.path("cdn")

    @property
    def demo_dir(self):
        return self.path("demo")

    @property
    def crash_reports(self):
        return self.path("crash-reports")

    @property
    def admin_token_file(self):
        return self.path("admin.token")

    @property
    def pid_file(self):
        return self.path("services.pid")

    @property
    def ready_file(self):
        return self.path("services.ready")

    @property
    def lock_file(self):
        return self.path("services.lock")

    @property
    def tokens_file(self):
        return self.path("tokens.json")

    def ensure(self):
        self.root.mkdir(parents=True, exist_ok=True)
        self.keys_dir.mkdir(mode=0o700, exist_ok=True)
        self.tls_dir.mkdir(mode=0o700, exist_ok=True)

    def admin_token(self):
        """The token the admin interface asks for; made once, kept private to the user."""
        path = self.admin_token_file
        if not path.exists():
            write_private(path, secrets.token_urlsafe(32) + "\n")
        return path.read_text(encoding="ascii").strip()

    def read_urls(self):
        """The KEY=VALUE lines of urls.env as a dictionary."""
        values = {}
        if self.urls_env.exists():
            for line in self.urls_env.read_text(encoding="utf-8").splitlines():
                key, sep, value = line.partition("=")
                if sep:
                    values[key] = value
        return values


def write_private(path, text):
    """Writes a file only the owner can read, replacing any earlier one in one step."""
    path = Path(path)
    tmp = path.with_name(path.name + ".tmp")
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(tmp, path)


def write_atomically(path, data):
    """Replaces a file in one step so that a concurrent reader sees the old or the new bytes."""
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    tmp = path.with_name("." + path.name + ".tmp")
    with open(tmp, "wb") as out:
        out.write(data if isinstance(data, bytes) else data.encode("utf-8"))
    os.replace(tmp, path)
