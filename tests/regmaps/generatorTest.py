#!/usr/bin/env python3
"""The register-map generator refuses tables whose data contradict themselves or the identifiers
they quote, naming the map, the register and the field.

    generatorTest.py <regmapgen.py> <a valid table>
"""
import os
import subprocess
import sys
import tempfile
import unittest

GENERATOR = None
TABLE = None


def run(table_text):
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "Probe.regmap")
        with open(path, "w", encoding="utf-8") as table:
            table.write(table_text)
        result = subprocess.run([sys.executable, GENERATOR, path, "--out-dir",
                                 os.path.join(directory, "out")],
                                capture_output=True, text=True)
        produced = os.path.exists(os.path.join(directory, "out", "Probe.h"))
        return result.returncode, result.stderr, produced


def mutated(old, new):
    with open(TABLE, encoding="utf-8") as table:
        text = table.read()
    assert old in text, f"the fixture no longer contains {old!r}"
    return text.replace(old, new, 1)


class GeneratorTest(unittest.TestCase):
    def test_fixture_table_generates(self):
        code, errors, produced = run(mutated("", ""))
        self.assertEqual(code, 0, errors)
        self.assertTrue(produced)

    def test_registration_names_are_emitted_in_order(self):
        text = mutated("version  1.0.0f18082112",
                       "version  1.0.0f18082112\nnames    Fixture_EventA Fixture_EventB")
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "Probe.regmap")
            with open(path, "w", encoding="utf-8") as table:
                table.write(text)
            out = os.path.join(directory, "out")
            result = subprocess.run([sys.executable, GENERATOR, path, "--out-dir", out],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(os.path.join(out, "Probe.h"), encoding="utf-8") as header:
                generated = header.read()
        self.assertIn("kRegistrationNameCount = 2;", generated)
        self.assertIn('{"Fixture_EventA", "Fixture_EventB"}', generated)

    def test_refusals_name_the_map_register_and_field(self):
        # (what is wrong, the change to the valid table, texts the message must contain)
        cases = [
            ("wrong field identifier",
             ("field 1       bool  0x20000008  Reset", "field 1       bool  0x10000008  Reset"),
             ["map tFixtureRegMap", "register 0x8 (tStrobe", "field Reset (bit 1)",
              "0x10000008", "0x20000008"]),
            ("field of a read-only register quoted without bit 30",
             ("field 0       bool  0x40000004  Ready", "field 0       bool  0x00000004  Ready"),
             ["register 0x4 (tStatusWord", "field Ready", "computed 0x40000004"]),
            ("wrong register identifier",
             ("RO  32  0x0         none   0xC0000004", "RO  32  0x0         none   0x80000004"),
             ["register 0x4 (tStatusWord", "0x80000004", "computed 0xC0000004"]),
            ("overlapping fields",
             ("field 7..4    u8    0x08000000  Mode", "field 7..0    u8    0x00000000  Mode"),
             ["register 0x0 (tControl", "field Mode (bits 7..0)", "overlaps"]),
            ("field outside a 32-bit register",
             ("field 31      bool  0x3E000000", "field 32      bool  0x01000000"),
             ["register 0x0 (tControl", "field Bit32 (bit 32)", "outside the 32-bit register"]),
            ("field outside a 64-bit register",
             ("field 63..40  u32   0x05000018  Top", "field 64..40  u32   0x05000018  Top"),
             ["register 0x18 (tWide", "field Top", "outside the 64-bit register"]),
            ("type that does not fit the width",
             ("field 20..8   u16   0x04000000  Threshold",
              "field 20..8   u8    0x04000000  Threshold"),
             ["register 0x0 (tControl", "field Threshold", "type 1", "computed 2"]),
            ("two records with one identifier",
             ("register 0x28  -                RO  32  0x0         none   0xC0000028",
              "register 0x28  -                RW  32  0x0         none   0x80000028"),
             ["register 0x28", "0x80000028 is already"]),
            ("sweep order that is not the declaration order",
             ("flush-order    0x08 0x00", "flush-order    0x00 0x08"),
             ["map tFixtureRegMap", "flushRegMap order", "computed 0x8 0x0"]),
            ("records of one class that differ",
             ("field 15      bool  0x3C00003C", "field 14      bool  0x1C00003C"),
             ["register 0x3C (tChannelGain", "shares class tChannelGain"]),
            ("view missing on a field of a two-view register",
             ("0x0400000C  Code   both", "0x0400000C  Code"),
             ["register 0xC (tHandshake", "field Code", "needs control, both or indicator"]),
            ("64-bit register in a memory-mapped map",
             ("path     virtual", "path     memory-mapped"),
             ["register 0x18 (tWide", "memory-mapped registers are 32 bits"]),
            ("member name taken by the map",
             ("tChannelGain     RW  32  0x7F", "tAccess          RW  32  0x7F"),
             ["register 0x38 (tAccess", "member name 'access'"]),
            ("repeated registration name",
             ("version  1.0.0f18082112", "version  1.0.0f18082112\nnames    Fixture_A Fixture_A"),
             ["registration names repeat"]),
            ("registration name that is not a plain name",
             ("version  1.0.0f18082112", "version  1.0.0f18082112\nnames    Fixture-A"),
             ["registration name 'Fixture-A'"]),
            ("malformed version text",
             ("version  1.0.0f18082112", "version  1.0.0x18082112"),
             ["map tFixtureRegMap", "version text '1.0.0x18082112' is refused"]),
        ]
        for what, (old, new), expected in cases:
            with self.subTest(what):
                code, errors, produced = run(mutated(old, new))
                self.assertEqual(code, 1, f"{what}: accepted")
                self.assertFalse(produced, f"{what}: generated anyway")
                for text in expected:
                    self.assertIn(text, errors, f"{what}")


# A small map without shadows, with an array register, for the refusals of that kind of map.
SHADOWLESS = """map      regmapTest::tProbeShadowless
file     ProbeShadowless
path     virtual
version  -
oldest   -
shadowless
register 0x00  tIdentity  RO   32  0x0  none  0xC0000000
  field 31..0   u32   0x40000000  Identity
register 0x14  tCommand   RW2  32  0x0  none  0x80000014,0xC0000014
  field 0       bool  0x00000014  Start  control
  field 2       bool  0x50000014         indicator
register 0x100 tSlotLow   RW   32  0x0  none  0x80000100  elements=4 stride=0x10
register 0x104 tSlotHigh  RW   32  0x0  none  0x80000104  elements=4 stride=0x10
"""


class ShadowlessGeneratorTest(unittest.TestCase):
    def test_shadowless_table_generates(self):
        code, errors, produced = run(SHADOWLESS)
        self.assertEqual(code, 0, errors)
        self.assertTrue(produced)

    def test_refusals(self):
        # (what is wrong, the change to the valid table, texts the message must contain)
        cases = [
            ("array register in a map with shadows",
             ("shadowless\n", ""),
             ["register 0x100 (tSlotLow", "array registers need a shadowless map"]),
            ("write-through register in a shadowless map",
             ("tSlotHigh  RW ", "tSlotHigh  WT "),
             ["register 0x104 (tSlotHigh", "use RW, RO, WO or RW2"]),
            ("reset value without a shadow",
             ("tCommand   RW2  32  0x0 ", "tCommand   RW2  32  0x4 "),
             ["register 0x14 (tCommand", "keeps no reset value"]),
            ("self-clearing bits without a shadow",
             ("tCommand   RW2  32  0x0  none", "tCommand   RW2  32  0x0  0"),
             ["register 0x14 (tCommand", "no shadow to clear"]),
            ("elements without a stride",
             ("elements=4 stride=0x10\nregister 0x104", "elements=4\nregister 0x104"),
             ["needs both elements= and stride="]),
            ("element on another record",
             ("register 0x104 tSlotHigh",
              "register 0x110 tSpare     RW   32  0x0  none  0x80000110\nregister 0x104 tSlotHigh"),
             ["register 0x100 (tSlotLow", "element 1 at 0x110 is also register 0x110 (tSpare"]),
            ("stride shorter than the register",
             ("0x80000100  elements=4 stride=0x10", "0x80000100  elements=4 stride=0x2"),
             ["register 0x100 (tSlotLow", "stride 0x2 is shorter than the register"]),
            ("indicator-only field quoted without bit 30",
             ("field 2       bool  0x50000014", "field 2       bool  0x10000014"),
             ["register 0x14 (tCommand", "field Bit2", "computed 0x50000014"]),
            ("sweep order in a map without sweeps",
             ("shadowless\n", "shadowless\nflush-order 0x14\n"),
             ["a shadowless map has no sweep"]),
        ]
        for what, (old, new), expected in cases:
            with self.subTest(what):
                self.assertIn(old, SHADOWLESS, what)
                code, errors, produced = run(SHADOWLESS.replace(old, new, 1))
                self.assertEqual(code, 1, f"{what}: accepted")
                self.assertFalse(produced, f"{what}: generated anyway")
                for text in expected:
                    self.assertIn(text, errors, f"{what}")


if __name__ == "__main__":
    GENERATOR, TABLE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
