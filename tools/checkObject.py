#!/usr/bin/env python3
"""Checks that the driver object is what a kernel loader expects.

Only TOK functions stay undefined; the entry is the only defined global; the static-constructor
array is five words {0, three constructors, 0}; no section is left that a loader or a C run
time would run or allocate on its own; and, with --pci-identity-table, the object's writable data
starts with the PCI identity table TOK reads, byte for byte.
"""
import argparse
import re
import subprocess
import sys

# The functions the driver takes: vendor, device, subsystem vendor and subsystem ID of each model.
PCI_IDENTITY_TABLE = (b"nZQTOK200_beginPCIIDTable\n"
                      b"0x1E5C 0xB2D7 0x1E5C 0x6C42 none none\n"
                      b"0x1E5C 0xB2D7 0x1E5C 0x6C41 none none\n"
                      b"0x1E5C 0xB2D7 0x1E5C 0x6CD9 none none\n"
                      b"nZQTOK200_endPCIIDTable\n\0")
FORBIDDEN_SECTIONS = (".init_array", ".fini_array", ".ctors", ".dtors", ".tdata", ".tbss",
                      ".eh_frame", ".preinit_array")


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def check_identity_table(args, errors):
    """The first allocated writable section, in the object's order, starts with the table."""
    for line in run(args.readelf, "-S", "-W", args.object).splitlines():
        match = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+(\S+)\s+[0-9a-f]+\s+([0-9a-f]+)\s+"
                         r"([0-9a-f]+)\s+[0-9a-f]+\s+([A-Z]*)", line)
        if not match or "W" not in match.group(5) or "A" not in match.group(5):
            continue
        name, kind = match.group(1), match.group(2)
        offset, size = int(match.group(3), 16), int(match.group(4), 16)
        if kind != "PROGBITS" or size < len(PCI_IDENTITY_TABLE):
            errors.append(f"the writable data starts with {name}, which cannot hold the PCI "
                          "identity table")
            return
        with open(args.object, "rb") as image:
            image.seek(offset)
            start = image.read(len(PCI_IDENTITY_TABLE))
        if start != PCI_IDENTITY_TABLE:
            errors.append(f"the writable data ({name}) does not start with the PCI identity "
                          f"table: {start[:40]!r}")
        return
    errors.append("no writable data")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--readelf", default="readelf")
    parser.add_argument("--pci-identity-table", action="store_true",
                        help="check that the writable data starts with the PCI identity table")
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
    if args.pci_identity_table:
        check_identity_table(args, errors)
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
          "constructor array of five words"
          + (", the PCI identity table first" if args.pci_identity_table else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
