// The trigger methods through ioctls on a module brought up on the simulated module, whose
// personality carries the trigger subsystem.
#include <gtest/gtest.h>

#include "deviceMethodsFixture.h"
#include "personality/profiles.h"

namespace {

using namespace methodtest;

constexpr int32_t kInvalidArgument = -52005;
constexpr int32_t kNotPresent = -52006;
constexpr int32_t kNotCommitted = -52010;

class TriggerMethodsTest : public BroughtUpDeviceTest {
protected:
    int32_t deployEdge(Session& session, uint8_t event, uint8_t mode)
    {
        const uint8_t input[8] = {event, mode, 0, 0, 0, 0, 0, 0};
        Reply reply =
            session.raw(methods::kCode_deployEdgeTriggerSettings, input, sizeof(input), 4);
        EXPECT_EQ(reply.tokCode, 0);
        return reply.statusAt(0);
    }
};

// The event is checked once the engine was found; the control checks the value; a valid deploy
// reaches the hardware with the next device-wide commit.
TEST_F(TriggerMethodsTest, EdgeSettingsAreCheckedThenCommittedWithTheDevice)
{
    Session& session = openWithPersonality();
    EXPECT_EQ(deployEdge(session, 3, 0), kInvalidArgument);
    EXPECT_EQ(deployEdge(session, 0, 3), kInvalidArgument);
    EXPECT_EQ(deployEdge(session, 0, 2), 0);
    module_.bar0().clearAccessLog();
    EXPECT_EQ(call<methods::commit_Output>(session, methods::kCode_commit).status, 0);
    EXPECT_GT(registerPortAccesses(true), 0u) << "EventA's edge configuration written";
    module_.bar0().clearAccessLog();
    EXPECT_EQ(call<methods::commit_Output>(session, methods::kCode_commit).status, 0);
    EXPECT_EQ(registerPortAccesses(true), 0u) << "nothing changed since";
}

// Trigger numbers 0 to 3 are written at once; any other is refused after the engine was found.
TEST_F(TriggerMethodsTest, SoftwareTriggersZeroToThreeAreSent)
{
    Session& session = openWithPersonality();
    for (uint8_t trigger = 0; trigger < 6; ++trigger) {
        SCOPED_TRACE(int(trigger));
        module_.bar0().clearAccessLog();
        methods::sendSoftwareTrigger_Input in{trigger, 0};
        EXPECT_EQ(call<methods::sendSoftwareTrigger_Output>(session,
                                                            methods::kCode_sendSoftwareTrigger, in)
                      .status,
                  trigger < 4 ? 0 : kInvalidArgument);
        EXPECT_EQ(registerPortAccesses(true) > 0, trigger < 4);
    }
}

// The data-trigger record carries its settings unaligned at bytes 1 to 4.
TEST_F(TriggerMethodsTest, DataTriggerSettingsStartAtByteOne)
{
    Session& session = openWithPersonality();
    auto deploy = [&](uint8_t type, uint8_t flag) {
        const uint8_t input[12] = {0, type, flag, 0x5A, 0xA5, 0, 0, 0, 0, 0, 0, 0};
        Reply reply =
            session.raw(methods::kCode_deployDataTriggerConfigSettings, input, sizeof(input), 4);
        return reply.statusAt(0);
    };
    EXPECT_EQ(deploy(7, 0), kInvalidArgument) << "type 0 to 6";
    EXPECT_EQ(deploy(6, 2), kInvalidArgument) << "flag 0 or 1";
    EXPECT_EQ(deploy(6, 1), 0);
}

// The common settings read back -52010 with the stored copy before a commit, then as deployed.
TEST_F(TriggerMethodsTest, CommonSettingsReadBackAsCommitted)
{
    Session& session = openWithPersonality();
    methods::deployCommonTriggerSettings_Input in{};
    in.settings.bytes[0] = 0x11; // register 5
    in.settings.bytes[32] = 2;   // basic trigger 0: mode 2
    in.settings.bytes[33] = 1;   // enabled
    in.settings.bytes[38] = 3;   // selector
    EXPECT_EQ(call<methods::deployCommonTriggerSettings_Output>(
                  session, methods::kCode_deployCommonTriggerSettings, in)
                  .status,
              0);
    auto before = call<methods::readCommonTriggerSettings_Output>(
        session, methods::kCode_readCommonTriggerSettings);
    EXPECT_TRUE(before.status == 0 || before.status == kNotCommitted);
    ASSERT_EQ(call<methods::commit_Output>(session, methods::kCode_commit).status, 0);
    auto after = call<methods::readCommonTriggerSettings_Output>(
        session, methods::kCode_readCommonTriggerSettings);
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(std::memcmp(after.settings.bytes, in.settings.bytes, 44), 0);

    in.settings.bytes[38] = 4; // selector 0 to 3
    EXPECT_EQ(call<methods::deployCommonTriggerSettings_Output>(
                  session, methods::kCode_deployCommonTriggerSettings, in)
                  .status,
              kInvalidArgument);
}

// A personality with only EventA reports it alone; the other events' methods find no control.
TEST_F(TriggerMethodsTest, CapabilitiesFollowTheEventsThePersonalityHas)
{
    Session& session = openWithPersonality();
    sim::image::Profile profile = sim::profiles::full();
    sim::profiles::remove(profile, sim::profiles::kTriggerEvent, 1);
    sim::profiles::remove(profile, sim::profiles::kTriggerEvent, 2);
    servePersonality(session, profile);

    auto capabilities = call<methods::readTriggerCapabilities_Output>(
        session, methods::kCode_readTriggerCapabilities);
    EXPECT_EQ(capabilities.status, 0);
    EXPECT_EQ(capabilities.capabilities.bytes[0], 1);
    EXPECT_EQ(capabilities.capabilities.bytes[2], 1);
    EXPECT_EQ(capabilities.capabilities.bytes[10], 0);
    EXPECT_EQ(capabilities.capabilities.bytes[18], 0);
    EXPECT_EQ(deployEdge(session, 0, 1), 0);
    EXPECT_EQ(deployEdge(session, 1, 1), kNotPresent);
    EXPECT_EQ(deployEdge(session, 2, 1), kNotPresent);
}

} // namespace
