#!/usr/bin/env python3
"""Generates the models' embedded FPGA bitstreams from their table file.

For each model of the table (driver/source/zqheronk/FpgaBitfiles.table) the generator writes:

- <model>.image: a synthetic FPGA configuration image naming the model's default personality,
  in the format that sim/fpga/fpgaImage.h defines and the simulated configuration engine
  programs (this is a second writer of that one format; the C++ parser is its reader and the
  tests check that it accepts every generated image and its checksum);
- <model>.lz4obj: the stored bitstream object, a 32-byte header {"LZ4\\0", 0, u64 unpacked size,
  16 bytes of 0}, one raw LZ4 block that decompresses to exactly the image, and 2 bytes of 0.

A compressor cannot hit a given packed size, so the block is built from LZ4 sequences directly:
literal runs of pseudo-random bytes and matches that repeat earlier output, sized so that the
block is exactly the table's packed size and the image exactly its unpacked size. The block keeps
the format's end-of-block rules: the last sequence is literals only, the last 5 bytes are
literals and the last match starts at least 12 bytes before the end.

A model's personality may name a subsystem profile (what its register port and subsystem directory
serve). The generator does not build profiles: each named one comes as a file of the records the
image carries after flag bit 1, written by tools/profilegen from the simulated personality's own
profiles, and is embedded as it is (--profile NAME=FILE).

It also writes FpgaBitfileData.h (the table as constants for the lookup) and FpgaBitfileData.S
(the objects embedded with .incbin, in read-only data).
"""
import argparse
import configparser
import os
import random
import struct
import sys
import zlib

# The image format (sim/fpga/fpgaImage.h).
IMAGE_MAGIC = 0x4D49515A
IMAGE_VERSION = 1
IMAGE_HEADER_SIZE = 64
IMAGE_CRC_OFFSET = 60
IMAGE_NONE = 0xFFFFFFFF
IMAGE_FPGA_WINDOW_SIZE = 0x80000
IMAGE_FLAG_HOST_MEMORY_BUFFER = 1
IMAGE_FLAG_PROFILE = 2
IMAGE_FLAG_FIFOS = 4
IMAGE_FLAG_USER_INTERRUPTS = 8
IMAGE_HOST_MEMORY_BUFFER_EXTENT = 0x300
IMAGE_FIFO_EXTENT = 12
IMAGE_USER_INTERRUPTS_EXTENT = 16
# The module's own blocks in the FPGA window (offset, size), kept free of FIFOs and the
# user-interrupt block.
IMAGE_MODULE_BLOCKS = ((0x0, 0x100), (0x300, 0x100), (0x1000, 0x2000), (0x5FFF8, 4))
FIFO_DIRECTIONS = {"toHost": 0, "fromHost": 1}

# The stored object.
OBJECT_HEADER_SIZE = 32
OBJECT_TRAILER_SIZE = 2

# LZ4 block format.
MIN_MATCH = 4
MAX_OFFSET = 65535
LAST_LITERALS = 5  # the last 5 bytes are literals
MATCH_LIMIT = 12  # the last match starts at least this far before the end
FINAL_LITERALS = 32  # what the generated blocks leave as the last sequence
BULK_MATCH = 60000  # matches of the bulk sequences (and their offset, where the output allows)
PROLOGUE_SEQUENCES = 256  # at most, short sequences after the header, with overlapping matches


class TableError(Exception):
    pass


def extension_bytes(length):
    """Bytes that follow the token for a length field of this value (15 or more spills)."""
    return 0 if length < 15 else (length - 15) // 255 + 1


def sequence_cost(literals, match):
    """Packed bytes of one sequence with a match (token, lengths, literals, offset)."""
    return 1 + extension_bytes(literals) + literals + 2 + extension_bytes(match - MIN_MATCH)


def final_cost(literals):
    return 1 + extension_bytes(literals) + literals


def put_length(out, length):
    length -= 15
    while length >= 255:
        out.append(255)
        length -= 255
    out.append(length)


class BlockWriter:
    """Appends LZ4 sequences to a block and the bytes they decode to to the output."""

    def __init__(self):
        self.block = bytearray()
        self.output = bytearray()

    def sequence(self, literals, match=0, offset=0):
        literal_field = min(len(literals), 15)
        match_field = 0 if match == 0 else min(match - MIN_MATCH, 15)
        self.block.append(literal_field << 4 | match_field)
        if len(literals) >= 15:
            put_length(self.block, len(literals))
        self.block += literals
        self.output += literals
        if match == 0:
            return
        if not 1 <= offset <= min(MAX_OFFSET, len(self.output)) or match < MIN_MATCH:
            raise ValueError(f"bad match {match} at offset {offset}")
        self.block += struct.pack("<H", offset)
        if match - MIN_MATCH >= 15:
            put_length(self.block, match - MIN_MATCH)
        start = len(self.output) - offset
        if offset >= match:
            self.output += self.output[start:start + match]
        else:  # an overlapping match repeats the last offset bytes
            period = bytes(self.output[start:])
            self.output += (period * (match // offset + 1))[:match]


def solve_bulk(remaining_unpacked, remaining_packed):
    """Bulk sequences (literals, match) whose outputs and costs add up exactly."""
    saving = remaining_unpacked - remaining_packed
    if saving < 0:
        raise TableError("the packed size exceeds what the sequences can reach")
    first = max(1, saving // BULK_MATCH - 1)
    for count in range(first, first + 64):
        literals = (remaining_unpacked - count * BULK_MATCH) // count
        if literals < 0:
            break
        base_unpacked = (count - 1) * (literals + BULK_MATCH)
        base_packed = (count - 1) * sequence_cost(literals, BULK_MATCH)
        rest_unpacked = remaining_unpacked - base_unpacked
        rest_packed = remaining_packed - base_packed
        for match in range(MIN_MATCH, MAX_OFFSET + 1):
            last_literals = rest_unpacked - match
            if last_literals < 0:
                break
            if sequence_cost(last_literals, match) == rest_packed:
                return [(literals, BULK_MATCH)] * (count - 1) + [(last_literals, match)]
    raise TableError("no sequence layout reaches both sizes")


def image_header(personality, total_size):
    """The image's header, presets, host-memory-buffer block, profile, FIFOs and user-interrupt
    block, with the CRC field 0."""
    presets = personality["presets"]
    block = personality["hostMemoryBuffer"]
    profile = personality["profile"]
    fifos = personality["fifos"]
    user_interrupts = personality["userInterrupts"]
    flags = ((IMAGE_FLAG_HOST_MEMORY_BUFFER if block else 0) |
             (IMAGE_FLAG_PROFILE if profile is not None else 0) |
             (IMAGE_FLAG_FIFOS if fifos else 0) |
             (IMAGE_FLAG_USER_INTERRUPTS if user_interrupts is not None else 0))
    header = bytearray(IMAGE_HEADER_SIZE)
    struct.pack_into("<IHHII", header, 0, IMAGE_MAGIC, IMAGE_VERSION, IMAGE_HEADER_SIZE,
                     total_size, personality["id"])
    struct.pack_into("<4I", header, 16, *personality["signature"])
    struct.pack_into("<8I", header, 32, personality["signatureOffset"],
                     personality["resetOffset"], personality["controlOffset"],
                     personality["resetReleaseUs"], len(presets), flags, 0, 0)
    for offset, value in presets:
        header += struct.pack("<II", offset, value)
    if block:
        header += struct.pack("<4I", *block)
    if profile is not None:
        header += profile
    if fifos:
        header += struct.pack("<I", len(fifos))
        for number, offset, direction in fifos:
            header += struct.pack("<III", number, offset, direction)
    if user_interrupts is not None:
        header += struct.pack("<I", user_interrupts)
    return header


def generate(model):
    """The image and the LZ4 block of one model."""
    unpacked = model["unpacked"]
    packed = model["packed"]
    rng = random.Random(model["seed"])
    header = image_header(model["personality"], unpacked)
    writer = BlockWriter()
    # The first sequence's literals begin with the image header; no match reaches back into
    # the header, so its CRC can be filled in at the end.
    writer.sequence(bytes(header) + rng.randbytes(64), 16, 64)
    # Short sequences, as long as they leave most of the saving to the bulk.
    for _ in range(PROLOGUE_SEQUENCES - 1):
        if 4 * (len(writer.output) - len(writer.block)) > unpacked - packed:
            break
        match = rng.randint(MIN_MATCH, 40)
        offset = rng.randint(1, 64)  # often below the length: the match overlaps itself
        writer.sequence(rng.randbytes(rng.randint(0, 40)), match, offset)
    remaining_unpacked = unpacked - len(writer.output) - FINAL_LITERALS
    remaining_packed = packed - len(writer.block) - final_cost(FINAL_LITERALS)
    for literals, match in solve_bulk(remaining_unpacked, remaining_packed):
        literal_bytes = rng.randbytes(literals)
        reach = len(writer.output) + literals - len(header)
        writer.sequence(literal_bytes, match, min(match, MAX_OFFSET, reach))
    writer.sequence(rng.randbytes(FINAL_LITERALS))
    block, image = writer.block, writer.output
    if len(block) != packed or len(image) != unpacked:
        raise TableError(f"{model['name']}: built {len(block)} to {len(image)} bytes")
    crc = zlib.crc32(image)  # the CRC field is still 0
    struct.pack_into("<I", image, IMAGE_CRC_OFFSET, crc)
    first_literals = 1 + extension_bytes(len(header) + 64)
    struct.pack_into("<I", block, first_literals + IMAGE_CRC_OFFSET, crc)
    return bytes(image), bytes(block)


def stored_object(unpacked, block):
    header = b"LZ4\0" + struct.pack("<IQ", 0, unpacked) + bytes(16)
    return header + block + bytes(OBJECT_TRAILER_SIZE)


# ---- Table ----------------------------------------------------------------------------------


def number(section, key):
    try:
        return int(section[key], 0)
    except KeyError as error:
        raise TableError(f"[{section.name}]: {key} missing") from error
    except ValueError as error:
        raise TableError(f"[{section.name}]: {key} is not a number") from error


def words(section, key, count=None):
    text = section.get(key, "").split()
    try:
        values = [int(word, 0) for word in text]
    except ValueError as error:
        raise TableError(f"[{section.name}]: {key} holds a word that is not a number") from error
    if count is not None and len(values) != count:
        raise TableError(f"[{section.name}]: {key} needs {count} words")
    if any(not 0 <= value <= 0xFFFFFFFF for value in values):
        raise TableError(f"[{section.name}]: {key} holds a word wider than 32 bits")
    return values


def window_register(section, key, value, extent=4):
    if value != IMAGE_NONE and (value % 4 != 0 or value > IMAGE_FPGA_WINDOW_SIZE - extent):
        raise TableError(f"[{section.name}]: {key} 0x{value:X} is not a register of the window")


def personality_block(section, key, offset, extent, placed):
    """A FIFO or the user-interrupt block: inside the window, off the module's own blocks and
    apart from the blocks placed before it."""
    if offset % 4 != 0 or offset > IMAGE_FPGA_WINDOW_SIZE - extent:
        raise TableError(f"[{section.name}]: {key} 0x{offset:X} is not a block of the window")
    for start, size in IMAGE_MODULE_BLOCKS + tuple(placed):
        if offset < start + size and start < offset + extent:
            raise TableError(f"[{section.name}]: {key} 0x{offset:X} overlaps the block at "
                             f"0x{start:X}")
    placed.append((offset, extent))


def read_fifos(section, placed):
    """The FIFOs as (number, offset, direction) from triples of number, direction and offset."""
    text = section.get("fifos", "").split()
    if len(text) % 3 != 0:
        raise TableError(f"[{section.name}]: fifos are triples of number, direction and offset")
    fifos = []
    for i in range(0, len(text), 3):
        try:
            number, offset = int(text[i], 0), int(text[i + 2], 0)
        except ValueError as error:
            raise TableError(f"[{section.name}]: fifos holds a number that is not one") from error
        if text[i + 1] not in FIFO_DIRECTIONS:
            raise TableError(f"[{section.name}]: FIFO {number}: the direction is toHost or "
                             "fromHost")
        if not 0 <= number <= 0xFFFFFFFF or any(fifo[0] == number for fifo in fifos):
            raise TableError(f"[{section.name}]: FIFO number {number} is not a new u32")
        personality_block(section, "fifos", offset, IMAGE_FIFO_EXTENT, placed)
        fifos.append((number, offset, FIFO_DIRECTIONS[text[i + 1]]))
    return fifos


def read_profiles(arguments):
    """The profile files given as NAME=FILE, by name."""
    profiles = {}
    for argument in arguments:
        name, separator, path = argument.partition("=")
        if not separator or not name or not path:
            raise TableError(f"--profile {argument}: give NAME=FILE")
        with open(path, "rb") as records:
            data = records.read()
        if not data:
            raise TableError(f"profile {name}: {path} is empty")
        profiles[name] = data
    return profiles


def read_table(path, profiles=None):
    parser = configparser.ConfigParser(interpolation=None, inline_comment_prefixes=None)
    parser.optionxform = str
    with open(path, encoding="utf-8") as table:
        parser.read_file(table)
    models = []
    for name in parser.sections():
        section = parser[name]
        personality = {
            "id": number(section, "personality"),
            "signature": words(section, "signature", 4),
            "signatureOffset": number(section, "signatureOffset"),
            "resetOffset": number(section, "resetOffset"),
            "controlOffset": number(section, "controlOffset"),
            "resetReleaseUs": number(section, "resetReleaseUs"),
            "presets": [],
            "hostMemoryBuffer": None,
            "profile": None,
            "fifos": [],
            "userInterrupts": None,
        }
        for key in ("signatureOffset", "resetOffset", "controlOffset"):
            window_register(section, key, personality[key])
        presets = words(section, "presets")
        if len(presets) % 2 != 0:
            raise TableError(f"[{name}]: presets are pairs of offset and value")
        for i in range(0, len(presets), 2):
            window_register(section, "presets", presets[i])
            personality["presets"].append((presets[i], presets[i + 1]))
        if "hostMemoryBuffer" in section:
            block = words(section, "hostMemoryBuffer", 4)
            window_register(section, "hostMemoryBuffer", block[0],
                            IMAGE_HOST_MEMORY_BUFFER_EXTENT)
            personality["hostMemoryBuffer"] = block
        if "profile" in section:
            profile = section["profile"].strip()
            if profile not in (profiles or {}):
                raise TableError(f"[{name}]: profile {profile} was not given (--profile)")
            personality["profile"] = profiles[profile]
        placed = []
        personality["fifos"] = read_fifos(section, placed)
        if "userInterrupts" in section:
            offset = number(section, "userInterrupts")
            personality_block(section, "userInterrupts", offset, IMAGE_USER_INTERRUPTS_EXTENT,
                              placed)
            personality["userInterrupts"] = offset
        model = {
            "name": name,
            "product": number(section, "product"),
            "packed": number(section, "packed"),
            "unpacked": number(section, "unpacked"),
            "seed": number(section, "seed"),
            "personality": personality,
        }
        if not name.isalnum():
            raise TableError(f"[{name}]: a model name is letters and digits")
        if not 0 < model["product"] <= 0xFFFF:
            raise TableError(f"[{name}]: product ID is a 16-bit value other than 0")
        if not 0 < model["unpacked"] <= 0xFFFFFFFF:
            raise TableError(f"[{name}]: the image size is a u32 field of the image")
        if not 0 < model["packed"] < 2**31:
            raise TableError(f"[{name}]: the packed size must fit the decompressor's int")
        if any(other["product"] == model["product"] for other in models):
            raise TableError(f"[{name}]: product ID 0x{model['product']:X} given twice")
        models.append(model)
    if not models:
        raise TableError("the table names no model")
    return models


# ---- Output ---------------------------------------------------------------------------------

HEADER = """\
// Generated by tools/bitstreamgen/bitstreamgen.py from {table}; do not edit.
#ifndef ZQHERONK_FPGA_BITFILE_DATA_H
#define ZQHERONK_FPGA_BITFILE_DATA_H

#include <stdint.h>

// The stored objects (FpgaBitfileData.S): a {object_header}-byte header, the LZ4 block, 2 bytes of 0.
extern "C" {{
{declarations}
}}

namespace zqheronk::generated {{

constexpr uint64_t kBitfileObjectHeaderSize = {object_header};

struct BitfileRow {{
    uint16_t productID;
    const uint8_t* object;
    uint64_t packedSize;
    uint64_t unpackedSize;
}};

constexpr BitfileRow kBitfileRows[] = {{
{rows}
}};

}} // namespace zqheronk::generated

#endif
"""

ASSEMBLY = """\
/* Generated by tools/bitstreamgen/bitstreamgen.py from {table}; do not edit. */
    .section .rodata.zqheronk_bitfiles,"a",@progbits
{objects}
    .section .note.GNU-stack,"",@progbits
"""

OBJECT = """\
    .balign 16
    .globl {symbol}
    .hidden {symbol}
    .type {symbol}, @object
{symbol}:
    .incbin "{path}"
    .size {symbol}, . - {symbol}"""


def write(path, data):
    with open(path, "wb" if isinstance(data, bytes) else "w") as out:
        out.write(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--table", required=True)
    parser.add_argument("--out-dir", required=True)
    parser.add_argument("--profile", action="append", default=[], metavar="NAME=FILE",
                        help="a subsystem profile the table may name (tools/profilegen writes it)")
    args = parser.parse_args()
    try:
        models = read_table(args.table, read_profiles(args.profile))
        outputs = [(model, *generate(model)) for model in models]
    except (TableError, OSError, configparser.Error) as error:
        print(f"bitstreamgen: {error}", file=sys.stderr)
        return 1
    os.makedirs(args.out_dir, exist_ok=True)
    table_name = os.path.basename(args.table)
    declarations, rows, objects = [], [], []
    for model, image, block in outputs:
        name = model["name"]
        symbol = f"zqheronkFpgaBitfile{name}"
        object_path = os.path.abspath(os.path.join(args.out_dir, f"{name}.lz4obj"))
        write(os.path.join(args.out_dir, f"{name}.image"), image)
        write(object_path, stored_object(model["unpacked"], block))
        declarations.append(f"extern const uint8_t {symbol}[];")
        rows.append(f"    {{0x{model['product']:04X}, {symbol}, {model['packed']}u, "
                    f"{model['unpacked']}u}}, // {name}")
        objects.append(OBJECT.format(symbol=symbol, path=object_path))
    write(os.path.join(args.out_dir, "FpgaBitfileData.h"),
                     HEADER.format(table=table_name, object_header=OBJECT_HEADER_SIZE,
                                   declarations="\n".join(declarations), rows="\n".join(rows)))
    write(os.path.join(args.out_dir, "FpgaBitfileData.S"),
                     ASSEMBLY.format(table=table_name, objects="\n".join(objects)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
