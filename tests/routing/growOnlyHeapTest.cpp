// The scratch arena: bump allocation with alignment, blocks of their own for large requests,
// nothing given back before the arena ends.
#include <gtest/gtest.h>

#include <cstdint>

#include "fixture.h"
#include "zqryn/growOnlyHeap.h"

namespace {

class GrowOnlyHeapTest : public TokTest {};

// Finds the start of the block by stepping back over the 32 bytes in front of the first payload.
// This works only for the first allocation in a block: a later one lies deeper inside, and 32
// bytes before it is not an address the stub handed out.
uint64_t blockSizeOf(void* payload)
{
    return tokstub::allocationSize(static_cast<uint8_t*>(payload) - 32);
}

TEST_F(GrowOnlyHeapTest, ZeroBytesAndNullChangeNothing)
{
    zqryn::GrowOnlyHeap arena(2048, 8);
    EXPECT_EQ(arena.resize(nullptr, 0), nullptr);
    EXPECT_EQ(arena.liveAllocations(), 0u);
    EXPECT_EQ(tokstub::allocationCounts().allocations, 0u) << "no block for nothing";
    void* block = arena.resize(nullptr, 24);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(arena.liveAllocations(), 1u);
    // Resizing to 0 bytes is how memory is given back. It lowers the live count, while the block
    // itself stays with the arena, so the stub still sees no free.
    EXPECT_EQ(arena.resize(block, 0), nullptr);
    EXPECT_EQ(arena.liveAllocations(), 0u);
    EXPECT_EQ(tokstub::allocationCounts().frees, 0u) << "freeing only counts";
}

TEST_F(GrowOnlyHeapTest, AllocationsFillABlockFrontToBackAligned)
{
    zqryn::GrowOnlyHeap arena(512, 8);
    auto* first = static_cast<uint8_t*>(arena.resize(nullptr, 3));
    auto* second = static_cast<uint8_t*>(arena.resize(nullptr, 8));
    auto* third = static_cast<uint8_t*>(arena.resize(nullptr, 17));
    auto* fourth = static_cast<uint8_t*>(arena.resize(nullptr, 1));
    // Each start is rounded up to 8 bytes: the 3 bytes occupy 8, the 8 stay 8 and the 17 occupy
    // 24.
    EXPECT_EQ(second - first, 8);
    EXPECT_EQ(third - second, 8);
    EXPECT_EQ(fourth - third, 24);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 8, 0u);
    EXPECT_EQ(blockSizeOf(first), 512u);
    EXPECT_EQ(arena.blocksAllocated(), 1u);
    EXPECT_EQ(arena.allocationsMade(), 4u);
    // The count takes the sizes as requested, 3 + 8 + 17 + 1 = 29, not the 48 bytes they occupy
    // once rounded.
    EXPECT_EQ(arena.bytesHandedOut(), 29u);
}

TEST_F(GrowOnlyHeapTest, ResizeNeverReusesOrCopiesTheOldBlock)
{
    zqryn::GrowOnlyHeap arena(512, 8);
    auto* old = static_cast<uint8_t*>(arena.resize(nullptr, 16));
    old[0] = 0x5A;
    auto* grown = static_cast<uint8_t*>(arena.resize(old, 32));
    EXPECT_EQ(grown - old, 16) << "the next free bytes, old stays where it was";
    EXPECT_EQ(old[0], 0x5A);
    // The new allocation takes the place of the old one in the count, although both still occupy
    // bytes in the block.
    EXPECT_EQ(arena.liveAllocations(), 1u);
}

TEST_F(GrowOnlyHeapTest, BlockSizeByRequest)
{
    struct Case {
        uint64_t blockSize;
        uint64_t request;
        uint64_t expectedBlock;
    };
    // A block of 2048 has 2048 - 32 = 2016 bytes for payload. One byte more gets a block of its
    // own, sized as request plus 32 for the header plus 8 for the alignment, so 4096 becomes 4136.
    const Case cases[] = {
        {2048, 2016, 2048},          // exactly the payload of a block
        {2048, 2017, 2017 + 32 + 8}, // larger than the block minus its header
        {512, 4096, 4096 + 32 + 8},
        {512, 1, 512},
    };
    for (const Case& c : cases) {
        zqryn::GrowOnlyHeap arena(c.blockSize, 8);
        void* block = arena.resize(nullptr, c.request);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(blockSizeOf(block), c.expectedBlock) << c.request << " from " << c.blockSize;
    }
}

TEST_F(GrowOnlyHeapTest, ANewBlockAbandonsTheRestOfTheCurrentOne)
{
    zqryn::GrowOnlyHeap arena(512, 8);
    auto* first = static_cast<uint8_t*>(arena.resize(nullptr, 400));
    auto* second = static_cast<uint8_t*>(arena.resize(nullptr, 200)); // 80 bytes were left
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(arena.blocksAllocated(), 2u);
    EXPECT_EQ(blockSizeOf(second), 512u);
    // These 64 bytes would fit into the 80 left in the first block, but the arena does not go back
    // to it.
    auto* third = static_cast<uint8_t*>(arena.resize(nullptr, 64));
    EXPECT_EQ(third - second, 200) << "continues in the newest block";
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(tokstub::allocationCounts().liveBlocks, 2u);
    arena.release();
    EXPECT_EQ(tokstub::allocationCounts().liveBlocks, 0u);
}

TEST_F(GrowOnlyHeapTest, ABlockTOKRefusesYieldsNull)
{
    zqryn::GrowOnlyHeap arena(512, 8);
    tokstub::failAllocation(1);
    EXPECT_EQ(arena.resize(nullptr, 8), nullptr);
    EXPECT_EQ(arena.blocksAllocated(), 0u);
    EXPECT_NE(arena.resize(nullptr, 8), nullptr) << "the next request tries again";
    // Adding the 32 header bytes and 8 for alignment to this size would wrap around to 23, so the
    // arena has to notice the overflow instead of asking for a tiny block.
    EXPECT_EQ(arena.resize(nullptr, UINT64_MAX - 16), nullptr) << "a size that cannot be had";
}

TEST_F(GrowOnlyHeapTest, ResizeFunctionWithoutArenaGivesNothing)
{
    // The last argument carries the arena, and without one there is nothing to allocate from,
    // whatever the size.
    EXPECT_EQ(zqryn::growOnlyHeapResizeFn(nullptr, 64, nullptr), nullptr);
    zqryn::GrowOnlyHeap arena(512, 8);
    EXPECT_NE(zqryn::growOnlyHeapResizeFn(nullptr, 64, &arena), nullptr);
    EXPECT_EQ(arena.liveAllocations(), 1u);
}

} // namespace
