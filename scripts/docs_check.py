#!/usr/bin/env python3
"""Checks that the documents and the tree agree, so that neither drifts silently.

  scripts/docs_check.py          checks README.md, docs/*.md and packaging/README.txt

The test command's format stage runs it (scripts/test.sh).

- Every path of the tree a document names in backquotes (`device/convert_pipeline.h`,
  `scripts/test.sh`, `tests/device/`) exists.
- Every link of a Markdown document to another file ([testing.md](testing.md)) leads
  to a file of the tree.
- Every command of a shell block (```sh) runs as shown, as far as can be told
  without running it: a script of the tree exists, is executable and parses
  (bash -n), and takes each --option the block gives it (the script names it); a
  preset given to cmake or ctest is one of CMakePresets.json; any other command is
  one this machine has, once the README's commands have installed what they need.
  Windows commands go in ```bat blocks, which are not checked.
- A block that follows a line <!-- file: PATH --> is that file of the tree, as it
  is (so the programs the documents show are the ones the tests build and run).
- A block that follows a line <!-- same-as: packaging/README.txt --> stands in the
  user's README.txt too, word for word (up to its indentation and line ends).

Prints each disagreement with its file and line; exits 1 if there was any.
"""
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The tree's top-level folders: a backquoted word starting with one of them is a path.
TOP = {
    ".ci", "api", "base", "bench", "bindings", "cmake", "device", "docs", "examples", "feed",
    "filter", "include", "module", "packaging", "persist", "pin", "platform", "resampler",
    "scripts", "tests", "threads", "wavsource",
}
# Words of a shell line that are no command of their own.
SHELL_WORDS = {"cd", "export", "for", "do", "done", "if", "then", "fi", "else", "time", "echo",
               "set", "source", ".", "true", "false", "test", "[", "exit", "wait", "env"}

problems = []


def problem(path, line, text):
    problems.append("%s:%d: %s" % (os.path.relpath(path, ROOT), line, text))


def presets():
    with open(os.path.join(ROOT, "CMakePresets.json")) as f:
        data = json.load(f)
    return {kind: {p["name"] for p in data.get(kind, [])}
            for kind in ("configurePresets", "buildPresets", "testPresets")}


PRESETS = presets()


def blocks(text):
    """Fenced blocks: (language, first line number, lines, the comment line before)."""
    lines = text.split("\n")
    found = []
    i = 0
    while i < len(lines):
        m = re.match(r"^(\s*)```(\S*)\s*$", lines[i])
        if not m:
            i += 1
            continue
        indent, language = m.group(1), m.group(2)
        marker = ""
        for j in range(i - 1, -1, -1):
            if lines[j].strip():
                marker = lines[j].strip()
                break
        body = []
        start = i + 1
        i += 1
        while i < len(lines) and not re.match(r"^\s*```\s*$", lines[i]):
            body.append(lines[i][len(indent):] if lines[i].startswith(indent) else lines[i])
            i += 1
        found.append((language, start + 1, body, marker))
        i += 1
    return found


def check_paths(path, text):
    for number, line in enumerate(text.split("\n"), 1):
        for word in re.findall(r"`([^`\s]+)`", line):
            word = word.rstrip(".,:;)")
            first = word.split("/")[0]
            if "/" not in word or first not in TOP:
                continue
            # Placeholders and patterns stand for many paths.
            if re.search(r"[<>*{}$]|\.\.\.", word):
                continue
            target = re.sub(r":\d+(-\d+)?$", "", word)
            if not os.path.exists(os.path.join(ROOT, target)):
                problem(path, number, "`%s` is not in the tree" % word)


def check_links(path, text):
    for number, line in enumerate(text.split("\n"), 1):
        for target in re.findall(r"\]\(([^)\s]+)\)", line):
            target = target.split("#")[0]
            if not target or re.match(r"^[a-z]+:", target):
                continue  # a heading of the same document, or a URL
            if not os.path.exists(os.path.join(os.path.dirname(path), target)):
                problem(path, number, "the link to %s leads nowhere" % target)


def script_options(script):
    with open(script, errors="replace") as f:
        return f.read()


def check_command(path, number, words):
    while words and re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", words[0]):
        words = words[1:]
    if not words:
        return
    command = words[0]
    if command in SHELL_WORDS or command.startswith("$"):
        return
    if command in ("bash", "sh") and len(words) > 1:
        words = words[1:]
        command = words[0]
    if "/" in command:
        target = os.path.normpath(os.path.join(ROOT, command))
        if not target.startswith(ROOT) or command.startswith("build/") or "/build/" in command:
            return  # what a build makes, or outside the tree
        if not os.path.isfile(target):
            problem(path, number, "%s is not in the tree" % command)
            return
        if not os.access(target, os.X_OK) and words[0] == command:
            problem(path, number, "%s is not executable" % command)
        if target.endswith(".sh"):
            parsed = subprocess.run(["bash", "-n", target], capture_output=True, text=True)
            if parsed.returncode != 0:
                problem(path, number, "%s does not parse: %s" % (command, parsed.stderr.strip()))
        text = script_options(target)
        for word in words[1:]:
            option = word.split("=")[0]
            if option.startswith("--") and option not in text:
                problem(path, number, "%s takes no %s" % (command, option))
        return
    if command in ("cmake", "ctest"):
        kinds = {"cmake": "configurePresets", "ctest": "testPresets"}
        kind = kinds[command]
        if "--build" in words:
            kind = "buildPresets"
        for i, word in enumerate(words):
            name = None
            if word == "--preset" and i + 1 < len(words):
                name = words[i + 1]
            elif word.startswith("--preset="):
                name = word.split("=", 1)[1]
            if name and not re.search(r"[<>|$]", name) and name not in PRESETS[kind]:
                problem(path, number, "%s has no preset %s" % (command, name))
    if shutil.which(command) is None:
        problem(path, number, "%s: no such command on this machine" % command)


def logical_lines(body, start):
    """The block's commands: continuation lines joined, comments and prompts left out."""
    joined, first = "", None
    for offset, line in enumerate(body):
        if first is None:
            first = start + offset
        if line.rstrip().endswith("\\"):
            joined += line.rstrip()[:-1] + " "
            continue
        joined += line
        yield first, joined
        joined, first = "", None
    if joined:
        yield first, joined


def check_shell(path, start, body):
    for number, line in logical_lines(body, start):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        try:
            words = shlex.split(line, comments=True)
        except ValueError as e:
            problem(path, number, "does not parse as a shell line: %s" % e)
            continue
        command = []
        for word in words + [";"]:
            if word in ("&&", "||", ";", "|", "&"):
                check_command(path, number, command)
                command = []
            else:
                command.append(word)


def normalised(lines):
    lines = [l.rstrip() for l in lines]
    while lines and not lines[0]:
        lines.pop(0)
    while lines and not lines[-1]:
        lines.pop()
    indent = min((len(l) - len(l.lstrip()) for l in lines if l), default=0)
    return [l[indent:] for l in lines]


def check_file(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    check_paths(path, text)
    if not path.endswith(".md"):
        return
    check_links(path, text)
    with open(os.path.join(ROOT, "packaging", "README.txt"), encoding="utf-8") as f:
        user = [l.strip() for l in f.read().replace("\r", "").split("\n")]
    for language, start, body, marker in blocks(text):
        if language in ("sh", "bash", "console"):
            check_shell(path, start, body)
        m = re.match(r"<!--\s*file:\s*(\S+)\s*-->", marker)
        if m:
            target = os.path.join(ROOT, m.group(1))
            if not os.path.isfile(target):
                problem(path, start - 1, "%s is not in the tree" % m.group(1))
            else:
                with open(target, encoding="utf-8") as f:
                    if normalised(f.read().split("\n")) != normalised(body):
                        problem(path, start, "the block is not %s as it is" % m.group(1))
        if re.match(r"<!--\s*same-as:\s*packaging/README\.txt\s*-->", marker):
            # Each line of the block, in the same order, in one stretch of README.txt
            # (each line's indentation aside).
            block = [l.strip() for l in normalised(body)]
            if not any(user[i:i + len(block)] == block for i in range(len(user))):
                problem(path, start, "the block is not in packaging/README.txt word for word")


def main():
    files = [os.path.join(ROOT, "README.md"), os.path.join(ROOT, "packaging", "README.txt")]
    docs = os.path.join(ROOT, "docs")
    if os.path.isdir(docs):
        files += sorted(os.path.join(docs, f) for f in os.listdir(docs) if f.endswith(".md"))
    for path in files:
        check_file(path)
    for p in problems:
        print(p)
    print("docs_check: %d files, %s" % (len(files), "%d disagreements" % len(problems)
                                         if problems else "they agree with the tree"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
