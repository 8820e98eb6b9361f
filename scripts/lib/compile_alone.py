#!/usr/bin/env python3
"""Checks that every source file compiled in a batch also compiles on its own.

usage: compile_alone.py BUILD_DIR [-j N]

A batched build (ORV_UNITY_BUILD) compiles 16 files as one translation unit,
so a file that uses what it does not include still compiles there when an
earlier file of its batch included it. This check runs the compiler's syntax
pass over each file of every batch of BUILD_DIR on its own, with the flags of
its batch (from BUILD_DIR/compile_commands.json), and fails when one does not
compile. Files the build compiles apart were already compiled alone.

It runs after the build (generated sources exist then), through ninja in
BUILD_DIR/compile-alone/, so a second run checks only the files whose
sources or headers changed; the compiler cache serves another build folder.
"""
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

USAGE = "usage: compile_alone.py BUILD_DIR [-j N]"
UNITY_SOURCE = re.compile(r"/CMakeFiles/(?P<target>[^/]+)\.dir/Unity/unity_\d+_(?:cxx|c)\.(?:cxx|c)$")
BATCHED_FILE = re.compile(r'^#include "(?P<path>[^"]+)"', re.MULTILINE)


def fail_usage(reason):
    print(f"{USAGE} ({reason})", file=sys.stderr)
    sys.exit(2)


def parse_arguments(argv):
    if not argv or argv[0] in ("-h", "--help"):
        if argv:
            print(USAGE)
            sys.exit(0)
        fail_usage("BUILD_DIR is missing")
    build = Path(argv[0]).resolve()
    jobs = os.cpu_count() or 1
    rest = argv[1:]
    if rest:
        if len(rest) != 2 or rest[0] != "-j" or not rest[1].isdigit() or int(rest[1]) == 0:
            fail_usage("-j takes a number above 0")
        jobs = int(rest[1])
    if not (build / "compile_commands.json").is_file():
        fail_usage(f"{build} holds no compile_commands.json: configure it first")
    return build, jobs


def alone_command(batch_command, batch_source, source, stamp, launcher):
    """The batch's compile command for `source` alone: syntax only, with a depfile."""
    arguments = shlex.split(batch_command)
    checked = []
    skip = False
    for argument in arguments:
        if skip:
            skip = False
        elif argument == "-o":
            skip = True
        elif argument == "-c":
            checked.append("-fsyntax-only")
        elif argument == batch_source:
            checked.append(source)
        else:
            checked.append(argument)
    if launcher and Path(checked[0]).name != "ccache":
        checked.insert(0, launcher)
    checked += ["-MD", "-MT", stamp, "-MF", stamp + ".d"]
    return checked


def ninja_escape(text):
    return text.replace("$", "$$").replace(" ", "$ ").replace(":", "$:")


SOURCE_ROOT = Path(__file__).resolve().parents[2]


def stamp_name(source):
    """The file's path below the source tree, so that the compile cache's key
    (which holds the stamp's name) is the same in every clone of the tree."""
    path = Path(source).resolve()
    try:
        return str(path.relative_to(SOURCE_ROOT))
    except ValueError:
        return str(path).lstrip("/")


def write_ninja_file(build, out_dir):
    entries = json.loads((build / "compile_commands.json").read_text())
    launcher = shutil.which("ccache")
    lines = [
        "rule alone",
        "  command = cd $dir && $cmd && touch $out",
        "  depfile = $out.d",
        "  deps = gcc",
        "  description = compiling alone $in",
        "",
    ]
    count = 0
    for entry in entries:
        match = UNITY_SOURCE.search(entry["file"])
        if not match:
            continue
        batch = Path(entry["file"])
        for source in BATCHED_FILE.findall(batch.read_text()):
            stamp = str(out_dir / match["target"] / (stamp_name(source) + ".ok"))
            command = alone_command(entry["command"], entry["file"], source, stamp, launcher)
            lines += [
                f"build {ninja_escape(stamp)}: alone {ninja_escape(source)}",
                f"  dir = {shlex.quote(entry['directory']).replace('$', '$$')}",
                f"  cmd = {shlex.join(command).replace('$', '$$')}",
            ]
            count += 1
    out_dir.mkdir(parents=True, exist_ok=True)
    ninja_file = out_dir / "build.ninja"
    text = "\n".join(lines) + "\n"
    if not ninja_file.exists() or ninja_file.read_text() != text:
        ninja_file.write_text(text)
    return count


def main(argv):
    build, jobs = parse_arguments(argv)
    out_dir = build / "compile-alone"
    count = write_ninja_file(build, out_dir)
    if count == 0:
        print(f"compile-alone: {build} compiles no file in a batch: nothing to check")
        return 0
    result = subprocess.run(["ninja", "-C", str(out_dir), "-k", "0", "-j", str(jobs), "--quiet"])
    if result.returncode != 0:
        print("compile-alone: the files above do not compile on their own (a batch hid what they do not include)",
              file=sys.stderr)
        return 1
    print(f"compile-alone: each of the {count} batched files of {build} compiles on its own")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
