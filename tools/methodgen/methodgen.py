#!/usr/bin/env python3
"""Generates the method interface of a device interface from its table file (Python 3 standard
library only).

    methodgen.py TABLE --out-dir DIR      writes DIR/<stem>Table.h, DIR/<stem>.h and DIR/<stem>.cpp
    methodgen.py TABLE --check            only checks the table

<stem>Table.h   the method table as constant data without other includes: per method its code,
                name, family, guard kind, flags, record sizes and status offsets, sorted by code
                (for the dispatcher and for tests that drive every method); and the direct
                index the dispatcher decodes a code with: a slot per family (by bits 15..8) and
                per slot the method's place in the table by bits 7..0;
<stem>.h        the records of every method as structures, each offset and size checked with a
                static_assert, the code constants kCode_<name> and the body interface
                tMethodBodies with one virtual operation per method that has a device body;
<stem>.cpp      the decode table: per method, in the order of the method table, the operation
                that turns the two record buffers into the typed records and calls the body;
                and the interface's unmarshallers, unmarshall_<name> per method, each the
                framing of the interface class (declared in the class by the macro
                ZQ_METHOD_UNMARSHALLERS of <stem>.h) for its own method, with the table
                kUnmarshallers in the order of the method table.

The generator lays every record out itself (each field at its natural alignment, the size
rounded up to the largest alignment) and compares offsets and sizes with the ones the table
quotes; a mismatch, a repeated code or name, a code outside the layout, two codes with the
same family and method number (the direct index tells methods apart by those), a wrong family or guard
count, or an impossible combination of flags fails with a message naming the method.

TABLE FORMAT

One item per line; '#' starts a comment.

  interface <tClass> <name>            the generated interface class and its interface name
  family <0xFF> <count> <text>         a family of methods (bits 15..8 of the code) and how many
                                       methods it has
  guards exclusive <n> guarded <n> ioReference <n> none <n>
                                       how many methods have each guard kind
  rootOnly <n>                         how many methods are root-only
  type <Name> <size> <alignment> [<C++ type> <header>]
                                       a record carried whole; without a C++ type it becomes an
                                       opaque structure of <size> bytes (the controls that
                                       interpret it own its fields); its footprint in a record
                                       is <size> rounded up to <alignment>
  method <code> <name> <guard> [root] [always] [builtin]
    in <size>: <field>, <field>, ...
    out <size>: <field>, ...
      guard     exclusive, guarded (the operation guard, with and without the exclusive flag),
                ioReference (the body takes an I/O reference itself) or none
      root      root-only: inside the guard a caller whose effective user ID is not 0 is refused
      always    the body runs whatever the caller's status holds
      builtin   the dispatcher's own body (builtin_<name>), not the device's
      field     <type> <name>@<offset>, or status@<offset> (the i32 status); types are u8, u16,
                u32, u64, i32, i64, <type>[<count>] or a type named by a type line. A record
                of size 0 has no fields. Either both records hold a status or neither does
                (and the output is then empty).

Code layout: bits 31..30 direction, bits 29..16 the header size 0x20, bits 15..8 family, bits
7..0 method number.
"""
import argparse
import os
import re
import sys

SCALARS = {
    "u8": ("uint8_t", 1),
    "u16": ("uint16_t", 2),
    "u32": ("uint32_t", 4),
    "u64": ("uint64_t", 8),
    "i32": ("int32_t", 4),
    "i64": ("int64_t", 8),
}
GUARDS = ("exclusive", "guarded", "ioReference", "none")
GUARD_ENUM = {
    "exclusive": "GuardKind::kExclusive",
    "guarded": "GuardKind::kGuarded",
    "ioReference": "GuardKind::kIoReference",
    "none": "GuardKind::kNone",
}
FLAGS = ("root", "always", "builtin")
HEADER_SIZE = 0x20
NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*$")


class TableError(Exception):
    pass


def align_up(value, alignment):
    return (value + alignment - 1) // alignment * alignment


class RecordType:
    def __init__(self, name, size, alignment, cpp, header):
        self.name = name
        self.size = size
        self.alignment = alignment
        self.cpp = cpp
        self.header = header

    @property
    def footprint(self):
        return align_up(self.size, self.alignment)


class Field:
    def __init__(self, name, ctype, size, alignment, offset, count=None):
        self.name = name
        self.ctype = ctype
        self.size = size  # bytes of the whole field (all elements)
        self.alignment = alignment
        self.offset = offset
        self.count = count


class Record:
    def __init__(self, size, fields):
        self.size = size
        self.fields = fields

    def status_offset(self):
        for field in self.fields:
            if field.name == "status":
                return field.offset
        return -1


class Method:
    def __init__(self, code, name, guard, flags, line):
        self.code = code
        self.name = name
        self.guard = guard
        self.flags = flags
        self.line = line
        self.input = None
        self.output = None

    @property
    def family(self):
        return (self.code >> 8) & 0xFF

    @property
    def root(self):
        return "root" in self.flags

    @property
    def always(self):
        return "always" in self.flags

    @property
    def builtin(self):
        return "builtin" in self.flags


class Table:
    def __init__(self):
        self.interface_class = None
        self.interface_name = None
        self.families = {}
        self.guard_counts = None
        self.root_count = None
        self.types = {}
        self.methods = []


def number(text, what, where):
    try:
        return int(text, 0)
    except ValueError:
        raise TableError(f"{where}: {what} {text!r} is not a number")


def parse_field(text, table, where):
    match = re.fullmatch(r"status@(\d+)", text)
    if match:
        return Field("status", "int32_t", 4, 4, int(match.group(1)))
    match = re.fullmatch(r"([A-Za-z0-9_]+)(?:\[(\d+)\])?\s+([A-Za-z_][A-Za-z0-9_]*)@(\d+)", text)
    if not match:
        raise TableError(f"{where}: cannot read the field {text!r}")
    type_name, count, name, offset = match.groups()
    if name == "status":
        raise TableError(f"{where}: a field named status must be written status@<offset>")
    if type_name in SCALARS:
        ctype, size = SCALARS[type_name]
        alignment = size
    elif type_name in table.types:
        record_type = table.types[type_name]
        ctype, size, alignment = record_type.name, record_type.footprint, record_type.alignment
    else:
        raise TableError(f"{where}: field {name} has the unknown type {type_name}")
    if count is not None:
        count = int(count)
        if count == 0:
            raise TableError(f"{where}: field {name} is an array of 0 elements")
        size *= count
    return Field(name, ctype, size, alignment, int(offset), count)


def parse_record(text, table, where):
    match = re.fullmatch(r"(\d+):(.*)", text)
    if not match:
        raise TableError(f"{where}: expected '<size>: <fields>'")
    size = int(match.group(1))
    body = match.group(2).strip()
    fields = [parse_field(part.strip(), table, where) for part in body.split(",")] if body else []
    return Record(size, fields)


def parse(path):
    table = Table()
    current = None
    with open(path, encoding="utf-8") as source:
        lines = source.readlines()
    for number_, raw in enumerate(lines, 1):
        line = raw.split("#", 1)[0].rstrip()
        if not line.strip():
            continue
        where = f"{os.path.basename(path)}:{number_}"
        words = line.split()
        keyword = words[0]
        if keyword == "interface" and len(words) == 3:
            table.interface_class, table.interface_name = words[1], words[2]
        elif keyword == "family" and len(words) >= 3:
            family = number(words[1], "family", where)
            if family in table.families:
                raise TableError(f"{where}: family 0x{family:02X} is listed twice")
            table.families[family] = (number(words[2], "count", where), " ".join(words[3:]))
        elif keyword == "guards" and len(words) == 9:
            counts = dict(zip(words[1::2], words[2::2]))
            if sorted(counts) != sorted(GUARDS):
                raise TableError(f"{where}: guards needs a count for each of {', '.join(GUARDS)}")
            table.guard_counts = {kind: number(counts[kind], "count", where) for kind in GUARDS}
        elif keyword == "rootOnly" and len(words) == 2:
            table.root_count = number(words[1], "count", where)
        elif keyword == "type" and len(words) in (4, 6):
            name = words[1]
            if not NAME.match(name) or name in SCALARS or name in table.types:
                raise TableError(f"{where}: type name {name!r} is unusable or repeated")
            size = number(words[2], "size", where)
            alignment = number(words[3], "alignment", where)
            if size <= 0 or alignment not in (1, 2, 4, 8):
                raise TableError(f"{where}: type {name} needs a size above 0 and an alignment of "
                                 f"1, 2, 4 or 8")
            cpp, header = (words[4], words[5]) if len(words) == 6 else (None, None)
            table.types[name] = RecordType(name, size, alignment, cpp, header)
        elif keyword == "method" and len(words) >= 4:
            code = number(words[1], "code", where)
            name, guard, flags = words[2], words[3], words[4:]
            label = f"{where}: method {name} (0x{code:08X})"
            if not NAME.match(name):
                raise TableError(f"{label}: unusable name")
            if guard not in GUARDS:
                raise TableError(f"{label}: guard kind {guard!r} is not one of {', '.join(GUARDS)}")
            for flag in flags:
                if flag not in FLAGS:
                    raise TableError(f"{label}: unknown flag {flag!r}")
            current = Method(code, name, guard, set(flags), label)
            table.methods.append(current)
        elif keyword in ("in", "out") and current is not None:
            record = parse_record(line.strip()[len(keyword):].strip(), table,
                                  f"{current.line}, {keyword}put record")
            if (current.input if keyword == "in" else current.output) is not None:
                raise TableError(f"{current.line}: two {keyword}put records")
            if keyword == "in":
                current.input = record
            else:
                current.output = record
        else:
            raise TableError(f"{where}: cannot read {line.strip()!r}")
    return table


def check_record(method, which, record):
    label = f"{method.line}, {which} record"
    if record is None:
        raise TableError(f"{method.line}: no {which} record")
    offset = 0
    largest = 1
    names = set()
    for field in record.fields:
        if field.name in names:
            raise TableError(f"{label}: field {field.name} appears twice")
        names.add(field.name)
        expected = align_up(offset, field.alignment)
        if field.offset != expected:
            raise TableError(f"{label}: field {field.name} is quoted at offset {field.offset}, "
                             f"its natural place is {expected}")
        offset = expected + field.size
        largest = max(largest, field.alignment)
    expected_size = align_up(offset, largest) if record.fields else 0
    if record.size != expected_size:
        raise TableError(f"{label}: size is quoted as {record.size}, the fields give "
                         f"{expected_size}")


def check(table):
    if table.interface_class is None:
        raise TableError("the table has no interface line")
    if table.guard_counts is None or table.root_count is None:
        raise TableError("the table needs a guards line and a rootOnly line")
    codes = {}
    names = {}
    numbers = {}
    for method in table.methods:
        if method.code in codes:
            raise TableError(f"{method.line}: code repeats that of method {codes[method.code]}")
        codes[method.code] = method.name
        if method.code & 0xFFFF in numbers:
            raise TableError(f"{method.line}: family and method number repeat those of method "
                             f"{numbers[method.code & 0xFFFF]}")
        numbers[method.code & 0xFFFF] = method.name
        if method.name in names:
            raise TableError(f"{method.line}: name repeats that of method 0x{names[method.name]:08X}")
        names[method.name] = method.code
        if method.code >> 32 or (method.code >> 16) & 0x3FFF != HEADER_SIZE:
            raise TableError(f"{method.line}: the size field of the code is not 0x{HEADER_SIZE:X}")
        if method.family not in table.families:
            raise TableError(f"{method.line}: family 0x{method.family:02X} is not listed")
        check_record(method, "input", method.input)
        check_record(method, "output", method.output)
        has_in = method.input.status_offset() >= 0
        has_out = method.output.status_offset() >= 0
        if has_in != has_out:
            raise TableError(f"{method.line}: only one of its records holds a status")
        if not has_in and method.output.size != 0:
            raise TableError(f"{method.line}: a method without status has an empty output record")
        if method.input.size == 0:
            raise TableError(f"{method.line}: the input record is empty")
        if method.root and method.guard not in ("exclusive", "guarded"):
            raise TableError(f"{method.line}: a root-only method needs the guard (exclusive or "
                             f"guarded), not {method.guard}")
        if method.always and method.guard not in ("ioReference", "none"):
            raise TableError(f"{method.line}: a method that runs always cannot take the guard")
        if method.builtin and method.guard != "none":
            raise TableError(f"{method.line}: a builtin body takes no guard")
    for family, (count, _) in sorted(table.families.items()):
        found = sum(1 for method in table.methods if method.family == family)
        if found != count:
            raise TableError(f"family 0x{family:02X} has {found} methods, the table says {count}")
    for kind in GUARDS:
        found = [method.name for method in table.methods if method.guard == kind]
        if len(found) != table.guard_counts[kind]:
            raise TableError(f"{len(found)} methods have guard kind {kind}, the table says "
                             f"{table.guard_counts[kind]}")
    found = sum(1 for method in table.methods if method.root)
    if found != table.root_count:
        raise TableError(f"{found} methods are root-only, the table says {table.root_count}")


# ---- Generation ----------------------------------------------------------------------------------

def sorted_methods(table):
    return sorted(table.methods, key=lambda method: method.code)


def guard_macro(stem):
    return "ZQHERONK_GENERATED_" + re.sub(r"[^A-Za-z0-9]", "_", stem).upper()


def generated_by(table_path):
    return (f"// Generated by tools/methodgen/methodgen.py from {os.path.basename(table_path)}; "
            f"do not edit.\n")


def table_header(table, stem, table_path):
    methods = sorted_methods(table)
    out = [generated_by(table_path)]
    out.append("// The method table as constant data, sorted by code.\n")
    macro = guard_macro(stem) + "_TABLE_H"
    out.append(f"#ifndef {macro}\n#define {macro}\n\n#include <stdint.h>\n\n")
    out.append("namespace zqheronk {\nnamespace methods {\n\n")
    out.append("enum class GuardKind : uint8_t { kExclusive, kGuarded, kIoReference, kNone };\n\n")
    out.append("enum : uint8_t {\n"
               "    kMethodRootOnly = 1,     // refused inside the guard unless the caller is root\n"
               "    kMethodRunsAlways = 2,   // the body runs whatever the caller's status holds\n"
               "    kMethodBuiltin = 4,      // the dispatcher's own body\n"
               "};\n\n")
    out.append("struct MethodInfo {\n"
               "    uint32_t code;\n"
               "    const char* name;\n"
               "    GuardKind guard;\n"
               "    uint8_t flags;\n"
               "    uint32_t inputSize;\n"
               "    uint32_t outputSize;\n"
               "    int32_t inputStatusOffset;  // -1: the record holds no status\n"
               "    int32_t outputStatusOffset; // -1: the record holds no status\n"
               "};\n\n")
    max_in = max(method.input.size for method in methods)
    max_out = max(method.output.size for method in methods)
    out.append(f"constexpr const char kInterfaceName[] = \"{table.interface_name}\";\n")
    out.append(f"constexpr uint32_t kMethodCount = {len(methods)};\n")
    out.append(f"constexpr uint32_t kMaxInputSize = {max_in};\n")
    out.append(f"constexpr uint32_t kMaxOutputSize = {max_out};\n\n")
    # Not inline: a test program that links the driver object keeps a copy of its own (the
    # object's symbols are local, its section groups are not).
    out.append("constexpr MethodInfo kMethodTable[kMethodCount] = {\n")
    for method in methods:
        flags = [name for name, flag in (("kMethodRootOnly", method.root),
                                         ("kMethodRunsAlways", method.always),
                                         ("kMethodBuiltin", method.builtin)) if flag]
        flag_text = " | ".join(flags) if flags else "0"
        out.append(f"    {{0x{method.code:08X}, \"{method.name}\", {GUARD_ENUM[method.guard]}, "
                   f"{flag_text}, {method.input.size}, {method.output.size}, "
                   f"{method.input.status_offset()}, {method.output.status_offset()}}},\n")
    out.append("};\n\n")
    for family, (count, text) in sorted(table.families.items()):
        out.append(f"constexpr uint32_t kFamily{family:02X}Count = {count}; // {text}\n")
    out.append(direct_index(table, methods))
    out.append("\n} // namespace methods\n} // namespace zqheronk\n\n")
    out.append("// The interface's unmarshallers, one per method, declared inside its class.\n"
               "#define ZQ_METHOD_UNMARSHALLERS")
    for method in methods:
        out.append(f" \\\n    uint64_t unmarshall_{method.name}({UNMARSHALLER_PARAMETERS});")
    out.append("\n\n#endif\n")
    return "".join(out)


def direct_index(table, methods):
    """The family slots by bits 15..8 and per slot the table index by bits 7..0 (-1: none)."""
    families = sorted(table.families)
    slot_of = {family: slot for slot, family in enumerate(families)}
    out = ["\n// The direct decode: bits 15..8 of a code give its family's slot (kNoFamily: none),\n"
           "// bits 7..0 the method's index in kMethodTable within it (-1: none). A code is\n"
           "// the method's only when it equals the table's code whole.\n"]
    out.append("constexpr uint8_t kNoFamily = 0xFF;\n")
    out.append(f"constexpr uint32_t kFamilySlots = {len(families)};\n")
    slots = [slot_of.get(family, 0xFF) for family in range(256)]
    out.append("constexpr uint8_t kFamilySlot[256] = {\n")
    for row in range(0, 256, 16):
        out.append("    " + ", ".join(f"0x{slot:02X}" for slot in slots[row:row + 16]) + ",\n")
    out.append("};\n")
    indices = [[-1] * 256 for _ in families]
    for index, method in enumerate(methods):
        indices[slot_of[method.family]][method.code & 0xFF] = index
    out.append("constexpr int16_t kMethodIndex[kFamilySlots][256] = {\n")
    for family, row_indices in zip(families, indices):
        out.append(f"    {{ // family 0x{family:02X}\n")
        for row in range(0, 256, 16):
            out.append("        " + ", ".join(f"{i}" for i in row_indices[row:row + 16]) + ",\n")
        out.append("    },\n")
    out.append("};\n")
    return "".join(out)


def record_struct(name, record):
    out = [f"struct {name} {{\n"]
    for field in record.fields:
        suffix = f"[{field.count}]" if field.count is not None else ""
        out.append(f"    {field.ctype} {field.name}{suffix};\n")
    out.append("};\n")
    for field in record.fields:
        out.append(f"static_assert(offsetof({name}, {field.name}) == {field.offset}, "
                   f"\"{name}::{field.name}\");\n")
    out.append(f"static_assert(sizeof({name}) == {record.size}, \"{name}\");\n")
    return "".join(out)


def body_signature(method, named_records=True):
    input_name, output_name = (" input", " output") if named_records else ("", "")
    parts = ["const nZQVELD000::tEventDescriptor& caller",
             f"const {method.name}_Input&{input_name}"]
    if method.output.size != 0:
        parts.append(f"{method.name}_Output&{output_name}")
    parts.append("nZQVELDS100::tStatus& status")
    return ", ".join(parts)


UNMARSHALLER_PARAMETERS = ("const nZQVELD000::tEventDescriptor& caller, uint64_t inputAddress, "
                           "uint32_t inputSize, uint64_t outputAddress, uint32_t outputSize, "
                           "nZQVELDS100::tStatus& status")


def records_header(table, stem, table_path):
    methods = sorted_methods(table)
    out = [generated_by(table_path)]
    out.append("// The records of every method, laid out byte for byte, the code constants and the "
               "body\n// interface.\n")
    macro = guard_macro(stem) + "_H"
    out.append(f"#ifndef {macro}\n#define {macro}\n\n#include <stddef.h>\n#include <stdint.h>\n\n")
    headers = sorted({t.header for t in table.types.values() if t.header})
    out.append(f"#include \"objects/codegen/zqheronk/{stem}Table.h\"\n")
    for header in headers:
        out.append(f"#include \"{header}\"\n")
    out.append("#include \"zqveld/quarks/status.h\"\n\n")
    out.append("namespace nZQVELD000 {\nstruct tEventDescriptor;\n}\n\n")
    out.append("namespace zqheronk {\nnamespace methods {\n\n")
    out.append("// Records carried whole. The opaque ones belong to the controls that interpret "
               "them, which\n// copy them into their own types.\n")
    for record_type in table.types.values():
        if record_type.cpp:
            out.append(f"using {record_type.name} = {record_type.cpp};\n")
        else:
            out.append(f"struct alignas({record_type.alignment}) {record_type.name} {{\n"
                       f"    uint8_t bytes[{record_type.size}];\n}};\n")
        out.append(f"static_assert(sizeof({record_type.name}) == {record_type.footprint} && "
                   f"alignof({record_type.name}) == {record_type.alignment}, "
                   f"\"{record_type.name}\");\n")
    out.append("\n")
    for method in methods:
        out.append(f"// 0x{method.code:08X}\n")
        out.append(record_struct(f"{method.name}_Input", method.input))
        if method.output.size != 0:
            out.append(record_struct(f"{method.name}_Output", method.output))
        out.append("\n")
    out.append("enum : uint32_t {\n")
    for method in methods:
        out.append(f"    kCode_{method.name} = 0x{method.code:08X},\n")
    out.append("};\n\n")
    out.append("// The device's bodies, one operation per method. The dispatcher calls an operation "
               "only when\n// the caller's status (merged with the guard's) holds no error, unless "
               "the method runs\n// always. An operation that is not overridden answers unbound().\n")
    out.append("class tMethodBodies {\npublic:\n    virtual ~tMethodBodies() {}\n\n")
    for method in methods:
        if method.builtin:
            continue
        out.append(f"    virtual void {method.name}({body_signature(method, False)})\n"
                   f"    {{\n        unbound(caller, kCode_{method.name}, status);\n    }}\n")
    out.append("\nprotected:\n"
               "    // What a method without a bound body answers: -52002 (not supported).\n"
               "    virtual void unbound(const nZQVELD000::tEventDescriptor& caller, uint32_t code,\n"
               "                         nZQVELDS100::tStatus& status);\n};\n\n")
    out.append("// The dispatcher's own bodies.\n")
    for method in methods:
        if method.builtin:
            out.append(f"void builtin_{method.name}({body_signature(method)});\n")
    out.append("\n// Copies the records in and out of their typed form around one body; the entries "
               "follow\n// kMethodTable.\n"
               "typedef void (*tMethodInvoker)(tMethodBodies& bodies,\n"
               "                               const nZQVELD000::tEventDescriptor& caller,\n"
               "                               const void* input, void* output,\n"
               "                               nZQVELDS100::tStatus& status);\n"
               "extern const tMethodInvoker kMethodInvokers[kMethodCount];\n")
    out.append("\n} // namespace methods\n} // namespace zqheronk\n\n")
    out.append("// The interface's unmarshallers, one per method, declared inside its class.\n"
               "#define ZQ_METHOD_UNMARSHALLERS")
    for method in methods:
        out.append(f" \\\n    uint64_t unmarshall_{method.name}({UNMARSHALLER_PARAMETERS});")
    out.append("\n\n#endif\n")
    return "".join(out)


def invokers_source(table, stem, table_path):
    methods = sorted_methods(table)
    out = [generated_by(table_path)]
    out.append(f"#include \"objects/codegen/zqheronk/{stem}.h\"\n")
    out.append("#include \"objects/codegen/zqheronk/heronInterface.h\"\n\n")
    out.append("namespace zqheronk {\nnamespace methods {\n\nnamespace {\n\n")
    for method in methods:
        has_output = method.output.size != 0
        out.append(f"void invoke_{method.name}(tMethodBodies& bodies, "
                   f"const nZQVELD000::tEventDescriptor& caller,\n"
                   f"    const void* inputBytes, void* outputBytes, nZQVELDS100::tStatus& status)\n"
                   f"{{\n")
        out.append(f"    {method.name}_Input input;\n"
                   f"    __builtin_memcpy(&input, inputBytes, sizeof(input));\n")
        if has_output:
            out.append(f"    {method.name}_Output output;\n"
                       f"    __builtin_memcpy(&output, outputBytes, sizeof(output));\n")
        arguments = "caller, input, output, status" if has_output else "caller, input, status"
        if method.builtin:
            out.append(f"    (void)bodies;\n    builtin_{method.name}({arguments});\n")
        else:
            out.append(f"    bodies.{method.name}({arguments});\n")
        if has_output:
            out.append("    __builtin_memcpy(outputBytes, &output, sizeof(output));\n")
        else:
            out.append("    (void)outputBytes;\n")
        out.append("}\n\n")
    out.append("} // namespace\n\n")
    out.append("const tMethodInvoker kMethodInvokers[kMethodCount] = {\n")
    for method in methods:
        out.append(f"    &invoke_{method.name},\n")
    out.append("};\n\n} // namespace methods\n\n")
    interface = table.interface_class
    for index, method in enumerate(methods):
        out.append(f"uint64_t {interface}::unmarshall_{method.name}("
                   f"{UNMARSHALLER_PARAMETERS})\n"
                   f"{{\n    return frame({index}, caller, inputAddress, inputSize, "
                   f"outputAddress, outputSize, status);\n}}\n\n")
    out.append(f"const {interface}::tUnmarshaller {interface}::kUnmarshallers"
               f"[methods::kMethodCount] = {{\n")
    for method in methods:
        out.append(f"    &{interface}::unmarshall_{method.name},\n")
    out.append("};\n\n} // namespace zqheronk\n")
    return "".join(out)


def write(path, text):
    with open(path, "w", encoding="utf-8") as target:
        target.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("table")
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--out-dir")
    group.add_argument("--check", action="store_true")
    arguments = parser.parse_args()
    try:
        table = parse(arguments.table)
        check(table)
    except (TableError, OSError) as error:
        print(f"methodgen: {error}", file=sys.stderr)
        return 1
    if arguments.check:
        return 0
    stem = os.path.splitext(os.path.basename(arguments.table))[0]
    os.makedirs(arguments.out_dir, exist_ok=True)
    write(os.path.join(arguments.out_dir, f"{stem}Table.h"),
                     table_header(table, stem, arguments.table))
    write(os.path.join(arguments.out_dir, f"{stem}.h"),
                     records_header(table, stem, arguments.table))
    write(os.path.join(arguments.out_dir, f"{stem}.cpp"),
                     invokers_source(table, stem, arguments.table))
    return 0


if __name__ == "__main__":
    sys.exit(main())
