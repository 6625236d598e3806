#!/usr/bin/env python3
"""Runs check-co-await on small trees: one of the forms it lets be, and that one with one fault
planted. The faults are the forms GCC 12 destroys twice: an aggregate's braced list and a closure
that copies something with a destructor, anywhere in a statement that holds a co_await."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-co-await")
RULE = "temporary in a co_await statement"

# Every form the check lets be, each in a statement with a co_await: names, members, moves,
# calls and their results, casts, literals, empty and scalar braces, closures that copy nothing
# or only scalars and pointers, braces and closures in statements of their own, a braced list in
# a lambda's own body, and temporaries that only comments and strings mention.
CLEAN = r'''
#include "async/task.h"

namespace quillmor {

Task<void> allowed(Session& session, std::string name, const Options& options, bool want) {
  const std::uint64_t seen = session.seen();
  std::string* text = &name;
  co_await session.send(name, options.limit, std::move(name), *text, 42, "literal", 'c');
  co_await session.send(build_request(options), std::string(name) + "tail", std::to_string(seen));
  co_await session.send(std::size_t{1} << 20, Options{}, {});
  co_await session.wait([](int v) { return v > 0; });
  co_await session.wait([&](int v) { return v > options.limit; });
  co_await session.wait([&name, this](int v) { return v > name.size(); });
  co_await session.wait([seen](int v) { return v != seen; });
  co_await session.wait([want, text](bool v) { return v == want && text; });
  Request request{name, options.limit};
  auto check = [name](int v) { return v > name.size(); };
  co_await session.send(std::move(request), std::move(check));
  co_await asio::co_spawn(executor, [&]() -> Task<void> { co_return Reply{"inside", 1}; }, token);
  if (co_await session.ready()) {
    Reply reply{"after the condition", 2};
  }
  // co_await session.send(Request{name}) in a comment
  log("co_await session.send(Request{name, 1}) in a string");
}

}  // namespace quillmor
'''

# name: (the statement planted after the clean code, the line and text the fault must name).
FAULTS = {
    "an aggregate's braced list as an argument": (
        "co_await session.send(Request{name, options.limit});",
        "a braced list Request{...}"),
    "a bare braced list as an argument": (
        'co_await session.send({name, 1});',
        "a braced list {...}"),
    "a braced list nested in a call in the operand": (
        "co_await session.send(wrap(Request{name, 1}));",
        "a braced list Request{...}"),
    "a braced list elsewhere in the statement": (
        "auto n = co_await session.count() + size_of(Request{name, 1});",
        "a braced list Request{...}"),
    "a braced list in the condition of an if": (
        "if (co_await session.ready() && valid(Request{name, 1})) co_return;",
        "a braced list Request{...}"),
    "a lambda copying a named object": (
        "co_await session.wait([name](int v) { return v > name.size(); });",
        "a lambda capturing by value ([name])"),
    "a lambda copying everything it names": (
        "co_await session.wait([=](int v) { return v > name.size(); });",
        "a lambda capturing by value ([=])"),
    "a lambda with a capture initialised by a move": (
        "co_await session.wait([kept = std::move(name)](int v) { return v > kept.size(); });",
        "a lambda capturing by value ([kept = std::move(name)])"),
    "a lambda copying the object": (
        "co_await session.wait([*this](int v) { return v > 0; });",
        "a lambda capturing by value ([*this])"),
    "a lambda passed to a plain call in the statement": (
        "co_await session.send(apply([name] { return name.size(); }));",
        "a lambda capturing by value ([name])"),
    "a lambda beside the co_await in a condition": (
        "if (co_await session.ready() && any([name](int v) { return v > name.size(); })) co_return;",
        "a lambda capturing by value ([name])"),
}


def plant(statement):
    marker = '  log("co_await session.send(Request{name, 1}) in a string");\n'
    assert marker in CLEAN
    return CLEAN.replace(marker, marker + "  " + statement + "\n")


def fault_line(text, statement):
    return text.split("\n").index("  " + statement) + 1


def run(*args):
    done = subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True)
    return done.returncode, done.stdout.splitlines(), done.stderr


class CheckCoAwait(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp)
        self.src = os.path.join(self.tmp, "src")
        os.makedirs(os.path.join(self.src, "net"))

    def write(self, name, text):
        with open(os.path.join(self.src, name), "w", encoding="utf-8") as f:
            f.write(text)
        return os.path.join(self.src, name)

    def test_the_allowed_forms_pass(self):
        self.write("net/clean.cpp", CLEAN)
        self.write("net/other.h", "#pragma once\nint no_coroutine();\n")
        code, lines, err = run(self.src)
        self.assertEqual((code, err), (0, ""), lines)
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r"^co-await: \d+ statements with co_await in 1 files, no fault$")

    def test_each_planted_fault_is_named_at_its_line(self):
        for name, (statement, detail) in FAULTS.items():
            with self.subTest(name):
                text = plant(statement)
                path = self.write("net/planted.cpp", text)
                code, lines, _ = run(self.src)
                self.assertEqual(code, 1, lines)
                self.assertEqual(lines, [f"{path}:{fault_line(text, statement)}: {RULE}: {detail}; "
                                         + ("name it" if "lambda" in detail else "build it")
                                         + " in a statement of its own"])

    def test_every_fault_of_a_file_is_reported(self):
        text = plant("\n  ".join(statement for statement, _ in FAULTS.values()))
        path = self.write("net/all.cpp", text)
        code, lines, _ = run(self.src)
        self.assertEqual(code, 1)
        expected = [f"{path}:{fault_line(text, statement)}: {RULE}: {detail}"
                    for statement, detail in FAULTS.values()]
        self.assertEqual([line.rsplit(";", 1)[0] for line in lines], expected)

    def test_a_fault_in_a_lambda_body_is_found_in_its_own_statement(self):
        text = CLEAN.replace(
            "  if (co_await session.ready()) {",
            "  auto later = [&]() -> Task<void> {\n"
            "    co_await session.send(Request{name, 1});\n"
            "  };\n"
            "  if (co_await session.ready()) {")
        path = self.write("net/inner.cpp", text)
        code, lines, _ = run(self.src)
        line = text.split("\n").index("    co_await session.send(Request{name, 1});") + 1
        self.assertEqual((code, lines), (1, [f"{path}:{line}: {RULE}: a braced list Request{{...}}; "
                                             "build it in a statement of its own"]))

    def test_a_missing_folder_is_an_error(self):
        code, _, err = run(os.path.join(self.tmp, "nowhere"))
        self.assertEqual(code, 2)
        self.assertIn("is no folder", err)


if __name__ == "__main__":
    unittest.main()
