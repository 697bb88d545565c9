// DMA buffers from the device's DMA configuration, and the standard DMA map over TOK's
// scatter-gather list.
#include <gtest/gtest.h>

#include "dmaTestSupport.h"

namespace {

using nZQVELD000::kDMAType32Bit;
using nZQVELD000::kDMAType64Bit;
using nZQVELD000::kDMATypeNone;
using nZQVELD000::tDMAType;
using nZQVELD000::tPageList;
using nZQVELD000::tSGLSegment;
using nZQVELD000::tStandardDMAMap;

class DmaBufferTest : public TokTest {};

TEST_F(DmaBufferTest, AllocationFollowsTheConfiguration)
{
    struct Case {
        const char* name;
        tDMAType type;
        // All ones means no NUMA node; 0 is a real node.
        uint32_t node;
        bool withDevice;
        uint64_t pageSize;
        uint64_t size;
        uint64_t alignment;
        bool refuse;
        int64_t code;
        // Whether the request gets as far as TOK. Bad arguments are refused before that, while a
        // refusal by TOK itself still leaves a logged call.
        bool called;
        bool numa;
        uint32_t flags;
        // The size expected in the page list afterwards: whole pages on success, 0 on failure, and
        // the seeded 1 when there is no DMA.
        uint64_t bytes;
    };
    // Sizes round up to whole pages: 100 becomes 4096, 4097 becomes 8192, and 8193 with 8 KiB
    // pages becomes 16384. Rounding up UINT64_MAX would wrap, so it is refused. Alignment 3000 is
    // refused because 4096 leaves 1096 over.
    const Case cases[] = {
        {"no DMA", kDMATypeNone, 0xFFFFFFFF, true, 4096, 4096, 8, false, -52002, false, false, 0,
         1},
        {"32-bit adds flag 2", kDMAType32Bit, 0xFFFFFFFF, true, 4096, 8192, 512, false, 0, true,
         false, 7, 8192},
        {"64-bit on a NUMA node", kDMAType64Bit, 1, true, 4096, 100, 8, false, 0, true, true, 5,
         4096},
        {"NUMA node 0", kDMAType64Bit, 0, true, 4096, 4097, 8, false, 0, true, true, 5, 8192},
        {"no device, no node", kDMAType64Bit, 1, false, 4096, 1, 8, false, 0, true, false, 5, 4096},
        {"8 KiB pages", kDMAType64Bit, 0xFFFFFFFF, true, 8192, 8193, 512, false, 0, true, false, 5,
         16384},
        {"alignment 0", kDMAType64Bit, 0xFFFFFFFF, true, 4096, 4096, 0, false, -52005, false, false,
         0, 0},
        {"alignment not dividing the page", kDMAType64Bit, 0xFFFFFFFF, true, 4096, 4096, 3000,
         false, -52005, false, false, 0, 0},
        {"alignment above the page", kDMAType64Bit, 0xFFFFFFFF, true, 4096, 4096, 8192, false,
         -52005, false, false, 0, 0},
        {"size that overflows whole pages", kDMAType64Bit, 0xFFFFFFFF, true, 4096, UINT64_MAX, 8,
         false, -52005, false, false, 0, 0},
        {"TOK refuses", kDMAType64Bit, 0xFFFFFFFF, true, 4096, 4096, 8, true, -52000, true, false,
         5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the creation log, so the entry looked at below belongs to this case.
        tokstub::reset();
        tokstub::setPageSize(c.pageSize);
        dmatest::Device device(c.type, c.node);
        if (!c.withDevice) {
            // With no device record there is no node to read, so the node in the row goes unused
            // and the plain creation call is expected.
            device.configuration.deviceRecord = nullptr;
        }
        if (c.refuse) {
            tokstub::dma::failPageListCreation(1);
        }
        // Seeded with size 1 and offset 2, so a list left untouched can be told from one that was
        // cleared to zeros.
        tPageList pageList{1, 2, nullptr};
        nZQVELDS100::tStatus status;
        device.configuration.allocateDMABuffer(pageList, c.size, 5, status, c.alignment);
        EXPECT_EQ(status.code, c.code);
        auto creations = tokstub::dma::pageListCreations();
        ASSERT_EQ(creations.size(), c.called ? 1u : 0u);
        if (c.called) {
            EXPECT_EQ(creations[0].numa, c.numa);
            EXPECT_EQ(creations[0].flags, c.flags);
            if (c.numa) {
                EXPECT_EQ(creations[0].numaNode, c.node);
            }
        }
        EXPECT_EQ(pageList.size, c.bytes) << "without DMA the page list is left as it was";
        EXPECT_EQ(pageList.baseOffset, c.type == kDMATypeNone ? 2u : 0u);
        EXPECT_EQ(pageList.handle != nullptr, c.code == 0);
        // Also called after the failed cases, where the handle is already null and freeing must do
        // nothing.
        device.configuration.freeDMABuffer(pageList);
        EXPECT_EQ(pageList.handle, nullptr);
        EXPECT_EQ(tokstub::outstandingReport(), "");
    }
}

TEST_F(DmaBufferTest, ThePCIDevicesDMASetUpDecidesTheBuffers)
{
    struct Case {
        const char* name;
        uint32_t requested;
        uint64_t widestMask;
        uint32_t node;
        uint32_t type;
        uint32_t flags;
    };
    // In the second row the 64-bit request is not granted, so the configuration falls back to the
    // 32-bit type and its buffers gain flag 2.
    const Case cases[] = {
        {"64-bit granted", kDMAType64Bit, ~0ull, 0xFFFFFFFF, kDMAType64Bit, 5},
        {"64-bit refused", kDMAType64Bit, 0xFFFFFFFF, 0xFFFFFFFF, kDMAType32Bit, 7},
        {"32-bit on NUMA node 1", kDMAType32Bit, ~0ull, 1, kDMAType32Bit, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tokstub::reset();
        dmatest::Module module(sim::ChipParameters{}, c.requested, c.node, c.widestMask);
        ASSERT_TRUE(module.ok());
        EXPECT_EQ(module.dma().type, c.type);
        tPageList pageList{0, 0, nullptr};
        nZQVELDS100::tStatus status;
        module.dma().allocateDMABuffer(pageList, 3 * 4096, 5, status, 512);
        ASSERT_EQ(status.code, 0);
        auto creations = tokstub::dma::pageListCreations();
        ASSERT_EQ(creations.size(), 1u);
        EXPECT_EQ(creations[0].flags, c.flags);
        EXPECT_EQ(creations[0].numa, c.node != 0xFFFFFFFF);
        for (uint64_t bus : tokstub::dma::busAddresses(pageList.handle)) {
            // Only buffers with flag 2 are bound to lie below 4 GiB; the others may land anywhere.
            if ((c.flags & 2) != 0) {
                EXPECT_LT(bus, 0x100000000ull);
            }
        }
        tStandardDMAMap map(module.dma());
        map.map(pageList, 0, pageList.size, 0, status);
        ASSERT_EQ(status.code, 0);
        EXPECT_EQ(tokstub::dma::sglCreations().at(0).pciHandle, module.module().pciHandle());
        // The map goes before the pages it refers to are freed.
        map.release();
        module.dma().freeDMABuffer(pageList);
    }
}

TEST_F(DmaBufferTest, AFailedStatusAllocatesNothing)
{
    dmatest::Device device;
    tPageList pageList{0, 0, nullptr};
    nZQVELDS100::tStatus status;
    // Work is skipped when the status already holds a failure, and that first code must survive.
    status.code = -52010;
    device.configuration.allocateDMABuffer(pageList, 4096, 5, status, 8);
    EXPECT_EQ(status.code, -52010);
    EXPECT_TRUE(tokstub::dma::pageListCreations().empty());
}

TEST_F(DmaBufferTest, ReserveGrowsTheListOnlyWhenItMustAndCountsTheExtraPage)
{
    struct Step {
        uint64_t bytes;
        uint64_t capacity; // pages after the step
        bool creates;
    };
    // The steps share one map. 4096 bytes can straddle two pages and 8192 can touch three; 1 and
    // 8191 then fit in the three held, so no new list is made until 8193.
    const Step steps[] = {
        {0, 0, false}, {1, 1, true},     {4096, 2, true}, {8192, 3, true},
        {1, 3, false}, {8191, 3, false}, {8193, 4, true},
    };
    dmatest::Device device;
    tStandardDMAMap map(device.configuration);
    size_t creations = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.bytes);
        nZQVELDS100::tStatus status;
        map.reserve(step.bytes, status);
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(map.capacity(), step.capacity);
        // A running total, so a step that needlessly makes a list fails the size check below.
        creations += step.creates ? 1 : 0;
        auto made = tokstub::dma::sglCreations();
        ASSERT_EQ(made.size(), creations);
        if (step.creates) {
            EXPECT_EQ(made.back().pageCapacity, step.capacity);
            EXPECT_EQ(made.back().pciHandle, device.function.handle());
        }
        // Growing replaces the list, so one is outstanding, not one for each creation.
        EXPECT_EQ(tokstub::outstanding()["scatter-gather list"], step.capacity != 0 ? 1 : 0);
    }

    tokstub::dma::failSGLCreation(1);
    nZQVELDS100::tStatus status;
    // 100000 bytes need far more than four pages, so the map must ask for a new list and meet the
    // injected failure.
    map.reserve(100000, status);
    EXPECT_EQ(status.code, -52000);
    EXPECT_EQ(map.capacity(), 4u) << "the old list stays";
    map.release();
    EXPECT_EQ(map.capacity(), 0u);
}

// A user buffer starting 100 bytes into its first page, over scattered pages.
class DmaMapTest : public TokTest {
protected:
    void SetUp() override
    {
        TokTest::SetUp();
        tokstub::dma::setLayout(tokstub::dma::Layout::Scattered);
        // 100 + 12288 bytes reach into a fourth page, which is why the tests can use bus[3].
        buffer = std::make_unique<dmatest::UserBuffer>(3 * 4096, 100);
    }
    void TearDown() override
    {
        buffer.reset();
        TokTest::TearDown();
    }
    std::vector<tSGLSegment> segments(tStandardDMAMap& map)
    {
        std::vector<tSGLSegment> all;
        map.resetSGLIterator();
        while (map.moreSGLSegments()) {
            all.push_back(map.nextSGLSegment());
        }
        return all;
    }
    dmatest::Device device;
    std::unique_ptr<dmatest::UserBuffer> buffer;
};

TEST_F(DmaMapTest, SegmentsCoverExactlyTheMappedRange)
{
    std::vector<uint64_t> bus = tokstub::dma::busAddresses(buffer->handle());
    struct Case {
        uint64_t offset;
        uint64_t size;
        std::vector<tSGLSegment> expected;
    };
    // Offsets count from the buffer's start, 100 bytes into its page. Offset 3996 is therefore
    // exactly the second page's start, and offset 3990 is byte 4090 of the first page, leaving 6
    // bytes there and 4 in the next.
    const Case cases[] = {
        {0, 3 * 4096, {{bus[0] + 100, 3996}, {bus[1], 4096}, {bus[2], 4096}, {bus[3], 100}}},
        {3996, 200, {{bus[1], 200}}},
        {3990, 10, {{bus[0] + 4090, 6}, {bus[1], 4}}},
    };
    tStandardDMAMap map(device.configuration);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.size);
        nZQVELDS100::tStatus status;
        map.map(buffer->pageList(), c.offset, c.size, 1, status);
        ASSERT_EQ(status.code, 0);
        EXPECT_EQ(map.numSGLSegments(), c.expected.size());
        std::vector<tSGLSegment> got = segments(map);
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].busAddress, c.expected[i].busAddress);
            EXPECT_EQ(got[i].length, c.expected[i].length);
        }
        // The walk above used up the segments, so a further step must return an empty one.
        tSGLSegment past = map.nextSGLSegment();
        EXPECT_EQ(past.busAddress, 0u);
        EXPECT_EQ(past.length, 0u);
        EXPECT_EQ(tokstub::outstanding()["DMA mapping"], 1) << "a second map replaces the first";
    }
    map.unmap();
    EXPECT_EQ(map.numSGLSegments(), 0u);
    EXPECT_FALSE(map.moreSGLSegments());
}

TEST_F(DmaMapTest, TheDirectionDecidesWhatTheDeviceMayDo)
{
    std::vector<uint64_t> bus = tokstub::dma::busAddresses(buffer->handle());
    tStandardDMAMap map(device.configuration);
    uint32_t word = 0x12345678;
    // Direction 0 lets the device read the memory and 1 lets it write. Both accesses are tried
    // each time, so exactly one must be refused and logged as a violation.
    for (uint32_t direction : {0u, 1u}) {
        SCOPED_TRACE(direction);
        nZQVELDS100::tStatus status;
        map.map(buffer->pageList(), 0, 4096, direction, status);
        ASSERT_EQ(status.code, 0);
        EXPECT_EQ(tokstub::bus::write(device.function.handle(), bus[0] + 100, &word, 4),
                  direction != 0);
        EXPECT_EQ(tokstub::bus::read(device.function.handle(), bus[0] + 100, &word, 4),
                  direction == 0);
        EXPECT_EQ(tokstub::bus::violations().size(), 1u);
        // Cleared so that the next direction counts from zero.
        tokstub::bus::clearViolations();
        map.unmap();
    }
}

TEST_F(DmaMapTest, RefusedMapsLeaveTheMapUnmapped)
{
    struct Case {
        const char* name;
        uint64_t offset;
        uint64_t size;
        int32_t tokCode; // injected, 0 = none
        int64_t code;
    };
    // The buffer holds 12288 bytes: 4096 + 8193 ends one byte too far, and offset 12289 starts one
    // byte past the end.
    const Case cases[] = {
        {"TOK refuses", 0, 4096, kTOKInvalidArgument, -52005},
        {"TOK out of memory", 0, 4096, kTOKOutOfMemory, -52000},
        {"nothing to map", 0, 0, 0, -52005},
        {"beyond the buffer", 4096, 2 * 4096 + 1, 0, -52005},
        {"offset beyond the buffer", 3 * 4096 + 1, 0, 0, -52005},
    };
    tStandardDMAMap map(device.configuration);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nZQVELDS100::tStatus good;
        // A good mapping comes first in each case, so the refusal has to take it down as well; the
        // failure is injected only after it, to hit the second call.
        map.map(buffer->pageList(), 0, 100, 0, good);
        ASSERT_EQ(good.code, 0);
        if (c.tokCode != 0) {
            tokstub::dma::failSGLMapping(1, c.tokCode);
        }
        nZQVELDS100::tStatus status;
        map.map(buffer->pageList(), c.offset, c.size, 0, status);
        EXPECT_EQ(status.code, c.code);
        EXPECT_FALSE(map.isMapped());
        EXPECT_EQ(map.numSGLSegments(), 0u);
        EXPECT_EQ(tokstub::outstanding()["DMA mapping"], 0);
    }

    size_t lists = tokstub::dma::sglCreations().size();
    // The map above already owns a list from its good mappings. A new one shows that an empty
    // range is refused without making any list.
    tStandardDMAMap fresh(device.configuration);
    nZQVELDS100::tStatus status;
    fresh.map(buffer->pageList(), 0, 0, 0, status);
    EXPECT_EQ(status.code, -52005) << "nothing reserved, so no list to hand to TOK";
    EXPECT_EQ(tokstub::dma::sglCreations().size(), lists);
}

} // namespace
