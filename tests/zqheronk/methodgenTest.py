#!/usr/bin/env python3
"""The method-interface generator refuses tables that contradict themselves or the counts they
state, naming the method.

    methodgenTest.py <methodgen.py> <a valid table>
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
        path = os.path.join(directory, "probeMethods.methods")
        with open(path, "w", encoding="utf-8") as table:
            table.write(table_text)
        out = os.path.join(directory, "out")
        result = subprocess.run([sys.executable, GENERATOR, path, "--out-dir", out],
                                capture_output=True, text=True)
        produced = os.path.exists(os.path.join(out, "probeMethods.h"))
        return result.returncode, result.stderr, produced


def mutated(*replacements):
    with open(TABLE, encoding="utf-8") as table:
        text = table.read()
    for old, new in replacements:
        assert old in text, f"the table no longer contains {old!r}"
        text = text.replace(old, new, 1)
    return text


class MethodgenTest(unittest.TestCase):
    def test_the_table_generates(self):
        code, errors, produced = run(mutated())
        self.assertEqual(code, 0, errors)
        self.assertTrue(produced)

    def test_refusals_name_the_method(self):
        # (what is wrong, the changes to the valid table, texts the message must contain)
        commit = "method 0xC0200104 commit exclusive\n  in 4: status@0\n  out 4: status@0\n"
        cases = [
            ("repeated code",
             [("method 0xC0200105 deployClockingSettings", "method 0xC0200104 deployClockingSettings")],
             ["deployClockingSettings (0xC0200104)", "repeats", "commit"]),
            ("family and method number repeated under other direction bits",
             [("method 0xC0200105 deployClockingSettings", "method 0x40200104 deployClockingSettings")],
             ["deployClockingSettings (0x40200104)", "family and method number repeat", "commit"]),
            ("repeated name",
             [("method 0xC0200106 deployAdcSettings", "method 0xC0200106 commit")],
             ["commit (0xC0200106)", "name repeats", "0xC0200104"]),
            ("input size not the sum of its fields",
             [("  in 16: AdcSettings settings@0, status@12", "  in 20: AdcSettings settings@0, status@12")],
             ["deployAdcSettings (0xC0200106)", "input record", "quoted as 20", "give 16"]),
            ("output size without the tail padding of a u64 record",
             [("  out 16: u64 deviceTime@0, status@8", "  out 12: u64 deviceTime@0, status@8")],
             ["readDeviceTime (0xC0200150)", "output record", "quoted as 12", "give 16"]),
            ("field away from its natural alignment",
             [("u8 event@0, AnalogComparatorSettings settings@4", "u8 event@0, AnalogComparatorSettings settings@1")],
             ["deployAnalogComparatorSettings", "settings is quoted at offset 1", "natural place is 4"]),
            ("one-aligned record placed as if aligned",
             [("u8 event@0, DataTriggerConfigSettings settings@1, status@8", "u8 event@0, DataTriggerConfigSettings settings@4, status@8")],
             ["deployDataTriggerConfigSettings", "offset 4", "natural place is 1"]),
            ("record footprint rounded to its alignment",
             [("  out 72: MraTraits traits@0, status@64", "  out 72: MraTraits traits@0, status@61")],
             ["mra_getTraits", "status is quoted at offset 61", "natural place is 64"]),
            ("size field of the code",
             [("method 0xC0200104 commit", "method 0xC0280104 commit")],
             ["commit (0xC0280104)", "size field"]),
            ("family count",
             [("method 0x00208000 routing_queryVersion", "method 0x00208009 routing_queryVersion"),
              ("family 0x80 11", "family 0x80 12")],
             ["family 0x80 has 11 methods", "says 12"]),
            ("unlisted family",
             [("method 0xC0200104 commit", "method 0xC0200204 commit")],
             ["commit (0xC0200204)", "family 0x02 is not listed"]),
            ("guard count",
             [("method 0xC0200104 commit exclusive", "method 0xC0200104 commit guarded")],
             ["74 methods have guard kind exclusive", "says 75"]),
            ("root-only without the guard",
             [("method 0x8020010C debugReadEeprom none builtin", "method 0x8020010C debugReadEeprom none builtin root")],
             ["debugReadEeprom (0x8020010C)", "root-only method needs the guard"]),
            ("root count",
             [("method 0x00208100 bex_write exclusive root", "method 0x00208100 bex_write exclusive")],
             ["19 methods are root-only", "says 20"]),
            ("status in one record only",
             [("  in 16: u64 ownerToken@0, u8 reset@8", "  in 16: u64 ownerToken@0, u8 reset@8, status@12")],
             ["zqkfp_releasePersonality (0x4020830B)", "only one of its records holds a status"]),
            ("unknown field type",
             [("AdcSettings settings@0, status@12", "AdcSetting settings@0, status@12")],
             ["deployAdcSettings", "unknown type AdcSetting"]),
            ("unknown guard kind",
             [("method 0xC0200104 commit exclusive", "method 0xC0200104 commit locked")],
             ["commit (0xC0200104)", "guard kind 'locked'"]),
            ("missing output record",
             [(commit, "method 0xC0200104 commit exclusive\n  in 4: status@0\n")],
             ["commit (0xC0200104)", "no output record"]),
        ]
        for what, replacements, texts in cases:
            with self.subTest(what):
                code, errors, produced = run(mutated(*replacements))
                self.assertNotEqual(code, 0, what)
                self.assertFalse(produced, "nothing is written for a refused table")
                for text in texts:
                    self.assertIn(text, errors)


if __name__ == "__main__":
    GENERATOR, TABLE = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    unittest.main()
