/*
 * Drives a test device through start, removal and the gate that guards its IO references, checking
 * state, counts and status codes on the way. Reaching Ready runs the start; once the gate is
 * opened, acquireIO counts a reference on the device and on the session, if one is given. Removal
 * closes the gate, waits for the references to be released and then stops the device. Sessions and
 * asynchronous requests rest on the same counts, so ending them must bring the counts back to 0.
 * Calls that block run on helper threads, and tests wait until those are blocked before going on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "../sync/asyncCall.h"
#include "fixture.h"
#include "testDevice.h"
#include "zqveld/quarks/event.h"

namespace {

using namespace nZQVELD000;
using nZQVELDS100::tStatus;

// Builds devices in the two states the tests begin from, not started with a closed gate or Ready
// with an open one, and offers the removal that most of them end with.
class DeviceCoreTest : public TokTest {
protected:
    std::unique_ptr<TestDevice> makeDevice()
    {
        tStatus status;
        auto device = std::make_unique<TestDevice>(status);
        EXPECT_EQ(status.code, 0);
        return device;
    }
    // What the add-device callback does: Ready, then the derived start opens the gate.
    std::unique_ptr<TestDevice> makeReadyDevice()
    {
        auto device = makeDevice();
        tStatus status;
        // The transition leaves the gate closed. Without the openGate call that follows, acquireIO
        // would be refused with -52022 even though the state is Ready.
        EXPECT_TRUE(device->transitionPnPState(kNone, kPnPStateReady, 0, false, status));
        device->openGate();
        return device;
    }
    // Asks for NotPresent and returns whether the device got there. It blocks while IO references
    // are held, so a test that still holds one must call it on another thread.
    bool remove(TestDevice& device)
    {
        tStatus status;
        return device.transitionPnPState(kNone, kPnPStateNotPresent, 1, false, status);
    }
    // An event descriptor that carries no session, for calls that don't come from one.
    static constexpr tEventDescriptor kNone{nullptr};
};

TEST_F(DeviceCoreTest, StartRunsOnceOnTheWayToReadyAndAFailedStartStaysNotStarted)
{
    struct Case {
        const char* name;
        int64_t incoming;
        int64_t startFailure;
        bool expectResult;
        uint32_t expectState;
        int64_t expectCode;
        int expectStarts;
    };
    // The start runs only if the incoming status is good. In the last case -52005 comes in, no
    // start is counted, the device stays NotStarted and the code is handed back unchanged. A start
    // that does run and fails leaves the same state, but with its own code -52018.
    const Case cases[] = {
        {"start succeeds", 0, 0, true, kPnPStateReady, 0, 1},
        {"start fails", 0, -52018, false, kPnPStateNotStarted, -52018, 1},
        {"caller's status already failed", -52005, 0, false, kPnPStateNotStarted, -52005, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = makeDevice();
        device->startFailure = c.startFailure;
        tStatus status;
        status.code = c.incoming;
        EXPECT_EQ(device->transitionPnPState(kNone, kPnPStateReady, 0, false, status),
                  c.expectResult);
        EXPECT_EQ(device->pnpState(), c.expectState);
        EXPECT_EQ(status.code, c.expectCode);
        EXPECT_EQ(device->starts.load(), c.expectStarts);
        EXPECT_EQ(device->ioGate(), kIOGateClosed) << "the derived start opens the gate itself";
        if (c.expectResult) {
            EXPECT_EQ(device->previousPnPState(), kPnPStateNotStarted);
            // A second request for Ready succeeds without work, so the start counter stays at 1.
            tStatus again;
            EXPECT_TRUE(device->transitionPnPState(kNone, kPnPStateReady, 0, false, again));
            EXPECT_EQ(device->starts.load(), 1) << "already Ready: no second start";
        }
        remove(*device);
    }
}

// The holder thread takes a reference and sleeps on an event, while the remover closes the gate
// and waits for that reference. The states seen in between show that the gate shuts before the
// wait and that the stop comes after it.
TEST_F(DeviceCoreTest, RemoveWaitsForAReferenceHeldOnAnotherThreadThenStopsOnceAndClosesTheGate)
{
    auto device = makeReadyDevice();
    tStatus eventStatus;
    tEvent letGo(true, false, eventStatus);
    AsyncCall holder([&] {
        tStatus status;
        // A failed assertion here leaves just this lambda, not the test; the wait for a blocked
        // thread below then has no holder to find.
        ASSERT_TRUE(device->acquireIO(nullptr, status, kWaitForever));
        tStatus waitStatus;
        letGo.wait(kWaitForever, false, waitStatus);
        device->releaseIO(nullptr);
    });
    // The holder must have its reference before the remover starts. Otherwise the removal could
    // finish first and the acquire would be refused.
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
    ASSERT_EQ(device->ioReferenceCount(), 1u);

    bool removed = false;
    AsyncCall remover([&] { removed = remove(*device); });
    // Two threads are blocked now: the holder on the event and the remover on the reference count.
    ASSERT_TRUE(tokstub::waitForBlockedThreads(2));
    EXPECT_FALSE(remover.done());
    EXPECT_EQ(device->stops.load(), 0);
    EXPECT_EQ(device->pnpState(), kPnPStateIOSuspended);
    EXPECT_EQ(device->ioGate(), kIOGateClosed);
    tStatus refused;
    // The gate is already closed and not merely suspended, so even an endless time-out returns at
    // once with -52022 instead of waiting.
    EXPECT_FALSE(device->acquireIO(nullptr, refused, kWaitForever));
    EXPECT_EQ(refused.code, -52022);

    letGo.set();
    holder.join();
    remover.join();
    EXPECT_TRUE(removed);
    EXPECT_EQ(device->stops.load(), 1);
    EXPECT_EQ(device->referencesAtStop.load(), 0u) << "stopped only after the last release";
    EXPECT_EQ(device->pnpState(), kPnPStateNotPresent);
    // Removal does not jump straight from IOSuspended to NotPresent: the stopped device passes
    // through NotStarted, which is therefore the previous state.
    EXPECT_EQ(device->previousPnPState(), kPnPStateNotStarted);
    EXPECT_EQ(device->ioGate(), kIOGateClosed);
    tStatus after;
    EXPECT_FALSE(device->acquireIO(nullptr, after, 0));
    EXPECT_EQ(after.code, -52022);
}

// With no start behind it there is nothing to stop, so removal just changes the state. From then
// on Ready is refused with -52006 and no start is tried, while another removal reports success.
TEST_F(DeviceCoreTest, RemoveOfANeverStartedDeviceClosesItWithoutAStopAndNotPresentIsFinal)
{
    auto device = makeDevice();
    EXPECT_TRUE(remove(*device));
    EXPECT_EQ(device->pnpState(), kPnPStateNotPresent);
    EXPECT_EQ(device->stops.load(), 0);
    EXPECT_EQ(device->starts.load(), 0);
    tStatus status;
    EXPECT_FALSE(device->transitionPnPState(kNone, kPnPStateReady, 0, false, status));
    EXPECT_EQ(status.code, -52006);
    EXPECT_EQ(device->starts.load(), 0);
    EXPECT_TRUE(remove(*device)) << "already NotPresent";
}

TEST_F(DeviceCoreTest, AcquireIOFollowsTheGate)
{
    enum class Gate { NeverStarted, Open, Suspended };
    struct Case {
        const char* name;
        Gate gate;
        int64_t incoming;
        uint32_t timeoutMs;
        bool expectResult;
        int64_t expectCode;
        uint64_t expectClockNs; // at least this much clock time passes
    };
    // A closed gate refuses at once, whatever the time-out; a suspended one is waited for until
    // the time-out ends with -52007. Negative codes count as failures and block the call, while
    // the positive 5 is a warning that passes through unchanged. The timed case waits 100 ms,
    // which is 100000000 ns on the clock.
    const Case cases[] = {
        {"never started", Gate::NeverStarted, 0, kWaitForever, false, -52022, 0},
        {"open", Gate::Open, 0, kWaitForever, true, 0, 0},
        {"open, a warning goes on", Gate::Open, 5, 0, true, 5, 0},
        {"suspended, time-out 0", Gate::Suspended, 0, 0, false, -52007, 0},
        {"suspended, timed", Gate::Suspended, 0, 100, false, -52007, 100000000},
        {"open, caller's status already failed", Gate::Open, -52005, kWaitForever, false, -52005,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = c.gate == Gate::NeverStarted ? makeDevice() : makeReadyDevice();
        if (c.gate == Gate::Suspended) {
            device->suspendGate();
        }
        tStatus sessionStatus;
        tSession session(nullptr, sessionStatus);
        tStatus status;
        status.code = c.incoming;
        uint64_t before = tokstub::clock::nowNs();
        EXPECT_EQ(device->acquireIO(&session, status, c.timeoutMs), c.expectResult);
        EXPECT_EQ(status.code, c.expectCode);
        EXPECT_GE(tokstub::clock::nowNs() - before, c.expectClockNs);
        // The device and the session are counted together or not at all. A count left behind by a
        // refused acquire would make the removal at the end of the round wait for a release that
        // nobody makes.
        uint32_t counted = c.expectResult ? 1 : 0;
        EXPECT_EQ(device->ioReferenceCount(), counted);
        EXPECT_EQ(session.ioReferenceCount(), counted);
        if (c.expectResult) {
            device->releaseIO(&session);
            EXPECT_EQ(device->ioReferenceCount(), 0u);
            EXPECT_EQ(session.ioReferenceCount(), 0u);
        }
        remove(*device);
    }
}

// Three threads wait on a suspended gate with no time-out, so the gate change alone can free them.
// Opening it must grant a reference to all three, and closing it must send all three away with
// -52022.
TEST_F(DeviceCoreTest, WaitersForASuspendedGateLeaveWhenItChanges)
{
    struct Case {
        const char* name;
        bool open; // else closed
        bool expectResult;
        int64_t expectCode;
    };
    const Case cases[] = {
        {"opened", true, true, 0},
        {"closed", false, false, -52022},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = makeReadyDevice();
        device->suspendGate();
        constexpr int kWaiters = 3;
        bool results[kWaiters] = {};
        tStatus statuses[kWaiters];
        std::vector<std::unique_ptr<AsyncCall>> waiters;
        for (int i = 0; i < kWaiters; ++i) {
            // i is captured by value because the loop goes on while the thread runs. The result
            // and status slots are shared by reference and are read after the join.
            waiters.push_back(std::make_unique<AsyncCall>(
                [&, i] { results[i] = device->acquireIO(nullptr, statuses[i], kWaitForever); }));
            // Waiting after each start makes sure that all three threads are blocked before the
            // gate changes; a late one would meet the new gate without having waited.
            ASSERT_TRUE(tokstub::waitForBlockedThreads(i + 1));
        }
        if (c.open) {
            device->openGate();
        } else {
            device->disableIO(kNone);
        }
        for (int i = 0; i < kWaiters; ++i) {
            waiters[i]->join();
            EXPECT_EQ(results[i], c.expectResult) << "waiter " << i;
            EXPECT_EQ(statuses[i].code, c.expectCode) << "waiter " << i;
        }
        EXPECT_EQ(device->ioReferenceCount(), c.expectResult ? 3u : 0u);
        // Runs only in the opened case, where three references were granted. They must be given
        // back before remove, which would otherwise wait for them.
        for (int i = 0; c.expectResult && i < kWaiters; ++i) {
            device->releaseIO(nullptr);
        }
        remove(*device);
    }
}

TEST_F(DeviceCoreTest, InterruptedWaitForASuspendedGateReportsInterrupted)
{
    auto device = makeReadyDevice();
    device->suspendGate();
    // Starts as true, so that false after the join must come from acquireIO.
    bool result = true;
    tStatus status;
    AsyncCall waiter([&] { result = device->acquireIO(nullptr, status, kWaitForever); });
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
    tokstub::signalThread(waiter.tokHandle());
    waiter.join();
    // The signal is cleared after the join, once the interrupted wait has returned and can no
    // longer miss it.
    tokstub::clearSignal(waiter.tokHandle());
    EXPECT_FALSE(result);
    EXPECT_EQ(status.code, -52025);
    EXPECT_EQ(device->ioReferenceCount(), 0u);
    remove(*device);
}

// This thread keeps one reference through all the cases, so the drain can't succeed and has to end
// by time-out, -52007, or by signal, -52025.
TEST_F(DeviceCoreTest, DrainWaitEndsByTimeOutOrSignalWhileAReferenceIsHeld)
{
    auto device = makeReadyDevice();
    tStatus held;
    ASSERT_TRUE(device->acquireIO(nullptr, held, kWaitForever));
    struct Case {
        const char* name;
        uint32_t timeoutMs;
        bool signal;
        int64_t expectCode;
    };
    const Case cases[] = {
        {"time-out 0", 0, false, -52007},
        {"timed", 50, false, -52007},
        {"interrupted", kWaitForever, true, -52025},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tStatus status;
        AsyncCall drain([&] { device->waitForIODrained(true, status, c.timeoutMs); });
        if (c.signal) {
            // The endless wait must have begun before the signal is sent, so that the case really
            // covers an interrupted sleep.
            ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
            tokstub::signalThread(drain.tokHandle());
        }
        drain.join();
        tokstub::clearSignal(drain.tokHandle());
        EXPECT_EQ(status.code, c.expectCode);
    }
    device->releaseIO(nullptr);
    tStatus drained;
    // With the count at 0 even a time-out of 0 succeeds, because the count is looked at before the
    // time-out matters.
    device->waitForIODrained(false, drained, 0);
    EXPECT_EQ(drained.code, 0) << "nothing held: no wait at all";
    remove(*device);
}

// Passing true as the last argument of suspendIO, or as the fourth of transitionPnPState, makes
// them give up while a session is open. The refusal must change nothing: the gate stays open, the
// state stays Ready and no stop runs.
TEST_F(DeviceCoreTest, SuspendForNoOpenSessionsIsRefusedWhileOneIsOpen)
{
    auto device = makeReadyDevice();
    TestInterface deviceInterface(device.get(), "test", nullptr);
    tStatus status;
    tSession* session = device->openSession(kNone, &deviceInterface, status);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(device->openSessionCount(), 1u);
    EXPECT_FALSE(device->suspendIO(kNone, 1, true));
    EXPECT_EQ(device->ioGate(), kIOGateOpen);
    tStatus transition;
    EXPECT_FALSE(device->transitionPnPState(kNone, kPnPStateNotPresent, 1, true, transition));
    EXPECT_EQ(device->pnpState(), kPnPStateReady);
    EXPECT_EQ(device->stops.load(), 0);

    device->endSession(session);
    EXPECT_EQ(device->openSessionCount(), 0u);
    // The same request goes through once the session has ended, which shows that the open session
    // was all that held it back.
    EXPECT_TRUE(device->transitionPnPState(kNone, kPnPStateNotPresent, 1, true, transition));
    EXPECT_EQ(device->stops.load(), 1);
}

TEST_F(DeviceCoreTest, SessionsAreCountedFromOpenToClose)
{
    auto device = makeReadyDevice();
    TestInterface deviceInterface(device.get(), "test", nullptr);
    tStatus status;
    tSession* first = device->openSession(kNone, &deviceInterface, status);
    tSession* second = device->openSession(kNone, &deviceInterface, status);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->deviceInterface(), &deviceInterface);
    EXPECT_EQ(device->openSessionCount(), 2u);
    device->endSession(first);
    EXPECT_EQ(device->openSessionCount(), 1u);
    EXPECT_EQ(device->sessionsDestroyed.load(), 1);
    device->endSession(second);
    EXPECT_EQ(device->openSessionCount(), 0u);

    // From here on opening fails in two ways, first because the device offers no sessions, -52002,
    // then because memory runs out, -52000. Neither may leave a session counted, or a later
    // suspend for no open sessions would be refused.
    device->sessionsSupported = false;
    tStatus refused;
    EXPECT_EQ(device->openSession(kNone, &deviceInterface, refused), nullptr);
    EXPECT_EQ(refused.code, -52002);
    EXPECT_EQ(device->openSessionCount(), 0u);

    device->sessionsSupported = true;
    // Makes the next allocation fail, which is the one openSession needs.
    tokstub::failAllocation(1);
    tStatus noMemory;
    EXPECT_EQ(device->openSession(kNone, &deviceInterface, noMemory), nullptr);
    EXPECT_EQ(noMemory.code, -52000);
    EXPECT_EQ(device->openSessionCount(), 0u);
    remove(*device);
}

// endSession marks the session as closing and then waits for its references. Two are taken, so
// that the first release shows that the closer waits for a count of 0 and not just for any
// release.
TEST_F(DeviceCoreTest, CloseWaitsUntilTheSessionsLastReferenceIsReleased)
{
    auto device = makeReadyDevice();
    TestInterface deviceInterface(device.get(), "test", nullptr);
    tStatus status;
    tSession* session = device->openSession(kNone, &deviceInterface, status);
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(device->acquireIO(session, status, kWaitForever));
    ASSERT_TRUE(device->acquireIO(session, status, kWaitForever));

    AsyncCall closer([&] { device->endSession(session); });
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
    EXPECT_TRUE(session->isClosing());
    device->releaseIO(session);
    // Gives a closer that was woken too early time to finish, so that the check of done() can
    // catch it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(closer.done()) << "one reference is still held";
    EXPECT_EQ(device->sessionsDestroyed.load(), 0);
    device->releaseIO(session);
    closer.join();
    EXPECT_EQ(device->sessionsDestroyed.load(), 1);
    // The session is gone after the join, so the remaining checks read the device's counters and
    // no longer touch the session pointer.
    EXPECT_EQ(device->openSessionCount(), 0u);
    EXPECT_EQ(device->ioReferenceCount(), 0u);
    remove(*device);
}

// The releasing thread (an interrupt among others) is parked at its first spin-lock acquire
// inside releaseIO while the closer runs as far as it can: the closer must not be able to
// destroy the session, and the event the release signals, before the release is over.
// A closer that waits makes the last release count down under the session's lock and signal
// there: the session is not destroyed while that release is still on its way into the lock.
TEST_F(DeviceCoreTest, ALastReleaseRacingTheCloseIsOverBeforeTheSessionIsDestroyed)
{
    auto device = makeReadyDevice();
    TestInterface deviceInterface(device.get(), "test", nullptr);
    tStatus status;
    tSession* session = device->openSession(kNone, &deviceInterface, status);
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(device->acquireIO(session, status, kWaitForever));

    std::atomic<bool> closerDone{false};
    std::thread closer([&] {
        device->endSession(session);
        closerDone.store(true);
    });
    // The closer must already be waiting, since it is the waiter that sends the last release
    // through the lock where the hook can park it.
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
    // Stays at -1 if the hook never meets a spin lock, so the final comparison with 0 also proves
    // that the release took one.
    std::atomic<int> destroyedWhileParked{-1};
    std::thread releaser([&] {
        // Returning true keeps the hook armed for the next sync point, and false disarms it. It
        // thus parks the release at its first spin lock and lets later ones pass.
        tokstub::onSyncPoints([&](tokstub::SyncPoint point) {
            if (point != tokstub::SyncPoint::SpinLockAcquire) {
                return true;
            }
            // Give the closer every chance to run past a release it did not see.
            for (int i = 0; i < 1000; ++i) {
                std::this_thread::yield();
            }
            destroyedWhileParked.store(device->sessionsDestroyed.load());
            return false;
        });
        device->releaseIO(session);
    });
    releaser.join();
    closer.join();
    EXPECT_EQ(destroyedWhileParked.load(), 0);
    EXPECT_TRUE(closerDone.load());
    EXPECT_EQ(device->sessionsDestroyed.load(), 1);
    EXPECT_EQ(device->openSessionCount(), 0u);
    EXPECT_EQ(device->ioReferenceCount(), 0u);
    remove(*device);
}

// Nobody waits: the releases take no lock and signal nothing, and a drain that starts later
// still sees the count at 0 at once.
TEST_F(DeviceCoreTest, ReleasesWithoutAWaiterTakeNoLock)
{
    auto device = makeReadyDevice();
    TestInterface deviceInterface(device.get(), "test", nullptr);
    tStatus status;
    tSession* session = device->openSession(kNone, &deviceInterface, status);
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(device->acquireIO(session, status, kWaitForever));
    bool locked = false;
    // Notes the first spin lock taken and stays armed until then.
    tokstub::onSyncPoints([&](tokstub::SyncPoint point) {
        locked = locked || point == tokstub::SyncPoint::SpinLockAcquire;
        return !locked;
    });
    device->releaseIO(session);
    EXPECT_FALSE(locked);
    // The hook is still armed: the next spin lock is the drain's own.
    tStatus drained;
    device->waitForIODrained(false, drained, 0);
    EXPECT_EQ(drained.code, 0);
    // The drain has tripped the hook, which proves that it was working during the release and that
    // the earlier false was a real result.
    EXPECT_TRUE(locked);
    device->endSession(session);
    remove(*device);
}

// Four workers take and release references as fast as they can while the device is removed. Over
// 50 rounds the removal falls at varying points of that cycle, and none may leave a granted
// reference alive at the stop.
TEST_F(DeviceCoreTest, ReferencesRacingRemoveNeverOutliveTheDrain)
{
    for (int round = 0; round < 50; ++round) {
        auto device = makeReadyDevice();
        std::atomic<int> inFlight{0};
        std::atomic<int> inFlightAtStop{-1};
        // Copies the number of running workers at the moment of the stop. The initial -1 would
        // remain if the stop never ran, and the check for 0 would fail.
        device->duringStop = [&] { inFlightAtStop.store(inFlight.load()); };
        std::vector<std::thread> workers;
        for (int w = 0; w < 4; ++w) {
            workers.emplace_back([&] {
                for (;;) {
                    tStatus status;
                    // A closed gate is the workers' only way out: the endless time-out makes them
                    // wait through a suspended gate, and the removal then refuses them with
                    // -52022.
                    if (!device->acquireIO(nullptr, status, kWaitForever)) {
                        EXPECT_EQ(status.code, -52022);
                        return;
                    }
                    // Raised after the acquire and lowered before the release, so it is above 0
                    // only while a reference is held. A drain that waits for the references
                    // therefore also sees it at 0.
                    inFlight.fetch_add(1);
                    std::this_thread::yield();
                    inFlight.fetch_sub(1);
                    device->releaseIO(nullptr);
                }
            });
        }
        // Lets the workers get going, so that the removal meets them in the middle of their loop.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        EXPECT_TRUE(remove(*device));
        for (auto& worker : workers) {
            worker.join();
        }
        // No granted reference is left at the stop. A racing acquire may still show in the raw
        // count there: it counts before it sees the gate shut and takes its count back at once
        // without running anything, so the count is checked once the workers are gone.
        ASSERT_EQ(inFlightAtStop.load(), 0) << "round " << round;
        EXPECT_EQ(device->ioReferenceCount(), 0u);
    }
}

// ---- Asynchronous requests --------------------------------------------------------------------

class TestRequest : public tAsyncIO {
public:
    bool cancellable = true;
    int cancels = 0;
    int completions = 0;
    int startCallbacks = 0;
    void startCallback() override { ++startCallbacks; }
    // The answer decides what the device does next. After true it completes the request and drops
    // its reference; after false the request stays pending and keeps the reference.
    bool cancel() override
    {
        ++cancels;
        return cancellable;
    }
    void completeCallback(void* result) override
    {
        EXPECT_EQ(result, nullptr);
        ++completions;
    }
};

TEST_F(DeviceCoreTest, CloseCancelsTheSessionsRequestsAndAClosingSessionRefusesNewOnes)
{
    auto device = makeReadyDevice();
    TestInterface deviceInterface(device.get(), "test", nullptr);
    tStatus status;
    tSession* session = device->openSession(kNone, &deviceInterface, status);
    ASSERT_NE(session, nullptr);
    TestRequest requests[2];
    for (TestRequest& request : requests) {
        // Each started request takes a reference on the session and on the device, so two requests
        // give 2 on both.
        device->startAsyncIO(&request, session, status);
    }
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(requests[0].startCallbacks, 1);
    EXPECT_TRUE(requests[0].isPending());
    EXPECT_EQ(session->ioReferenceCount(), 2u);
    EXPECT_EQ(device->ioReferenceCount(), 2u);

    // Closing cancels the requests and marks the session but doesn't destroy it, which is why it
    // can still be read below and endSession is still needed.
    device->closeSession(tEventDescriptor{session});
    EXPECT_TRUE(session->isClosing());
    for (const TestRequest& request : requests) {
        EXPECT_EQ(request.completions, 1);
        EXPECT_FALSE(request.isPending());
    }
    EXPECT_EQ(session->ioReferenceCount(), 0u);
    TestRequest late;
    tStatus closing;
    device->startAsyncIO(&late, session, closing);
    // The gate is open, so this code comes from the closing session: -52009 and not -52022. The
    // refused request gets no start callback and holds no reference.
    EXPECT_EQ(closing.code, -52009);
    EXPECT_EQ(late.startCallbacks, 0);
    EXPECT_EQ(device->ioReferenceCount(), 0u);
    device->endSession(session);
    remove(*device);
}

TEST_F(DeviceCoreTest, RequestThatRefusesToCancelIsAskedOnceAndStaysPending)
{
    auto device = makeReadyDevice();
    TestRequest stubborn;
    stubborn.cancellable = false;
    tStatus status;
    device->startAsyncIO(&stubborn, nullptr, status);
    device->cancelAllAsyncIO();
    // The request was already asked by cancelAllAsyncIO, so this second attempt must not reach its
    // cancel again.
    device->cancelAsyncIO(&stubborn);
    EXPECT_EQ(stubborn.cancels, 1);
    EXPECT_TRUE(stubborn.isCancelRequested());
    EXPECT_TRUE(stubborn.isPending());
    EXPECT_EQ(stubborn.completions, 0);
    EXPECT_EQ(device->ioReferenceCount(), 1u);
    device->releaseIO(nullptr); // as the derived device would once it ends the request

    TestRequest refused;
    device->suspendGate();
    device->startAsyncIO(&refused, nullptr, status);
    EXPECT_EQ(status.code, -52022) << "no wait for a suspended gate";
    EXPECT_EQ(refused.startCallbacks, 0);
    EXPECT_EQ(device->ioReferenceCount(), 0u);
    remove(*device);
}

TEST_F(DeviceCoreTest, SuspendCancelsEveryPendingRequest)
{
    auto device = makeReadyDevice();
    TestRequest requests[3];
    tStatus status;
    for (TestRequest& request : requests) {
        device->startAsyncIO(&request, nullptr, status);
    }
    ASSERT_EQ(device->ioReferenceCount(), 3u);
    // Nobody but the device can end these requests here. If the removal didn't cancel them, their
    // three references would keep it waiting forever.
    EXPECT_TRUE(remove(*device));
    for (const TestRequest& request : requests) {
        EXPECT_EQ(request.completions, 1);
    }
    EXPECT_EQ(device->referencesAtStop.load(), 0u);
}

TEST_F(DeviceCoreTest, StateNames)
{
    const std::pair<uint32_t, const char*> names[] = {
        {0, "kPnPStateNotStarted"},
        {1, "kPnPStateReady"},
        {2, "kPnPStateIOSuspended"},
        {3, "kPnPStateSleep"},
        {4, "kPnPStateNotPresent"},
        {5, "invalid"},
        {7, "invalid"},
    };
    // The values 5 and 7 lie past the last state and must give a fixed text instead of reading
    // beyond the names.
    for (const auto& [state, name] : names) {
        EXPECT_STREQ(pnpStateName(state), name) << state;
    }
}

TEST_F(DeviceCoreTest, ConstructionWithoutSpinLocksIsOutOfMemory)
{
    // Fails the first, second and third spin lock in turn. The half-built device is destroyed at
    // the end of each round, so its destructor has to cope with the missing lock.
    for (uint64_t nth = 1; nth <= 3; ++nth) {
        tokstub::failSpinLockCreation(nth);
        tStatus status;
        TestDevice device(status);
        EXPECT_EQ(status.code, -52000) << "spin lock " << nth;
    }
}

} // namespace
