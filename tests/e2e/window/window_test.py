#!/usr/bin/env python3
"""The launcher's test build in a real window: Xvfb, openbox as the window manager, WebKit's
compositing off. The window driver (quillmor-drive) talks to the page through its own bridge.

    window_test.py --launcher BIN --drive BIN --environment ENV [--page-built]
"""

import argparse
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ARGS = None
LONG = 60  # seconds: generous bounds for a loaded machine; nothing here measures speed


def wait_until(what, check, timeout=LONG, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


class Display:
    """A private X display with a window manager and private user folders."""

    # X servers of other runs on the same machine share the display numbers; one that collides
    # with ours can leave the number Xvfb reports unusable (the window manager cannot open it).
    # A fresh server picks another number.
    ATTEMPTS = 3

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="quillmor-window-")
        self.env = self._environment()
        self.xvfb = self.wm = None
        for attempt in range(1, self.ATTEMPTS + 1):
            try:
                self._start_servers()
                return
            except AssertionError as failure:
                self._stop_servers()
                if attempt == self.ATTEMPTS:
                    shutil.rmtree(self.root, ignore_errors=True)
                    raise AssertionError(f"{failure}; Xvfb: {self.log_text('xvfb.log')}; "
                                         f"openbox: {self.log_text('openbox.log')}")

    def _start_servers(self):
        read, write = os.pipe()
        with open(os.path.join(self.root, "xvfb.log"), "a") as log:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                pass_fds=[write], stdout=log, stderr=log)
        os.close(write)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise AssertionError("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number
        with open(os.path.join(self.root, "openbox.log"), "a") as log:
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=log, stderr=log)

        def managed():
            if self.wm.poll() is not None:
                raise AssertionError(f"openbox ended with {self.wm.returncode} on {self.env['DISPLAY']}")
            return "window id" in self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False)

        wait_until("the window manager", managed)

    def _stop_servers(self):
        for process in (self.wm, self.xvfb):
            if process is None:
                continue
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.xvfb = self.wm = None

    def log_text(self, name):
        try:
            return self.log(name)
        except OSError:
            return ""

    def log(self, name):
        with open(os.path.join(self.root, name)) as f:
            return f.read()

    def _environment(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "WAYLAND", "LC_", "LANG"))}
        for name in ("home", "data", "config", "cache", "state", "runtime"):
            os.makedirs(os.path.join(self.root, name), mode=0o700)
        env.update({
            "HOME": os.path.join(self.root, "home"),
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "XDG_STATE_HOME": os.path.join(self.root, "state"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "runtime"),
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            # The system locale the page's preferred languages come from.
            "LANG": "ru_RU.UTF-8",
        })
        return env

    def run(self, argv, check=True, **kwargs):
        done = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=LONG, **kwargs)
        if check and done.returncode != 0:
            raise AssertionError(f"{argv} failed: {done.stderr}")
        return done.stdout

    def map_state(self, window):
        """The window's map state ("IsViewable", "IsUnMapped", ...), or None when xwininfo could not
        tell: it also looks at the window manager's frame, which the manager takes down as the window
        hides and builds again as it shows, and a frame gone in the middle fails the whole call."""
        done = subprocess.run(["xwininfo", "-id", window], env=self.env, capture_output=True, text=True,
                              timeout=LONG)
        if done.returncode != 0:
            return None
        for line in done.stdout.splitlines():
            key, _, value = line.strip().partition(":")
            if key == "Map State":
                return value.strip()
        return None

    def close(self):
        self._stop_servers()
        shutil.rmtree(self.root, ignore_errors=True)


def children_of(parent):
    """The child processes of `parent`. The kernel lists children by the thread that started
    them, and the launcher starts the game from a worker thread, so every thread is looked at."""
    children = []
    try:
        threads = os.listdir(f"/proc/{parent}/task")
    except OSError:
        return []
    for thread in threads:
        try:
            with open(f"/proc/{parent}/task/{thread}/children") as f:
                children += [int(c) for c in f.read().split()]
        except OSError:
            continue
    return children


def web_processes_of(parent):
    """The WebKit web processes below `parent` (children and their children)."""
    found, queue = [], [parent]
    while queue:
        for child in children_of(queue.pop()):
            try:
                with open(f"/proc/{child}/comm") as f:
                    name = f.read().strip()
            except OSError:
                continue
            if name.startswith("WebKitWebProces"):
                found.append(child)
            queue.append(child)
    return found


class Launcher:
    def __init__(self, display, program=None):
        self.display = display
        self.program = program or ARGS.launcher
        self.process = None
        self.log_path = os.path.join(display.root, "launcher.log")
        self.socket = os.path.join(display.env["XDG_RUNTIME_DIR"], "quillmor-drive.sock")

    def start(self):
        with open(self.log_path, "a") as log:
            self.process = subprocess.Popen([self.program], env=self.display.env, stdout=log, stderr=log,
                                            stdin=subprocess.DEVNULL)
        wait_until("the driver socket", lambda: os.path.exists(self.socket) or self.process.poll() is not None)
        self.assert_running()
        # The webview starts on an empty document; the page of the launcher's origin follows.
        wait_until("the page", lambda: self.eval_quiet(
            '[location.href, document.readyState, typeof window.__QUILLMOR__]') ==
            ["quillmor://localhost/index.html", "complete", "object"])

    def assert_running(self):
        if self.process.poll() is not None:
            raise AssertionError(f"the launcher ended with {self.process.returncode}: {self.log()}")

    def running(self):
        return self.process is not None and self.process.poll() is None

    def log(self):
        with open(self.log_path) as f:
            return f.read()

    def drive(self, lines, timeout=LONG):
        """Sends lines through quillmor-drive; answers {id: [(kind, text), ...]} and the raw output."""
        done = subprocess.run([ARGS.drive], input="".join(line + "\n" for line in lines), env=self.display.env,
                              capture_output=True, text=True, timeout=timeout)
        if done.returncode != 0:
            raise AssertionError(f"quillmor-drive failed: {done.stderr}")
        answers = {}
        for line in done.stdout.splitlines():
            ident, kind, text = (line.split(" ", 2) + [""])[:3]
            answers.setdefault(ident, []).append((kind, text))
        return answers, done.stdout.splitlines()

    def eval(self, js):
        # One line of the protocol per call.
        answers, _ = self.drive(["1 eval " + js.replace("\n", " ")])
        kind, text = answers["1"][-1]
        if kind != "ok":
            raise AssertionError(f"eval {js!r} failed: {text}")
        return json.loads(text)

    def eval_quiet(self, js):
        try:
            return self.eval(js)
        except AssertionError:
            return None

    def window(self):
        title = "Quillmor Staging" if ARGS.environment == "staging" else "Quillmor"
        found = wait_until("the window", lambda: self.display.run(
            ["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], check=False).split())
        return found[0]

    def close_window(self):
        """A close request through the window manager, as the user's click on the close button."""
        window = self.window()
        self.display.run(["wmctrl", "-i", "-c", window])
        return self.process.wait(timeout=LONG)

    def stop(self):
        if self.running():
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class LoopbackServer:
    """A plain HTTP server on 127.0.0.1 that records every request it sees."""

    def __init__(self):
        requests = self.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802
                requests.append(self.path)
                self.send_response(200)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                self.wfile.write(b"reached")

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class WindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display()
        cls.launcher = Launcher(cls.display)
        cls.launcher.start()

    @classmethod
    def tearDownClass(cls):
        cls.launcher.stop()
        cls.display.close()

    def setUp(self):
        self.problems_before = self.problems()
        if not self.launcher.running():
            self.launcher.start()

    def problems(self):
        result = self._outcome.result
        return len(result.errors) + len(result.failures)

    def tearDown(self):
        if self.problems() > self.problems_before:
            sys.stderr.write("--- launcher output ---\n" + self.launcher.log())

    def test_window_title_size_hints_and_icon(self):
        window = self.launcher.window()
        title = "Quillmor Staging" if ARGS.environment == "staging" else "Quillmor"
        props = self.display.run(["xprop", "-id", window, "_NET_WM_NAME", "WM_NORMAL_HINTS", "_NET_WM_ICON"])
        self.assertIn(f'_NET_WM_NAME(UTF8_STRING) = "{title}"', props)
        self.assertIn("program specified minimum size: 900 by 600", props)
        self.assertIn("Icon (32 x 32)", props)
        info = self.display.run(["xwininfo", "-id", window])
        self.assertIn("Width: 1100", info)
        self.assertIn("Height: 700", info)

    def test_bridge_round_trips_each_answered_once_in_order(self):
        calls = [f"{i} app:version {{}}" for i in range(1, 21)]
        calls += [
            "21 no_such_command {}",
            "22 Restore_session {}",
            "23 opener:open_url {\"url\":\"https://example.invalid\"}",
            "24 event:listen {\"event\":\"\",\"handler\":{\"$channel\":true}}",
            "25 app:version [1]",
            "26 eval 6 * 7",
            "27 eval Promise.resolve({a: [1, 'two']})",
            "28 eval Promise.reject(new Error('no'))",
            # Text the native side cannot read is refused, not left unanswered.
            "29 eval window.__QUILLMOR__.invoke('app:version', {s: '\\ud800'}).then(() => 'answered', (e) => e)",
        ]
        answers, lines = self.launcher.drive(calls)
        for i in range(1, 30):
            self.assertEqual(len([a for a in answers.get(str(i), []) if a[0] in ("ok", "err")]), 1, f"call {i}: {lines}")
        for i in range(1, 21):
            self.assertEqual(answers[str(i)], [("ok", '"0.2.0"')])
        # Calls that complete at once are answered in the order they were made.
        order = [line.split(" ")[0] for line in lines if line.split(" ")[0].isdigit() and int(line.split(" ")[0]) <= 20]
        self.assertEqual(order, [str(i) for i in range(1, 21)])
        self.assertEqual(answers["21"], [("err", '"unknown command no_such_command"')])
        self.assertEqual(answers["22"], [("err", '"unknown command Restore_session"')])
        self.assertEqual(answers["23"], [("err", '"command opener:open_url is not allowed for window main"')])
        self.assertEqual(answers["24"][0][0], "err")
        self.assertEqual(answers["25"], [("err", '"the arguments are not a JSON object"')])
        self.assertEqual(answers["26"], [("ok", "42")])
        self.assertEqual(json.loads(answers["27"][0][1]), {"a": [1, "two"]})
        self.assertEqual(answers["28"][0][0], "err")
        self.assertTrue(json.loads(answers["29"][0][1]).startswith("malformed bridge message"), answers["29"])

    def test_launcher_commands_through_the_page_with_records_before_answers(self):
        answers, lines = self.launcher.drive([
            '1 prepare_game {"channel":"stable","fullCheck":false,"onProgress":{"$channel":true}}',
            '2 set_download_limit {"bytesPerSecond":null}',
            '3 pause_install {"paused":1}',
            '4 discard_crash_report {}',
            '5 set_download_limit {"bytesPerSecond":-1}',
            '6 cancel_install {}',
        ], timeout=5 * LONG)  # against the local services the preparation installs the demo release
        for i in range(1, 7):
            self.assertEqual(len([a for a in answers.get(str(i), []) if a[0] in ("ok", "err")]), 1, f"call {i}: {lines}")
        # Whatever the preparation reported came before its answer.
        kinds = [kind for kind, _ in answers["1"]]
        self.assertIn(kinds[-1], ("ok", "err"), lines)
        self.assertEqual(set(kinds[:-1]) - {"progress"}, set(), lines)
        self.assertEqual(answers["2"], [("ok", "null")])
        self.assertEqual(answers["3"][0][0], "err")
        self.assertIsInstance(json.loads(answers["3"][0][1]), str)  # a refusal without a code
        self.assertEqual(answers["4"], [("ok", "null")])
        self.assertEqual(answers["5"][0][0], "err")
        self.assertEqual(answers["6"], [("ok", "null")])

    def test_prepare_game_through_the_page_installs_the_release(self):
        call = '1 prepare_game {"channel":"stable","fullCheck":%s,"onProgress":{"$channel":true}}'
        for full_check in ("true", "false"):  # the first run installs, the second finds all in place
            answers, lines = self.launcher.drive([call % full_check], timeout=5 * LONG)
            kind, text = answers["1"][-1]
            self.assertEqual(kind, "ok", lines)
            info = json.loads(text)
            self.assertTrue(info["releaseId"], info)
            self.assertEqual(set(info["components"]), {"minecraft", "fabricLoader", "fabricApi", "mod", "java"})
            phases = {json.loads(text)["phase"] for kind, text in answers["1"][:-1] if kind == "progress"}
            self.assertIn("checking", phases, lines)

    def test_web_api_requests_through_the_page_reach_the_api_by_the_proxy(self):
        answers, lines = self.launcher.drive([
            '1 api_request {"request":{"method":"GET","path":"/launcher/status?channel=stable",'
            '"headers":[["accept","application/json"],["authorization","Bearer from-the-page"]]}}',
            '2 api_request {"request":["GET","/me",[],null]}',
            '3 api_request {"request":{"method":"POST","path":"/oauth/token","headers":[],"body":"grant_type=x"}}',
            '4 api_request {"request":{"method":"GET","path":"/../internal/faults","headers":[]}}',
            '5 api_request {"request":{"method":"","path":"/me","headers":[]}}',
            '6 api_request {"request":{"method":"GET","headers":[]}}',
        ])
        status = answers["1"]
        self.assertEqual(status[0][0], "ok", lines)
        response = json.loads(status[0][1])
        self.assertEqual(set(response), {"status", "headers", "body"})  # the driver's output sorts keys
        self.assertEqual(response["status"], 200, response)
        self.assertIn(["content-type", "application/json"], response["headers"])
        self.assertIn("maintenance", json.loads(response["body"]))
        # Signed out: "/me" goes without a token and its 401 is an answer, not a failure.
        me = answers["2"]
        self.assertEqual(me[0][0], "ok", lines)
        self.assertEqual(json.loads(me[0][1])["status"], 401)
        self.assertEqual(answers["3"], [("err", '{"code":"forbidden_path"}')])
        self.assertEqual(answers["4"], [("err", '{"code":"forbidden_path"}')])
        self.assertEqual(answers["5"], [("err", '{"code":"unexpected"}')])
        self.assertEqual(answers["6"][0][0], "err")
        self.assertIsInstance(json.loads(answers["6"][0][1]), str)  # a refusal without a code

    def test_the_pages_web_api_client_gets_its_answers_through_the_proxy(self):
        if not ARGS.page_built:
            self.skipTest("the placeholder page has no web-API client")
        result = self.launcher.eval("""(async () => {
            const page = window.__quillmorPage;
            const outcome = (call) => call.then(
                (data) => ({data}),
                (e) => ({name: e.name, problem: page.problemOf(e), code: page.apiErrorCode(e)}));
            return {
                status: await outcome(page.api.get("/launcher/status", {channel: "stable"})),
                me: await outcome(page.api.get("/me")),
                refused: await outcome(page.api.request("POST", "/oauth/revoke", {body: {token: "x"}})),
            };
        })()""")
        self.assertIn("maintenance", result["status"]["data"], result)
        # Signed out, "/me" goes without a token and its 401 becomes the client's own error.
        self.assertEqual(result["me"]["name"], "ApiRequestError", result)
        self.assertEqual(result["me"]["problem"]["status"], 401, result)
        # A refusal of the proxy itself reaches the caller with its own code.
        self.assertEqual(result["refused"]["problem"]["code"], "network_error", result)
        self.assertEqual(result["refused"]["problem"]["status"], 0, result)
        self.assertEqual(result["refused"]["code"], "forbidden_path", result)

    def test_events_reach_listeners_until_they_unlisten(self):
        result = self.launcher.eval("""(async () => {
            const b = window.__QUILLMOR__;
            const seen = [];
            const stop = await b.listen("no-such-event", (e) => seen.push(e));
            await stop();
            return [typeof stop, seen.length, typeof b.version, await b.version()];
        })()""")
        self.assertEqual(result, ["function", 0, "function", "0.2.0"])

    def test_a_reloaded_page_has_a_bridge_of_its_own(self):
        # A call is in flight while the page goes away; its answer must not reach the new page.
        self.launcher.eval("(window.__QUILLMOR__.invoke('app:version'), location.reload(), null)")
        wait_until("the reloaded page", lambda: self.launcher.eval_quiet(
            "[document.readyState, typeof window.__QUILLMOR__, performance.getEntriesByType('navigation')[0].type]")
            == ["complete", "object", "reload"])
        self.assertEqual(self.launcher.eval("window.__QUILLMOR__.version()"), "0.2.0")

    def test_page_cannot_reach_other_origins_or_the_native_handler(self):
        server = LoopbackServer()
        try:
            url = f"http://127.0.0.1:{server.port}"
            blocked = self.launcher.eval(f"""new Promise((resolve) => {{
                document.addEventListener("securitypolicyviolation",
                    (e) => resolve(e.violatedDirective), {{ once: true }});
                fetch("{url}/fetch").then(() => resolve("fetched"), () => undefined);
            }})""")
            self.assertEqual(blocked, "connect-src")
            failed = self.launcher.eval(f'fetch("{url}/again").then(() => "fetched", (e) => e.name)')
            self.assertEqual(failed, "TypeError")
            framed = self.launcher.eval(f"""new Promise((resolve) => {{
                document.addEventListener("securitypolicyviolation",
                    (e) => resolve(e.violatedDirective), {{ once: true }});
                const frame = document.createElement("iframe");
                frame.src = "{url}/frame";
                document.body.appendChild(frame);
            }})""")
            self.assertEqual(framed, "frame-src")
            self.launcher.eval(f'(window.open("{url}/open"), null)')
            self.launcher.eval(f'(location.href = "{url}/navigate", null)')
            # The shell has decided (the open came first); only then does an empty request list
            # mean that nothing went out.
            wait_until("the refused navigation", lambda: f"refused navigation to {url}/navigate" in self.launcher.log())
            # Neither the page nor any frame of it can post to the native message handler.
            self.assertEqual(self.launcher.eval("typeof window.webkit"), "undefined")
            self.assertEqual(self.launcher.eval("location.href"), "quillmor://localhost/index.html")
            self.assertEqual(server.requests, [])
        finally:
            server.close()

    def test_the_page_is_served_from_memory_with_its_policy(self):
        status = self.launcher.eval("""(async () => {
            const doc = await fetch("/index.html");
            const missing = await fetch("/no/such/file.js");
            return [doc.status, doc.headers.get("content-type"),
                    doc.headers.get("content-security-policy"), missing.status];
        })()""")
        self.assertEqual(status[0], 200)
        self.assertTrue(status[1].startswith("text/html"), status[1])
        self.assertEqual(status[2], "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                                    "connect-src 'self'")
        self.assertEqual(status[3], 404)
        if ARGS.page_built:
            scripts = self.launcher.eval(
                '[...document.querySelectorAll("script[type=module]")].map((s) => s.src)')
            self.assertEqual(len(scripts), 1)
            kind = self.launcher.eval(f'fetch("{scripts[0]}").then((r) => r.headers.get("content-type"))')
            self.assertTrue(kind.startswith("text/javascript"), kind)
            wait_until("the title", lambda: self.launcher.eval_quiet(
                'document.querySelector("h1")?.textContent ?? null') == "Quillmor")
            wait_until("the version", lambda: "0.2.0" in (self.launcher.eval_quiet(
                'document.querySelector("footer")?.textContent ?? null') or ""))

    def test_preferred_languages_come_from_the_system_locale(self):
        self.assertEqual(self.launcher.eval("navigator.languages")[0], "ru-RU")

    def test_screenshot_is_not_blank(self):
        window = self.launcher.window()
        shot = os.path.join(self.display.root, "window.png")
        self.display.run(["import", "-window", window, shot])
        colours = int(self.display.run(["identify", "-format", "%k", shot]).strip())
        self.assertGreater(colours, 8)

    def test_second_launch_focuses_the_first_and_exits_0(self):
        window = self.launcher.window()
        self.display.run(["xdotool", "windowminimize", window])
        wait_until("the window to be minimised", lambda: self.display.map_state(window) == "IsUnMapped")
        second = subprocess.run([ARGS.launcher], env=self.display.env, capture_output=True, text=True, timeout=LONG)
        self.assertEqual(second.returncode, 0, second.stderr)
        wait_until("the first window to come back", lambda: self.display.map_state(window) == "IsViewable")
        wait_until("the first window to have the focus",
                   lambda: self.display.run(["xdotool", "getactivewindow"], check=False).strip() == window)
        self.launcher.assert_running()
        # Still the same page: the second launch opened nothing of its own.
        self.assertEqual(self.launcher.eval("location.href"), "quillmor://localhost/index.html")

    def test_a_crashed_page_is_loaded_again(self):
        self.launcher.eval('(window.__quillmorCrashMarker = "before", null)')
        web = web_processes_of(self.launcher.process.pid)
        self.assertTrue(web, "no web process found under the launcher")
        for pid in web:
            os.kill(pid, signal.SIGKILL)
        wait_until("the page again", lambda: self.launcher.eval_quiet(
            '[location.href, document.readyState, typeof window.__QUILLMOR__, typeof window.__quillmorCrashMarker]') ==
            ["quillmor://localhost/index.html", "complete", "object", "undefined"])
        self.assertEqual(self.launcher.eval("window.__QUILLMOR__.version()"), "0.2.0")

    def test_zz_local_storage_survives_a_restart(self):
        value = f"kept-{time.time_ns()}"
        self.launcher.eval(f'(localStorage.setItem("quillmor.test", "{value}"), null)')
        self.assertEqual(self.launcher.close_window(), 0)
        self.launcher.start()
        self.assertEqual(self.launcher.eval('localStorage.getItem("quillmor.test")'), value)


class PlayWindowTest(unittest.TestCase):
    """play in the real window: the launcher signed in through the services' scripted browser,
    the demo game waiting until the test tells it to end."""

    @classmethod
    def setUpClass(cls):
        if not ARGS.services_state:
            raise unittest.SkipTest("no local services state folder")
        cls.display = Display()
        browser = os.path.join(cls.display.root, "browser")
        done = subprocess.run([cls.services_tool(), "browser-env", "--state", ARGS.services_state, "--dir", browser,
                               "--mode", "follow"], capture_output=True, text=True, timeout=LONG, check=True)
        for line in done.stdout.splitlines():
            name, _, value = line.partition("=")
            if name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME"):
                cls.display.env[name] = value
        identifier = "com.quillmor.launcher.staging" if ARGS.environment == "staging" else "com.quillmor.launcher"
        cls.game_dir = os.path.join(cls.display.env["XDG_DATA_HOME"], identifier, "game")
        cls.launcher = Launcher(cls.display)

    @classmethod
    def tearDownClass(cls):
        cls.admin("POST", "/internal/reset")
        cls.launcher.stop()
        cls.display.close()

    @staticmethod
    def services_tool():
        return os.path.join(ARGS.source, "tools", "local-services", "local-services")

    @classmethod
    def admin(cls, method, path, body=None):
        argv = [cls.services_tool(), "--state", ARGS.services_state, "admin", method, path]
        if body is not None:
            argv.append(json.dumps(body))
        subprocess.run(argv, capture_output=True, text=True, timeout=LONG, check=True)

    def setUp(self):
        self.admin("POST", "/internal/reset")
        self.admin("POST", "/internal/settings", {"launch": {"server": {"host": "wait.demo.test", "port": 25565}}})
        if not self.launcher.running():
            self.launcher.start()
        answers, lines = self.launcher.drive(['1 sign_in {"locale":"en"}'], timeout=3 * LONG)
        self.assertEqual(answers["1"], [("ok", "null")], lines)
        self.launcher.eval("""(window.__exits = [], window.__QUILLMOR__.listen("game-exited",
            (m) => window.__exits.push(m.payload)), null)""")

    def tearDown(self):
        if self.launcher.running():
            for pid in children_of(self.launcher.process.pid):
                if comm_of(pid) == "java":
                    os.kill(pid, signal.SIGKILL)
        if self.launcher.running() and self._outcome.result.failures + self._outcome.result.errors:
            sys.stderr.write("--- launcher output ---\n" + self.launcher.log())

    def game_log(self):
        try:
            with open(os.path.join(self.game_dir, "logs", "latest.log")) as f:
                return f.read()
        except OSError:
            return ""

    def start_waiting_game(self):
        for name in ("demo-stop", "demo-ticket"):
            try:
                os.unlink(os.path.join(self.game_dir, name))
            except FileNotFoundError:
                pass
        answers, lines = self.launcher.drive(['1 play {"channel":"stable","onProgress":{"$channel":true}}'],
                                             timeout=5 * LONG)
        self.assertEqual(answers["1"][-1], ("ok", "null"), lines)
        wait_until("the game to wait", lambda: "waiting for demo-stop" in self.game_log())
        games = [pid for pid in children_of(self.launcher.process.pid) if comm_of(pid) == "java"]
        self.assertEqual(len(games), 1, games)
        return games[0]

    def window_shown(self, window):
        return self.display.map_state(window) == "IsViewable"

    def window_hidden(self, window):
        return self.display.map_state(window) not in (None, "IsViewable")

    def test_the_window_hides_while_the_game_runs_and_comes_back_after_a_bad_exit(self):
        window = self.launcher.window()
        game = self.start_waiting_game()
        # Closing the window while the game runs hides it; the launcher stays for the game.
        self.display.run(["wmctrl", "-i", "-c", window])
        wait_until("the window to hide", lambda: self.window_hidden(window))
        self.launcher.assert_running()
        os.kill(game, signal.SIGKILL)
        wait_until("the window to come back", lambda: self.window_shown(window))
        self.assertEqual(wait_until("the event", lambda: self.launcher.eval("window.__exits")), [None])

    def test_zz_a_clean_exit_while_hidden_ends_the_launcher_with_status_0(self):
        window = self.launcher.window()
        self.start_waiting_game()
        self.display.run(["wmctrl", "-i", "-c", window])
        wait_until("the window to hide", lambda: self.window_hidden(window))
        self.launcher.assert_running()
        with open(os.path.join(self.game_dir, "demo-stop"), "w"):
            pass
        # It quits before any word to the page: the status is the only trace.
        self.assertEqual(self.launcher.process.wait(timeout=LONG), 0)


def comm_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def sha256_of(path):
    import hashlib
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def processes_running(path):
    """The processes whose executable is (or was, before it was replaced) `path`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{entry}/exe")
        except OSError:
            continue
        if exe in (path, path + " (deleted)"):
            found.append(int(entry))
    return found


class SelfUpdateTest(unittest.TestCase):
    """A copy of the launcher updates itself to the next version's build and restarts into it."""

    @classmethod
    def setUpClass(cls):
        if not (ARGS.launcher_next and ARGS.services_state):
            raise unittest.SkipTest("no next launcher or no services to publish it")
        cls.display = Display()
        os.makedirs(os.path.join(cls.display.root, "bin"))
        cls.program = os.path.join(cls.display.root, "bin", "quillmor-launcher")
        shutil.copy2(ARGS.launcher, cls.program)
        cls.launcher = Launcher(cls.display, cls.program)

    @classmethod
    def tearDownClass(cls):
        cls.launcher.stop()
        cls.publish_update("--clear")
        cls.display.close()

    @staticmethod
    def publish_update(*args):
        done = subprocess.run([ARGS.services_tool, "--state", ARGS.services_state, "publish-update", *args],
                              capture_output=True, text=True, timeout=LONG)
        if done.returncode != 0:
            raise AssertionError(f"publish-update failed: {done.stderr}")
        return json.loads(done.stdout)

    def test_the_update_restarts_the_launcher_into_the_new_version(self):
        published = self.publish_update("--version", "0.2.1", "--file", ARGS.launcher_next)
        self.launcher.start()
        pid = self.launcher.process.pid
        self.assertEqual(self.launcher.eval("window.__QUILLMOR__.version()"), "0.2.0")
        answers, lines = self.launcher.drive(['1 check_update {}'])
        self.assertEqual(answers["1"], [("ok", '{"version":"0.2.1"}')], lines)
        # The launcher answers and then replaces itself; the driver's connection may end with it.
        subprocess.run([ARGS.drive], input='2 install_update {"version":"0.2.1","onProgress":{"$channel":true}}\n',
                       env=self.display.env, capture_output=True, text=True, timeout=5 * LONG)

        # The built page shows the version in its footer; the placeholder page only knows it.
        shown = "document.body.innerText.includes('0.2.1')" if ARGS.page_built else "true"

        def new_version_shown():
            # version() answers a promise, which only Promise.all turns into its value.
            return self.launcher.eval_quiet(f"Promise.all([window.__QUILLMOR__.version(), {shown}])") == ["0.2.1", True]
        try:
            wait_until("the new version's page", new_version_shown, timeout=3 * LONG)
        except AssertionError:
            raise AssertionError(self.launcher.log())
        # The same process, now running the new file; no other launcher left behind.
        self.launcher.assert_running()
        self.assertEqual(self.launcher.process.pid, pid)
        self.assertEqual(sha256_of(self.program), published["sha256"])
        self.assertEqual(os.stat(self.program).st_mode & 0o7777, 0o755)
        self.assertEqual(processes_running(self.program), [pid])
        self.assertEqual(os.listdir(os.path.dirname(self.program)), ["quillmor-launcher"])
        self.assertEqual(self.launcher.close_window(), 0)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--drive", required=True)
    parser.add_argument("--environment", default="staging")
    parser.add_argument("--page-built", action="store_true")
    parser.add_argument("--services-state", default="")
    parser.add_argument("--source", default=os.path.join(os.path.dirname(__file__), "..", "..", ".."))
    parser.add_argument("--launcher-next", help="the next version's launcher, published as an update")
    parser.add_argument("--services-tool", help="the local services' command")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
