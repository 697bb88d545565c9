// The stand-in punishes what a kernel would: lock-order inversions, sleeping under a spin lock
// or at interrupt level, and misuse of mutexes, spin locks, single-use events, threads and
// properties.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "fixture.h"
#include "tok.h"
#include "tokstub.h"

namespace {

class StandInCheckTest : public TokTest {};

// Owns three TOK mutexes for one scope. Destroying a held mutex aborts, so whoever takes them must
// release them before the scope ends.
struct Mutexes {
    Mutexes()
    {
        for (uint64_t& handle : handles) {
            handle = nZQTOK150_createMutex();
        }
    }
    ~Mutexes()
    {
        for (uint64_t handle : handles) {
            nZQTOK150_destroyMutex(handle);
        }
    }
    uint64_t handles[3];
};

// Takes all the mutexes before it releases any, so each is acquired while the earlier ones are
// held. With {a, b, c} the stub sees a before b, a before c and b before c.
void takeInOrder(std::initializer_list<uint64_t> order)
{
    for (uint64_t handle : order) {
        nZQTOK150_acquireMutex(handle);
    }
    for (uint64_t handle : order) {
        nZQTOK150_releaseMutex(handle);
    }
}

TEST_F(StandInCheckTest, ConsistentLockOrderOnManyThreadsPasses)
{
    Mutexes m;
    uint64_t a = m.handles[0], b = m.handles[1], c = m.handles[2];
    for (int round = 0; round < 3; ++round) {
        // The two threads may overlap, but both follow a, b, c; leaving out b in the second still
        // agrees with that order.
        std::thread first([&] { takeInOrder({a, b, c}); });
        std::thread second([&] { takeInOrder({a, c}); });
        first.join();
        second.join();
        takeInOrder({b, c});
        takeInOrder({c}); // alone, any order is fine
        takeInOrder({a});
    }
    // Released out of order is no inversion either.
    nZQTOK150_acquireMutex(a);
    // Taking b under a fits the order seen so far, and a is then released while b is still held.
    nZQTOK150_acquireMutex(b);
    nZQTOK150_releaseMutex(a);
    nZQTOK150_releaseMutex(b);
}

TEST_F(StandInCheckTest, FirstInversionAbortsNamingBothMutexes)
{
    // The handles in the message vary, so the pattern accepts any two numbers.
    const char* kInversion =
        "lock order inversion: TOK mutex [0-9]+ is taken while holding TOK mutex [0-9]+";
    // One thread is enough: it takes 0 then 1, releases both, then takes 1 then 0. Nothing
    // deadlocks here, so the abort must come from the remembered order alone.
    EXPECT_DEATH(
        {
            Mutexes m;
            takeInOrder({m.handles[0], m.handles[1]});
            takeInOrder({m.handles[1], m.handles[0]});
        },
        kInversion);
    // The first thread is joined before the second starts, so they never compete. The order 0, 1,
    // 2 must be remembered across threads for taking 0 under 2 to count as an inversion.
    EXPECT_DEATH(
        {
            Mutexes m;
            std::thread([&] { takeInOrder({m.handles[0], m.handles[1], m.handles[2]}); }).join();
            std::thread([&] { takeInOrder({m.handles[2], m.handles[0]}); }).join();
        },
        kInversion);
}

TEST_F(StandInCheckTest, DestroyedMutexTakesItsOrderAlong)
{
    uint64_t a = nZQTOK150_createMutex();
    uint64_t b = nZQTOK150_createMutex();
    takeInOrder({a, b});
    // Destroying both mutexes must drop the remembered order of a before b.
    nZQTOK150_destroyMutex(a);
    nZQTOK150_destroyMutex(b);
    uint64_t c = nZQTOK150_createMutex();
    uint64_t d = nZQTOK150_createMutex();
    // The new mutexes may occupy the slots of the old ones. If the order were still tied to those
    // slots, taking d before c could look like b before a and abort.
    takeInOrder({d, c});
    nZQTOK150_destroyMutex(c);
    nZQTOK150_destroyMutex(d);
}

// Each call that may sleep, in each context that must not.
TEST_F(StandInCheckTest, NothingMaySleepUnderASpinLockOrAtInterruptLevel)
{
    struct Call {
        // Must be spelled exactly as the function reports itself, because the expected message is
        // built as this name, a space and the text of the context.
        const char* name;
        std::function<void()> call;
    };
    const Call calls[] = {
        {"nZQTOK150_acquireMutex",
         [] {
             uint64_t mutex = nZQTOK150_createMutex();
             nZQTOK150_acquireMutex(mutex);
         }},
        {"nZQTOK100_waitForSingleUseEvent",
         [] {
             // The event is released already, so this wait would return at once. The check has to
             // fire because the call may sleep, not because it does.
             nZQTOK_tSingleUseEvent event;
             nZQTOK100_initializeSingleUseEvent(&event);
             nZQTOK100_releaseSingleUseEvent(&event);
             nZQTOK100_waitForSingleUseEvent(&event);
         }},
        {"nZQTOK100_waitForSingleUseEventTimeoutInterruptible",
         [] {
             nZQTOK_tSingleUseEvent event;
             nZQTOK100_initializeSingleUseEvent(&event);
             nZQTOK100_releaseSingleUseEvent(&event);
             // The callback does nothing and the event is released before the wait, so neither the
             // time-out nor a signal is needed for the call to end.
             nZQTOK_tTimeoutRecord record{[](void*) {}, nullptr};
             nZQTOK100_waitForSingleUseEventTimeoutInterruptible(&event, 1, &record);
         }},
        {"nZQTOK250_sleepTimeout", [] { nZQTOK250_sleepTimeout(0); }},
        {"nZQTOK200_yield", [] { nZQTOK200_yield(); }},
        {"nZQTOK200_joinThread",
         [] {
             // This record was never started, which is an error of its own; the expected message
             // shows that the sleep check comes before the record is looked at.
             nZQTOK_tThreadRecord record{[](void*) -> int32_t { return 0; }, nullptr, 0};
             nZQTOK200_joinThread(&record);
         }},
        {"nZQTOK250_createNamedThread",
         [] {
             nZQTOK_tThreadRecord record{[](void*) -> int32_t { return 0; }, nullptr, 0};
             nZQTOK250_createNamedThread(&record, "t", 0);
         }},
    };
    // Each run function enters its context and makes the call while still inside it. Nothing is
    // released or left afterwards, because the call is expected to end the process.
    struct Context {
        const char* name;
        const char* expected;
        std::function<void(const std::function<void()>&)> run;
    };
    const Context contexts[] = {
        {"interrupt-level spin lock", "may sleep, but the thread holds spin lock",
         [](const std::function<void()>& call) {
             uint64_t lock = nZQTOK100_createSpinLock();
             nZQTOK110_acquireSpinLockInterrupt(lock);
             call();
         }},
        {"DPC-level spin lock", "may sleep, but the thread holds spin lock",
         [](const std::function<void()>& call) {
             uint64_t lock = nZQTOK100_createSpinLock();
             nZQTOK100_acquireSpinLockDPC(lock);
             call();
         }},
        {"interrupt context", "may sleep, but the thread runs at interrupt level",
         [](const std::function<void()>& call) {
             // Stays open until the lambda returns, so the call runs inside it.
             tokstub::detail::InterruptContext context;
             call();
         }},
        {"a DPC", "may sleep, but the thread runs a DPC",
         [](const std::function<void()>& call) {
             // A DPC routine receives a single void pointer, so it gets the address of the call
             // and casts it back. The pointer stays valid because runDPCs runs the routine before
             // this lambda returns.
             auto run = [](void* what) { (*static_cast<const std::function<void()>*>(what))(); };
             uint64_t dpc = tokstub::createDPC(run, const_cast<std::function<void()>*>(&call));
             nZQTOK100_scheduleDPC(dpc);
             tokstub::runDPCs();
         }},
    };
    // Seven calls in four contexts make 28 deaths; the trace names the pair that failed.
    for (const Context& context : contexts) {
        for (const Call& call : calls) {
            SCOPED_TRACE(std::string(call.name) + " with " + context.name);
            // Each pair dies in a child process, so locks left held there do not reach the next
            // pair.
            EXPECT_DEATH(context.run(call.call), std::string(call.name) + " " + context.expected);
        }
    }
}

// A hook sees each kind of point of its own thread, before the point acts: a thread stopped at
// its mutex acquire has not taken the mutex, so another takes it meanwhile without blocking.
TEST_F(StandInCheckTest, SyncPointHooksSeeEachPointOfTheirThreadBeforeItActs)
{
    uint64_t mutex = nZQTOK150_createMutex();
    uint64_t spin = nZQTOK100_createSpinLock();
    // Needs no lock: only the worker's hook writes it, and the test reads it after the join.
    std::vector<tokstub::SyncPoint> seen;
    std::atomic<bool> stopped{false};
    std::atomic<bool> go{false};
    std::thread worker([&] {
        // Installed from inside the worker, because a hook sees the points of the thread that set
        // it.
        tokstub::onSyncPoints([&](tokstub::SyncPoint point) {
            seen.push_back(point);
            // Holds the worker at its first point only; the later points are recorded without
            // stopping.
            if (seen.size() == 1) {
                stopped.store(true);
                while (!go.load()) {
                    std::this_thread::yield();
                }
            }
            // Returns true at points one to three and false at the fourth, which removes the hook.
            return seen.size() < 4;
        });
        nZQTOK150_acquireMutex(mutex);
        nZQTOK150_releaseMutex(mutex);
        nZQTOK100_acquireSpinLockDPC(spin);
        nZQTOK100_releaseSpinLockDPC(spin);
        nZQTOK250_sleepTimeout(10);
        nZQTOK_tSingleUseEvent event;
        nZQTOK100_initializeSingleUseEvent(&event);
        // Released in advance so that the wait below returns by itself. Releasing an event is not
        // a point, just as releasing a mutex or a spin lock is not.
        nZQTOK100_releaseSingleUseEvent(&event);
        nZQTOK100_waitForSingleUseEvent(&event);
        // The hook gave itself up at the fourth point: this acquire is no longer seen.
        nZQTOK150_acquireMutex(mutex);
        nZQTOK150_releaseMutex(mutex);
    });
    // Until the worker has stopped at its acquire, the main thread could take the mutex simply by
    // being first, which would prove nothing.
    while (!stopped.load()) {
        std::this_thread::yield();
    }
    // If the stopped worker already held the mutex, this would block forever, since the worker
    // waits for the go that follows.
    nZQTOK150_acquireMutex(mutex);
    nZQTOK150_releaseMutex(mutex);
    go.store(true);
    worker.join();
    // Points of other threads are not the worker's.
    const std::vector<tokstub::SyncPoint> expected = {
        tokstub::SyncPoint::MutexAcquire, tokstub::SyncPoint::SpinLockAcquire,
        tokstub::SyncPoint::Sleep, tokstub::SyncPoint::EventWait};
    // Four entries although the worker passes a fifth point, its last mutex acquire. The main
    // thread's own acquire is missing too, as it belongs to another thread.
    EXPECT_EQ(seen, expected);
    nZQTOK100_destroySpinLock(spin);
    nZQTOK150_destroyMutex(mutex);
}

TEST_F(StandInCheckTest, MisuseOfLocksEventsThreadsAndPropertiesAborts)
{
    // The misuse runs in a child process that must abort, and the expected text is a part of its
    // message. Each body makes valid calls up to its last step, so that only that step can be the
    // cause.
    struct Case {
        const char* name;
        std::function<void()> misuse;
        const char* expected;
    };
    const Case cases[] = {
        {"mutex re-acquired by its owner",
         [] {
             uint64_t m = nZQTOK150_createMutex();
             nZQTOK150_acquireMutex(m);
             nZQTOK150_acquireMutex(m);
         },
         "by its owner"},
        {"mutex released by another thread",
         [] {
             uint64_t m = nZQTOK150_createMutex();
             nZQTOK150_acquireMutex(m);
             // The abort on the second thread ends the whole process; the join keeps the statement
             // from finishing before that happens.
             std::thread([m] { nZQTOK150_releaseMutex(m); }).join();
         },
         "does not hold it"},
        {"handle of a destroyed mutex whose slot holds a new one",
         [] {
             uint64_t old = nZQTOK150_createMutex();
             nZQTOK150_destroyMutex(old);
             // Refills the freed slot, so a check that looked only at whether the slot is in use
             // would accept the old handle.
             uint64_t fresh = nZQTOK150_createMutex();
             (void)fresh;
             nZQTOK150_acquireMutex(old);
         },
         "unknown mutex handle"},
        {"handle of a destroyed spin lock whose slot holds a new one",
         [] {
             uint64_t old = nZQTOK100_createSpinLock();
             nZQTOK100_destroySpinLock(old);
             // Spin locks are held to the same rule as mutexes: the old handle stays unknown even
             // when a new lock has its slot.
             uint64_t fresh = nZQTOK100_createSpinLock();
             (void)fresh;
             nZQTOK100_acquireSpinLockDPC(old);
         },
         "unknown spin lock"},
        {"mutex handle given as a spin lock",
         [] {
             // The handle is live, but as a mutex; the two kinds must not be interchangeable.
             uint64_t m = nZQTOK150_createMutex();
             nZQTOK100_acquireSpinLockDPC(m);
         },
         "unknown spin lock"},
        {"mutex destroyed while held",
         [] {
             uint64_t m = nZQTOK150_createMutex();
             nZQTOK150_acquireMutex(m);
             nZQTOK150_destroyMutex(m);
         },
         "that is held"},
        {"spin lock taken again by its holder",
         [] {
             uint64_t s = nZQTOK100_createSpinLock();
             nZQTOK110_acquireSpinLockInterrupt(s);
             nZQTOK110_acquireSpinLockInterrupt(s);
         },
         "by the thread that holds it"},
        {"spin lock released by another thread",
         [] {
             uint64_t s = nZQTOK100_createSpinLock();
             uint64_t saved = nZQTOK110_acquireSpinLockInterrupt(s);
             // Passes the state that the acquire returned, so the thread is the only thing wrong
             // with this release.
             std::thread([s, saved] { nZQTOK110_releaseSpinLockInterrupt(s, saved); }).join();
         },
         "does not hold it"},
        {"spin lock released with another interrupt state",
         [] {
             uint64_t s = nZQTOK100_createSpinLock();
             uint64_t saved = nZQTOK110_acquireSpinLockInterrupt(s);
             // One more than the saved state is sure to differ from it, whatever value the acquire
             // returned.
             nZQTOK110_releaseSpinLockInterrupt(s, saved + 1);
         },
         "interrupt state that its acquire did not return"},
        {"spin lock released at the other level",
         [] {
             uint64_t s = nZQTOK100_createSpinLock();
             nZQTOK100_acquireSpinLockDPC(s);
             // The DPC-level acquire returns no interrupt state, so a 0 is passed; the message
             // expected is the one about the level, not the one about the state.
             nZQTOK110_releaseSpinLockInterrupt(s, 0);
         },
         "taken at the other level"},
        {"DPC-level lock at interrupt level",
         [] {
             // Created before the interrupt context opens, so the acquire is the only call made at
             // that level.
             uint64_t s = nZQTOK100_createSpinLock();
             tokstub::detail::InterruptContext context;
             nZQTOK100_acquireSpinLockDPC(s);
         },
         "at interrupt level"},
        {"spin lock destroyed while held",
         [] {
             uint64_t s = nZQTOK100_createSpinLock();
             nZQTOK100_acquireSpinLockDPC(s);
             nZQTOK100_destroySpinLock(s);
         },
         "while it is held"},
        {"unknown spin lock", [] { nZQTOK100_acquireSpinLockDPC(0); }, "unknown spin lock"},
        {"single-use event released twice",
         [] {
             nZQTOK_tSingleUseEvent event;
             nZQTOK100_initializeSingleUseEvent(&event);
             nZQTOK100_releaseSingleUseEvent(&event);
             nZQTOK100_releaseSingleUseEvent(&event);
         },
         "released before"},
        {"single-use event waited on twice",
         [] {
             nZQTOK_tSingleUseEvent event;
             nZQTOK100_initializeSingleUseEvent(&event);
             // Released first so that the first wait returns; otherwise the test would hang before
             // it reached the second.
             nZQTOK100_releaseSingleUseEvent(&event);
             nZQTOK100_waitForSingleUseEvent(&event);
             nZQTOK100_waitForSingleUseEvent(&event);
         },
         "waited on before"},
        {"single-use event never initialised",
         [] {
             // The braces zero the event, so the missing initialisation shows as a fixed state and
             // not as whatever was on the stack.
             nZQTOK_tSingleUseEvent event{};
             nZQTOK100_releaseSingleUseEvent(&event);
         },
         "never initialised"},
        {"thread joined twice",
         [] {
             nZQTOK_tThreadRecord record{[](void*) -> int32_t { return 0; }, nullptr, 0};
             nZQTOK250_createNamedThread(&record, "t", 0);
             // The first join is valid and uses up the record, so the second must be refused even
             // though the thread did exist.
             nZQTOK200_joinThread(&record);
             nZQTOK200_joinThread(&record);
         },
         "unknown or joined already"},
        {"thread ends holding a mutex",
         [] {
             // Static because the thread routine is a plain function pointer: a lambda that
             // converts to one cannot capture a local variable.
             static uint64_t m = nZQTOK150_createMutex();
             nZQTOK_tThreadRecord record{[](void*) -> int32_t {
                                             nZQTOK150_acquireMutex(m);
                                             return 0;
                                         },
                                         nullptr, 0};
             nZQTOK250_createNamedThread(&record, "holder", 0);
             // Waits for the thread to end, which is when the held mutex is noticed.
             nZQTOK200_joinThread(&record);
         },
         "ended while holding"},
        {"property unregistered twice",
         [] {
             uint32_t value = 1;
             // The last argument is the size of the value in bytes, here that of a uint32_t.
             uint64_t p = nZQTOK200_registerProperty(0, 1, "p", &value, 4);
             nZQTOK200_unregisterProperty(p);
             nZQTOK200_unregisterProperty(p);
         },
         "unknown or unregistered already"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(c.misuse(), c.expected);
    }
}

TEST_F(StandInCheckTest, PropertyStoreKeysByKindOwnerAndName)
{
    uint32_t one = 1;
    uint32_t pci = 0x20706369;
    // This property and the next differ only in their kind: owner 7 and the name are the same, yet
    // both must be accepted.
    uint64_t device = nZQTOK200_registerProperty(kTOKPropertyKindDevice, 7, "busType", &one, 4);
    uint64_t bus = nZQTOK200_registerProperty(kTOKPropertyKindBus, 7, "busType", &pci, 4);
    EXPECT_NE(device, 0u);
    EXPECT_NE(bus, 0u);
    // Repeating all three parts of the key is refused with handle 0, and the store keeps its two
    // entries.
    EXPECT_EQ(nZQTOK200_registerProperty(kTOKPropertyKindBus, 7, "busType", &pci, 4), 0u)
        << "the same kind, owner and name twice";
    auto live = tokstub::properties();
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0].value, (std::vector<uint8_t>{1, 0, 0, 0}));
    // The value is stored as raw bytes, lowest first: 0x20706369 becomes 69 63 70 20.
    EXPECT_EQ(live[1].value, (std::vector<uint8_t>{0x69, 0x63, 0x70, 0x20}));
    // Handle 0, which a refused registration returns, may be unregistered without an abort. The
    // call is still logged, so it comes first in the list below.
    nZQTOK200_unregisterProperty(0);
    nZQTOK200_unregisterProperty(bus);
    nZQTOK200_unregisterProperty(device);
    EXPECT_EQ(tokstub::propertyUnregistrations(), (std::vector<uint64_t>{0, bus, device}));
}

} // namespace
