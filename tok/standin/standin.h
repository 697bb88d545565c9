// Internals shared by the stand-in's translation units.
#ifndef ZQ_TOKSTUB_STANDIN_H
#define ZQ_TOKSTUB_STANDIN_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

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
struct ThreadContext {
    uint64_t handle = 0;               // the TOK thread handle, assigned on first use
    std::vector<uint64_t> heldMutexes; // TOK mutexes, in acquisition order
    std::vector<uint64_t> heldSpinLocks;
    int interruptDepth = 0; // > 0 while running as the interrupt or a timer
    int dpcDepth = 0;       // > 0 while running a DPC
};
ThreadContext& threadContext();
// A fresh thread handle, and the one a thread created by TOK takes before its entry runs.
uint64_t allocateThreadHandle();
void adoptThreadHandle(uint64_t handle);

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

// Lock-order validator over TOK mutexes (lockorder.cpp).
void lockOrderCreated(uint64_t mutex);
void lockOrderDestroyed(uint64_t mutex);
void lockOrderBeforeAcquire(uint64_t mutex); // aborts on an inversion with a held mutex
void lockOrderAcquired(uint64_t mutex);
void lockOrderReleased(uint64_t mutex);

// Threads blocked in a TOK mutex acquire or a single-use event wait.
void blockedEnter();
void blockedLeave();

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
