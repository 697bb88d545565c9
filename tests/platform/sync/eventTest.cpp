/*
 * Checks set, reset and wait of auto-reset and manual events, with and without blocked threads.
 * Blocking waits run on their own threads; a test calls waitForBlockedThreads() until the wait is
 * really queued, then acts, and joins before it reads the result. A wait reports success as true
 * with code 0, a time-out as false with -52007 and an interruption as false with -52025.
 * Afterwards takeSignal() shows whether a signal was left over.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "asyncCall.h"
#include "fixture.h"
#include "zqveld/quarks/event.h"

namespace {

using nZQVELD000::kNoWait;
using nZQVELD000::kWaitForever;
using nZQVELD000::tEvent;
using nZQVELDS100::tStatus;

class EventTest : public TokTest {};

// A wait on its own thread, with its result and status once it returned.
struct Waiter {
    // The constructor returns once the thread has started, not once it waits, so tests call
    // waitForBlockedThreads() before they rely on the wait.
    Waiter(tEvent& event, uint32_t timeoutMs, bool interruptible)
        : call([this, &event, timeoutMs, interruptible] {
              result = event.wait(timeoutMs, interruptible, status);
          })
    {
    }
    // Written by the waiting thread, so read it after join().
    bool result = false;
    tStatus status;
    // Declared last: the thread starts in its constructor and uses result and status, which must
    // exist by then, and its destructor joins before they are destroyed.
    AsyncCall call;
};

// Whether the event is signalled now (consumes an auto-reset signal).
bool takeSignal(tEvent& event)
{
    tStatus status;
    // With kNoWait the call doesn't block. A manual event stays signalled afterwards.
    bool signalled = event.wait(kNoWait, false, status);
    EXPECT_EQ(status.code, signalled ? 0 : -52007);
    return signalled;
}

TEST_F(EventTest, SignalSemanticsWithoutWaiters)
{
    // 's' set, 'r' reset, '+' a wait with time-out 0 that finds the signal, '-' one that does not.
    struct Case {
        const char* name;
        bool autoReset;
        bool signalled;
        const char* steps;
    };
    const Case cases[] = {
        {"auto-reset: two sets without a waiter are one signal", true, false, "ss+-"},
        {"auto-reset: created signalled, consumed by a wait of time-out 0", true, true, "+-"},
        {"auto-reset: reset drops the signal", true, true, "r-"},
        {"auto-reset: created unsignalled", true, false, "-s+-"},
        {"manual: stays signalled until reset", false, false, "s+++r-"},
        {"manual: created signalled", false, true, "++r-s+"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tStatus status;
        tEvent event(c.autoReset, c.signalled, status);
        ASSERT_EQ(status.code, 0);
        // The steps "ss+-" set twice, find the signal once and then not again, because sets don't
        // add up.
        for (const char* step = c.steps; *step != '\0'; ++step) {
            switch (*step) {
            case 's':
                event.set();
                break;
            case 'r':
                event.reset();
                break;
            default:
                EXPECT_EQ(takeSignal(event), *step == '+') << "step " << (step - c.steps);
            }
        }
    }
}

TEST_F(EventTest, WaitOnAFailedStatusReturnsAtOnceAndLeavesTheSignal)
{
    tStatus status;
    tEvent event(true, true, status);
    tStatus failed;
    failed.code = -52005;
    // The event is signalled, so a wait that ignored the failed status would return true and
    // consume the signal.
    EXPECT_FALSE(event.wait(kWaitForever, false, failed));
    EXPECT_EQ(failed.code, -52005);
    EXPECT_TRUE(takeSignal(event));
}

TEST_F(EventTest, AutoResetSetHandsTheSignalToTheOldestWaiterOnly)
{
    tStatus status;
    tEvent event(true, false, status);
    Waiter older(event, kWaitForever, false);
    // Waiting here fixes the queue order: the first thread is queued before the second one starts.
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
    Waiter younger(event, kWaitForever, false);
    ASSERT_TRUE(tokstub::waitForBlockedThreads(2));

    // This set goes to older alone; younger remains the one blocked thread until the next set.
    event.set();
    older.call.join();
    EXPECT_TRUE(older.result);
    EXPECT_EQ(older.status.code, 0);
    EXPECT_FALSE(younger.call.done());
    EXPECT_EQ(tokstub::blockedThreads(), 1u);

    event.set();
    younger.call.join();
    EXPECT_TRUE(younger.result);
    EXPECT_FALSE(takeSignal(event)) << "each signal went to a waiter, none stayed";
}

TEST_F(EventTest, ManualSetWakesEveryWaiterAndStaysSignalled)
{
    tStatus status;
    tEvent event(false, false, status);
    // Held by pointer because each thread keeps the address of its Waiter, which must not move
    // when the vector grows.
    std::vector<std::unique_ptr<Waiter>> waiters;
    for (size_t i = 0; i < 3; ++i) {
        // Mixes the kinds of wait: forever, 60 s, and 60 s interruptible.
        waiters.push_back(std::make_unique<Waiter>(event, i == 0 ? kWaitForever : 60000, i == 2));
        ASSERT_TRUE(tokstub::waitForBlockedThreads(i + 1));
    }
    event.set();
    for (auto& waiter : waiters) {
        waiter->call.join();
        EXPECT_TRUE(waiter->result);
        EXPECT_EQ(waiter->status.code, 0);
    }
    EXPECT_TRUE(takeSignal(event));
    EXPECT_TRUE(takeSignal(event));
}

TEST_F(EventTest, TimedWaitThatExpiresTimesOutOnTheClockAndLeavesTheEventUnsignalled)
{
    for (bool autoReset : {true, false}) {
        for (bool interruptible : {false, true}) {
            SCOPED_TRACE(std::string(autoReset ? "auto-reset" : "manual") +
                         (interruptible ? ", interruptible" : ""));
            tStatus status;
            tEvent event(autoReset, false, status);
            uint64_t before = tokstub::clock::nowNs();
            EXPECT_FALSE(event.wait(250, interruptible, status));
            EXPECT_EQ(status.code, -52007);
            // 250 ms are 250,000,000 ns on the stub's clock.
            EXPECT_GE(tokstub::clock::nowNs() - before, 250000000u) << "never before the time-out";
            EXPECT_FALSE(takeSignal(event));
        }
    }
}

TEST_F(EventTest, SetBeforeTheTimeOutEndsATimedWaitWithSuccess)
{
    tStatus status;
    tEvent event(true, false, status);
    uint64_t before = tokstub::clock::nowNs();
    Waiter waiter(event, 3600000, false);
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
    event.set();
    waiter.call.join();
    EXPECT_TRUE(waiter.result);
    EXPECT_EQ(waiter.status.code, 0);
    // Less than one hour has passed, so the wait ended by the set and not by its time-out.
    EXPECT_LT(tokstub::clock::nowNs() - before, 3600000000000ull);
}

TEST_F(EventTest, InterruptedWaitReportsInterruptedAndLeavesTheEventAsItWas)
{
    struct Case {
        const char* name;
        uint32_t timeoutMs;
        bool autoReset;
        bool signalFirst; // the signal is pending before the wait starts
    };
    const Case cases[] = {
        {"forever, auto-reset", kWaitForever, true, false},
        {"forever, manual", kWaitForever, false, false},
        {"timed, auto-reset", 3600000, true, false},
        {"timed, manual", 3600000, false, false},
        {"forever, signal already pending", kWaitForever, true, true},
        {"timed, signal already pending", 3600000, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tStatus status;
        tEvent event(c.autoReset, false, status);
        bool result = true;
        tStatus waitStatus;
        AsyncCall call([&] {
            // The thread signals itself, so the wait starts with that thread signal pending and
            // still ends as interrupted. The event itself is not set until later.
            if (c.signalFirst) {
                tokstub::signalThread(nZQTOK100_getThreadHandle());
            }
            result = event.wait(c.timeoutMs, true, waitStatus);
        });
        uint64_t self = call.tokHandle();
        if (!c.signalFirst) {
            ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
            tokstub::signalThread(self);
        }
        call.join();
        tokstub::clearSignal(self);
        EXPECT_FALSE(result);
        EXPECT_EQ(waitStatus.code, -52025);
        // Had the interrupted waiter stayed queued, an auto-reset set would have gone to it and
        // takeSignal() would find nothing.
        event.set();
        EXPECT_TRUE(takeSignal(event)) << "the interrupted waiter left the queue";
    }
}

TEST_F(EventTest, SignalDoesNotEndAWaitThatIsNotInterruptible)
{
    for (uint32_t timeoutMs : {kWaitForever, 3600000u}) {
        tStatus status;
        tEvent event(true, false, status);
        Waiter waiter(event, timeoutMs, false);
        ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
        tokstub::signalThread(waiter.call.tokHandle());
        // Gives a wrongly woken thread time to finish before done() is read.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_FALSE(waiter.call.done());
        event.set();
        waiter.call.join();
        tokstub::clearSignal(waiter.call.tokHandle());
        EXPECT_TRUE(waiter.result);
        EXPECT_EQ(waiter.status.code, 0);
    }
}

TEST_F(EventTest, SetAtInterruptLevelWakesTheWaiter)
{
    tStatus status;
    tEvent event(true, false, status);
    Waiter waiter(event, kWaitForever, true);
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
    // The set runs while InterruptContext exists, on a thread of its own, so the test thread stays
    // out of that state.
    AsyncCall interrupt([&] {
        tokstub::detail::InterruptContext context;
        event.set();
    });
    interrupt.join();
    waiter.call.join();
    EXPECT_TRUE(waiter.result);
}

TEST_F(EventTest, CreationWithoutASpinLockIsOutOfMemory)
{
    // The constructor reports the failure through status, and the event is not valid although it
    // was asked to start signalled.
    tokstub::failSpinLockCreation(1);
    tStatus status;
    tEvent event(true, true, status);
    EXPECT_EQ(status.code, -52000);
    EXPECT_FALSE(event.isValid());
}

} // namespace
