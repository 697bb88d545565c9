// The fixture map over the real TOK memory path: TOK 32-bit reads and writes that the stand-in
// sends to the simulated BAR 0.
#include <gtest/gtest.h>

#include <vector>

#include "bar/bar0.h"
#include "fixture.h"
#include "heronRegMaps/mechanism/registerAccessor.h"
#include "regmaps/FixtureRegMap.h"

namespace regmapTest {
namespace {

constexpr uint64_t kBlock = 0x2000; // where the map's block lies in BAR 0

class MemoryMappedTest : public TokTest {
protected:
    // The base set-up runs first, then BAR 0 is attached, so the TOK accesses of the accessor land
    // in bar and show up in its log.
    void SetUp() override
    {
        TokTest::SetUp();
        tokstub::attachIoRegion(bar.base(), bar.size(), &bar);
    }
    void TearDown() override
    {
        tokstub::detachIoRegion(bar.base());
        TokTest::TearDown();
    }

    sim::Bar0 bar;
    // The members depend on their declaration order: cell needs bar, accessor takes the address of
    // cell, and map takes the address of accessor.
    uint64_t cell = reinterpret_cast<uint64_t>(bar.base()) + kBlock;
    bex::tMemoryMappedAccessor accessor{&cell};
    tFixtureRegMap map{&accessor};
    nZQVELDS100::tStatus status;
};

std::vector<sim::Access> writes(const std::vector<sim::Access>& log)
{
    std::vector<sim::Access> result;
    for (const auto& access : log) {
        if (access.write) {
            result.push_back(access);
        }
    }
    return result;
}

TEST_F(MemoryMappedTest, WritesAndReadsAreTok32BitAccessesAtTheCellPlusTheAddress)
{
    // Bits 29..24 hold the field's lowest bit with its six bits reversed, so 0x08 means bit 4. 0xA
    // goes there beside the bit 0 already set in the shadow, giving 0xA1.
    map.write(0x08000000, 0xA, false, status, 0);
    bar.poke(kBlock + 0x04, 4, 0x00070001);
    uint64_t value = 0;
    // 0x02 reversed is bit 16 and bit 30 marks the read-only register, so 0x00070001 yields 7.
    map.read(0x42000004, value, status, 0);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(value, 7u);
    auto log = bar.accessLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].write);
    EXPECT_EQ(log[0].width, 4u);
    EXPECT_EQ(log[0].offset, kBlock + 0x00);
    EXPECT_EQ(log[0].value, 0xA1u);
    EXPECT_FALSE(log[1].write);
    EXPECT_EQ(log[1].offset, kBlock + 0x04);
}

TEST_F(MemoryMappedTest, AccessesFollowTheCellTheOwnerKeeps)
{
    // The accessor keeps a pointer to cell, so a change made after construction moves the next
    // access.
    cell += 0x100;
    map.control.writeMode(1, status, true);
    EXPECT_EQ(bar.peek(kBlock + 0x100, 4), 0x11u);
}

TEST_F(MemoryMappedTest, RecordsAtOneAddressWriteAndReadTheSameRegister)
{
    // The empty handler keeps the write from replacing the register's content. Without it the
    // refresh would read back 1 and bit 8 would be clear.
    bar.onWrite(kBlock + 0x28, [](uint64_t, unsigned, uint64_t) {}); // write and read differ
    bar.poke(kBlock + 0x28, 4, 0x100);
    map.reg0x28Control.writeBit0(true, status, false);
    map.refresh(0xC0000028, status, 0);
    EXPECT_EQ(status.code, 0);
    auto log = bar.accessLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].offset, kBlock + 0x28);
    EXPECT_EQ(log[0].value, 1u);
    EXPECT_EQ(log[1].offset, kBlock + 0x28);
    EXPECT_TRUE(map.reg0x28Indicator.getBit8());
    EXPECT_FALSE(map.reg0x28Control.getBit0());
}

TEST_F(MemoryMappedTest, WindowAndBasePlaceTheRecords)
{
    map.access.base = 0x100;
    map.access.windowStart = 0x08;
    map.access.windowSize = 0x08;
    map.reinitialize();
    map.flushRegMap(true, status);
    // The sweep writes 0x08 first and then meets 0x00 outside the window, which sets the code that
    // is kept.
    EXPECT_EQ(status.code, -52006);
    auto log = writes(bar.accessLog());
    ASSERT_EQ(log.size(), 2u) << "0x08 and 0x0C lie in the window";
    EXPECT_EQ(log[0].offset, kBlock + 0x100);
    EXPECT_EQ(log[1].offset, kBlock + 0x104);
}

// Memory-mapped registers are 32 bits: the 64-bit records of the map are refused and every
// 32-bit record is still written, in declaration order.
TEST_F(MemoryMappedTest, FlushSweepWrites32BitRecordsAndRefusesWiderOnes)
{
    map.flushRegMap(true, status);
    EXPECT_EQ(status.code, -52002);
    std::vector<uint64_t> offsets;
    for (const auto& access : writes(bar.accessLog())) {
        EXPECT_EQ(access.width, 4u);
        offsets.push_back(access.offset - kBlock);
    }
    // The 64-bit record at 0x18 is the one missing between 0x10 and 0x28.
    EXPECT_EQ(offsets, (std::vector<uint64_t>{0x08, 0x00, 0x0C, 0x10, 0x28, 0x38, 0x3C}));
    EXPECT_EQ(map.wide.dirty, 0) << "forced, never dirty";
}

} // namespace
} // namespace regmapTest
