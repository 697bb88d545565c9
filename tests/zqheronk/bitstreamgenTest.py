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
    """The generator run on a table; profiles maps a name to the bytes of its file, or to None
    for a name given with a file that does not exist."""

    def __init__(self, table_text, profiles=None, arguments=()):
        self.directory = tempfile.TemporaryDirectory()
        table = os.path.join(self.directory.name, "Probe.table")
        with open(table, "w", encoding="utf-8") as out:
            out.write(table_text)
        self.out = os.path.join(self.directory.name, "out")
        command = [sys.executable, GENERATOR, "--table", table, "--out-dir", self.out]
        for name, data in (profiles or {}).items():
            path = os.path.join(self.directory.name, f"{name}.profile")
            if data is not None:
                with open(path, "wb") as out:
                    out.write(data)
            command += ["--profile", f"{name}={path}"]
        result = subprocess.run(command + list(arguments), capture_output=True, text=True)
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
    def generate(self, table_text, profiles=None, arguments=()):
        generated = Generated(table_text, profiles, arguments)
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


# Records as the image lays them out: one subsystem (number 1) of two nodes.
PROFILE = (struct.pack("<III", 1, 1, 2) + struct.pack("<HHHBBQ", 1, 1, 0, 0, 1, 0) +
           struct.pack("<HHHBBQ", 100, 4, 2, 0, 0, 0x1000))


class ProfileTest(GeneratorTest):
    def test_a_named_profile_follows_the_presets_and_block_as_given(self):
        extra = "presets = 0x100 7 0x104 8\nhostMemoryBuffer = 0x40000 1 2 3\nprofile = small"
        generated = self.generate(section(extra=extra), {"small": PROFILE, "unused": b"\0" * 4})
        self.assertEqual(generated.returncode, 0, generated.stderr)
        image = generated.read("M1.image")
        self.assertEqual(len(image), 200000)
        flags = struct.unpack_from("<I", image, 52)[0]
        self.assertEqual(flags, 3, "host-memory-buffer block and profile")
        start = 64 + 2 * 8 + 16
        self.assertEqual(image[start:start + len(PROFILE)], PROFILE)
        block = generated.read("M1.lz4obj")[32:-2]
        self.assertEqual(decompress(block, len(image)), image, "the CRC is right in the block")
        cleared = bytearray(image)
        cleared[60:64] = bytes(4)
        self.assertEqual(struct.unpack_from("<I", image, 60)[0], zlib.crc32(cleared))

    def test_fifos_and_the_interrupt_block_follow_the_profile(self):
        extra = ("profile = small\nfifos = 0 toHost 0x3100  5 fromHost 0x3200\n"
                 "userInterrupts = 0x3000")
        generated = self.generate(section(extra=extra), {"small": PROFILE})
        self.assertEqual(generated.returncode, 0, generated.stderr)
        image = generated.read("M1.image")
        self.assertEqual(struct.unpack_from("<I", image, 52)[0], 2 | 4 | 8)
        start = 64 + len(PROFILE)
        self.assertEqual(struct.unpack_from("<7I", image, start),
                         (2, 0, 0x3100, 0, 5, 0x3200, 1))
        self.assertEqual(struct.unpack_from("<I", image, start + 28)[0], 0x3000)

    def test_without_a_profile_the_flag_stays_clear(self):
        generated = self.generate(section(), {"small": PROFILE})
        self.assertEqual(generated.returncode, 0, generated.stderr)
        self.assertEqual(struct.unpack_from("<I", generated.read("M1.image"), 52)[0], 0)


class RefusalTest(GeneratorTest):
    def refused(self, table_text, words, profiles=None, arguments=()):
        generated = self.generate(table_text, profiles, arguments)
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
            "a FIFO over the CPLD": (section(extra="fifos = 0 toHost 0x1000"),
                                     ["fifos 0x1000", "overlaps"]),
            "two FIFOs sharing a register": (
                section(extra="fifos = 0 toHost 0x3100 1 fromHost 0x3108"), ["overlaps"]),
            "a FIFO number twice": (section(extra="fifos = 0 toHost 0x3100 0 fromHost 0x3200"),
                                    ["FIFO number 0"]),
            "a FIFO of no direction": (section(extra="fifos = 0 sideways 0x3100"),
                                       ["toHost or fromHost"]),
            "FIFOs that are not triples": (section(extra="fifos = 0 toHost"), ["triples"]),
            "an interrupt block inside a FIFO": (
                section(extra="fifos = 0 toHost 0x3000\nuserInterrupts = 0x3008"),
                ["userInterrupts 0x3008", "overlaps"]),
            "an interrupt block past the window's end": (
                section(extra="userInterrupts = 0x7FFF8"), ["userInterrupts"]),
        }
        for name, (table_text, words) in cases.items():
            with self.subTest(name):
                self.refused(table_text, words)

    def test_profiles_that_cannot_be_embedded(self):
        named = section(extra="profile = small")
        cases = {
            "a profile the table names but nobody gave": (named, {"other": PROFILE}, (),
                                                          ["[M1]", "profile small"]),
            "a profile file that does not exist": (named, {"small": None}, (), ["small.profile"]),
            "an empty profile file": (named, {"small": b""}, (), ["small", "empty"]),
            "a profile argument without a file": (section(), {}, ("--profile", "small"),
                                                  ["NAME=FILE"]),
        }
        for name, (table_text, profiles, arguments, words) in cases.items():
            with self.subTest(name):
                self.refused(table_text, words, profiles, arguments)


if __name__ == "__main__":
    GENERATOR = sys.argv.pop(1)
    unittest.main()
