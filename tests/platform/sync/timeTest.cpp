/*
 * Checks convertTime, the tick-based and the precise time-outs and the 1904-based time of day
 * against the tokstub clock, which the tests step by hand or let run. The fixture derives the
 * timebase from the stub's settings before each test. Afterwards it resets the stub and derives
 * the timebase again, so a frozen clock or a changed read step does not leak into the next test.
 * Tests that need exact instants freeze the clock first and then move it with advanceNs or with a
 * fixed step per counter read.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fixture.h"
#include "zqveld/quarks/time.h"

namespace {

using namespace nZQVELD000;

class TimeTest : public TokTest {
protected:
    void SetUp() override
    {
        TokTest::SetUp();
        initializeTimebase(); // the tick length of the stand-in's defaults
    }
    // The reset comes before initializeTimebase so that the timebase is taken from the restored
    // defaults, not from what the test left behind.
    void TearDown() override
    {
        TokTest::TearDown();
        tokstub::reset();
        initializeTimebase();
    }
};

TEST_F(TimeTest, UnitsConvertOneStepAtATime)
{
    struct Case {
        uint64_t value;
        uint32_t from;
        uint32_t to;
        uint64_t expected;
    };
    // Going to a larger unit truncates: 90 s is 1 min and 59 s is 0. Going to a smaller one
    // saturates. UINT64_MAX / 60 hours still fits when multiplied by 60 to give minutes, so that
    // row overflows only at a later factor.
    const Case cases[] = {
        {3, kTimeUnitHour, kTimeUnitSecond, 10800},
        {1500, kTimeUnitMicrosecond, kTimeUnitMillisecond, 1},
        {90, kTimeUnitSecond, kTimeUnitMinute, 1},
        {59, kTimeUnitSecond, kTimeUnitMinute, 0},
        {119, kTimeUnitMinute, kTimeUnitHour, 1},
        {2, kTimeUnitMinute, kTimeUnitSecond, 120},
        {1, kTimeUnitHour, kTimeUnitNanosecond, 3600000000000ull},
        {3599999999999ull, kTimeUnitNanosecond, kTimeUnitHour, 0},
        {1999, kTimeUnitNanosecond, kTimeUnitMicrosecond, 1},
        {5, kTimeUnitMillisecond, kTimeUnitNanosecond, 5000000},
        {7, kTimeUnitMillisecond, kTimeUnitMillisecond, 7},
        // Too large for 64 bits: the longest time-out, never a short one.
        {UINT64_MAX / 1000 + 1, kTimeUnitSecond, kTimeUnitMillisecond, UINT64_MAX},
        {UINT64_MAX / 60, kTimeUnitHour, kTimeUnitNanosecond, UINT64_MAX},
        // Not a unit: unchanged.
        {42, 0, kTimeUnitSecond, 42},
        {42, kTimeUnitSecond, 7, 42},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convertTime(c.value, c.from, c.to), c.expected)
            << c.value << " from unit " << c.from << " to unit " << c.to;
    }
    // Going down to nanoseconds and back loses nothing, as 123456 ms is exactly 123456000000 ns.
    EXPECT_EQ(convertTime(convertTime(123456, kTimeUnitMillisecond, kTimeUnitNanosecond),
                          kTimeUnitNanosecond, kTimeUnitMillisecond),
              123456u);
}

TEST_F(TimeTest, PollExpiresWhenWholeTicksReachTheTimeOut)
{
    tokstub::clock::setFrozen(true);
    tokstub::clock::setReadStepNs(0);
    constexpr uint64_t kTickNs = 4000000; // the stand-in's default tick, 4000 us
    // Moves the clock to a tick boundary; the outer modulo makes this 0 when it is already there.
    // Started inside a tick, the poll could see its 250th boundary before 1000 ms had passed.
    tokstub::clock::advanceNs((kTickNs - tokstub::clock::nowNs() % kTickNs) % kTickNs);

    tPollTimeout poll(1000, kTimeUnitMillisecond);
    poll.start();
    tokstub::clock::advanceNs(996000000);
    EXPECT_FALSE(poll.expired()) << "249 ticks are 996 ms";
    // 996 ms plus 3999999 ns is 999999999 ns, one short of the 250th tick.
    tokstub::clock::advanceNs(kTickNs - 1);
    EXPECT_FALSE(poll.expired()) << "still 249 whole ticks";
    tokstub::clock::advanceNs(1);
    EXPECT_TRUE(poll.expired()) << "250 ticks are 1000 ms";
    EXPECT_EQ(poll.elapsed(), 1000000u) << "microseconds";
}

TEST_F(TimeTest, WaitForTimeoutSleepsTheRemainderInWholeMilliseconds)
{
    struct Case {
        uint64_t elapsedNs; // at the first test of the deadline
        uint32_t firstSleepUs;
    };
    // 2500 ms less 1200 ms leaves 1300 ms, slept in one go. 2499.9 ms leaves 0.1 ms, which
    // truncates to a sleep of 0.
    const Case cases[] = {
        {1200000000, 1300u * 1000u},
        {2499900000, 0}, // below one millisecond left: sleeps 0 and tests again
    };
    // The clock is frozen, so a sleep of 0 does not bring the deadline nearer. The 10 us added by
    // each counter read lets that last stretch end.
    constexpr uint64_t kReadStepNs = 10000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsedNs);
        tokstub::reset();
        tokstub::clock::setFrozen(true);
        tokstub::clock::setReadStepNs(kReadStepNs);
        tPreciseTimeout timeout(2500, kTimeUnitMillisecond);
        timeout.start();
        uint64_t started = tokstub::clock::nowNs();
        // The next counter read steps the clock once more before it tests.
        tokstub::clock::advanceNs(c.elapsedNs - kReadStepNs);
        timeout.waitForTimeout();
        std::vector<uint32_t> sleeps = tokstub::clock::sleeps();
        ASSERT_FALSE(sleeps.empty());
        EXPECT_EQ(sleeps[0], c.firstSleepUs);
        for (size_t i = 1; i < sleeps.size(); ++i) {
            EXPECT_EQ(sleeps[i], 0u) << "sleep " << i;
        }
        EXPECT_GE(tokstub::clock::nowNs() - started, 2500000000u);
    }
}

TEST_F(TimeTest, WaitForTimeoutNeverEndsEarly)
{
    struct Case {
        uint64_t timeout;
        uint32_t unit;
        uint64_t ns;
    };
    // 1500 us is not a whole number of milliseconds, and a time-out of 0 must return and count as
    // expired at once.
    const Case cases[] = {
        {3, kTimeUnitMillisecond, 3000000},    {2500, kTimeUnitMillisecond, 2500000000ull},
        {1, kTimeUnitSecond, 1000000000ull},   {1, kTimeUnitMinute, 60000000000ull},
        {1500, kTimeUnitMicrosecond, 1500000}, {0, kTimeUnitSecond, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ns);
        tPreciseTimeout timeout(c.timeout, c.unit);
        uint64_t before = tokstub::clock::nowNs();
        timeout.start();
        timeout.waitForTimeout();
        EXPECT_GE(tokstub::clock::nowNs() - before, c.ns);
        EXPECT_TRUE(timeout.expired());
    }
}

TEST_F(TimeTest, TimeOfDayCountsFrom1904WithA64BitFraction)
{
    struct Case {
        uint32_t seconds;
        uint32_t microseconds;
        int64_t expectedSeconds;
        uint64_t expectedFraction;
    };
    // 2082844800 s lie between the starts of 1904 and 1970. One microsecond is 2^64 / 1000000
    // truncated, 18446744073709, so 999999 of them give the last fraction. The largest 32-bit
    // second count gives 6377812095, which needs the 64-bit seconds field.
    const Case cases[] = {
        {0, 500000, 2082844800, 500000ull * 18446744073709ull},
        {1767225600, 0, 3850070400, 0},
        {4294967295u, 999999, 6377812095, 18446725626964926291ull},
    };
    tokstub::clock::setFrozen(true);
    for (const Case& c : cases) {
        tokstub::clock::setTimeOfDay(c.seconds, c.microseconds);
        tTime1904 time = getTimeOfDay1904();
        EXPECT_EQ(time.seconds, c.expectedSeconds) << c.seconds;
        EXPECT_EQ(time.fraction, c.expectedFraction) << c.microseconds;
    }
}

} // namespace
