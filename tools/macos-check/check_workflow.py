#!/usr/bin/env python3
"""What the hosted macOS workflow would trip on before it ran a step, read
here: every file of the repository that a step names (a script, a tool, a
fixture, a source) exists, and the bundle is signed only after its
libraries were copied and rewritten (install_name_tool voids a
signature). The workflow lint of the format stage checks the syntax and
the expressions.

Usage: check_workflow.py ROOT WORKFLOW
Prints one line per fault and exits 1 when there is any.
"""
import re
import sys
from pathlib import Path

import yaml

# A path into the repository, as a step writes it.
REPO_PATH = re.compile(r"(?<![\w./$-])((?:tools|scripts|src|tests|icons|packaging|cmake)/[\w./-]*\w)")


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
    for step in steps(workflow):
        run = step.get("run") or ""
        for name in sorted(set(REPO_PATH.findall(run))):
            if not (root / name).exists():
                faults.append(f"step '{step.get('name', '?')}' names {name}, which does not exist")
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
