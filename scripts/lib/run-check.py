#!/usr/bin/env python3
"""Drives the window that scripts/run --check started, as a newcomer would use it: "Sign in with
browser" (the scripted browser approves), the account card, Play of the demo release with the bar
moving, the game's exit, and closing the window, which ends the launcher.

    run-check.py --drive BIN --services STATE --launcher-pid PID --shots DIR

The launcher's environment (display, bus, user folders) is this process's own.
"""

import argparse
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e", "window"))
from page_road_test import PRESS, RECORD_PROGRESS, SLOW_RUNTIME  # noqa: E402
from window_test import LONG, wait_until  # noqa: E402

SIGN_IN = ["Sign in with browser", "Войти через браузер"]
PLAY = ["Play", "Играть"]
LISTEN_EXITS = """(window.__exits = [], window.__QUILLMOR__.listen("game-exited",
    (m) => window.__exits.push(m.payload)), null)"""


class Road:
    def __init__(self, args):
        self.args = args
        self.services_tool = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                                          "local-services", "local-services")
        with open(os.path.join(args.services, "urls.env")) as f:
            settings = dict(line.strip().split("=", 1) for line in f if "=" in line)
        self.title = "Quillmor Staging" if settings.get("QUILLMOR_ENVIRONMENT") == "staging" else "Quillmor"

    def step(self, text):
        print(f"check: {text}", file=sys.stderr, flush=True)

    def assert_launcher_running(self):
        # The launcher is scripts/run's child: once ended, it stays a zombie until the script reaps it.
        try:
            with open(f"/proc/{self.args.launcher_pid}/stat") as f:
                ended = f.read().rsplit(")", 1)[1].split()[0] == "Z"
        except OSError:
            ended = True
        if ended:
            raise AssertionError("the launcher ended")

    def eval(self, js):
        self.assert_launcher_running()
        done = subprocess.run([self.args.drive], input="1 eval " + js.replace("\n", " ") + "\n",
                              capture_output=True, text=True, timeout=LONG)
        if done.returncode != 0:
            return None
        for line in done.stdout.splitlines():
            ident, kind, text = (line.split(" ", 2) + ["", ""])[:3]
            if ident == "1" and kind == "ok":
                return json.loads(text)
        return None

    def wait_text(self, what, text):
        wait_until(what, lambda: text in (self.eval("document.body.innerText") or ""))

    def press(self, labels):
        wait_until(f"the button {labels[0]!r}", lambda: self.eval(PRESS % json.dumps(labels)))

    def admin(self, method, path, document):
        subprocess.run([self.services_tool, "--state", self.args.services, "admin", method, path,
                        json.dumps(document)], check=True, capture_output=True, timeout=LONG)

    def x(self, argv):
        return subprocess.run(argv, capture_output=True, text=True, timeout=LONG).stdout

    def window(self):
        return wait_until("the window", lambda: self.x(
            ["xdotool", "search", "--onlyvisible", "--name", f"^{self.title}$"]).split())[0]

    def screenshot(self, name):
        os.makedirs(self.args.shots, exist_ok=True)
        shot = os.path.join(self.args.shots, name)
        self.x(["import", "-window", self.window(), shot])
        return shot

    def run(self):
        runtime = os.environ["XDG_RUNTIME_DIR"]
        wait_until("the window driver", lambda: self.assert_launcher_running() or
                   os.path.exists(os.path.join(runtime, "quillmor-drive.sock")))
        wait_until("the page", lambda: self.eval("[document.readyState, typeof window.__QUILLMOR__]") ==
                   ["complete", "object"])
        self.step(f"the window is up on {os.environ.get('DISPLAY')}")

        self.press(SIGN_IN)
        self.wait_text("the account card", "player@example.test")
        self.step(f"signed in through the scripted browser ({self.screenshot('signed-in.png')})")

        # Paced, the runtime archive takes seconds to arrive, so the bar is drawn between its ends.
        self.admin("POST", "/internal/faults", SLOW_RUNTIME)
        self.eval(RECORD_PROGRESS)
        self.eval(LISTEN_EXITS)
        self.press(PLAY)
        exits = wait_until("the game's exit", lambda: self.eval("window.__exits"), timeout=5 * LONG)
        shown = self.eval("window.__roadProgress") or []
        if not any(0 < float(value) < 100 for value in shown):
            raise AssertionError(f"the bar showed only {shown}")
        self.step(f"Play installed the demo release, the bar showed {len(shown)} values")
        if exits != [0]:
            raise AssertionError(f"the game exited with {exits}")
        self.step("the demo game ran and exited with 0")

        self.x(["wmctrl", "-i", "-c", self.window()])
        self.step("closed the window")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--drive", required=True)
    parser.add_argument("--services", required=True)
    parser.add_argument("--launcher-pid", type=int, required=True)
    parser.add_argument("--shots", required=True)
    try:
        Road(parser.parse_args()).run()
    except AssertionError as failure:
        print(f"check: FAILED: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
