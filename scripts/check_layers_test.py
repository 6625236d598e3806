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
# own headers in platform/ (POSIX and signals in its posix/ folder, each OS's own in its folder,
# the shell's too), each layer's and folder's own libraries with those they are built on, a
# commented-out include and libraries' headers with OS-like names that would each be a fault if
# counted, and files of no source kind outside every layer.
CLEAN = {
    "CMakeLists.txt": "add_subdirectory(base)\n",
    "build_settings.h": "#pragma once\n",
    "build_settings.cpp.in": '#include "build_settings.h"\n',
    "base/result.h": (
        '#pragma once\n'
        '#include "build_settings.h"\n'
        '#include <cstdio>\n'
        '#include <string>\n'
        '#include <nlohmann/json.hpp>\n'
        '#include <openssl/evp.h>\n'
        '#include <sodium.h>\n'
    ),
    "base/text/utf8.h": '#pragma once\n#include "base/result.h"\n',
    "async/task.h": '#pragma once\n#include "base/result.h"\n#include <boost/asio.hpp>\n',
    "bridge/embed/embed.cpp": (
        '#include <iostream>\n'
        '#include <brotli/encode.h>\n'
        '#include <gdk-pixbuf/gdk-pixbuf.h>\n'
    ),
    "platform/posix/signals.cpp": '#include "platform/fs.h"\n#include <csignal>\n#include <unistd.h>\n',
    "platform/macos/interfaces.cpp": (
        '#include "platform/fs.h"\n'
        '#include <ifaddrs.h>\n'
        '#include <net/if_dl.h>\n'
    ),
    "platform/fs.h": '#pragma once\n#include "async/task.h"\n',
    "platform/linux/fs.cpp": (
        '#include "platform/fs.h"\n'
        '#include <fcntl.h>\n'
        '#include <sys/stat.h>\n'
        '#include <linux/fs.h>\n'
        '#include <gio/gio.h>\n'
        '#include <libsecret/secret.h>\n'
        '#include "fs_calls.inc"\n'
    ),
    "platform/linux/fs_calls.inc": "// open, read, close\n",
    "platform/linux/shell/window.cpp": (
        '#include "platform/fs.h"\n'
        '#include "app/page.h"\n'
        '#include <sys/socket.h>\n'
        '#include <glib.h>\n'
        '#include <gtk/gtk.h>\n'
        '#include <webkit2/webkit2.h>\n'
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
        '#include <archive.h>\n'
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
        ("http/engine.cpp", 2, "header not allowed here"),
        ["<poll.h> belongs to POSIX", "http (layer 4)",
         "only the files in platform/posix/, platform/linux/, platform/macos/"],
    ),
    "OS header from one of the system's folders": (
        {"install/files/clean.cpp": '#include <map>\n#include <sys/stat.h>\n'},
        ("install/files/clean.cpp", 2, "header not allowed here"),
        ["<sys/stat.h>", "POSIX"],
    ),
    "OS header in the lowest layer, written loosely": (
        {"base/log.cpp": '#include "base/result.h"\n\n  #  include < unistd.h >\n'},
        ("base/log.cpp", 3, "header not allowed here"),
        ["<unistd.h>", "base (layer 0)"],
    ),
    "OS header in the entry point": (
        {"main.cpp": '#include "app/page.h"\n#include <signal.h>\n'},
        ("main.cpp", 2, "header not allowed here"),
        ["<signal.h> belongs to POSIX", "main (layer 12)"],
    ),
    "POSIX header outside the system's folders": (
        {"install/files/walk.cpp": '#include <ftw.h>\n'},
        ("install/files/walk.cpp", 1, "header not allowed here"),
        ["<ftw.h> belongs to POSIX", "install (layer 6)"],
    ),
    "header of the C library's OS side": (
        {"game/crash/trace.cpp": '#include <string>\n#include <execinfo.h>\n'},
        ("game/crash/trace.cpp", 2, "header not allowed here"),
        ["<execinfo.h> belongs to Linux or macOS",
         "only the files in platform/linux/, platform/macos/"],
    ),
    "header of no list": (
        {"updater/apply.cpp": '#include <err.h>\n'},
        ("updater/apply.cpp", 1, "header not allowed here"),
        ["<err.h> is in no list", "updater (layer 9) may include the C++ standard library, Boost",
         "libsodium"],
    ),
    "C++ signal handling outside the platform layer": (
        {"app/quit.cpp": '#include <atomic>\n#include <csignal>\n'},
        ("app/quit.cpp", 2, "header not allowed here"),
        ["<csignal> belongs to signal handling", "app (layer 10)", "only the files in platform/posix/"],
    ),
    "GIO outside the layers built on it": (
        {"app/notify.cpp": '#include <gio/gio.h>\n'},
        ("app/notify.cpp", 1, "header not allowed here"),
        ["<gio/gio.h> belongs to GIO", "only the layers platform, shell"],
    ),
    "macOS header in another layer": (
        {"game/system/processes.cpp": '#include <libproc.h>\n'},
        ("game/system/processes.cpp", 1, "header not allowed here"),
        ["<libproc.h> belongs to macOS", "only the files in platform/macos/"],
    ),
    "macOS header in the installer": (
        {"install/files/copy.cpp": '#include <copyfile.h>\n'},
        ("install/files/copy.cpp", 1, "header not allowed here"),
        ["<copyfile.h> belongs to macOS"],
    ),
    "macOS framework folder in the runtime": (
        {"async/main_queue.cpp": '#include <dispatch/dispatch.h>\n'},
        ("async/main_queue.cpp", 1, "header not allowed here"),
        ["<dispatch/dispatch.h> belongs to macOS", "async (layer 1)"],
    ),
    "macOS header in the Linux folder": (
        {"platform/linux/clone.cpp": '#include <copyfile.h>\n'},
        ("platform/linux/clone.cpp", 1, "header not allowed here"),
        ["<copyfile.h> belongs to macOS", "platform (layer 3)",
         "only the files in platform/macos/"],
    ),
    "Linux header in the POSIX folder": (
        {"platform/posix/watch.cpp": '#include <unistd.h>\n#include <sys/epoll.h>\n'},
        ("platform/posix/watch.cpp", 2, "header not allowed here"),
        ["<sys/epoll.h> belongs to Linux", "only the files in platform/linux/"],
    ),
    "POSIX header in a platform file that needs no system": (
        {"platform/clock.cpp": '#include <chrono>\n#include <time.h>\n'},
        ("platform/clock.cpp", 2, "header not allowed here"),
        ["<time.h> belongs to POSIX", "platform (layer 3)",
         "only the files in platform/posix/, platform/linux/, platform/macos/"],
    ),
    "Linux header in the macOS folder": (
        {"platform/macos/memory.cpp": '#include <sys/sysinfo.h>\n'},
        ("platform/macos/memory.cpp", 1, "header not allowed here"),
        ["<sys/sysinfo.h> belongs to Linux"],
    ),
    "library header below the layer built on it": (
        {"base/text/fetch.cpp": '#include <string>\n#include <curl/curl.h>\n'},
        ("base/text/fetch.cpp", 2, "header not allowed here"),
        ["<curl/curl.h> belongs to libcurl", "base (layer 0)", "only the layer http"],
    ),
    "library header above the layers built on it": (
        {"app/unpack.cpp": '#include <archive.h>\n'},
        ("app/unpack.cpp", 1, "header not allowed here"),
        ["<archive.h> belongs to libarchive", "app (layer 10)", "only the layers install, game"],
    ),
    "the shell's library in the platform layer": (
        {"platform/linux/tray.cpp": '#include <gio/gio.h>\n#include <gtk/gtk.h>\n'},
        ("platform/linux/tray.cpp", 2, "header not allowed here"),
        ["<gtk/gtk.h> belongs to GTK", "only the layer shell"],
    ),
    "the embedding tool's library elsewhere in its layer": (
        {"bridge/icons.cpp": '#include <brotli/decode.h>\n#include <gdk-pixbuf/gdk-pixbuf.h>\n'},
        ("bridge/icons.cpp", 2, "header not allowed here"),
        ["<gdk-pixbuf/gdk-pixbuf.h> belongs to gdk-pixbuf",
         "only the layer shell and the files in bridge/embed/"],
    ),
    "C library header in its .h form": (
        {"install/files/name.cpp": '#include <cstring>\n#include <string.h>\n'},
        ("install/files/name.cpp", 2, "header not allowed here"),
        ["<string.h> belongs to POSIX", "the C++ library's <cstring> is allowed everywhere"],
    ),
    "header of an unlisted library": (
        {"install/inflate.cpp": '#include <zlib.h>\n'},
        ("install/inflate.cpp", 1, "header not allowed here"),
        ["<zlib.h> is in no list", "libarchive"],
    ),
    "the tree's own header in angle brackets": (
        {"game/launch/args.cpp": ('#include "game/launch/run.h"\n'
                                  '#include <updater/self_update.h>\n')},
        ("game/launch/args.cpp", 2, "header not allowed here"),
        ["<updater/self_update.h> is a file of this tree", "a quoted include"],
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
