#!/usr/bin/env python3
"""The whole page in the launcher's real window against the local services: sign-in through the
scripted browser, the account, Play installing the demo release and a crash of the demo game with
its report (--with-play), Verify files (installing the release, or repairing a damaged file of it
after Play), the maintenance notice, the outdated-launcher banner and sign-out. Screenshots
(English and Russian) go to --shots; docs/screenshot-signed-in.png, shown by the README, is a copy
of its signed-in-en.png.

    page_road_test.py --launcher BIN --drive BIN --services STATE --shots DIR [--with-play]
"""

import argparse
import hashlib
import json
import os
import subprocess
import sys
import unittest

import window_test
from window_test import LONG, Display, Launcher, wait_until

ARGS = None

# Installed into the page after each load: console warnings and errors and policy violations.
WATCH = """(() => {
    if (window.__roadProblems) return null;
    const problems = window.__roadProblems = [];
    for (const level of ["error", "warn"]) {
        const original = console[level].bind(console);
        console[level] = (...args) => { problems.push(level + ": " + args.join(" ")); original(...args); };
    }
    document.addEventListener("securitypolicyviolation", (e) => problems.push("policy: " + e.violatedDirective));
    window.addEventListener("error", (e) => problems.push("error: " + e.message));
    return null;
})()"""

# Presses the first button whose text is one of the given labels; answers whether there was one.
PRESS = """((labels) => {
    const button = [...document.querySelectorAll("button")].find(
        (b) => labels.includes(b.textContent.trim()) && !b.disabled);
    if (!button) return false;
    button.click();
    return true;
})(%s)"""

# The values the progress bar shows, recorded whenever they change.
RECORD_PROGRESS = """(() => {
    const seen = window.__roadProgress = [];
    new MutationObserver(() => {
        const bar = document.querySelector('[role="progressbar"]');
        const now = bar?.getAttribute("aria-valuenow");
        if (now != null && seen.at(-1) !== now) seen.push(now);
    }).observe(document.body, { subtree: true, childList: true, attributes: true });
    return null;
})()"""

# The runtime archive is most of the demo release. Paced, a preparation lasts seconds, so the page
# draws the bar many times however loaded the machine is: records that pile up while the page is
# busy reach it in one batch, of which it draws only the last.
SLOW_RUNTIME = {"fault": "throttle", "service": "cdn", "path": "/v1/releases/*/runtime/*", "rate": 4_000_000}


class Services:
    def __init__(self, state):
        self.state = state
        self.tool = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "local-services", "local-services")

    def run(self, *args):
        done = subprocess.run([self.tool, "--state", self.state, *args], capture_output=True, text=True, timeout=LONG)
        if done.returncode != 0:
            raise AssertionError(f"local-services {args}: {done.stdout} {done.stderr}")
        return done.stdout

    def admin(self, method, path, document=None):
        out = self.run("admin", method, path, *([json.dumps(document)] if document is not None else []))
        return json.loads(out) if out.strip() else None

    def crash_reports(self):
        return {report["reportId"]: report for report in self.admin("GET", "/internal/crash-reports")["reports"]}

    def requests(self):
        with open(os.path.join(self.state, "requests.log")) as f:
            return [json.loads(line) for line in f if line.strip()]


STATUS = {"maintenance": {"active": False}, "playersOnline": 42, "minLauncherVersion": "0.1.0",
          "latestLauncherVersion": "0.2.0"}


class PageRoadTest(unittest.TestCase):
    def setUp(self):
        self.services = Services(ARGS.services)
        self.services.admin("POST", "/internal/reset")
        self.display = Display()
        self.services.run("browser-env", "--dir", self.display.root, "--mode", "follow")
        self.launcher = Launcher(self.display)
        self.launcher.start()
        os.makedirs(ARGS.shots, exist_ok=True)

    def tearDown(self):
        failed = any(error for _, error in (self._outcome.result.errors + self._outcome.result.failures))
        if failed:
            sys.stderr.write("--- launcher output ---\n" + self.launcher.log())
        self.launcher.stop()
        self.display.close()
        self.services.admin("POST", "/internal/reset")

    def page(self, js):
        return self.launcher.eval(js)

    def text(self):
        return self.page("document.body.innerText")

    def wait_text(self, what, *texts):
        return wait_until(what, lambda: any(t in (self.launcher.eval_quiet("document.body.innerText") or "") for t in texts))

    def press(self, *labels):
        wait_until(f"the button {labels}", lambda: self.launcher.eval_quiet(PRESS % json.dumps(list(labels))))

    def watch(self):
        self.page(WATCH)

    def problems(self):
        return self.page("window.__roadProblems ?? []")

    def reload(self):
        self.assertEqual(self.problems(), [])
        self.page("(location.reload(), null)")
        wait_until("the reloaded page", lambda: self.launcher.eval_quiet(
            "[document.readyState, performance.getEntriesByType('navigation')[0].type]") == ["complete", "reload"])
        self.watch()

    def screenshot(self, name):
        shot = os.path.join(ARGS.shots, name)
        self.display.run(["import", "-window", self.launcher.window(), shot])
        colours = int(self.display.run(["identify", "-format", "%k", shot]).strip())
        self.assertGreater(colours, 8, f"{shot} is blank")
        return shot

    def game_file(self, path):
        identifier = "com.quillmor.launcher.staging" if ARGS.environment == "staging" else "com.quillmor.launcher"
        return os.path.join(self.display.env["XDG_DATA_HOME"], identifier, "game", path)

    def watch_the_bar(self):
        self.page(RECORD_PROGRESS)

    def assert_the_bar_moved(self):
        shown = self.page("window.__roadProgress")
        self.assertTrue(any(0 < float(value) < 100 for value in shown), f"the bar showed only {shown}")

    def play_into_a_crash_and_send_the_report(self):
        self.services.admin("POST", "/internal/settings", {"launch": {"server": {"host": "crash.demo.test", "port": 25565}}})
        # Other tests of the same services leave their reports behind.
        earlier = set(self.services.crash_reports())
        # Play installs the demo release into the fresh data home, with a moving bar, and runs it.
        self.watch_the_bar()
        self.press("Play")
        self.wait_text("the crash dialog", "The game crashed")
        self.assert_the_bar_moved()
        self.screenshot("crash-dialog-en.png")
        self.page("""(() => { const box = document.querySelector('input[name="comment"]');
            Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(box, "it fell over");
            box.dispatchEvent(new Event("input", { bubbles: true })); return null; })()""")
        self.press("Send report")
        self.wait_text("the sent notice", "Report sent, thank you!")
        shown = self.text().split("Report sent, thank you! ID: ", 1)[1].split()[0]

        reports = self.services.crash_reports()
        new = [report for report_id, report in reports.items() if report_id not in earlier]
        self.assertEqual(len(new), 1, new)
        report = new[0]
        self.assertTrue(report["reportId"].startswith(shown), (shown, report["reportId"]))
        self.assertEqual(report["comment"], "it fell over")
        self.assertEqual(report["launcher"]["os"], "linux")

        # The services log a request once its answer has gone out, so the line may come a moment
        # after the page has shown the answer.
        def logged():
            return [r for r in self.services.requests() if r["method"] == "POST"
                    and r["path"].endswith("/game/crash-reports") and r.get("report") == report["reportId"]]
        stored = wait_until("the report in the request log", logged)
        self.assertEqual([r["status"] for r in stored], [201], stored)

    def test_the_whole_road(self):
        self.watch()
        # Nobody is signed in: the sign-in card, in the system's language.
        self.press("Войти через браузер")
        self.wait_text("the account card", "player@example.test")
        # The account's language ("en") wins over the system's.
        self.wait_text("the page in English", "Account settings")
        self.assertIn("Beta test", self.text())
        self.screenshot("signed-in-en.png")

        self.services.admin("POST", "/internal/faults", SLOW_RUNTIME)
        damaged = None
        if ARGS.with_play:
            self.play_into_a_crash_and_send_the_report()
            # A damaged runtime file: Verify files finds it and installs the runtime again.
            damaged = self.game_file("runtime/java-17/conf/net.properties")
            with open(damaged, "rb") as f:
                intact = hashlib.sha256(f.read()).hexdigest()
            with open(damaged, "ab") as f:
                f.write(b"damaged")
        # Verify files installs the demo release into the fresh data home, or repairs it.
        self.watch_the_bar()
        self.press("Verify files")
        self.wait_text("the verified files", "Files verified: everything is in place.")
        self.assert_the_bar_moved()
        if damaged:
            with open(damaged, "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).hexdigest(), intact)

        # Maintenance: its notice, and Play is disabled.
        self.services.admin("POST", "/internal/settings", {"status": {**STATUS, "maintenance": {"active": True}}})
        self.reload()
        self.wait_text("the maintenance notice", "The game is temporarily unavailable.")
        self.assertTrue(self.page("""[...document.querySelectorAll("button")].find((b) => b.textContent === "Play").disabled"""))
        self.screenshot("maintenance-en.png")

        # A newer minimum launcher version: the outdated banner.
        self.services.admin("POST", "/internal/settings", {"status": {**STATUS, "minLauncherVersion": "0.3.0"}})
        self.reload()
        self.wait_text("the outdated banner", "Launcher is out of date")
        self.assertIn("playing requires 0.3.0 or newer", self.text())

        # In Russian, then signed out.
        self.services.admin("POST", "/internal/settings", {"account": {"locale": "ru"}})
        self.page("(window.dispatchEvent(new Event('focus')), null)")
        self.wait_text("the page in Russian", "Личный кабинет")
        self.screenshot("signed-in-ru.png")
        self.press("Выйти")
        self.wait_text("the sign-in card", "Войти через браузер")
        self.assertEqual(self.problems(), [])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--drive", required=True)
    parser.add_argument("--services", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--environment", default="staging")
    parser.add_argument("--with-play", action="store_true")
    ARGS, rest = parser.parse_known_args()
    window_test.ARGS = argparse.Namespace(launcher=ARGS.launcher, drive=ARGS.drive, environment=ARGS.environment,
                                          page_built=True)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
