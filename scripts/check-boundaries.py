#!/usr/bin/env python3
"""Checks that each folder uses the others only through their CMake targets.

A folder is a top-level folder (core/, pelodesk/, ...) or a tools/<name>
folder. The check fails (exit 1, one line per finding) when a folder's CMake
files
  - name a path outside the folder ("../", ${CMAKE_SOURCE_DIR}/...,
    ${PROJECT_SOURCE_DIR}/...), e.g. to add another folder's include path or
    to compile another folder's source;
  - change a target that another folder defines (target_sources,
    target_include_directories, target_link_libraries, set_target_properties,
    ...), as a folder patching another's program would;
and when a source file includes a header of another folder by a relative
path ("../"). The root CMakeLists.txt and cmake/ (the project-wide helpers)
may name folders. Run from anywhere: scripts/check-boundaries.py [TOP]
"""

import os
import re
import sys

TOP = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
SKIP_DIRS = {".git", "build", ".cache"}
MODIFIERS = (
    "target_sources",
    "target_include_directories",
    "target_link_libraries",
    "target_link_options",
    "target_link_directories",
    "target_compile_definitions",
    "target_compile_options",
    "target_compile_features",
    "target_precompile_headers",
    "set_target_properties",
    "add_dependencies",
)
# The functions of cmake/Orvalis.cmake that define a target: name -> prefix.
DEFINERS = {"orvalis_add_gtest": "", "orvalis_add_fuzz": "fuzz_", "orvalis_add_bench": "bench_"}


def folder_of(rel):
    parts = rel.split("/")
    if len(parts) < 2:
        return ""  # the root
    if parts[0] == "tools" and len(parts) > 2:
        return "tools/" + parts[1]
    return parts[0]


def walk(suffixes):
    for root, dirs, files in os.walk(TOP):
        dirs[:] = [d for d in dirs if d not in SKIP_DIRS and not d.startswith("build")]
        for name in files:
            if name == "CMakeLists.txt" and "CMakeLists.txt" in suffixes or name.endswith(tuple(suffixes)):
                path = os.path.join(root, name)
                yield os.path.relpath(path, TOP)


def strip_comments(text):
    return "\n".join(re.sub(r"(^|\s)#.*$", "", line) for line in text.splitlines())


def commands(text):
    """(line number, command name, argument text) of each command call."""
    for m in re.finditer(r"(?m)^[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*\(", text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        yield text.count("\n", 0, m.start()) + 1, m.group(1).lower(), text[m.end() : i - 1]


def main():
    findings = []
    cmake_files = [f for f in walk(["CMakeLists.txt", ".cmake"]) if not f.startswith("cmake/")]
    defined = {}  # target -> folder
    calls = []
    for rel in cmake_files:
        text = strip_comments(open(os.path.join(TOP, rel), encoding="utf-8").read())
        folder = folder_of(rel)
        for line, name, args in commands(text):
            words = args.split()
            calls.append((rel, folder, line, name, words, args))
            if name in ("add_library", "add_executable") and words and not words[0].startswith("$"):
                defined[words[0]] = folder
            elif name in DEFINERS and "NAME" in words:
                target = words[words.index("NAME") + 1]
                if not target.startswith("$"):
                    defined[DEFINERS[name] + target] = folder

    for rel, folder, line, name, words, args in calls:
        if folder == "":
            continue
        where = f"{rel}:{line}"
        if re.search(r"(^|[/\s\"'])\.\./", args):
            findings.append(f"{where}: {name}() names a path outside {folder}/ (\"../\")")
        if re.search(r"\$\{(CMAKE_SOURCE_DIR|PROJECT_SOURCE_DIR|CMAKE_HOME_DIRECTORY|Orvalis_SOURCE_DIR)\}", args):
            findings.append(f"{where}: {name}() names a path from the top of the tree; link the owning folder's target")
        if name in MODIFIERS or (name == "set_property" and words[:1] == ["TARGET"]):
            targets = words[1:2] if name == "set_property" else words[:1]
            if name == "set_target_properties":
                targets = words[: words.index("PROPERTIES")] if "PROPERTIES" in words else words[:1]
            for target in targets:
                owner = defined.get(target)
                if owner is not None and owner != folder:
                    findings.append(f"{where}: {name}({target} ...) changes a target of {owner}/ from {folder}/")

    for rel in walk([".c", ".cpp", ".h", ".hpp"]):
        for number, text in enumerate(open(os.path.join(TOP, rel), encoding="utf-8", errors="replace"), 1):
            m = re.match(r'\s*#\s*include\s*"(\.\./[^"]*)"', text)
            if m:
                target = os.path.relpath(os.path.normpath(os.path.join(TOP, os.path.dirname(rel), m.group(1))), TOP)
                if folder_of(target) != folder_of(rel):
                    findings.append(f"{rel}:{number}: includes {m.group(1)} of {folder_of(target)}/; link its target")

    for finding in findings:
        print(finding)
    if findings:
        print(f"check-boundaries: {len(findings)} finding(s)", file=sys.stderr)
        return 1
    print(f"check-boundaries: {len(cmake_files)} CMake files, {len(defined)} targets, no folder reaches into another")
    return 0


if __name__ == "__main__":
    sys.exit(main())
