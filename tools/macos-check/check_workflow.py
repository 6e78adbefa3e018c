#!/usr/bin/env python3
"""What the hosted macOS workflow would trip on before it ran a step, read
here: every file of the repository that a step names (a script, a tool, a
fixture, a source) exists; every file of the installed bundle that a step
names is one the build puts there (the bundle target of
src/macos/backend.cmake, or Contents/Frameworks, which the library copy
makes); and the bundle is signed only after its libraries were copied
and rewritten (install_name_tool voids a signature). The workflow lint of
the format stage checks the syntax and the expressions.

Usage: check_workflow.py ROOT WORKFLOW
Prints one line per fault and exits 1 when there is any.
"""
import re
import sys
from pathlib import Path

import yaml

# A path into the repository, as a step writes it.
REPO_PATH = re.compile(r"(?<![\w./$-])((?:tools|scripts|src|tests|icons|packaging|cmake)/[\w./-]*\w)")


BUNDLE = "build-installed/Sayvel.app"


def bundle_layout(root):
    """The paths inside Sayvel.app that the build makes, from the bundle
    target of backend.cmake (its copy commands) and its configure_file."""
    text = (root / "src/macos/backend.cmake").read_text(encoding="utf-8")
    paths = {"Contents", "Contents/Frameworks"}
    m = re.search(r"add_custom_target\(sayvel_bundle(.*?)VERBATIM", text, re.S)
    for command in (re.split(r"(?<![\w{])COMMAND\s", m.group(1))[1:] if m else []):
        words = command.split()
        if len(words) < 4 or words[0] != "${CMAKE_COMMAND}" or words[1] != "-E":
            continue
        verb, sources, dest = words[2], words[3:-1], words[-1]
        if not dest.startswith("${SAYVEL_BUNDLE}/"):
            continue
        dest = dest[len("${SAYVEL_BUNDLE}/"):].rstrip("/")
        if verb == "make_directory":
            paths.update(w[len("${SAYVEL_BUNDLE}/"):] for w in words[3:])
        elif verb == "copy":
            for src in sources:
                t = re.fullmatch(r"\$<TARGET_FILE:([\w-]+)>", src)
                paths.add(dest + "/" + (t.group(1) if t else src.rsplit("/", 1)[-1]))
        elif verb == "copy_directory" and sources:
            folder = root / sources[0].replace("${CMAKE_SOURCE_DIR}/", "")
            paths.add(dest)
            paths.update(dest + "/" + str(f.relative_to(folder)) for f in folder.rglob("*"))
    for c in re.finditer(r"configure_file\([^)]*\$\{SAYVEL_BUNDLE\}/([\w./-]+)\s*@ONLY\)", text):
        paths.add(c.group(1))
    for path in list(paths):
        parts = path.split("/")
        paths.update("/".join(parts[:i]) for i in range(1, len(parts)))
    return paths


def bundle_paths(run):
    """The paths inside the bundle that a step's script names: written out,
    or through a variable the step sets to the bundle or its Contents."""
    names = set(re.findall(re.escape(BUNDLE) + r"/([\w./-]*\w)", run))
    for var, inner in re.findall(r"^\s*(\w+)=" + re.escape(BUNDLE) + r"(/Contents)?\s*$", run, re.M):
        prefix = "Contents/" if inner else ""
        for rest in re.findall(r"\$\{?" + var + r"\}?\"?/([\w./-]*\w)", run):
            names.add(prefix + rest)
    return names


def steps(workflow):
    for job in (workflow.get("jobs") or {}).values():
        for step in job.get("steps") or []:
            yield step


def main():
    root, path = Path(sys.argv[1]), Path(sys.argv[2])
    try:
        workflow = yaml.safe_load(path.read_text(encoding="utf-8"))
    except yaml.YAMLError as e:
        print(f"{path.name} is not YAML: {e}", file=sys.stderr)
        return 1
    faults = []
    order = []
    layout = bundle_layout(root)
    for step in steps(workflow):
        run = step.get("run") or ""
        for name in sorted(set(REPO_PATH.findall(run))):
            if not (root / name).exists():
                faults.append(f"step '{step.get('name', '?')}' names {name}, which does not exist")
        for name in sorted(bundle_paths(run)):
            if name not in layout:
                faults.append(f"step '{step.get('name', '?')}' names Sayvel.app/{name}, which "
                              "the bundle does not have")
        if "bundle_libraries.py" in run:
            order.append("libraries")
        if "sign_bundle.py" in run:
            order.append("sign")
    if "libraries" in order and "sign" in order and order.index("sign") < order.index("libraries"):
        faults.append("the bundle is signed before its libraries are copied: install_name_tool "
                      "voids the signature")
    for f in faults:
        print(f, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
