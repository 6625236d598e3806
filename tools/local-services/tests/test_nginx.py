import base64
import http.client
import json
import os
import shutil
import ssl
import statistics
import subprocess
import tempfile
import unittest
from pathlib import Path

from .support import CONTEXT, ENTRY, HOST, MACOS_AARCH64, PYTHON, free_port, openssl_verifies, services


def tool(*args):
    result = subprocess.run([PYTHON, str(ENTRY), *args], capture_output=True, text=True, timeout=900)
    if result.returncode != 0:
        raise AssertionError("%s failed: %s%s" % (args[0], result.stdout, result.stderr))
    return result.stdout


class SyntheticReleaseTest(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="quillmor-synth-"))

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_full_scale_has_the_shape_of_a_game_version(self):
        summary = json.loads(tool("synth", "--out", str(self.dir / "src"), "--scale", "1"))
        sizes = [p.stat().st_size for p in (self.dir / "src" / "assets").rglob("*") if p.is_file()]
        self.assertEqual(len(sizes), summary["assets"])
        self.assertTrue(4400 <= len(sizes) <= 4800)
        self.assertTrue(9000 <= statistics.median(sizes) <= 11000, statistics.median(sizes))
        self.assertGreater(sum(s < 16 * 1024 for s in sizes) / len(sizes), 0.8)
        self.assertGreater(max(sizes), 1024 * 1024, "a tail of large sound files")
        release = json.loads((self.dir / "src" / "release.json").read_text())
        libraries = [p for p in release["launch"]["classpath"] if p.startswith("libraries/")]
        self.assertTrue(95 <= len(libraries) <= 105)
        self.assertEqual(len(release["platforms"]), 4)
        for os_name, arch in (HOST, MACOS_AARCH64):
            with self.subTest(platform=(os_name, arch)):
                self.assertIn((os_name, arch), [(r["os"], r["arch"]) for r in release["runtimes"]])
                taken = [p for p, only in release["platforms"].items()
                         if os_name in only["os"] and arch in only.get("arch", [arch])]
                self.assertEqual(taken, [], "the other platforms' libraries are all left out")
        jar = self.dir / "src" / "files" / "versions" / "1.21.1" / "1.21.1.jar"
        self.assertEqual(jar.stat().st_size, 30_000_000)
        runtime = sum(p.stat().st_size for p in (self.dir / "src" / "runtime").rglob("*") if p.is_file())
        self.assertTrue(45e6 <= runtime <= 55e6, runtime)

    def test_nginx_serves_a_published_synthetic_release_with_the_services_ca(self):
        s = services()
        port = free_port()
        root = self.dir / "cdn"
        tool("synth", "--out", str(self.dir / "src"), "--scale", "0.002")
        tool("publish", "--state", str(s.root), "--src", str(self.dir / "src"), "--cdn-root", str(root),
             "--base-url", "https://127.0.0.1:%d" % port)
        tool("nginx", "start", "--state", str(s.root), "--root", str(root), "--port", str(port))
        try:
            context = ssl.create_default_context(cafile=str(s.root / "ca.pem"))

            def get(path, headers=None):
                conn = http.client.HTTPSConnection("127.0.0.1", port, timeout=30, context=context)
                conn.request("GET", path, headers=headers or {})
                answer = conn.getresponse()
                result = answer.status, answer.getheader("Content-Range"), answer.read()
                conn.close()
                return result

            status, _, pointer = get("/v1/channels/stable.json")
            _, _, signatures = get("/v1/channels/stable.json.sig")
            public_key = (s.root / "staging-1.pub").read_text().strip()
            sig = base64.b64decode(json.loads(signatures)["signatures"][0]["sig"])
            self.assertTrue(openssl_verifies(public_key, CONTEXT + pointer, sig))
            manifest_url = json.loads(pointer)["manifest"]["url"]
            self.assertTrue(manifest_url.startswith("https://127.0.0.1:%d/" % port))
            obj = next(p for p in root.iterdir() if len(p.name) == 2)
            name = next(obj.iterdir()).name
            size = (obj / name).stat().st_size
            status, content_range, body = get("/%s/%s" % (obj.name, name), {"Range": "bytes=10-"})
            self.assertEqual((status, content_range), (206, "bytes 10-%d/%d" % (size - 1, size)))
            self.assertEqual(body, (obj / name).read_bytes()[10:])
            self.assertEqual(get("/.publish/state.json")[0], 404)
        finally:
            tool("nginx", "stop", "--state", str(s.root), "--port", str(port))
        with self.assertRaises(OSError):
            http.client.HTTPSConnection("127.0.0.1", port, timeout=5).connect()


if __name__ == "__main__":
    unittest.main()
