// The front-end chip's map: one 24-bit control word, written and read back on the channel's chip
// select.
#include <gtest/gtest.h>

#include "chipMapTest.h"
#include "chips/spiChips.h"
#include "heronRegMaps/chips/KestrelRegMap.h"

namespace chiptest {
namespace {

using heronRegMaps::tKestrelRegMap;

// Channel 1's front end: chip select 5, address shift 2, through the simulated bus.
class KestrelMapTest : public ChipMapTest {
protected:
    // Declaration order matters: the accessor takes the bus and the map takes the accessor, so the
    // simulated chips have to be built first and destroyed last.
    sim::ModuleChips chips{sim::AdcType::Adc08D1520};
    RecordingChipAccessor chip{chips.bus(), sim::ModuleChips::kFrontEnd1Select, 2};
    tKestrelRegMap map{&chip};
};

// 0x08 names bit 4, and the fresh word is 0, so 0x10 goes out. The other front end must stay at 0,
// which shows that the chip select is respected.
TEST_F(KestrelMapTest, FieldWriteOnFreshMapSendsOneWord)
{
    EXPECT_EQ(write(map, 0x08000000, 1), kOk);
    EXPECT_EQ(chip.calls(), std::vector<ChipCall>{writeCall(0, 0x000010)});
    auto log = chips.bus().log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].chipSelect, 5u);
    EXPECT_FALSE(log[0].read);
    EXPECT_EQ(log[0].address, 0u);
    EXPECT_EQ(log[0].data, 0x000010u);
    EXPECT_EQ(chips.frontEnd(1).controlWord(), 0x000010u);
    EXPECT_EQ(chips.frontEnd(0).controlWord(), 0u);
}

// The accessor gets the value uncut; the copy is then reduced to 24 bits, 0x12345678 to 0x345678.
// That cut must not mark the record dirty, or the next sweep would send the word again.
TEST_F(KestrelMapTest, BitsAboveTheWordGoOutOnceThenLeaveTheCache)
{
    EXPECT_EQ(write(map, 0x80000000, 0x12345678), kOk);
    EXPECT_EQ(chip.writes(), std::vector<ChipCall>{writeCall(0, 0x12345678)});
    EXPECT_EQ(get(map, 0x80000000).value, 0x345678u);
    // The cut copy is clean: no second write without force.
    EXPECT_EQ(flushRegMap(map), kOk);
    EXPECT_EQ(chip.writes().size(), 1u);
    EXPECT_EQ(read(map, 0x80000000).value, 0x345678u);
}

// 0x34 names bit 11, so 0x5A5 goes out as 0x2D2800. The repeat leaves the copy unchanged and the
// record clean, and only force sends it again.
TEST_F(KestrelMapTest, UnchangedFieldValueCostsNoTransfer)
{
    EXPECT_EQ(write(map, 0x34000000, 0x5A5), kOk);
    EXPECT_EQ(write(map, 0x34000000, 0x5A5), kOk);
    EXPECT_EQ(chip.writes(), std::vector<ChipCall>{writeCall(0, 0x5A5u << 11)});
    EXPECT_EQ(write(map, 0x34000000, 0x5A5, true), kOk);
    EXPECT_EQ(chip.writes().size(), 2u);
}

// 0x28 names bit 5. The value 7 is stored as a single 1, giving 0x20 and not 0xE0, so neighbouring
// bits are not touched.
TEST_F(KestrelMapTest, OneBitFieldTakesAnyNonZeroValueAsOne)
{
    EXPECT_EQ(set(map, 0x28000000, 7), kOk);
    EXPECT_EQ(get(map, 0x80000000).value, 0x20u);
    EXPECT_EQ(get(map, 0x28000000).value, 1u);
    EXPECT_TRUE(chip.calls().empty());
}

TEST_F(KestrelMapTest, FailedRefreshKeepsCacheAndDirtyFlag)
{
    ASSERT_EQ(set(map, 0x38000000, 0xF), kOk);
    chip.failAll();
    Result got = read(map, 0x38000000);
    EXPECT_EQ(got.code, kBusFault);
    // The error comes together with the old cached field, so callers have to check the code before
    // they use the value.
    EXPECT_EQ(got.value, 0xFu);
    EXPECT_EQ(refresh(map, 0x80000000), kBusFault);
    EXPECT_EQ(get(map, 0x80000000).value, 0xFu << 7);
    chip.clearFaults();
    EXPECT_EQ(flushRegMap(map), kOk);
    // The set from the start of the test is still pending after two failed reads, so an unforced
    // sweep sends 0x780.
    EXPECT_EQ(chip.writes().back(), writeCall(0, 0xFu << 7));
}

// A refresh through a field identifier replaces the whole word. The pending 0xC00000 is lost
// together with its dirty flag, which is why the sweep sends nothing.
TEST_F(KestrelMapTest, RefreshStoresTheWholeAnswerAndCleansTheRecord)
{
    ASSERT_EQ(set(map, 0x1A000000, 3), kOk);
    chips.frontEnd(1).spiWrite(0, 0x654321);
    EXPECT_EQ(refresh(map, 0x00000000), kOk);
    EXPECT_EQ(get(map, 0x80000000).value, 0x654321u);
    EXPECT_EQ(flushRegMap(map), kOk);
    EXPECT_TRUE(chip.writes().empty());
    chip.setReadValue(0, 0xAB123456);
    // Unlike a written value, an answer with bits above 23 is kept as it came.
    EXPECT_EQ(read(map, 0x80000000).value, 0xAB123456u);
}

TEST_F(KestrelMapTest, FormatOfTheWordListsEightFieldsInBitOrder)
{
    const std::vector<uint32_t> types = {1, 0, 0, 0, 0, 1, 2, 1};
    // The eight masks join without gap or overlap to 0xFFFFFF, the whole word.
    const std::vector<uint64_t> masks = {0x7, 0x8, 0x10, 0x20, 0x40, 0x780, 0x3FF800, 0xC00000};
    // These are both whole-word forms and the fields' own identifiers; with bit 31 set, bits
    // 29..24 make no difference.
    for (uint32_t id : {0x80000000u, 0x00000000u, 0x30000000u, 0x08000000u, 0x28000000u,
                        0x18000000u, 0x38000000u, 0x34000000u, 0x1A000000u, 0xBF000000u}) {
        Format format = registerFormat(map, id);
        EXPECT_EQ(format.code, kOk) << std::hex << id;
        EXPECT_EQ(format.count, 8u) << std::hex << id;
        EXPECT_EQ(format.types, types) << std::hex << id;
        EXPECT_EQ(format.masks, masks) << std::hex << id;
    }
    EXPECT_EQ(registerFormat(map, 0x80000000, 7).code, kBufferTooSmall);
    Format indicator = registerFormat(map, 0xC0000000);
    EXPECT_EQ(indicator.code, kNotSupported);
    EXPECT_EQ(indicator.count, 0u);
}

// The map has one record, at address 0, and it has no indicator view. Addresses 4 and 1, a field
// at address 4 and the indicator form are therefore refused.
TEST_F(KestrelMapTest, IdentifiersOfOtherAddressesAreRefused)
{
    for (uint32_t id : {0x80000004u, 0x80000001u, 0x08000004u, 0xC0000000u}) {
        EXPECT_EQ(get(map, id).code, kInvalid) << std::hex << id;
        EXPECT_EQ(set(map, id, 1), kInvalid) << std::hex << id;
        EXPECT_EQ(read(map, id).code, kInvalid) << std::hex << id;
        EXPECT_EQ(write(map, id, 1, true), kInvalid) << std::hex << id;
        EXPECT_EQ(flush(map, id, true), kInvalid) << std::hex << id;
        EXPECT_EQ(refresh(map, id), kInvalid) << std::hex << id;
    }
    EXPECT_TRUE(chip.calls().empty());
}

// The dirty flag is checked before the window, so flushing a clean record succeeds. A write
// changes the copy first and fails only when it flushes, which leaves 0x10 in the cache.
TEST_F(KestrelMapTest, RecordOutsideTheWindowIsNotAccessible)
{
    map.access.windowSize = 0;
    map.reinitialize();
    EXPECT_EQ(flush(map, 0x80000000, false), kOk); // clean: nothing to do
    EXPECT_EQ(write(map, 0x08000000, 1), kNotAccessible);
    EXPECT_EQ(refresh(map, 0x80000000), kNotAccessible);
    EXPECT_EQ(get(map, 0x80000000).value, 0x10u);
    EXPECT_TRUE(chip.calls().empty());
}

} // namespace
} // namespace chiptest
