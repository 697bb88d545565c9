/*
 * Drives the thread controller from start to join with a client whose main blocks until the test
 * releases it, so the running state can be checked while the thread is surely alive. The client
 * records its runs and the thread it ran on, the stub lists the threads TOK created, and the cases
 * compare the two. A started client must be released before join, or join would wait forever.
 * Cases that count threads per round reset the stub first, because its list keeps growing.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <cstdio>

#include "fixture.h"
#include "recordingTrace.h"
#include "zqveld/quarks/event.h"
#include "zqveld/quarks/thread.h"
#include "zqveld/quarks/trace.h"

namespace {

using nZQVELD000::iThreadClient;
using nZQVELD000::kWaitForever;
using nZQVELD000::tEvent;
using nZQVELD000::tThreadController;
using nZQVELDS100::tStatus;

class ThreadTest : public TokTest {};

// Runs until released, counting its runs and remembering the thread it ran on.
class Client : public iThreadClient {
public:
    // The event's constructor writes to status_, so status_ must stay declared before release_:
    // members are initialised in the order of their declaration.
    Client() : release_(false, false, status_) {}
    int32_t main() override
    {
        handle_.store(nZQTOK100_getThreadHandle());
        runs_.fetch_add(1);
        tStatus status;
        // A release may come before the thread gets this far; the event keeps the signal, so the
        // wait then returns at once.
        release_.wait(kWaitForever, false, status);
        return 7;
    }
    void release() { release_.set(); }
    int runs() const { return runs_.load(); }
    uint64_t handle() const { return handle_.load(); }

private:
    tStatus status_;
    tEvent release_;
    std::atomic<int> runs_{0};
    std::atomic<uint64_t> handle_{0};
};

TEST_F(ThreadTest, StartRunsTheClientOnTheDriversNamedThreadUntilJoin)
{
    Client client;
    tThreadController controller;
    EXPECT_FALSE(controller.isStarted());
    tStatus status;
    controller.start(&client, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_TRUE(controller.isStarted());
    EXPECT_TRUE(controller.isRunning());

    auto threads = tokstub::createdThreads();
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0].name, "zq7Z10k");
    EXPECT_EQ(threads[0].priority, 0);
    EXPECT_EQ(controller.threadHandle(), threads[0].handle);

    client.release();
    controller.join();
    EXPECT_FALSE(controller.isRunning());
    // Join ends the running state but not the started one, which stays true from the first
    // successful start.
    EXPECT_TRUE(controller.isStarted());
    EXPECT_EQ(client.runs(), 1);
    EXPECT_EQ(client.handle(), threads[0].handle) << "the client ran on the thread TOK created";
}

TEST_F(ThreadTest, StartWithAPriorityHandsItToTOK)
{
    // One priority above and one below the default of 0, to show that the sign reaches TOK
    // unchanged.
    for (int32_t priority : {5, -3}) {
        SCOPED_TRACE(priority);
        // Empties the stub's thread list, so the check for exactly one thread holds in the second
        // round as well.
        tokstub::reset();
        Client client;
        tThreadController controller;
        tStatus status;
        controller.start(&client, priority, status);
        ASSERT_EQ(status.code, 0);
        auto threads = tokstub::createdThreads();
        ASSERT_EQ(threads.size(), 1u);
        EXPECT_EQ(threads[0].name, "zq7Z10k");
        EXPECT_EQ(threads[0].priority, priority);
        tStatus again;
        // The refused start must not disturb the thread that runs: the client is still released
        // and joined as usual, and its run count stays 1.
        controller.start(&client, priority, again);
        EXPECT_EQ(again.code, -52016) << "one thread at a time";
        client.release();
        controller.join();
        EXPECT_EQ(client.runs(), 1);
    }
}

TEST_F(ThreadTest, StartThatCannotRunLeavesTheControllerAsItWas)
{
    struct Case {
        const char* name;
        bool running;     // a thread of this controller runs already
        bool refuse;      // TOK refuses the next thread
        int64_t incoming; // the caller's status
        int64_t expectedCode;
        bool expectRunning;
        size_t expectThreads;
    };
    // A negative incoming status stops the start and is kept, as with -52005. A positive one is a
    // warning: 3 comes back unchanged and the thread runs. In the first row the one thread
    // expected is that of the earlier start.
    const Case cases[] = {
        {"second start while running", true, false, 0, -52016, true, 1},
        {"TOK refuses the thread", false, true, 0, -52008, false, 0},
        {"caller's status already failed", false, false, -52005, -52005, false, 0},
        {"a warning does not stop the start", false, false, 3, 3, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tokstub::reset();
        Client client;
        tThreadController controller;
        if (c.running) {
            tStatus first;
            controller.start(&client, first);
            ASSERT_EQ(first.code, 0);
        }
        if (c.refuse) {
            // Armed right before the start under test, so that this start is the one TOK refuses.
            tokstub::failThreadCreation(1);
        }
        tStatus status;
        status.code = c.incoming;
        controller.start(&client, status);
        EXPECT_EQ(status.code, c.expectedCode);
        EXPECT_EQ(controller.isRunning(), c.expectRunning);
        EXPECT_EQ(controller.isStarted(), c.expectRunning);
        EXPECT_EQ(tokstub::createdThreads().size(), c.expectThreads);
        // Runs for every row: without a thread the release sets an event nobody waits for, and
        // join has nothing to do.
        client.release();
        controller.join();
        EXPECT_EQ(client.runs(), c.expectRunning ? 1 : 0);
    }
}

TEST_F(ThreadTest, JoinedControllerStartsAgainOnANewThread)
{
    Client client;
    tThreadController controller;
    controller.join(); // never started: nothing to join
    for (int round = 1; round <= 2; ++round) {
        tStatus status;
        controller.start(&client, status);
        ASSERT_EQ(status.code, 0);
        client.release();
        controller.join();
        EXPECT_EQ(client.runs(), round);
    }
    auto threads = tokstub::createdThreads();
    ASSERT_EQ(threads.size(), 2u);
    // A thread cannot be started twice, so the second start must have asked TOK for a new one.
    EXPECT_NE(threads[0].handle, threads[1].handle);
    EXPECT_EQ(threads[1].name, "zq7Z10k");
    controller.join(); // joined already: TOK is not asked again
}

TEST_F(ThreadTest, TheDumpShowsTheThreadTheClientAndTheState)
{
    Client client;
    tThreadController controller;
    RecordingDestination destination;
    nZQVELD000::tTrace trace;
    trace.setDestination(&destination);
    // Builds the expected line with the same %p conversion for pointers, whose text differs
    // between platforms, so no address format is written into the test.
    auto line = [&](uint64_t thread, const void* who, int started, int running) {
        char text[160];
        std::snprintf(text, sizeof(text),
                      "tThreadController %p: thread 0x%llx, client %p, started %d, running %d\n",
                      static_cast<const void*>(&controller),
                      static_cast<unsigned long long>(thread), who, started, running);
        return std::string(text);
    };

    controller.dump(trace);
    tStatus status;
    controller.start(&client, status);
    ASSERT_EQ(status.code, 0);
    controller.dump(trace);
    client.release();
    controller.join();
    controller.dump(trace);
    // The lines are compared only after the flush, so none can still be waiting in the trace.
    trace.flush();
    // Read after the join: the controller keeps the handle and the client, so the last line
    // differs from the second only in running, 0 instead of 1.
    uint64_t thread = controller.threadHandle();
    ASSERT_NE(thread, 0u);
    EXPECT_EQ(destination.lines,
              (std::vector<std::string>{line(0, nullptr, 0, 0), line(thread, &client, 1, 1),
                                        line(thread, &client, 1, 0)}));
}

} // namespace
