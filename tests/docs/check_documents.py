#!/usr/bin/env python3
"""Keeps README.md and docs/*.md honest where a machine can tell.

Every code span (`...`) and every line of a fenced code block is looked at;
the ones that name something of this tree are checked:

- commands: a span whose first word is one of the programs (service, test
  consumer, emulator, by name or by a path ending in it), a script of
  scripts/ or a program built from bench/ or tests/ (a path below a build
  folder). Each --option in it must be one the program takes: for the three
  programs an option of their --help output, for a script one of its usage
  line or of the options its argument loop handles, for a benchmark or fuzz
  program one that its sources name.
- lone options: a span that starts with --option counts for the last
  command named before it in the same section (else the first one the
  document names).
- paths in the tree: spans starting with scripts/, docs/, src/, libs/,
  tests/, tools/, bench/, cmake/ or .ci/ must exist; a relative source path
  (gentl_producer/gentl_api.h) must end some file of the tree.
- paths in a build folder (build/, build-release/, build-asan/, build-tsan/,
  build-fuzz/): the folder must exist in the source tree and the last part
  must be a target of its CMakeLists.txt (or of a parent's), a folder, or a
  file of this build.
- installed paths (sbin/, bin/, lib/, share/, also below /usr/local/, STAGE/
  or $HOME/orv/): must be installed by the CMake install rules.
- ORV_* environment variables and -DORV_* build options must be read by the
  code or the build; a span naming a test (ending in _test, or written as
  "test `name`") must be a registered test.
- links to files must lead to files, and README.md must list every document
  of docs/.

Usage: check_documents.py --source DIR --binary DIR [--program NAME=PATH]...
       [--documents FILE... --expect-problems N]
"""

import argparse
import os
import re
import subprocess
import sys

PROGRAMS = ("orv-gentl-u3v-service", "orv-gentl-consumer", "u3v_camera_emulator")
TREE_ROOTS = ("scripts/", "docs/", "src/", "libs/", "tests/", "tools/", "bench/", "cmake/", ".ci/")
BUILD_ROOTS = ("build/", "build-release/", "build-asan/", "build-tsan/", "build-fuzz/")
INSTALL_ROOTS = ("sbin/", "bin/", "lib/", "share/")
INSTALL_PREFIXES = ("/usr/local/", "STAGE/", "$HOME/orv/")
SOURCE_SUFFIXES = (".h", ".cpp", ".c", ".py", ".sh", ".cmake", ".xml", ".json", ".in", ".rules", ".txt")
# Words a command may start with that only run the next word.
WRAPPERS = ("sudo", "umockdev-wrapper", "taskset", "nice", "exec")

# Spans that name something no install rule or tree file holds, each with the
# file that must still make it true.
ALLOWED = {
    # scripts/install writes this list itself; no CMake install rule makes it.
    "share/orv-gentl-u3v/installed-files": ("scripts/lib/install_tree.sh", "installed-files"),
}

OPTION_RE = re.compile(r"(?<![\w-])(--[a-z0-9][a-z0-9-]*)")


class Checker:
    def __init__(self, source, binary, programs):
        self.source = source
        self.binary = binary
        self.failures = []
        self.tree_files = self._tree_files()
        self.program_options = {name: self._help_options(path) for name, path in programs.items()}
        self.script_options = {}
        self.installed = self._installed_paths()
        self.tests = self._registered_tests()

    # ----- what the tree, the build and the programs say
    def _tree_files(self):
        files = []
        for root, dirs, names in os.walk(self.source):
            dirs[:] = [d for d in dirs if not d.startswith("build") and d != ".git"]
            rel = os.path.relpath(root, self.source)
            files += [os.path.normpath(os.path.join(rel, n)) for n in names]
        return files

    def _help_options(self, path):
        out = subprocess.run([path, "--help"], capture_output=True, text=True, timeout=60)
        options = set()
        for line in out.stdout.splitlines():
            # The option column only: an option named in another's text does not count.
            m = re.match(r"^\s+(?:-\w,)?(--[a-z0-9][a-z0-9-]*)", line)
            if m:
                options.add(m.group(1))
        if not options:
            raise SystemExit(f"{path} --help lists no options")
        return options

    def _script(self, rel):
        """A shell script's options: its usage line's and those its argument loop
        handles; another script's (a Python one): those its text names."""
        if rel not in self.script_options:
            text = open(os.path.join(self.source, rel), encoding="utf-8").read()
            options = set()
            for line in text.splitlines():
                if not text.startswith("#!/usr/bin/env bash") or re.match(r"^\s*usage=", line) or re.match(r"^\s*-[-\w|=*]*(\|[-\w=*]+)*\)", line.strip()):
                    options.update(OPTION_RE.findall(line))
            self.script_options[rel] = options
        return self.script_options[rel]

    def _installed_paths(self):
        paths = set()
        for root, _, names in os.walk(self.binary):
            if "cmake_install.cmake" not in names:
                continue
            text = open(os.path.join(root, "cmake_install.cmake"), encoding="utf-8").read()
            for m in re.finditer(r'file\(INSTALL DESTINATION "\$\{CMAKE_INSTALL_PREFIX\}/([^"]+)"[^)]*?FILES ([^)]*)\)', text):
                dest = m.group(1)
                for f in re.findall(r'"([^"]+)"', m.group(2)):
                    paths.add(f"{dest}/{os.path.basename(f)}")
        if not paths:
            raise SystemExit(f"no install rules found below {self.binary}")
        return paths

    def _registered_tests(self):
        tests = set()
        for rel in self.tree_files:
            if os.path.basename(rel) == "CMakeLists.txt" or rel.endswith(".cmake"):
                text = open(os.path.join(self.source, rel), encoding="utf-8", errors="replace").read()
                tests.update(re.findall(r"orv_add_test\(\s*([\w-]+)", text))
                tests.update(re.findall(r"add_test\(\s*NAME\s+([\w-]+)", text))
                for target in re.findall(r"orv_add_fuzz_target\(\s*([\w-]+)", text):
                    tests.update((f"{target}_fuzz", f"{target}_seed_replay"))
        return tests

    def _sources_mention(self, folder, word):
        """Whether any source file in folder or a parent up to its top folder names word."""
        while folder and folder != ".":
            for rel in self.tree_files:
                if os.path.dirname(rel) == folder and rel.endswith(SOURCE_SUFFIXES):
                    if word in open(os.path.join(self.source, rel), encoding="utf-8", errors="replace").read():
                        return True
            folder = os.path.dirname(folder)
        return False

    # ----- the checks
    def fail(self, where, span, reason):
        self.failures.append(f"{where}: `{span}`: {reason}")

    def command_of(self, words):
        """The program a command's words start with: ('program', name), ('script', path),
        ('built', source folder, name) or None."""
        while words and (words[0] in WRAPPERS or re.match(r"^[A-Z_][A-Z0-9_]*=", words[0])):
            words = words[1:]
        if not words:
            return None
        first = words[0].rstrip(":")
        base = os.path.basename(first)
        if base in PROGRAMS and (first == base or "/" in first):
            return ("program", base)
        if first.startswith(("scripts/", "bench/")) and os.access(os.path.join(self.source, first), os.X_OK) \
                and os.path.isfile(os.path.join(self.source, first)):
            return ("script", first)
        if first.startswith(BUILD_ROOTS) and first.count("/") >= 2 and not first.endswith("/"):
            rest = first.split("/", 1)[1]
            return ("built", os.path.dirname(rest), os.path.basename(rest))
        return None

    def check_options(self, where, span, command, options):
        for option in options:
            if command[0] == "program":
                known = self.program_options.get(command[1])
                if known is None:
                    continue  # not built in this build (the emulator without umockdev)
                if option not in known:
                    self.fail(where, span, f"{option} is not an option of {command[1]} (its --help)")
            elif command[0] == "script":
                if option not in self._script(command[1]):
                    self.fail(where, span, f"{option} is not an option of {command[1]} (its usage line and options)")
            elif command[0] == "built":
                if not self._sources_mention(command[1], option):
                    self.fail(where, span, f"{option} is named by no source of {command[1]}/ (the program of {command[2]})")

    def check_path(self, where, span, path):
        if path in ALLOWED:
            holder, word = ALLOWED[path]
            if word not in open(os.path.join(self.source, holder), encoding="utf-8").read():
                self.fail(where, span, f"{holder} no longer names {word}")
            return
        for prefix in INSTALL_PREFIXES:
            if path.startswith(prefix) and path[len(prefix):].startswith(INSTALL_ROOTS):
                path = path[len(prefix):]
                break
        else:
            if path.startswith("/"):
                return  # a system path (/run, /etc, /dev ...): not ours to find
        clean = path.rstrip("/")
        # A placeholder (<file>, N, *) ends what can be checked.
        parts = []
        for part in clean.split("/"):
            if re.search(r"[<>*\[\]{}]|^(N|X|BBB|DDD|DIR)$", part):
                break
            parts.append(part)
        clean = "/".join(parts)
        if not clean:
            return
        if path.startswith(INSTALL_ROOTS):
            if not any(p == clean or p.startswith(clean + "/") for p in self.installed):
                self.fail(where, span, "no install rule installs it")
        elif path.startswith(BUILD_ROOTS):
            rest = clean.split("/", 1)[1] if "/" in clean else ""
            if not rest:
                return
            folder, name = os.path.dirname(rest), os.path.basename(rest)
            if os.path.isdir(os.path.join(self.source, rest)) or os.path.exists(os.path.join(self.binary, rest)):
                return
            if not os.path.isdir(os.path.join(self.source, folder)):
                self.fail(where, span, f"{folder}/ is not a folder of the tree")
            elif not self._cmake_names(folder, name) and name not in self.tests:
                self.fail(where, span, f"{name} is no target of {folder}/")
        elif path.startswith(TREE_ROOTS) or clean in ("CMakeLists.txt", "README.md"):
            if not os.path.exists(os.path.join(self.source, clean)):
                self.fail(where, span, "no such file or folder in the tree")
        elif "/" in clean and clean.endswith(SOURCE_SUFFIXES) and " " not in clean:
            if not any(f == clean or f.endswith("/" + clean) for f in self.tree_files):
                self.fail(where, span, "no file of the tree ends so")

    def _cmake_names(self, folder, name):
        while folder and folder != ".":
            cmake = os.path.join(self.source, folder, "CMakeLists.txt")
            if os.path.exists(cmake) and re.search(rf"(?<![\w-]){re.escape(name)}(?![\w-])", open(cmake).read()):
                return True
            folder = os.path.dirname(folder)
        return False

    def check_span(self, where, span, context, before):
        words = span.split()
        if not words:
            return context
        command = self.command_of(words)
        if command:
            context = command
            self.check_options(where, span, command, OPTION_RE.findall(span))
        elif context and OPTION_RE.match(words[0]):
            self.check_options(where, span, context, [OPTION_RE.match(words[0]).group(1)])
        first = words[0].rstrip(":;,")
        if command and command[0] == "program" and "/" not in first:
            pass
        elif re.match(r"^[\w.$/-]*/", first) or first in ("CMakeLists.txt", "README.md"):
            self.check_path(where, span, first)
        for word in words:
            m = re.match(r"^(ORV_[A-Z0-9_]+)(=|$)", word)
            if m and not self._code_mentions(m.group(1)) and not self._code_mentions(m.group(1).replace("_U3V_", "_{}_", 1)):
                self.fail(where, span, f"{m.group(1)} is read nowhere in the code")
            m = re.match(r"^-D(ORV_[A-Z0-9_]+)=", word)
            if m and not self._build_mentions(m.group(1)):
                self.fail(where, span, f"{m.group(1)} is no option of the build")
        if re.fullmatch(r"[a-z0-9_]+_(test|fuzz)", span) or (re.fullmatch(r"[a-z0-9_]+", span) and before.endswith("test ")):
            if span not in self.tests:
                self.fail(where, span, "no test of this name is registered")
        return context

    def _code_mentions(self, word):
        """Whether the code or the build reads word (not as the start of a longer name)."""
        pattern = re.compile(re.escape(word) + r"(?![A-Z0-9_])")
        return any(
            (rel.startswith(("src/", "libs/", "tools/", "scripts/", "cmake/", "tests/support/", "bench/")) or rel == "CMakeLists.txt")
            and pattern.search(open(os.path.join(self.source, rel), encoding="utf-8", errors="replace").read())
            for rel in self.tree_files if rel.endswith(SOURCE_SUFFIXES) or rel.startswith("scripts/"))

    def _build_mentions(self, word):
        return any(
            (os.path.basename(rel) == "CMakeLists.txt" or rel.endswith(".cmake"))
            and word in open(os.path.join(self.source, rel), encoding="utf-8").read()
            for rel in self.tree_files if not rel.startswith("tests/"))

    def first_command(self, text):
        """The first command a piece of a document names, in code font or a code block."""
        for m in re.finditer(r"`([^`\n]+)`|^```\w*\n(.*)$", text, re.M):
            command = self.command_of((m.group(1) or m.group(2) or "").split())
            if command:
                return command
        return None

    def check_document(self, path, shown):
        text = open(path, encoding="utf-8").read()
        lines = text.splitlines()
        # A lone --option belongs to the command named before it in its
        # paragraph (a line), else to the document's own (named in its title
        # or opening paragraph), else to the first command of its section.
        sections = re.split(r"^(?=## )", text, flags=re.M)
        document_command = self.first_command(sections[0])
        section_command = {}
        number = 1
        for section in sections:
            command = document_command or self.first_command(section)
            for _ in section.splitlines():
                section_command[number] = command
                number += 1
        in_block = False
        block_line = ""
        for number, line in enumerate(lines, 1):
            where = f"{shown}:{number}"
            context = section_command.get(number, document_command)
            if line.startswith("#"):
                continue
            if line.startswith("```"):
                in_block = not in_block
                continue
            if in_block:
                block_line += line.split(" #")[0].rstrip()
                if block_line.endswith("\\"):
                    block_line = block_line[:-1] + " "
                    continue
                context = self.check_span(where, block_line.strip(), context, "")
                block_line = ""
                continue
            for m in re.finditer(r"`([^`]+)`", line):
                context = self.check_span(where, m.group(1).strip(), context, line[:m.start()])
            for m in re.finditer(r"\]\(([^)#:]+)(#[^)]*)?\)", line):
                target = os.path.normpath(os.path.join(os.path.dirname(path), m.group(1)))
                if not os.path.exists(target):
                    self.fail(where, m.group(1), "the link leads to no file")


def main():
    parser = argparse.ArgumentParser(description="Checks what the documents name against the tree and the build.")
    parser.add_argument("--source", required=True)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--program", action="append", default=[], help="NAME=PATH of a built program")
    parser.add_argument("--documents", nargs="*", help="documents to check (default: README.md and docs/*.md)")
    parser.add_argument("--expect-problems", type=int,
                        help="succeed only with exactly this many problems (the check of the checker)")
    args = parser.parse_args()
    programs = dict(p.split("=", 1) for p in args.program)
    checker = Checker(os.path.abspath(args.source), os.path.abspath(args.binary), programs)
    source = checker.source
    documents = args.documents
    if documents is None:
        docs = sorted(f"docs/{n}" for n in os.listdir(os.path.join(source, "docs")) if n.endswith(".md"))
        readme = open(os.path.join(source, "README.md"), encoding="utf-8").read()
        for doc in docs:
            if f"]({doc})" not in readme:
                checker.fail("README.md", doc, "the README does not list this document")
        documents = [os.path.join(source, d) for d in ["README.md"] + docs]
    for doc in documents:
        checker.check_document(doc, os.path.relpath(doc, source))
    for failure in checker.failures:
        print(failure)
    missing = [p for p in PROGRAMS if p not in programs]
    if missing:
        print(f"note: not built here, so their options are not checked: {', '.join(missing)}")
    print(f"{len(documents)} documents checked, {len(checker.failures)} problems")
    if args.expect_problems is not None:
        return 0 if len(checker.failures) == args.expect_problems else 1
    return 1 if checker.failures else 0


if __name__ == "__main__":
    sys.exit(main())
