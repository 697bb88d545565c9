// Single-use events in caller storage, their time-out callbacks on the one clock, and pending
// signals that end interruptible waits.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <unordered_set>

#include "standin.h"
#include "tokstub.h"

namespace tokstub {

namespace {

// The storage holds a tag and two flags; it is read and written only under its shard's mutex,
// so a releasing thread is done with the storage before the waiter can see the release.
constexpr uint64_t kTag = 0x5A51E5E700000000ull;
// The upper 32 bits hold the tag and the lower bits the flags, so a word with both flags set,
// 0x5A51E5E700000003, still passes the tag check.
constexpr uint64_t kTagMask = 0xFFFFFFFF00000000ull;
constexpr uint64_t kReleased = 1;
constexpr uint64_t kWaited = 2;

// Events that map to the same shard share its mutex and condition variable, so a waiter may be
// woken for another event and must test its own condition again.
struct Shard {
    std::mutex lock;
    std::condition_variable changed;
};
constexpr size_t kShards = 64;

std::array<Shard, kShards>& shards()
{
    // Never deleted, so the shards stay usable while other statics are destroyed at exit.
    static auto* all = new std::array<Shard, kShards>;
    return *all;
}

Shard& shardOf(const nZQTOK_tSingleUseEvent* event)
{
    // Addresses 16 bytes apart fall in neighbouring shards: 0x1000 gives 0 and 0x1010 gives 1,
    // while 0x1400 gives 0 again. A null event also maps to shard 0, so the caller can lock first
    // and let checkTag() report it.
    return shards()[(reinterpret_cast<uintptr_t>(event) >> 4) % kShards];
}

struct SignalState {
    std::mutex lock;
    std::unordered_set<uint64_t> pending;
};

SignalState& signals()
{
    static auto* state = new SignalState;
    return *state;
}

uint64_t& word(nZQTOK_tSingleUseEvent* event)
{
    return event->opaque[0];
}

// The caller holds the event's shard lock. Null is tested before the word is read.
void checkTag(nZQTOK_tSingleUseEvent* event, const char* operation)
{
    if (event == nullptr || (word(event) & kTagMask) != kTag) {
        std::ostringstream message;
        message << operation << " of a single-use event at " << event
                << " that was never initialised";
        detail::misuse(message.str());
    }
}

void wakeEveryShard()
{
    for (Shard& shard : shards()) {
        // Taking each lock closes the gap between a waiter's test of its condition and its sleep;
        // without it, a signal arriving there could be missed.
        std::lock_guard<std::mutex> guard(shard.lock);
        shard.changed.notify_all();
    }
}

enum class Wait { Forever, Timed };

// Marks the event as waited on, then blocks until it is released or, if interruptible, until a
// signal is pending for this thread. A time-out only runs the callback; it does not end the wait.
int32_t waitFor(nZQTOK_tSingleUseEvent* event, Wait kind, bool interruptible, uint32_t milliseconds,
                nZQTOK_tTimeoutRecord* record, const char* operation)
{
    detail::syncPoint(SyncPoint::EventWait);
    detail::checkMaySleep(operation);
    if (kind == Wait::Timed && (record == nullptr || record->callback == nullptr)) {
        detail::misuse(std::string(operation) + " without a time-out callback");
    }
    uint64_t self = nZQTOK100_getThreadHandle();
    Shard& shard = shardOf(event);
    std::unique_lock<std::mutex> guard(shard.lock);
    checkTag(event, operation);
    if ((word(event) & kWaited) != 0) {
        detail::misuse(std::string(operation) + " of a single-use event that was waited on before");
    }
    // Set before blocking and not cleared afterwards, so an interrupted wait uses the event up as
    // well.
    word(event) |= kWaited;
    auto released = [event] { return (word(event) & kReleased) != 0; };
    // signalPending() takes the signal lock while the shard lock is held. The order is shard
    // first, then signals, so nothing may take a shard lock while holding the signal lock.
    auto done = [&] { return released() || (interruptible && detail::signalPending(self)); };

    detail::blockedEnter();
    if (kind == Wait::Timed) {
        // Worked out in 64 bits, since 5000 ms is already 5,000,000,000 ns, more than 32 bits can
        // hold.
        uint64_t deadline =
            detail::clock::nowNs() + static_cast<uint64_t>(milliseconds) * 1000000ull;
        if (!detail::clock::waitUntil(shard.changed, guard, deadline, done)) {
            // The time-out passed first: the callback runs at timer level, without the shard.
            guard.unlock();
            {
                detail::InterruptContext timer;
                record->callback(record->argument);
            }
            guard.lock();
        }
    }
    // After a time-out this waits on for a release or signal. If the condition already holds, it
    // returns at once.
    shard.changed.wait(guard, done);
    detail::blockedLeave();
    // A release wins over a signal when both are present.
    return released() ? static_cast<int32_t>(kTOKSuccess) : static_cast<int32_t>(kTOKInterrupted);
}

} // namespace

// The signal stays pending until it is cleared, so a later interruptible wait by this thread ends
// at once unless its event is already released. The signal lock is dropped before the shards are
// woken, to keep the lock order.
void signalThread(uint64_t thread)
{
    {
        std::lock_guard<std::mutex> guard(signals().lock);
        signals().pending.insert(thread);
    }
    wakeEveryShard();
}

void clearSignal(uint64_t thread)
{
    std::lock_guard<std::mutex> guard(signals().lock);
    signals().pending.erase(thread);
}

namespace detail {

bool signalPending(uint64_t thread)
{
    std::lock_guard<std::mutex> guard(signals().lock);
    return signals().pending.count(thread) != 0;
}

// No waiter needs waking, as removing signals cannot make a wait's condition true.
void resetSignals()
{
    std::lock_guard<std::mutex> guard(signals().lock);
    signals().pending.clear();
}

const ResetRegistration kResetSignals(&resetSignals);

} // namespace detail

} // namespace tokstub

extern "C" {

void nZQTOK100_initializeSingleUseEvent(nZQTOK_tSingleUseEvent* event)
{
    if (event == nullptr) {
        tokstub::detail::misuse("nZQTOK100_initializeSingleUseEvent without storage");
    }
    // Writing the whole word drops both flags, so storage that was used before can serve for a new
    // wait.
    std::lock_guard<std::mutex> guard(tokstub::shardOf(event).lock);
    event->opaque[0] = tokstub::kTag;
    event->opaque[1] = 0;
}

void nZQTOK100_releaseSingleUseEvent(nZQTOK_tSingleUseEvent* event)
{
    tokstub::Shard& shard = tokstub::shardOf(event);
    std::lock_guard<std::mutex> guard(shard.lock);
    tokstub::checkTag(event, "nZQTOK100_releaseSingleUseEvent");
    if ((tokstub::word(event) & tokstub::kReleased) != 0) {
        tokstub::detail::misuse("nZQTOK100_releaseSingleUseEvent of a single-use event that was "
                                "released before");
    }
    tokstub::word(event) |= tokstub::kReleased;
    // Wakes all, since a single wake-up could go to a waiter for another event in this shard. The
    // event's own waiter cannot return until the guard lets go.
    shard.changed.notify_all();
}

void nZQTOK100_waitForSingleUseEvent(nZQTOK_tSingleUseEvent* event)
{
    // The result can be dropped: without interruption, only a release ends the wait.
    tokstub::waitFor(event, tokstub::Wait::Forever, false, 0, nullptr,
                     "nZQTOK100_waitForSingleUseEvent");
}

int32_t nZQTOK100_waitForSingleUseEventInterruptible(nZQTOK_tSingleUseEvent* event)
{
    return tokstub::waitFor(event, tokstub::Wait::Forever, true, 0, nullptr,
                            "nZQTOK100_waitForSingleUseEventInterruptible");
}

void nZQTOK100_waitForSingleUseEventTimeout(nZQTOK_tSingleUseEvent* event, uint32_t milliseconds,
                                            nZQTOK_tTimeoutRecord* record)
{
    tokstub::waitFor(event, tokstub::Wait::Timed, false, milliseconds, record,
                     "nZQTOK100_waitForSingleUseEventTimeout");
}

int32_t nZQTOK100_waitForSingleUseEventTimeoutInterruptible(nZQTOK_tSingleUseEvent* event,
                                                            uint32_t milliseconds,
                                                            nZQTOK_tTimeoutRecord* record)
{
    return tokstub::waitFor(event, tokstub::Wait::Timed, true, milliseconds, record,
                            "nZQTOK100_waitForSingleUseEventTimeoutInterruptible");
}

} // extern "C"
