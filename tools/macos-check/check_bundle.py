#!/usr/bin/env python3
"""What a Mac's linker and its launch services would refuse, read from the
build files on a machine without them:

- every Apple framework a src/macos/ file imports (<Framework/Header.h>) is
  linked into the target that compiles the file, by the `-framework` names
  of that target's target_link_libraries in backend.cmake (a missing one is
  an undefined symbol at the Mac's link, or a class that is nil at run
  time);
- the bundle's Info.plist.in has the keys a menu-bar agent that records
  needs: LSUIElement true (no Dock icon), NSMicrophoneUsageDescription (the
  privacy system ends a process that opens the microphone without one),
  the executable, identifier and version, and LSMinimumSystemVersion equal
  to the deployment target the check compiles for.

Usage: check_bundle.py MACOS_DIR [--backend FILE] [--plist FILE]
                        [--minimum VERSION]
Prints one line per fault and exits 1 when there is any.
"""
import argparse
import plistlib
import re
import sys
from pathlib import Path

# Include roots that are not frameworks.
NOT_FRAMEWORKS = {"objc"}


def link_lines(cmake_text):
    """target name -> the set of frameworks its target_link_libraries name."""
    out = {}
    for m in re.finditer(r"target_link_libraries\(\s*([\w-]+)([^)]*)\)", cmake_text):
        out.setdefault(m.group(1), set()).update(re.findall(r"-framework\s+(\w+)", m.group(2)))
    return out


def imported_frameworks(path):
    names = set()
    for line in path.read_text(encoding="utf-8").splitlines():
        m = re.match(r"\s*#\s*(?:import|include)\s*<([A-Z]\w*)/[\w.+]+>", line)
        if m and m.group(1) not in NOT_FRAMEWORKS:
            names.add(m.group(1))
    return names


def target_of(path):
    # The dialog runner is its own executable; everything else is the
    # back-end library (a header is compiled into that).
    if path.parent.name == "dialog" and path.suffix != ".h":
        return "sayvel-dialog"
    return "sayvel_backend"


def check_frameworks(macos_dir, backend):
    faults = []
    linked = link_lines(backend.read_text(encoding="utf-8"))
    files = sorted(p for p in macos_dir.rglob("*") if p.suffix in (".mm", ".cpp", ".h"))
    for path in files:
        target = target_of(path)
        for name in sorted(imported_frameworks(path) - linked.get(target, set())):
            faults.append(f"{path.relative_to(macos_dir.parent.parent)} imports {name}, "
                          f"which {backend.name} does not link into {target} (-framework {name})")
    return faults


def truthy(value):
    return value is True or (isinstance(value, str) and value.strip() in ("1", "YES", "true"))


def check_plist(plist, minimum):
    try:
        info = plistlib.loads(plist.read_bytes())
    except Exception as e:  # noqa: BLE001 - any parse failure is the fault
        return [f"{plist.name} is not a property list: {e}"]
    faults = []
    if not truthy(info.get("LSUIElement")):
        faults.append(f"{plist.name}: LSUIElement is not set: the program would show a Dock icon "
                      "and a menu bar of its own")
    for key, why in [
        ("NSMicrophoneUsageDescription", "the privacy system ends the process at the first "
         "recording"),
        ("CFBundleExecutable", "the bundle cannot be launched"),
        ("CFBundleIdentifier", "permissions and notifications need an identity"),
        ("CFBundleShortVersionString", "the bundle has no version"),
        ("CFBundleVersion", "the bundle has no build version"),
    ]:
        value = info.get(key)
        if not isinstance(value, str) or not value.strip():
            faults.append(f"{plist.name}: {key} is missing or empty: {why}")
    if minimum and info.get("LSMinimumSystemVersion") != minimum:
        faults.append(f"{plist.name}: LSMinimumSystemVersion is "
                      f"{info.get('LSMinimumSystemVersion')!r}, the build's deployment target "
                      f"is {minimum}")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("macos_dir", type=Path)
    parser.add_argument("--backend", type=Path)
    parser.add_argument("--plist", type=Path)
    parser.add_argument("--minimum")
    args = parser.parse_args()
    backend = args.backend or args.macos_dir / "backend.cmake"
    plist = args.plist or args.macos_dir / "Info.plist.in"
    faults = check_frameworks(args.macos_dir, backend) + check_plist(plist, args.minimum)
    for f in faults:
        print(f, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
