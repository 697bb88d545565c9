/*
 * Checks the allocation functions that take a status and the 16-byte header they put before each
 * block. A failed status, an overflowing size or an exhausted allocator gives null, and the stub's
 * counters show what really reached the allocator.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "fixture.h"
#include "zqveld/quarks/memory.h"

namespace {

class MemoryTest : public TokTest {};

int gConstructed = 0;

struct Counted {
    Counted() { ++gConstructed; }
    uint64_t payload[4] = {};
};

TEST_F(MemoryTest, FailedStatusAllocatesNothing)
{
    nZQVELDS100::tStatus status;
    status.code = -52005;
    uint64_t before = tokstub::allocationCounts().allocations;
    // A null from this operator new makes the new-expression skip the constructor.
    EXPECT_EQ(new (status, 1) Counted, nullptr);
    EXPECT_EQ(status.code, -52005);
    EXPECT_EQ(tokstub::allocationCounts().allocations, before);
}

TEST_F(MemoryTest, SizeThatOverflowsTheHeaderIsOutOfMemoryEvenOnAFailedStatus)
{
    nZQVELDS100::tStatus status;
    // Adding the 16-byte header wraps: SIZE_MAX - 7 becomes 8, and SIZE_MAX - 15 below, the
    // smallest size that wraps, becomes 0.
    EXPECT_EQ(nZQVELD000::allocateBlock(SIZE_MAX - 7, status, 1), nullptr);
    EXPECT_EQ(status.code, -52000);

    nZQVELDS100::tStatus failed;
    failed.code = 3; // a warning is replaced by the error
    EXPECT_EQ(operator new[](SIZE_MAX - 15, failed, 0), nullptr);
    EXPECT_EQ(failed.code, -52000);
    EXPECT_EQ(tokstub::allocationCounts().allocations, 0u);
}

TEST_F(MemoryTest, BlockCarriesHeaderAndDeleteFreesTheTOKBlock)
{
    nZQVELDS100::tStatus status;
    void* object = operator new(40, status, 0);
    ASSERT_NE(object, nullptr);
    auto* header = static_cast<nZQVELD000::tBlockHeader*>(object) - 1;
    // 40 bytes asked for plus 16 of header.
    EXPECT_EQ(header->totalSize, 56u);
    EXPECT_EQ(header->kind, 0u);
    EXPECT_EQ(tokstub::allocationSize(header), 56u) << "the TOK block starts 16 bytes earlier";
    nZQVELD000::freeBlock(object);
    EXPECT_EQ(tokstub::allocationCounts().liveBlocks, 0u);
    nZQVELD000::freeBlock(nullptr);
    EXPECT_EQ(tokstub::allocationCounts().frees, 1u);
}

TEST_F(MemoryTest, ExhaustedAllocatorRunsNoConstructor)
{
    gConstructed = 0;
    tokstub::failAllocation(1);
    nZQVELDS100::tStatus status;
    Counted* object = new (status, 1) Counted;
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(status.code, -52000);
    EXPECT_EQ(gConstructed, 0);

    nZQVELDS100::tStatus fresh;
    // Only one allocation was set to fail. A fresh status is needed, as the old one now holds an
    // error and would allocate nothing.
    object = new (fresh, 1) Counted;
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(gConstructed, 1);
    delete object;
}

} // namespace
