import base64
import hashlib
import io
import json
import os
import secrets
import shutil
import signal
import stat
import subprocess
import tarfile
import tempfile
import threading
import time
import unittest
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

from .support import CONTEXT, HOST, MACOS_AARCH64, openssl_verifies, services

OS, ARCH = HOST
WAIT = 180  # a bound on waits for the game, not a measurement


def applies(item, platform=HOST):
    os_name, arch = platform
    return (item.get("os") is None or os_name in item["os"]) and (item.get("arch") is None or arch in item["arch"])


def substitute(text, table):
    out, rest = "", text
    while "${" in rest:
        before, _, after = rest.partition("${")
        name, closed, tail = after.partition("}")
        if not closed:
            return out + rest
        out += before + table.get(name, "${%s}" % name)
        rest = tail
    return out + rest


class MiniLauncher:
    """Installs a published release the way the launcher does and starts the game
    with a ticket broker of its own, so the demo release is shown to run end to end."""

    def __init__(self, s, game_dir):
        self.s, self.game = s, Path(game_dir)
        self.tokens = s.sign_in()

    def get(self, url):
        answer = self.s.request("cdn", "GET", url[len(self.s.cdn):])
        assert answer.status == 200, url
        return answer.body

    def download(self, url, relative, digest, expected):
        data = self.get(url)
        assert hashlib.new(digest, data).hexdigest() == expected, relative
        target = self.game / relative
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)

    def install(self, channel):
        raw = self.s.request("cdn", "GET", "/v1/channels/%s.json" % channel).body
        signatures = json.loads(self.s.request("cdn", "GET", "/v1/channels/%s.json.sig" % channel).body)
        public_key = (self.s.root / "staging-1.pub").read_text().strip()
        assert openssl_verifies(public_key, CONTEXT + raw, base64.b64decode(signatures["signatures"][0]["sig"]))
        pointer = json.loads(raw)
        manifest_bytes = self.get(pointer["manifest"]["url"])
        assert hashlib.sha256(manifest_bytes).hexdigest() == pointer["manifest"]["sha256"]
        self.manifest = manifest = json.loads(manifest_bytes)
        for item in manifest["files"]:
            if applies(item):
                self.download(item["url"], item["path"], "sha256", item["sha256"])
        assets = manifest["assets"]
        index_path = "assets/indexes/%s.json" % assets["id"]
        self.download(assets["url"], index_path, "sha1", assets["sha1"])
        for obj in json.loads((self.game / index_path).read_bytes())["objects"].values():
            h = obj["hash"]
            self.download("%s/%s/%s" % (self.s.cdn, h[:2], h), "assets/objects/%s/%s" % (h[:2], h), "sha1", h)
        self.runtime = runtime = next(r for r in manifest["runtimes"] if (r["os"], r["arch"]) == (OS, ARCH))
        archive = self.get(runtime["url"])
        assert hashlib.sha256(archive).hexdigest() == runtime["sha256"]
        self.extract(runtime, archive)
        (self.game / ".quillmor" / "natives" / manifest["releaseId"]).mkdir(parents=True, exist_ok=True)

    def extract(self, runtime, archive):
        prefix = runtime["archivePrefix"] + "/" if runtime["archivePrefix"] else ""
        wanted = {f["path"]: f for f in runtime["files"]}
        seen = set()
        root = self.game / runtime["root"]
        if runtime["format"] == "tar.gz":
            tar = tarfile.open(fileobj=io.BytesIO(archive))
            members = [(m.name, m.isfile(), m.isdir(), lambda m=m: tar.extractfile(m).read()) for m in tar.getmembers()]
        else:
            z = zipfile.ZipFile(io.BytesIO(archive))
            members = [(i.filename.rstrip("/"), not i.is_dir(), i.is_dir(), lambda i=i: z.read(i))
                       for i in z.infolist()]
        for name, is_file, is_dir, read in members:
            assert is_file or is_dir, name
            if is_dir:
                continue
            assert name.startswith(prefix), name
            relative = name[len(prefix):]
            listed = wanted[relative]
            data = read()
            assert (len(data), hashlib.sha256(data).hexdigest()) == (listed["size"], listed["sha256"]), relative
            target = root / relative
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(data)
            target.chmod(0o755 if listed["executable"] else 0o644)
            seen.add(relative)
        assert seen == set(wanted), set(wanted) - seen

    def command_line(self, server):
        m, game = self.manifest, str(self.game)
        paths = {f["path"] for f in m["files"] if applies(f)}
        classpath = ":".join(str(self.game / e) for e in m["launch"]["classpath"] if e in paths)
        table = {"game_directory": game, "assets_root": str(self.game / "assets"),
                 "assets_index_name": m["assets"]["id"],
                 "natives_directory": str(self.game / ".quillmor" / "natives" / m["releaseId"]),
                 "classpath": classpath, "launcher_version": "0.2.0",
                 "auth_uuid": self.s.api_call("GET", "/me", token=self.tokens["access_token"]).json()["id"],
                 "auth_player_name": "Player"}
        args = ["-Xms256M", "-Xmx512M"]
        args += [substitute(a["value"], table) for a in m["launch"]["jvmArgs"] if applies(a)]
        args += ["-XX:+DisableAttachMechanism", "-XX:-EnableDynamicAgentLoading", m["launch"]["mainClass"]]
        args += [substitute(a["value"], table) for a in m["launch"]["gameArgs"] if applies(a)]
        args += ["--quickPlayMultiplayer", "%s:%d" % (server["host"], server["port"])]
        return str(self.game / self.runtime["root"] / self.runtime["java"]), args

    def start_broker(self):
        key, s, token = secrets.token_urlsafe(32), self.s, self.tokens["access_token"]

        class Broker(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_POST(self):
                if self.path != "/v1/ticket" or self.headers.get("Authorization") != "Bearer " + key:
                    self.answer(401, b'{"code":"launcher_key_invalid"}')
                    return
                answer = s.api_call("POST", "/game/tickets", {
                    "hwid": {"components": [{"kind": "mac", "hash": "c" * 64}]},
                    "launcher": {"version": "0.2.0", "os": OS, "arch": ARCH, "channel": "stable"}}, token=token)
                self.answer(answer.status, answer.body)

            def answer(self, status, body):
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)

        self.broker = ThreadingHTTPServer(("127.0.0.1", 0), Broker)
        threading.Thread(target=self.broker.serve_forever, daemon=True).start()
        return self.broker.server_address[1], key

    def start(self):
        server = self.s.api_call("POST", "/game/launch", {
            "hwid": {"components": [{"kind": "mac", "hash": "c" * 64}]},
            "launcher": {"version": "0.2.0", "os": OS, "arch": ARCH, "channel": "stable"}},
            token=self.tokens["access_token"]).json()["server"]
        java, args = self.command_line(server)
        port, key = self.start_broker()
        env = {k: v for k, v in os.environ.items() if k not in ("JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS")}
        env.update(QUILLMOR_LAUNCHER_PORT=str(port), QUILLMOR_LAUNCHER_KEY=key,
                   QUILLMOR_RELEASE_ID=self.manifest["releaseId"])
        log_dir = self.game / ".quillmor" / "logs"
        log_dir.mkdir(parents=True, exist_ok=True)
        self.launch_log = open(log_dir / "launch.log", "wb")
        return subprocess.Popen([java, *args], cwd=self.game, env=env, stdin=subprocess.DEVNULL,
                                stdout=self.launch_log, stderr=subprocess.STDOUT)

    def close(self):
        if hasattr(self, "broker"):
            self.broker.shutdown()
            self.broker.server_close()
            self.launch_log.close()

    def log(self):
        return (self.game / "logs" / "latest.log").read_text()


class DemoGameTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = services()

    def setUp(self):
        self.s.reset()
        self.dir = tempfile.mkdtemp(prefix="quillmor-demo-game-")
        self.launcher = MiniLauncher(self.s, self.dir)

    def tearDown(self):
        self.launcher.close()
        self.s.reset()
        shutil.rmtree(self.dir, ignore_errors=True)

    def play(self, channel="stable"):
        self.launcher.install(channel)
        game = self.launcher.start()
        return game, game.wait(timeout=WAIT)

    def test_both_channels_install_and_run_to_a_clean_exit(self):
        for channel, runtime_format in (("stable", "tar.gz"), ("beta", "zip")):
            with self.subTest(channel=channel):
                game, code = self.play(channel)
                self.assertEqual(self.launcher.runtime["format"], runtime_format)
                log = self.launcher.log()
                self.assertEqual(code, 0, log)
                self.assertIn("ticket: granted", log)
                self.assertIn("assets: 6 objects present", log)
                self.assertIn("release: " + self.launcher.manifest["releaseId"], log)
                self.assertIn("launcher version: 0.2.0", log)
                launch_log = (self.launcher.game / ".quillmor" / "logs" / "launch.log").read_text()
                self.assertIn("exiting normally", launch_log)
                # What the game reports of its start: the launch values once each, the key by its
                # length, the null device as its input, both streams in turn.
                self.assertEqual(log.count("environment QUILLMOR_LAUNCHER_PORT="), 1, log)
                self.assertIn("environment QUILLMOR_LAUNCHER_KEY=(43 characters)", log)
                self.assertIn("environment QUILLMOR_RELEASE_ID=" + self.launcher.manifest["releaseId"], log)
                self.assertIn("descriptor 0 /dev/null", log)
                self.assertIn("stream stdout 20\nstream stderr 20\n", launch_log)
                java = self.launcher.game / self.launcher.runtime["root"] / "bin" / "java"
                self.assertEqual(stat.S_IMODE(java.stat().st_mode), 0o755)
                self.launcher.close()
                self.launcher = MiniLauncher(self.s, tempfile.mkdtemp(prefix="quillmor-demo-game-", dir=self.dir))

    def test_manifest_lists_what_each_platforms_launcher_needs(self):
        self.launcher.install("stable")
        manifest = self.launcher.manifest
        self.assertEqual([(r["os"], r["arch"]) for r in manifest["runtimes"]], [HOST, MACOS_AARCH64])
        for runtime in manifest["runtimes"]:
            archive = self.launcher.get(runtime["url"])
            self.assertEqual((len(archive), hashlib.sha256(archive).hexdigest()), (runtime["size"], runtime["sha256"]))
        for f in manifest["files"]:
            self.assertEqual((self.launcher.game / f["path"]).exists(), applies(f), f["path"])
        jvm_args = manifest["launch"]["jvmArgs"]
        for platform in (HOST, MACOS_AARCH64):
            with self.subTest(platform=platform):
                skipped = [f for f in manifest["files"] if not applies(f, platform)]
                self.assertTrue(set(f["path"] for f in skipped) <= set(manifest["launch"]["classpath"]))
                # A file for the platform's own system on another processor: only the arch filter drops it.
                self.assertTrue(any(platform[0] in f.get("os", ()) for f in skipped), skipped)
                filtered = [a for a in jvm_args if "os" in a or "arch" in a]
                self.assertEqual([a["value"] for a in filtered if applies(a, platform)],
                                 ["-Dquillmor.demo.platform=" + platform[0]])
                self.assertTrue(any(not applies(a, platform) for a in filtered))

    def test_refused_ticket_ends_the_game_with_code_3(self):
        self.s.fault(service="api", path="*/game/tickets", fault="respond", status=403, json={"code": "banned"})
        game, code = self.play()
        self.assertEqual(code, 3)
        self.assertIn("ticket: refused with status 403 and code banned", self.launcher.log())

    def test_crash_mode_leaves_a_crash_report_and_a_fatal_error_log(self):
        self.s.admin("POST", "/internal/settings", {"launch": {"server": {"host": "crash.demo.test", "port": 25565}}})
        game, code = self.play()
        self.assertEqual(code, -signal.SIGABRT, "the JVM ends through abort() after a fatal error")
        reports = list((self.launcher.game / "crash-reports").glob("crash-*.txt"))
        self.assertEqual(len(reports), 1)
        text = reports[0].read_text()
        self.assertIn("user.home=" + os.path.expanduser("~"), text)
        self.assertEqual(len(list(self.launcher.game.glob("hs_err_pid*.log"))), 1)
        self.assertIn("crashing the JVM on request", self.launcher.log())

    def test_wait_mode_runs_until_asked_to_stop(self):
        self.s.admin("POST", "/internal/settings", {"launch": {"server": {"host": "wait.demo.test", "port": 25565}}})
        self.launcher.install("stable")
        game = self.launcher.start()
        try:
            self.wait_for_log("waiting for demo-stop")
            (self.launcher.game / "demo-ticket").write_text("")
            self.wait_for_log("ticket: granted", count=2)
            self.assertIsNone(game.poll())
            (self.launcher.game / "demo-stop").write_text("")
            self.assertEqual(game.wait(timeout=WAIT), 0)
        finally:
            if game.poll() is None:
                game.kill()
                game.wait()

    def wait_for_log(self, text, count=1):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            path = self.launcher.game / "logs" / "latest.log"
            if path.exists() and path.read_text().count(text) >= count:
                return
            time.sleep(0.1)
        self.fail("the game never logged %r" % text)


if __name__ == "__main__":
    unittest.main()
