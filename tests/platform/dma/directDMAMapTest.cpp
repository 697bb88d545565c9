// The DMA map over physical addresses: segments straight from the pages, and bounce pages below
// 4 GiB for a device granted only 32-bit addressing; the stand-in holds every device to its mask.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "dmaTestSupport.h"

namespace {

using nZQVELD000::kDMAType32Bit;
using nZQVELD000::kDMAType64Bit;
using nZQVELD000::tDirectDMAMap;
using nZQVELD000::tSGLSegment;
using nZQVELDS100::tStatus;

constexpr uint64_t kPage = 4096;
constexpr uint64_t k4GiB = 0x100000000ull;

// Rewinds first, so it can be called again on the same map, and leaves the iterator past the last
// segment.
std::vector<tSGLSegment> segmentsOf(nZQVELD000::tDMAMap& map)
{
    std::vector<tSGLSegment> all;
    map.resetSGLIterator();
    while (map.moreSGLSegments()) {
        all.push_back(map.nextSGLSegment());
    }
    return all;
}

// A user buffer (above 4 GiB on the bus) of three pages and 100 bytes, starting 100 bytes into
// its first page, with a recognisable pattern.
class DirectDMAMapTest : public TokTest {
protected:
    void SetUp() override
    {
        TokTest::SetUp();
        tokstub::dma::setLayout(tokstub::dma::Layout::Scattered);
    }
    void TearDown() override
    {
        buffer.reset();
        TokTest::TearDown();
    }
    void makeBuffer(uint64_t size = 3 * kPage + 100, uint64_t offset = 100)
    {
        buffer = std::make_unique<dmatest::UserBuffer>(size, offset);
        for (uint64_t i = 0; i < size; ++i) {
            // Byte 0 is 1, byte 1 is 8 and byte 37 wraps to 4. As 7 is odd, 256 bytes in a row all
            // differ, so data copied a few bytes out of place shows up.
            buffer->data()[i] = static_cast<uint8_t>(i * 7 + 1);
        }
    }
    std::unique_ptr<dmatest::UserBuffer> buffer;
};

TEST_F(DirectDMAMapTest, WithoutBouncingTheSegmentsAreThePagesPhysicalAddresses)
{
    struct Case {
        const char* name;
        nZQVELD000::tDMAType type;
        bool memoryOver4G;
    };
    const Case cases[] = {
        {"64-bit device", kDMAType64Bit, true},
        {"32-bit device on a machine without memory above 4 GiB", kDMAType32Bit, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tokstub::dma::setMemoryOver4G(c.memoryOver4G);
        dmatest::Device device(c.type);
        makeBuffer();
        std::vector<uint64_t> bus = tokstub::dma::busAddresses(buffer->handle());
        tDirectDMAMap map(device.configuration);
        tStatus status;
        map.map(buffer->pageList(), 0, 3 * kPage, 1, status);
        ASSERT_EQ(status.code, 0);
        EXPECT_EQ(map.bouncedPages(), 0u);
        std::vector<tSGLSegment> got = segmentsOf(map);
        // Offsets count from the buffer's start, itself 100 bytes into a page, so three pages'
        // worth of data touches four pages: 3996 + 4096 + 4096 + 100 = 12288.
        const std::vector<tSGLSegment> expected = {
            {bus[0] + 100, kPage - 100}, {bus[1], kPage}, {bus[2], kPage}, {bus[3], 100}};
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_EQ(map.numSGLSegments(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].busAddress, expected[i].busAddress) << i;
            EXPECT_EQ(got[i].length, expected[i].length) << i;
        }
        // segmentsOf left the iterator at the end; one more step must give an empty segment, not a
        // stale one.
        tSGLSegment past = map.nextSGLSegment();
        EXPECT_EQ(past.busAddress, 0u);
        EXPECT_EQ(past.length, 0u);

        // The device writes straight into the buffer.
        uint32_t word = 0xC0FFEE01;
        EXPECT_TRUE(tokstub::bus::write(device.function.handle(), got[1].busAddress + 8, &word, 4));
        // The second segment starts after the 3996 bytes of the first, so its byte 8 is byte 4004
        // of the buffer.
        EXPECT_EQ(std::memcmp(buffer->data() + kPage - 100 + 8, &word, 4), 0);
        map.unmap();
        EXPECT_EQ(map.numSGLSegments(), 0u);
        // makeBuffer builds the new buffer before it drops the old one, so without this two would
        // exist at once in the next case.
        buffer.reset();
    }
}

TEST_F(DirectDMAMapTest, AThirtyTwoBitDeviceWorksThroughBouncePagesBelow4GiB)
{
    dmatest::Device device(kDMAType32Bit);
    makeBuffer();
    const uint64_t size = 3 * kPage;
    std::vector<uint8_t> original(buffer->data(), buffer->data() + size);
    tDirectDMAMap map(device.configuration);
    tStatus status;
    map.map(buffer->pageList(), 0, size, 1, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(map.bouncedPages(), 4u) << "every page of the range lies above 4 GiB";
    EXPECT_EQ(tokstub::outstanding()["page list"], 2) << "the buffer and its bounce pages";
    auto creations = tokstub::dma::pageListCreations();
    ASSERT_FALSE(creations.empty());
    // Only the one flag is compared, whatever others the map passes along.
    EXPECT_EQ(creations.back().flags & kTOKPageListBelow4G, kTOKPageListBelow4G);
    EXPECT_EQ(creations.back().pages, 4u);

    std::vector<tSGLSegment> got = segmentsOf(map);
    uint64_t covered = 0;
    for (const tSGLSegment& segment : got) {
        // The end is exclusive, so a segment may finish exactly at 4 GiB.
        EXPECT_LE(segment.busAddress + segment.length, k4GiB);
        covered += segment.length;
    }
    EXPECT_EQ(covered, size);
    EXPECT_EQ(got[0].busAddress % kPage, 100u) << "a bounce page keeps the place in its page";

    // The device reads what the buffer held once prepareForDMA copied it.
    map.prepareForDMA();
    std::vector<uint8_t> read;
    for (const tSGLSegment& segment : got) {
        std::vector<uint8_t> piece(segment.length);
        ASSERT_TRUE(tokstub::bus::read(device.function.handle(), segment.busAddress, piece.data(),
                                       piece.size()));
        // Segments come in range order, so joining the pieces rebuilds the mapped range byte for
        // byte.
        read.insert(read.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(read, original);

    // What it writes reaches the buffer only at completeDMA, and only the bytes it wrote.
    std::vector<uint8_t> written(size, 0xA5);
    uint64_t at = 0;
    for (const tSGLSegment& segment : got) {
        ASSERT_TRUE(tokstub::bus::write(device.function.handle(), segment.busAddress,
                                        written.data() + at, segment.length));
        at += segment.length;
    }
    EXPECT_EQ(std::vector<uint8_t>(buffer->data(), buffer->data() + size), original);
    // The argument is the number of bytes to copy back. 4106 runs past the 3996 bytes of the first
    // bounce page, so 110 more must come from the second and the rest of the buffer must stay as
    // it was.
    map.completeDMA(kPage + 10);
    EXPECT_EQ(std::vector<uint8_t>(buffer->data(), buffer->data() + kPage + 10),
              std::vector<uint8_t>(kPage + 10, 0xA5));
    EXPECT_EQ(std::vector<uint8_t>(buffer->data() + kPage + 10, buffer->data() + size),
              std::vector<uint8_t>(original.begin() + kPage + 10, original.end()));
    // Zero stands for the whole range, not for nothing.
    map.completeDMA(0);
    EXPECT_EQ(std::vector<uint8_t>(buffer->data(), buffer->data() + size), written);
    EXPECT_FALSE(map.bounceCopyFailed());
    EXPECT_TRUE(tokstub::bus::violations().empty());

    map.unmap();
    EXPECT_EQ(tokstub::outstanding()["page list"], 1) << "the bounce pages went with the map";
    EXPECT_EQ(tokstub::outstanding()["page-list kernel mapping"], 0);
}

TEST_F(DirectDMAMapTest, ADeviceThatReadsOnlyGetsNothingCopiedBack)
{
    dmatest::Device device(kDMAType32Bit);
    makeBuffer(kPage, 0);
    std::vector<uint8_t> original(buffer->data(), buffer->data() + kPage);
    tDirectDMAMap map(device.configuration);
    tStatus status;
    // Direction 0 means the device only reads, so completeDMA has nothing to bring back.
    map.map(buffer->pageList(), 0, kPage, 0, status);
    ASSERT_EQ(status.code, 0);
    tSGLSegment segment = segmentsOf(map).at(0);
    // None of the buffer's first 16 bytes is zero (they run from 1 to 106), so a wrong copy back
    // would be noticed.
    uint8_t junk[16] = {};
    // The bus accepts this write despite the map's direction, so it is completeDMA that must leave
    // the bounce page's contents behind.
    ASSERT_TRUE(tokstub::bus::write(device.function.handle(), segment.busAddress, junk, 16));
    map.completeDMA(0);
    EXPECT_EQ(std::vector<uint8_t>(buffer->data(), buffer->data() + kPage), original);
}

TEST_F(DirectDMAMapTest, ReserveCountsThePagesAnUnalignedRangeTouches)
{
    dmatest::Device device;
    tDirectDMAMap map(device.configuration);
    // The steps run in order on one map. A single byte fits one page, while 8192 bytes can touch
    // three, as 1 + 4096 + 4095; the 1-byte step after that must not shrink the table.
    const struct {
        uint64_t bytes;
        uint64_t capacity;
    } steps[] = {{0, 0}, {1, 1}, {8192, 3}, {1, 3}, {8193, 4}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.bytes);
        tStatus status;
        map.reserve(step.bytes, status);
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(map.capacity(), step.capacity) << "a smaller reserve keeps the table";
    }
    // Five pages exceed the four already held, so this reserve has to allocate and meets the
    // injected failure.
    tokstub::failAllocation(1);
    tStatus noMemory;
    map.reserve(5 * kPage, noMemory);
    EXPECT_EQ(noMemory.code, -52000);
    EXPECT_EQ(map.capacity(), 4u) << "the old table stays";
    map.release();
    EXPECT_EQ(map.capacity(), 0u);
}

TEST_F(DirectDMAMapTest, RefusedMapsLeaveTheMapUnmapped)
{
    dmatest::Device device(kDMAType32Bit);
    makeBuffer();
    struct Case {
        const char* name;
        uint64_t offset;
        uint64_t size;
        bool refuseBounce;
        int64_t code;
    };
    // The buffer holds 12388 bytes: 4096 + 12288 = 16384 runs past its end, and offset 16384
    // starts past it. The last range is valid and fails only for want of bounce pages.
    const Case cases[] = {
        {"an empty range", 0, 0, false, -52005},
        {"a range past the list", kPage, 3 * kPage, false, -52005},
        {"an offset past the list", 4 * kPage, 1, false, -52005},
        {"no bounce pages to be had", 0, kPage, true, -52000},
    };
    tDirectDMAMap map(device.configuration);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tStatus ok;
        // Each case starts from a live map with a bounce page of its own, so a refusal must also
        // undo the earlier mapping.
        map.map(buffer->pageList(), 0, 16, 1, ok);
        ASSERT_EQ(ok.code, 0);
        if (c.refuseBounce) {
            // Injected after the good map, or that one would take the failure.
            tokstub::dma::failPageListCreation(1);
        }
        tStatus status;
        map.map(buffer->pageList(), c.offset, c.size, 1, status);
        EXPECT_EQ(status.code, c.code);
        EXPECT_FALSE(map.isMapped());
        EXPECT_EQ(map.numSGLSegments(), 0u);
        // The one page list left is the user buffer's own.
        EXPECT_EQ(tokstub::outstanding()["page list"], 1) << "no bounce pages are left behind";
    }
}

// The rule the bounce pages exist for: a device's DMA stays within its mask.
TEST_F(DirectDMAMapTest, TheStandInHoldsEveryDeviceToItsDMAMask)
{
    // A mask of 0 stands for a function that declared none; it is then held to 32 bits.
    tokstub::BarePciFunction undeclared(0);
    tokstub::BarePciFunction narrow(0xFFFFFFFF);
    tokstub::BarePciFunction wide(~0ull);
    EXPECT_EQ(tokstub::effectiveDMAMask(undeclared.handle()), 0xFFFFFFFFu) << "a kernel's default";
    // Flags 7 are 5 plus bit 2, which keeps pages below 4 GiB. The first list lacks that bit and,
    // as checked further down, lies above the line.
    nZQTOK_tPageList high = nZQTOK220_tPageList_createFromAllocation(1, 5);
    nZQTOK_tPageList low = nZQTOK220_tPageList_createFromAllocation(1, 7);
    for (uint64_t handle : {undeclared.handle(), narrow.handle(), wide.handle()}) {
        nZQTOK_tSGL list = nZQTOK220_tSGL_createForPCI(handle, 1);
        bool reaches = handle == wide.handle();
        // Only the wide function can reach the high page; the same list must still take the low
        // page after a refusal.
        EXPECT_EQ(nZQTOK220_tSGL_map(list, high, 0, 64, 1),
                  reaches ? kTOKSuccess : kTOKInvalidArgument);
        nZQTOK220_tSGL_unmap(list);
        EXPECT_EQ(nZQTOK220_tSGL_map(list, low, 0, 64, 1), kTOKSuccess);
        nZQTOK220_tSGL_unmap(list);
        nZQTOK220_tSGL_destroy(list);
    }
    // Taken by physical address, the high page is open to every device that can reach it.
    uint64_t physical = nZQTOK220_tPageList_getPhysicalAddress(high, 0);
    EXPECT_GE(physical, k4GiB);
    uint32_t word = 1;
    EXPECT_TRUE(tokstub::bus::write(wide.handle(), physical, &word, 4));
    EXPECT_FALSE(tokstub::bus::write(narrow.handle(), physical, &word, 4));
    auto violations = tokstub::bus::violations();
    // Just the narrow function's write counts: the refused list mappings above add no violation.
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_EQ(violations[0].what, "beyond the device's DMA mask");
    tokstub::bus::clearViolations();
    nZQTOK220_tPageList_destroy(high);
    nZQTOK220_tPageList_destroy(low);
}

} // namespace
