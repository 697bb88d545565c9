// The DAC map: logical registers behind the command accessor, each flush one 24-bit command word
// on the DAC's chip select.
#include <gtest/gtest.h>

#include "chipMapTest.h"
#include "chips/spiChips.h"
#include "heronRegMaps/chips/Ad5686RegMap.h"

namespace chiptest {
namespace {

using heronRegMaps::tAd5686RegMap;

// DAC #0: chip select 2, command words at address 0.
class Ad5686MapTest : public ChipMapTest {
protected:
    // Members are constructed in declaration order: spi takes the bus of chips, commands takes spi
    // and map takes commands. Moving one up would hand on an object that does not exist yet.
    sim::ModuleChips chips{sim::AdcType::Adc08D1520};
    RecordingChipAccessor spi{chips.bus(), sim::ModuleChips::kDac0Select, 0};
    DacCommandAccessor commands{spi};
    tAd5686RegMap map{&commands};

    // Returns the words written since the fixture was built. No test here clears the recorder, so
    // a later call repeats the earlier words.
    std::vector<uint32_t> words() const
    {
        std::vector<uint32_t> sent;
        for (const ChipCall& call : spi.writes()) {
            EXPECT_EQ(call.address, 0u);
            sent.push_back(call.value);
        }
        return sent;
    }
};

// Bits 29..24 of a field identifier hold the field's lowest bit in reversed bit order: 0x02 is
// 000010, read backwards 010000, so bit 16. Setting that bit turns register 4's command digit from
// 1 into 3.
TEST_F(Ad5686MapTest, UpdateBitIsOneShot)
{
    EXPECT_EQ(write(map, 0x02000004, 1), kOk);
    EXPECT_EQ(words(), std::vector<uint32_t>{0x340000});
    EXPECT_EQ(get(map, 0x80000004).value, 0u);
    EXPECT_EQ(chips.dac(0).output(2), 0u);
}

// Bit 16 leaves the cache once the word is sent, so the second 0x18000 differs from the cached
// 0x8000 and goes out again. If the bit stayed cached, the repeat would count as unchanged.
TEST_F(Ad5686MapTest, ValueWithUpdateBitIsSentAgainEachTime)
{
    EXPECT_EQ(write(map, 0x80000004, 0x18000), kOk);
    EXPECT_EQ(get(map, 0x80000004).value, 0x8000u);
    EXPECT_EQ(write(map, 0x80000004, 0x18000), kOk);
    EXPECT_EQ(words(), (std::vector<uint32_t>{0x348000, 0x348000}));
    EXPECT_EQ(chips.dac(0).output(2), 0x8000u);
    // Without the update bit the value goes to the input register only.
    EXPECT_EQ(write(map, 0x00000003, 0x1234), kOk);
    // Command digit 1, then an address digit with one bit per output: register 3 gives 2, which is
    // output 1.
    EXPECT_EQ(words().back(), 0x121234u);
    EXPECT_EQ(chips.dac(0).inputRegister(1), 0x1234u);
    EXPECT_EQ(chips.dac(0).output(1), 0u);
}

TEST_F(Ad5686MapTest, ResetRequestIsOneShotAndZeroSendsNothing)
{
    EXPECT_EQ(write(map, 0x00000007, 1), kOk);
    EXPECT_EQ(write(map, 0x00000007, 1), kOk);
    EXPECT_EQ(write(map, 0x00000007, 0), kOk);
    // Even force sends no word for a request of 0.
    EXPECT_EQ(write(map, 0x00000007, 0, true), kOk);
    EXPECT_EQ(words(), (std::vector<uint32_t>{0x620000, 0x620000}));
    EXPECT_EQ(get(map, 0x80000007).value, 0u);
    EXPECT_EQ(chips.dac(0).softResets(), 2u);
}

TEST_F(Ad5686MapTest, RawCommandWordIsSentUnchanged)
{
    EXPECT_EQ(write(map, 0x80000000, 0x3F1234), kOk);
    EXPECT_EQ(words(), std::vector<uint32_t>{0x3F1234});
    EXPECT_EQ(get(map, 0x80000000).value, 0x3F1234u);
    // 0x0A names bit 20 and 0x02 names bit 16, so the cached 0x3F1234 splits into 3, 0xF and
    // 0x1234.
    EXPECT_EQ(get(map, 0x0A000000).value, 3u);
    EXPECT_EQ(get(map, 0x02000000).value, 0xFu);
}

// 0x18 names bit 6, so mode 2 becomes 0x80. The register holds two bits per output, which puts
// output 3 at bits 7:6.
TEST_F(Ad5686MapTest, PowerDownWordCarriesTheRegister)
{
    EXPECT_EQ(write(map, 0x1800000A, 2), kOk);
    EXPECT_EQ(words(), std::vector<uint32_t>{0x400080});
    EXPECT_EQ(chips.dac(0).powerDownMode(3), 2u);
}

TEST_F(Ad5686MapTest, RegisterWithoutCommandFailsAndStaysDirty)
{
    EXPECT_EQ(write(map, 0x8000000B, 1), kUnrecognised);
    EXPECT_TRUE(spi.calls().empty());
    EXPECT_EQ(get(map, 0x8000000B).value, 1u);
    // Still dirty: the next unforced sweep tries it again.
    EXPECT_EQ(flushRegMap(map), kUnrecognised);
    EXPECT_TRUE(spi.calls().empty());
}

// Registers 0, 2 to 5 and 0xA give the six words. Registers 7 and 9 hold 0 and add none, and 0xB
// supplies the error.
TEST_F(Ad5686MapTest, ForcedFlushOfFreshMapSendsSixWordsThenFails)
{
    EXPECT_EQ(flushRegMap(map, true), kUnrecognised);
    EXPECT_EQ(words(),
              (std::vector<uint32_t>{0x000000, 0x110000, 0x120000, 0x140000, 0x180000, 0x400000}));
}

TEST_F(Ad5686MapTest, MarkedDirtySweepWritesEveryOtherRegisterBeforeFailing)
{
    ASSERT_EQ(set(map, 0x80000005, 0x1ABCD), kOk);
    ASSERT_EQ(set(map, 0x00000009, 1), kOk);
    map.markDirtyRegMap();
    EXPECT_EQ(flushRegMap(map, true), kUnrecognised);
    // Register 5 holds the update bit, so its word starts with 3 instead of 1; register 9's
    // request adds 0x680000 between registers 5 and 0xA.
    EXPECT_EQ(words(), (std::vector<uint32_t>{0x000000, 0x110000, 0x120000, 0x140000, 0x38ABCD,
                                              0x680000, 0x400000}));
    EXPECT_EQ(get(map, 0x80000005).value, 0xABCDu);
    EXPECT_EQ(get(map, 0x80000009).value, 0u);
}

// The one-shot bit may be cleared only after a successful transfer. Otherwise the retry would send
// 0x110001 and the output would not be updated.
TEST_F(Ad5686MapTest, FailedCommandWordKeepsTheOneShotBit)
{
    spi.failAll();
    EXPECT_EQ(write(map, 0x80000002, 0x10001), kBusFault);
    EXPECT_EQ(get(map, 0x80000002).value, 0x10001u);
    spi.clearFaults();
    EXPECT_EQ(flushRegMap(map), kOk);
    EXPECT_EQ(words().back(), 0x310001u);
    EXPECT_EQ(get(map, 0x80000002).value, 0x1u);
}

TEST_F(Ad5686MapTest, FormatOfLogicalRegisters)
{
    Format raw = registerFormat(map, 0x80000000);
    EXPECT_EQ(raw.types, (std::vector<uint32_t>{2, 1, 1}));
    EXPECT_EQ(raw.masks, (std::vector<uint64_t>{0xFFFF, 0xF0000, 0xF00000}));
    Format value = registerFormat(map, 0x02000003);
    EXPECT_EQ(value.types, (std::vector<uint32_t>{2, 0}));
    EXPECT_EQ(value.masks, (std::vector<uint64_t>{0xFFFF, 0x10000}));
    Format powerDown = registerFormat(map, 0x8000000A);
    EXPECT_EQ(powerDown.masks, (std::vector<uint64_t>{0x3, 0xC, 0x30, 0xC0}));
    // Refused in turn: two addresses without a register, and the indicator view of register 4.
    for (uint32_t id : {0x80000001u, 0x8000000Cu, 0xC0000004u}) {
        Format refused = registerFormat(map, id);
        EXPECT_EQ(refused.code, kNotSupported) << std::hex << id;
        EXPECT_EQ(refused.count, 0u) << std::hex << id;
    }
}

} // namespace
} // namespace chiptest
