// Synchronisation-point hooks: a test stops a thread at one of its lock acquisitions, waits or
// sleeps and lets another run meanwhile.
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "standin.h"
#include "tokstub.h"

namespace tokstub {

namespace {

// A hook runs as a copy taken under the lock, so the table may change while it runs; the
// serial tells whether the hook that gave itself up is still the thread's.
struct Hook {
    SyncPointHook run;
    uint64_t serial = 0;
};
struct HookState {
    std::mutex lock;
    std::unordered_map<uint64_t, Hook> hooks; // by thread handle
    uint64_t nextSerial = 1;
};

HookState& hookState()
{
    static auto* state = new HookState;
    return *state;
}

// How many hooks are set: the points of threads without one cost one relaxed load.
std::atomic<size_t> gHooks{0};

void setHook(uint64_t thread, SyncPointHook hook)
{
    auto& state = hookState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (hook) {
        state.hooks[thread] = Hook{std::move(hook), state.nextSerial++};
    } else {
        state.hooks.erase(thread);
    }
    gHooks.store(state.hooks.size());
}

} // namespace

void onSyncPoints(SyncPointHook hook)
{
    setHook(nZQTOK100_getThreadHandle(), std::move(hook));
}

void onSyncPoints(uint64_t threadHandle, SyncPointHook hook)
{
    setHook(threadHandle, std::move(hook));
}

const char* syncPointName(SyncPoint point)
{
    switch (point) {
    case SyncPoint::MutexAcquire:
        return "mutex acquire";
    case SyncPoint::SpinLockAcquire:
        return "spin-lock acquire";
    case SyncPoint::EventWait:
        return "event wait";
    case SyncPoint::Sleep:
        return "sleep";
    }
    return "?";
}

namespace detail {

void syncPointSlow(SyncPoint point)
{
    // What a hook itself does is no point of the thread's.
    thread_local bool tInHook = false;
    if (tInHook) {
        return;
    }
    uint64_t self = nZQTOK100_getThreadHandle();
    Hook hook;
    {
        auto& state = hookState();
        std::lock_guard<std::mutex> guard(state.lock);
        auto found = state.hooks.find(self);
        if (found == state.hooks.end()) {
            return;
        }
        hook = found->second;
    }
    // The hook runs without the table's lock: it may stop the thread for as long as it likes.
    tInHook = true;
    bool keep = hook.run(point);
    tInHook = false;
    if (!keep) {
        auto& state = hookState();
        std::lock_guard<std::mutex> guard(state.lock);
        auto found = state.hooks.find(self);
        if (found != state.hooks.end() && found->second.serial == hook.serial) {
            state.hooks.erase(found);
            gHooks.store(state.hooks.size());
        }
    }
}

bool syncPointHooksSet()
{
    return gHooks.load(std::memory_order_relaxed) != 0;
}

void resetSyncPoints()
{
    auto& state = hookState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.hooks.clear();
    gHooks.store(0);
}

const ResetRegistration kResetSyncPoints(&resetSyncPoints);

} // namespace detail

} // namespace tokstub
