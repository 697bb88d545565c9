// Thread handles, named kernel threads and join, and the count of threads blocked in TOK waits.
#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "standin.h"
#include "tokstub.h"

namespace tokstub {

namespace {

// Runs TOK's named threads as real std::threads and tells a test which threads exist and which are
// stuck in a wait. Creation puts a handle in the caller's record and files the std::thread under
// it in live; the join looks that handle up, takes the entry out and then waits. Tables and
// creation counters share the one lock in ThreadState, while the handle source and the blocked
// count are atomics used without it. A thread's own handle and held locks sit in its thread_local
// context.
std::atomic<uint64_t> gNextThreadHandle{0x1000};
// Kept beside the blocked table so that a waiting test can poll it without the lock.
std::atomic<size_t> gBlocked{0};

struct ThreadState {
    std::mutex lock;
    // Live (not yet joined) threads by handle; the std::thread objects are never destroyed
    // unjoined, so a thread a test forgets stays counted instead of terminating the program.
    std::unordered_map<uint64_t, std::thread*> live;
    // A log of successful creations; joining a thread does not remove its entry.
    std::vector<ThreadInfo> created;
    std::unordered_multiset<uint64_t> blocked; // threads in a blocking wait, by handle
    uint64_t creations = 0;
    // The value of creations at which creation fails. 0 never matches, because creations is
    // incremented before the comparison.
    uint64_t failAt = 0;
};

ThreadState& threadState()
{
    // Never deleted, so a thread still running while the program exits can go on using the lock
    // and tables.
    static auto* state = new ThreadState;
    return *state;
}

} // namespace

namespace detail {

thread_local ThreadContext tThreadContext{};

void HeldLocks::push(uint64_t handle, const char* kind)
{
    // misuse does not return, so the store below stays inside the array.
    if (count_ == kCapacity) {
        misuse(std::string("a thread holds more than 64 ") + kind + " at once");
    }
    handles_[count_++] = handle;
}

void HeldLocks::remove(uint64_t handle)
{
    // Searches from the newest entry and closes the gap, which keeps acquisition order even when
    // locks are released out of order. With A, B, A, C held, removing A matches at i = 3, moves C
    // down and leaves A, B, C. An absent handle changes nothing.
    for (size_t i = count_; i > 0; --i) {
        if (handles_[i - 1] == handle) {
            for (size_t j = i; j < count_; ++j) {
                handles_[j - 1] = handles_[j];
            }
            --count_;
            return;
        }
    }
}

uint64_t allocateThreadHandle()
{
    // Handles run 0x1000, 0x1010, 0x1020 and so on; 0 stays free to mean "not assigned yet" in
    // selfHandle.
    return gNextThreadHandle.fetch_add(0x10);
}

void adoptThreadHandle(uint64_t handle)
{
    // Must come before the thread first asks for its handle, or selfHandle would already have
    // given it a different one.
    tThreadContext.handle = handle;
}

void blockedEnter()
{
    uint64_t self = selfHandle(tThreadContext);
    {
        std::lock_guard<std::mutex> guard(threadState().lock);
        // The table entry goes in before the count rises, and blockedLeave undoes them in reverse.
        // The count therefore never runs ahead of the table.
        threadState().blocked.insert(self);
    }
    gBlocked.fetch_add(1);
}

void blockedLeave()
{
    gBlocked.fetch_sub(1);
    uint64_t self = selfHandle(tThreadContext);
    std::lock_guard<std::mutex> guard(threadState().lock);
    auto found = threadState().blocked.find(self);
    if (found != threadState().blocked.end()) {
        // Erases through the iterator to drop a single entry; erasing by key would drop every
        // entry of this thread.
        threadState().blocked.erase(found);
    }
}

// Leaves live, blocked and creations alone: running threads still have to be joined and waits
// still have to be left. Keeping creations is harmless, since failThreadCreation counts from its
// current value.
void resetThreads()
{
    std::lock_guard<std::mutex> guard(threadState().lock);
    threadState().created.clear();
    threadState().failAt = 0;
}

const ResetRegistration kResetThreads(&resetThreads);

} // namespace detail

size_t blockedThreads()
{
    return gBlocked.load();
}

bool threadJoined(uint64_t threadHandle)
{
    std::lock_guard<std::mutex> guard(threadState().lock);
    // Also true for a handle that creation never gave out. The join removes the entry before it
    // waits, so this turns true when the join begins.
    return threadState().live.count(threadHandle) == 0;
}

bool threadBlocked(uint64_t threadHandle)
{
    std::lock_guard<std::mutex> guard(threadState().lock);
    return threadState().blocked.count(threadHandle) != 0;
}

bool waitForBlockedThreads(size_t count)
{
    // Bounded in real time only so that a broken test ends; it normally takes microseconds.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // At least count threads are enough, and a count of 0 succeeds at once.
    while (gBlocked.load() < count) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

void failThreadCreation(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(threadState().lock);
    // Turns "the nth from now" into an absolute number. After 3 creations, nth = 2 gives 5: the
    // fourth succeeds, the fifth fails, and later ones succeed again. 0 cancels a pending failure.
    threadState().failAt = nth == 0 ? 0 : threadState().creations + nth;
}

std::vector<ThreadInfo> createdThreads()
{
    std::lock_guard<std::mutex> guard(threadState().lock);
    return threadState().created;
}

} // namespace tokstub

extern "C" {

uint64_t nZQTOK100_getThreadHandle(void)
{
    return tokstub::detail::selfHandle(tokstub::detail::threadContext());
}

int32_t nZQTOK250_createNamedThread(nZQTOK_tThreadRecord* record, const char* name,
                                    int32_t priority)
{
    tokstub::detail::checkMaySleep("nZQTOK250_createNamedThread");
    if (record == nullptr || record->entry == nullptr) {
        tokstub::detail::misuse("nZQTOK250_createNamedThread without an entry function");
    }
    auto& state = tokstub::threadState();
    std::lock_guard<std::mutex> guard(state.lock);
    // Failed attempts count too. This path leaves the record's handle untouched and adds nothing
    // to the tables.
    if (++state.creations == state.failAt) {
        return kTOKFailure;
    }
    uint64_t handle = tokstub::detail::allocateThreadHandle();
    record->handle = handle;
    // Copied out so that the new thread never reads the caller's record.
    nZQTOK_tThreadEntry entry = record->entry;
    void* argument = record->argument;
    std::string threadName = name != nullptr ? name : "";
    state.created.push_back({threadName, priority, handle});
    // The lock is still held here, so a join from another thread, or from the new one, cannot
    // search live before the entry is in it.
    state.live.emplace(handle, new std::thread([handle, entry, argument, threadName] {
                           tokstub::detail::adoptThreadHandle(handle);
                           entry(argument);
                           const auto& context = tokstub::detail::threadContext();
                           // Checked on the ending thread itself, because the held locks are
                           // thread_local and vanish with it.
                           if (!context.heldMutexes.empty() || !context.heldSpinLocks.empty()) {
                               tokstub::detail::misuse(
                                   "thread \"" + threadName +
                                   "\" ended while holding a TOK mutex or spin lock");
                           }
                       }));
    tokstub::countResource("thread", 1);
    return 0;
}

void nZQTOK200_joinThread(nZQTOK_tThreadRecord* record)
{
    tokstub::detail::checkMaySleep("nZQTOK200_joinThread");
    if (record == nullptr) {
        tokstub::detail::misuse("nZQTOK200_joinThread without a thread record");
    }
    if (record->handle == nZQTOK100_getThreadHandle()) {
        tokstub::detail::misuse(
            "nZQTOK200_joinThread of the calling thread: it would never return");
    }
    std::thread* thread = nullptr;
    {
        auto& state = tokstub::threadState();
        std::lock_guard<std::mutex> guard(state.lock);
        auto found = state.live.find(record->handle);
        if (found == state.live.end()) {
            std::ostringstream message;
            message << "nZQTOK200_joinThread of thread handle 0x" << std::hex << record->handle
                    << ", which is unknown or joined already";
            tokstub::detail::misuse(message.str());
        }
        // Taking the entry out under the lock makes a second join of the same handle end in misuse
        // instead of joining twice.
        thread = found->second;
        state.live.erase(found);
    }
    // The lock is free by now: the thread being joined may need it to create threads or to enter a
    // wait, and would otherwise never finish. The joiner counts as blocked meanwhile.
    tokstub::detail::blockedEnter();
    thread->join();
    tokstub::detail::blockedLeave();
    // Only after join, since destroying a joinable std::thread terminates the program.
    delete thread;
    tokstub::countResource("thread", -1);
}

} // extern "C"
