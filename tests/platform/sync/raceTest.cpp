// Set racing the things that end a wait without it: the time-out and a signal.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "fixture.h"
#include "zqveld/quarks/event.h"

namespace {

using nZQVELD000::kNoWait;
using nZQVELD000::kWaitForever;
using nZQVELD000::tEvent;
using nZQVELDS100::tStatus;

class RaceTest : public TokTest {};

// Spins without yielding, so that the set or the signal goes off as close to its deadline as
// possible.
void spinUntilClock(uint64_t deadlineNs)
{
    while (tokstub::clock::nowNs() < deadlineNs) {
    }
}

// Waits for equality, so a value that moved past the expected one would hang the caller. That
// cannot happen here: the main thread starts round r + 1 only after it has seen both waited and
// setDone reach r.
void spinUntil(const std::atomic<int>& value, int expected)
{
    while (value.load() != expected) {
        std::this_thread::yield();
    }
}

TEST_F(RaceTest, SetRacingTheEndOfAWaitEitherWakesItOrLeavesTheSignalNeverBoth)
{
    enum class Racer { TimeOut, Signal };
    for (Racer racer : {Racer::TimeOut, Racer::Signal}) {
        SCOPED_TRACE(racer == Racer::TimeOut ? "set against the time-out" : "set against a signal");
        // Faster virtual time: the races stay the same, the test takes less real time.
        tokstub::clock::setSpeedup(100);
        constexpr int kIterations = 10000;
        constexpr uint32_t kTimeoutMs = 1;
        std::mt19937 random(12345);
        // Delays run from 0 to 8 ms of virtual time against a time-out of 1 ms, so some sets land
        // before the time-out and most after it. At a speed-up of 100 the longest delay is about
        // 80 microseconds of real time.
        std::uniform_int_distribution<uint64_t> delayNs(0, 8 * kTimeoutMs * 1000000ull);
        tStatus created;
        tEvent event(true, false, created);
        ASSERT_EQ(created.code, 0);

        // One waiter and one setter for every round; a round starts when the waiter runs.
        std::atomic<int> round{0};
        std::atomic<int> waiting{0};
        std::atomic<int> waited{0};
        std::atomic<int> setDone{0};
        std::atomic<uint64_t> roundStart{0};
        std::atomic<uint64_t> setDelay{0};
        std::atomic<uint64_t> waiterHandle{0};
        bool result = false;
        tStatus status;
        std::thread waiter([&] {
            waiterHandle.store(nZQTOK100_getThreadHandle());
            for (int r = 1; r <= kIterations; ++r) {
                spinUntil(round, r);
                status = tStatus();
                // Stored before waiting, so a thread that has seen waiting reach r reads the start
                // time of this round and not of the last.
                roundStart.store(tokstub::clock::nowNs());
                waiting.store(r);
                result = racer == Racer::TimeOut ? event.wait(kTimeoutMs, false, status)
                                                 : event.wait(kWaitForever, true, status);
                // Publishes result and status, which are plain variables: the main thread reads
                // them only after it has seen this store.
                waited.store(r);
            }
        });
        std::thread setter([&] {
            for (int r = 1; r <= kIterations; ++r) {
                spinUntil(waiting, r);
                spinUntilClock(roundStart.load() + setDelay.load());
                event.set();
                setDone.store(r);
            }
        });

        int woken = 0;
        int ended = 0;
        for (int r = 1; r <= kIterations; ++r) {
            // Must be stored before the round starts, or the setter could use the delay of the
            // previous round.
            setDelay.store(delayNs(random));
            uint64_t signalDelay = delayNs(random);
            round.store(r);
            if (racer == Racer::Signal) {
                spinUntil(waiting, r);
                spinUntilClock(roundStart.load() + signalDelay);
                tokstub::signalThread(waiterHandle.load());
            }
            spinUntil(waited, r);
            spinUntil(setDone, r);
            // Cleared once the waiter is out of its wait; a signal that arrived after the set had
            // won would otherwise end the next round's wait.
            tokstub::clearSignal(waiterHandle.load());

            tStatus after;
            // Also takes a signal that was left over, so each round begins with the event unset.
            bool signalLeft = event.wait(kNoWait, false, after);
            if (result) {
                ++woken;
                EXPECT_EQ(status.code, 0) << "round " << r;
                EXPECT_FALSE(signalLeft) << "round " << r << ": woken and the signal kept";
            } else {
                ++ended;
                EXPECT_EQ(status.code, racer == Racer::TimeOut ? -52007 : -52025) << "round " << r;
                EXPECT_TRUE(signalLeft) << "round " << r << ": the set was lost";
            }
        }
        waiter.join();
        setter.join();
        // Both outcomes must turn up for each racer, or the delays never produced a real race.
        EXPECT_GT(woken, 0);
        EXPECT_GT(ended, 0);
        std::printf("  %d woken, %d ended without the set\n", woken, ended);
    }
}

} // namespace
