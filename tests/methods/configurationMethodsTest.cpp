// The configuration and commit methods through ioctls on a module brought up on the simulated
// module: deploys store, the device-wide commit writes, reads return the committed copies.
#include <gtest/gtest.h>

#include "deviceMethodsFixture.h"
#include "source/zqheronk/heronPrimitives/adc/AdcSettings.h"
#include "source/zqheronk/heronPrimitives/afe/AfeSettings.h"

namespace {

using namespace methodtest;

constexpr int32_t kInvalidArgument = -52005;

template <typename tRecord, typename tBlock> void pack(const tRecord& record, tBlock& block)
{
    static_assert(sizeof(record) == sizeof(block.bytes));
    std::memcpy(block.bytes, &record, sizeof(record));
}

template <typename tRecord, typename tBlock> tRecord unpack(const tBlock& block)
{
    tRecord record;
    static_assert(sizeof(record) == sizeof(block.bytes));
    std::memcpy(&record, block.bytes, sizeof(record));
    return record;
}

zqheronktypes::AfeChannelSettings validChannel(uint16_t gain)
{
    zqheronktypes::AfeChannelSettings settings{};
    settings.kestrelBit4 = 1;
    settings.kestrelBits21to11 = 1000;
    settings.kestrelBits10to7 = 3;
    settings.offsetDac = 0x7000;
    settings.gain = gain;
    return settings;
}

int32_t deployChannel(Session& session, uint32_t channel,
                      const zqheronktypes::AfeChannelSettings& settings)
{
    methods::deployAfeChannelSettings_Input in{};
    in.channel = channel;
    pack(settings, in.settings);
    return call<methods::deployAfeChannelSettings_Output>(
               session, methods::kCode_deployAfeChannelSettings, in)
        .status;
}

methods::readAfeChannelSettings_Output readChannel(Session& session, uint32_t channel)
{
    methods::readAfeChannelSettings_Input in{channel, 0};
    return call<methods::readAfeChannelSettings_Output>(session,
                                                        methods::kCode_readAfeChannelSettings, in);
}

using ConfigurationMethodsTest = BroughtUpDeviceTest;

// A read returns the committed copy: the bring-up's until a commit writes what was deployed.
TEST_F(ConfigurationMethodsTest, AdcSettingsReadBackAsCommitted)
{
    Session& session = open();
    auto before = call<methods::readAdcSettings_Output>(session, methods::kCode_readAdcSettings);
    EXPECT_EQ(before.status, 0) << "the bring-up committed the ADC";

    zqheronktypes::AdcSettings settings{};
    settings.mode = 1;
    settings.flag = 1;
    settings.core0 = {12, 1, 300};
    settings.core1 = {7, 0, 200};
    methods::deployAdcSettings_Input in{};
    pack(settings, in.settings);
    EXPECT_EQ(call<methods::deployAdcSettings_Output>(session, methods::kCode_deployAdcSettings, in)
                  .status,
              0);
    auto deployed = call<methods::readAdcSettings_Output>(session, methods::kCode_readAdcSettings);
    EXPECT_EQ(std::memcmp(deployed.settings.bytes, before.settings.bytes, 12), 0);
    EXPECT_EQ(call<methods::commit_Output>(session, methods::kCode_commit).status, 0);

    auto after = call<methods::readAdcSettings_Output>(session, methods::kCode_readAdcSettings);
    EXPECT_EQ(after.status, 0);
    auto read = unpack<zqheronktypes::AdcSettings>(after.settings);
    EXPECT_EQ(std::memcmp(&read, &settings, sizeof(settings)), 0);
}

// A channel other than 0 or 1 is refused (-52005) and neither channel changes; a valid channel
// reaches its own front end only.
TEST_F(ConfigurationMethodsTest, FrontEndChannelIsCheckedBeforeAnything)
{
    Session& session = open();
    ASSERT_EQ(deployChannel(session, 0, validChannel(1)), 0);
    ASSERT_EQ(deployChannel(session, 1, validChannel(2)), 0);
    ASSERT_EQ(call<methods::commit_Output>(session, methods::kCode_commit).status, 0);

    for (uint32_t channel : {2u, 0xFFFFFFFFu, 0x80000000u}) {
        SCOPED_TRACE(channel);
        module_.bar0().clearAccessLog();
        EXPECT_EQ(deployChannel(session, channel, validChannel(3)), kInvalidArgument);
        EXPECT_TRUE(module_.bar0().accessLog().empty());
        EXPECT_EQ(readChannel(session, channel).status, kInvalidArgument);
    }
    EXPECT_EQ(call<methods::commit_Output>(session, methods::kCode_commit).status, 0);
    for (uint32_t channel : {0u, 1u}) {
        auto out = readChannel(session, channel);
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(unpack<zqheronktypes::AfeChannelSettings>(out.settings).gain, channel + 1);
    }
}

// A front-end record the primitive refuses leaves the pending settings as they were: the next
// commit writes the last valid deploy.
TEST_F(ConfigurationMethodsTest, RefusedDeployLeavesThePendingSettings)
{
    Session& session = open();
    ASSERT_EQ(deployChannel(session, 0, validChannel(2)), 0);
    zqheronktypes::AfeChannelSettings bad = validChannel(1);
    bad.kestrelBits21to11 = 0; // 1 to 2047
    EXPECT_EQ(deployChannel(session, 0, bad), kInvalidArgument);
    ASSERT_EQ(call<methods::commit_Output>(session, methods::kCode_commit).status, 0);
    EXPECT_EQ(unpack<zqheronktypes::AfeChannelSettings>(readChannel(session, 0).settings).gain, 2);

    zqheronktypes::AfeAiSettings ai{1, 0, 2}; // each 0 or 1
    methods::deployAfeAiSettings_Input aiIn{};
    pack(ai, aiIn.settings);
    EXPECT_EQ(
        call<methods::deployAfeAiSettings_Output>(session, methods::kCode_deployAfeAiSettings, aiIn)
            .status,
        kInvalidArgument);
}

// The settle wait sleeps out the deadline the commit asked for, then polls the analog settled
// flag: set, it succeeds; never set, it gives up after 4000 ms with 0xBFFA8308.
TEST_F(ConfigurationMethodsTest, WaitUntilSettledEndsOnTheSettledFlagOrItsTimeLimit)
{
    Session& session = open();
    module_.board().fpga.setAnalogSettled(true);
    EXPECT_EQ(
        call<methods::waitUntilSettled_Output>(session, methods::kCode_waitUntilSettled).status, 0);

    module_.board().fpga.setAnalogSettled(false);
    uint64_t start = tokstub::clock::nowNs();
    EXPECT_EQ(
        call<methods::waitUntilSettled_Output>(session, methods::kCode_waitUntilSettled).status,
        static_cast<int32_t>(0xBFFA8308u));
    // About 4 s of the stand-in's clock, as the primitive's own time base counts them.
    EXPECT_GE(tokstub::clock::nowNs() - start, 3900000000ull);
}

} // namespace

namespace {

constexpr int32_t kNotPresent = -52006;

// The personality's controls: a control the personality lacks makes its deploy a silent no-op;
// no personality object at all is -52006.
TEST_F(ConfigurationMethodsTest, PersonalityDeploysNeedThePersonalityButNotEveryControl)
{
    Session& session = open();
    sim::image::Profile profile = sim::profiles::full();
    sim::profiles::remove(profile, sim::profiles::kDecimation);
    servePersonality(session, profile);
    methods::deployDecimationFactor_Input decimation{4, 0};
    module_.bar0().clearAccessLog();
    EXPECT_EQ(call<methods::deployDecimationFactor_Output>(
                  session, methods::kCode_deployDecimationFactor, decimation)
                  .status,
              0);
    EXPECT_EQ(call<methods::commit_Output>(session, methods::kCode_commit).status, 0);

    dropPersonality(session);
    EXPECT_EQ(call<methods::deployDecimationFactor_Output>(
                  session, methods::kCode_deployDecimationFactor, decimation)
                  .status,
              kNotPresent);
    EXPECT_EQ(call<methods::commit_Output>(session, methods::kCode_commit).status, 0)
        << "the device-wide commit needs no personality";
}

// Without a personality object the ADC is calibrated all the same, then the filter reload
// reports -52006.
TEST_F(ConfigurationMethodsTest, CalibrationRunsBeforeThePersonalityIsAskedForItsFilters)
{
    Session& session = open();
    dropPersonality(session);
    uint64_t strobes = module_.board().cpld.registers().writes(sim::Cpld::kAdcCtrl);
    EXPECT_EQ(call<methods::calibrateAdc_Output>(session, methods::kCode_calibrateAdc).status,
              kNotPresent);
    EXPECT_GT(module_.board().cpld.registers().writes(sim::Cpld::kAdcCtrl), strobes);
}

// The equalization coefficients are exactly 64 bytes for channel 0 or 1; the enable state read
// back is the channel's bit of the committed mask.
TEST_F(ConfigurationMethodsTest, EqualizationTakesSixtyFourBytesPerChannel)
{
    Session& session = open();
    servePersonality(session);
    tokstub::UserMemory coefficients(64);
    for (uint32_t i = 0; i < 16; ++i) {
        uint32_t value = 0x1000 + i;
        std::memcpy(coefficients.data() + 4 * i, &value, 4);
    }
    auto deploy = [&](uint32_t size, uint8_t channel, uint8_t enable) {
        methods::deployEqualizationSettings_Input in{coefficients.address(), size, channel, enable,
                                                     0};
        return call<methods::deployEqualizationSettings_Output>(
                   session, methods::kCode_deployEqualizationSettings, in)
            .status;
    };
    EXPECT_EQ(deploy(60, 1, 1), kInvalidArgument);
    EXPECT_EQ(deploy(64, 2, 1), kInvalidArgument);
    EXPECT_EQ(deploy(64, 1, 1), 0);
    ASSERT_EQ(call<methods::commit_Output>(session, methods::kCode_commit).status, 0);

    tokstub::UserMemory readBack(64);
    methods::readEqualizationSettings_Input in{readBack.address(), 64, 1, 0};
    auto out = call<methods::readEqualizationSettings_Output>(
        session, methods::kCode_readEqualizationSettings, in);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.enableState, 2) << "1 << channel";
    EXPECT_EQ(std::memcmp(readBack.data(), coefficients.data(), 64), 0);
}

// A failed instruction leaves the personality's register port refusing every later one; a reset
// of the device builds the port and everything on it again, also after a failure in the middle
// of the directory's discovery.
TEST_F(ConfigurationMethodsTest, AResetBringsAFailedRegisterPortBack)
{
    Session& session = openWithPersonality();
    constexpr int32_t kRefused = static_cast<int32_t>(0xBFFA8189u);
    methods::deployDecimationFactor_Input decimation{4, 0};
    ASSERT_EQ(call<methods::deployDecimationFactor_Output>(
                  session, methods::kCode_deployDecimationFactor, decimation)
                  .status,
              0);
    module_.registerPort().failInstruction(1, {sim::RegisterPortBlock::Outcome::Kind::Error, 1});
    EXPECT_EQ(call<methods::commit_Output>(session, methods::kCode_commit).status, kRefused);
    module_.bar0().clearAccessLog();
    EXPECT_EQ(call<methods::commit_Output>(session, methods::kCode_commit).status, kRefused);
    EXPECT_EQ(registerPortAccesses(true), 0u) << "the failed port touches nothing";

    ASSERT_EQ(call<methods::reset_Output>(session, methods::kCode_reset).status, 0);
    auto count = call<methods::bex_getNumberOfRegistrations_Output>(
        session, methods::kCode_bex_getNumberOfRegistrations);
    EXPECT_EQ(count.status, 0);
    EXPECT_EQ(count.count, 40u);
    ASSERT_EQ(call<methods::deployDecimationFactor_Output>(
                  session, methods::kCode_deployDecimationFactor, decimation)
                  .status,
              0);
    module_.bar0().clearAccessLog();
    EXPECT_EQ(call<methods::commit_Output>(session, methods::kCode_commit).status, 0);
    EXPECT_GT(registerPortAccesses(true), 0u);

    // A port that fails while the next reset's discovery holds the directory lock still lets
    // it go: the personality is missing after that reset and back after the next.
    module_.registerPort().failInstruction(6, {sim::RegisterPortBlock::Outcome::Kind::Error, 1});
    ASSERT_EQ(call<methods::reset_Output>(session, methods::kCode_reset).status, 0);
    count = call<methods::bex_getNumberOfRegistrations_Output>(
        session, methods::kCode_bex_getNumberOfRegistrations);
    EXPECT_EQ(count.count, 11u);
    EXPECT_FALSE(module_.registerPort().subsystems().directory().lockHeld());
    ASSERT_EQ(call<methods::reset_Output>(session, methods::kCode_reset).status, 0);
    count = call<methods::bex_getNumberOfRegistrations_Output>(
        session, methods::kCode_bex_getNumberOfRegistrations);
    EXPECT_EQ(count.count, 40u);
}

} // namespace
