"""nginx serving a CDN root over HTTPS on 127.0.0.1 with the services' certificate (for benchmarks)."""

import os
import shutil
import signal
import subprocess
import time
from pathlib import Path

from . import tls

CONFIG = """\
{user}worker_processes 4;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log warn;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  keepalive_timeout 65;
  types {{ application/json json sig; application/zip zip; application/gzip gz; }}
  default_type application/octet-stream;
  client_body_temp_path {prefix}/client-body;
  proxy_temp_path {prefix}/proxy;
  fastcgi_temp_path {prefix}/fastcgi;
  uwsgi_temp_path {prefix}/uwsgi;
  scgi_temp_path {prefix}/scgi;
  server {{
    listen 127.0.0.1:{port} ssl http2;
    ssl_certificate {cert};
    ssl_certificate_key {key};
    ssl_protocols TLSv1.2 TLSv1.3;
    root {root};
    location ~ /\\. {{ return 404; }}
    location / {{ try_files $uri =404; }}
  }}
}}
"""


def _prefix(state, port):
    return state.path("nginx", str(port))


def _pid(prefix):
    try:
        return int((prefix / "nginx.pid").read_text().strip())
    except (OSError, ValueError):
        return None


def _alive(pid):
    try:
        stat = open("/proc/%d/stat" % pid).read()
        cmdline = open("/proc/%d/cmdline" % pid, "rb").read()
    except OSError:
        return False
    return stat.rsplit(")", 1)[1].split()[0] != "Z" and b"nginx" in cmdline


def start(state, root, port):
    if root is None:
        raise RuntimeError("nginx start needs --root")
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    tls.ensure_certificates(state)
    prefix = _prefix(state, port)
    pid = _pid(prefix)
    if pid is not None and _alive(pid):
        stop(state, port)
    prefix.mkdir(parents=True, exist_ok=True)
    # Running as root, the workers keep root's rights so that they can read private folders.
    user = "user root;\n" if os.geteuid() == 0 else ""
    config = CONFIG.format(user=user, prefix=prefix, port=port, cert=state.tls_dir / "server.pem",
                           key=state.tls_dir / "server.key", root=Path(root).resolve())
    (prefix / "nginx.conf").write_text(config)
    result = subprocess.run([nginx, "-p", str(prefix), "-e", str(prefix / "error.log"),
                             "-c", str(prefix / "nginx.conf")], capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError("nginx did not start: %s%s" % (result.stdout, result.stderr))
    print("nginx: https://127.0.0.1:%d serving %s (configuration %s)" % (port, root, prefix / "nginx.conf"))
    return 0


def stop(state, port):
    prefix = _prefix(state, port)
    pid = _pid(prefix)
    if pid is None or not _alive(pid):
        print("nginx: not running on port %d" % port)
        return 0
    os.kill(pid, signal.SIGQUIT)
    deadline = time.monotonic() + 20
    while _alive(pid) and time.monotonic() < deadline:
        time.sleep(0.1)
    if _alive(pid):
        os.kill(pid, signal.SIGTERM)
        while _alive(pid):
            time.sleep(0.1)
    print("nginx: stopped on port %d" % port)
    return 0
