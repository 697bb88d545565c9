#!/usr/bin/env python3
"""Checks that the driver object is what a kernel loader expects.

Only TOK functions stay undefined; the entry is the only defined global; the static-constructor
array is five words {0, three constructors, 0}; and no section is left that a loader or a C run
time would run or allocate on its own.
"""
import argparse
import re
import subprocess
import sys

FORBIDDEN_SECTIONS = (".init_array", ".fini_array", ".ctors", ".dtors", ".tdata", ".tbss",
                      ".eh_frame", ".preinit_array")


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--readelf", default="readelf")
    parser.add_argument("object")
    args = parser.parse_args()
    errors = []

    undefined = run(args.nm, "-u", args.object).split()
    undefined = [name for name in undefined if name != "U"]
    for name in undefined:
        if not name.startswith("nZQTOK"):
            errors.append(f"undefined symbol that is not a TOK function: {name}")

    defined_globals = []
    for line in run(args.nm, "-g", "--defined-only", args.object).splitlines():
        parts = line.split()
        if parts:
            defined_globals.append(parts[-1])
    if defined_globals != ["nZQVELD200_driverEntry"]:
        errors.append(f"defined globals must be only nZQVELD200_driverEntry: {defined_globals}")

    sections = {}
    for line in run(args.readelf, "-S", "-W", args.object).splitlines():
        match = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+(\S+)\s+\S+\s+\S+\s+([0-9a-f]+)", line)
        if match:
            sections[match.group(1)] = (match.group(2), int(match.group(3), 16))
    for name in sections:
        if name in FORBIDDEN_SECTIONS or any(name.startswith(f + ".") for f in FORBIDDEN_SECTIONS):
            errors.append(f"section a loader or run time would act on: {name}")
        if sections[name][0] == "INIT_ARRAY" and name != ".zqveld_ctors":
            errors.append(f"constructor section outside the array: {name}")
    symbols = run(args.readelf, "-s", "-W", args.object)
    if re.search(r"\bTLS\b", symbols):
        errors.append("thread-local storage")

    ctors = sections.get(".zqveld_ctors")
    if ctors is None:
        errors.append("no static-constructor array (.zqveld_ctors)")
    elif ctors[1] != 40:
        errors.append(f"static-constructor array is {ctors[1]} bytes, not five words")
    else:
        relocations = run(args.readelf, "-r", "-W", args.object)
        block = relocations.split("'.rela.zqveld_ctors'")
        offsets = []
        if len(block) > 1:
            for line in block[1].split("Relocation section")[0].splitlines():
                match = re.match(r"\s*([0-9a-f]{8,16})\s+[0-9a-f]+\s+R_X86_64_64", line)
                if match:
                    offsets.append(int(match.group(1), 16))
        if offsets != [8, 16, 24]:
            errors.append(f"constructor entries at offsets {offsets}, not 8, 16 and 24")

    if errors:
        for error in errors:
            print(f"{args.object}: {error}")
        return 1
    print(f"{args.object}: {len(undefined)} TOK functions undefined, one entry, "
          "constructor array of five words")
    return 0


if __name__ == "__main__":
    sys.exit(main())
