// The counting semaphore: units from the count or handed to the oldest waiter, time-outs,
// interruptions, posts at interrupt level and the operation it does not support.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "asyncCall.h"
#include "fixture.h"
#include "zqveld/quarks/semaphore.h"

namespace {

using nZQVELD000::kNoWait;
using nZQVELD000::kWaitForever;
using nZQVELD000::tSemaphore;
using nZQVELDS100::tStatus;

class SemaphoreTest : public TokTest {};

// Runs one acquire on its own thread. The call is declared last, so result and status are
// initialised before the thread can write them; read them only after joining the call.
struct Acquirer {
    Acquirer(tSemaphore& semaphore, uint32_t timeoutMs, bool interruptible)
        : call([this, &semaphore, timeoutMs, interruptible] {
              result = semaphore.acquire(timeoutMs, interruptible, status);
          })
    {
    }
    bool result = false;
    tStatus status;
    AsyncCall call;
};

// Units the semaphore gives without waiting.
uint32_t takeAll(tSemaphore& semaphore)
{
    uint32_t taken = 0;
    for (;;) {
        tStatus status;
        // Takes units until one is refused, which leaves the semaphore empty. The refusal must
        // carry the time-out code, so another failure is not mistaken for an empty count.
        if (!semaphore.acquire(kNoWait, false, status)) {
            EXPECT_EQ(status.code, -52007);
            return taken;
        }
        ++taken;
    }
}

TEST_F(SemaphoreTest, UnitsComeFromTheCountAndPostsAddToIt)
{
    struct Case {
        uint32_t initial;
        uint32_t posts;
        uint32_t units;
    };
    // In the fourth row a count of 2 and three posts give 5 units: five acquires succeed at once
    // and the sixth is refused.
    const Case cases[] = {{0, 0, 0}, {0, 1, 1}, {2, 0, 2}, {2, 3, 5}, {0, 4, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.initial << ", posts " << c.posts);
        tStatus status;
        tSemaphore semaphore(c.initial, status);
        ASSERT_EQ(status.code, 0);
        for (uint32_t i = 0; i < c.posts; ++i) {
            semaphore.post();
        }
        EXPECT_EQ(semaphore.count(), c.units);
        EXPECT_EQ(takeAll(semaphore), c.units);
        EXPECT_EQ(semaphore.count(), 0u);
    }
}

TEST_F(SemaphoreTest, TheCountStopsAtItsLargestValue)
{
    tStatus status;
    // Starts at the largest value, where a plain increment would wrap to 0 and lose every unit.
    tSemaphore semaphore(UINT32_MAX, status);
    semaphore.post();
    EXPECT_EQ(semaphore.count(), UINT32_MAX);
}

TEST_F(SemaphoreTest, APostHandsItsUnitToTheOldestWaiterOnly)
{
    tStatus status;
    tSemaphore semaphore(0, status);
    Acquirer older(semaphore, kWaitForever, false);
    // The older waiter must be blocked before the younger one starts, since the order in which
    // they block decides who gets the first unit.
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
    // Waits with a time-out of one hour while the older waits forever, so a timed and an untimed
    // waiter share the queue.
    Acquirer younger(semaphore, 3600000, true);
    ASSERT_TRUE(tokstub::waitForBlockedThreads(2));

    semaphore.post();
    older.call.join();
    EXPECT_TRUE(older.result);
    EXPECT_EQ(older.status.code, 0);
    EXPECT_EQ(semaphore.count(), 0u) << "the unit went to the waiter";
    EXPECT_FALSE(younger.call.done());

    semaphore.post();
    younger.call.join();
    EXPECT_TRUE(younger.result);
    // Both units were handed over directly, so nothing is left in the count for a later acquire.
    EXPECT_EQ(takeAll(semaphore), 0u);
}

TEST_F(SemaphoreTest, AnAcquireThatTimesOutOrIsInterruptedTakesNothing)
{
    {
        SCOPED_TRACE("timed out");
        tStatus status;
        tSemaphore semaphore(0, status);
        uint64_t before = tokstub::clock::nowNs();
        EXPECT_FALSE(semaphore.acquire(250, false, status));
        EXPECT_EQ(status.code, -52007);
        // 250 ms are 250000000 ns; the wait may last longer but must not end earlier.
        EXPECT_GE(tokstub::clock::nowNs() - before, 250000000u);
        // If the expired acquirer were still queued, this post would hand it the unit and the
        // count would stay 0.
        semaphore.post();
        EXPECT_EQ(semaphore.count(), 1u) << "the expired acquirer left the queue";
    }
    // An interruptible wait has to end on a signal both with and without a time limit.
    for (uint32_t timeoutMs : {kWaitForever, 3600000u}) {
        SCOPED_TRACE(std::string("interrupted, ") +
                     (timeoutMs == kWaitForever ? "forever" : "timed"));
        tStatus status;
        tSemaphore semaphore(0, status);
        Acquirer acquirer(semaphore, timeoutMs, true);
        ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
        tokstub::signalThread(acquirer.call.tokHandle());
        acquirer.call.join();
        tokstub::clearSignal(acquirer.call.tokHandle());
        EXPECT_FALSE(acquirer.result);
        EXPECT_EQ(acquirer.status.code, -52025);
        semaphore.post();
        EXPECT_EQ(semaphore.count(), 1u);
    }
}

TEST_F(SemaphoreTest, APostAtInterruptLevelWakesTheWaiter)
{
    tStatus status;
    tSemaphore semaphore(0, status);
    Acquirer acquirer(semaphore, kWaitForever, true);
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
    // The interrupt context belongs to the thread that opens it, so the post gets a thread of its
    // own. The stub aborts calls that may sleep at interrupt level, so this also shows that a post
    // makes none.
    AsyncCall interrupt([&] {
        tokstub::detail::InterruptContext context;
        semaphore.post();
    });
    interrupt.join();
    acquirer.call.join();
    EXPECT_TRUE(acquirer.result);
}

TEST_F(SemaphoreTest, FailuresAndTheUnsupportedOperation)
{
    {
        tStatus failed;
        failed.code = -52018;
        tSemaphore semaphore(1, failed);
        // The failed status alone stops the acquire: one unit is available, and the count below is
        // still 1.
        EXPECT_FALSE(semaphore.acquire(kNoWait, false, failed)) << "a failed status waits not";
        EXPECT_EQ(semaphore.count(), 1u);
        tStatus status;
        semaphore.reset(status);
        EXPECT_EQ(status.code, -52002);
        EXPECT_EQ(semaphore.count(), 1u);
    }
    // The semaphore needs a TOK spin lock; when that cannot be created, the constructor reports
    // -52000 and the object stays invalid.
    tokstub::failSpinLockCreation(1);
    tStatus status;
    tSemaphore semaphore(1, status);
    EXPECT_EQ(status.code, -52000);
    EXPECT_FALSE(semaphore.isValid());
}

} // namespace
