#!/usr/bin/env python3
"""The bitstream generator hits any reachable pair of sizes exactly, with blocks the LZ4 library
decodes to the image it wrote, and refuses tables it cannot honour.

    bitstreamgenTest.py <bitstreamgen.py>
"""
import ctypes
import ctypes.util
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

GENERATOR = None

SECTION = """\
[{name}]
product = {product}
packed = {packed}
unpacked = {unpacked}
seed = 7
personality = 0x51
signature = 1 2 3 4
signatureOffset = 0x20
resetOffset = 0x14
controlOffset = 0x10
resetReleaseUs = 5000
{extra}
"""


def section(name="M1", product="0x1001", packed=150000, unpacked=200000, extra=""):
    return SECTION.format(name=name, product=product, packed=packed, unpacked=unpacked,
                          extra=extra)


class Generated:
    def __init__(self, table_text):
        self.directory = tempfile.TemporaryDirectory()
        table = os.path.join(self.directory.name, "Probe.table")
        with open(table, "w", encoding="utf-8") as out:
            out.write(table_text)
        self.out = os.path.join(self.directory.name, "out")
        result = subprocess.run([sys.executable, GENERATOR, "--table", table, "--out-dir",
                                 self.out], capture_output=True, text=True)
        self.returncode = result.returncode
        self.stderr = result.stderr

    def read(self, name):
        with open(os.path.join(self.out, name), "rb") as data:
            return data.read()

    def produced(self):
        return os.path.exists(os.path.join(self.out, "FpgaBitfileData.S"))


def decompress(block, capacity):
    library = ctypes.CDLL(ctypes.util.find_library("lz4"))
    out = ctypes.create_string_buffer(capacity)
    size = library.LZ4_decompress_safe(block, out, len(block), capacity)
    return out.raw[:size] if size >= 0 else None


class GeneratorTest(unittest.TestCase):
    def generate(self, table_text):
        generated = Generated(table_text)
        self.addCleanup(generated.directory.cleanup)
        return generated


class SizesTest(GeneratorTest):
    def test_reachable_sizes_come_out_exact_and_decode_to_the_image(self):
        for packed, unpacked in ((150000, 200000), (600000, 1 << 20), (99000, 100000),
                                 (70000, 1000000), (2910514, 4785128)):
            with self.subTest(packed=packed, unpacked=unpacked):
                generated = self.generate(section(packed=packed, unpacked=unpacked))
                self.assertEqual(generated.returncode, 0, generated.stderr)
                stored = generated.read("M1.lz4obj")
                image = generated.read("M1.image")
                self.assertEqual(len(image), unpacked)
                self.assertEqual(stored[:4], b"LZ4\0")
                self.assertEqual(struct.unpack_from("<IQ", stored, 4), (0, unpacked))
                self.assertEqual(stored[16:32], bytes(16))
                self.assertEqual(stored[-2:], bytes(2))
                block = stored[32:-2]
                self.assertEqual(len(block), packed)
                self.assertEqual(decompress(block, unpacked + 64), image)
                cleared = bytearray(image)
                cleared[60:64] = bytes(4)
                self.assertEqual(struct.unpack_from("<I", image, 60)[0], zlib.crc32(cleared))
                self.assertEqual(struct.unpack_from("<I", image, 8)[0], unpacked)

    def test_the_last_sequence_is_literals_covering_the_end(self):
        generated = self.generate(section())
        block = generated.read("M1.lz4obj")[32:-2]
        image = generated.read("M1.image")
        # The final sequence: a token without match, a length of 15 + 17 and 32 literals that
        # are the image's last bytes (at least the last 12: no match in reach of the end).
        self.assertEqual(block[-34:-32], bytes([0xF0, 17]))
        self.assertEqual(block[-32:], image[-32:])


class RefusalTest(GeneratorTest):
    def refused(self, table_text, words):
        generated = self.generate(table_text)
        self.assertNotEqual(generated.returncode, 0)
        self.assertFalse(generated.produced(), "nothing is written for a refused table")
        for word in words:
            self.assertIn(word, generated.stderr)

    def test_tables_that_cannot_be_honoured(self):
        cases = {
            "packed larger than unpacked": (section(packed=200001, unpacked=200000),
                                            ["packed size"]),
            "more compression than the sequences reach": (section(packed=1000, unpacked=1 << 22),
                                                          ["no sequence layout"]),
            "a product ID twice": (section() + section(name="M2"), ["[M2]", "given twice"]),
            "a key missing": (section().replace("seed = 7\n", ""), ["[M1]", "seed missing"]),
            "three signature words": (section().replace("1 2 3 4", "1 2 3"),
                                      ["signature needs 4 words"]),
            "a register outside the FPGA window": (
                section().replace("resetOffset = 0x14", "resetOffset = 0x80000"),
                ["resetOffset 0x80000"]),
            "a register off its boundary": (section(extra="presets = 0x102 7"), ["presets"]),
            "a host-memory-buffer block past the window's end": (
                section(extra="hostMemoryBuffer = 0x7FE00 1 2 3"), ["hostMemoryBuffer"]),
            "a product ID of 0": (section(product="0"), ["product ID"]),
        }
        for name, (table_text, words) in cases.items():
            with self.subTest(name):
                self.refused(table_text, words)


if __name__ == "__main__":
    GENERATOR = sys.argv.pop(1)
    unittest.main()
