// TOK mutexes: an uncontended acquire and release are one compare-exchange each on the owner
// word; a contended acquire blocks on a condition variable.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "handleTable.h"
#include "standin.h"
#include "tokstub.h"

namespace tokstub {

namespace {

// A kernel mutex: not recursive, released only by its owner, destroyed only when free.
struct TokMutex {
    // The selfHandle value of the thread that holds the mutex, or 0 when it is free.
    std::atomic<uint64_t> owner{0};
    // Threads inside blockUntilFree. It lets a release with nobody waiting skip the lock and the
    // notification.
    std::atomic<uint32_t> waiters{0};
    std::mutex lock; // only for blocking and waking
    std::condition_variable freed;
    // Cache of mutexes already known to be rightly held before this one, so repeated acquires in
    // the same order skip the lookup of recorded pairs.
    detail::KnownPredecessors predecessors;

    // Runs when a slot is handed out again, before its new handle is published. Predecessors left
    // from the previous mutex would let an unchecked order pass as known.
    void reset()
    {
        owner.store(0, std::memory_order_relaxed);
        waiters.store(0, std::memory_order_relaxed);
        predecessors.clear();
    }
};

struct MutexState {
    std::mutex lock;
    uint64_t creations = 0;
    // Creations keep counting across resets; this remembers where the last one happened, so that
    // mutexCreations() can report the difference.
    uint64_t creationsAtReset = 0;
    uint64_t failAt = 0;
};

MutexState& mutexState()
{
    static MutexState state;
    return state;
}

detail::HandleTable<TokMutex>& mutexes()
{
    // The tag fills only the top 16 bits, because generation and index are ORed into the 48 below.
    // The table is not deleted, so mutexes stay usable during static destruction.
    static auto* table = new detail::HandleTable<TokMutex>(0x7A4D000000000000ull);
    return *table;
}

TokMutex* find(uint64_t handle, const char* operation)
{
    TokMutex* mutex = mutexes().find(handle);
    if (mutex == nullptr) {
        detail::misuse(std::string(operation) + " of an unknown mutex handle");
    }
    return mutex;
}

std::atomic<uint64_t> gAcquisitions{0};

void blockUntilFree(TokMutex* mutex, uint64_t self)
{
    // Announced before the first exchange. If it came after a failed one, a release in between
    // could see no waiters and leave this thread asleep.
    mutex->waiters.fetch_add(1);
    // Held from the exchange until wait lets go of it. The release notifies under the same lock,
    // so its wakeup cannot fall between a failed exchange and the wait.
    std::unique_lock<std::mutex> guard(mutex->lock);
    detail::blockedEnter();
    uint64_t expected = 0;
    while (!mutex->owner.compare_exchange_strong(expected, self)) {
        mutex->freed.wait(guard);
        // A failed exchange writes the current owner into expected. Without this line the next try
        // would compare against that owner and take a mutex that is still held.
        expected = 0;
    }
    detail::blockedLeave();
    mutex->waiters.fetch_sub(1);
}

} // namespace

uint64_t mutexAcquisitions()
{
    return gAcquisitions.load();
}

uint64_t mutexCreations()
{
    std::lock_guard<std::mutex> guard(mutexState().lock);
    return mutexState().creations - mutexState().creationsAtReset;
}

void failMutexCreation(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(mutexState().lock);
    // After 7 creations, nth 2 sets 9. The total is used rather than the count since the reset,
    // because creation compares against the total.
    mutexState().failAt = nth == 0 ? 0 : mutexState().creations + nth;
}

namespace detail {

void resetMutexes()
{
    std::lock_guard<std::mutex> guard(mutexState().lock);
    mutexState().failAt = 0;
    mutexState().creationsAtReset = mutexState().creations;
    gAcquisitions.store(0);
}

const ResetRegistration kResetMutexes(&resetMutexes);

} // namespace detail

} // namespace tokstub

extern "C" {

uint64_t nZQTOK150_createMutex(void)
{
    auto& state = tokstub::mutexState();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        // The number is used up even when the creation fails, and the failure comes before a slot
        // or resource count is taken.
        if (++state.creations == state.failAt) {
            return 0;
        }
    }
    uint64_t handle = 0;
    if (tokstub::mutexes().create(handle) == nullptr) {
        tokstub::detail::misuse("nZQTOK150_createMutex: the stand-in's mutex table is full");
    }
    tokstub::countResource("mutex", 1);
    tokstub::detail::lockOrderCreated(handle);
    return handle;
}

void nZQTOK150_acquireMutex(uint64_t handle)
{
    tokstub::detail::syncPoint(tokstub::SyncPoint::MutexAcquire);
    tokstub::detail::checkMaySleep("nZQTOK150_acquireMutex");
    tokstub::TokMutex* mutex = tokstub::find(handle, "nZQTOK150_acquireMutex");
    uint64_t self = tokstub::detail::selfHandle(tokstub::detail::threadContext());
    // A relaxed read is enough: only this thread stores its own handle here, so it cannot see that
    // value unless it really holds the mutex.
    if (mutex->owner.load(std::memory_order_relaxed) == self) {
        tokstub::detail::misuse("nZQTOK150_acquireMutex by its owner: a kernel would deadlock");
    }
    // Checked before blocking, so that an inversion is reported rather than a deadlock.
    tokstub::detail::lockOrderBeforeAcquire(handle, mutex->predecessors);
    uint64_t expected = 0;
    // Succeeds only on a free mutex. The acquire order makes the previous holder's writes visible
    // to this thread.
    if (!mutex->owner.compare_exchange_strong(expected, self, std::memory_order_acquire)) {
        tokstub::blockUntilFree(mutex, self);
    }
    tokstub::detail::lockOrderAcquired(handle);
    tokstub::gAcquisitions.fetch_add(1, std::memory_order_relaxed);
}

void nZQTOK150_releaseMutex(uint64_t handle)
{
    tokstub::TokMutex* mutex = tokstub::find(handle, "nZQTOK150_releaseMutex");
    uint64_t self = tokstub::detail::selfHandle(tokstub::detail::threadContext());
    if (mutex->owner.load(std::memory_order_relaxed) != self) {
        tokstub::detail::misuse("nZQTOK150_releaseMutex by a thread that does not hold it");
    }
    tokstub::detail::lockOrderReleased(handle);
    // Sequentially consistent with the waiter's count: either the release sees the waiter, or
    // the waiter's exchange sees the release.
    mutex->owner.store(0);
    if (mutex->waiters.load() != 0) {
        // Taking the lock waits until a thread that just failed its exchange is really asleep. One
        // wakeup is enough, as only one thread can become owner.
        std::lock_guard<std::mutex> guard(mutex->lock);
        mutex->freed.notify_one();
    }
}

void nZQTOK150_destroyMutex(uint64_t handle)
{
    tokstub::TokMutex* mutex = tokstub::find(handle, "nZQTOK150_destroyMutex");
    if (mutex->owner.load() != 0) {
        tokstub::detail::misuse("nZQTOK150_destroyMutex of a mutex that is held");
    }
    // The lookup above and this call are separate steps, so another thread may have destroyed the
    // handle in between; the table then returns false.
    if (!tokstub::mutexes().destroy(handle)) {
        tokstub::detail::misuse("nZQTOK150_destroyMutex of an unknown mutex handle");
    }
    // Drops the recorded pairs of this handle, so the validator does not keep growing with mutexes
    // that are gone.
    tokstub::detail::lockOrderDestroyed(handle);
    tokstub::countResource("mutex", -1);
}

} // extern "C"
