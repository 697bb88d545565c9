#include <atomic>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

#include "standin.h"
#include "tokstub.h"

namespace tokstub {

namespace {

// A kernel mutex: not recursive, released only by its owner, destroyed only when free.
struct TokMutex {
    std::mutex lock;
    std::condition_variable freed;
    uint64_t owner = 0;
};

struct MutexState {
    std::mutex lock;
    std::unordered_map<uint64_t, TokMutex*> mutexes;
    uint64_t nextHandle = 1;
    uint64_t creations = 0;
    uint64_t creationsAtReset = 0;
    uint64_t failAt = 0;
};

MutexState& mutexState()
{
    static MutexState state;
    return state;
}

TokMutex* find(uint64_t handle, const char* operation)
{
    std::lock_guard<std::mutex> guard(mutexState().lock);
    auto found = mutexState().mutexes.find(handle);
    if (found == mutexState().mutexes.end()) {
        detail::misuse(std::string(operation) + " of an unknown mutex handle");
    }
    return found->second;
}

std::atomic<uint64_t> gAcquisitions{0};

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
    std::lock_guard<std::mutex> guard(state.lock);
    if (++state.creations == state.failAt) {
        return 0;
    }
    uint64_t handle = state.nextHandle++;
    state.mutexes.emplace(handle, new tokstub::TokMutex);
    tokstub::countResource("mutex", 1);
    tokstub::detail::lockOrderCreated(handle);
    return handle;
}

void nZQTOK150_acquireMutex(uint64_t handle)
{
    tokstub::detail::checkMaySleep("nZQTOK150_acquireMutex");
    tokstub::TokMutex* mutex = tokstub::find(handle, "nZQTOK150_acquireMutex");
    uint64_t self = nZQTOK100_getThreadHandle();
    {
        std::lock_guard<std::mutex> guard(mutex->lock);
        if (mutex->owner == self) {
            tokstub::detail::misuse("nZQTOK150_acquireMutex by its owner: a kernel would deadlock");
        }
    }
    // Checked before blocking, so that an inversion is reported rather than a deadlock.
    tokstub::detail::lockOrderBeforeAcquire(handle);
    {
        std::unique_lock<std::mutex> guard(mutex->lock);
        if (mutex->owner != 0) {
            tokstub::detail::blockedEnter();
            mutex->freed.wait(guard, [mutex] { return mutex->owner == 0; });
            tokstub::detail::blockedLeave();
        }
        mutex->owner = self;
    }
    tokstub::detail::lockOrderAcquired(handle);
    tokstub::gAcquisitions.fetch_add(1);
}

void nZQTOK150_releaseMutex(uint64_t handle)
{
    tokstub::TokMutex* mutex = tokstub::find(handle, "nZQTOK150_releaseMutex");
    std::lock_guard<std::mutex> guard(mutex->lock);
    if (mutex->owner != nZQTOK100_getThreadHandle()) {
        tokstub::detail::misuse("nZQTOK150_releaseMutex by a thread that does not hold it");
    }
    mutex->owner = 0;
    mutex->freed.notify_one();
    tokstub::detail::lockOrderReleased(handle);
}

void nZQTOK150_destroyMutex(uint64_t handle)
{
    tokstub::TokMutex* mutex = nullptr;
    {
        auto& state = tokstub::mutexState();
        std::lock_guard<std::mutex> guard(state.lock);
        auto found = state.mutexes.find(handle);
        if (found == state.mutexes.end()) {
            tokstub::detail::misuse("nZQTOK150_destroyMutex of an unknown mutex handle");
        }
        mutex = found->second;
        {
            std::lock_guard<std::mutex> held(mutex->lock);
            if (mutex->owner != 0) {
                tokstub::detail::misuse("nZQTOK150_destroyMutex of a mutex that is held");
            }
        }
        state.mutexes.erase(found);
    }
    delete mutex;
    tokstub::detail::lockOrderDestroyed(handle);
    tokstub::countResource("mutex", -1);
}

} // extern "C"
