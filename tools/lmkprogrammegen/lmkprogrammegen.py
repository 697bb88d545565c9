#!/usr/bin/env python3
"""Generates the LMK04828 bring-up programme of each model from its table file.

    lmkprogrammegen.py --table TABLE --regmap-table LMKMAP --regmapgen DIR
                       --header H --source S --include INCLUDE

The table lists, in order, each write of the programme: the pass (first or second), the chip
register, the fields set in the register's copy (bits=value, or bits=a/b for model 7Z10 and
models 7Z11/7Z13) and, after '=>', the value each model writes. The value is recomputed from the
chip map's reset value of the register (read with the register-map generator's own parser), or
from the register's previous write, with the fields applied; a stated value that does not follow,
a field outside the register or a register the map does not have fails the generation.

The generated source holds kFirstPass and kSecondPass: {record address, value for 7Z10, value
for 7Z11 and 7Z13} per write, the record address being the chip register x 4 as the map keeps it.
"""
import argparse
import os
import re
import sys

ADDRESS_SHIFT = 2
COLUMNS = 2


class TableError(Exception):
    pass


def parse_bits(text, where):
    match = re.fullmatch(r"(\d+)(?:\.\.(\d+))?", text)
    if not match:
        raise TableError(f"{where}: bits '{text}' are not N or HI..LO")
    high = int(match.group(1))
    low = int(match.group(2)) if match.group(2) is not None else high
    if low > high or high > 31:
        raise TableError(f"{where}: bits '{text}' are out of order or above 31")
    return high, low


def parse_field(text, where):
    if "=" not in text:
        raise TableError(f"{where}: field '{text}' has no '='")
    bits, values = text.split("=", 1)
    high, low = parse_bits(bits, where)
    parts = values.split("/")
    if len(parts) not in (1, COLUMNS):
        raise TableError(f"{where}: field '{text}' needs one value or one per model")
    numbers = [int(part, 0) for part in parts]
    if len(numbers) == 1:
        numbers = numbers * COLUMNS
    width = high - low + 1
    for number in numbers:
        if number >= 1 << width:
            raise TableError(f"{where}: value {number} does not fit bits {bits}")
    mask = ((1 << width) - 1) << low
    return mask, [number << low for number in numbers]


def parse_programme(path):
    steps = []
    with open(path, encoding="utf-8") as table:
        for number, raw in enumerate(table, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            where = f"{path}:{number}"
            if "=>" not in line:
                raise TableError(f"{where}: no '=>' before the stated values")
            left, right = line.split("=>", 1)
            tokens = left.split()
            if len(tokens) < 3:
                raise TableError(f"{where}: expected pass, register and fields")
            phase, register = tokens[0], int(tokens[1], 0)
            if phase not in ("first", "second"):
                raise TableError(f"{where}: pass '{phase}' is neither first nor second")
            fields = [] if tokens[2:] == ["-"] else [parse_field(t, where) for t in tokens[2:]]
            stated = [int(v, 0) for v in right.split()]
            if len(stated) != COLUMNS:
                raise TableError(f"{where}: expected {COLUMNS} stated values")
            steps.append((where, phase, register, fields, stated))
    return steps


def compute(steps, registers):
    """Each step's values, from the reset values and the previous writes."""
    current = {}
    result = []
    seen_second = False
    for where, phase, register, fields, stated in steps:
        if phase == "second":
            seen_second = True
        elif seen_second:
            raise TableError(f"{where}: a first-pass write after the second pass began")
        record = register << ADDRESS_SHIFT
        if record not in registers:
            raise TableError(f"{where}: the chip map has no register 0x{register:03X}")
        width_mask, reset, writable = registers[record]
        if not writable:
            raise TableError(f"{where}: register 0x{register:03X} cannot be written")
        values = []
        for column in range(COLUMNS):
            value = current.get((record, column), reset)
            for mask, field_values in fields:
                if mask & ~width_mask:
                    raise TableError(f"{where}: a field lies outside register 0x{register:03X}")
                value = (value & ~mask) | field_values[column]
            values.append(value)
        if values != stated:
            shown = ", ".join(f"0x{v:02X}" for v in values)
            raise TableError(f"{where}: the fields give {shown}, the table states "
                             + ", ".join(f"0x{v:02X}" for v in stated))
        for column in range(COLUMNS):
            current[(record, column)] = values[column]
        result.append((phase, record, values))
    return result


def chip_registers(regmapgen_dir, table):
    sys.path.insert(0, regmapgen_dir)
    import regmapgen

    regmap = regmapgen.parse_table(table)
    if not regmap.errors:
        regmapgen.check(regmap)
    if regmap.errors:
        raise TableError("; ".join(str(e) for e in regmap.errors))
    registers = {}
    for register in regmap.registers:
        registers[register.address] = ((1 << register.width) - 1, register.reset,
                                       register.has_control)
    return registers


def write_atomically(path, text):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as output:
        output.write(text)
    os.replace(temporary, path)


def emit(steps, header, source, include):
    first = [s for s in steps if s[0] == "first"]
    second = [s for s in steps if s[0] == "second"]
    guard = "LMKPROGRAMMEGEN_" + re.sub(r"[^A-Z0-9]", "_", include.upper())
    banner = "// Generated by tools/lmkprogrammegen/lmkprogrammegen.py; do not edit."
    head = [banner, f"#ifndef {guard}", f"#define {guard}", "", "#include <stdint.h>", "",
            "namespace zqheronk::lmk04828programme {", "",
            "// One write: the register's record address in the chip map and the value each model",
            "// writes (column 0: model 7Z10; column 1: models 7Z11 and 7Z13).",
            "struct Step {", "    uint32_t recordAddress;", "    uint32_t value[2];", "};", "",
            f"constexpr uint32_t kFirstPassSteps = {len(first)};",
            f"constexpr uint32_t kSecondPassSteps = {len(second)};",
            "extern const Step kFirstPass[kFirstPassSteps];",
            "extern const Step kSecondPass[kSecondPassSteps];", "",
            "} // namespace zqheronk::lmk04828programme", "", "#endif", ""]
    body = [banner, f'#include "{include}"', "", "namespace zqheronk::lmk04828programme {", ""]
    for name, group in (("kFirstPass", first), ("kSecondPass", second)):
        body.append(f"const Step {name}[{'kFirstPassSteps' if name == 'kFirstPass' else 'kSecondPassSteps'}] = {{")
        for _, record, values in group:
            body.append(f"    {{0x{record:03X}, {{0x{values[0]:02X}, 0x{values[1]:02X}}}}},")
        body += ["};", ""]
    body += ["} // namespace zqheronk::lmk04828programme", ""]
    write_atomically(header, "\n".join(head))
    write_atomically(source, "\n".join(body))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--table", required=True)
    parser.add_argument("--regmap-table", required=True)
    parser.add_argument("--regmapgen", required=True, help="directory of regmapgen.py")
    parser.add_argument("--header", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--include", required=True)
    args = parser.parse_args()
    try:
        steps = compute(parse_programme(args.table),
                        chip_registers(args.regmapgen, args.regmap_table))
    except (TableError, ValueError) as error:
        print(f"lmkprogrammegen: {error}", file=sys.stderr)
        return 1
    emit(steps, args.header, args.source, args.include)
    return 0


if __name__ == "__main__":
    sys.exit(main())
