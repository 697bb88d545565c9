#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "fixture.h"
#include "standin.h"

namespace {

class ClockTest : public TokTest {};

TEST_F(ClockTest, SleepReturnsAtOnceButTheClockMovesByItsWholeLength)
{
    uint64_t before = tokstub::clock::nowNs();
    auto realStart = std::chrono::steady_clock::now();
    nZQTOK250_sleepTimeout(15000000); // 15 s
    EXPECT_GE(tokstub::clock::nowNs() - before, 15000000000ull);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(5));
}

TEST_F(ClockTest, BusyPollReachesItsTimeOutAfterABoundedNumberOfReads)
{
    uint64_t start = nZQTOK1_getMonotonicCounter();
    uint64_t reads = 0;
    while (nZQTOK1_getMonotonicCounter() - start < 1000000000ull) {
        ++reads;
    }
    // A step of at least 10000 ns reaches the 1 s time-out within 100000 reads.
    EXPECT_LE(reads, 1000000000ull / 10000ull) << "each read moves the clock by its step";
}

TEST_F(ClockTest, TimerTicksFollowTheInterval)
{
    tokstub::clock::setFrozen(true); // only the sleep moves the clock
    tokstub::clock::setTimerIntervalUs(4000);
    EXPECT_EQ(nZQTOK100_getTimerInterval(), 4000u);
    uint64_t before = nZQTOK110_getTimerCount();
    nZQTOK250_sleepTimeout(40000);
    uint64_t after = nZQTOK110_getTimerCount();
    // 40000 us at 4000 us a tick is 10 ticks; up to two more are tolerated.
    EXPECT_GE(after - before, 10u);
    EXPECT_LE(after - before, 12u);
}

TEST_F(ClockTest, TimeOfDayMovesWithTheClock)
{
    tokstub::clock::setFrozen(true); // only the sleep moves the clock
    // One microsecond short of a full second, so the 2 us sleep has to carry: 1000 s and 999999 us
    // become 1001 s and 1 us.
    tokstub::clock::setTimeOfDay(1000, 999999);
    nZQTOK250_sleepTimeout(2);
    uint32_t seconds = 0;
    uint32_t microseconds = 0;
    nZQTOK100_getTimeOfDay(&seconds, &microseconds);
    EXPECT_EQ(seconds, 1001u);
    EXPECT_LT(microseconds, 1000u);
}

TEST_F(ClockTest, TimedWaitNeverEndsBeforeItsDeadline)
{
    std::mutex lock;
    std::condition_variable condition;
    std::unique_lock<std::mutex> guard(lock);
    // With 0 the deadline has already come when the wait starts, and the wait still has to answer
    // false.
    for (uint64_t timeout : {0ull, 1000000ull, 1000000000ull}) {
        uint64_t deadline = tokstub::clock::nowNs() + timeout;
        EXPECT_FALSE(
            tokstub::detail::clock::waitUntil(condition, guard, deadline, [] { return false; }));
        EXPECT_GE(tokstub::clock::nowNs(), deadline);
    }
    // The deadline is now here too, but a condition that holds counts for more than the time-out.
    EXPECT_TRUE(tokstub::detail::clock::waitUntil(condition, guard, tokstub::clock::nowNs(),
                                                  [] { return true; }));
}

TEST_F(ClockTest, RealModeSleepsForReal)
{
    tokstub::clock::setMode(tokstub::clock::Mode::Real);
    auto realStart = std::chrono::steady_clock::now();
    uint64_t before = tokstub::clock::nowNs();
    nZQTOK250_sleepTimeout(2000);
    EXPECT_GE(std::chrono::steady_clock::now() - realStart, std::chrono::microseconds(2000));
    EXPECT_GE(tokstub::clock::nowNs() - before, 2000000u);
    uint64_t start = nZQTOK1_getMonotonicCounter();
    EXPECT_LT(nZQTOK1_getMonotonicCounter() - start, 1000000000ull) << "reads do not step";
}

} // namespace
