#!/usr/bin/env python3
"""Makes an application bundle carry the libraries it loads from a package
manager's prefix (Homebrew's /opt/homebrew or /usr/local), so that it runs
on a Mac without them: every such library that an executable in
Contents/MacOS loads is copied into Contents/Frameworks, and so is every
such library that a copy loads in turn (libFLAC loads libogg), walked until
none is left. Each copy's own name becomes @executable_path/../Frameworks/
<name>, and every reference to it, in the executables and in the other
copies, is rewritten to that name. Then every file of the bundle is read
again: a reference into a prefix that is left is a fault.

Run on a Mac after the bundle is built and before it is signed (signing
covers the rewritten files). The Debian check runs it with stand-ins for
otool and install_name_tool against a recorded `otool -L` fixture
(tools/macos-check/test_bundle_tools.py).

Usage: bundle_libraries.py APP [--prefix DIR]...
otool and install_name_tool are taken from $OTOOL and $INSTALL_NAME_TOOL,
or from PATH. Prints what it copied; exits 1 with a line per fault.
"""
import argparse
import os
import shutil
import stat
import subprocess
import sys
from pathlib import Path

DEFAULT_PREFIXES = ["/opt/homebrew", "/usr/local"]
FRAMEWORKS_NAME = "@executable_path/../Frameworks/"


def tool(name, env_name):
    return os.environ.get(env_name) or name


def run(args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def references(path):
    """The install names that `path` loads (otool -L), its own id included
    for a library."""
    lines = run([tool("otool", "OTOOL"), "-L", str(path)]).splitlines()[1:]
    return [line.strip().split(" (compatibility version")[0] for line in lines if line.strip()]


def own_id(path):
    lines = run([tool("otool", "OTOOL"), "-D", str(path)]).splitlines()[1:]
    return lines[0].strip() if lines else None


def install_name_tool(*args):
    run([tool("install_name_tool", "INSTALL_NAME_TOOL"), *map(str, args)])


def under(name, prefixes):
    return any(name == p or name.startswith(p.rstrip("/") + "/") for p in prefixes)


def bundle_libraries(app, prefixes):
    contents = app / "Contents"
    frameworks = contents / "Frameworks"
    frameworks.mkdir(parents=True, exist_ok=True)
    executables = sorted(p for p in (contents / "MacOS").iterdir()
                         if p.is_file() and os.access(p, os.X_OK))
    if not executables:
        return [f"no executable in {contents / 'MacOS'}"]
    faults = []
    copied = {}  # file name in Frameworks -> the library it was copied from
    queue = list(executables)
    while queue:
        current = queue.pop(0)
        ident = own_id(current) if current.parent == frameworks else None
        for ref in references(current):
            if ref == ident:
                continue
            if not under(ref, prefixes):
                continue  # the system's, or already the bundle's
            name = os.path.basename(ref)
            copy = frameworks / name
            real = os.path.realpath(ref)
            if name not in copied:
                shutil.copyfile(real, copy)
                copy.chmod(copy.stat().st_mode | stat.S_IWUSR | stat.S_IRUSR)
                install_name_tool("-id", FRAMEWORKS_NAME + name, copy)
                copied[name] = real
                queue.append(copy)
            elif copied[name] != real:
                faults.append(f"two libraries named {name}: {copied[name]} and {real}")
                continue
            install_name_tool("-change", ref, FRAMEWORKS_NAME + name, current)
    for name in sorted(copied):
        print(f"copied {copied[name]} -> Contents/Frameworks/{name}")
    # What is left, read again from every file of the bundle.
    for path in executables + sorted(frameworks.iterdir()):
        for ref in references(path):
            if under(ref, prefixes):
                faults.append(f"{path.relative_to(app)} still loads {ref}")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("app", type=Path)
    parser.add_argument("--prefix", action="append")
    args = parser.parse_args()
    faults = bundle_libraries(args.app, args.prefix or DEFAULT_PREFIXES)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
