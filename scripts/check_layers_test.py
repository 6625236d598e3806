#!/usr/bin/env python3
"""Runs check-layers on small trees: a clean one, and the clean one with one fault planted."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-layers")

# A tree that keeps every rule, with the cases that come close to breaking one: includes found
# next to the file, an OS folder below platform/, the shell reaching up into app, the system's
# own headers below platform/ (the shell's too), an angle include, a commented-out include and
# libraries' headers with OS-like names that would each be a fault if counted, and files of no
# source kind outside every layer.
CLEAN = {
    "CMakeLists.txt": "add_subdirectory(base)\n",
    "build_settings.h": "#pragma once\n",
    "build_settings.cpp.in": '#include "build_settings.h"\n',
    "base/result.h": '#pragma once\n#include "build_settings.h"\n#include <string>\n',
    "base/text/utf8.h": '#pragma once\n#include "base/result.h"\n',
    "async/task.h": '#pragma once\n#include "base/result.h"\n',
    "platform/fs.h": '#pragma once\n#include "async/task.h"\n',
    "platform/linux/fs.cpp": (
        '#include "platform/fs.h"\n'
        '#include <fcntl.h>\n'
        '#include <sys/stat.h>\n'
        '#include "fs_calls.inc"\n'
    ),
    "platform/linux/fs_calls.inc": "// open, read, close\n",
    "platform/linux/shell/window.cpp": (
        '#include "platform/fs.h"\n'
        '#include "app/page.h"\n'
        '#include <sys/socket.h>\n'
    ),
    "http/client.h": (
        '#pragma once\n'
        '#include "platform/fs.h"\n'
        '#include <curl/curl.h>\n'
        '#include <boost/asio/posix/stream_descriptor.hpp>\n'
        '#include <unicode/utf8.h>\n'
        '// #include <unistd.h>\n'
    ),
    "game/launch/run.cpp": (
        '#include "game/launch/run.h"\n'
        '#include "steps.h"\n'
        '#include <updater/self_update.h>\n'
        '  // #include "updater/self_update.h"\n'
        '// #include "nowhere/missing.h"\n'
    ),
    "game/launch/run.h": '#pragma once\n#include "http/client.h"\n',
    "game/launch/steps.h": "#pragma once\n",
    "updater/self_update.h": '#pragma once\n#include "game/launch/run.h"\n',
    "app/page.h": '#pragma once\n#include "updater/self_update.h"\n',
    "app/page-unbuilt/index.html": "<html></html>\n",
    "app/page-unbuilt/page.js": "export {};\n",
    "main.cpp": '#include "app/page.h"\n',
}

CLEAN_SOURCES = sum(1 for name in CLEAN if name.endswith((".h", ".cpp", ".inc", ".in", ".js")))

# name: (files planted over the clean tree, the expected fault as (path, line, rule), and text the
# detail must hold). Each plants exactly one fault.
FAULTS = {
    "upward from a root include": (
        {"http/client.cpp": '#include "http/client.h"\n\n#include "updater/self_update.h"\n'},
        ("http/client.cpp", 3, "upward include"),
        ["updater (layer 9)", "http (layer 4)"],
    ),
    "upward by one layer": (
        {"base/text/utf8.h": '#pragma once\n#include "async/task.h"\n'},
        ("base/text/utf8.h", 2, "upward include"),
        ["async (layer 1)", "base (layer 0)"],
    ),
    "upward from an include beside the file": (
        {"platform/linux/shell/tray.h": "#pragma once\n",
         "platform/linux/probe.cpp": '#include "shell/tray.h"\n'},
        ("platform/linux/probe.cpp", 1, "upward include"),
        ["platform/linux/shell/tray.h", "shell (layer 11)", "platform (layer 3)"],
    ),
    "upward from the platform layer into app": (
        {"platform/linux/opener.cpp": '#include "platform/fs.h"\n#include "app/page.h"\n'},
        ("platform/linux/opener.cpp", 2, "upward include"),
        ["app (layer 10)"],
    ),
    "folders of one layer include each other": (
        {"game/state.h": '#pragma once\n#include "game/launch/steps.h"\n',
         "game/launch/watch.cpp": '#include "base/result.h"\n#include "game/state.h"\n'},
        ("game/state.h", 2, "folders include each other"),
        ["game includes game/launch here", "game/launch/watch.cpp:2"],
    ),
    "a top-level file and a layer include each other": (
        {"build_settings.h": '#pragma once\n#include "base/result.h"\n'},
        ("base/result.h", 2, "folders include each other"),
        ["base includes build_settings.h here", "build_settings.h:2"],
    ),
    "OS folder in another layer": (
        {"install/linux/unpack.cpp": '#include "platform/fs.h"\n'},
        ("install/linux", 0, "OS folder outside the platform layer"),
        ['"linux"', "platform/linux"],
    ),
    "OS folder nested below platform": (
        {"platform/linux/posix/fd.cpp": '#include "platform/fs.h"\n'},
        ("platform/linux/posix", 0, "OS folder outside the platform layer"),
        ["platform/posix"],
    ),
    "OS folder one level too deep below platform": (
        {"platform/impl/windows/fs.cpp": '#include "platform/fs.h"\n'},
        ("platform/impl/windows", 0, "OS folder outside the platform layer"),
        [],
    ),
    "OS header in another layer": (
        {"http/engine.cpp": '#include "http/client.h"\n#include <poll.h>\n'},
        ("http/engine.cpp", 2, "OS header outside the platform layer"),
        ["<poll.h>", "platform/"],
    ),
    "OS header from one of the system's folders": (
        {"install/files/clean.cpp": '#include <map>\n#include <sys/stat.h>\n'},
        ("install/files/clean.cpp", 2, "OS header outside the platform layer"),
        ["<sys/stat.h>"],
    ),
    "OS header in the lowest layer, written loosely": (
        {"base/log.cpp": '#include "base/result.h"\n\n  #  include < unistd.h >\n'},
        ("base/log.cpp", 3, "OS header outside the platform layer"),
        ["<unistd.h>"],
    ),
    "OS header in the entry point": (
        {"main.cpp": '#include "app/page.h"\n#include <signal.h>\n'},
        ("main.cpp", 2, "OS header outside the platform layer"),
        ["<signal.h>"],
    ),
    "include naming no file": (
        {"app/page.cpp": '#include "app/page.h"\n#include "app/page_assets.h"\n'},
        ("app/page.cpp", 2, "include naming no header"),
        ['"app/page_assets.h"', "page.cpp"],
    ),
    "source file outside every layer": (
        {"tools/gen.cpp": '#include "base/result.h"\n'},
        ("tools/gen.cpp", 0, "in no layer"),
        [],
    ),
    "page script outside every layer": (
        {"page.js": "export {};\n"},
        ("page.js", 0, "in no layer"),
        [],
    ),
}


def plant(root, files):
    for name, text in files.items():
        path = os.path.join(root, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def run(*args, cwd=None):
    done = subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True,
                          cwd=cwd, timeout=60)
    return done.returncode, done.stdout.splitlines(), done.stderr


class CheckLayersTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="check-layers-")
        self.addCleanup(shutil.rmtree, self.tmp)
        self.src = os.path.join(self.tmp, "src")

    def tree(self, extra=None):
        plant(self.src, CLEAN)
        plant(self.src, extra or {})
        return self.src

    def assert_fault(self, lines, fault, details):
        path, line, rule = fault
        prefix = f"{os.path.join(self.src, *path.split('/'))}:{line}: {rule}: "
        found = [l for l in lines if l.startswith(prefix)]
        self.assertEqual(len(found), 1, f"no single line starting {prefix!r} in {lines}")
        for text in details:
            self.assertIn(text, found[0][len(prefix):])

    def test_clean_tree_passes(self):
        code, lines, err = run(self.tree())
        self.assertEqual((code, lines, err), (0, [f"layers: {CLEAN_SOURCES} files, no fault"], ""))

    def test_each_planted_fault_is_named(self):
        for name, (files, fault, details) in FAULTS.items():
            with self.subTest(name):
                shutil.rmtree(self.src, ignore_errors=True)
                code, lines, _ = run(self.tree(files))
                self.assertEqual(code, 1, lines)
                self.assertEqual(len(lines), 1, lines)
                self.assert_fault(lines, fault, details)

    def test_every_fault_of_a_tree_is_reported(self):
        everything = {}
        for files, _, _ in FAULTS.values():
            everything.update(files)
        code, lines, _ = run(self.tree(everything))
        self.assertEqual(code, 1)
        for name, (_, fault, details) in FAULTS.items():
            with self.subTest(name):
                self.assert_fault(lines, fault, details)
        self.assertEqual(len(lines), len(FAULTS), lines)

    def test_a_mutual_pair_is_reported_once_with_both_includes(self):
        code, lines, _ = run(self.tree({
            "game/state.h": ('#pragma once\n#include "game/launch/steps.h"\n'
                             '#include "game/launch/run.h"\n'),
            "game/launch/watch.cpp": '#include "game/state.h"\n',
            "game/launch/stop.cpp": '#include "game/state.h"\n',
        }))
        self.assertEqual(code, 1)
        self.assertEqual(len(lines), 1, lines)
        self.assert_fault(lines, ("game/state.h", 2, "folders include each other"),
                          ["game/launch/stop.cpp:1"])

    def test_generated_names_are_allowed(self):
        files = {"app/page.cpp": '#include "app/page_assets.h"\n'}
        code, lines, _ = run("--generated", "other.h", "--generated", "app/page_assets.h",
                             self.tree(files))
        self.assertEqual((code, lines), (0, [f"layers: {CLEAN_SOURCES + 1} files, no fault"]))
        code, lines, _ = run("--generated", "other.h", self.src)
        self.assertEqual(code, 1)
        self.assert_fault(lines, ("app/page.cpp", 1, "include naming no header"), [])

    def test_default_is_the_src_folder_next_to_scripts(self):
        scripts = os.path.join(self.tmp, "scripts")
        os.makedirs(scripts)
        shutil.copy(SCRIPT, scripts)
        self.tree({"tools/gen.cpp": ""})
        done = subprocess.run([os.path.join(scripts, "check-layers")], capture_output=True,
                              text=True, cwd=self.tmp, timeout=60)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(done.stdout, "src/tools/gen.cpp:0: in no layer: its path matches no row "
                                      "of the layer table\n")

    def test_missing_source_folder_is_a_usage_error(self):
        code, lines, err = run(os.path.join(self.tmp, "nothing"))
        self.assertEqual((code, lines), (2, []))
        self.assertIn("nothing is no folder", err)


if __name__ == "__main__":
    unittest.main()
