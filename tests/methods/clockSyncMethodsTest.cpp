// The clock-synchronisation methods through ioctls on a module brought up on the simulated
// module, whose personality carries the synchronisation subsystem.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "deviceMethodsFixture.h"
#include "personality/commandComponents.h"
#include "personality/profiles.h"

namespace {

using namespace methodtest;
using zqheronk::methods::MethodInfo;

constexpr int32_t kInvalidArgument = -52005;
constexpr int32_t kNotPresent = -52006;
constexpr int32_t kTimeout = -52007;

class ClockSyncMethodsTest : public BroughtUpDeviceTest {
protected:
    int32_t configureQClk(Session& session, uint32_t first, uint32_t second)
    {
        methods::qclksync_configureQClk_Input in{first, second, 0};
        return call<methods::qclksync_configureQClk_Output>(
                   session, methods::kCode_qclksync_configureQClk, in)
            .status;
    }

    int32_t configureSync(Session& session, uint32_t index, uint8_t enable, uint8_t option1,
                          uint8_t option2)
    {
        methods::qclksync_configureTriggerSynchronization_Input in{};
        in.index = index;
        in.settings.bytes[0] = enable;
        in.settings.bytes[1] = option1;
        in.settings.bytes[2] = option2;
        return call<methods::qclksync_configureTriggerSynchronization_Output>(
                   session, methods::kCode_qclksync_configureTriggerSynchronization, in)
            .status;
    }
};

// The same divisors twice program the generator once.
TEST_F(ClockSyncMethodsTest, SameDivisorsAreProgrammedOnce)
{
    Session& session = openWithPersonality();
    module_.bar0().clearAccessLog();
    EXPECT_EQ(configureQClk(session, 10, 20), 0);
    EXPECT_GT(registerPortAccesses(true), 0u);
    module_.bar0().clearAccessLog();
    EXPECT_EQ(configureQClk(session, 10, 20), 0);
    EXPECT_EQ(registerPortAccesses(true), 0u);
    EXPECT_EQ(configureQClk(session, 10, 21), 0);
    EXPECT_GT(registerPortAccesses(true), 0u);
}

// Without a finished measurement a time-out of 0 gives up after one poll with both times 0; a
// negative time-out is refused.
TEST_F(ClockSyncMethodsTest, MeasurementFetchHonoursItsTimeout)
{
    Session& session = openWithPersonality();
    methods::qclksync_fetchSyncMeasurement_Input in{0, 0};
    auto out = call<methods::qclksync_fetchSyncMeasurement_Output>(
        session, methods::kCode_qclksync_fetchSyncMeasurement, in);
    EXPECT_EQ(out.status, kTimeout);
    EXPECT_EQ(out.firstTime.raw(), 0u);
    EXPECT_EQ(out.secondTime.raw(), 0u);

    in.timeoutMs = -1;
    EXPECT_EQ(call<methods::qclksync_fetchSyncMeasurement_Output>(
                  session, methods::kCode_qclksync_fetchSyncMeasurement, in)
                  .status,
              kInvalidArgument);
    methods::qclksync_adjustQclkDivisors_Input adjust{1, -1, 0};
    EXPECT_EQ(call<methods::qclksync_adjustQclkDivisors_Output>(
                  session, methods::kCode_qclksync_adjustQclkDivisors, adjust)
                  .status,
              kInvalidArgument);
}

// The two waits' time-outs are taken in seconds: on the stand-in's clock, moved 10 ms by every
// read, a measurement or an adjustment that never completes is given up only after the whole
// time-out, and a measurement that completes within it is waited for.
struct SecondsCase {
    const char* name;
    bool fetch; // else the divisor adjustment
    int32_t seconds;
};

void PrintTo(const SecondsCase& c, std::ostream* out)
{
    *out << c.name;
}

const SecondsCase kSecondsCases[] = {
    {"FetchOneSecond", true, 1},
    {"FetchFiveSeconds", true, 5},
    {"AdjustOneSecond", false, 1},
    {"AdjustFiveSeconds", false, 5},
};

class TimeoutSecondsTest : public ClockSyncMethodsTest,
                           public testing::WithParamInterface<SecondsCase> {
protected:
    int32_t wait(Session& session, const SecondsCase& c)
    {
        if (c.fetch) {
            methods::qclksync_fetchSyncMeasurement_Input in{c.seconds, 0};
            return call<methods::qclksync_fetchSyncMeasurement_Output>(
                       session, methods::kCode_qclksync_fetchSyncMeasurement, in)
                .status;
        }
        methods::qclksync_adjustQclkDivisors_Input in{3, c.seconds, 0};
        return call<methods::qclksync_adjustQclkDivisors_Output>(
                   session, methods::kCode_qclksync_adjustQclkDivisors, in)
            .status;
    }
};

TEST_P(TimeoutSecondsTest, AWaitLastsItsSeconds)
{
    const SecondsCase& c = GetParam();
    constexpr uint64_t kSecondNs = 1000000000;
    Session& session = openWithPersonality();
    // The waits pause in timed waits, which end only as the clock moves: it runs with real time
    // (ten times as fast) besides the 10 ms of every read.
    tokstub::clock::setFrozen(false);
    tokstub::clock::setReadStepNs(10 * 1000000);
    uint64_t start = tokstub::clock::nowNs();
    EXPECT_EQ(wait(session, c), kTimeout);
    uint64_t elapsed = tokstub::clock::nowNs() - start;
    EXPECT_GE(elapsed + 4 * 1000000, c.seconds * kSecondNs) << "not milliseconds";
    EXPECT_LT(elapsed, (c.seconds + 1) * kSecondNs);

    if (!c.fetch) {
        return;
    }
    // A measurement done after half the time-out is waited for.
    auto* unit = static_cast<sim::TimeToDigital*>(
        module_.registerPort().subsystems().component(sim::profiles::kTimeToDigital));
    ASSERT_NE(unit, nullptr);
    unit->setDelayUs(c.seconds * 500000u);
    unit->write(1, 1); // started
    EXPECT_EQ(wait(session, c), 0);
}

INSTANTIATE_TEST_SUITE_P(Waits, TimeoutSecondsTest, testing::ValuesIn(kSecondsCases),
                         [](const testing::TestParamInfo<SecondsCase>& info) {
                             return std::string(info.param.name);
                         });

// The options must be 0 or 1; an index past the synchronisers finds none.
TEST_F(ClockSyncMethodsTest, TriggerSynchronizationChecksIndexAndOptions)
{
    Session& session = openWithPersonality();
    EXPECT_EQ(configureSync(session, 0, 1, 0, 1), 0);
    EXPECT_EQ(configureSync(session, 1, 0, 1, 0), 0);
    EXPECT_EQ(configureSync(session, 0, 1, 2, 0), kInvalidArgument);
    EXPECT_EQ(configureSync(session, 0, 1, 0, 2), kInvalidArgument);
    EXPECT_EQ(configureSync(session, 2, 1, 0, 0), kNotPresent);
}

// A personality without the synchronisation subsystem has no sync engine: every method -52006.
TEST_F(ClockSyncMethodsTest, EveryMethodNeedsTheSynchronisationSubsystem)
{
    Session& session = openWithPersonality();
    sim::image::Profile profile = sim::profiles::full();
    sim::profiles::remove(profile, sim::profiles::kSyncGroup);
    servePersonality(session, profile);
    int seen = 0;
    for (const MethodInfo& method : methods::kMethodTable) {
        if (std::string(method.name).rfind("qclksync_", 0) != 0) {
            continue;
        }
        ++seen;
        SCOPED_TRACE(method.name);
        std::vector<uint8_t> input(method.inputSize, 0);
        Reply reply = session.raw(method.code, input.data(), method.inputSize, method.outputSize);
        EXPECT_EQ(reply.tokCode, 0);
        EXPECT_EQ(reply.statusAt(method.outputStatusOffset), kNotPresent);
    }
    EXPECT_EQ(seen, 7);
}

} // namespace
