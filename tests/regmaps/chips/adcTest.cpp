// The two ADC maps: write-only 16-bit registers on chip select 0, whose cache is the only record
// of what was written.
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "chipMapTest.h"
#include "chips/spiChips.h"
#include "heronRegMaps/chips/Adc08D1520RegMap.h"
#include "heronRegMaps/chips/Adc08D500RegMap.h"

namespace chiptest {
namespace {

using heronRegMaps::tAdc08D1520RegMap;
using heronRegMaps::tAdc08D500RegMap;

// One row per ADC map, so that the same tests run on both; what differs between the maps has to be
// expressed here.
struct AdcCase {
    const char* name;
    std::function<std::unique_ptr<tMap>(bex::tRegisterAccessor*)> make;
    // In ascending address order with the reset values as data. Several tests take their
    // expectations from this list, so a changed reset value has to be changed here too.
    std::vector<ChipCall> fullFlush; // markDirtyRegMap, then flushRegMap without force
    void (*flushConfiguration)(tMap& map, bool force, nZQVELDS100::tStatus& status);
};

// Reaches the nested register object, which the common tMap interface does not offer. The
// static_cast is unchecked: T must be the type that the same row's make creates. Note that the
// nested flush takes the status before the force flag.
template <typename T> void flushConfiguration(tMap& map, bool force, nZQVELDS100::tStatus& status)
{
    static_cast<T&>(map).configuration.flush(status, force);
}

template <typename T> std::unique_ptr<tMap> make(bex::tRegisterAccessor* accessor)
{
    return std::make_unique<T>(accessor);
}

const AdcCase kAdcs[] = {
    {"Adc08D1520",
     make<tAdc08D1520RegMap>,
     {writeCall(0x0, 0x7FFF), writeCall(0x1, 0xB2FF), writeCall(0x2, 0x007F),
      writeCall(0x3, 0x807F), writeCall(0x9, 0x03FF), writeCall(0xA, 0x007F),
      writeCall(0xB, 0x807F), writeCall(0xE, 0x00FF), writeCall(0xF, 0x007F)},
     flushConfiguration<tAdc08D1520RegMap>},
    {"Adc08D500",
     make<tAdc08D500RegMap>,
     {writeCall(0x1, 0xB2FF), writeCall(0x2, 0x007F), writeCall(0x3, 0x807F),
      writeCall(0xA, 0x007F), writeCall(0xB, 0x807F), writeCall(0xD, 0x3FFF),
      writeCall(0xE, 0x07FF), writeCall(0xF, 0x007F)},
     flushConfiguration<tAdc08D500RegMap>},
};

// chip is declared before map because the map receives its address, and so it also outlives the
// map.
class AdcMapTest : public ChipMapTest, public ::testing::WithParamInterface<AdcCase> {
protected:
    RecordingChipAccessor chip;
    std::unique_ptr<tMap> map = GetParam().make(&chip);
};

// Marking dirty is enough for an unforced flush to send the reset values; a successful write then
// clears the flag but keeps the value.
TEST_P(AdcMapTest, MarkedDirtyFlushWritesEveryRegisterInAddressOrder)
{
    map->markDirtyRegMap();
    EXPECT_EQ(flushRegMap(*map), kOk);
    EXPECT_EQ(chip.calls(), GetParam().fullFlush);
    // Clean afterwards, nothing cleared from the cache.
    chip.clear();
    EXPECT_EQ(flushRegMap(*map), kOk);
    EXPECT_TRUE(chip.calls().empty());
    EXPECT_EQ(get(*map, 0x80000003).value, 0x807Fu);
}

TEST_P(AdcMapTest, FailingRegisterDoesNotStopTheSweep)
{
    const std::vector<ChipCall>& expected = GetParam().fullFlush;
    map->markDirtyRegMap();
    // failCall counts from 1, so the second write fails, which is index 1 in the loop below.
    chip.failCall(2);
    EXPECT_EQ(flushRegMap(*map), kBusFault);
    ASSERT_EQ(chip.calls().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        ChipCall want = expected[i];
        want.code = i == 1 ? kBusFault : 0;
        EXPECT_EQ(chip.calls()[i], want) << i;
    }
    // Only the failed register is still dirty.
    chip.clear();
    EXPECT_EQ(flushRegMap(*map), kOk);
    // Only the failed entry is repeated: register 0x1 for the first map and 0x2 for the second,
    // whose list starts at 0x1.
    EXPECT_EQ(chip.calls(), std::vector<ChipCall>{expected[1]});
}

// A refused read hands back 0 and not the cached value, so a caller has to use get to learn what
// was last written.
TEST_P(AdcMapTest, ReadIsRefusedButGetAnswersTheCache)
{
    Result got = read(*map, 0x80000002);
    EXPECT_EQ(got.code, kInvalid);
    EXPECT_EQ(got.value, 0u);
    EXPECT_EQ(get(*map, 0x80000002).value, 0x007Fu);
    EXPECT_TRUE(chip.calls().empty());
}

// The map passes on what it is given: 0x12345 has 17 bits, and both the accessor and the cache
// receive them all. Keeping to 16 bits is up to the caller.
TEST_P(AdcMapTest, WholeRegisterWriteIsNotCutToSixteenBits)
{
    EXPECT_EQ(write(*map, 0x80000002, 0x12345), kOk);
    EXPECT_EQ(chip.calls(), std::vector<ChipCall>{writeCall(0x2, 0x12345)});
    EXPECT_EQ(get(*map, 0x80000002).value, 0x12345u);
}

// 0x04 names bit 8, so 0x12 lands as 0x1200 above the reset bits 0x7F. 0x38 names bit 7, and 0x1FF
// shifted by 7 is 0xFF80, which with 0x7F gives 0xFFFF. Registers 0x2 and 0x3 have the same layout
// and must keep their values.
TEST_P(AdcMapTest, FieldsOfSharedClassesReachTheirOwnRegister)
{
    // Core 1's offset and full scale: 15:8 of 0xA and 15:7 of 0xB.
    EXPECT_EQ(write(*map, 0x0400000A, 0x12), kOk);
    EXPECT_EQ(write(*map, 0x3800000B, 0x1FF), kOk);
    EXPECT_EQ(chip.calls(),
              (std::vector<ChipCall>{writeCall(0xA, 0x127F), writeCall(0xB, 0xFFFF)}));
    EXPECT_EQ(get(*map, 0x80000002).value, 0x007Fu);
    EXPECT_EQ(get(*map, 0x80000003).value, 0x807Fu);
}

TEST_P(AdcMapTest, FormatListsFieldsInAscendingBitOrder)
{
    Format offset = registerFormat(*map, 0x80000002);
    EXPECT_EQ(offset.code, kOk);
    // The type code follows the field's width: 0 stands beside one-bit masks and 1 beside the
    // masks of 7 and 8 bits.
    EXPECT_EQ(offset.types, (std::vector<uint32_t>{1, 0, 1}));
    EXPECT_EQ(offset.masks, (std::vector<uint64_t>{0x7F, 0x80, 0xFF00}));
    // A field identifier is answered with the format of its whole register.
    Format configuration = registerFormat(*map, 0x00000001);
    EXPECT_EQ(configuration.types, (std::vector<uint32_t>{1, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(configuration.masks, (std::vector<uint64_t>{0xFF, 0x100, 0x200, 0x400, 0x800, 0x1000,
                                                          0x2000, 0x4000, 0x8000}));
    // Refused in turn: an indicator view, and two addresses without a register in either map.
    for (uint32_t id : {0xC0000002u, 0x80000004u, 0x80000010u}) {
        Format refused = registerFormat(*map, id);
        EXPECT_EQ(refused.code, kNotSupported) << std::hex << id;
        EXPECT_EQ(refused.count, 0u) << std::hex << id;
    }
}

// Both calls share one recorder. The first meets a clean register and adds nothing, so the single
// expected entry comes from the forced call.
TEST_P(AdcMapTest, NestedClassFlushWritesOnlyWhenForcedOrDirty)
{
    nZQVELDS100::tStatus status;
    GetParam().flushConfiguration(*map, false, status);
    GetParam().flushConfiguration(*map, true, status);
    EXPECT_EQ(status.code, kOk);
    EXPECT_EQ(chip.calls(), std::vector<ChipCall>{writeCall(0x1, 0xB2FF)});
}

// GoogleTest finds this overload through the argument's namespace, so it must stay in the
// namespace of AdcCase; without it a failing case would be printed as raw bytes.
void PrintTo(const AdcCase& c, std::ostream* out)
{
    *out << c.name;
}

// The result becomes part of the test name, so it must be unique within the table and hold only
// letters, digits and underscores.
std::string adcName(const ::testing::TestParamInfo<AdcCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(BothAdcs, AdcMapTest, ::testing::ValuesIn(kAdcs), adcName);

using Adc08D1520MapTest = ChipMapTest;

// 0x0C reads the same in both directions, 001100, and names bit 12: 0x1000 joins the reset value
// 0x03FF to give 0x13FF.
TEST_F(Adc08D1520MapTest, ModeBitWriteSendsTheExtendedConfiguration)
{
    RecordingChipAccessor chip;
    tAdc08D1520RegMap map(&chip);
    EXPECT_EQ(write(map, 0x0C000009, 1), kOk);
    EXPECT_EQ(chip.calls(), std::vector<ChipCall>{writeCall(0x9, 0x13FF)});
}

TEST_F(Adc08D1520MapTest, FlushedWordsReachTheSimulatedChip)
{
    sim::ModuleChips chips(sim::AdcType::Adc08D1520);
    RecordingChipAccessor chip(chips.bus(), sim::ModuleChips::kAdcSelect, 0);
    tAdc08D1520RegMap map(&chip);
    nZQVELDS100::tStatus status;
    // The writers return their register, so the calls chain, and each one sends at once: 0x007F
    // becomes 0x407F and then 0x40FF. Hence two entries in the bus log, although force is false.
    map.channelOffset_0x2.writeBits15_8(0x40, status, false).writeBit7(true, status, false);
    EXPECT_EQ(status.code, kOk);
    EXPECT_EQ(chips.adc().value(0x2), 0x40FFu);
    EXPECT_EQ(chips.adc().reads(), 0u);
    EXPECT_EQ(chips.bus().log().size(), 2u);
}

using Adc08D500MapTest = ChipMapTest;

// The three identifiers are the whole register 0, its bit 15 and its bit 0. Force does not get
// round the refusal, and the format query reports kNotSupported where the other operations report
// kInvalid.
TEST_F(Adc08D500MapTest, RegisterZeroDoesNotExist)
{
    RecordingChipAccessor chip;
    tAdc08D500RegMap map(&chip);
    for (uint32_t id : {0x80000000u, 0x3C000000u, 0x00000000u}) {
        EXPECT_EQ(get(map, id).code, kInvalid) << std::hex << id;
        EXPECT_EQ(set(map, id, 1), kInvalid) << std::hex << id;
        EXPECT_EQ(write(map, id, 1, true), kInvalid) << std::hex << id;
        EXPECT_EQ(flush(map, id, true), kInvalid) << std::hex << id;
    }
    EXPECT_EQ(registerFormat(map, 0x80000000).code, kNotSupported);
    EXPECT_TRUE(chip.calls().empty());
}

} // namespace
} // namespace chiptest
