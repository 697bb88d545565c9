#!/usr/bin/env python3
"""Generates one register-map class from its table file (Python 3 standard library only).

    regmapgen.py TABLE --out-dir DIR        writes DIR/<table stem>.h and DIR/<table stem>.cpp
    regmapgen.py TABLE --check              only checks the table

The generated class derives from bex::DynamicAccessInterfaceBase<nZQVELDS100::tStatus> and is
built on the shared machinery in driver/heronRegMaps/mechanism/regMap.h. The generator computes
every identifier, field type and sweep order from the table and compares them with the ones the
table quotes; any mismatch, overlapping field, field outside its register or unusable name fails
with a message naming the map, the register and the field.

TABLE FORMAT

One item per line; '#' starts a comment; tokens are separated by blanks.

  map      <namespace>::<tClass>     the generated class (namespace may be nested: a::b::tX)
  file     <text>                    source file named in status reports (the map's header name)
  path     memory-mapped | register-port | virtual | chip
                                     how the owner reaches the block; memory-mapped registers
                                     must be 32 bits wide
  version  <version text>            what getVersion returns ("" is written as -)
  oldest   <version text>            what getOldestCompatibleVersion returns
  initially-dirty                    records start dirty, and reinitialize leaves them dirty
  shadowless                         no record keeps a shadow: read and write reach the hardware
                                     at once, get, set and refresh answer -52005, flush only
                                     checks its identifier, the sweeps and markDirtyRegMap do
                                     nothing (every register is then RW, RO, WO or RW2, with
                                     reset value 0 and no self-clearing bits)
  include  <header>                  an extra #include for value types named with as=
  names    <name> ...                the names its owner registers the map under (a map made once
                                     per instance lists one per instance, in instance order);
                                     emitted as kRegistrationNames with kRegistrationNameCount

  register <address> <class|-> <access> <width> <reset> <self-clearing> <ids> [elements=<n>
           stride=<bytes>]
      address        nominal address (bits 23..0 of the identifiers); of element 0 for an array
      class          nested register class (t...); records may share one class when their
                     access, width, self-clearing bits and fields agree; - for the naming rule
      access         RW   read-write, control view only
                     RO   read-only, indicator view only
                     WO   write-only, control view only (never read)
                     RW2  read-write with both views (fields name their views)
                     WT   write-through: control view only, no shadow; every write goes to the
                          hardware, it takes no part in sweeps or markDirtyRegMap
      width          32 or 64 (the shadow and the accessor access)
      reset          reset value of the shadow
      self-clearing  none, a mask (0x111) or bits and ranges (0,4,8 or 31..24): bits a successful
                     write clears in the shadow (per record)
      ids            the register identifiers as the map's documentation quotes them,
                     comma-separated, or - when it quotes none
      elements/stride an array register (shadowless maps only): n records at address + i * stride,
                     one identifier for all of them; the operations' index selects the element,
                     and an index of n or more answers -52006

  field <bits> <type> <id|-> [<Name>] [control|both|indicator] [as=<C++ type>]
      (lines after their register, in any bit order)
      bits           n or hi..lo (hi:lo accepted)
      type           bool, u8, u16, u32, u64 or the bex::FieldType value 0 to 4
      id             the field identifier as quoted, or -
      Name           field name (upper camel case); omitted for the naming rule
      view           only in RW2 registers, and required there: control (control view only,
                     so never readable), both, or indicator (readable, not writable)
      as=            value type of the field's typed operations (for example an enumeration)

  flush-order   <address> ...        the flushRegMap order as quoted (checked when present)
  refresh-order <address> ...        the refreshRegMap order as quoted (checked when present)

NAMING RULE (later code is written against it)

  Map:       the class of the map line, in its namespace.
  Register:  a nested class of the map, named by the table's class column; without one,
             tReg0x<ADDRESS> with the nominal address in upper-case hex without leading zeros
             (tReg0x20, tReg0x50C). When two unnamed records share an address, the one with a
             control view gets the suffix Control and the other Indicator (tReg0x10Control,
             tReg0x10Indicator).
  Record:    a public data member of the map named after its class without the leading t and
             with the next character in lower case (tBoardStatus -> boardStatus, tReg0x20 ->
             reg0x20, tCLKIn0RDividerMSBReg -> cLKIn0RDividerMSBReg). When several records share
             one class, each member gets _0x<ADDRESS> appended (channelOffset_0x2,
             channelOffset_0xA). Members keep the declaration order, followed by
             `bex::tMapAccess access` (accessor, base, windowStart, windowSize).
  Field:     the table's name; without one, Bit<n> for a one-bit field and Bits<hi>_<lo> for a
             wider one (Bit16, Bits31_24).
  Field identifier: bit 30 is set for a field outside the control view (every field of a
             read-only register, and an indicator-only field of a register with two views), so
             that the identifier names the view the field belongs to.
  Field operations of the nested class, for field F of value type T (T is bool for one bit, else
  the smallest of uint8_t, uint16_t, uint32_t, uint64_t that holds it, or the as= type):
             T getF() const                                   from the shadow
             void setF(T value)                               into the shadow (writable fields)
             tReg& writeF(T value, tStatus& status, bool force)   set, then flush (writable)
             T readF(tStatus& status)                         refresh, then get (readable)
             a write-through register has only writeF, which writes at once (force is unused).
  Register operations of the nested class: flush(tStatus& status, bool force) when it has a
  control view, refresh(tStatus& status) when it is readable; kType is its constant declaration.
  Shadowless maps: every record is a bex::tWriteThroughRecord; the nested class has
             uint32_t/uint64_t read(tStatus& status) when readable and
             void write(value, tStatus& status) when it has a control view (the whole register,
             at once), T readF(tStatus& status) for readable fields and
             tReg& writeF(T value, tStatus& status, bool force) for writable ones, which writes the
             register with only that field's bits (force is unused). An array register is a
             member array of its class (entryAddressLow[32]).
"""
import argparse
import os
import re
import sys

ACCESS_KINDS = ("RW", "RO", "WO", "RW2", "WT")
PATHS = ("memory-mapped", "register-port", "virtual", "chip")
TYPE_TOKENS = {"bool": 0, "u8": 1, "u16": 2, "u32": 3, "u64": 4,
               "0": 0, "1": 1, "2": 2, "3": 3, "4": 4}
VIEWS = ("control", "both", "indicator")
CXX_KEYWORDS = {
    "alignas", "alignof", "and", "asm", "auto", "bool", "break", "case", "catch", "char",
    "class", "const", "constexpr", "continue", "default", "delete", "do", "double", "else",
    "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if",
    "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "nullptr",
    "operator", "or", "private", "protected", "public", "register", "return", "short", "signed",
    "sizeof", "static", "struct", "switch", "template", "this", "throw", "true", "try",
    "typedef", "typename", "union", "unsigned", "using", "virtual", "void", "volatile", "while"}
# Names a record member may not take: the map's own operations and members.
RESERVED_MEMBERS = {
    "get", "set", "read", "write", "flush", "refresh", "getRegisterFormat", "flushRegMap",
    "refreshRegMap", "markDirtyRegMap", "getVersion", "getOldestCompatibleVersion",
    "reinitialize", "access", "find", "target"}
IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*$")
FIELD_NAME = re.compile(r"[A-Z][A-Za-z0-9_]*$")
CLASS_NAME = re.compile(r"t[A-Z0-9][A-Za-z0-9_]*$")


class TableError(Exception):
    pass


class Field:
    def __init__(self, line, low, high, type_code, quoted_id, name, view, value_type):
        self.line = line
        self.low = low
        self.high = high
        self.type_code = type_code
        self.quoted_id = quoted_id
        self.given_name = name
        self.view = view
        self.value_type = value_type

    @property
    def width(self):
        return self.high - self.low + 1

    @property
    def mask(self):
        return ((1 << self.width) - 1) << self.low

    @property
    def name(self):
        if self.given_name:
            return self.given_name
        if self.width == 1:
            return f"Bit{self.low}"
        return f"Bits{self.high}_{self.low}"

    def describe(self):
        bits = f"bit {self.low}" if self.width == 1 else f"bits {self.high}..{self.low}"
        return f"field {self.name} ({bits})"


class Register:
    def __init__(self, line, address, given_class, access, width, reset, self_clearing, quoted_ids,
                 elements=None, stride=None):
        self.line = line
        self.elements = elements
        self.stride = stride
        self.address = address
        self.given_class = given_class
        self.access = access
        self.width = width
        self.reset = reset
        self.self_clearing = self_clearing
        self.quoted_ids = quoted_ids
        self.fields = []
        self.in_shadowless_map = False
        self.class_name = None
        self.member = None
        self.index = None

    @property
    def has_control(self):
        return self.access in ("RW", "WO", "RW2", "WT")

    @property
    def has_indicator(self):
        return self.access in ("RO", "RW2")

    @property
    def readable(self):
        return self.access in ("RW", "RO", "RW2")

    @property
    def shadowed(self):
        return self.access != "WT"

    @property
    def is_array(self):
        return self.elements is not None

    def element_addresses(self):
        if not self.is_array:
            return [self.address]
        return [self.address + i * self.stride for i in range(self.elements)]

    def in_control(self, field):
        return self.has_control and (self.access != "RW2" or field.view in ("control", "both"))

    def in_indicator(self, field):
        return self.has_indicator and (self.access != "RW2" or field.view in ("indicator", "both"))

    def field_readable(self, field):
        return self.readable and (not self.has_indicator or self.in_indicator(field))

    def view_ids(self):
        ids = []
        if self.has_control:
            ids.append(control_id(self.address))
        if self.has_indicator:
            ids.append(indicator_id(self.address))
        return ids

    def view_fields(self, indicator):
        chosen = [f for f in self.fields
                  if (self.in_indicator(f) if indicator else self.in_control(f))]
        return sorted(chosen, key=lambda f: f.low)

    def describe(self):
        name = self.class_name or self.given_class or "unnamed"
        return f"register 0x{self.address:X} ({name}, {self.access})"


class RegMap:
    def __init__(self, table):
        self.table = table
        self.namespace = None
        self.class_name = None
        self.file = None
        self.path = None
        self.version = None
        self.oldest = None
        self.initially_dirty = False
        self.shadowless = False
        self.includes = []
        self.names = []
        self.registers = []
        self.flush_order = None
        self.refresh_order = None
        self.errors = []

    @property
    def label(self):
        return f"map {self.class_name or '?'}"

    def error(self, line, text):
        self.errors.append(f"{self.table}:{line}: {self.label}: {text}")


def control_id(address):
    return 0x80000000 | address


def indicator_id(address):
    return 0xC0000000 | address


def reverse_six_bits(position):
    return int(f"{position:06b}"[::-1], 2)


def field_id(register, field):
    indicator = 0 if register.in_control(field) else 0x40000000
    return indicator | reverse_six_bits(field.low) << 24 | register.address


def field_type_for_width(width):
    if width <= 1:
        return 0
    if width <= 8:
        return 1
    if width <= 16:
        return 2
    if width <= 32:
        return 3
    return 4


def parse_number(token, what):
    try:
        return int(token, 0)
    except ValueError:
        raise TableError(f"{what} '{token}' is not a number") from None


def parse_bits(token):
    parts = re.split(r"\.\.|:", token)
    if len(parts) == 1:
        low = high = parse_number(parts[0], "bit")
    elif len(parts) == 2:
        high, low = parse_number(parts[0], "bit"), parse_number(parts[1], "bit")
    else:
        raise TableError(f"bits '{token}' are neither n nor hi..lo")
    if high < low or low < 0:
        raise TableError(f"bits '{token}' must be written high..low")
    return low, high


def parse_self_clearing(token):
    if token == "none":
        return 0
    if token.lower().startswith("0x"):
        return parse_number(token, "self-clearing mask")
    mask = 0
    for part in token.split(","):
        low, high = parse_bits(part)
        mask |= ((1 << (high - low + 1)) - 1) << low
    return mask


def parse_ids(token):
    if token == "-":
        return None
    return [parse_number(part, "identifier") for part in token.split(",")]


def parse_version(text):
    """The version rules of the registries: returns None or the reason the text is refused."""
    if text == "":
        return None
    if "." not in text:
        if len(text) < 5 or not text[:3].isdigit():
            return "compact form needs three digits, a phase letter and a build"
        rest = text[3:]
    else:
        match = re.match(r"(\d+)\.(\d+)\.(\d+)(.*)$", text)
        if not match:
            return "expected major.minor.update"
        major, minor, update = (int(g) for g in match.groups()[:3])
        if major > 255 or minor > 15 or update > 15:
            return "a part is beyond its limit"
        rest = match.group(4)
    match = re.match(r"([dabf])(\d+)$", rest)
    if not match:
        return "expected a phase letter (d, a, b, f) and a build number"
    if int(match.group(2)) > 0xFFFFFFFF:
        return "the build is beyond 32 bits"
    return None


def parse_table(path):
    regmap = RegMap(os.path.basename(path))
    with open(path, encoding="utf-8") as table:
        lines = table.read().splitlines()
    current = None
    for number, raw in enumerate(lines, start=1):
        text = raw.split("#", 1)[0].strip()
        if not text:
            continue
        tokens = text.split()
        keyword, arguments = tokens[0], tokens[1:]
        try:
            if keyword == "map":
                expect_count(arguments, 1, "map <namespace>::<tClass>")
                qualified = arguments[0]
                if "::" not in qualified:
                    raise TableError("the map needs a namespace (ns::tClass)")
                regmap.namespace, regmap.class_name = qualified.rsplit("::", 1)
                if not CLASS_NAME.match(regmap.class_name):
                    raise TableError(f"map class '{regmap.class_name}' must be t<UpperCamel>")
                for part in regmap.namespace.split("::"):
                    if not IDENTIFIER.match(part):
                        raise TableError(f"namespace '{regmap.namespace}' is not a C++ name")
            elif keyword == "file":
                expect_count(arguments, 1, "file <text>")
                regmap.file = arguments[0]
            elif keyword == "path":
                expect_count(arguments, 1, "path " + "|".join(PATHS))
                if arguments[0] not in PATHS:
                    raise TableError(f"path '{arguments[0]}' is not one of {', '.join(PATHS)}")
                regmap.path = arguments[0]
            elif keyword in ("version", "oldest"):
                expect_count(arguments, 1, f"{keyword} <version text>")
                value = "" if arguments[0] == "-" else arguments[0]
                reason = parse_version(value)
                if reason:
                    raise TableError(f"{keyword} text '{value}' is refused: {reason}")
                setattr(regmap, keyword, value)
            elif keyword == "initially-dirty":
                expect_count(arguments, 0, "initially-dirty")
                regmap.initially_dirty = True
            elif keyword == "shadowless":
                expect_count(arguments, 0, "shadowless")
                regmap.shadowless = True
            elif keyword == "include":
                expect_count(arguments, 1, "include <header>")
                regmap.includes.append(arguments[0])
            elif keyword == "names":
                if not arguments or regmap.names:
                    raise TableError("expected one line: names <name> ...")
                for name in arguments:
                    if not IDENTIFIER.match(name):
                        raise TableError(f"registration name '{name}' is not a plain name")
                if len(set(arguments)) != len(arguments):
                    raise TableError("registration names repeat")
                regmap.names = list(arguments)
            elif keyword == "register":
                usage = ("register <address> <class|-> <access> <width> <reset> <self-clearing> "
                         "<ids> [elements=<n> stride=<bytes>]")
                if len(arguments) < 7:
                    raise TableError(f"expected: {usage}")
                elements = stride = None
                for extra in arguments[7:]:
                    if extra.startswith("elements=") and elements is None:
                        elements = parse_number(extra[9:], "element count")
                    elif extra.startswith("stride=") and stride is None:
                        stride = parse_number(extra[7:], "stride")
                    else:
                        raise TableError(f"unexpected '{extra}' in a register line; expected: "
                                         f"{usage}")
                if (elements is None) != (stride is None):
                    raise TableError("an array register needs both elements= and stride=")
                address = parse_number(arguments[0], "address")
                access = arguments[2]
                if access not in ACCESS_KINDS:
                    raise TableError(f"access '{access}' is not one of {', '.join(ACCESS_KINDS)}")
                width = parse_number(arguments[3], "width")
                current = Register(number, address, None if arguments[1] == "-" else arguments[1],
                                   access, width, parse_number(arguments[4], "reset value"),
                                   parse_self_clearing(arguments[5]), parse_ids(arguments[6]),
                                   elements, stride)
                regmap.registers.append(current)
            elif keyword == "field":
                if current is None:
                    raise TableError("field before any register")
                if len(arguments) < 3:
                    raise TableError("field <bits> <type> <id|-> [Name] [view] [as=type]")
                low, high = parse_bits(arguments[0])
                if arguments[1] not in TYPE_TOKENS:
                    raise TableError(f"field type '{arguments[1]}' is not bool, u8..u64 or 0..4")
                name = view = value_type = None
                for extra in arguments[3:]:
                    if extra in VIEWS:
                        view = extra
                    elif extra.startswith("as="):
                        value_type = extra[3:]
                    elif name is None:
                        name = extra
                    else:
                        raise TableError(f"unexpected '{extra}' in a field line")
                quoted = None if arguments[2] == "-" else parse_number(arguments[2], "field id")
                current.fields.append(Field(number, low, high, TYPE_TOKENS[arguments[1]], quoted,
                                            name, view, value_type))
            elif keyword in ("flush-order", "refresh-order"):
                order = [parse_number(a, "address") for a in arguments]
                setattr(regmap, keyword.replace("-", "_"), (number, order))
            else:
                raise TableError(f"unknown keyword '{keyword}'")
        except TableError as problem:
            context = f"{current.describe()}: " if current is not None and keyword == "field" else ""
            regmap.error(number, context + str(problem))
    return regmap


def expect_count(arguments, count, usage):
    if len(arguments) != count:
        raise TableError(f"expected: {usage}")


def lower_first(name):
    return name[0].lower() + name[1:]


def assign_names(regmap):
    by_address = {}
    for register in regmap.registers:
        register.in_shadowless_map = regmap.shadowless
        by_address.setdefault(register.address, []).append(register)
    for index, register in enumerate(regmap.registers):
        register.index = index
        if register.given_class:
            register.class_name = register.given_class
            continue
        name = f"tReg0x{register.address:X}"
        unnamed_here = [r for r in by_address[register.address] if not r.given_class]
        if len(unnamed_here) > 1:
            name += "Control" if register.has_control else "Indicator"
        register.class_name = name
    users = {}
    for register in regmap.registers:
        users.setdefault(register.class_name, []).append(register)
    for register in regmap.registers:
        member = lower_first(register.class_name[1:])
        if len(users[register.class_name]) > 1:
            member += f"_0x{register.address:X}"
        register.member = member
    return users


def class_shape(register):
    fields = sorted((f.low, f.high, f.type_code, f.name, f.view, f.value_type)
                    for f in register.fields)
    return (register.access, register.width, register.self_clearing, tuple(fields))


def check(regmap):
    for keyword in ("class_name", "file", "path", "version", "oldest"):
        if getattr(regmap, keyword) is None:
            regmap.error(0, f"the table has no '{keyword.replace('class_name', 'map')}' line")
    if not regmap.registers:
        regmap.error(0, "the table declares no register")
    users = assign_names(regmap)
    identifiers = {}
    members = {}
    for register in regmap.registers:
        where = register.describe()
        line = register.line
        if register.address > 0xFFFFFF:
            regmap.error(line, f"{where}: the address does not fit bits 23..0")
        if register.width not in (32, 64):
            regmap.error(line, f"{where}: width {register.width} is neither 32 nor 64")
            continue
        if regmap.path == "memory-mapped" and register.width != 32:
            regmap.error(line, f"{where}: memory-mapped registers are 32 bits wide")
        width_mask = (1 << register.width) - 1
        if register.reset & ~width_mask:
            regmap.error(line, f"{where}: reset value 0x{register.reset:X} is wider than the "
                               "register")
        if register.self_clearing & ~width_mask:
            regmap.error(line, f"{where}: self-clearing bits lie outside the register")
        if register.self_clearing and not register.has_control:
            regmap.error(line, f"{where}: self-clearing bits on a register that is never written")
        if register.self_clearing and not register.shadowed:
            regmap.error(line, f"{where}: a write-through register has no shadow to clear")
        if not CLASS_NAME.match(register.class_name):
            regmap.error(line, f"{where}: class '{register.class_name}' must be t<UpperCamel>")
        check_shadowless(regmap, register)
        computed = register.view_ids()
        if register.quoted_ids is not None and sorted(register.quoted_ids) != sorted(computed):
            regmap.error(line, f"{where}: register identifiers "
                               f"{', '.join(f'0x{i:08X}' for i in register.quoted_ids)} in the "
                               f"table, computed {', '.join(f'0x{i:08X}' for i in computed)}")
        for identifier in computed:
            if identifier in identifiers:
                regmap.error(line, f"{where}: identifier 0x{identifier:08X} is already "
                                   f"{identifiers[identifier]}")
            identifiers[identifier] = where
        member = register.member
        if member in RESERVED_MEMBERS or member in CXX_KEYWORDS:
            regmap.error(line, f"{where}: member name '{member}' is taken by the map itself")
        elif member in members:
            regmap.error(line, f"{where}: member name '{member}' is also {members[member]}")
        members[member] = where
        check_fields(regmap, register, identifiers)
    for class_name, records in users.items():
        first = records[0]
        for other in records[1:]:
            if class_shape(other) != class_shape(first):
                regmap.error(other.line, f"{other.describe()}: shares class {class_name} with "
                                         f"register 0x{first.address:X} but differs in access, "
                                         "width, self-clearing bits or fields")
    check_array_addresses(regmap)
    if regmap.shadowless:
        if regmap.initially_dirty:
            regmap.error(0, "a shadowless map has no dirty records (initially-dirty)")
        for attribute, keyword in (("flush_order", "flush-order"),
                                   ("refresh_order", "refresh-order")):
            quoted = getattr(regmap, attribute)
            if quoted is not None and quoted[1]:
                regmap.error(quoted[0], f"a shadowless map has no sweep ({keyword} must be empty)")
        return
    check_order(regmap, "flush_order", "flushRegMap",
                [r for r in regmap.registers if r.has_control and r.shadowed])
    check_order(regmap, "refresh_order", "refreshRegMap",
                [r for r in regmap.registers if r.readable and r.shadowed])


def check_shadowless(regmap, register):
    where = register.describe()
    line = register.line
    if register.is_array:
        if not regmap.shadowless:
            regmap.error(line, f"{where}: array registers need a shadowless map")
        if register.elements < 1 or register.elements > 4096:
            regmap.error(line, f"{where}: {register.elements} elements (1 to 4096 allowed)")
        elif register.stride < register.width // 8:
            regmap.error(line, f"{where}: stride 0x{register.stride:X} is shorter than the "
                               "register")
        elif register.element_addresses()[-1] > 0xFFFFFF:
            regmap.error(line, f"{where}: the last element's address does not fit bits 23..0")
    if not regmap.shadowless:
        return
    if register.access == "WT":
        regmap.error(line, f"{where}: every record of a shadowless map writes through; use RW, "
                           "RO, WO or RW2")
    if register.reset != 0:
        regmap.error(line, f"{where}: a shadowless map keeps no reset value")
    if register.self_clearing:
        regmap.error(line, f"{where}: a shadowless map has no shadow to clear")


def check_array_addresses(regmap):
    # Elements must not land on another record; two scalar records may share an address.
    owners = {}
    for register in regmap.registers:
        if not register.is_array:
            owners.setdefault(register.address, []).append(register)
    for register in regmap.registers:
        if not register.is_array or register.elements < 1 or register.elements > 4096:
            continue
        for element, address in enumerate(register.element_addresses()):
            for other in owners.get(address, []):
                regmap.error(register.line, f"{register.describe()}: element {element} at "
                                            f"0x{address:X} is also {other.describe()}")
            owners.setdefault(address, []).append(register)


def check_fields(regmap, register, identifiers):
    where = register.describe()
    names = {}
    taken = 0
    for field in register.fields:
        text = f"{where}, {field.describe()}"
        line = field.line
        if field.high >= register.width:
            regmap.error(line, f"{text}: lies outside the {register.width}-bit register")
            continue
        if taken & field.mask:
            regmap.error(line, f"{text}: overlaps another field of the register")
        taken |= field.mask
        if field.given_name and not FIELD_NAME.match(field.given_name):
            regmap.error(line, f"{text}: name must be UpperCamel")
        if field.name in names:
            regmap.error(line, f"{text}: name {field.name} is used twice in the register")
        names[field.name] = field
        if register.access == "RW2":
            if field.view is None:
                regmap.error(line, f"{text}: a register with two views needs control, both or "
                                   "indicator on each field")
        elif field.view is not None:
            regmap.error(line, f"{text}: only a register with two views names views")
        computed_type = field_type_for_width(field.width)
        if field.type_code != computed_type:
            regmap.error(line, f"{text}: type {field.type_code} in the table, computed "
                               f"{computed_type} for {field.width} bits")
        computed = field_id(register, field)
        if field.quoted_id is not None and field.quoted_id != computed:
            regmap.error(line, f"{text}: field identifier 0x{field.quoted_id:08X} in the table, "
                               f"computed 0x{computed:08X}")
        if computed in identifiers:
            regmap.error(line, f"{text}: identifier 0x{computed:08X} is already "
                               f"{identifiers[computed]}")
        identifiers[computed] = text


def check_order(regmap, attribute, operation, records):
    quoted = getattr(regmap, attribute)
    if quoted is None:
        return
    line, order = quoted
    computed = [r.address for r in records]
    if order != computed:
        regmap.error(line, f"{operation} order {' '.join(f'0x{a:X}' for a in order)} in the "
                           f"table, computed {' '.join(f'0x{a:X}' for a in computed)}")


# ---- Emission ----------------------------------------------------------------------------------

def hexl(value):
    return f"0x{value:X}ull"


def hexu(value):
    return f"0x{value:X}u"


def value_type(field):
    if field.value_type:
        return field.value_type
    if field.width == 1:
        return "bool"
    for bits in (8, 16, 32, 64):
        if field.width <= bits:
            return f"uint{bits}_t"
    raise AssertionError


def record_base(register):
    if not register.shadowed or register.in_shadowless_map:
        return "bex::tWriteThroughRecord"
    return "bex::tRecord32" if register.width == 32 else "bex::tRecord64"


def record_kind(register):
    if not register.shadowed or register.in_shadowless_map:
        return "bex::kRecordWriteThrough"
    return "bex::kRecord32" if register.width == 32 else "bex::kRecord64"


def register_flags(register):
    flags = []
    if register.has_control:
        flags.append("bex::kWritable")
    if register.readable and register.shadowed:
        flags.append("bex::kReadable")
    return " | ".join(flags) if flags else "0"


def keeps_shadow(register):
    return register.shadowed and not register.in_shadowless_map


def emit_nested_class(regmap, register):
    """The register's class. A record with a shadow gets, sets, flushes and refreshes it; one
    without (a write-through register, every register of a shadowless map) reaches the hardware
    at once."""
    name = register.class_name
    status = "nZQVELDS100::tStatus& status"
    lines = [
        f"    class {name} : public {record_base(register)} {{",
        "    public:",
        f"        static constexpr bex::tRegisterType kType = {{\"{regmap.file}\", "
        f"{hexl((1 << register.width) - 1)}, {hexl(register.self_clearing)}, "
        f"{record_kind(register)}, {register_flags(register)}}};",
    ]
    shadow = keeps_shadow(register)
    if shadow and register.has_control:
        lines.append(f"        void flush({status}, bool force) "
                     "{ bex::flushRecord(*this, kType, force, status); }")
    if shadow and register.readable:
        lines.append(f"        void refresh({status}) "
                     "{ bex::refreshRecord(*this, kType, status); }")
    word = "uint32_t" if register.width == 32 else "uint64_t"
    if register.in_shadowless_map and register.readable:
        lines.append(f"        {word} read({status}) "
                     f"{{ return static_cast<{word}>(bex::readNow(*this, kType, status)); }}")
    if register.in_shadowless_map and register.has_control:
        lines.append(f"        void write({word} value, {status}) "
                     "{ bex::writeThroughRecord(*this, kType, value, status); }")
    # Fields read from the shadow, or from the hardware at once without one.
    source = "shadow" if shadow else "bex::readNow(*this, kType, status)"
    for field in sorted(register.fields, key=lambda f: f.low):
        kind = value_type(field)
        mask, low = hexl(field.mask), field.low
        if field.width == 1 and not field.value_type:
            stored = "value ? 1u : 0u"
            got = f"bex::fieldOf({source}, {mask}, {low}) != 0"
        else:
            stored = "static_cast<uint64_t>(value)"
            got = f"static_cast<{kind}>(bex::fieldOf({source}, {mask}, {low}))"
        field_name = field.name
        if not shadow:
            if register.in_shadowless_map and register.field_readable(field):
                lines.append(f"        {kind} read{field_name}({status}) {{ return {got}; }}")
            if register.in_control(field):
                lines.append(f"        {name}& write{field_name}({kind} value, {status}, bool)")
                lines.append("        {")
                lines.append("            bex::writeThroughRecord(*this, kType, "
                             f"(({stored}) << {low}) & {mask}, status);")
                lines.append("            return *this;")
                lines.append("        }")
            continue
        lines.append(f"        {kind} get{field_name}() const {{ return {got}; }}")
        if register.in_control(field):
            lines.append(f"        void set{field_name}({kind} value) "
                         f"{{ bex::setField(*this, {mask}, {low}, {stored}); }}")
            lines.append(f"        {name}& write{field_name}({kind} value, {status}, bool force)")
            lines.append("        {")
            lines.append("            if (status.isNotFatal()) {")
            lines.append(f"                set{field_name}(value);")
            lines.append("                flush(status, force);")
            lines.append("            }")
            lines.append("            return *this;")
            lines.append("        }")
        if register.field_readable(field):
            lines.append(f"        {kind} read{field_name}({status})")
            lines.append("        {")
            lines.append("            refresh(status);")
            lines.append(f"            return get{field_name}();")
            lines.append("        }")
    lines.append("    };")
    return lines


def guard_of(regmap):
    return "REGMAPGEN_" + re.sub(r"[^A-Za-z0-9]", "_", f"{regmap.namespace}_{regmap.class_name}"
                                 ).upper() + "_H"


def emit_header(regmap, stem):
    cls = regmap.class_name
    out = [
        f"// Generated by tools/regmapgen/regmapgen.py from {regmap.table}; do not edit.",
        f"#ifndef {guard_of(regmap)}",
        f"#define {guard_of(regmap)}",
        "",
        "#include <stdint.h>",
        "",
        "#include \"heronRegMaps/mechanism/regMap.h\"",
    ]
    out += [f"#include \"{include}\"" for include in regmap.includes]
    out += [
        "",
        f"namespace {regmap.namespace} {{",
        "",
        f"class {cls} final : public bex::DynamicAccessInterfaceBase<nZQVELDS100::tStatus> {{",
        "public:",
    ]
    emitted = set()
    for register in regmap.registers:
        if register.class_name in emitted:
            continue
        emitted.add(register.class_name)
        out += emit_nested_class(regmap, register)
        out.append("")
    st = "nZQVELDS100::tStatus& status"
    if regmap.names:
        quoted = ", ".join(f'"{name}"' for name in regmap.names)
        out += [
            f"    static constexpr uint32_t kRegistrationNameCount = {len(regmap.names)};",
            f"    static constexpr const char* kRegistrationNames[kRegistrationNameCount] = "
            f"{{{quoted}}};",
            "",
        ]
    out += [
        f"    explicit {cls}(bex::tRegisterAccessor* accessor);",
        f"    {cls}(const {cls}&) = delete;",
        f"    {cls}& operator=(const {cls}&) = delete;",
        f"    ~{cls}() override;",
        "",
        f"    void get(uint32_t id, uint64_t& value, {st}, uint32_t index) override;",
        f"    void set(uint32_t id, uint64_t value, {st}, uint32_t index) override;",
        f"    void read(uint32_t id, uint64_t& value, {st}, uint32_t index) override;",
        f"    void write(uint32_t id, uint64_t value, bool force, {st}, uint32_t index) override;",
        f"    void flush(uint32_t id, bool force, {st}, uint32_t index) override;",
        f"    void refresh(uint32_t id, {st}, uint32_t index) override;",
        "    void getRegisterFormat(uint32_t id, uint32_t& count, bex::FieldType* types, "
        f"uint64_t* masks, {st}) const override;",
        f"    void flushRegMap(bool force, {st}) override;",
        f"    void refreshRegMap({st}) override;",
        "    void markDirtyRegMap() override;",
        "    const char* getVersion() const override;",
        "    const char* getOldestCompatibleVersion() const override;",
        "    void reinitialize() override;",
        "",
    ]
    for register in regmap.registers:
        extent = f"[{register.elements}]" if register.is_array else ""
        out.append(f"    {register.class_name} {register.member}{extent};")
    target = ("bex::tTarget target(uint32_t key, uint32_t index);" if regmap.shadowless
              else "bex::tTarget target(uint32_t key);")
    out += [
        "    bex::tMapAccess access;",
        "",
        "private:",
        "    static const bex::tEntry* find(uint32_t key);",
        f"    {target}",
        "};",
        "",
        f"}} // namespace {regmap.namespace}",
        "",
        "#endif",
        "",
    ]
    return "\n".join(out)


def entry_flags(parts):
    return " | ".join(parts) if parts else "0"


def emit_entries(regmap, out):
    """The format arrays and kEntries into out; returns [(key, text)] and each entry's record."""
    cls = regmap.class_name
    entries = []   # (key, text)
    entry_records = []
    format_number = 0
    for register in regmap.registers:
        type_ref = f"&{cls}::{register.class_name}::kType"
        kind = record_kind(register)
        width_mask = hexl((1 << register.width) - 1)
        for indicator in (False, True):
            if (indicator and not register.has_indicator) or (not indicator and
                                                               not register.has_control):
                continue
            fields = register.view_fields(indicator)
            key = indicator_id(register.address) if indicator else control_id(register.address)
            if fields:
                array = f"kFormat{format_number}"
                format_number += 1
                items = ", ".join(f"{{{hexl(f.mask)}, static_cast<bex::FieldType>({f.type_code})}}"
                                  for f in fields)
                out.append(f"constexpr bex::tFormatEntry {array}[] = {{{items}}};")
            else:
                array = "nullptr"
            flags = []
            if register.has_control:
                flags.append("bex::kWritable")
            if register.readable and register.shadowed:
                flags.append("bex::kReadable")
            entries.append((key, f"{{{type_ref}, {width_mask}, {array}, 0, "
                                 f"{len(fields)}, {entry_flags(flags)}, {kind}}}"))
            entry_records.append(register.index)
        for field in sorted(register.fields, key=lambda f: f.low):
            flags = ["bex::kEntryField"]
            if field.width == 1:
                flags.append("bex::kEntryBool")
            if register.in_control(field):
                flags.append("bex::kWritable")
            if register.field_readable(field) and register.shadowed:
                flags.append("bex::kReadable")
            entries.append((field_id(register, field),
                            f"{{{type_ref}, {hexl(field.mask)}, nullptr, "
                            f"{field.low}, 0, {entry_flags(flags)}, {kind}}}"))
            entry_records.append(register.index)
    out += ["", "constexpr bex::tEntry kEntries[] = {"]
    out += [f"    {text}, // 0x{key:08X}" for key, text in entries]
    out += ["};", "", "} // namespace", ""]
    return entries, entry_records


# The map's operations: name, parameters, and the body with shadows and without. A parameter is
# named only where the body uses it.
OPERATIONS = [
    ("get", "uint32_t id, uint64_t& value, {st}, uint32_t index",
     "bex::mapGet(kFile, {target_exact}, value, status);",
     "bex::mapRefuseWithoutShadow(kFile, &value, status);"),
    ("set", "uint32_t id, uint64_t value, {st}, uint32_t index",
     "bex::mapSet(kFile, {target_exact}, value, status);",
     "bex::mapRefuseWithoutShadow(kFile, nullptr, status);"),
    ("read", "uint32_t id, uint64_t& value, {st}, uint32_t index",
     "bex::mapRead(kFile, {target_exact}, value, status);",
     "bex::mapReadNow(kFile, {target_exact}, value, status);"),
    ("write", "uint32_t id, uint64_t value, bool force, {st}, uint32_t index",
     "bex::mapWrite(kFile, {target_exact}, value, force, status);",
     "bex::mapWriteNow(kFile, {target_exact}, value, status);"),
    ("flush", "uint32_t id, bool force, {st}, uint32_t index",
     "bex::mapFlush(kFile, {target_register}, force, status);",
     "bex::mapCheckFlush(kFile, {target_register}, status);"),
    ("refresh", "uint32_t id, {st}, uint32_t index",
     "bex::mapRefresh(kFile, {target_register}, status);",
     "bex::mapRefuseWithoutShadow(kFile, nullptr, status);"),
]


def parameters_used_by(parameters, body):
    """The parameter list with the names the body does not use left out."""
    kept = []
    for parameter in parameters.split(", "):
        declaration, name = parameter.rsplit(" ", 1)
        kept.append(parameter if re.search(rf"\b{name}\b", body) else declaration)
    return ", ".join(kept)


def emit_function(signature, body):
    return [signature, "{"] + [f"    {line}" for line in body] + ["}", ""]


def emit_element_loop(register, body):
    return ([f"    for (uint32_t i = 0; i < {register.elements}u; ++i) {{"]
            + [f"        {line}" for line in body] + ["    }"])


def emit_reinitialize_record(regmap, register):
    address = hexu(register.address)
    if register.is_array:
        return emit_element_loop(register, [
            f"bex::reinitializeRecord({register.member}[i], "
            f"{address} + {hexu(register.stride)} * i);"])
    if keeps_shadow(register):
        reset = hexl(register.reset) if register.width == 64 else hexu(register.reset)
        dirty = "true" if regmap.initially_dirty else "false"
        return [f"    bex::reinitializeRecord({register.member}, {address}, {reset}, {dirty});"]
    return [f"    bex::reinitializeRecord({register.member}, {address});"]


def emit_sweep(regmap, signature, records, call):
    """flushRegMap or refreshRegMap: nothing to do without shadows, else one sweep."""
    if regmap.shadowless:
        return emit_function(signature, ["(void)status;"])
    body = ["(void)force;"] if not records and "force" in signature else []
    body += ["if (status.isFatal()) {", "    return;", "}"]
    if records:
        body.append("bex::tSweep sweep(status);")
        body += [f"sweep.{call(r)};" for r in records]
    return emit_function(signature, body)


def emit_source(regmap, stem):
    cls = regmap.class_name
    shadowless = regmap.shadowless
    out = [
        f"// Generated by tools/regmapgen/regmapgen.py from {regmap.table}; do not edit.",
        f"#include \"{stem}.h\"",
        "",
        f"namespace {regmap.namespace} {{",
        "",
        "namespace {",
        "",
        f"constexpr const char kFile[] = \"{regmap.file}\";",
        "",
    ]
    entries, entry_records = emit_entries(regmap, out)

    initial_dirty = "1" if regmap.initially_dirty else "0"
    inits = []
    for register in regmap.registers:
        if register.is_array:
            continue  # its elements are set up in the constructor's body
        if keeps_shadow(register):
            inits.append(f"{register.member}{{{{{hexu(register.address)}, "
                         f"{hexl(register.reset) if register.width == 64 else hexu(register.reset)}"
                         f", {initial_dirty}, 1, &access}}}}")
        else:
            inits.append(f"{register.member}{{{{{hexu(register.address)}, 1, &access}}}}")
    inits.append("access{accessor, 0, 0, 0xFFFFFFFFu}")
    out.append(f"{cls}::{cls}(bex::tRegisterAccessor* accessor)")
    out.append("    : " + ",\n      ".join(inits))
    out.append("{")
    for register in regmap.registers:
        if register.is_array:
            out += emit_element_loop(register, [
                f"{register.member}[i].parent = &access;",
                f"bex::reinitializeRecord({register.member}[i], "
                f"{hexu(register.address)} + {hexu(register.stride)} * i);"])
    out += ["}", "", f"{cls}::~{cls}()", "{", "}", ""]

    out += [f"const bex::tEntry* {cls}::find(uint32_t key)", "{", "    switch (key) {"]
    for number, (key, _) in enumerate(entries):
        out.append(f"    case 0x{key:08X}u: return &kEntries[{number}];")
    out += ["    default: return nullptr;", "    }", "}", ""]
    # Only a shadowless map has array registers, so only its target takes an element index; an
    # element beyond the last is a null record, and the operation answers -52006.
    if shadowless:
        out += [f"bex::tTarget {cls}::target(uint32_t key, uint32_t index)", "{"]
        if not any(r.is_array for r in regmap.registers):
            out.append("    (void)index;")
    else:
        out += [f"bex::tTarget {cls}::target(uint32_t key)", "{"]
    out.append("    switch (key) {")
    targets_by_key = []
    for number, (key, _) in enumerate(entries):
        register = regmap.registers[entry_records[number]]
        base = record_base(register)
        if register.is_array:
            record = (f"index < {register.elements}u ? static_cast<{base}*>"
                      f"(&{register.member}[index]) : nullptr")
        else:
            record = f"static_cast<{base}*>(&{register.member})"
        targets_by_key.append((key, f"{{&kEntries[{number}], {record}}}"))
        out.append(f"    case 0x{key:08X}u: return {{&kEntries[{number}], {record}}};")
    out += ["    default: return {nullptr, nullptr};", "    }", "}", ""]

    st = "nZQVELDS100::tStatus& status"
    index = ", index" if shadowless else ""
    targets = {"target_exact": f"target(bex::exactKey(id){index})",
               "target_register": f"target(bex::registerKey(id){index})"}
    if shadowless:
        out.append("// Without shadows there is nothing to get, set or refresh.")
    for name, parameters, with_shadows, without_shadows in OPERATIONS:
        body = (without_shadows if shadowless else with_shadows).format(**targets)
        parameters = parameters_used_by(parameters.format(st=st), body)
        if shadowless or name not in ("get", "set"):
            out += emit_function(f"void {cls}::{name}({parameters})", [body])
            continue
        # get and set carry every field access by identifier: each identifier gets the inline
        # operation with its entry and record as constants, so the work folds to its masks.
        call = with_shadows.replace("{target_exact}", "{target}")
        lines = ["switch (bex::exactKey(id)) {"]
        for key, target in targets_by_key:
            lines += [f"case 0x{key:08X}u:", "    " + call.format(target=f"bex::tTarget{target}"),
                      "    return;"]
        lines += ["default:", "    " + call.format(target="bex::tTarget{nullptr, nullptr}"),
                  "    return;", "}"]
        out += emit_function(f"void {cls}::{name}({parameters})", lines)
    out += [
        f"void {cls}::getRegisterFormat(uint32_t id, uint32_t& count, bex::FieldType* types, "
        f"uint64_t* masks,",
        f"    {' ' * len(cls)}                   {st}) const",
        "{", "    bex::mapGetRegisterFormat(kFile, find(bex::registerKey(id)), count, types, masks, "
             "status);", "}", "",
    ]
    flushed = [r for r in regmap.registers if r.has_control and keeps_shadow(r)]
    force = "bool" if shadowless else "bool force"
    out += emit_sweep(regmap, f"void {cls}::flushRegMap({force}, {st})", flushed,
                      lambda r: f"flush({r.member}, {r.class_name}::kType, force)")
    refreshed = [r for r in regmap.registers if r.readable and keeps_shadow(r)]
    out += emit_sweep(regmap, f"void {cls}::refreshRegMap({st})",
                      refreshed, lambda r: f"refresh({r.member}, {r.class_name}::kType)")
    out += [f"void {cls}::markDirtyRegMap()", "{"]
    out += [f"    {r.member}.dirty = 1;" for r in regmap.registers if keeps_shadow(r)]
    out += ["}", ""]
    out += [f"const char* {cls}::getVersion() const", "{", f"    return \"{regmap.version}\";",
            "}", "", f"const char* {cls}::getOldestCompatibleVersion() const", "{",
            f"    return \"{regmap.oldest}\";", "}", ""]
    out += [f"void {cls}::reinitialize()", "{"]
    for register in regmap.registers:
        out += emit_reinitialize_record(regmap, register)
    out += ["}", "", f"}} // namespace {regmap.namespace}", ""]
    return "\n".join(out)


def write_output(path, text):
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as output:
        output.write(text)
    os.replace(temporary, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("table")
    parser.add_argument("--out-dir")
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    if not args.check and not args.out_dir:
        parser.error("--out-dir or --check is needed")
    try:
        regmap = parse_table(args.table)
    except OSError as problem:
        print(f"regmapgen: {problem}", file=sys.stderr)
        return 1
    if not regmap.errors:
        check(regmap)
    if regmap.errors:
        for error in regmap.errors:
            print(f"regmapgen: {error}", file=sys.stderr)
        return 1
    if args.check:
        return 0
    stem = os.path.splitext(os.path.basename(args.table))[0]
    os.makedirs(args.out_dir, exist_ok=True)
    write_output(os.path.join(args.out_dir, stem + ".h"), emit_header(regmap, stem))
    write_output(os.path.join(args.out_dir, stem + ".cpp"), emit_source(regmap, stem))
    return 0


if __name__ == "__main__":
    sys.exit(main())
