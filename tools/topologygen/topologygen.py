#!/usr/bin/env python3
"""Generates the constant tables of a trigger-routing topology from its rules file.

The rules (see driver/zqryn/heronTriggerRouting_3a/heronTriggerRouting_3a.rules) give the
terminals by index ranges, the groups, the edge rows in table order and the first word of each
programming pair by destination. The generator derives everything else (out ranges, group
membership, incoming lists), checks the structure and the totals the rules expect, and writes a
header with the counts and a source with the tables as constant data (no dynamic initialiser).
"""
import argparse
import ast
import os
import sys


class RulesError(Exception):
    pass


# ---- Expressions --------------------------------------------------------------------------------

_BINARY = {ast.Add: lambda a, b: a + b, ast.Sub: lambda a, b: a - b,
           ast.Mult: lambda a, b: a * b, ast.LShift: lambda a, b: a << b}


def evaluate(text, variables, where):
    """Integer arithmetic over the row's variables; nothing else is accepted."""
    try:
        tree = ast.parse(text, mode="eval")
    except SyntaxError as error:
        raise RulesError(f"{where}: bad expression {text!r}") from error

    def walk(node):
        if isinstance(node, ast.Expression):
            return walk(node.body)
        if isinstance(node, ast.Constant) and type(node.value) is int:
            return node.value
        if isinstance(node, ast.Name):
            if node.id not in variables:
                raise RulesError(f"{where}: unknown variable {node.id!r} in {text!r}")
            return variables[node.id]
        if isinstance(node, ast.BinOp) and type(node.op) in _BINARY:
            return _BINARY[type(node.op)](walk(node.left), walk(node.right))
        if isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.USub):
            return -walk(node.operand)
        raise RulesError(f"{where}: unsupported expression {text!r}")

    return walk(tree)


def expand_items(text, variables, where):
    """A comma-separated list of expressions and ranges a..b (a to b, either direction)."""
    values = []
    for item in text.split(","):
        if ".." in item:
            first, last = item.split("..", 1)
            first = evaluate(first, variables, where)
            last = evaluate(last, variables, where)
            step = 1 if last >= first else -1
            values.extend(range(first, last + step, step))
        else:
            values.append(evaluate(item, variables, where))
    return values


def check_u32(value, what, where):
    if not 0 <= value <= 0xFFFFFFFF:
        raise RulesError(f"{where}: {what} {value} does not fit 32 bits")
    return value


# ---- Rules --------------------------------------------------------------------------------------

class Segment:
    def __init__(self, destinations, cost, flags, b, where):
        self.destinations, self.cost, self.flags, self.b, self.where = (
            destinations, cost, flags, b, where)


def parse_segment(words, where):
    fields = {"flags": "0"}
    if not words or words[0] != "to":
        raise RulesError(f"{where}: a segment starts with 'to'")
    fields["to"] = words[1] if len(words) > 1 else None
    rest = words[2:]
    if len(rest) % 2:
        raise RulesError(f"{where}: segment fields come in pairs")
    for key, value in zip(rest[0::2], rest[1::2]):
        if key not in ("cost", "flags", "b"):
            raise RulesError(f"{where}: unknown segment field {key!r}")
        fields[key] = value
    for key in ("to", "cost", "b"):
        if not fields.get(key):
            raise RulesError(f"{where}: segment without {key!r}")
    return Segment(fields["to"], fields["cost"], fields["flags"], fields["b"], where)


class Rules:
    def __init__(self):
        self.name = None
        self.terminal_count = None
        self.attribute_bytes = 0
        self.spare = 0
        self.terminal_rows = []     # (indices text, kind, flags, where)
        self.group_rows = []        # (numbers text, a text, b text, where)
        self.pair_a_rows = []       # (indices text, expression, where)
        self.segment_lists = {}     # name -> [Segment]
        self.edge_rows = []         # (source kind, sources text, with, [Segment], where)
        self.expectations = []      # (words, where)


def parse_rules(path):
    rules = Rules()
    open_segments = None   # the list that indented lines extend
    with open(path, encoding="utf-8") as handle:
        lines = handle.readlines()
    for number, raw in enumerate(lines, 1):
        where = f"{os.path.basename(path)}:{number}"
        text = raw.split("#", 1)[0].rstrip()
        if not text.strip():
            continue
        words = text.split()
        if raw[0] in " \t":
            if open_segments is None:
                raise RulesError(f"{where}: indented line outside a row")
            open_segments.append(parse_segment(words, where))
            continue
        open_segments = None
        keyword, args = words[0], words[1:]
        if keyword == "name":
            rules.name = args[0]
        elif keyword == "terminals":
            rules.terminal_count = int(args[0], 0)
        elif keyword == "attribute-bytes":
            rules.attribute_bytes = int(args[0], 0)
        elif keyword == "spare-entries":
            rules.spare = int(args[0], 0)
        elif keyword == "terminal":
            if len(args) != 5 or args[1] != "kind" or args[3] != "flags":
                raise RulesError(f"{where}: terminal <indices> kind <k> flags <f>")
            rules.terminal_rows.append((args[0], int(args[2], 0), int(args[4], 0), where))
        elif keyword == "group":
            if len(args) != 5 or args[1] != "a" or args[3] != "b":
                raise RulesError(f"{where}: group <numbers> a <list> b <list>")
            rules.group_rows.append((args[0], args[2], args[4], where))
        elif keyword == "pair-a":
            if len(args) != 2:
                raise RulesError(f"{where}: pair-a <destinations> <expression>")
            rules.pair_a_rows.append((args[0], args[1], where))
        elif keyword == "segments":
            if len(args) != 1 or args[0] in rules.segment_lists:
                raise RulesError(f"{where}: segments <new name>")
            open_segments = rules.segment_lists[args[0]] = []
        elif keyword == "edges":
            if len(args) < 2 or args[0] not in ("terminal", "group"):
                raise RulesError(f"{where}: edges terminal|group <sources> ...")
            source_kind, sources, rest = args[0], args[1], args[2:]
            bindings, segments = [], []
            while rest:
                if rest[0] == "with" and len(rest) > 1 and "=" in rest[1]:
                    name, expression = rest[1].split("=", 1)
                    bindings.append((name, expression))
                    rest = rest[2:]
                elif rest[0] == "segments" and len(rest) > 1:
                    if rest[1] not in rules.segment_lists:
                        raise RulesError(f"{where}: unknown segment list {rest[1]!r}")
                    segments = rules.segment_lists[rest[1]]
                    rest = rest[2:]
                else:
                    raise RulesError(f"{where}: unexpected {rest[0]!r}")
            row = (source_kind, sources, bindings, segments, where)
            rules.edge_rows.append(row)
            if not segments:
                open_segments = segments
        elif keyword == "expect":
            rules.expectations.append((args, where))
        else:
            raise RulesError(f"{where}: unknown keyword {keyword!r}")
    if rules.name is None or rules.terminal_count is None:
        raise RulesError(f"{path}: name and terminals are required")
    for row in rules.edge_rows:
        if not row[3]:
            raise RulesError(f"{row[4]}: edge row without segments")
    return rules


# ---- Tables -------------------------------------------------------------------------------------

class Tables:
    pass


def build(rules):
    count = rules.terminal_count
    t = Tables()
    t.name = rules.name
    t.kind = [None] * count
    t.flags = [None] * count
    t.group = [0] * count
    for indices, kind, flags, where in rules.terminal_rows:
        for index in expand_items(indices, {}, where):
            if not 0 <= index < count:
                raise RulesError(f"{where}: terminal index {index} outside 0..{count - 1}")
            if t.kind[index] is not None:
                raise RulesError(f"{where}: terminal {index} described twice")
            t.kind[index], t.flags[index] = kind, flags
    missing = [index for index in range(count) if t.kind[index] is None]
    if missing:
        raise RulesError(f"terminals without a row: {missing[:10]}")

    groups = {}
    for numbers, a_text, b_text, where in rules.group_rows:
        for g in expand_items(numbers, {}, where):
            if g in groups or g < 1:
                raise RulesError(f"{where}: group {g} described twice or not above 0")
            lists = (expand_items(a_text, {"g": g}, where), expand_items(b_text, {"g": g}, where))
            for member in lists[0] + lists[1]:
                if not 0 <= member < count:
                    raise RulesError(f"{where}: group {g} member {member} outside the terminals")
                if t.group[member]:
                    raise RulesError(f"{where}: terminal {member} in groups {t.group[member]} "
                                     f"and {g}")
                t.group[member] = g
            groups[g] = lists
    if sorted(groups) != list(range(1, len(groups) + 1)):
        raise RulesError(f"groups must be numbered 1..n: {sorted(groups)}")
    t.groups = [groups[g] for g in range(1, len(groups) + 1)]

    pair_a = {}
    for indices, expression, where in rules.pair_a_rows:
        for d in expand_items(indices, {}, where):
            if d in pair_a:
                raise RulesError(f"{where}: pair a of destination {d} given twice")
            pair_a[d] = check_u32(evaluate(expression, {"d": d}, where), "pair a", where)

    # Edges in table order; each source's edges are contiguous.
    t.edges = []            # (cost, destination, flags, a, [b of each programming pair])
    terminal_range = {}     # terminal index -> (first, count)
    group_range = {}        # group number -> (first, count)
    for source_kind, sources, bindings, segments, where in rules.edge_rows:
        variable = "i" if source_kind == "terminal" else "g"
        for source in expand_items(sources, {}, where):
            values = {variable: source}
            for name, expression in bindings:
                values[name] = evaluate(expression, values, where)
            first = len(t.edges)
            for segment in segments:
                for d in expand_items(segment.destinations, values, segment.where):
                    if not 0 <= d < count:
                        raise RulesError(f"{segment.where}: destination {d} outside the terminals")
                    if t.kind[d] == 0:
                        raise RulesError(f"{segment.where}: destination {d} has no programmer")
                    if d not in pair_a:
                        raise RulesError(f"{segment.where}: no pair a for destination {d}")
                    row = dict(values, d=d)
                    t.edges.append((
                        check_u32(evaluate(segment.cost, row, segment.where), "cost", where),
                        d,
                        check_u32(evaluate(segment.flags, row, segment.where), "flags", where),
                        pair_a[d],
                        [check_u32(evaluate(b, row, segment.where), "b", where)
                         for b in segment.b.split(";")]))
            ranges = terminal_range if source_kind == "terminal" else group_range
            if source in ranges:
                raise RulesError(f"{where}: {source_kind} {source} has two edge rows")
            if source_kind == "terminal":
                if not 0 <= source < count:
                    raise RulesError(f"{where}: source {source} outside the terminals")
                if t.group[source]:
                    raise RulesError(f"{where}: terminal {source} shares group "
                                     f"{t.group[source]}'s edges and cannot have its own")
            elif source not in groups:
                raise RulesError(f"{where}: unknown group {source}")
            ranges[source] = (first, len(t.edges) - first)

    t.out = []
    for index in range(count):
        if t.group[index]:
            first, n = group_range.get(t.group[index], (0, 0))
        else:
            first, n = terminal_range.get(index, (0, 0))
        t.out.append((first if n else 0, n))

    incoming = [[] for _ in range(count)]
    for edge_index, edge in enumerate(t.edges):
        incoming[edge[1]].append(edge_index)
    t.incoming_index = []
    t.incoming = []
    for d in range(count):
        # The default edge first, then the others in ascending edge index.
        ordered = sorted(incoming[d], key=lambda e: (not (t.edges[e][2] & 0xFF00), e))
        t.incoming.append((len(t.incoming_index), len(ordered)))
        t.incoming_index.extend(ordered)
    t.spare = rules.spare
    t.attribute_bytes = rules.attribute_bytes
    check_structure(t)
    check_expectations(t, rules.expectations)
    return t


def check_structure(t):
    count = len(t.kind)
    holders = [0] * len(t.edges)
    for g, (members_a, members_b) in enumerate(t.groups, 1):
        for member in members_b:
            if t.incoming[member][1]:
                raise RulesError(f"group {g}: list B member {member} has incoming edges")
    seen_ranges = set()
    for index in range(count):
        first, n = t.out[index]
        key = ("g", t.group[index]) if t.group[index] else ("t", index)
        if n and key not in seen_ranges:
            seen_ranges.add(key)
            for e in range(first, first + n):
                holders[e] += 1
    unheld = [e for e, held in enumerate(holders) if held != 1]
    if unheld:
        raise RulesError(f"edges not in exactly one out range: {unheld[:10]}")
    if sorted(t.incoming_index) != list(range(len(t.edges))):
        raise RulesError("the incoming index does not list every edge exactly once")
    for d in range(count):
        first, n = t.incoming[d]
        defaults = [e for e in t.incoming_index[first:first + n] if t.edges[e][2] & 0xFF00]
        if len(defaults) > 1:
            raise RulesError(f"terminal {d} has {len(defaults)} default edges")


def check_expectations(t, expectations):
    for words, where in expectations:
        if words[0] == "edges":
            actual, wanted = len(t.edges), int(words[1], 0)
        elif words[0] == "terminals-with-incoming":
            actual, wanted = sum(1 for _, n in t.incoming if n), int(words[1], 0)
        elif words[0] == "cost":
            cost = int(words[1], 0)
            actual, wanted = sum(1 for edge in t.edges if edge[0] == cost), int(words[2], 0)
        else:
            raise RulesError(f"{where}: unknown expectation {words[0]!r}")
        if actual != wanted:
            raise RulesError(f"{where}: expected {' '.join(words)}, the tables have {actual}")


# ---- Output -------------------------------------------------------------------------------------

def write(path, text):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(text)


def header_text(t, include_guard, rules_name):
    return f"""// Generated by tools/topologygen/topologygen.py from {rules_name}; do not edit.
#ifndef {include_guard}
#define {include_guard}

#include <stdint.h>

#include "zqryn/topology.h"

namespace {t.name} {{

constexpr uint32_t kTerminalCount = {len(t.kind)};
constexpr uint32_t kEdgeCount = {len(t.edges)};
constexpr uint32_t kGroupCount = {len(t.groups)};
constexpr uint32_t kProgrammingPairCount = {pair_count(t) + t.spare};
constexpr uint32_t kIncomingIndexCount = {len(t.incoming_index) + t.spare};

// The compiled topology; its tables are never written.
extern const zqryn::TopInfo kTopInfo;

}} // namespace {t.name}

#endif
"""


def pair_count(t):
    return sum(len(edge[4]) for edge in t.edges)


def number_lines(numbers, per_line=16):
    return ["    " + ", ".join(str(n) for n in numbers[start:start + per_line]) + ","
            for start in range(0, len(numbers), per_line)]


def source_text(t, header_include, rules_name):
    out = [f"// Generated by tools/topologygen/topologygen.py from {rules_name}; do not edit.",
           f'#include "{header_include}"', "", f"namespace {t.name} {{", "", "namespace {", ""]
    out.append(f'constexpr char kName[] = "{t.name}";')
    out.append(f"constexpr uint8_t kEdgeAttribute[{max(t.attribute_bytes, 1)}] = {{}};")
    out.append("")

    out.append("// Group members, list A then list B of each group in turn.")
    members, offsets = [], []
    for members_a, members_b in t.groups:
        offsets.append((len(members), len(members) + len(members_a)))
        members.extend(members_a + members_b)
    out.append(f"constexpr uint32_t kGroupMembers[{len(members)}] = {{")
    out.extend(number_lines(members))
    out.append("};")
    out.append("")

    out.append("// {id, programmer kind, first out edge, out count, first incoming, incoming count, "
               "group, flags}")
    out.append(f"constexpr zqryn::Terminal kTerminals[{len(t.kind)}] = {{")
    for index in range(len(t.kind)):
        first_out, out_count = t.out[index]
        first_in, in_count = t.incoming[index]
        out.append(f"    {{{index + 1}, {t.kind[index]}, {first_out}, {out_count}, {first_in}, "
                   f"{in_count}, {t.group[index]}, {t.flags[index]}}},")
    out.append("};")
    out.append("")

    out.append("// {cost, destination, attribute, reserved, first pair, pair count, flags}")
    out.append(f"constexpr zqryn::Edge kEdges[{len(t.edges)}] = {{")
    first = 0
    for cost, d, flags, _, bs in t.edges:
        out.append(f"    {{{cost}, {d}, kEdgeAttribute, 0, {first}, {len(bs)}, 0x{flags:X}}},")
        first += len(bs)
    out.append("};")
    out.append("")

    out.append(f"constexpr zqryn::EdgeProgrammingPair kPairs[{pair_count(t) + t.spare}] = {{")
    for _, _, _, a, bs in t.edges:
        for b in bs:
            out.append(f"    {{{a}, 0x{b:X}}},")
    for _ in range(t.spare):
        out.append("    {0, 0},")
    out.append("};")
    out.append("")

    entries = t.incoming_index + [0] * t.spare
    out.append(f"constexpr uint32_t kIncomingIndex[{len(entries)}] = {{")
    out.extend(number_lines(entries))
    out.append("};")
    out.append("")

    out.append(f"constexpr zqryn::TerminalGroup kGroups[{len(t.groups)}] = {{")
    for (members_a, members_b), (at_a, at_b) in zip(t.groups, offsets):
        out.append(f"    {{kGroupMembers + {at_a}, kGroupMembers + {at_b}, {len(members_a)}, "
                   f"{len(members_b)}}},")
    out.append("};")
    out.append("")
    out.append("} // namespace")
    out.append("")
    out.append("constinit const zqryn::TopInfo kTopInfo = {")
    out.append("    kName, kTerminals, kEdges, kGroups, kPairs, kEdgeAttribute, kIncomingIndex,")
    out.append(f"    {len(t.kind)}, {len(t.edges)}, {len(t.groups)}, 1,")
    out.append("};")
    out.append("")
    out.append(f"}} // namespace {t.name}")
    out.append("")
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rules", required=True)
    parser.add_argument("--header", required=True, help="header to write")
    parser.add_argument("--source", required=True, help="source to write")
    parser.add_argument("--include", required=True, help="how the source includes the header")
    args = parser.parse_args()
    try:
        tables = build(parse_rules(args.rules))
    except (RulesError, OSError) as error:
        print(f"topologygen: {error}", file=sys.stderr)
        return 1
    rules_name = os.path.basename(args.rules)
    guard = "ZQ_GENERATED_" + "".join(c if c.isalnum() else "_" for c in args.include).upper()
    write(args.header, header_text(tables, guard, rules_name))
    write(args.source, source_text(tables, args.include, rules_name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
