import base64
import hashlib
import io
import json
import subprocess
import tarfile
import unittest
import zipfile

from .support import CONTEXT, SPKI_PREFIX, openssl_verifies, services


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

    def runtime_members(self, manifest):
        runtime = manifest["runtimes"][0]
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
            self.assertEqual([r["root"] for r in self.manifest(pointer)["runtimes"]], ["assets"])

        def symlink_in_runtime(raw, signatures, pointer):
            self.assertTrue(any(link for _, link in self.runtime_members(self.manifest(pointer))))

        def climbing_entry_in_runtime(raw, signatures, pointer):
            names = [name for name, _ in self.runtime_members(self.manifest(pointer))]
            self.assertTrue(any(".." in n.split("/") for n in names), names)

        cases = [("wrong-hash", "tar.gz", wrong_hash), ("wrong-size", "tar.gz", wrong_size),
                 ("unsigned", "tar.gz", unsigned), ("other-key", "tar.gz", other_key),
                 ("older-sequence", "tar.gz", older_sequence), ("other-environment", "tar.gz", other_environment),
                 ("invalid-manifest", "tar.gz", invalid_manifest),
                 ("runtime-over-assets", "tar.gz", runtime_over_assets),
                 ("hostile-runtime", "tar.gz", symlink_in_runtime), ("hostile-runtime", "zip", symlink_in_runtime),
                 ("hostile-runtime-traversal", "tar.gz", climbing_entry_in_runtime),
                 ("hostile-runtime-traversal", "zip", climbing_entry_in_runtime)]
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


if __name__ == "__main__":
    unittest.main()
