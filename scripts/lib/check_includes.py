#!/usr/bin/env python3
"""Which folder of src/ may include which (docs/architecture.md).

Reads every C++ and Objective-C++ source and header under src/ and refuses
an include that goes against the layering: the core under the seams, the
run loops and the back-ends; the core's wings in their order; no OS folder
reaching into another OS's; no OS header in code that compiles everywhere;
no two core modules (a module is its .h and .cpp) that include each other.
Each refusal names the file and the include. It also prints the figures of
the tree: files per folder, modules that include each other, includes
against the rules.

    check_includes.py [--root DIR] [--pending KEY]...
    check_includes.py --self-test

--pending KEY lets one known refusal through while its fix is under way
elsewhere (KEY as the refusal prints it, up to its last colon:
'src/core/a/b.h includes "platform/c.h"', 'src/core/a/b and src/core/a/c
include each other'); a pending KEY that no longer occurs is itself
refused, so the list cannot go stale. --self-test plants faults in a
scratch copy of src/ and checks that each is refused.

Python standard library only.
"""

import argparse
import contextlib
import io
import os
import re
import shutil
import sys
import tempfile
from collections import Counter, defaultdict
from pathlib import Path

SOURCE_SUFFIXES = (".h", ".cpp", ".mm")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*(?:include|import)[ \t]*([<"])([^>"\n]+)[>"]', re.M)

# The core's subject wings, lowest first, and its OS wings above them all.
WINGS = ("base", "settings", "audio", "services", "dictation", "ui")
OS_WINGS = ("windows", "macos", "linux")
WING_ORDER = " < ".join(WINGS) + " < the OS wings"

# What each folder of src/ may include (besides the standard library and
# the libraries of its own); "" is src/ itself (main.cpp).
MAY_INCLUDE = {
    "core": ("core",),
    "platform": ("core", "platform"),
    "app": ("core", "platform", "app"),
    "fake": ("core", "platform", "fake"),
    "io": ("core", "io"),
    "posix": ("core", "platform", "posix"),
    "linux": ("core", "platform", "io", "posix", "linux"),
    "macos": ("core", "platform", "io", "posix", "macos"),
    "windows": ("core", "platform", "io", "windows"),
    "": ("core", "platform", "app"),
}
WHY = {
    "core": "the seams, the run loops and the back-ends sit above the core",
    "platform": "the seams sit under the run loops and the back-ends",
    "app": "the run loops call the seams, never a back-end",
    "fake": "the fake back-end stands where a real one does",
    "io": "the I/O libraries only serve the core's registries",
    "posix": "a back-end stands on the core, the seams and the I/O libraries",
    "linux": "a back-end stands on the core, the seams and the I/O libraries",
    "macos": "a back-end stands on the core, the seams and the I/O libraries",
    "windows": "a back-end stands on the core, the seams and the I/O libraries",
    "": "the program's entry only starts the app",
}

# Folders that compile on every platform, so never see an OS header.
OS_FREE = ("core", "platform", "app", "fake", "")
# OS headers by exact name (case-insensitive) and by leading folder or prefix.
OS_HEADERS = {
    "windows.h", "winsock2.h", "shellapi.h", "shlobj.h", "psapi.h", "mmsystem.h",
    "dwmapi.h", "objbase.h", "wincodec.h", "commctrl.h", "tlhelp32.h", "portaudio.h",
    "unistd.h", "fcntl.h", "poll.h", "pwd.h", "spawn.h", "pthread.h", "dlfcn.h",
}
OS_HEADER_PREFIXES = (
    "win", "Cocoa/", "AppKit/", "Foundation/", "CoreFoundation/", "ApplicationServices/",
    "Carbon/", "CoreGraphics/", "UserNotifications/", "IOKit/", "objc/", "mach-o/",
    "X11/", "gtk/", "gdk/", "glib", "gio/", "libnotify/", "libayatana-appindicator",
    "alsa/", "jack/", "pulse/", "curl/", "sys/",
)


def os_header(name):
    return name.lower() in OS_HEADERS or any(name.startswith(p) for p in OS_HEADER_PREFIXES)


def folder_of(path):
    """The top folder under src/ ("" for a file in src/ itself)."""
    parts = path.split("/")
    return parts[0] if len(parts) > 1 else ""


def wing_of(path):
    """The core wing of a core path; None when it sits in no wing folder."""
    parts = path.split("/")
    if parts[0] == "core" and len(parts) > 2:
        return parts[1]
    return None


def os_of(path):
    """Which OS a path belongs to: linux, macos, windows, posix or None."""
    folder = folder_of(path)
    if folder in OS_WINGS or folder == "posix":
        return folder
    if folder == "core" and wing_of(path) in OS_WINGS:
        return wing_of(path)
    return None


def group_of(path):
    """The folder the figures count a file under: core/<wing>, else the top folder."""
    folder = folder_of(path)
    if folder == "core":
        wing = wing_of(path)
        return f"core/{wing}" if wing else "core"
    return folder or "(src)"


def module_of(path):
    return os.path.splitext(path)[0]


def read_tree(src):
    """Every source file under `src`, relative path -> its includes [(delimiter, name)]."""
    files = {}
    for dirpath, _, names in os.walk(src):
        for name in names:
            if name.endswith(SOURCE_SUFFIXES):
                full = os.path.join(dirpath, name)
                rel = os.path.relpath(full, src).replace(os.sep, "/")
                with open(full, encoding="utf-8", errors="replace") as f:
                    files[rel] = INCLUDE.findall(f.read())
    return files


def resolve(src, files, path, delim, name):
    """The project file an include names (relative to src/), or None for a
    library or system header. Paths are written from src/ (a quoted path
    into a project folder counts even when the file is missing); a quoted
    name that is not found there is tried beside the including file."""
    if name in files or (delim == '"' and folder_of(name) and folder_of(name) in MAY_INCLUDE):
        return name
    if delim == '"':
        beside = os.path.normpath(os.path.join(os.path.dirname(path), name)).replace(os.sep, "/")
        if beside in files:
            return beside
    return None


class Check:
    """The refusals of one tree, each under a key that names the file and the
    include ("src/a.cpp includes \"b.h\"", "src/a and src/b include each
    other", "src/core/a.h is in no wing"), with the rule it breaks."""

    def __init__(self, src):
        self.files = read_tree(src)
        self.refusals = {}  # key -> (kind, why)
        self.includes = 0
        self.other_pairs = []
        edges = defaultdict(set)
        for folder in sorted({folder_of(p) for p in self.files} - set(MAY_INCLUDE)):
            self.refusals[f"src/{folder}/ is no known folder"] = (
                "placement",
                "say what it may include: MAY_INCLUDE in scripts/lib/check_includes.py")
        for path in sorted(self.files):
            if folder_of(path) == "core" and wing_of(path) not in WINGS + OS_WINGS:
                wings = ",".join(WINGS + OS_WINGS)
                self.refusals[f"src/{path} is in no wing"] = (
                    "placement", f"a core file lives in a wing folder, core/{{{wings}}}/")
            for delim, name in self.files[path]:
                written = f"{delim}{name}{'>' if delim == '<' else delim}"
                target = resolve(src, self.files, path, delim, name)
                if target is None:
                    if folder_of(path) in OS_FREE and os_header(name):
                        self.refusals[f"src/{path} includes {written}"] = (
                            "OS header", "an OS header in code that compiles on every platform "
                            "(core/, platform/, app/, fake/)")
                    continue
                self.includes += 1
                if module_of(target) != module_of(path):
                    edges[module_of(path)].add(module_of(target))
                rule, why = arrow_rule(path, target)
                if rule:
                    self.refusals[f"src/{path} includes {written}"] = (rule, why)
        for a in sorted(edges):
            for b in sorted(edges[a]):
                if a < b and a in edges.get(b, ()):
                    if folder_of(a) == "core" and folder_of(b) == "core":
                        self.refusals[f"src/{a} and src/{b} include each other"] = (
                            "pairs", "what both need belongs in a module below them, or is handed "
                            "over as an operation")
                    else:
                        self.other_pairs.append(f"{a} <-> {b}")


def arrow_rule(path, target):
    """The rule an include from `path` to `target` breaks, with why; (None, None)
    when it keeps them all."""
    here, there = folder_of(path), folder_of(target)
    os_here, os_there = os_of(path), os_of(target)
    if os_here and os_there and os_here != os_there:
        if not (os_there == "posix" and os_here in ("linux", "macos")):
            return "OS folders", (f"{os_here} code includes {os_there} code: no OS folder "
                                  f"includes another OS's (src/posix/ serves linux and macos)")
    if here not in MAY_INCLUDE:
        return None, None  # refused once for its folder
    if there not in MAY_INCLUDE[here]:
        allowed = ", ".join(f"{f}/" for f in MAY_INCLUDE[here])
        return "layers", f"{here or 'src'}/ includes only {allowed} ({WHY[here]})"
    if here == "core" and there == "core":
        w_here, w_there = wing_of(path), wing_of(target)
        if w_here in WINGS and w_there in OS_WINGS:
            return "wings", (f"the subject wing core/{w_here}/ includes the OS wing "
                             f"core/{w_there}/ ({WING_ORDER})")
        if w_here in WINGS and w_there in WINGS and WINGS.index(w_there) > WINGS.index(w_here):
            return "wings", (f"core/{w_here}/ includes the higher wing core/{w_there}/ "
                             f"({WING_ORDER})")
    return None, None


def wrap(head, items, width=100):
    """`head` and the items, joined by commas, in lines of at most `width`."""
    lines, line = [], head
    for i, item in enumerate(items):
        piece = item + ("," if i < len(items) - 1 else "")
        if len(line) + len(piece) > width and line.strip():
            lines.append(line.rstrip())
            line = "    "
        line += piece + " "
    return lines + [line.rstrip()]


def figures(check, pending_seen):
    per_folder = Counter(group_of(p) for p in check.files)
    kinds = Counter(kind for kind, _ in check.refusals.values())
    pairs, placed = kinds.pop("pairs", 0), kinds.pop("placement", 0)
    lines = [f"include rules: {len(check.files)} files in src/, "
             f"{check.includes} includes between them"]
    lines += wrap("  files per folder: ", [f"{g} {n}" for g, n in sorted(per_folder.items())])
    lines.append(f"  core modules that include each other: {pairs}")
    if check.other_pairs:
        lines += wrap(f"  other modules that include each other: {len(check.other_pairs)}: ",
                      check.other_pairs)
    lines.append(f"  includes against the rules: {sum(kinds.values())}"
                 + (" (" + ", ".join(f"{k} {n}" for k, n in sorted(kinds.items())) + ")"
                    if kinds else ""))
    if placed:
        lines.append(f"  files outside the known folders and wings: {placed}")
    if pending_seen:
        lines.append(f"  pending (fixes under way elsewhere): {pending_seen} of the above")
    return "\n".join(lines)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=str(Path(__file__).resolve().parents[2]),
                        help="the project folder (holds src/)")
    parser.add_argument("--pending", action="append", default=[], metavar="KEY")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args(argv)
    if args.self_test:
        return self_test(args.root)

    check = Check(os.path.join(args.root, "src"))
    failed = False
    pending_seen = 0
    for key in args.pending:
        if key not in check.refusals:
            print(f"pending '{key}' no longer occurs: take it off the pending list",
                  file=sys.stderr)
            failed = True
    for key, (_, why) in sorted(check.refusals.items()):
        if key in args.pending:
            pending_seen += 1
            print(f"pending: {key}: {why}")
        else:
            print(f"{key}: {why}", file=sys.stderr)
            failed = True
    print(figures(check, pending_seen))
    return 1 if failed else 0


# ---- the checker checked ----
# Each plant adds one include to one file of a scratch copy of src/ (or
# makes a file); the checker must fail, naming it. The allowed plants must
# pass: a checker that refuses everything proves nothing either. What the
# tree itself is refused for is passed as pending, so the plants are
# measured against a tree that passes.
PLANTS = [
    ("core/base/text.cpp", '#include "platform/keys.h"'),
    ("core/ui/tray_state.cpp", '#include "app/app.h"'),
    ("core/settings/paths.cpp", "#include <windows.h>"),
    ("core/macos/paste_mac.cpp", "#import <AppKit/AppKit.h>"),
    ("core/base/log.cpp", '#include "core/dictation/pipeline.h"'),
    ("core/ui/ui_text.cpp", '#include "core/windows/hotkey_win.h"'),
    ("core/linux/key_routing_x11.cpp", '#include "core/macos/paste_mac.h"'),
    ("platform/focus.h", '#include "app/app.h"'),
    ("linux/ui_gtk.cpp", '#include "windows/win32.h"'),
    ("windows/cues_win32.cpp", '#include "posix/unique_fd.h"'),
    ("macos/app_cocoa.mm", '#import "core/linux/autostart_xdg.h"'),
    ("app/app.cpp", '#include "linux/display_x11.h"'),
    ("core/audio/wav.h", '#include "core/audio/level.h"',
     "src/core/audio/level and src/core/audio/wav include each other"),
    ("core/extra.h", "", "src/core/extra.h is in no wing"),
    ("android/keys_android.cpp", "", "src/android/ is no known folder"),
]
ALLOWED = [
    ("core/ui/tray_state.cpp", '#include "core/base/log.h"'),
    ("core/macos/paste_mac.cpp", '#include "core/ui/ui_text.h"'),
    ("linux/ui_gtk.cpp", '#include "posix/unique_fd.h"'),
    ("app/app.cpp", '#include "core/linux/autostart_xdg.h"'),
]


def self_test(root):
    failures = []
    with tempfile.TemporaryDirectory(prefix="check-includes-") as scratch:
        src = os.path.join(scratch, "src")
        shutil.copytree(os.path.join(root, "src"), src, ignore=lambda folder, names: [
            n for n in names
            if not n.endswith(SOURCE_SUFFIXES) and not os.path.isdir(os.path.join(folder, n))])
        pending = [arg for key in Check(src).refusals for arg in ("--pending", key)]

        def run(*extra):
            err = io.StringIO()
            with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(err):
                status = main(["--root", scratch, *pending, *extra])
            return status, err.getvalue()

        def run_planted(path, line):
            """The checker's exit status and error output with `line` added to
            src/`path` (a new file when `line` is empty); None when it is gone."""
            full = os.path.join(src, path)
            if line and not os.path.exists(full):
                failures.append(f"src/{path} no longer exists: update the plant '{line}'")
                return None, ""
            old = open(full, encoding="utf-8").read() if line else None
            made = not os.path.isdir(os.path.dirname(full))
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write((old or "") + line + "\n")
            try:
                return run()
            finally:
                if old is None:
                    os.remove(full)
                    if made:
                        os.rmdir(os.path.dirname(full))
                else:
                    with open(full, "w", encoding="utf-8") as f:
                        f.write(old)

        for path, line, *key in PLANTS:
            include = line.split(None, 1)[1] if line else ""
            key = key[0] if key else f"src/{path} includes {include}"
            status, err = run_planted(path, line)
            if status is not None and (status == 0 or key not in err):
                failures.append(f"'{line or 'a new file'}' in src/{path} was not refused "
                                f"as '{key}' (exit status {status})\n{err}")
        for path, line in ALLOWED:
            status, err = run_planted(path, line)
            if status is not None and status != 0:
                failures.append(f"'{line}' in src/{path} keeps the rules but was refused:\n{err}")
        status, err = run("--pending", 'src/core/base/log.cpp includes "core/base/none.h"')
        if status == 0 or "no longer occurs" not in err:
            failures.append(f"a pending refusal that does not occur passed (exit status {status})")
    for failure in failures:
        print(f"check_includes self-test: {failure}", file=sys.stderr)
    if not failures:
        print(f"check_includes self-test: {len(PLANTS)} planted faults refused, "
              f"{len(ALLOWED)} includes that keep the rules let through")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
