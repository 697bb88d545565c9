/*
 * Tests the reader-writer lock and its interruptible variant by blocking real threads and
 * comparing snapshots from inspect. The count in a snapshot is 1 for a free lock, one more for
 * each reader inside and one less once a writer has claimed it, so it is 0 when that writer is
 * alone. Actors take the lock on their own threads, while the test thread waits for tokstub to
 * report them blocked, checks the state and then lets them go on. A last test runs many threads at
 * once over plain data that the lock guards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "atomickfpddk/kernel/lock/ReaderWriterLock.h"
#include "fixture.h"

namespace {

using nZQVELDS100::tStatus;
using State = zqkfp::ReaderWriterLockBase::State;

// A thread that runs what it is given, one job after another, so that a test can hold the lock
// on one thread and release it from the same thread later.
class Actor {
public:
    Actor() : thread_([this] { run(); }) {}
    // Stops through the queue: jobs posted earlier run first, and stop_ is set on the actor's own
    // thread, the one that reads it, so it needs no lock. A job still blocked on the lock under
    // test keeps the join, and so the destructor, from returning.
    ~Actor()
    {
        post([this] { stop_ = true; });
        thread_.join();
    }
    // Returns at once; the future becomes ready when the job has ended on the actor's thread.
    // Dropping the future, as the destructor does, does not wait.
    std::future<void> post(std::function<void()> job)
    {
        std::packaged_task<void()> task(std::move(job));
        std::future<void> done = task.get_future();
        {
            std::lock_guard<std::mutex> guard(lock_);
            jobs_.push_back(std::move(task));
        }
        ready_.notify_one();
        return done;
    }

private:
    void run()
    {
        while (!stop_) {
            std::packaged_task<void()> job;
            {
                std::unique_lock<std::mutex> guard(lock_);
                // The predicate covers a job queued before the wait began, whose notification
                // nobody heard, as well as spurious wake-ups.
                ready_.wait(guard, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Runs with the queue's mutex released, because the job may block for long and post
            // must still be able to add others.
            job();
        }
    }

    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::packaged_task<void()>> jobs_;
    bool stop_ = false;
    // Must stay the last member: members are constructed in the order of declaration, and the new
    // thread uses the mutex, the queue and stop_ at once.
    std::thread thread_;
};

// Returns as soon as the job ends, so the long limit costs time only when something hangs.
bool finishes(std::future<void>& done)
{
    return done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

// A timeout alone could also mean that the thread was slow to start, so the tests first wait for
// tokstub to report it blocked.
bool stillWaiting(std::future<void>& done)
{
    return done.wait_for(std::chrono::milliseconds(20)) == std::future_status::timeout;
}

// Shows that no reader, writer claim or signal was left behind. A free lock has count 1; 0 belongs
// to a writer inside.
void expectFree(zqkfp::ReaderWriterLockBase& lock)
{
    State state = lock.inspect();
    EXPECT_EQ(state.count, 1u);
    EXPECT_EQ(state.writerPending, 0u);
    EXPECT_TRUE(state.gateOpen);
    EXPECT_FALSE(state.noReadersSignalled);
}

class ReaderWriterLockTest : public TokTest {
protected:
    tStatus status;
};

TEST_F(ReaderWriterLockTest, AWaitingWriterStopsNewReadersAndWaitsOnlyForThoseInside)
{
    zqkfp::ReaderWriterLock lock(status);
    ASSERT_EQ(status.code, 0);
    // Declared after the lock, so their threads are joined before the lock is destroyed.
    Actor first, second, writer, third;
    std::future<void> firstIn = first.post([&] { lock.lockShared(); });
    ASSERT_TRUE(finishes(firstIn));
    std::future<void> secondIn = second.post([&] { lock.lockShared(); });
    ASSERT_TRUE(finishes(secondIn));
    EXPECT_EQ(lock.inspect().count, 3u);

    std::future<void> writerIn = writer.post([&] { lock.lockExclusive(); });
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
    EXPECT_TRUE(stillWaiting(writerIn));
    State waiting = lock.inspect();
    // Two readers had made it 3 and the waiting writer took one away, leaving one for each reader
    // still inside.
    EXPECT_EQ(waiting.count, 2u);
    EXPECT_EQ(waiting.writerPending, 1u);
    EXPECT_FALSE(waiting.gateOpen);

    std::future<void> thirdIn = third.post([&] { lock.lockShared(); });
    ASSERT_TRUE(tokstub::waitForBlockedThreads(2));
    EXPECT_TRUE(stillWaiting(thirdIn)) << "a reader arriving after the writer waits at the gate";

    std::future<void> firstOut = first.post([&] { lock.unlockShared(); });
    ASSERT_TRUE(finishes(firstOut));
    EXPECT_TRUE(stillWaiting(writerIn)) << "one reader is still inside";

    std::future<void> secondOut = second.post([&] { lock.unlockShared(); });
    ASSERT_TRUE(finishes(secondOut));
    ASSERT_TRUE(finishes(writerIn));
    // The writer goes in ahead of this reader, which stays at the gate although the earlier
    // readers have left.
    EXPECT_TRUE(stillWaiting(thirdIn));
    State exclusive = lock.inspect();
    EXPECT_EQ(exclusive.count, 0u);
    EXPECT_TRUE(exclusive.noReadersSignalled);

    std::future<void> writerOut = writer.post([&] { lock.unlockExclusive(); });
    ASSERT_TRUE(finishes(writerOut));
    ASSERT_TRUE(finishes(thirdIn));
    std::future<void> thirdOut = third.post([&] { lock.unlockShared(); });
    ASSERT_TRUE(finishes(thirdOut));
    expectFree(lock);
}

TEST_F(ReaderWriterLockTest, AWriterOnAFreeLockPassesAndHoldsTheNoReadersSignalUntilRelease)
{
    zqkfp::ReaderWriterLock lock(status);
    expectFree(lock);
    lock.lockExclusive();
    State held = lock.inspect();
    EXPECT_EQ(held.count, 0u);
    EXPECT_EQ(held.writerPending, 1u);
    EXPECT_FALSE(held.gateOpen);
    EXPECT_TRUE(held.noReadersSignalled);
    lock.unlockExclusive();
    expectFree(lock);
}

TEST_F(ReaderWriterLockTest, ASecondWriterWaitsForTheFirst)
{
    zqkfp::ReaderWriterLock lock(status);
    Actor one, two;
    std::future<void> oneIn = one.post([&] { lock.lockExclusive(); });
    ASSERT_TRUE(finishes(oneIn));
    std::future<void> twoIn = two.post([&] { lock.lockExclusive(); });
    // Without this check the second writer might arrive after the release, and the test would
    // never see it wait.
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
    EXPECT_TRUE(stillWaiting(twoIn));
    std::future<void> oneOut = one.post([&] { lock.unlockExclusive(); });
    ASSERT_TRUE(finishes(oneOut));
    ASSERT_TRUE(finishes(twoIn));
    std::future<void> twoOut = two.post([&] { lock.unlockExclusive(); });
    ASSERT_TRUE(finishes(twoOut));
    expectFree(lock);
}

TEST_F(ReaderWriterLockTest, BalancedSequencesLeaveTheLockFree)
{
    zqkfp::ReaderWriterLock lock(status);
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        int readers = static_cast<int>(random() % 4);
        // Zero to three shared holds are taken on this one thread and all released before the
        // exclusive lock; one left over would make the thread wait for itself.
        for (int i = 0; i < readers; ++i) {
            lock.lockShared();
        }
        for (int i = 0; i < readers; ++i) {
            lock.unlockShared();
        }
        if (random() % 2 == 0) {
            lock.lockExclusive();
            lock.unlockExclusive();
        }
    }
    expectFree(lock);
}

// The constructor reports through its status, with the same code whether a mutex or a spin lock
// cannot be created. The lock is destroyed each round even so, which takes its destructor through
// the failed state too.
TEST_F(ReaderWriterLockTest, CreationFailuresReportOutOfMemory)
{
    for (int which = 0; which < 2; ++which) {
        if (which == 0) {
            tokstub::failMutexCreation(2);
        } else {
            tokstub::failSpinLockCreation(1);
        }
        tStatus failed;
        zqkfp::ReaderWriterLock lock(failed);
        EXPECT_EQ(failed.code, -52000) << which;
    }
}

// Readers and writers on 16 threads: writers are alone, readers never overlap a writer, every
// writer gets through while readers keep coming, and the lock ends free.
// ---- The interruptible variant -----------------------------------------------------------------

class InterruptibleLockTest : public ReaderWriterLockTest {
protected:
    // Runs a lock call on the actor until it blocks, signals the actor's thread and waits for the
    // call to end; the call's status.
    tStatus interrupted(Actor& actor, std::function<void(tStatus&)> call)
    {
        tStatus result;
        std::atomic<uint64_t> thread{0};
        std::future<void> done = actor.post([&] {
            // Stored before the blocking call, so the handle is known by the time the thread is
            // reported blocked.
            thread.store(nZQTOK100_getThreadHandle());
            call(result);
        });
        EXPECT_TRUE(tokstub::waitForBlockedThreads(1));
        tokstub::signalThread(thread.load());
        EXPECT_TRUE(finishes(done));
        // Keeps the same signal from reaching later jobs on this actor.
        tokstub::clearSignal(thread.load());
        return result;
    }
};

TEST_F(InterruptibleLockTest, WithoutASignalItLocksAsTheBaseDoes)
{
    zqkfp::ReaderWriterLockInterruptible lock(status);
    ASSERT_EQ(status.code, 0);
    lock.lockShared(status);
    lock.lockShared(status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(lock.inspect().count, 3u);
    lock.unlockShared();
    lock.unlockShared();
    lock.lockExclusive(status);
    ASSERT_EQ(status.code, 0);
    State held = lock.inspect();
    EXPECT_EQ(held.count, 0u);
    EXPECT_EQ(held.writerPending, 1u);
    EXPECT_FALSE(held.gateOpen);
    lock.unlockExclusive();
    expectFree(lock);

    // A second writer waits for the first and gets the lock when it leaves.
    Actor one, two;
    std::future<void> oneIn = one.post([&] { lock.lockExclusive(status); });
    ASSERT_TRUE(finishes(oneIn));
    // The two actors write their results from different threads, so each needs a status of its
    // own.
    tStatus second;
    std::future<void> twoIn = two.post([&] { lock.lockExclusive(second); });
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
    EXPECT_TRUE(stillWaiting(twoIn));
    std::future<void> oneOut = one.post([&] { lock.unlockExclusive(); });
    ASSERT_TRUE(finishes(oneOut));
    ASSERT_TRUE(finishes(twoIn));
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(lock.inspect().writerPending, 1u);
    std::future<void> twoOut = two.post([&] { lock.unlockExclusive(); });
    ASSERT_TRUE(finishes(twoOut));
    expectFree(lock);
}

// Each block interrupts one kind of wait on a lock of its own. A call that ends with -52025 holds
// nothing, so it is not paired with an unlock.
TEST_F(InterruptibleLockTest, ASignalBreaksEachWaitAndChangesNothing)
{
    {
        SCOPED_TRACE("a reader at the gate of a writer");
        zqkfp::ReaderWriterLockInterruptible lock(status);
        lock.lockExclusive(status);
        Actor reader;
        tStatus code = interrupted(reader, [&](tStatus& s) { lock.lockShared(s); });
        EXPECT_EQ(code.code, -52025);
        EXPECT_EQ(lock.inspect().count, 0u) << "the count is as the writer left it";
        lock.unlockExclusive();
        expectFree(lock);
    }
    {
        SCOPED_TRACE("a writer waiting for a reader inside");
        zqkfp::ReaderWriterLockInterruptible lock(status);
        lock.lockShared(status);
        Actor writer;
        tStatus code = interrupted(writer, [&](tStatus& s) { lock.lockExclusive(s); });
        EXPECT_EQ(code.code, -52025);
        State state = lock.inspect();
        // One for the lock and one for the reader; it would read 1 if the interrupted writer's
        // claim had stayed.
        EXPECT_EQ(state.count, 2u) << "the reader still holds the lock";
        EXPECT_EQ(state.writerPending, 0u);
        EXPECT_TRUE(state.gateOpen);
        lock.lockShared(status);
        EXPECT_EQ(status.code, 0) << "new readers pass again";
        lock.unlockShared();
        lock.unlockShared();
        expectFree(lock);
    }
    {
        SCOPED_TRACE("a writer waiting for another writer");
        zqkfp::ReaderWriterLockInterruptible lock(status);
        Actor first, second;
        std::future<void> firstIn = first.post([&] { lock.lockExclusive(status); });
        ASSERT_TRUE(finishes(firstIn));
        tStatus code = interrupted(second, [&](tStatus& s) { lock.lockExclusive(s); });
        EXPECT_EQ(code.code, -52025);
        // The second writer must leave this mark alone when it gives up, since it belongs to the
        // writer inside.
        EXPECT_EQ(lock.inspect().writerPending, 1u) << "the first writer still holds it";
        std::future<void> firstOut = first.post([&] { lock.unlockExclusive(); });
        ASSERT_TRUE(finishes(firstOut));
        expectFree(lock);
    }
}

TEST_F(ReaderWriterLockTest, SixteenThreadsKeepReadersAndWritersApart)
{
    zqkfp::ReaderWriterLock lock(status);
    ASSERT_EQ(status.code, 0);
    constexpr int kWriters = 4;
    constexpr int kReaders = 12;
    constexpr int kWrites = 300;
    // Both inside counters change only while the lock is held, so a writer that finds another
    // thread counted, or a reader that finds a writer, has seen an overlap.
    std::atomic<int> readersInside{0};
    std::atomic<int> writersInside{0};
    std::atomic<int> writersDone{0};
    std::atomic<bool> overlap{false};
    uint64_t guarded[4] = {0, 0, 0, 0}; // written by writers only, read by readers: plain data
    std::atomic<uint64_t> reads{0};

    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        // The loop variable is copied because it changes while the thread starts; the rest is
        // shared by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, w] {
            std::mt19937 random(100 + w);
            for (int i = 0; i < kWrites; ++i) {
                zqkfp::ExclusiveLock held(lock);
                if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0) {
                    overlap = true;
                }
                // The four words move together, so a reader that sees them differ has caught a
                // writer halfway.
                for (uint64_t& word : guarded) {
                    ++word;
                }
                // Yielding about one time in eight with the lock still held gives other threads a
                // chance to run into it.
                if (random() % 8 == 0) {
                    std::this_thread::yield();
                }
                // Lowered before held goes out of scope; otherwise the next thread could get the
                // lock, still find this writer counted and report a false overlap.
                writersInside.fetch_sub(1);
            }
            writersDone.fetch_add(1);
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&, r] {
            std::mt19937 random(200 + r);
            // Readers keep the lock busy until every writer is through: a writer that readers
            // could starve would hang here.
            while (writersDone.load() < kWriters) {
                zqkfp::SharedLock held(lock);
                readersInside.fetch_add(1);
                if (writersInside.load() != 0) {
                    overlap = true;
                }
                uint64_t first = guarded[0];
                for (uint64_t word : guarded) {
                    if (word != first) {
                        overlap = true; // a writer changed the data under a reader
                    }
                }
                if (random() % 4 == 0) {
                    std::this_thread::yield();
                }
                readersInside.fetch_sub(1);
                reads.fetch_add(1);
            }
        });
    }
    // The plain words may be read without the lock only after every thread has ended.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(overlap);
    for (uint64_t word : guarded) {
        // Four writers times 300 rounds make 1200 in each word; a lost increment would leave less.
        EXPECT_EQ(word, uint64_t{kWriters} * kWrites);
    }
    EXPECT_GT(reads.load(), 0u);
    expectFree(lock);
}

} // namespace
