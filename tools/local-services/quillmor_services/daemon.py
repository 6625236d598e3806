"""Starting, serving and stopping the three services of one state folder."""

import fcntl
import http.client
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

from . import demo, publish, signing, tls, updates
from .api import ApiHandler
from .cdn import CdnHandler
from .faults import Faults
from .http_base import Service
from .reqlog import RequestLog
from .settings import Settings
from .site import SiteHandler
from .state import API_BASE_PATH, ENVIRONMENT, TOOL_DIR, write_atomically
from .tokens import AuthStore

ENTRY = TOOL_DIR / "local-services"
HANDLERS = {"cdn": CdnHandler, "api": ApiHandler, "site": SiteHandler}
READY_TIMEOUT = 600


class App:
    """What the three services share."""

    def __init__(self, state, keep_tokens=False):
        self.state = state
        self.faults = Faults()
        self.settings = Settings()
        self.auth = AuthStore(self.settings, state.tokens_file if keep_tokens else None)
        self.stopping = threading.Event()
        self.admin_token = state.admin_token()
        self.reqlog = None
        self.ports = {}


def urls_for(ports):
    return {"cdn": "https://127.0.0.1:%d" % ports["cdn"],
            "api": "https://127.0.0.1:%d%s" % (ports["api"], API_BASE_PATH),
            "site": "https://127.0.0.1:%d" % ports["site"]}


def write_deployment(state, urls):
    pub = signing.public_key_base64(state.signing_key)
    write_atomically(state.public_key, pub + "\n")
    lines = [
        "QUILLMOR_ENVIRONMENT=%s" % ENVIRONMENT,
        "QUILLMOR_CDN_URL=%s" % urls["cdn"],
        "QUILLMOR_API_URL=%s" % urls["api"],
        "QUILLMOR_SITE_URL=%s" % urls["site"],
        "QUILLMOR_ASSET_BASE_URL=%s" % urls["cdn"],
        "QUILLMOR_PUBKEY_PROD_1=",
        "QUILLMOR_PUBKEY_STAGING_1=%s" % pub,
        "QUILLMOR_EXTRA_CA_FILE=%s" % state.ca_pem,
        "QUILLMOR_UPDATE_PUBKEY=%s" % updates.pubkey_setting(state),
    ]
    write_atomically(state.urls_env, "\n".join(lines) + "\n")


def prepare_cdn(state, cdn_url):
    """Publishes the demo release on both channels when the CDN root is new, its origin changed or
    the demo was rebuilt; otherwise keeps what was published."""
    src, build_id = demo.ensure_demo_source(state.demo_dir)
    root = state.cdn_root
    marker = root / ".publish" / "deployment.json"
    wanted = {"base": cdn_url, "demo": build_id}
    current = json.loads(marker.read_text()) if marker.exists() else None
    if current != wanted or not (root / "v1" / "channels" / "stable.json").exists():
        if root.exists():
            for entry in root.iterdir():
                if entry.name != ".publish":
                    shutil.rmtree(entry) if entry.is_dir() else entry.unlink()
        for channel, fmt in (("stable", "tar.gz"), ("beta", "zip")):
            publish.publish(src, root, cdn_url, state.signing_key, channel, ENVIRONMENT, runtime_format=fmt)
        write_atomically(marker, json.dumps(wanted) + "\n")
    updates.write_no_update(root)


def _lock(state):
    fd = os.open(state.lock_file, os.O_RDWR | os.O_CREAT, 0o644)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        os.close(fd)
        return None
    return fd


def serve(state, ports, keep_tokens=False):
    """Runs the services in this process until SIGTERM or SIGINT. Returns the exit status."""
    state.ensure()
    lock = _lock(state)
    if lock is None:
        print("local-services: the services of %s are already running" % state.root, file=sys.stderr)
        return 1
    state.ready_file.unlink(missing_ok=True)
    tls.ensure_certificates(state)
    signing.ensure_key(state.signing_key)
    app = App(state, keep_tokens)
    context = tls.server_context(state)
    servers = {name: Service(name, ports[name], HANDLERS[name], app, context) for name in ("cdn", "api", "site")}
    app.ports = {name: server.port for name, server in servers.items()}
    urls = urls_for(app.ports)
    prepare_cdn(state, urls["cdn"])
    write_deployment(state, urls)
    app.reqlog = RequestLog(state.requests_log)

    def stop(signum, frame):
        app.stopping.set()
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    threads = [threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True)
               for s in servers.values()]
    for t in threads:
        t.start()
    write_atomically(state.pid_file, "%d\n" % os.getpid())
    write_atomically(state.ready_file, json.dumps({"pid": os.getpid(), "ports": app.ports, "urls": urls}) + "\n")
    print("local-services: CDN %s, web API %s, site %s (state %s)" % (urls["cdn"], urls["api"], urls["site"],
                                                                     state.root), flush=True)
    try:
        while not app.stopping.wait(0.5):
            pass
    finally:
        for s in servers.values():
            s.shutdown()
            s.server_close()
        app.reqlog.close()
        state.ready_file.unlink(missing_ok=True)
        state.pid_file.unlink(missing_ok=True)
        os.close(lock)
    return 0


def _answers(state, port, path, headers=None):
    try:
        conn = http.client.HTTPSConnection("127.0.0.1", port, timeout=5, context=tls.client_context(state))
        conn.request("GET", path, headers=headers or {})
        status = conn.getresponse().status
        conn.close()
        return status == 200
    except (OSError, http.client.HTTPException):
        return False


def answering(state, ports):
    return (_answers(state, ports["cdn"], "/v1/channels/stable.json")
            and _answers(state, ports["api"], "/internal/ping", {"X-Admin-Token": state.admin_token()})
            and _answers(state, ports["site"], "/"))


def _ready_info(state):
    try:
        return json.loads(state.ready_file.read_text())
    except (OSError, ValueError):
        return None


def _tail(path, lines=40):
    try:
        return "\n".join(path.read_text(errors="replace").splitlines()[-lines:])
    except OSError:
        return ""


def start_background(state, ports, serve_args):
    """Starts the services as a detached process and returns once all three answer."""
    state.ensure()
    lock = _lock(state)
    if lock is None:
        info = None
        deadline = time.monotonic() + READY_TIMEOUT
        while time.monotonic() < deadline:
            info = _ready_info(state)
            if info and answering(state, info["ports"]):
                print("local-services: already running (%s)" % ", ".join(info["urls"].values()))
                return 0
            time.sleep(0.2)
        print("local-services: running but not answering", file=sys.stderr)
        return 1
    os.close(lock)
    state.ready_file.unlink(missing_ok=True)
    with open(state.services_log, "w") as log:
        child = subprocess.Popen([sys.executable, str(ENTRY), "--state", str(state.root), *serve_args],
                                 stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                 start_new_session=True, close_fds=True)
    deadline = time.monotonic() + READY_TIMEOUT
    while time.monotonic() < deadline:
        if child.poll() is not None:
            print("local-services: the services did not start:\n%s" % _tail(state.services_log), file=sys.stderr)
            return 1
        info = _ready_info(state)
        if info and info["pid"] == child.pid and answering(state, info["ports"]):
            print("local-services: running (%s)" % ", ".join(info["urls"].values()))
            return 0
        time.sleep(0.2)
    print("local-services: no answer within %d s; see %s" % (READY_TIMEOUT, state.services_log), file=sys.stderr)
    return 1


def _ours(pid):
    try:
        cmdline = open("/proc/%d/cmdline" % pid, "rb").read().split(b"\0")
        stat = open("/proc/%d/stat" % pid).read()
    except OSError:
        return False
    return stat.rsplit(")", 1)[1].split()[0] != "Z" and any(arg.endswith(b"local-services") for arg in cmdline)


def stop(state):
    """Ends the services of this state folder, if they run."""
    try:
        pid = int(state.pid_file.read_text().strip())
    except (OSError, ValueError):
        print("local-services: not running")
        return 0
    if not _ours(pid):
        state.pid_file.unlink(missing_ok=True)
        print("local-services: not running")
        return 0
    os.kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + 20
    while _ours(pid) and time.monotonic() < deadline:
        time.sleep(0.1)
    if _ours(pid):
        os.kill(pid, signal.SIGKILL)
        while _ours(pid):
            time.sleep(0.1)
    print("local-services: stopped")
    return 0
