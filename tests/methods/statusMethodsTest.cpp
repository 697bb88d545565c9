// The status, sensor, identity and debug methods through ioctls on a module brought up on the
// simulated module.
#include <gtest/gtest.h>

#include "deviceMethodsFixture.h"

namespace {

using namespace methodtest;

constexpr int32_t kInvalidArgument = -52005;
constexpr int32_t kNotRoot = -52026;
constexpr int32_t kSelfTestFault = -52024;
constexpr int32_t kCapabilityKeyMissing = -52012;
constexpr int32_t kAlreadyReserved = static_cast<int32_t>(0xBFFA9144u);

class StatusMethodsTest : public BroughtUpDeviceTest {
protected:
    methods::debug_readBar32_Output readBar(Session& session, uint32_t offset)
    {
        methods::debug_readBar32_Input in{offset, 0};
        return call<methods::debug_readBar32_Output>(session, methods::kCode_debug_readBar32, in);
    }

    int32_t writeBar(Session& session, uint32_t offset, uint32_t value)
    {
        methods::debug_writeBar32_Input in{offset, value, 0};
        return call<methods::debug_writeBar32_Output>(session, methods::kCode_debug_writeBar32, in)
            .status;
    }

    // Transfers the CPLD's SPI master started (the front ends' chips sit behind it).
    uint64_t spiTransfers()
    {
        return module_.board().cpld.registers().writes(sim::Cpld::kSpiControlStatus);
    }

    std::vector<sim::Access> barWrites()
    {
        std::vector<sim::Access> writes;
        for (const sim::Access& access : module_.bar0().accessLog()) {
            if (access.write) {
                writes.push_back(access);
            }
        }
        return writes;
    }
};

// Root reads and writes any whole 32-bit word of BAR 0; a word that does not lie wholly inside
// BAR 0 is refused (-52005, a read gives all ones) without an access; another caller gets
// -52026 and the value 0.
TEST_F(StatusMethodsTest, DebugBarAccessStaysInsideBar0)
{
    Session& session = open();
    const uint32_t size = uint32_t(module_.bar0().size());
    struct Case {
        uint32_t uid;
        uint32_t offset;
        int32_t status;
        uint32_t value;
    };
    const Case cases[] = {
        {1000, 0x80000, kNotRoot, 0},
        {0, 0x80000, 0, sim::BoardFpga::kSignature},
        {0, size - 4, 0, 0},
        {0, size - 3, kInvalidArgument, 0xFFFFFFFFu},
        {0, size - 1, kInvalidArgument, 0xFFFFFFFFu},
        {0, size, kInvalidArgument, 0xFFFFFFFFu},
        {0, 0xFFFFFFFFu, kInvalidArgument, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.uid) + " at " + std::to_string(c.offset));
        tokstub::setEffectiveUserID(c.uid);
        module_.bar0().clearAccessLog();
        auto out = readBar(session, c.offset);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(out.value, c.value);
        EXPECT_EQ(module_.bar0().accessLog().size(), c.status == 0 ? 1u : 0u);
        EXPECT_EQ(writeBar(session, c.offset, 0x12345678), c.status);
        EXPECT_EQ(barWrites().size(), c.status == 0 ? 1u : 0u);
    }
    tokstub::setEffectiveUserID(0);
    EXPECT_EQ(writeBar(session, 0x80000 + sim::BoardFpga::kScratch, 0xC0FFEE), 0);
    EXPECT_EQ(readBar(session, 0x80000 + sim::BoardFpga::kScratch).value, 0xC0FFEEu);
}

// Temperatures 0 to 4 and power rails 0 to 2 exist; any other index is refused.
TEST_F(StatusMethodsTest, SensorIndicesOutsideTheirRangeAreRefused)
{
    Session& session = open();
    for (uint8_t sensor = 0; sensor < 7; ++sensor) {
        SCOPED_TRACE(int(sensor));
        methods::readTempSensor_Input temp{sensor, 0};
        auto t = call<methods::readTempSensor_Output>(session, methods::kCode_readTempSensor, temp);
        EXPECT_EQ(t.status, sensor < 5 ? 0 : kInvalidArgument);
        EXPECT_EQ(t.divisor, sensor < 5 ? 32u : 0u);
        methods::readPowerSensor_Input power{sensor, 0};
        auto p =
            call<methods::readPowerSensor_Output>(session, methods::kCode_readPowerSensor, power);
        EXPECT_EQ(p.status, sensor < 3 ? 0 : kInvalidArgument);
        EXPECT_EQ(p.divisor, sensor < 3 ? 1000u : 0u);
    }
}

// The self-test looks at the board fault, the clock's busy bit and the ADC interface only; the
// device status reports all five bytes.
TEST_F(StatusMethodsTest, SelfTestFailsOnlyOnTheFirstThreeStatusBytes)
{
    Session& session = open();
    struct Case {
        const char* name;
        bool boardFault, clockBusy, adcError, i2cError, frontEndNotReady;
        int32_t result;
    };
    const Case cases[] = {
        {"clean", false, false, false, false, false, 0},
        {"I2C error and front end not ready", false, false, false, true, true, 0},
        {"board fault", true, false, false, false, false, kSelfTestFault},
        {"clock busy", false, true, false, false, false, kSelfTestFault},
        {"ADC interface error", false, false, true, false, false, kSelfTestFault},
    };
    auto& fpga = module_.board().fpga;
    auto& cpld = module_.board().cpld;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fpga.setBoardFault(c.boardFault);
        cpld.registers().setBits(sim::Cpld::kAfeClockStatus, 1, c.clockBusy);
        fpga.registers().setBits(sim::BoardFpga::kAdcInterfaceStatus, 1, c.adcError);
        fpga.registers().setBits(sim::BoardFpga::kI2cErrorStatus, 0xFF00, c.i2cError);
        cpld.setFrontEndReady(!c.frontEndNotReady);
        auto status =
            call<methods::checkDeviceStatus_Output>(session, methods::kCode_checkDeviceStatus);
        EXPECT_EQ(status.status, 0);
        const uint8_t expected[5] = {c.boardFault, c.clockBusy, c.adcError, c.i2cError,
                                     c.frontEndNotReady};
        EXPECT_EQ(std::memcmp(status.statusBytes, expected, 5), 0);
        EXPECT_EQ(call<methods::selfTest_Output>(session, methods::kCode_selfTest).status,
                  c.result);
    }
}

// Each flagged channel's front end is pulsed, channel 0 first, then the board's clear; with no
// flag only the board's clear.
TEST_F(StatusMethodsTest, ClearChannelOverloadClearsFlaggedChannelsThenTheBoard)
{
    Session& session = open();
    // A channel's clear pulses its input switch only while the committed input is off.
    for (uint32_t channel = 0; channel < 2; ++channel) {
        methods::deployAfeChannelSettings_Input in{};
        in.channel = channel;
        const uint16_t words[7] = {0, 0, 1000, 3, 0, 0x7000, 1};
        std::memcpy(in.settings.bytes, words, sizeof(in.settings.bytes));
        ASSERT_EQ(call<methods::deployAfeChannelSettings_Output>(
                      session, methods::kCode_deployAfeChannelSettings, in)
                      .status,
                  0);
    }
    ASSERT_EQ(call<methods::commit_Output>(session, methods::kCode_commit).status, 0);
    for (unsigned flags = 0; flags < 4; ++flags) {
        SCOPED_TRACE(flags);
        module_.board().fpga.setChannelOverload(0, (flags & 1) != 0);
        module_.board().fpga.setChannelOverload(1, (flags & 2) != 0);
        EXPECT_EQ(
            call<methods::checkChannelOverload_Output>(session, methods::kCode_checkChannelOverload)
                .overloadFlags,
            flags);
        uint64_t boardWrites =
            module_.board().fpga.registers().writes(sim::BoardFpga::kBoardControl);
        uint64_t transfers = spiTransfers();
        EXPECT_EQ(
            call<methods::clearChannelOverload_Output>(session, methods::kCode_clearChannelOverload)
                .status,
            0);
        EXPECT_GT(module_.board().fpga.registers().writes(sim::BoardFpga::kBoardControl),
                  boardWrites);
        // Two transfers (bit 4 set, then cleared) for each flagged channel.
        EXPECT_EQ(spiTransfers() - transfers, 2u * __builtin_popcount(flags));
    }
}

// The revision register decodes as BCD: year 0x2000 + bits 31..24, then month, day and hour.
TEST_F(StatusMethodsTest, CpldRevisionDateIsDecodedFromItsRegister)
{
    Session& session = open();
    module_.board().cpld.registers().setValue(sim::Cpld::kRevisionReg, 0x18061114);
    auto date =
        call<methods::readCpldRevisionDate_Output>(session, methods::kCode_readCpldRevisionDate);
    EXPECT_EQ(date.status, 0);
    EXPECT_EQ(date.year, 0x2018);
    EXPECT_EQ(date.month, 0x06);
    EXPECT_EQ(date.day, 0x11);
    EXPECT_EQ(date.hour, 0x14);
}

// The property follows the capability only when asked to: a missing field 3 is reported and
// leaves the revision as it was.
TEST_F(StatusMethodsTest, HardwareRevisionIsReadAfreshOnRefresh)
{
    Session& session = open();
    auto revision = [&] {
        return call<methods::readHardwareRevision_Output>(session,
                                                          methods::kCode_readHardwareRevision);
    };
    EXPECT_EQ(revision().hardwareRevision, 3);
    module_.capabilities().addDeviceSpecific(
        sim::Module::kDeviceSpecificAt,
        {1, 0, 1, 0, 2, 0, 1, 0, 3, 0, 9, 0, 4, 0, 2, 0, 0xFF, 0xFF, 0, 0}, 0);
    EXPECT_EQ(revision().hardwareRevision, 3);
    auto refresh = [&] {
        return call<methods::refreshHardwareRevisionProperty_Output>(
                   session, methods::kCode_refreshHardwareRevisionProperty)
            .status;
    };
    EXPECT_EQ(refresh(), 0);
    EXPECT_EQ(revision().hardwareRevision, 9);
    module_.capabilities().addDeviceSpecific(
        sim::Module::kDeviceSpecificAt, {1, 0, 1, 0, 2, 0, 1, 0, 4, 0, 2, 0, 0xFF, 0xFF, 0, 0}, 0);
    EXPECT_EQ(refresh(), kCapabilityKeyMissing);
    EXPECT_EQ(revision().hardwareRevision, 9);
}

// Reserving twice is refused; unreserving a free reservation does nothing. The health pulse
// takes selector 0 or 1 only.
TEST_F(StatusMethodsTest, ReservationAndOptionMethodsRefuseWhatTheyCannotDo)
{
    Session& session = open();
    auto reserve = [&] {
        return call<methods::reserveHardwareAndAcquisition_Output>(
                   session, methods::kCode_reserveHardwareAndAcquisition)
            .status;
    };
    auto unreserve = [&] {
        return call<methods::unreserveHardwareAndAcquisition_Output>(
                   session, methods::kCode_unreserveHardwareAndAcquisition)
            .status;
    };
    EXPECT_EQ(reserve(), 0);
    EXPECT_EQ(reserve(), kAlreadyReserved);
    EXPECT_EQ(unreserve(), 0);
    EXPECT_EQ(unreserve(), 0);

    for (uint32_t selector : {0u, 1u, 2u}) {
        methods::configureSystemLevelHealthPulse_Input in{selector, 1, 0};
        EXPECT_EQ(call<methods::configureSystemLevelHealthPulse_Output>(
                      session, methods::kCode_configureSystemLevelHealthPulse, in)
                      .status,
                  selector < 2 ? 0 : kInvalidArgument);
    }
}

} // namespace

namespace {

constexpr int32_t kNoPersonality = -52006;

// Routing is supported only when the personality has both routing hosts; no personality object
// is -52006. The device time is 0 without a datapath control.
TEST_F(StatusMethodsTest, RoutingSupportAndDeviceTimeFollowThePersonality)
{
    Session& session = open();
    auto supported = [&] {
        return call<methods::isRoutingSupported_Output>(session, methods::kCode_isRoutingSupported);
    };
    servePersonality(session);
    EXPECT_EQ(supported().status, 0);
    EXPECT_EQ(supported().supported, 1);

    sim::image::Profile profile = sim::profiles::full();
    sim::profiles::remove(profile, sim::profiles::kFpgaTriggerMultiplexer);
    sim::profiles::remove(profile, sim::profiles::kDatapath);
    servePersonality(session, profile);
    EXPECT_EQ(supported().status, 0);
    EXPECT_EQ(supported().supported, 0);
    auto time = call<methods::readDeviceTime_Output>(session, methods::kCode_readDeviceTime);
    EXPECT_EQ(time.status, 0);
    EXPECT_EQ(time.deviceTime, 0u);

    dropPersonality(session);
    EXPECT_EQ(supported().status, kNoPersonality);
    EXPECT_EQ(supported().supported, 0);
}

} // namespace
