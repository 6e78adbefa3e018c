#!/usr/bin/env python3
"""Checks the paths that the steps of GitHub workflows name.

The workflows cannot run here, so a step that names a script of the tree
that was renamed, or a file that no earlier step makes, would only fail on
the hosted runner. For each job, in step order:

- a path whose first component is a top-level entry of the tree (scripts/,
  tests/, packaging/, ...) must be a tracked file or folder (a pattern must
  match one), and the job must have checked the tree out before;
- any other relative path must be made by an earlier step of the job, or
  by the same step before it: a download-artifact step makes its `path`;
  mkdir, New-Item, cp, mv and Copy-Item make their destination; a step
  that runs one of the project's scripts makes build/ (the scripts' build
  folder, scripts/lib/common.sh);
- an upload-artifact step's `path` must have been made.

A path is a word with a slash or a backslash (backslashes read as
slashes); words with a variable, an expression, a scheme, a drive or a
registry hive, options, absolute paths and quoted prose (a quoted text
with a space: a message) are not paths of the tree. cmake -B makes its
build folder.

Usage: check_workflow_paths.py WORKFLOW...   (exit 1 on a finding)
       check_workflow_paths.py --self-test    (planted faults must be found)
"""

import fnmatch
import os
import re
import subprocess
import sys
import tempfile

import yaml

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

MAKERS = ("mkdir", "New-Item", "cp", "mv", "Copy-Item")
QUOTED = re.compile(r""""[^"]*"|'[^']*'""")
WORD = re.compile(r"""[^\s'"(){}\[\]|;&<>,=`]+""")


def tracked_paths(root):
    files = subprocess.run(
        ["git", "-C", root, "ls-files", "-co", "--exclude-standard"],
        check=True,
        capture_output=True,
        text=True,
    ).stdout.split()
    paths = set()
    for f in files:
        parts = f.split("/")
        for i in range(1, len(parts) + 1):
            paths.add("/".join(parts[:i]))
    return paths


def clean(word):
    word = word.replace("\\", "/").strip(".,:")
    while word.startswith("./"):
        word = word[2:]
    return word.rstrip("/")


def is_candidate(word, single_ok=False):
    if not word or word.startswith(("-", "/", "$", "@", "%", "~", "*")):
        return False
    if any(mark in word for mark in ("$", "{", "}", "://", ":", "%")):
        return False
    if "/" not in word and not single_ok:
        return False
    return re.fullmatch(r"[A-Za-z0-9_.*?+/-]+", word) is not None


def words(text, single_ok=False):
    for match in WORD.finditer(text):
        raw = match.group(0)
        # A word glued to a variable ("$out/x", "$(cmd)/x") is no path of ours.
        if match.start() > 0 and text[match.start() - 1] in "$":
            continue
        word = clean(raw)
        if is_candidate(raw.replace("\\", "/").lstrip("./") or raw, single_ok) and is_candidate(
            word, single_ok
        ):
            yield word


def made_by_line(line):
    """The paths a command line makes (its destination)."""
    build_tree = re.search(r"\s-B\s+([^\s'\"]+)", line)
    if build_tree:  # cmake -B DIR
        return [clean(build_tree.group(1))]
    redirect = re.search(r">\s*([^\s'\"&|;>]+)\s*$", line)
    if redirect:  # ... >FILE
        return [clean(redirect.group(1))]
    stripped = line.strip()
    command = stripped.split(" ", 1)[0] if stripped else ""
    if command not in MAKERS:
        return []
    found = list(words(stripped[len(command) :], single_ok=True))
    if command in ("cp", "mv", "Copy-Item"):
        return found[-1:]
    return found


def matches(made, path):
    """Whether the made path `made` (components, with globs) is `path`, a
    parent of it (which holds it) or a child of it (which made it)."""
    return all(
        fnmatch.fnmatchcase(b, a) or fnmatch.fnmatchcase(a, b)
        for a, b in zip(made.split("/"), path.split("/"))
    )


def check_workflow(path, tracked, top_level):
    findings = []
    with open(path, encoding="utf-8") as f:
        workflow = yaml.safe_load(f)
    for job_name, job in (workflow.get("jobs") or {}).items():
        made = []
        checked_out = False

        def check(word, where, checked_out=None):
            first = word.split("/", 1)[0]
            if first in top_level:
                if not checked_out:
                    findings.append(f"{path}: {where} names {word} before the tree is checked out")
                elif not any(fnmatch.fnmatchcase(t, word) for t in tracked):
                    findings.append(f"{path}: {where} names {word}, which is not in the tree")
            elif not any(matches(m, word) for m in made):
                findings.append(f"{path}: {where} names {word}, which no earlier step makes")

        for index, step in enumerate(job.get("steps") or [], 1):
            where = f"job {job_name}, step {index} ({step.get('name') or step.get('uses')})"
            uses = step.get("uses") or ""
            given = step.get("with") or {}
            if uses.startswith("actions/checkout"):
                checked_out = True
                continue
            if uses.startswith("actions/download-artifact"):
                made.append(clean(str(given.get("path", "."))))
                continue
            if uses.startswith("actions/upload-artifact"):
                for line in str(given.get("path", "")).splitlines():
                    if line.strip():
                        check(clean(line.strip()), where, checked_out)
                continue
            run = step.get("run") or ""
            for line in run.splitlines():
                # Prose in quotes (messages) names no path.
                line = QUOTED.sub(lambda m: '""' if re.search(r"\s", m.group(0)) else m.group(0), line)
                makes = made_by_line(line)
                for word in words(line):
                    if word in makes:
                        continue
                    check(word, where, checked_out)
                made.extend(makes)
                if re.search(r"(^|[\s;&(])scripts/", line):
                    made.append("build")
    return findings


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    tracked = tracked_paths(ROOT)
    top_level = {p for p in tracked if "/" not in p}
    findings = []
    for path in argv[1:]:
        findings += check_workflow(path, tracked, top_level)
    for finding in findings:
        print(finding, file=sys.stderr)
    if findings:
        return 1
    print(f"{len(argv) - 1} workflows name only paths that exist or that an earlier step makes")
    return 0


SELF_TEST_GOOD = """
jobs:
  build:
    runs-on: ubuntu-latest
    steps:
      - uses: actions/checkout@v4
      - run: |
          scripts/setup
          mkdir -p out/logs
          cp build/mingw/sayvel.exe out/
      - uses: actions/upload-artifact@v4
        with:
          path: out
  test:
    runs-on: windows-latest
    steps:
      - uses: actions/download-artifact@v4
        with:
          path: art
      - run: Get-Content art\\\\logs\\\\x.txt; Get-Item 'HKCU:\\\\Software\\\\X'; echo $env:A/b
"""

SELF_TEST_FAULTS = {
    "a script that is not in the tree": (
        "      - uses: actions/checkout@v4\n      - run: scripts/no-such-script\n",
        "scripts/no-such-script, which is not in the tree",
    ),
    "a path of the tree before the checkout": (
        "      - run: scripts/setup\n",
        "before the tree is checked out",
    ),
    "a file no step makes": (
        "      - run: cat artifact/result.txt\n",
        "artifact/result.txt, which no earlier step makes",
    ),
    "an upload of nothing made": (
        "      - uses: actions/upload-artifact@v4\n        with:\n          path: results\n",
        "results, which no earlier step makes",
    ),
}


def self_test():
    tracked = tracked_paths(ROOT)
    top_level = {p for p in tracked if "/" not in p}
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        good = os.path.join(folder, "good.yml")
        with open(good, "w", encoding="utf-8") as f:
            f.write(SELF_TEST_GOOD)
        found = check_workflow(good, tracked, top_level)
        if found:
            failures.append(f"a good workflow was refused: {found}")
        for name, (steps, expected) in SELF_TEST_FAULTS.items():
            bad = os.path.join(folder, "bad.yml")
            with open(bad, "w", encoding="utf-8") as f:
                f.write("jobs:\n  j:\n    runs-on: ubuntu-latest\n    steps:\n" + steps)
            found = check_workflow(bad, tracked, top_level)
            if not any(expected in finding for finding in found):
                failures.append(f"{name}: not found (got {found})")
    for failure in failures:
        print(f"check_workflow_paths self-test: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
