#!/usr/bin/env python3
"""The bundle tools that the hosted macOS workflow runs (tools/macos-bundle/),
run here with stand-ins for otool, install_name_tool and codesign:

- bundle_libraries.py on a bundle made from fixtures/otool-L.txt: each
  block becomes a stand-in Mach-O file (a JSON record of its install name
  and references, which the stand-in tools read and rewrite), each "link"
  line a symbolic link, under a scratch folder in place of /opt/homebrew.
  Afterwards exactly the four libraries are in Contents/Frameworks, each
  with its bundle id, and no file of the bundle loads from the prefix.
- sign_bundle.py, ad hoc and with an identity: every nested file is signed
  before the bundle, nothing with --deep, the bundle verified last; the
  hardened runtime and the entitlements only with an identity.

Usage: test_bundle_tools.py FIXTURE [--bundle-libraries SCRIPT] [--sign SCRIPT]
Prints one line per fault and exits 1 when there is any.
"""
import argparse
import json
import os
import plistlib
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
BUNDLE_TOOLS = HERE.parent / "macos-bundle"
PREFIX = "/opt/homebrew"
EXPECTED_COPIES = {"libportaudio.2.dylib", "libFLAC.14.dylib", "libopus.0.dylib",
                   "libogg.0.dylib"}

FAKE_OTOOL = r'''#!/usr/bin/env python3
import json, sys
flag, path = sys.argv[1], sys.argv[2]
record = json.load(open(path))
print(path + ":")
if flag == "-D":
    if record["id"]:
        print(record["id"])
else:
    for name in ([record["id"]] if record["id"] else []) + record["deps"]:
        print("\t" + name + " (compatibility version 1.0.0, current version 1.0.0)")
'''
FAKE_INSTALL_NAME_TOOL = r'''#!/usr/bin/env python3
import json, sys
args, path = sys.argv[1:-1], sys.argv[-1]
record = json.load(open(path))
if args[0] == "-id":
    if not record["id"]:
        sys.exit("install_name_tool: -id on an executable: " + path)
    record["id"] = args[1]
elif args[0] == "-change":
    record["deps"] = [args[2] if d == args[1] else d for d in record["deps"]]
else:
    sys.exit("install_name_tool: unexpected " + " ".join(args))
json.dump(record, open(path, "w"))
'''
FAKE_CODESIGN = r'''#!/usr/bin/env python3
import json, os, sys
with open(os.environ["CODESIGN_LOG"], "a") as log:
    log.write(json.dumps(sys.argv[1:]) + "\n")
'''


def write_tool(folder, name, text):
    path = folder / name
    path.write_text(text)
    path.chmod(0o755)
    return path


def parse_fixture(text):
    blocks, links, current = {}, [], None
    for line in text.splitlines():
        if line.startswith("# link "):
            src, _, dst = line[len("# link "):].partition(" -> ")
            links.append((src, dst))
        elif line.startswith("#") or not line.strip():
            continue
        elif not line.startswith("\t"):
            current = line.rstrip(":")
            blocks[current] = []
        else:
            blocks[current].append(line.strip().split(" (compatibility version")[0])
    return blocks, links


def make_bundle(root, blocks, links):
    """The bundle and the prefix under `root`; names under /opt/homebrew
    are moved there."""
    prefix = str(root / "homebrew")

    def moved(name):
        return prefix + name[len(PREFIX):] if name.startswith(PREFIX + "/") else name

    for path, refs in blocks.items():
        refs = [moved(r) for r in refs]
        is_library = not path.startswith("Sayvel.app/")
        file = Path(moved(path)) if is_library else root / path
        file.parent.mkdir(parents=True, exist_ok=True)
        record = {"id": refs[0], "deps": refs[1:]} if is_library else {"id": None, "deps": refs}
        file.write_text(json.dumps(record))
        file.chmod(0o555 if not is_library else 0o444)  # Homebrew's are read-only
    for src, dst in links:
        link = Path(moved(src))
        link.parent.mkdir(parents=True, exist_ok=True)
        link.symlink_to(os.path.relpath(moved(dst), link.parent))
    contents = root / "Sayvel.app" / "Contents"
    (contents / "Info.plist").write_bytes(plistlib.dumps({"CFBundleExecutable": "sayvel"}))
    return root / "Sayvel.app", prefix


def check_libraries(script, fixture, work, env):
    blocks, links = parse_fixture(fixture.read_text())
    app, prefix = make_bundle(work, blocks, links)
    done = subprocess.run([sys.executable, str(script), str(app), "--prefix", prefix], env=env,
                          capture_output=True, text=True)
    if done.returncode != 0:
        return [f"bundle_libraries.py failed: {done.stderr.strip()}"], app
    faults = []
    frameworks = app / "Contents" / "Frameworks"
    copies = {p.name for p in frameworks.iterdir()}
    if copies != EXPECTED_COPIES:
        faults.append(f"copied {sorted(copies)}, not {sorted(EXPECTED_COPIES)}")
    files = sorted((app / "Contents" / "MacOS").iterdir()) + sorted(frameworks.iterdir())
    for path in files:
        record = json.loads(path.read_text())
        if path.parent == frameworks and record["id"] != "@executable_path/../Frameworks/" + path.name:
            faults.append(f"Frameworks/{path.name} has the id {record['id']}")
        for dep in record["deps"]:
            if dep.startswith(prefix):
                faults.append(f"{path.name} still loads {dep} (the check passed it)")
            elif dep.startswith("@executable_path/../Frameworks/") and \
                    dep.rsplit("/", 1)[1] not in copies:
                faults.append(f"{path.name} loads {dep}, which is not in the bundle")
    # The system's references stay as they were.
    dialog = json.loads((app / "Contents" / "MacOS" / "sayvel-dialog").read_text())
    if dialog["deps"] != blocks["Sayvel.app/Contents/MacOS/sayvel-dialog"]:
        faults.append(f"sayvel-dialog's system references were changed: {dialog['deps']}")
    return faults, app


def check_signing(script, app, work, env):
    faults = []
    for identity in ("-", "Developer ID Application: Example (TEAMID1234)"):
        log = work / f"codesign-{len(identity)}.log"
        run_env = dict(env, CODESIGN_LOG=str(log))
        run_env.pop("SAYVEL_SIGN_IDENTITY", None)
        if identity != "-":
            run_env["SAYVEL_SIGN_IDENTITY"] = identity
        done = subprocess.run([sys.executable, str(script), str(app), "--entitlements",
                               str(work / "sayvel.entitlements")], env=run_env,
                              capture_output=True, text=True)
        if done.returncode != 0:
            faults.append(f"sign_bundle.py failed ({identity}): {done.stderr.strip()}")
            continue
        calls = [json.loads(line) for line in log.read_text().splitlines()]
        signs = [c for c in calls if "--sign" in c]
        targets = [Path(c[-1]) for c in signs]
        nested = sorted(p for p in (app / "Contents" / "Frameworks").iterdir()) + \
            [app / "Contents" / "MacOS" / "sayvel-dialog"]
        if app not in targets:
            faults.append(f"the bundle was never signed ({identity})")
            continue
        bundle_at = targets.index(app)
        for path in nested:
            if path not in targets:
                faults.append(f"{path.name} was never signed ({identity})")
            elif targets.index(path) > bundle_at:
                faults.append(f"{path.name} was signed after the bundle, which breaks its seal "
                              f"({identity})")
        if bundle_at != len(targets) - 1:
            faults.append(f"something was signed after the bundle ({identity})")
        if any("--deep" in c for c in signs):
            faults.append(f"--deep used to sign ({identity})")
        if not calls or "--verify" not in calls[-1] or Path(calls[-1][-1]) != app:
            faults.append(f"the bundle is not verified last ({identity})")
        for c in signs:
            if c[c.index("--sign") + 1] != identity:
                faults.append(f"{c[-1]} signed by {c[c.index('--sign') + 1]}, not {identity}")
            runtime = "--options" in c and c[c.index("--options") + 1] == "runtime"
            if runtime != (identity != "-"):
                faults.append(f"hardened runtime {'on' if runtime else 'off'} for {c[-1]} "
                              f"({identity})")
            if ("--entitlements" in c) != (identity != "-" and Path(c[-1]) == app):
                faults.append(f"entitlements {'given' if '--entitlements' in c else 'missing'} "
                              f"for {c[-1]} ({identity})")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("fixture", type=Path)
    parser.add_argument("--bundle-libraries", type=Path,
                        default=BUNDLE_TOOLS / "bundle_libraries.py")
    parser.add_argument("--sign", type=Path, default=BUNDLE_TOOLS / "sign_bundle.py")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        work = Path(scratch)
        bin_dir = work / "bin"
        bin_dir.mkdir()
        env = dict(os.environ,
                   OTOOL=str(write_tool(bin_dir, "otool", FAKE_OTOOL)),
                   INSTALL_NAME_TOOL=str(write_tool(bin_dir, "install_name_tool",
                                                    FAKE_INSTALL_NAME_TOOL)),
                   CODESIGN=str(write_tool(bin_dir, "codesign", FAKE_CODESIGN)))
        (work / "sayvel.entitlements").write_text("")
        faults, app = check_libraries(args.bundle_libraries, args.fixture, work, env)
        if not faults:
            faults += check_signing(args.sign, app, work, env)
    for f in faults:
        print(f, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
