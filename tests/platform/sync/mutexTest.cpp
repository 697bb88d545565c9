/*
 * Checks that the mutex takes the TOK mutex underneath it once per owner, however deeply the owner
 * nests, and gives it up with the last matching release. The cases compare differences in the
 * stub's running acquisition count, so what came before them does not matter. One case orders two
 * threads by waiting until the stub reports one blocked, one relies on plain contention, and one
 * makes creation fail and checks that locking then works without reaching TOK.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "asyncCall.h"
#include "fixture.h"
#include "zqveld/quarks/mutex.h"

namespace {

using nZQVELD000::tAutoLock;
using nZQVELD000::tMutex;

class MutexTest : public TokTest {};

TEST_F(MutexTest, OwnerNestsOnOneTOKAcquireAndAnotherThreadWaitsForTheLastRelease)
{
    nZQVELDS100::tStatus status;
    tMutex mutex(status);
    ASSERT_EQ(status.code, 0);

    uint64_t before = tokstub::mutexAcquisitions();
    for (int i = 0; i < 3; ++i) {
        mutex.acquire();
    }
    EXPECT_EQ(tokstub::mutexAcquisitions() - before, 1u) << "the owner takes the TOK mutex once";
    EXPECT_TRUE(mutex.isHeldByCaller());

    std::atomic<bool> otherHolds{false};
    // Starts as true so that the final check passes only if the other thread's query wrote false;
    // a plain bool is enough because it is read after the join.
    bool otherSawItHeld = true;
    AsyncCall other([&] {
        otherSawItHeld = mutex.isHeldByCaller();
        mutex.acquire();
        otherHolds.store(true);
        mutex.release();
    });
    // Without this wait the three releases could finish first, and the other thread's acquire
    // would have nothing to wait for.
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
    mutex.release();
    mutex.release();
    EXPECT_FALSE(otherHolds.load()) << "still held once by the owner";
    EXPECT_EQ(tokstub::blockedThreads(), 1u);
    mutex.release();
    other.join();
    EXPECT_TRUE(otherHolds.load());
    EXPECT_FALSE(otherSawItHeld);
    EXPECT_FALSE(mutex.isHeldByCaller());
    // The three nested acquires count as one and the other thread's acquire adds the second.
    EXPECT_EQ(tokstub::mutexAcquisitions() - before, 2u);
}

TEST_F(MutexTest, AutoLocksNestAndCountsStayExactUnderContention)
{
    nZQVELDS100::tStatus status;
    tMutex mutex(status);
    ASSERT_EQ(status.code, 0);
    uint64_t counter = 0; // plain: only ever touched under the mutex
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                tAutoLock<tMutex> outer(mutex);
                tAutoLock<tMutex> inner(mutex);
                ++counter;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, 8000u);
    EXPECT_FALSE(mutex.isHeldByCaller());
}

TEST_F(MutexTest, CreationWithoutATOKMutexIsOutOfMemory)
{
    tokstub::failMutexCreation(1);
    nZQVELDS100::tStatusLong status;
    tMutex mutex(status);
    EXPECT_EQ(status.code, -52000);
    EXPECT_STREQ(status.file, "zqveld/quarks/synchronization");
    EXPECT_EQ(status.line, 884u);
    EXPECT_FALSE(mutex.isValid());
    // The owner's tear-down may still take it: nothing reaches TOK with the null handle (the
    // stand-in aborts on an unknown one).
    uint64_t before = tokstub::mutexAcquisitions();
    {
        nZQVELD000::tAutoLock<tMutex> guard(mutex);
        EXPECT_TRUE(mutex.isHeldByCaller());
    }
    EXPECT_FALSE(mutex.isHeldByCaller());
    EXPECT_EQ(tokstub::mutexAcquisitions(), before);
}

} // namespace
