// The settle deadline on the stand-in's frozen clock: requests merge into the latest deadline,
// and the wait sleeps the remainder out in one step.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fixture.h"
#include "source/zqheronk/heronPrimitives/SettlingTimer.h"
#include "tokstub.h"

namespace {

using zqheronk::SettlingTimer;

constexpr uint64_t kMs = 1000000;

class SettlingTimerTest : public TokTest {
protected:
    void SetUp() override
    {
        TokTest::SetUp();
        tokstub::clock::setFrozen(true);
    }
};

// Each step advances the clock, then requests a settle time; the wait at the end must last
// until the latest deadline asked for, counted from the request that set it.
struct Step {
    uint64_t advanceMs;
    uint64_t requestMs;
};
struct SequenceCase {
    const char* name;
    std::vector<Step> steps;
    uint64_t settledAfterMs; // from the first request
};

class SettlingSequenceTest : public SettlingTimerTest,
                             public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(SettlingSequenceTest, WaitEndsAtTheLatestDeadline)
{
    SettlingTimer timer;
    uint64_t first = tokstub::clock::nowNs();
    for (const Step& step : GetParam().steps) {
        tokstub::clock::advanceNs(step.advanceMs * kMs);
        timer.extend(step.requestMs);
    }
    timer.waitUntilSettled();
    uint64_t waited = tokstub::clock::nowNs() - first;
    EXPECT_GE(waited, GetParam().settledAfterMs * kMs);
    // The clock's read steps add microseconds, never a millisecond.
    EXPECT_LT(waited, (GetParam().settledAfterMs + 1) * kMs);
    EXPECT_FALSE(timer.isRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, SettlingSequenceTest,
    ::testing::Values(
        SequenceCase{"LongerFirstStays", {{0, 300}, {100, 50}}, 300},
        SequenceCase{"LaterLongerMoves", {{0, 50}, {0, 300}}, 300},
        SequenceCase{"LaterRequestBeyondTheFirst", {{0, 300}, {100, 250}}, 350},
        SequenceCase{"ChannelCommitSteps", {{0, 300}, {0, 50}, {0, 50}, {0, 30}, {0, 300}}, 300},
        SequenceCase{"PassedDeadlineIsReplaced", {{0, 50}, {80, 20}}, 100}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

TEST_F(SettlingTimerTest, ZeroWithoutDeadlineDoesNothingAndTheWaitReturnsAtOnce)
{
    SettlingTimer timer;
    timer.extend(0);
    EXPECT_FALSE(timer.isRunning());
    tokstub::clock::clearSleeps();
    uint64_t before = tokstub::clock::nowNs();
    timer.waitUntilSettled();
    EXPECT_TRUE(tokstub::clock::sleeps().empty());
    EXPECT_EQ(tokstub::clock::nowNs(), before);
}

TEST_F(SettlingTimerTest, PassedDeadlineIsClearedWithoutSleeping)
{
    SettlingTimer timer;
    timer.extend(30);
    tokstub::clock::advanceNs(31 * kMs);
    tokstub::clock::clearSleeps();
    timer.waitUntilSettled();
    EXPECT_TRUE(tokstub::clock::sleeps().empty());
    EXPECT_FALSE(timer.isRunning());
}

TEST_F(SettlingTimerTest, ColdBoardDeadlineIsSleptInOneStep)
{
    SettlingTimer timer;
    timer.extend(20000);
    EXPECT_EQ(timer.durationNs(), 20000 * kMs + 1);
    tokstub::clock::clearSleeps();
    timer.waitUntilSettled();
    std::vector<uint32_t> sleeps = tokstub::clock::sleeps();
    ASSERT_FALSE(sleeps.empty());
    // One sleep for the whole milliseconds left; only the last fraction is polled.
    EXPECT_GE(sleeps[0], 19999000u);
    EXPECT_LE(sleeps[0], 20000000u);
    for (size_t i = 1; i < sleeps.size(); ++i) {
        EXPECT_LT(sleeps[i], 1000u) << i;
    }
    EXPECT_FALSE(timer.isRunning());
}

TEST_F(SettlingTimerTest, HugeRequestSaturatesInsteadOfWrapping)
{
    SettlingTimer timer;
    timer.extend(UINT64_MAX / 1000);
    EXPECT_EQ(timer.durationNs(), UINT64_MAX);
    // A later, shorter request does not replace it.
    timer.extend(300);
    EXPECT_EQ(timer.durationNs(), UINT64_MAX);
}

TEST_F(SettlingTimerTest, DestructionDoesNotWaitOutAPendingDeadline)
{
    tokstub::clock::clearSleeps();
    uint64_t before = tokstub::clock::nowNs();
    {
        SettlingTimer timer;
        timer.extend(20000);
        timer.waitIfEnabled();
    }
    EXPECT_TRUE(tokstub::clock::sleeps().empty());
    EXPECT_LT(tokstub::clock::nowNs() - before, kMs);
}

} // namespace
