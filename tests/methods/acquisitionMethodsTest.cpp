// The multi-record acquisition methods through ioctls on a module brought up on the simulated
// module, whose personality carries the acquisition component.
#include <gtest/gtest.h>

#include "deviceMethodsFixture.h"
#include "zqpardacq/Records.h"

namespace {

using namespace methodtest;
using zqheronk::methods::MethodInfo;

constexpr int32_t kNotPresent = -52006;

class AcquisitionMethodsTest : public BroughtUpDeviceTest {
protected:
    int32_t initialize(Session& session, uint64_t limit = 0)
    {
        methods::mra_initialize_Input in{limit, 0};
        return call<methods::mra_initialize_Output>(session, methods::kCode_mra_initialize, in)
            .status;
    }

    // The commit's record exactly as user space lays it out: status at 0, force at 4.
    int32_t commit(Session& session, uint8_t force)
    {
        const uint8_t input[8] = {0, 0, 0, 0, force, 0, 0, 0};
        Reply reply = session.raw(methods::kCode_mra_commit, input, sizeof(input), 4);
        EXPECT_EQ(reply.tokCode, 0);
        return reply.statusAt(0);
    }
};

// Before mra_initialize the personality has no acquisition control: every other mra_ method
// reports -52006 and touches nothing.
TEST_F(AcquisitionMethodsTest, EveryMethodNeedsTheControlMadeByInitialize)
{
    Session& session = openWithPersonality();
    int methodsSeen = 0;
    for (const MethodInfo& method : methods::kMethodTable) {
        std::string name = method.name;
        if (name.rfind("mra_", 0) != 0 || method.code == methods::kCode_mra_initialize) {
            continue;
        }
        ++methodsSeen;
        SCOPED_TRACE(name);
        std::vector<uint8_t> input(method.inputSize, 0);
        module_.bar0().clearAccessLog();
        Reply reply = session.raw(method.code, input.data(), method.inputSize, method.outputSize);
        EXPECT_EQ(reply.tokCode, 0);
        EXPECT_EQ(reply.statusAt(method.outputStatusOffset), kNotPresent);
        EXPECT_EQ(registerPortAccesses(), 0u);
    }
    EXPECT_EQ(methodsSeen, 24);
}

// A commit without force writes every group the first time (none was committed) and nothing
// the second; the force byte at offset 4 writes them again.
TEST_F(AcquisitionMethodsTest, CommitWritesOnlyWhatWasNeverCommittedUnlessForced)
{
    Session& session = openWithPersonality();
    ASSERT_EQ(initialize(session), 0);
    module_.bar0().clearAccessLog();
    EXPECT_EQ(commit(session, 0), 0);
    EXPECT_GT(registerPortAccesses(), 0u);

    module_.bar0().clearAccessLog();
    EXPECT_EQ(commit(session, 0), 0);
    EXPECT_EQ(registerPortAccesses(), 0u);

    module_.bar0().clearAccessLog();
    EXPECT_EQ(commit(session, 1), 0);
    EXPECT_GT(registerPortAccesses(), 0u);
}

// A second initialize keeps the first control with its settings: what was committed stays
// committed, and the traits come from the first construction without a register access.
TEST_F(AcquisitionMethodsTest, InitializeTwiceKeepsTheFirstControl)
{
    Session& session = openWithPersonality();
    ASSERT_EQ(initialize(session, 0x10000), 0);
    ASSERT_EQ(commit(session, 0), 0);
    EXPECT_EQ(initialize(session, 0x20000), 0);

    module_.bar0().clearAccessLog();
    EXPECT_EQ(commit(session, 0), 0);
    methods::mra_getTraits_Input in{0, 0};
    auto traits = call<methods::mra_getTraits_Output>(session, methods::kCode_mra_getTraits, in);
    EXPECT_EQ(registerPortAccesses(), 0u);
    EXPECT_EQ(traits.status, 0);
    zqpardacq::Traits read;
    std::memcpy(&read, traits.traits.bytes, sizeof(read));
    EXPECT_EQ(read.memorySize, 0x10000u) << "the first call's software memory limit";
}

// A component 100 too old for the personality (version 1) fails the first initialize; the
// holder it made stays without a command component, so a second initialize does nothing and
// every other mra_ method reports -52006, until the personality is rebuilt.
TEST_F(AcquisitionMethodsTest, AnInitializeAfterAFailedOneDoesNothing)
{
    sim::image::Profile profile = sim::profiles::full();
    for (sim::image::ProfileSubsystem& subsystem : profile.subsystems) {
        for (sim::image::ProfileNode& node : subsystem.nodes) {
            if (node.uid == sim::profiles::kMultiRecordAcquisition) {
                node.version = 1;
                node.oldest = 0;
            }
        }
    }
    Session& session = open();
    servePersonality(session, profile);
    EXPECT_EQ(initialize(session), static_cast<int32_t>(0xBFFA8186u));
    module_.bar0().clearAccessLog();
    EXPECT_EQ(initialize(session), 0);
    EXPECT_EQ(registerPortAccesses(), 0u) << "the component is not looked at again";
    EXPECT_EQ(commit(session, 1), kNotPresent);
    methods::mra_getTraits_Input in{0, 0};
    EXPECT_EQ(call<methods::mra_getTraits_Output>(session, methods::kCode_mra_getTraits, in).status,
              kNotPresent);

    // A reset rebuilds the personality object, and with a good component the holder works.
    servePersonality(session);
    EXPECT_EQ(initialize(session), 0);
    EXPECT_EQ(commit(session, 1), 0);
}

// The deploys carry the component's records byte for byte: a changed group is written by the
// next commit, an unchanged one is not.
TEST_F(AcquisitionMethodsTest, DeployedGroupsReachTheComponentOnTheNextCommit)
{
    Session& session = openWithPersonality();
    ASSERT_EQ(initialize(session), 0);
    ASSERT_EQ(commit(session, 0), 0);

    methods::mra_deployMemoryReadGrantTime_Input grant{77, 0};
    EXPECT_EQ(call<methods::mra_deployMemoryReadGrantTime_Output>(
                  session, methods::kCode_mra_deployMemoryReadGrantTime, grant)
                  .status,
              0);
    module_.bar0().clearAccessLog();
    EXPECT_EQ(commit(session, 0), 0);
    EXPECT_GT(registerPortAccesses(), 0u);

    module_.bar0().clearAccessLog();
    EXPECT_EQ(call<methods::mra_deployMemoryReadGrantTime_Output>(
                  session, methods::kCode_mra_deployMemoryReadGrantTime, grant)
                  .status,
              0);
    EXPECT_EQ(commit(session, 0), 0);
    EXPECT_EQ(registerPortAccesses(), 0u);
}

// A flag byte means true whatever its non-zero value: 2 after 1 is no change, so the next
// commit writes nothing.
TEST_F(AcquisitionMethodsTest, FlagBytesCountAsTrueWhenNotZero)
{
    Session& session = openWithPersonality();
    ASSERT_EQ(initialize(session), 0);
    auto deploy = [&](uint8_t flag) {
        methods::mra_deployAcquisitionSettings_Input in{};
        in.settings.bytes[0] = 4; // register 3
        in.settings.bytes[24] = flag;
        in.settings.bytes[25] = flag;
        in.settings.bytes[26] = flag;
        return call<methods::mra_deployAcquisitionSettings_Output>(
                   session, methods::kCode_mra_deployAcquisitionSettings, in)
            .status;
    };
    ASSERT_EQ(deploy(1), 0);
    ASSERT_EQ(commit(session, 0), 0);
    ASSERT_EQ(deploy(0x80), 0);
    module_.bar0().clearAccessLog();
    EXPECT_EQ(commit(session, 0), 0);
    EXPECT_EQ(registerPortAccesses(), 0u);
}

} // namespace
