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
  to the deployment target the check compiles for;
- the plist's values are the build's: CFBundleExecutable is the name of the
  program that backend.cmake copies into Contents/MacOS (launch services
  would find no executable otherwise), CFBundleIdentifier is a variable
  that backend.cmake sets to a reverse-DNS name (the identity that the
  permissions are granted to), and both versions are the project's;
- no src/macos/ file calls a method that Apple deprecated before the
  deployment target whose name lives on in its successor's selector, so
  that the compile check's poisoned names cannot see it
  (stringWithCString: without encoding:, and its kin).

Usage: check_bundle.py MACOS_DIR [--backend FILE] [--plist FILE]
                        [--source NAME=FILE] [--minimum VERSION]
                        [--project-version VERSION]
--source checks FILE in place of the src/macos/ file named NAME.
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


def program_name(backend_text):
    """The executable that the bundle target copies into Contents/MacOS first."""
    m = re.search(r"copy\s+\$<TARGET_FILE:([\w-]+)>[^\n]*\n?[^\n]*Contents/MacOS", backend_text)
    return m.group(1) if m else None


def check_values(plist, backend, project_version):
    try:
        info = plistlib.loads(plist.read_bytes())
    except Exception:  # noqa: BLE001 - check_plist reports it
        return []
    text = backend.read_text(encoding="utf-8")
    faults = []
    program = program_name(text)
    if program is None:
        faults.append(f"{backend.name}: no program is copied into Contents/MacOS")
    elif info.get("CFBundleExecutable") != program:
        faults.append(f"{plist.name}: CFBundleExecutable is {info.get('CFBundleExecutable')!r}, "
                      f"but the bundle's program is {program!r}: launch services would find no "
                      "executable")
    ident = info.get("CFBundleIdentifier", "")
    m = re.fullmatch(r"@(\w+)@", ident or "")
    value = None
    if m:
        v = re.search(r"set\(\s*" + m.group(1) + r"\s+\"([^\"]*)\"", text)
        value = v.group(1) if v else None
        if value is None:
            faults.append(f"{plist.name}: CFBundleIdentifier is {ident}, which {backend.name} "
                          "never sets")
    else:
        value = ident
    if value is not None and not re.fullmatch(r"[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+", value):
        faults.append(f"{plist.name}: CFBundleIdentifier {value!r} is not a reverse-DNS name")
    if project_version:
        for key in ("CFBundleShortVersionString", "CFBundleVersion"):
            if info.get(key) not in ("@PROJECT_VERSION@", project_version):
                faults.append(f"{plist.name}: {key} is {info.get(key)!r}, the project's version "
                              f"is {project_version}")
    return faults


# Deprecated methods whose names survive in the selectors that replace
# them: a poisoned name would refuse the successor too, so the call is
# found here. A message expression from the name to its closing bracket
# with no further selector part is the old method.
DEPRECATED_SELECTORS = [
    (r"\bstringWithCString:[^\]:]*\]", "stringWithCString: without encoding: "
     "(deprecated in 10.4; use stringWithCString:encoding: or stringWithUTF8String:)"),
    (r"\binitWithCString:[^\]:]*\]", "initWithCString: without encoding: "
     "(deprecated in 10.4; use initWithCString:encoding:)"),
    (r"\bstringWithContentsOfFile:[^\]:]*\]", "stringWithContentsOfFile: without encoding: "
     "(deprecated in 10.4; use stringWithContentsOfFile:encoding:error:)"),
]


def check_deprecated_calls(macos_dir, replaced):
    faults = []
    files = sorted(p for p in macos_dir.rglob("*") if p.suffix in (".mm", ".h"))
    for path in files:
        source = replaced.get(path.name, path)
        text = source.read_text(encoding="utf-8")
        for pattern, why in DEPRECATED_SELECTORS:
            for m in re.finditer(pattern, text):
                line = text.count("\n", 0, m.start()) + 1
                faults.append(f"{path.relative_to(macos_dir.parent.parent)}:{line}: {why}")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("macos_dir", type=Path)
    parser.add_argument("--backend", type=Path)
    parser.add_argument("--plist", type=Path)
    parser.add_argument("--source")
    parser.add_argument("--minimum")
    parser.add_argument("--project-version")
    args = parser.parse_args()
    backend = args.backend or args.macos_dir / "backend.cmake"
    plist = args.plist or args.macos_dir / "Info.plist.in"
    replaced = {}
    if args.source:
        name, _, file = args.source.partition("=")
        replaced[name] = Path(file)
    faults = (check_frameworks(args.macos_dir, backend) + check_plist(plist, args.minimum) +
              check_values(plist, backend, args.project_version) +
              check_deprecated_calls(args.macos_dir, replaced))
    for f in faults:
        print(f, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
