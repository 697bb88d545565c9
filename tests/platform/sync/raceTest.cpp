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

void spinUntilClock(uint64_t deadlineNs)
{
    while (tokstub::clock::nowNs() < deadlineNs) {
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
        std::uniform_int_distribution<uint64_t> delayNs(0, 8 * kTimeoutMs * 1000000ull);
        int woken = 0;
        int ended = 0;
        tStatus created;
        tEvent event(true, false, created);
        ASSERT_EQ(created.code, 0);
        for (int i = 0; i < kIterations; ++i) {
            std::atomic<uint64_t> waiterHandle{0};
            bool result = false;
            tStatus status;
            uint64_t delay = delayNs(random);
            uint64_t signalDelay = delayNs(random);
            std::thread waiter([&] {
                waiterHandle.store(nZQTOK100_getThreadHandle());
                result = racer == Racer::TimeOut ? event.wait(kTimeoutMs, false, status)
                                                 : event.wait(kWaitForever, true, status);
            });
            // Delays count from when the waiter runs, over several time-outs.
            while (waiterHandle.load() == 0) {
            }
            uint64_t start = tokstub::clock::nowNs();
            std::thread setter([&] {
                spinUntilClock(start + delay);
                event.set();
            });
            if (racer == Racer::Signal) {
                spinUntilClock(start + signalDelay);
                tokstub::signalThread(waiterHandle.load());
            }
            waiter.join();
            setter.join();
            tokstub::clearSignal(waiterHandle.load());

            tStatus after;
            bool signalLeft = event.wait(kNoWait, false, after);
            if (result) {
                ++woken;
                ASSERT_EQ(status.code, 0) << "iteration " << i;
                ASSERT_FALSE(signalLeft) << "iteration " << i << ": woken and the signal kept";
            } else {
                ++ended;
                ASSERT_EQ(status.code, racer == Racer::TimeOut ? -52007 : -52025) << "iteration " << i;
                ASSERT_TRUE(signalLeft) << "iteration " << i << ": the set was lost";
            }
        }
        EXPECT_GT(woken, 0);
        EXPECT_GT(ended, 0);
        std::printf("  %d woken, %d ended without the set\n", woken, ended);
    }
}

} // namespace
