import json
import shutil
import socket
import subprocess
import tempfile
import unittest
from pathlib import Path

from .support import ENTRY, PYTHON, Services, free_port, services


def run(*args):
    return subprocess.run([PYTHON, str(ENTRY), *args], capture_output=True, text=True, timeout=900)


def refuses_connections(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) != 0


class DaemonTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = services()

    def test_urls_env_describes_the_staging_deployment(self):
        urls = self.s.urls
        self.assertEqual(set(urls), {"QUILLMOR_ENVIRONMENT", "QUILLMOR_CDN_URL", "QUILLMOR_API_URL",
                                     "QUILLMOR_SITE_URL", "QUILLMOR_ASSET_BASE_URL", "QUILLMOR_PUBKEY_PROD_1",
                                     "QUILLMOR_PUBKEY_STAGING_1", "QUILLMOR_EXTRA_CA_FILE",
                                     "QUILLMOR_UPDATE_PUBKEY"})
        self.assertEqual(urls["QUILLMOR_ENVIRONMENT"], "staging")
        self.assertEqual(urls["QUILLMOR_API_URL"], "https://127.0.0.1:%d/v1/quillmor" % self.s.ports["api"])
        self.assertEqual(urls["QUILLMOR_ASSET_BASE_URL"], urls["QUILLMOR_CDN_URL"])
        self.assertEqual(urls["QUILLMOR_PUBKEY_STAGING_1"], (self.s.root / "staging-1.pub").read_text().strip())
        self.assertEqual(urls["QUILLMOR_EXTRA_CA_FILE"], str(self.s.root / "ca.pem"))
        self.assertEqual(urls["QUILLMOR_PUBKEY_PROD_1"], "")
        update = self.s.request("cdn", "GET", "/launcher/stable/latest.json")
        self.assertEqual((update.status, update.json()["version"]), (200, "0.2.0"))

    def test_starting_again_while_running_changes_nothing(self):
        pid = (self.s.root / "services.pid").read_text()
        again = run("--state", str(self.s.root), "--cdn-port", "0", "--api-port", "0", "--site-port", "0",
                    "--background")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual((self.s.root / "services.pid").read_text(), pid)
        foreground = run("--state", str(self.s.root), "--cdn-port", "0", "--api-port", "0", "--site-port", "0")
        self.assertEqual(foreground.returncode, 1)
        self.assertIn("already running", foreground.stderr)

    def test_a_restart_keeps_keys_certificates_and_publications(self):
        root = Path(tempfile.mkdtemp(prefix="quillmor-local-services-restart-"))
        kept_names = ("staging-1.pub", "ca.pem", "admin.token")
        pointer = root / "cdn" / "v1" / "channels" / "stable.json"
        try:
            # The demo build of the shared instance is reused, so no second jlink run is needed.
            shutil.copytree(self.s.root / "demo", root / "demo")
            ports = (free_port(), free_port(), free_port())
            first = Services(root, ports)
            kept = {name: (root / name).read_bytes() for name in kept_names}
            published = pointer.read_bytes()
            first.stop()
            for port in ports:
                self.assertTrue(refuses_connections(port))
            self.assertFalse((root / "services.pid").exists())
            self.assertEqual(run("--state", str(root), "--stop").stdout.strip(), "local-services: not running")

            Services(root, ports).stop()
            self.assertEqual({name: (root / name).read_bytes() for name in kept_names}, kept)
            self.assertEqual(pointer.read_bytes(), published, "the same CDN origin keeps what was published")

            moved = Services(root)
            moved.stop()
            self.assertEqual({name: (root / name).read_bytes() for name in kept_names}, kept)
            republished = json.loads(pointer.read_bytes())
            self.assertTrue(republished["manifest"]["url"].startswith(moved.cdn + "/"))
            self.assertGreater(republished["sequence"], json.loads(published)["sequence"])
        finally:
            run("--state", str(root), "--stop")
            shutil.rmtree(root, ignore_errors=True)

    def test_the_tokens_of_sign_ins_outlive_a_restart_only_when_kept(self):
        for options in ((), ("--keep-tokens",)):
            with self.subTest(options=options):
                root = Path(tempfile.mkdtemp(prefix="quillmor-local-services-tokens-"))
                try:
                    shutil.copytree(self.s.root / "demo", root / "demo")
                    ports = (free_port(), free_port(), free_port())
                    first = Services(root, ports, options)
                    kept = first.sign_in()
                    rotated = first.sign_in()
                    renewed = first.refresh(rotated["refresh_token"]).json()
                    first.stop()

                    again = Services(root, ports, options)
                    me = again.api_call("GET", "/me", token=kept["access_token"])
                    refreshed = again.refresh(kept["refresh_token"])
                    if not options:
                        self.assertEqual((me.status, refreshed.status), (401, 400))
                        continue
                    self.assertEqual((me.status, refreshed.status), (200, 200), refreshed.body)
                    # A used refresh token is still one: its second use ends the family.
                    self.assertEqual(again.refresh(rotated["refresh_token"]).json()["error"], "invalid_grant")
                    self.assertEqual(again.api_call("GET", "/me", token=renewed["access_token"]).status, 401)
                    self.assertEqual((root / "tokens.json").stat().st_mode & 0o777, 0o600)
                finally:
                    run("--state", str(root), "--stop")
                    shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
