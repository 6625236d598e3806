import base64
import hashlib
import io
import json
import shutil
import subprocess
import tarfile
import tempfile
import unittest
import zipfile
from pathlib import Path

from .support import CONTEXT, ENTRY, HOST, MACOS_AARCH64, PYTHON, SPKI_PREFIX, openssl_verifies, services


class PublishingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = services()
        cls.public_key = (cls.s.root / "staging-1.pub").read_text().strip()

    @classmethod
    def tearDownClass(cls):
        cls.s.publish("--channel", "beta", "--runtime-format", "zip")

    def channel(self, name):
        pointer = self.s.request("cdn", "GET", "/v1/channels/%s.json" % name)
        signatures = self.s.request("cdn", "GET", "/v1/channels/%s.json.sig" % name)
        self.assertEqual((pointer.status, signatures.status), (200, 200))
        return pointer.body, json.loads(signatures.body)["signatures"], json.loads(pointer.body)

    def cdn_get(self, url):
        self.assertTrue(url.startswith(self.s.cdn + "/"), url)
        answer = self.s.request("cdn", "GET", url[len(self.s.cdn):])
        self.assertEqual(answer.status, 200, url)
        return answer.body

    def manifest(self, pointer):
        return json.loads(self.cdn_get(pointer["manifest"]["url"]))

    def test_published_pointer_verifies_against_staging_1_pub_with_openssl(self):
        summary = self.s.publish("--channel", "beta")
        raw, signatures, pointer = self.channel("beta")
        self.assertEqual(len(self.public_key), 44)
        self.assertEqual(len(base64.b64decode(self.public_key)), 32)
        self.assertEqual([e["keyId"] for e in signatures], ["staging-1"])
        signature = base64.b64decode(signatures[0]["sig"], validate=True)
        self.assertEqual(len(signature), 64)
        self.assertTrue(openssl_verifies(self.public_key, CONTEXT + raw, signature))
        self.assertFalse(openssl_verifies(self.public_key, raw, signature), "the context is part of the message")
        self.assertFalse(openssl_verifies(self.public_key, CONTEXT + raw.rstrip(b"\n"), signature))

        self.assertEqual(pointer["schemaVersion"], 1)
        self.assertEqual((pointer["environment"], pointer["channel"]), ("staging", "beta"))
        self.assertEqual((pointer["sequence"], pointer["releaseId"]), (summary["sequence"], summary["releaseId"]))
        self.assertEqual(pointer["manifest"]["url"],
                         "%s/v1/releases/%s/manifest.json" % (self.s.cdn, pointer["releaseId"]))
        manifest_bytes = self.cdn_get(pointer["manifest"]["url"])
        self.assertEqual(pointer["manifest"]["size"], len(manifest_bytes))
        self.assertEqual(pointer["manifest"]["sha256"], hashlib.sha256(manifest_bytes).hexdigest())
        manifest = json.loads(manifest_bytes)
        self.assertEqual(manifest["releaseId"], pointer["releaseId"])
        for item in manifest["files"]:
            data = self.cdn_get(item["url"])
            self.assertEqual((item["size"], item["sha256"]), (len(data), hashlib.sha256(data).hexdigest()))

    def test_every_publication_raises_the_sequence(self):
        first = self.s.publish("--channel", "beta")
        second = self.s.publish("--channel", "beta")
        self.assertGreater(second["sequence"], first["sequence"])
        self.assertNotEqual(second["releaseId"], first["releaseId"])

    def first_classpath_file(self, manifest):
        first = manifest["launch"]["classpath"][0]
        return next(item for item in manifest["files"] if item["path"] == first)

    def runtime_members(self, manifest, platform=HOST):
        runtime = next(r for r in manifest["runtimes"] if (r["os"], r["arch"]) == platform)
        data = self.cdn_get(runtime["url"])
        self.assertEqual((runtime["size"], runtime["sha256"]), (len(data), hashlib.sha256(data).hexdigest()))
        if runtime["format"] == "tar.gz":
            with tarfile.open(fileobj=io.BytesIO(data)) as tar:
                return [(m.name, m.issym() or m.islnk()) for m in tar.getmembers()]
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            return [(i.filename, (i.external_attr >> 16) & 0o170000 == 0o120000) for i in z.infolist()]

    def test_bad_releases_are_bad_in_the_way_they_say(self):
        def wrong_hash(raw, signatures, pointer):
            item = self.first_classpath_file(self.manifest(pointer))
            data = self.cdn_get(item["url"])
            self.assertEqual(item["size"], len(data))
            self.assertNotEqual(item["sha256"], hashlib.sha256(data).hexdigest())

        def wrong_size(raw, signatures, pointer):
            item = self.first_classpath_file(self.manifest(pointer))
            data = self.cdn_get(item["url"])
            self.assertEqual(item["sha256"], hashlib.sha256(data).hexdigest())
            self.assertEqual(item["size"], len(data) + 1)

        def unsigned(raw, signatures, pointer):
            self.assertEqual(signatures, [])

        def other_key(raw, signatures, pointer):
            self.assertEqual(signatures[0]["keyId"], "staging-1")
            signature = base64.b64decode(signatures[0]["sig"])
            self.assertFalse(openssl_verifies(self.public_key, CONTEXT + raw, signature))
            der = subprocess.run(["openssl", "pkey", "-in", str(self.s.root / "keys" / "other.pem"), "-pubout",
                                  "-outform", "DER"], capture_output=True, check=True).stdout
            other = base64.b64encode(der[len(SPKI_PREFIX):]).decode()
            self.assertTrue(openssl_verifies(other, CONTEXT + raw, signature))

        def older_sequence(raw, signatures, pointer):
            self.assertEqual(pointer["sequence"], self.previous["sequence"] - 1)

        def other_environment(raw, signatures, pointer):
            self.assertEqual(pointer["environment"], "prod")
            self.assertTrue(openssl_verifies(self.public_key, CONTEXT + raw, base64.b64decode(signatures[0]["sig"])))

        def invalid_manifest(raw, signatures, pointer):
            paths = [item["path"] for item in self.manifest(pointer)["files"]]
            self.assertTrue(any(".." in p.split("/") for p in paths), paths)

        def runtime_over_assets(raw, signatures, pointer):
            self.assertEqual([(r["os"], r["arch"], r["root"]) for r in self.manifest(pointer)["runtimes"]],
                             [(*HOST, "assets"), (*MACOS_AARCH64, "assets")])

        def symlink_in_runtime(raw, signatures, pointer):
            self.assertTrue(any(link for _, link in self.runtime_members(self.manifest(pointer))))

        def climbing_entry_in_runtime(raw, signatures, pointer):
            names = [name for name, _ in self.runtime_members(self.manifest(pointer))]
            self.assertTrue(any(".." in n.split("/") for n in names), names)

        def macos_only_runtime(raw, signatures, pointer):
            manifest = self.manifest(pointer)
            self.assertEqual([(r["os"], r["arch"]) for r in manifest["runtimes"]], [MACOS_AARCH64])
            self.runtime_members(manifest, MACOS_AARCH64)
            # Nothing else differs from the good release before it: only a launcher on another
            # platform has a reason to refuse it.
            good = json.loads(self.cdn_get("%s/v1/releases/%s/manifest.json" % (self.s.cdn, self.previous["releaseId"])))
            self.assertEqual([(r["os"], r["arch"]) for r in good["runtimes"]], [HOST, MACOS_AARCH64])

            def unlocated(document):
                return json.loads(json.dumps(document).replace(document["releaseId"], "RELEASE"))
            self.assertEqual({**unlocated(manifest), "runtimes": None}, {**unlocated(good), "runtimes": None})
            self.assertEqual(unlocated(manifest)["runtimes"][0], unlocated(good)["runtimes"][1])

        cases = [("wrong-hash", "tar.gz", wrong_hash), ("wrong-size", "tar.gz", wrong_size),
                 ("unsigned", "tar.gz", unsigned), ("other-key", "tar.gz", other_key),
                 ("older-sequence", "tar.gz", older_sequence), ("other-environment", "tar.gz", other_environment),
                 ("invalid-manifest", "tar.gz", invalid_manifest),
                 ("runtime-over-assets", "tar.gz", runtime_over_assets),
                 ("hostile-runtime", "tar.gz", symlink_in_runtime), ("hostile-runtime", "zip", symlink_in_runtime),
                 ("hostile-runtime-traversal", "tar.gz", climbing_entry_in_runtime),
                 ("hostile-runtime-traversal", "zip", climbing_entry_in_runtime),
                 ("macos-only-runtime", "tar.gz", macos_only_runtime)]
        for mode, runtime_format, check in cases:
            with self.subTest(mode=mode, format=runtime_format):
                self.previous = self.s.publish("--channel", "beta")
                summary = self.s.publish("--channel", "beta", "--bad", mode, "--runtime-format", runtime_format)
                self.assertEqual(summary["bad"], mode)
                raw, signatures, pointer = self.channel("beta")
                self.assertEqual(pointer["releaseId"], summary["releaseId"])
                check(raw, signatures, pointer)
                if mode not in ("unsigned", "other-key", "other-environment"):
                    self.assertTrue(openssl_verifies(self.public_key, CONTEXT + raw,
                                                     base64.b64decode(signatures[0]["sig"])))


@unittest.skipIf(HOST == MACOS_AARCH64, "the host's launcher is the macos one")
class ReleaseSourceTest(unittest.TestCase):
    """The publishing tool checks a release as the launcher built here would: against the host's platform."""

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="quillmor-release-source-"))

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def source(self, name, platforms):
        src = self.dir / name
        for rel, data in {"files/versions/t/t.jar": b"jar", "assets/pack.mcmeta": b"{}",
                          "runtime/bin/java": b"#!/bin/sh\n"}.items():
            (src / rel).parent.mkdir(parents=True, exist_ok=True)
            (src / rel).write_bytes(data)
        (src / "runtime" / "bin" / "java").chmod(0o755)
        description = {
            "components": {"minecraft": "1.21.1", "fabricLoader": "0.16.5", "fabricApi": "0.105.0+1.21.1",
                           "mod": "0.1.0", "java": "21"},
            "managedDirs": ["versions"], "assetIndex": "1",
            "launch": {"mainClass": "t.Main", "classpath": ["versions/t/t.jar"], "jvmArgs": [], "gameArgs": []},
            "runtimes": [{"os": os_name, "arch": arch, "format": "tar.gz", "archivePrefix": "", "root": "runtime/t",
                          "java": "bin/java"} for os_name, arch in platforms]}
        (src / "release.json").write_text(json.dumps(description))
        return src

    def publish(self, src, bad):
        return subprocess.run([PYTHON, str(ENTRY), "publish", "--state", str(self.dir / "state"), "--src", str(src),
                               "--cdn-root", str(self.dir / "cdn"), "--base-url", "https://127.0.0.1:9",
                               *(["--bad", bad] if bad else [])], capture_output=True, text=True, timeout=120)

    def test_the_hosts_launcher_must_find_its_runtime(self):
        cases = [("both", [MACOS_AARCH64, HOST], None, [MACOS_AARCH64, HOST]),
                 ("macos", [MACOS_AARCH64], None, "no runtime for %s/%s" % HOST),
                 ("macos-only", [HOST, MACOS_AARCH64], "macos-only-runtime", [MACOS_AARCH64]),
                 ("host-only", [HOST], "macos-only-runtime", "needs a macos/aarch64 runtime")]
        for name, platforms, bad, expected in cases:
            with self.subTest(name):
                result = self.publish(self.source(name, platforms), bad)
                if isinstance(expected, str):
                    self.assertNotEqual(result.returncode, 0)
                    self.assertIn(expected, result.stderr)
                    continue
                self.assertEqual(result.returncode, 0, result.stderr)
                release = json.loads(result.stdout)["releaseId"]
                manifest = json.loads((self.dir / "cdn" / "v1" / "releases" / release / "manifest.json").read_text())
                self.assertEqual([(r["os"], r["arch"]) for r in manifest["runtimes"]], expected)
                for runtime in manifest["runtimes"]:
                    archive = self.dir / "cdn" / runtime["url"][len("https://127.0.0.1:9/"):]
                    self.assertEqual(archive.name, "%s-%s.tar.gz" % (runtime["os"], runtime["arch"]))
                    self.assertEqual(hashlib.sha256(archive.read_bytes()).hexdigest(), runtime["sha256"])


if __name__ == "__main__":
    unittest.main()
