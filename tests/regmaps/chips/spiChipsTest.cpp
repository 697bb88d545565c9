// The simulated chips behind the CPLD's SPI master, as subsystem bring-up will drive them.
#include <gtest/gtest.h>

#include "chips/spiChips.h"
#include "fixture.h"

namespace {

using sim::ModuleChips;

// Googletest builds a new fixture for each test, so the chips start from their defaults and
// counters such as ignoredWrites() and softResets() start at 0. The exact counts below rely on
// that.
class SpiChipsTest : public TokTest {
protected:
    ModuleChips chips{sim::AdcType::Adc08D1520};

    // Expects the bus to report success and returns what the chip answered. Tests that provoke a
    // failed transfer must call the bus directly, because a false result here is recorded as a
    // test failure.
    uint32_t transfer(unsigned chipSelect, bool read, uint32_t address, uint32_t data = 0)
    {
        uint32_t answer = 0;
        EXPECT_TRUE(chips.bus().transfer(chipSelect, read, address, data, answer));
        return answer;
    }
};

TEST_F(SpiChipsTest, ClockChipAnswersItsIdentity)
{
    const std::pair<uint32_t, uint32_t> identity[] = {{0x003, 0x06}, {0x004, 0xD0}, {0x005, 0x5B},
                                                      {0x006, 0x20}, {0x00C, 0x51}, {0x00D, 0x04}};
    // Each register is read, overwritten with 0xEE and read again, so a write that got through
    // would show as 0xEE. The six refused writes are what the count after the loop adds up.
    for (auto [address, value] : identity) {
        EXPECT_EQ(transfer(ModuleChips::kClockChipSelect, true, address), value) << address;
        transfer(ModuleChips::kClockChipSelect, false, address, 0xEE);
        EXPECT_EQ(transfer(ModuleChips::kClockChipSelect, true, address), value) << address;
    }
    EXPECT_EQ(chips.clockChip().ignoredWrites(), 6u);
}

TEST_F(SpiChipsTest, ClockChipHoldsWhatIsWrittenInEightBits)
{
    // Only the low byte survives: 0x1F1 is held as 0xF1.
    transfer(ModuleChips::kClockChipSelect, false, 0x100, 0x1F1);
    EXPECT_EQ(transfer(ModuleChips::kClockChipSelect, true, 0x100), 0xF1u);
    // The two chip-dependent registers keep the whole word.
    transfer(ModuleChips::kClockChipSelect, false, 0x17C, 0x1FF);
    EXPECT_EQ(chips.clockChip().value(0x17C), 0x1FFu);
    // The delay step count starts a step and is not kept.
    transfer(ModuleChips::kClockChipSelect, false, 0x142, 0x35);
    // 0x35 loses its low part 0x05 and is held as 0x30, so the other bits of the same write do
    // take effect.
    EXPECT_EQ(chips.clockChip().value(0x142), 0x30u);
    // Addresses the chip does not have are ignored and read as 0.
    transfer(ModuleChips::kClockChipSelect, false, 0x001, 0x12);
    EXPECT_EQ(transfer(ModuleChips::kClockChipSelect, true, 0x001), 0u);
    // A bus read of 0 could also come from a register that holds 0; the empty optional is what
    // tells an absent address apart. The read above does not count as an ignored write, hence 1.
    EXPECT_FALSE(chips.clockChip().value(0x001).has_value());
    EXPECT_EQ(chips.clockChip().ignoredWrites(), 1u);
}

TEST_F(SpiChipsTest, ClockChipSoftResetRestoresDefaults)
{
    transfer(ModuleChips::kClockChipSelect, false, 0x147, 0x00);
    // One register is changed over the bus and one from the model's side, to show that the reset
    // restores both kinds.
    chips.clockChip().setStatus(0x184, 0x03);
    transfer(ModuleChips::kClockChipSelect, false, 0x000, 0x90);
    EXPECT_EQ(chips.clockChip().softResets(), 1u);
    EXPECT_EQ(chips.clockChip().value(0x147), 0x3Au);
    EXPECT_EQ(chips.clockChip().value(0x184), 0x80u);
    // The 0x90 that triggered the reset is not kept in the register.
    EXPECT_EQ(transfer(ModuleChips::kClockChipSelect, true, 0x000), 0x00u);
}

TEST_F(SpiChipsTest, AdcCannotBeReadBack)
{
    // The written word is visible only through the model's value(). A read over the bus still
    // succeeds, but answers 0 and is counted.
    transfer(ModuleChips::kAdcSelect, false, 0x9, 0x13FF);
    EXPECT_EQ(chips.adc().value(0x9), 0x13FFu);
    EXPECT_EQ(transfer(ModuleChips::kAdcSelect, true, 0x9), 0u);
    EXPECT_EQ(chips.adc().reads(), 1u);
    EXPECT_EQ(chips.adc().value(0x0), 0x7FFFu);
    // Registers hold 16 bits, so 0x12345 is cut to 0x2345.
    transfer(ModuleChips::kAdcSelect, false, 0x2, 0x12345);
    EXPECT_EQ(chips.adc().value(0x2), 0x2345u);
}

TEST(SpiChipsModel, SlowerAdcHasNoRegisterZero)
{
    ModuleChips chips(sim::AdcType::Adc08D500);
    EXPECT_EQ(chips.adcType(), sim::AdcType::Adc08D500);
    // The register is absent rather than zero, so the write to it below is counted as ignored.
    EXPECT_FALSE(chips.adc().value(0x0).has_value());
    EXPECT_EQ(chips.adc().value(0xD), 0x3FFFu);
    uint32_t answer = 0;
    chips.bus().transfer(ModuleChips::kAdcSelect, false, 0x0, 0x1, answer);
    EXPECT_EQ(chips.adc().ignoredWrites(), 1u);
}

TEST_F(SpiChipsTest, DacDecodesItsCommandWords)
{
    // One command word and the state of all four channels expected after it.
    struct Step {
        uint32_t word;
        uint16_t input[4];
        uint16_t output[4];
        unsigned powerDown[4];
    };
    // A word is a command in bits 23..20, a channel mask in bits 19..16 and 16 data bits. 0x358000
    // is command 3 with mask 5, so channels 0 and 2 take 0x8000 in both input and output. In
    // 0x4000E4 the data byte 0xE4 is 11 10 01 00 in binary, which gives channels 0 to 3 the modes
    // 0, 1, 2 and 3.
    const Step steps[] = {
        {0x121234, {0, 0x1234, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, // input of DAC B
        {0x358000, {0x8000, 0x1234, 0x8000, 0}, {0x8000, 0, 0x8000, 0}, {0, 0, 0, 0}},
        {0x4000E4, {0x8000, 0x1234, 0x8000, 0}, {0x8000, 0, 0x8000, 0}, {0, 1, 2, 3}},
        {0x2F0000, {0x8000, 0x1234, 0x8000, 0}, {0x8000, 0, 0x8000, 0}, {0, 1, 2, 3}}, // ignored
        {0x610000, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},                          // reset
    };
    sim::Ad5686& dac = chips.dac(1);
    // The steps build on each other: every row includes what earlier words left behind, so rows
    // cannot be reordered or removed on their own.
    for (const Step& step : steps) {
        transfer(ModuleChips::kDac1Select, false, 0, step.word);
        for (unsigned channel = 0; channel < 4; ++channel) {
            EXPECT_EQ(dac.inputRegister(channel), step.input[channel]) << std::hex << step.word;
            EXPECT_EQ(dac.output(channel), step.output[channel]) << std::hex << step.word;
            EXPECT_EQ(dac.powerDownMode(channel), step.powerDown[channel]) << std::hex << step.word;
        }
    }
    // The ignored word is recorded too, which makes five.
    EXPECT_EQ(dac.words().size(), 5u);
    EXPECT_EQ(dac.softResets(), 1u);
    EXPECT_TRUE(chips.dac(0).words().empty());
}

TEST_F(SpiChipsTest, FrontEndKeepsTwentyFourBits)
{
    transfer(ModuleChips::kFrontEnd0Select, false, 0, 0x12345678);
    EXPECT_EQ(transfer(ModuleChips::kFrontEnd0Select, true, 0), 0x345678u);
    EXPECT_EQ(chips.frontEnd(1).controlWord(), 0u);
    // Only address 0 is used for the control word here; a write to address 4 is counted as ignored
    // and leaves the word as it was.
    transfer(ModuleChips::kFrontEnd0Select, false, 4, 0x1);
    EXPECT_EQ(chips.frontEnd(0).ignoredWrites(), 1u);
    EXPECT_EQ(chips.frontEnd(0).controlWord(), 0x345678u);
}

TEST_F(SpiChipsTest, FaultSwitchesFailTransfersBeforeTheChipSeesThem)
{
    sim::SpiBus& bus = chips.bus();
    uint32_t answer = 0;
    // The count starts at the next transfer and the fault fires once: the second write fails and
    // the third passes again.
    bus.failTransfer(2);
    EXPECT_TRUE(bus.transfer(ModuleChips::kFrontEnd0Select, false, 0, 0x11, answer));
    EXPECT_FALSE(bus.transfer(ModuleChips::kFrontEnd0Select, false, 0, 0x22, answer));
    EXPECT_TRUE(bus.transfer(ModuleChips::kFrontEnd0Select, false, 0, 0x33, answer));
    EXPECT_EQ(chips.frontEnd(0).controlWord(), 0x33u);

    // Unlike the counted fault, this one lasts until clearFaults() and leaves other chip selects
    // working.
    bus.failChipSelect(ModuleChips::kClockChipSelect, true);
    EXPECT_FALSE(bus.transfer(ModuleChips::kClockChipSelect, true, 0x004, 0, answer));
    EXPECT_EQ(answer, sim::SpiBus::kUndrivenWord);
    EXPECT_TRUE(bus.transfer(ModuleChips::kFrontEnd0Select, true, 0, 0, answer));
    bus.clearFaults();
    EXPECT_TRUE(bus.transfer(ModuleChips::kClockChipSelect, true, 0x004, 0, answer));
    EXPECT_EQ(answer, 0xD0u);

    // Nothing answers at a chip select without a chip.
    EXPECT_TRUE(bus.transfer(9, true, 0, 0, answer));
    EXPECT_EQ(answer, sim::SpiBus::kUndrivenWord);

    // Failed transfers are logged as well. Entries 0 to 2 are the front-end writes, 3 the failed
    // clock chip read, 4 the front-end read, 5 the repeated clock chip read and 6 the empty chip
    // select.
    auto log = bus.log();
    ASSERT_EQ(log.size(), 7u);
    EXPECT_TRUE(log[1].failed);
    EXPECT_EQ(log[1].data, 0x22u);
    EXPECT_TRUE(log[3].failed);
    EXPECT_FALSE(log[5].failed);
    EXPECT_EQ(log[5].data, 0xD0u);
}

} // namespace
