/*
 * Turns a Personality into a checksummed FPGA image and back again. build() sizes the buffer,
 * writes the header, the presets and the optional blocks in a fixed order, pads with filler and
 * adds the checksum last. parse() checks size, header and checksum, then walks the blocks in that
 * same order into a local Personality, and streamingBlocksFault() judges their placement once they
 * are read. Since the flags say which blocks are there but not where, the order in build() and
 * parse() must change together.
 */
#include "fpga/fpgaImage.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace sim::image {

namespace {

// Writes value low byte first whatever the host's byte order: 0x4D49515A becomes 5A 51 49 4D. The
// caller must have sized out to reach at + 4, as the writes are not range-checked.
void put32(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void put16(std::vector<uint8_t>& out, size_t at, uint16_t value)
{
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

uint32_t get32(const uint8_t* data, size_t at)
{
    // The casts come before the shifts because a uint8_t is otherwise promoted to int, where a top
    // byte of 0x80 or more would be shifted into the sign bit.
    return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
           static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
}

uint16_t get16(const uint8_t* data, size_t at)
{
    return static_cast<uint16_t>(data[at] | data[at + 1] << 8);
}

bool fail(std::string* reason, const char* why)
{
    if (reason != nullptr) {
        *reason = why;
    }
    return false;
}

constexpr size_t kCrcOffset = 60;
constexpr size_t kNodeSize = 16;
constexpr size_t kFifoRecordSize = 12;

void put64(std::vector<uint8_t>& out, size_t at, uint64_t value)
{
    put32(out, at, static_cast<uint32_t>(value));
    put32(out, at + 4, static_cast<uint32_t>(value >> 32));
}

// The profile's records from at on (at is advanced past them); false when a count reaches past
// the end.
bool parseProfile(const uint8_t* data, size_t size, size_t& at, Profile& profile)
{
    // The caller keeps at no greater than size, so this unsigned difference is the number of bytes
    // left and cannot wrap.
    if (size - at < 4) {
        return false;
    }
    uint32_t subsystems = get32(data, at);
    at += 4;
    // The subsystem count is not checked ahead: one that is too large ends at the first subsystem
    // header that does not fit, leaving profile partly filled for parse() to drop.
    for (uint32_t s = 0; s < subsystems; ++s) {
        if (size - at < 8) {
            return false;
        }
        ProfileSubsystem subsystem;
        subsystem.number = get32(data, at);
        uint32_t nodes = get32(data, at + 4);
        at += 8;
        // Dividing the bytes left avoids a product that could overflow: with 40 left, 40 / 16
        // gives 2, so a count of 3 is refused before a node is read.
        if (nodes > (size - at) / kNodeSize) {
            return false;
        }
        for (uint32_t n = 0; n < nodes; ++n, at += kNodeSize) {
            ProfileNode node;
            node.uid = get16(data, at);
            node.version = get16(data, at + 2);
            node.oldest = get16(data, at + 4);
            node.instance = data[at + 6];
            node.childCount = data[at + 7];
            node.base = get32(data, at + 8) | uint64_t{get32(data, at + 12)} << 32;
            subsystem.nodes.push_back(node);
        }
        profile.subsystems.push_back(std::move(subsystem));
    }
    return true;
}

// The FIFO records from at on (at is advanced past them); why they cannot be read, or null.
const char* parseFifos(const uint8_t* data, size_t size, size_t& at, std::vector<Fifo>& fifos)
{
    if (size - at < 4) {
        return "FIFOs beyond the image";
    }
    uint32_t count = get32(data, at);
    at += 4;
    if (count > (size - at) / kFifoRecordSize) {
        return "FIFOs beyond the image";
    }
    for (uint32_t i = 0; i < count; ++i, at += kFifoRecordSize) {
        uint32_t direction = get32(data, at + 8);
        // Tested before the cast below, so that a Fifo never holds a direction other than the two
        // enumerators.
        if (direction > static_cast<uint32_t>(FifoDirection::FromHost)) {
            return "a FIFO of unknown direction";
        }
        Fifo fifo;
        fifo.number = get32(data, at);
        fifo.offset = get32(data, at + 4);
        fifo.direction = static_cast<FifoDirection>(direction);
        fifos.push_back(fifo);
    }
    return nullptr;
}

// Treats both as half-open ranges, so blocks that just touch do not overlap: 12 bytes at 0x100
// clear a block of 0x100 bytes at 0. The 64-bit sums keep an end near the top of the 32-bit range
// from wrapping.
bool overlaps(uint32_t a, uint32_t aSize, uint32_t b, uint32_t bSize)
{
    return a < b + uint64_t{bSize} && b < a + uint64_t{aSize};
}

// A personality block of size bytes at offset: on a 4-byte boundary, whole inside the window and
// outside the module's own blocks.
bool placeable(uint32_t offset, uint32_t size)
{
    // Comparing with the window size less size, rather than adding to offset, cannot wrap for a
    // huge offset, but needs size to fit in the window. For 12 bytes the last offset accepted is
    // 0x7FFF4.
    if (offset % 4 != 0 || offset > kFpgaWindowSize - size) {
        return false;
    }
    for (const WindowSpan& block : kModuleBlocks) {
        if (overlaps(offset, size, block.offset, block.size)) {
            return false;
        }
    }
    return true;
}

// Why the FIFOs and the user-interrupt block cannot be placed as given, or null.
const char* streamingBlocksFault(const Personality& p)
{
    // Holds the spans of the FIFOs and of the user-interrupt block together, so that the pairwise
    // test at the end also catches a FIFO lying on the user-interrupt block.
    std::vector<WindowSpan> placed;
    for (const Fifo& fifo : p.fifos) {
        if (!placeable(fifo.offset, kFifoExtent)) {
            return "FIFO registers outside the personality's part of the FPGA window";
        }
        placed.push_back({fifo.offset, kFifoExtent});
    }
    if (p.userInterrupts) {
        if (!placeable(*p.userInterrupts, kUserInterruptsExtent)) {
            return "user-interrupt block outside the personality's part of the FPGA window";
        }
        placed.push_back({*p.userInterrupts, kUserInterruptsExtent});
    }
    for (size_t i = 0; i < p.fifos.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (p.fifos[i].number == p.fifos[j].number) {
                return "a FIFO number given twice";
            }
        }
    }
    for (size_t i = 0; i < placed.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (overlaps(placed[i].offset, placed[i].size, placed[j].offset, placed[j].size)) {
                return "FIFO or user-interrupt registers overlap";
            }
        }
    }
    return nullptr;
}

} // namespace

namespace {

// The remainder of each byte, so a checksum costs a lookup a byte, not eight shifts.
constexpr std::array<uint32_t, 256> crcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit) {
            // The subtraction gives all ones when the low bit is set and 0 when it is not, so the
            // polynomial is applied without a branch. It is in bit-reversed form, which goes with
            // shifting right.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        table[byte] = crc;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = crcTable();

} // namespace

// Starts from all ones and inverts at the end, so an empty input gives 0 and the ASCII digits
// 123456789 give 0xCBF43926. When a whole image is summed its checksum field must be 0, which
// build() and parse() each see to.
uint32_t crc32(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc = (crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFFu];
    }
    return ~crc;
}

// Sizes the buffer first and then fills it, so both loops must agree on the record sizes.
// Subsystems of 3 and 1 nodes take 4 + 56 + 24 = 84 bytes; a profile without subsystems still
// takes 4, for its count of 0.
std::vector<uint8_t> profileRecords(const Profile& profile)
{
    size_t size = 4;
    for (const auto& subsystem : profile.subsystems) {
        size += 8 + kNodeSize * subsystem.nodes.size();
    }
    std::vector<uint8_t> out(size, 0);
    put32(out, 0, static_cast<uint32_t>(profile.subsystems.size()));
    size_t at = 4;
    for (const auto& subsystem : profile.subsystems) {
        put32(out, at, subsystem.number);
        put32(out, at + 4, static_cast<uint32_t>(subsystem.nodes.size()));
        at += 8;
        for (const auto& node : subsystem.nodes) {
            put16(out, at, node.uid);
            put16(out, at + 2, node.version);
            put16(out, at + 4, node.oldest);
            out[at + 6] = node.instance;
            out[at + 7] = node.childCount;
            put64(out, at + 8, node.base);
            at += kNodeSize;
        }
    }
    return out;
}

std::vector<uint8_t> build(const Personality& personality, size_t totalSize, uint32_t fillerSeed)
{
    size_t blocks = personality.hostMemoryBuffer ? 16 : 0;
    std::vector<uint8_t> profile;
    if (personality.profile) {
        profile = profileRecords(*personality.profile);
    }
    // An empty FIFO list takes no space and leaves its flag clear, whereas a profile without
    // subsystems is still written with its flag set.
    size_t fifos = personality.fifos.empty() ? 0 : 4 + kFifoRecordSize * personality.fifos.size();
    size_t userInterrupts = personality.userInterrupts ? 4 : 0;
    size_t needed = kHeaderSize + 8 * personality.presets.size() + blocks + profile.size() + fifos +
                    userInterrupts;
    // The zero fill also supplies the reserved word at 56 and the checksum field at 60. With two
    // presets and one FIFO, needed is 64 + 16 + 4 + 12 = 96, and a smaller totalSize is raised to
    // that.
    std::vector<uint8_t> out(std::max(totalSize, needed), 0);
    put32(out, 0, kMagic);
    put16(out, 4, kVersion);
    put16(out, 6, kHeaderSize);
    put32(out, 8, static_cast<uint32_t>(out.size()));
    put32(out, 12, personality.id);
    for (int i = 0; i < 4; ++i) {
        put32(out, 16 + 4 * i, personality.signature[i]);
    }
    put32(out, 32, personality.signatureOffset);
    put32(out, 36, personality.resetOffset);
    put32(out, 40, personality.controlOffset);
    put32(out, 44, personality.resetReleaseUs);
    put32(out, 48, static_cast<uint32_t>(personality.presets.size()));
    put32(out, 52,
          (personality.hostMemoryBuffer ? kFlagHostMemoryBuffer : 0) |
              (personality.profile ? kFlagProfile : 0) | (fifos != 0 ? kFlagFifos : 0) |
              (personality.userInterrupts ? kFlagUserInterrupts : 0));
    size_t at = kHeaderSize;
    for (const auto& preset : personality.presets) {
        put32(out, at, preset.first);
        put32(out, at + 4, preset.second);
        at += 8;
    }
    if (const auto& block = personality.hostMemoryBuffer) {
        put32(out, at, block->offset);
        put32(out, at + 4, block->identity);
        put32(out, at + 8, block->capabilities);
        put32(out, at + 12, block->registerPageOffset);
        at += 16;
    }
    std::copy(profile.begin(), profile.end(), out.begin() + static_cast<long>(at));
    at += profile.size();
    if (fifos != 0) {
        put32(out, at, static_cast<uint32_t>(personality.fifos.size()));
        at += 4;
        for (const Fifo& fifo : personality.fifos) {
            put32(out, at, fifo.number);
            put32(out, at + 4, fifo.offset);
            put32(out, at + 8, static_cast<uint32_t>(fifo.direction));
            at += kFifoRecordSize;
        }
    }
    if (personality.userInterrupts) {
        put32(out, at, *personality.userInterrupts);
        at += 4;
    }
    uint32_t x = fillerSeed * 2654435761u + 1;
    // A linear congruential sequence of which the top byte is used, since the low bits repeat
    // after short periods. The arithmetic wraps modulo 2^32, so the same seed gives the same
    // filler.
    for (; at < out.size(); ++at) {
        x = x * 1664525u + 1013904223u;
        out[at] = static_cast<uint8_t>(x >> 24);
    }
    // Must stay the last write: the sum covers the filler too, and is taken while its own field
    // still reads 0.
    put32(out, kCrcOffset, crc32(out.data(), out.size()));
    return out;
}

bool parse(const uint8_t* data, size_t size, Personality& personality, std::string* reason)
{
    if (size < kHeaderSize) {
        return fail(reason, "shorter than the header");
    }
    if (get32(data, 0) != kMagic) {
        return fail(reason, "bad magic");
    }
    if (get16(data, 4) != kVersion || get16(data, 6) != kHeaderSize) {
        return fail(reason, "unknown version or header size");
    }
    if (get32(data, 8) != size) {
        return fail(reason, "total size does not match");
    }
    uint32_t presets = get32(data, 48);
    uint32_t flags = get32(data, 52);
    size_t blocks = (flags & kFlagHostMemoryBuffer) != 0 ? 16 : 0;
    // The first test keeps 8 * presets within the bytes after the header, so the subtraction in
    // the second cannot wrap. In a 96-byte image 32 bytes follow the header: 4 presets fit, but
    // only 2 beside a host-memory-buffer block.
    if (presets > (size - kHeaderSize) / 8 || size - kHeaderSize - 8 * size_t{presets} < blocks) {
        return fail(reason, "presets beyond the image");
    }
    constexpr uint32_t kKnownFlags =
        kFlagHostMemoryBuffer | kFlagProfile | kFlagFifos | kFlagUserInterrupts;
    if ((flags & ~kKnownFlags) != 0 || get32(data, 56) != 0) {
        return fail(reason, "reserved fields not 0");
    }
    // The input is const, so the checksum field is zeroed in a copy.
    std::vector<uint8_t> copy(data, data + size);
    std::memset(copy.data() + kCrcOffset, 0, 4);
    if (crc32(copy.data(), copy.size()) != get32(data, kCrcOffset)) {
        return fail(reason, "CRC mismatch");
    }
    // Filled in place of the caller's personality, which therefore stays untouched when a later
    // check fails.
    Personality result;
    result.id = get32(data, 12);
    for (int i = 0; i < 4; ++i) {
        result.signature[i] = get32(data, 16 + 4 * i);
    }
    result.signatureOffset = get32(data, 32);
    result.resetOffset = get32(data, 36);
    result.controlOffset = get32(data, 40);
    result.resetReleaseUs = get32(data, 44);
    for (uint32_t i = 0; i < presets; ++i) {
        uint32_t offset = get32(data, kHeaderSize + 8 * i);
        if (offset % 4 != 0 || offset > kFpgaWindowSize - 4) {
            return fail(reason, "preset outside the FPGA window");
        }
        result.presets.emplace_back(offset, get32(data, kHeaderSize + 8 * i + 4));
    }
    if (blocks != 0) {
        size_t at = kHeaderSize + 8 * size_t{presets};
        HostMemoryBuffer block;
        block.offset = get32(data, at);
        block.identity = get32(data, at + 4);
        block.capabilities = get32(data, at + 8);
        block.registerPageOffset = get32(data, at + 12);
        if (block.offset % 4 != 0 || block.offset > kFpgaWindowSize - kHostMemoryBufferExtent) {
            return fail(reason, "host-memory-buffer block outside the FPGA window");
        }
        result.hostMemoryBuffer = block;
    }
    size_t at = kHeaderSize + 8 * size_t{presets} + blocks;
    // From here on at is moved along by the parsers, so each block must be read in the order
    // build() wrote it, and a block whose flag is clear takes no bytes.
    if ((flags & kFlagProfile) != 0) {
        Profile profile;
        if (!parseProfile(data, size, at, profile)) {
            return fail(reason, "profile beyond the image");
        }
        result.profile = std::move(profile);
    }
    if ((flags & kFlagFifos) != 0) {
        if (const char* fault = parseFifos(data, size, at, result.fifos)) {
            return fail(reason, fault);
        }
    }
    if ((flags & kFlagUserInterrupts) != 0) {
        if (size - at < 4) {
            return fail(reason, "user-interrupt block beyond the image");
        }
        result.userInterrupts = get32(data, at);
    }
    if (const char* fault = streamingBlocksFault(result)) {
        return fail(reason, fault);
    }
    for (uint32_t offset : {result.signatureOffset, result.resetOffset, result.controlOffset}) {
        // kNone has to be let through first, since 0xFFFFFFFF is neither a multiple of 4 nor
        // inside the window.
        if (offset != kNone && (offset % 4 != 0 || offset > kFpgaWindowSize - 4)) {
            return fail(reason, "common register outside the FPGA window");
        }
    }
    personality = std::move(result);
    return true;
}

} // namespace sim::image
