#!/usr/bin/env python3
"""Splits a callgrind profile's instructions by who runs them, per operation.

Usage: split-instructions.py PATH_NAME OPERATIONS PROFILE SOURCE_DIR BUILD_DIR
       split-instructions.py --header

Every instruction counts for the source file it was compiled from: the driver (driver/ and the
build's generated code), the stand-in (tok/), the simulated module (sim/), the benchmark harness
(bench/, tests/ and the benchmark library). Code inlined from a header outside the repository
(the C++ library's) counts for the function it was inlined into; what has no source in the
repository counts for its shared object: the C library, or "other" (the C++ library, the loader,
code without line information).
"""

import os
import re
import sys

GROUPS = ["driver", "standin", "sim", "libc", "harness", "other"]
NAME = re.compile(r"^\((\d+)\)(?: (.*))?$")


def classify(path, source, build):
    """The group of a source file, or None when it is not one of the repository's."""
    if not path or path == "???":
        return None
    path = os.path.normpath(path)
    if path.startswith(build + os.sep):
        return "driver" if os.sep + "generated" + os.sep in path else None
    if not path.startswith(source + os.sep):
        return None
    relative = path[len(source) + 1:]
    top = relative.split(os.sep, 1)[0]
    return {"driver": "driver", "tok": "standin", "sim": "sim", "bench": "harness",
            "tests": "harness"}.get(top)


def object_group(name):
    base = os.path.basename(name or "")
    if base.startswith("libc.so") or base.startswith("libc-"):
        return "libc"
    if base.startswith("libbenchmark"):
        return "harness"
    return "other"


def split(profile, source, build):
    names = {"ob": {}, "fl": {}, "fn": {}}
    totals = dict.fromkeys(GROUPS, 0)
    current = {"ob": "", "fl": "", "fi": None}
    skip_next = False
    cache = {}

    def resolve(kind, value):
        table = names["fl" if kind in ("fl", "fi", "fe", "cfi", "cfl") else
                      "ob" if kind in ("ob", "cob") else "fn"]
        match = NAME.match(value)
        if not match:
            return value
        if match.group(2) is not None:
            table[match.group(1)] = match.group(2)
        return table.get(match.group(1), "")

    def group():
        key = (current["ob"], current["fl"], current["fi"])
        if key not in cache:
            found = classify(current["fi"], source, build) if current["fi"] else None
            if found is None:
                found = classify(current["fl"], source, build)
            if found is None:
                found = object_group(current["ob"])
            cache[key] = found
        return cache[key]

    with open(profile) as lines:
        for line in lines:
            first = line[:1]
            if first.isdigit() or first in "+-*":
                if skip_next:
                    skip_next = False
                    continue
                fields = line.split()
                if len(fields) >= 2:
                    totals[group()] += int(fields[1])
                continue
            if "=" not in line:
                continue
            kind, value = line.rstrip("\n").split("=", 1)
            if kind == "calls":
                skip_next = True
            elif kind in ("ob", "fl", "fn", "cob", "cfi", "cfl", "cfn"):
                name = resolve(kind, value)
                if kind == "ob":
                    current["ob"] = name
                elif kind == "fl":
                    current["fl"] = name
                    current["fi"] = None
            elif kind in ("fi", "fe"):
                name = resolve(kind, value)
                current["fi"] = None if name == current["fl"] else name
    return totals


def main():
    if sys.argv[1:] == ["--header"]:
        print(f"{'path (instructions per operation)':<34}" +
              "".join(f"{name:>10}" for name in ["total"] + GROUPS))
        return
    path, operations, profile, source, build = sys.argv[1:6]
    operations = int(operations)
    totals = split(profile, os.path.realpath(source), os.path.realpath(build))
    whole = sum(totals.values())
    cells = "".join(f"{value / operations:10.1f}" for value in [whole] + list(totals.values()))
    print(f"{path:<34}{cells}")


if __name__ == "__main__":
    main()
