#!/usr/bin/env python3
"""The clock chip programme's generator: values follow from the reset values and the fields, and
a table that states anything else is refused.

    lmkProgrammeGenTest.py GENERATOR REGMAPGEN_DIR LMK_REGMAP_TABLE
"""
import os
import subprocess
import sys
import tempfile


def run(generator, regmapgen, regmap, table_text, workdir):
    table = os.path.join(workdir, "programme.table")
    with open(table, "w", encoding="utf-8") as out:
        out.write(table_text)
    header = os.path.join(workdir, "p.h")
    source = os.path.join(workdir, "p.cpp")
    for path in (header, source):
        if os.path.exists(path):
            os.remove(path)
    result = subprocess.run([sys.executable, generator, "--table", table, "--regmap-table", regmap,
                             "--regmapgen", regmapgen, "--header", header, "--source", source,
                             "--include", "p.h"], capture_output=True, text=True)
    text = open(source, encoding="utf-8").read() if os.path.exists(source) else ""
    return result.returncode, result.stderr, text


def main():
    generator, regmapgen, regmap = sys.argv[1:4]
    failures = []
    cases = [
        # name, table, exit code, text the source or the message must contain
        ("reset value with one field per model",
         "first 0x100 4..0=6/2 => 0x06 0x02\nsecond 0x143 4=0 => 0x81 0x81\n", 0,
         "{0x400, {0x06, 0x02}}"),
        ("a repeated register starts from its previous write",
         "first 0x143 4=0 => 0x81 0x81\nsecond 0x143 5=1 => 0xA1 0xA1\n", 0,
         "{0x50C, {0xA1, 0xA1}}"),
        ("stated value that does not follow", "first 0x100 4..0=6 => 0x06 0x07\n", 1,
         "the fields give 0x06, 0x06"),
        ("value wider than its field", "first 0x100 1..0=4 => 0x00 0x00\n", 1, "does not fit"),
        ("register the chip does not have", "first 0x001 0=1 => 0x01 0x01\n", 1,
         "has no register 0x001"),
        ("read-only register", "first 0x003 0=1 => 0x07 0x07\n", 1, "cannot be written"),
        ("first pass after the second", "second 0x100 - => 0x02 0x02\nfirst 0x101 - => 0x55 0x55\n",
         1, "after the second pass"),
    ]
    with tempfile.TemporaryDirectory() as workdir:
        for name, table, code, expected in cases:
            rc, stderr, text = run(generator, regmapgen, regmap, table, workdir)
            if rc != code or expected not in (text if code == 0 else stderr):
                failures.append(f"{name}: exit {rc}, stderr {stderr.strip()!r}")
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
