/*
 * Drives the FPGA register window through its single and block accessors and compares each outcome
 * with the simulated BAR underneath, using both its stored bytes and its access log. A window
 * offset becomes a BAR offset by adding kFpgaOffset, which is why expected positions are written
 * as that sum. Refusals are judged by the code left in the status and by what the BAR did not see.
 * The status is an in-out argument: an access given one that already holds an error does nothing,
 * so tests that expect a code of their own start from a fresh status.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kitFixture.h"

namespace {

using nZQVELDS100::tStatus;

class IoAccessorTest : public KitTest {};

// One access, tried as a read and as a write. It fits when offset + width, added without 32-bit
// wrap, is at most kFpgaSize.
struct SingleCase {
    unsigned width;
    uint32_t offset;
    bool fits;
};

// Widens each result to 64 bits so it can be compared with allOnes(). Any width other than 1, 2 or
// 4 takes the 64-bit path, so tables must hold only 1, 2, 4 and 8.
uint64_t readAt(zqkfp::IoAccessorMappedLittleEndian& window, unsigned width, uint32_t offset,
                tStatus& status)
{
    switch (width) {
    case 1:
        return window.read8(offset, status);
    case 2:
        return window.read16(offset, status);
    case 4:
        return window.read32(offset, status);
    default:
        return window.read64(offset, status);
    }
}

// Narrower widths keep only the low bytes of value, so a test value should fit the smallest width
// it is used with, as 0x5A does.
void writeAt(zqkfp::IoAccessorMappedLittleEndian& window, unsigned width, uint32_t offset,
             uint64_t value, tStatus& status)
{
    switch (width) {
    case 1:
        window.write8(offset, static_cast<uint8_t>(value), status);
        break;
    case 2:
        window.write16(offset, static_cast<uint16_t>(value), status);
        break;
    case 4:
        window.write32(offset, static_cast<uint32_t>(value), status);
        break;
    default:
        window.write64(offset, value, status);
        break;
    }
}

// Value a refused read returns: width 2 gives (1 << 16) - 1 = 0xFFFF. Width 8 is handled apart
// because shifting a 64-bit value by 64 is undefined.
uint64_t allOnes(unsigned width)
{
    return width == 8 ? ~0ull : (1ull << (8 * width)) - 1;
}

TEST_F(IoAccessorTest, SingleAccessesMustFitWholeInsideTheWindow)
{
    // The last good offset is kFpgaSize - width. The two huge offsets catch a check done in 32
    // bits: 0xFFFFFFFF + 4 would wrap to 3 and 0xFFFFFFF8 + 8 to 0, both of which look in range.
    const SingleCase cases[] = {
        {1, 0, true},
        {1, kFpgaSize - 1, true},
        {1, kFpgaSize, false},
        {2, kFpgaSize - 2, true},
        {2, kFpgaSize - 1, false},
        {4, kFpgaSize - 4, true},
        {4, kFpgaSize - 3, false},
        {4, kFpgaSize - 1, false},
        {4, kFpgaSize, false},
        {4, 0xFFFFFFFF, false},
        {8, kFpgaSize - 8, true},
        {8, kFpgaSize - 4, false},
        {8, 0xFFFFFFF8, false},
    };
    for (const SingleCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "width " << c.width << " offset 0x" << std::hex << c.offset);
        bar.clearAccessLog();
        tStatus readStatus;
        uint64_t value = readAt(fpgaWindow, c.width, c.offset, readStatus);
        // The write needs its own status. With the read's -52005 still in it, the write would be
        // skipped for that reason and its own range check would go untested.
        tStatus writeStatus;
        writeAt(fpgaWindow, c.width, c.offset, 0x5A, writeStatus);
        if (c.fits) {
            EXPECT_EQ(readStatus.code, 0);
            EXPECT_EQ(writeStatus.code, 0);
            // A 64-bit access leaves no entry in the log, so its low byte is looked up in the
            // store instead.
            if (c.width == 8) {
                EXPECT_EQ(bar.peek(kFpgaOffset + c.offset, 1), 0x5Au); // a plain store
            } else {
                // Board registers at the bottom of the window have behaviour of their own, so
                // the log, not the store, shows the write reached BAR 0 whole and in place.
                auto writes = accesses(true, kFpgaOffset + c.offset);
                ASSERT_EQ(writes.size(), 1u);
                EXPECT_EQ(writes[0].width, c.width);
                EXPECT_EQ(writes[0].value, 0x5Au);
            }
        } else {
            EXPECT_EQ(readStatus.code, -52005);
            EXPECT_EQ(value, allOnes(c.width));
            EXPECT_EQ(writeStatus.code, -52005);
            EXPECT_TRUE(bar.accessLog().empty()) << "nothing outside the window is touched";
        }
    }
}

TEST_F(IoAccessorTest, AnErrorInTheStatusTurnsEveryAccessIntoANoOp)
{
    // The pattern differs from both all ones and 0, so a read that went through, or the write of 0
    // below, would show.
    bar.poke(kFpgaOffset + 0x40, 8, 0x1122334455667788ull);
    for (unsigned width : {1u, 2u, 4u, 8u}) {
        tStatus status;
        status.code = -1;
        EXPECT_EQ(readAt(fpgaWindow, width, 0x40, status), allOnes(width));
        writeAt(fpgaWindow, width, 0x40, 0, status);
        EXPECT_EQ(status.code, -1);
    }
    // The device holds 0x88 at 0x40, so a zeroed buffer reveals a readBlock that ran in spite of
    // the error.
    uint8_t buffer[16] = {};
    tStatus status;
    status.code = -7;
    fpgaWindow.readBlock(0x40, buffer, sizeof buffer, 4, 4, status);
    fpgaWindow.writeBlock(0x40, buffer, sizeof buffer, 4, 4, status);
    EXPECT_TRUE(bar.accessLog().empty());
    // Covers the 64-bit write, which the access log cannot show.
    EXPECT_EQ(bar.peek(kFpgaOffset + 0x40, 8), 0x1122334455667788ull);
    EXPECT_EQ(buffer[0], 0);
}

TEST_F(IoAccessorTest, AccessesAreLittleEndianAndReachTheBackingStore)
{
    tStatus status;
    fpgaWindow.write64(0x100, 0x0102030405060708ull, status);
    // The low half of the value lies at the lower address, so 0x05060708 is at 0x100 and
    // 0x01020304 at 0x104.
    EXPECT_EQ(bar.peek(kFpgaOffset + 0x100, 4), 0x05060708u);
    EXPECT_EQ(bar.peek(kFpgaOffset + 0x104, 4), 0x01020304u);
    fpgaWindow.write32(0x108, 0xA1B2C3D4, status);
    fpgaWindow.write16(0x10C, 0xBEEF, status);
    fpgaWindow.write8(0x10E, 0x7F, status);
    // From 0x108 the bytes are now D4 C3 B2 A1 EF BE 7F 00. The reads below cut across the writes
    // on purpose: two bytes from 0x10A are B2 A1, which is 0xA1B2.
    EXPECT_EQ(fpgaWindow.read8(0x108, status), 0xD4);
    EXPECT_EQ(fpgaWindow.read16(0x10A, status), 0xA1B2);
    EXPECT_EQ(fpgaWindow.read32(0x10C, status), 0x007FBEEFu);
    EXPECT_EQ(fpgaWindow.read64(0x108, status), 0x007FBEEFA1B2C3D4ull);
    EXPECT_EQ(status.code, 0);
    // 8-, 16- and 32-bit accesses go through TOK, so the module sees them.
    EXPECT_EQ(accesses(true).size(), 3u);
    // Four reads and four writes were made, but the 64-bit one of each kind is not logged.
    EXPECT_EQ(accesses(false).size(), 3u);
}

TEST_F(IoAccessorTest, BlockWithStrideZeroRepeatsOneRegister)
{
    tStatus status;
    uint32_t words[4] = {};
    bar.poke(kFpgaOffset + 0x40030, 4, 0xCAFE0001);
    // 16 bytes in elements of 4 make four transfers; the buffer advances while the device offset
    // stays put.
    fpgaWindow.readBlock(0x40030, words, sizeof words, 4, 0, status);
    EXPECT_EQ(status.code, 0);
    auto reads = accesses(false);
    ASSERT_EQ(reads.size(), 4u);
    for (const sim::Access& read : reads) {
        EXPECT_EQ(read.offset, kFpgaOffset + 0x40030);
        EXPECT_EQ(read.width, 4u);
    }
    for (uint32_t word : words) {
        EXPECT_EQ(word, 0xCAFE0001u);
    }
}

struct BlockCase {
    uint32_t elementSize;
    uint32_t byteCount;
    uint32_t stride;
    uint32_t elements; // expected element transfers
};

TEST_F(IoAccessorTest, BlockWithStrideOfTheElementSizeCopiesARange)
{
    const BlockCase cases[] = {
        {1, 7, 1, 7},  {2, 8, 2, 4}, {4, 16, 4, 4},
        {8, 24, 8, 3}, {4, 6, 4, 1}, // a partial element is not transferred
        {2, 8, 6, 4},                // a stride wider than the element skips bytes
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "element " << c.elementSize << " bytes " << c.byteCount
                                        << " stride " << c.stride);
        uint8_t source[32];
        for (int i = 0; i < 32; ++i) {
            source[i] = static_cast<uint8_t>(0x40 + i);
        }
        // Clears what the previous case left. The farthest byte a case reaches is 23, with three
        // elements of 8, so 64 bytes are ample.
        for (uint32_t i = 0; i < 64; ++i) {
            bar.poke(kFpgaOffset + 0x200 + i, 1, 0);
        }
        tStatus status;
        fpgaWindow.writeBlock(0x200, source, c.byteCount, c.elementSize, c.stride, status);
        uint8_t back[32];
        // The source holds 0x40 to 0x5F, so 0xEE marks a buffer byte that readBlock did not write.
        std::memset(back, 0xEE, sizeof back);
        fpgaWindow.readBlock(0x200, back, c.byteCount, c.elementSize, c.stride, status);
        EXPECT_EQ(status.code, 0);
        uint32_t moved = c.elements * c.elementSize;
        for (uint32_t i = 0; i < moved; ++i) {
            // The buffer is packed while the device side is spread by the stride. With element
            // size 2 and stride 6, buffer byte 5 is byte 1 of element 2 and lies at 2 * 6 + 1 =
            // 13.
            uint32_t element = i / c.elementSize;
            uint32_t at = element * c.stride + i % c.elementSize;
            EXPECT_EQ(bar.peek(kFpgaOffset + 0x200 + at, 1), source[i]) << "device byte " << at;
            EXPECT_EQ(back[i], source[i]) << "buffer byte " << i;
        }
        // For 6 bytes in elements of 4, moved is 4, so bytes 4 and 5 must keep 0xEE although they
        // are within byteCount.
        for (uint32_t i = moved; i < sizeof back; ++i) {
            EXPECT_EQ(back[i], 0xEE) << "no byte beyond the whole elements is written";
        }
    }
}

TEST_F(IoAccessorTest, BlockWithAnElementSizeOtherThan1248IsRefused)
{
    uint8_t buffer[16] = {1, 2, 3};
    for (uint32_t elementSize : {0u, 3u, 5u, 16u}) {
        tStatus status;
        // The write passes a stride equal to the element size and the read a stride of 0, so the
        // refusal is shown for both kinds of block.
        fpgaWindow.writeBlock(0, buffer, sizeof buffer, elementSize, elementSize, status);
        EXPECT_EQ(status.code, -52003) << elementSize;
        tStatus readStatus;
        fpgaWindow.readBlock(0, buffer, sizeof buffer, elementSize, 0, readStatus);
        EXPECT_EQ(readStatus.code, -52003) << elementSize;
    }
    EXPECT_TRUE(bar.accessLog().empty());
    EXPECT_EQ(buffer[0], 1);
}

struct BlockRangeCase {
    uint32_t offset;
    uint32_t byteCount;
    uint32_t elementSize;
    uint32_t stride;
    bool fits;
};

TEST_F(IoAccessorTest, BlockMustKeepEveryElementInsideTheWindow)
{
    // A block fits when offset + (count - 1) * stride + elementSize is at most kFpgaSize. With two
    // elements of 4 at kFpgaSize - 16 and stride 12, the second starts at kFpgaSize - 4 and ends
    // exactly at the limit.
    const BlockRangeCase cases[] = {
        {kFpgaSize - 16, 16, 4, 4, true},
        {kFpgaSize - 12, 16, 4, 4, false},
        {kFpgaSize - 4, 4096, 4, 0, true}, // one register, many times
        {kFpgaSize - 2, 8, 4, 0, false},
        {0, 8, 4, kFpgaSize - 4, true}, // the second element is the last register
        {0, 8, 4, kFpgaSize, false},
        {kFpgaSize - 16, 8, 4, 12, true},      // the second element ends at the window's end
        {kFpgaSize - 16, 8, 4, 13, false},     // ... and one byte past it
        {0, 0x40000000, 4, 0xFFFFFFFF, false}, // (count - 1) * stride wraps 32 bits
        {0xFFFFFFF0, 16, 4, 4, false},
        {16, 0, 4, 4, true}, // nothing to do
    };
    for (const BlockRangeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "offset 0x" << c.offset << " bytes 0x"
                                        << c.byteCount << " stride 0x" << c.stride);
        bar.clearAccessLog();
        std::vector<uint8_t> buffer(4096); // refused blocks never touch it
        tStatus status;
        fpgaWindow.readBlock(c.offset, buffer.data(), c.byteCount, c.elementSize, c.stride, status);
        EXPECT_EQ(status.code, c.fits ? 0 : -52005);
        tStatus writeStatus;
        fpgaWindow.writeBlock(c.offset, buffer.data(), c.byteCount, c.elementSize, c.stride,
                              writeStatus);
        EXPECT_EQ(writeStatus.code, c.fits ? 0 : -52005);
        // Checked for accepted blocks as well, so a transfer that succeeds but strays outside the
        // window also fails. The upper limit is summed in 64 bits so that it cannot wrap.
        for (const sim::Access& access : bar.accessLog()) {
            EXPECT_GE(access.offset, kFpgaOffset);
            EXPECT_LE(access.offset + access.width, uint64_t{kFpgaOffset} + kFpgaSize);
        }
        if (!c.fits) {
            EXPECT_TRUE(bar.accessLog().empty());
        }
    }
}

TEST_F(IoAccessorTest, GettersReportTheWindow)
{
    EXPECT_EQ(fpgaWindow.getSize(), kFpgaSize);
    // Both addresses of the window are those of the BAR plus kFpgaOffset, one physical and one in
    // kernel space.
    EXPECT_EQ(fpgaWindow.getPhysicalAddress(), kPhysical + kFpgaOffset);
    EXPECT_TRUE(fpgaWindow.isMappable());
    EXPECT_FALSE(bridge.isMappable());
    const zqkfp::MappedAddress* mapped = fpgaWindow.getMappedAddress();
    EXPECT_EQ(mapped->kernelAddress, kernelAddress() + kFpgaOffset);
    EXPECT_EQ(mapped->size, kFpgaSize);
}

} // namespace
