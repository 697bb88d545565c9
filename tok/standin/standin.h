// Internals shared by the stand-in's translation units.
#ifndef ZQ_TOKSTUB_STANDIN_H
#define ZQ_TOKSTUB_STANDIN_H

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tokstub.h"

namespace tokstub::detail {

// Aborts the test process with a message: TOK misuse that a kernel would punish.
[[noreturn]] void misuse(const std::string& message);

// Each part of the stand-in registers what tokstub::reset() must restore in it:
//   const ResetRegistration kReset(&resetSomething);
// at namespace scope in that part's source file.
class ResetRegistration {
public:
    explicit ResetRegistration(void (*reset)());
};
void runResets();

// ---- Per-thread state the checks need -----------------------------------------------------
// A fresh thread handle, and the one a thread created by TOK takes before its entry runs.
uint64_t allocateThreadHandle();
void adoptThreadHandle(uint64_t handle);

// The locks a thread holds, in acquisition order. Fixed storage keeps the per-thread state
// trivial, so reaching it is one thread-pointer load; a thread holding more aborts.
class HeldLocks {
public:
    static constexpr size_t kCapacity = 64;
    void push(uint64_t handle, const char* kind);
    void remove(uint64_t handle); // the latest entry of the handle, if any
    bool empty() const { return count_ == 0; }
    uint64_t back() const { return handles_[count_ - 1]; }
    const uint64_t* begin() const { return handles_; }
    const uint64_t* end() const { return handles_ + count_; }

private:
    uint64_t handles_[kCapacity];
    size_t count_;
};
struct ThreadContext {
    uint64_t handle;       // the TOK thread handle, assigned on first use
    HeldLocks heldMutexes; // TOK mutexes, in acquisition order
    HeldLocks heldSpinLocks;
    int interruptDepth; // > 0 while running as the interrupt or a timer
    int dpcDepth;       // > 0 while running a DPC
};
extern thread_local ThreadContext tThreadContext; // zero at a thread's start
inline ThreadContext& threadContext()
{
    return tThreadContext;
}
// The calling thread's TOK handle, assigned on first use.
inline uint64_t selfHandle(ThreadContext& context)
{
    if (context.handle == 0) {
        context.handle = allocateThreadHandle();
    }
    return context.handle;
}

// Memory that can be mapped a second time (aliasMemory.cpp): page lists' own memory and user
// memory. allocateAliasable gives zeroed memory aligned to the machine's page, or null.
uint8_t* allocateAliasable(uint64_t size);
void freeAliasable(uint8_t* base);
// A second mapping of length bytes at address with an inaccessible page on either side; null
// when the range is not inside aliasable memory or not aligned to the machine's page.
uint8_t* mapAlias(const uint8_t* address, uint64_t length);
void unmapAlias(uint8_t* alias, uint64_t length);

// Whether [start, start + length) lies in one block of the test's user memory (userMemory.cpp).
bool isUserMemory(uint64_t start, uint64_t length);

// Aborts when the calling thread holds a spin lock or runs at interrupt level.
void checkMaySleep(const char* operation);

// Lock-order validator over TOK mutexes (lockorder.cpp). Each mutex keeps a few of the mutexes
// recorded as taken before it, so that an acquire under known pairs looks nothing up.
struct KnownPredecessors {
    std::array<std::atomic<uint64_t>, 8> handles{};
    bool contains(uint64_t mutex) const;
    void add(uint64_t mutex);
    void clear();
};
void lockOrderCreated(uint64_t mutex);
void lockOrderDestroyed(uint64_t mutex);
// Aborts on an inversion with a held mutex.
void lockOrderBeforeAcquire(uint64_t mutex, KnownPredecessors& known);
void lockOrderAcquired(uint64_t mutex);
void lockOrderReleased(uint64_t mutex);

// Threads blocked in a TOK mutex acquire or a single-use event wait.
void blockedEnter();
void blockedLeave();

// Synchronisation points (syncPoints.cpp): the hook of the calling thread, if a test set one.
void syncPointSlow(SyncPoint point);
bool syncPointHooksSet();
inline void syncPoint(SyncPoint point)
{
    if (syncPointHooksSet()) {
        syncPointSlow(point);
    }
}

// Pending signals of interruptible waits (event.cpp).
bool signalPending(uint64_t thread);

namespace clock {
// Waits on the condition until pred() holds or the clock passes deadlineNs; true when pred held.
template <typename Pred>
bool waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
               uint64_t deadlineNs, Pred pred);
uint64_t nowNs();
// Real nanoseconds that pass before the clock moves by clockNs at the current speed.
uint64_t realNsFor(uint64_t clockNs);
} // namespace clock

} // namespace tokstub::detail

#include "clockWait.h"

#endif
