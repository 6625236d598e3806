import base64
import json
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from .support import ENTRY, HOST, PYTHON, services

MINISIGN = shutil.which("minisign")
HOST_KEY = "%s-%s" % HOST


class UpdatePublishingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = services()

    def tearDown(self):
        self.publish_update("--clear")

    def publish_update(self, *args):
        result = subprocess.run([PYTHON, str(ENTRY), "publish-update", "--state", str(self.s.root), *args],
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def description(self):
        answer = self.s.request("cdn", "GET", "/launcher/stable/latest.json")
        return answer.status, (answer.json() if answer.status == 200 else None)

    def signature_of(self, description):
        return base64.b64decode(description["platforms"][HOST_KEY]["signature"]).decode()

    def minisign_verifies(self, data, signature):
        with tempfile.TemporaryDirectory() as tmp:
            Path(tmp, "bundle").write_bytes(data)
            Path(tmp, "bundle.minisig").write_text(signature)
            result = subprocess.run([MINISIGN, "-V", "-q", "-m", str(Path(tmp, "bundle")),
                                     "-p", str(self.s.root / "update.pub")], capture_output=True)
            return result.returncode == 0

    def test_urls_env_carries_the_update_key(self):
        key = self.s.urls["QUILLMOR_UPDATE_PUBKEY"]
        self.assertEqual(len(key), 152)
        self.assertEqual(base64.b64decode(key), (self.s.root / "update.pub").read_bytes())
        self.assertEqual(self.description(), (200, {"version": "0.2.0", "notes": "", "platforms": {}}))

    def test_the_description_names_the_hosts_platform_and_macos(self):
        summary = self.publish_update("--version", "0.2.1", "--size", "5000")
        status, description = self.description()
        self.assertEqual(status, 200)
        self.assertEqual(set(description["platforms"]), {HOST_KEY, "macos-aarch64"})
        self.assertEqual(description["platforms"][HOST_KEY]["url"], summary["url"])
        self.assertEqual(description["platforms"]["macos-aarch64"], description["platforms"][HOST_KEY])

    @unittest.skipUnless(MINISIGN, "minisign is not installed")
    def test_minisign_accepts_good_updates_and_refuses_bad_ones(self):
        for plain in (False, True):
            summary = self.publish_update("--version", "0.2.1", "--size", "5000", *(["--plain"] if plain else []))
            status, description = self.description()
            self.assertEqual((status, description["version"]), (200, "0.2.1"))
            entry = description["platforms"][HOST_KEY]
            self.assertEqual(entry["url"], summary["url"])
            served = self.s.request("cdn", "GET", entry["url"][len(self.s.cdn):]).body
            signature = self.signature_of(description)
            self.assertIn("\tversion:0.2.1", signature)
            self.assertTrue(self.minisign_verifies(served, signature), plain)

        self.publish_update("--version", "0.2.1", "--bad", "flipped-byte", "--size", "5000")
        _, description = self.description()
        served = self.s.request("cdn", "GET", description["platforms"][HOST_KEY]["url"][len(self.s.cdn):]).body
        self.assertFalse(self.minisign_verifies(served, self.signature_of(description)))

        summary = self.publish_update("--version", "0.2.1", "--bad", "other-key", "--size", "5000")
        _, description = self.description()
        served = Path(summary["bundle"]).read_bytes()
        self.assertFalse(self.minisign_verifies(served, self.signature_of(description)))

        self.publish_update("--version", "0.2.1", "--bad", "other-version", "--size", "5000")
        self.assertIn("\tversion:0.2.0", self.signature_of(self.description()[1]))
        self.publish_update("--version", "0.2.1", "--bad", "no-version", "--size", "5000")
        self.assertNotIn("version:", self.signature_of(self.description()[1]))

    def test_answer_modes(self):
        self.publish_update("--version", "0.2.1", "--bad", "no-content", "--size", "5000")
        self.assertEqual(self.description()[0], 204)
        self.publish_update("--version", "0.2.1", "--bad", "no-description", "--size", "5000")
        self.assertEqual(self.description()[0], 404)
        summary = self.publish_update("--version", "0.2.1", "--bad", "no-bundle", "--size", "5000")
        self.assertEqual(self.s.request("cdn", "GET", summary["url"][len(self.s.cdn):]).status, 404)
        self.publish_update("--clear")
        self.assertEqual(self.description()[1]["version"], "0.2.0")


if __name__ == "__main__":
    unittest.main()
