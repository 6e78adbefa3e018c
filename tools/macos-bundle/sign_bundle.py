#!/usr/bin/env python3
"""Signs an application bundle from the inside out, then verifies it.

The nested code first (every library in Contents/Frameworks, then every
executable in Contents/MacOS other than the bundle's own program), the
bundle last: a bundle's signature seals its nested code's signatures, so
signing a nested file after the bundle breaks the bundle's seal. No
--deep: it would sign nested code with the bundle's options.

The identity is --identity, else $SAYVEL_SIGN_IDENTITY, else "-" (ad hoc).
macOS files the permissions a user grants (Input Monitoring,
Accessibility, the microphone) under the code's signing identity: a
Developer ID keeps them across updates; an ad hoc signature is a new
identity at every build, so every update asks for them again. A Developer
ID signature gets the hardened runtime and a secure time stamp, as
notarisation requires, and the bundle's program the entitlements it needs
under that runtime (the microphone).

Usage: sign_bundle.py APP [--identity ID] [--entitlements FILE]
codesign is taken from $CODESIGN, or from PATH.
"""
import argparse
import os
import plistlib
import subprocess
import sys
from pathlib import Path


def codesign(*args):
    cmd = [os.environ.get("CODESIGN") or "codesign", *map(str, args)]
    print("+ " + " ".join(cmd))
    subprocess.run(cmd, check=True)


def nested_code(app):
    contents = app / "Contents"
    program = plistlib.loads((contents / "Info.plist").read_bytes())["CFBundleExecutable"]
    frameworks = contents / "Frameworks"
    libraries = sorted(frameworks.iterdir()) if frameworks.is_dir() else []
    helpers = sorted(p for p in (contents / "MacOS").iterdir()
                     if p.is_file() and p.name != program)
    return libraries + helpers


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("app", type=Path)
    parser.add_argument("--identity")
    parser.add_argument("--entitlements", type=Path)
    args = parser.parse_args()
    identity = args.identity or os.environ.get("SAYVEL_SIGN_IDENTITY") or "-"
    options = [] if identity == "-" else ["--options", "runtime", "--timestamp"]
    try:
        for path in nested_code(args.app):
            codesign("--force", "--sign", identity, *options, path)
        bundle_options = list(options)
        if identity != "-" and args.entitlements:
            bundle_options += ["--entitlements", args.entitlements]
        codesign("--force", "--sign", identity, *bundle_options, args.app)
        codesign("--verify", "--deep", "--strict", "--verbose=2", args.app)
    except subprocess.CalledProcessError as e:
        print(f"codesign failed: {' '.join(map(str, e.cmd))}", file=sys.stderr)
        return 1
    print("ad hoc signature: the permissions are asked for again after every update"
          if identity == "-" else f"signed by {identity}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
