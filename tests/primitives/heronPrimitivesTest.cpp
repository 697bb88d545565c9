// The primitives container on a whole simulated module: the bring-up traffic in order for each
// model, the board fault that leaves every chip alone, the device commit, the channels' ADC
// overrides, the device-status bytes, the getters and a container built part-way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "primitivesContainerFixture.h"
#include "source/zqheronk/heronPrimitives/ClockingPrimitive.h"
#include "source/zqheronk/heronPrimitives/DeviceStatusPrimitive.h"
#include "source/zqheronk/heronPrimitives/HeronCpld.h"
#include "source/zqheronk/heronPrimitives/HeronDeviceMonitor.h"
#include "source/zqheronk/heronPrimitives/HeronFpga.h"
#include "source/zqheronk/heronPrimitives/HeronRegisterSpaces.h"
#include "source/zqheronk/heronPrimitives/adc/AdcPrimitive.h"
#include "source/zqheronk/heronPrimitives/afe/AfeAiPrimitive.h"
#include "source/zqheronk/heronPrimitives/afe/AfeChannelPrimitive.h"
#include "source/zqheronk/nonvolatileMemory/HeronNonvolatileMemory.h"
#include "source/zqheronk/registers/HeronDeviceRegisters.h"

namespace {

using namespace primtest;
using nZQVELDS100::tStatus;
using nZQVELDS100::tStatusLong;
using zqheronk::DeviceStatusBytes;
using zqheronktypes::AdcSettings;

const char kSource[] = "zqheronk/heronPrimitives/HeronPrimitives";
constexpr uint64_t kMs = 1000000;
constexpr int64_t kUnrecognised = -52003;
constexpr int64_t kInvalidArgument = -52005;
constexpr int64_t kNotCommitted = -52010;
constexpr uint64_t kCpldAdcStatus = kCpldWindow + 0x304;

// Runs of transfers on one chip select, in the order the chip bus carried them.
struct ChipRun {
    unsigned chipSelect;
    size_t transfers;

    bool operator==(const ChipRun&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ChipRun& run)
{
    return out << "cs " << run.chipSelect << " x" << run.transfers;
}

std::vector<ChipRun> runsOf(const std::vector<sim::SpiTransfer>& log)
{
    std::vector<ChipRun> runs;
    for (const sim::SpiTransfer& transfer : log) {
        if (runs.empty() || runs.back().chipSelect != transfer.chipSelect) {
            runs.push_back({transfer.chipSelect, 0});
        }
        ++runs.back().transfers;
    }
    return runs;
}

struct ModelCase {
    const char* name;
    sim::Model model;
    size_t adcTransfers; // the chip sweep, then the core programming
};

std::string nameOf(const ::testing::TestParamInfo<ModelCase>& info)
{
    return info.param.name;
}

class BringUpTest : public PrimitivesContainerTest,
                    public ::testing::WithParamInterface<ModelCase> {
protected:
    BringUpTest() : PrimitivesContainerTest(GetParam().model) {}
};

TEST_P(BringUpTest, TrafficFollowsTheBringUpOrder)
{
    tStatusLong status = build();
    ASSERT_EQ(status.code, 0) << outcomeOf(status);
    const uint64_t fpga = kFpgaBlock;
    const uint64_t cpld = kCpldWindow;
    EXPECT_TRUE(inOrder({
        // FPGA identity and revision window, the board's fault bit.
        read(fpga + 0x0),
        read(fpga + 0x4),
        read(fpga + 0x8),
        read(fpga + 0x70),
        // CPLD: auxiliary strobe, identity.
        write(cpld + 0x10, 0x1),
        read(cpld + 0x20),
        read(cpld + 0x24),
        read(cpld + 0x28),
        // Clock chip: probe, hold, soft reset and programme, ready, release, reference DAC,
        // apply handshake.
        write(cpld + 0x40C, 0x1),
        read(fpga + 0x70),
        write(cpld + 0x40C, 0x0),
        write(cpld + 0x40C, 0x10),
        transferTo(1),
        read(cpld + 0x410),
        transferTo(1),
        write(cpld + 0x40C, 0x0),
        transferTo(2),
        write(cpld + 0x40C, 0xE),
        write(cpld + 0x40C, 0x1000E),
        read(cpld + 0x410),
        // ADC: marker, chip sweep, interface reset and check, marker set.
        read(cpld + 0x304),
        transferTo(0),
        write(fpga + 0x50, 0x1),
        read(fpga + 0x54),
        write(fpga + 0x50, 0x10000),
        read(fpga + 0x54),
        write(cpld + 0x304, 0x100),
        // Channel 0, then channel 1: control words, offset DAC, gain.
        transferTo(4),
        transferTo(2),
        write(cpld + 0x400, 0x3),
        transferTo(4),
        transferTo(5),
        transferTo(2),
        write(cpld + 0x404, 0x3),
        transferTo(5),
        // Analog input, then the monitor: sensor engine, shutdown sources.
        write(cpld + 0x408, 0x0),
        read(fpga + 0x80),
        read(fpga + 0x84),
        write(fpga + 0xA0, 0x30000000),
        write(fpga + 0xA4, 0x3),
        // PXI trigger block: idle, then enabled.
        read(fpga + 0x78),
        write(fpga + 0x78, 0xEA000001),
        read(fpga + 0x7C),
        write(fpga + 0x78, 0xEA000100),
        read(fpga + 0x7C),
        // The personality's status word (all ones: no personality, and no error for it).
        read(fpga + 0x5FFF8),
    }));

    const std::vector<sim::SpiTransfer> transfers = module.board().chips.bus().log();
    EXPECT_EQ(runsOf(transfers), (std::vector<ChipRun>{{1, 1 + 90 + 23},
                                                       {2, 1},
                                                       {0, GetParam().adcTransfers},
                                                       {4, 2},
                                                       {2, 1},
                                                       {4, 1},
                                                       {5, 2},
                                                       {2, 1},
                                                       {5, 1}}));
    ASSERT_FALSE(transfers.empty());
    // The clock chip's soft reset first; the DAC's channels C, A and B get the code 0x8000.
    EXPECT_EQ(transfers[0].address, 0x0u);
    EXPECT_EQ(transfers[0].data, 0x80u);
    std::vector<uint32_t> dacWords;
    for (const sim::SpiTransfer& transfer : transfers) {
        if (transfer.chipSelect == 2) {
            dacWords.push_back(transfer.data);
        }
    }
    EXPECT_EQ(dacWords, (std::vector<uint32_t>{0x348000, 0x318000, 0x328000}));
    // A cold board (the marker was clear) asks for 20 s of settling.
    EXPECT_GE(timer.durationNs(), 20000 * kMs);
}

INSTANTIATE_TEST_SUITE_P(Models, BringUpTest,
                         ::testing::Values(ModelCase{"model_7Z10", sim::Model::k7Z10, 8 + 2},
                                           ModelCase{"model_7Z11", sim::Model::k7Z11, 9 + 2},
                                           ModelCase{"model_7Z13", sim::Model::k7Z13, 9 + 2}),
                         nameOf);

using ContainerTest = PrimitivesContainerTest;

TEST_F(ContainerTest, BoardFaultLeavesEveryChipAloneAndKeepsTheMembers)
{
    module.board().fpga.setBoardFault(true);
    tStatusLong status = build();
    EXPECT_EQ(outcomeOf(status), (Outcome{kBoardFault, kSource, 115}));
    EXPECT_TRUE(module.board().chips.bus().log().empty());
    EXPECT_TRUE(writesIn(kCpldWindow, 0x1000).empty());
    EXPECT_EQ(writeCount(), 0u);

    tStatus fresh;
    EXPECT_NE(primitives->getDeviceRegisters(fresh), nullptr);
    EXPECT_NE(primitives->getNonvolatileMemory(fresh), nullptr);
    EXPECT_NE(primitives->getClockingPrimitive(fresh), nullptr);
    EXPECT_NE(primitives->getCpld(fresh), nullptr);
    EXPECT_NE(primitives->getAdcPrimitive(fresh), nullptr);
    EXPECT_NE(primitives->getAfeChannelPrimitive(0, fresh), nullptr);
    EXPECT_NE(primitives->getAfeChannelPrimitive(1, fresh), nullptr);
    EXPECT_NE(primitives->getAfeAiPrimitive(fresh), nullptr);
    EXPECT_NE(primitives->getDeviceMonitor(fresh), nullptr);
    EXPECT_NE(primitives->getDeviceStatusPrimitive(fresh), nullptr);
    EXPECT_EQ(fresh.code, 0);
    // Nothing brought up, so no personality either.
    EXPECT_EQ(primitives->getWQFpga(fresh), nullptr);
    EXPECT_EQ(fresh.code, kNotPresent);
}

TEST_F(ContainerTest, CommitOfUnchangedSettingsWritesNothing)
{
    ASSERT_EQ(build().code, 0);
    clearLogs();
    tStatusLong status;
    primitives->commit(false, &timer, status);
    EXPECT_EQ(status.code, 0) << outcomeOf(status);
    EXPECT_EQ(writeCount(), 0u);
    EXPECT_TRUE(module.board().chips.bus().log().empty());

    // Forced, the same settings go out again.
    primitives->commit(true, &timer, status);
    EXPECT_EQ(status.code, 0) << outcomeOf(status);
    EXPECT_FALSE(module.board().chips.bus().log().empty());
}

TEST_F(ContainerTest, CommitStopsAtTheFirstFailure)
{
    ASSERT_EQ(build().code, 0);
    tStatus status;
    AdcSettings bad = primitives->getAdcPrimitive(status)->readSettings(status);
    bad.mode = 2;
    primitives->getAdcPrimitive(status)->deploySettings(bad, status);
    ASSERT_EQ(status.code, 0);
    clearLogs();
    primitives->commit(true, &timer, status);
    EXPECT_LT(status.code, 0);
    // The clock chain went out; nothing of the channels or the analog input did.
    EXPECT_TRUE(writesIn(kCpldWindow + 0x400, 0xC).empty());
    for (const sim::SpiTransfer& transfer : module.board().chips.bus().log()) {
        EXPECT_NE(transfer.chipSelect, 4u);
        EXPECT_NE(transfer.chipSelect, 5u);
    }
}

struct OverrideCase {
    const char* name;
    uint16_t mode;
    uint16_t flag;
    uint8_t override0;
    uint8_t override1;
};

std::string nameOfOverride(const ::testing::TestParamInfo<OverrideCase>& info)
{
    return info.param.name;
}

class OverridesTest : public PrimitivesContainerTest,
                      public ::testing::WithParamInterface<OverrideCase> {};

TEST_P(OverridesTest, FollowTheCommittedModeWhileTheFlagIsOn)
{
    ASSERT_EQ(build().code, 0);
    tStatus status;
    // Bit 3 set, so that an override (which clears it) changes the channel's control word.
    for (int32_t channel : {0, 1}) {
        zqheronk::AfeChannelPrimitive* primitive =
            primitives->getAfeChannelPrimitive(channel, status);
        zqheronktypes::AfeChannelSettings channelSettings = primitive->readSettings(status);
        channelSettings.kestrelBit3 = 1;
        primitive->deploySettings(channelSettings, status);
    }
    primitives->commit(false, &timer, status);
    zqheronk::AdcPrimitive* adc = primitives->getAdcPrimitive(status);
    AdcSettings settings = adc->readSettings(status);
    settings.mode = GetParam().mode;
    settings.flag = GetParam().flag;
    adc->deploySettings(settings, status);
    clearLogs();
    primitives->commit(false, &timer, status);
    ASSERT_EQ(status.code, 0);
    // Only a channel whose override changed (from off) is programmed again.
    bool channelProgrammed[2] = {false, false};
    for (const sim::SpiTransfer& transfer : module.board().chips.bus().log()) {
        if (transfer.chipSelect == 4 || transfer.chipSelect == 5) {
            channelProgrammed[transfer.chipSelect - 4] = true;
        }
    }
    EXPECT_EQ(channelProgrammed[0], GetParam().override0 != 0);
    EXPECT_EQ(channelProgrammed[1], GetParam().override1 != 0);

    uint8_t override0 = 7;
    uint8_t override1 = 7;
    primitives->getAfeChannelAdcOverrides(override0, override1, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(override0, GetParam().override0);
    EXPECT_EQ(override1, GetParam().override1);

    // Computed also when the status already holds an error.
    tStatus failed;
    failed.code = kInvalidArgument;
    override0 = override1 = 7;
    primitives->getAfeChannelAdcOverrides(override0, override1, failed);
    EXPECT_EQ(failed.code, kInvalidArgument);
    EXPECT_EQ(override0, GetParam().override0);
    EXPECT_EQ(override1, GetParam().override1);
}

INSTANTIATE_TEST_SUITE_P(ModeAndFlag, OverridesTest,
                         ::testing::Values(OverrideCase{"mode1_flag1", 1, 1, 1, 0},
                                           OverrideCase{"mode0_flag1", 0, 1, 0, 1},
                                           OverrideCase{"mode1_flag2", 1, 2, 1, 0},
                                           OverrideCase{"mode1_flag0", 1, 0, 0, 0},
                                           OverrideCase{"mode0_flag0", 0, 0, 0, 0}),
                         nameOfOverride);

TEST_F(ContainerTest, OverridesBeforeTheFirstAdcCommitAreOffAndReportIt)
{
    module.board().fpga.setBoardFault(true);
    build();
    tStatusLong status;
    uint8_t override0 = 7;
    uint8_t override1 = 7;
    primitives->getAfeChannelAdcOverrides(override0, override1, status);
    EXPECT_EQ(status.code, kNotCommitted);
    EXPECT_EQ(override0, 0);
    EXPECT_EQ(override1, 0);
}

TEST_F(ContainerTest, DeviceStatusBytesComeFromTheirRegisters)
{
    ASSERT_EQ(build().code, 0);
    tStatus status;
    zqheronk::DeviceStatusPrimitive* reader = primitives->getDeviceStatusPrimitive(status);
    DeviceStatusBytes bytes = reader->checkStatus(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(std::vector<uint8_t>(bytes.value, bytes.value + 5),
              (std::vector<uint8_t>{0, 0, 0, 0, 0}));

    module.board().fpga.setBoardFault(true);
    module.board().cpld.registers().setBits(0x410, 0x1, true);
    module.board().fpga.registers().setBits(0x54, 0x1, true);
    module.board().fpga.registers().setBits(0x84, 0x100, true);
    module.board().cpld.setFrontEndReady(false);
    bytes = reader->checkStatus(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(std::vector<uint8_t>(bytes.value, bytes.value + 5),
              (std::vector<uint8_t>{1, 1, 1, 1, 1}));

    // With an error already there nothing is read: the last check's bytes come back.
    module.board().fpga.setBoardFault(false);
    module.board().cpld.setFrontEndReady(true);
    clearLogs();
    tStatus failed;
    failed.code = kInvalidArgument;
    bytes = reader->checkStatus(failed);
    EXPECT_TRUE(module.bar0().accessLog().empty());
    EXPECT_EQ(std::vector<uint8_t>(bytes.value, bytes.value + 5),
              (std::vector<uint8_t>{1, 1, 1, 1, 1}));
    EXPECT_EQ(failed.code, kInvalidArgument);
}

// A read that fails part-way: the bytes before it are read, its own byte is its register's copy
// from the last good read, and every later read does nothing (0, so the front-end byte is 1).
// The failing read is the I2C error register, through a monitor over a board map of the test's
// own whose record of that register is not accessible.
TEST_F(ContainerTest, ADeviceStatusReadThatFailsPartWayStopsTheLaterReads)
{
    ASSERT_EQ(build().code, 0);
    tStatus status;
    zqheronk::HeronRegisterSpaces spaces(bar0);
    zqheronk::HeronFpga board(spaces.getFpgaSpace(), &fpgaWindow.kernelAddress, status);
    ASSERT_EQ(status.code, 0);
    zqheronk::HeronDeviceMonitor monitor(&board.getRegMap());
    zqheronk::DeviceStatusPrimitive reader(primitives->getAfeAiPrimitive(status),
                                           primitives->getAdcPrimitive(status),
                                           primitives->getClockingPrimitive(status), &monitor);
    module.board().fpga.registers().setBits(0x84, 0x100, true);
    DeviceStatusBytes bytes = reader.checkStatus(status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(bytes.value[3], 1);

    module.board().fpga.setBoardFault(true);
    module.board().fpga.registers().setBits(0x54, 0x1, true);
    module.board().fpga.registers().setBits(0x84, 0x100, false);
    board.getRegMap().i2cErrorStatus.accessible = 0;
    clearLogs();
    bytes = reader.checkStatus(status);
    EXPECT_EQ(status.code, -52006);
    EXPECT_EQ(std::vector<uint8_t>(bytes.value, bytes.value + 5),
              (std::vector<uint8_t>{1, 0, 1, 1, 1}))
        << "read, read, read, the stale copy, nothing read";
    for (const sim::Access& access : module.bar0().accessLog()) {
        EXPECT_NE(access.offset, kCpldWindow + 0x50C) << "the front end is not read after it";
    }
}

TEST_F(ContainerTest, ChannelGetterRefusesAnyOtherChannel)
{
    ASSERT_EQ(build().code, 0);
    tStatus status;
    zqheronk::AfeChannelPrimitive* channel0 = primitives->getAfeChannelPrimitive(0, status);
    zqheronk::AfeChannelPrimitive* channel1 = primitives->getAfeChannelPrimitive(1, status);
    EXPECT_NE(channel0, nullptr);
    EXPECT_NE(channel1, nullptr);
    EXPECT_NE(channel0, channel1);
    for (int32_t channel : {2, -1, INT32_MIN, INT32_MAX}) {
        tStatusLong refused;
        EXPECT_EQ(primitives->getAfeChannelPrimitive(channel, refused), nullptr) << channel;
        EXPECT_EQ(outcomeOf(refused), (Outcome{kInvalidArgument, kSource, 321})) << channel;
    }
}

TEST_F(ContainerTest, GettersGiveNothingWithAnErrorAlreadyThere)
{
    ASSERT_EQ(build().code, 0);
    tStatus failed;
    failed.code = kUnrecognised;
    EXPECT_EQ(primitives->getDeviceRegisters(failed), nullptr);
    EXPECT_EQ(primitives->getNonvolatileMemory(failed), nullptr);
    EXPECT_EQ(primitives->getClockingPrimitive(failed), nullptr);
    EXPECT_EQ(primitives->getCpld(failed), nullptr);
    EXPECT_EQ(primitives->getAdcPrimitive(failed), nullptr);
    EXPECT_EQ(primitives->getWQFpga(failed), nullptr);
    EXPECT_EQ(primitives->getAfeChannelPrimitive(5, failed), nullptr);
    EXPECT_EQ(primitives->getAfeAiPrimitive(failed), nullptr);
    EXPECT_EQ(primitives->getDeviceMonitor(failed), nullptr);
    EXPECT_EQ(primitives->getDeviceStatusPrimitive(failed), nullptr);
    EXPECT_EQ(failed.code, kUnrecognised);
}

// An unknown model stops the construction at the ADC: what came before stays, the rest is
// absent and reported as such, and nothing acts on it.
TEST_F(ContainerTest, PartlyBuiltContainerReportsItsAbsentMembers)
{
    tStatusLong status = build(0x1234);
    EXPECT_EQ(status.code, kUnrecognised);
    EXPECT_TRUE(module.board().chips.bus().log().empty());

    tStatus present;
    EXPECT_NE(primitives->getDeviceRegisters(present), nullptr);
    EXPECT_NE(primitives->getNonvolatileMemory(present), nullptr);
    EXPECT_NE(primitives->getCpld(present), nullptr);
    EXPECT_NE(primitives->getClockingPrimitive(present), nullptr);
    EXPECT_EQ(present.code, 0);

    using Getter = void (*)(zqheronk::HeronPrimitives&, tStatusLong&);
    const std::vector<std::pair<const char*, Getter>> absent = {
        {"adc", [](auto& p, auto& s) { EXPECT_EQ(p.getAdcPrimitive(s), nullptr); }},
        {"analog input", [](auto& p, auto& s) { EXPECT_EQ(p.getAfeAiPrimitive(s), nullptr); }},
        {"channel", [](auto& p, auto& s) { EXPECT_EQ(p.getAfeChannelPrimitive(1, s), nullptr); }},
        {"monitor", [](auto& p, auto& s) { EXPECT_EQ(p.getDeviceMonitor(s), nullptr); }},
        {"status", [](auto& p, auto& s) { EXPECT_EQ(p.getDeviceStatusPrimitive(s), nullptr); }},
        {"commit", [](auto& p, auto& s) { p.commit(true, nullptr, s); }},
        {"prepare", [](auto& p, auto& s) { p.prepareForFpgaReload(s); }},
        {"rebuild", [](auto& p, auto& s) { p.rebuildAfterFpgaReload(nullptr, s); }},
        {"overrides",
         [](auto& p, auto& s) {
             uint8_t o0 = 7, o1 = 7;
             p.getAfeChannelAdcOverrides(o0, o1, s);
             EXPECT_EQ(o0 + o1, 0);
         }},
    };
    clearLogs();
    for (const auto& [what, call] : absent) {
        tStatusLong reported;
        call(*primitives, reported);
        EXPECT_EQ(outcomeOf(reported), (Outcome{kNotPresent, kSource, 302})) << what;
    }
    EXPECT_TRUE(module.bar0().accessLog().empty());
}

// Every allocation of the construction failing in turn: the error stops it there, and the
// members built so far go with the container.
TEST_F(ContainerTest, AllocationFailureAtAnyStepLeavesNothingBehind)
{
    uint64_t nth = 1;
    for (;; ++nth) {
        tokstub::failAllocation(nth);
        tStatusLong status = build();
        primitives.reset();
        if (status.code == 0) {
            break;
        }
        EXPECT_EQ(status.code, -52000) << "allocation " << nth;
        ASSERT_LT(nth, 200u);
    }
    tokstub::failAllocation(0);
    EXPECT_GT(nth, 12u);
}

} // namespace
