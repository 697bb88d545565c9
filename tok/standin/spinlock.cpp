// Spin locks at interrupt and DPC level, interrupt context, and the check that nothing sleeps
// under either.
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "handleTable.h"
#include "standin.h"
#include "tokstub.h"

namespace tokstub {

namespace {

// Implements spin locks on an atomic holder field and reports uses that would hang or corrupt a
// kernel. Acquiring looks up the handle, checks the calling thread's context, takes the holder
// field and adds the lock to the thread's list of held locks; releasing checks holder and level
// and undoes this in reverse. checkMaySleep reads the same per-thread context to report a sleeping
// call made under a lock, at interrupt level or in a DPC. The mutex here guards only the creation
// counter, never the locks themselves.
enum class Level { None, Interrupt, DPC };

struct TokSpinLock {
    // The holder's thread handle, 0 when free: taking the lock is one exchange from 0.
    std::atomic<uint64_t> holder{0};
    Level level = Level::None; // written and read by the holder only
    // What the last interrupt-level acquire returned; the release must bring the same value back.
    uint64_t savedState = 0;

    void reset()
    {
        holder.store(0, std::memory_order_relaxed);
        level = Level::None;
        savedState = 0;
    }
};

struct SpinLockState {
    std::mutex lock;
    uint64_t creations = 0;
    uint64_t failAt = 0;
};

SpinLockState& spinLockState()
{
    // Never deleted, and neither is the lock table below, so locks can still be used during static
    // destruction.
    static auto* state = new SpinLockState;
    return *state;
}

detail::HandleTable<TokSpinLock>& spinLocks()
{
    static auto* table = new detail::HandleTable<TokSpinLock>(0x7A53000000000000ull);
    return *table;
}

std::string describe(uint64_t handle)
{
    std::ostringstream text;
    text << "spin lock 0x" << std::hex << handle;
    return text.str();
}

TokSpinLock* find(uint64_t handle, const char* operation)
{
    TokSpinLock* spin = spinLocks().find(handle);
    if (spin == nullptr) {
        detail::misuse(std::string(operation) + " of an unknown " + describe(handle));
    }
    return spin;
}

// The interrupt state each interrupt-level acquire saves: the nesting depth before it.
thread_local uint64_t tInterruptsDisabled = 0;
// Joined with the nesting depth, so the outermost acquire returns 0x1F5A000000000000 and one
// nested inside it 0x1F5A000000000001. A caller that mixes up the two states, or passes a plain 0,
// is therefore noticed.
constexpr uint64_t kSavedStateTag = 0x1F5A000000000000ull;

// A contended acquire spins a little, then yields the processor between tries; it counts as
// blocked meanwhile, so a test sees a thread stuck behind a held spin lock.
void spinUntilFree(TokSpinLock* spin, uint64_t self)
{
    detail::blockedEnter();
    for (unsigned tries = 0;; ++tries) {
        // Set again on each try, because a failed exchange overwrites it with the value it found.
        uint64_t expected = 0;
        // The plain load comes first so that waiters mostly read, instead of fighting over the
        // cache line with exchanges. The weak exchange may fail for no reason, which the loop
        // absorbs.
        if (spin->holder.load(std::memory_order_relaxed) == 0 &&
            spin->holder.compare_exchange_weak(expected, self, std::memory_order_acquire)) {
            break;
        }
        // Tries 0 to 64 spin without a pause; from then on each failed try yields, so the holder
        // gets to run even on a single processor.
        if (tries > 64) {
            std::this_thread::yield();
        }
    }
    detail::blockedLeave();
}

TokSpinLock* acquire(uint64_t handle, Level level, const char* operation)
{
    detail::syncPoint(SyncPoint::SpinLockAcquire);
    TokSpinLock* spin = find(handle, operation);
    auto& context = detail::threadContext();
    uint64_t self = detail::selfHandle(context);
    // A relaxed load is enough: only this thread stores its own handle here, so another thread's
    // store cannot make the two equal. Without the check, the thread would wait for itself in
    // spinUntilFree.
    if (spin->holder.load(std::memory_order_relaxed) == self) {
        detail::misuse(std::string(operation) + " of " + describe(handle) +
                       " by the thread that holds it: a kernel would spin for ever");
    }
    if (level == Level::DPC && context.interruptDepth > 0) {
        detail::misuse(std::string(operation) + " of " + describe(handle) +
                       " at interrupt level: DPC-level locks are taken in thread or DPC context");
    }
    uint64_t expected = 0;
    // The strong exchange does not fail on a free lock, so an uncontended acquire is not counted
    // as blocked. Its acquire order pairs with the release store in release, which makes the
    // previous holder's writes visible.
    if (!spin->holder.compare_exchange_strong(expected, self, std::memory_order_acquire)) {
        spinUntilFree(spin, self);
    }
    // Written only once the lock is held, as the field belongs to the holder.
    spin->level = level;
    // This entry is what makes checkMaySleep complain while the lock is held.
    context.heldSpinLocks.push(handle, "spin locks");
    return spin;
}

void release(uint64_t handle, Level level, const char* operation)
{
    TokSpinLock* spin = find(handle, operation);
    auto& context = detail::threadContext();
    if (spin->holder.load(std::memory_order_relaxed) != detail::selfHandle(context)) {
        detail::misuse(std::string(operation) + " of " + describe(handle) +
                       " by a thread that does not hold it");
    }
    // A lock taken at interrupt level has to go back through the interrupt release, which also
    // lowers the nesting depth; the DPC pair does not touch that depth.
    if (spin->level != level) {
        detail::misuse(std::string(operation) + " of " + describe(handle) +
                       " that was taken at the other level");
    }
    context.heldSpinLocks.remove(handle);
    // Must precede the store to holder: after that store another thread may own the lock and set
    // its own level, which this line would overwrite.
    spin->level = Level::None;
    spin->holder.store(0, std::memory_order_release);
}

} // namespace

void failSpinLockCreation(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(spinLockState().lock);
    spinLockState().failAt = nth == 0 ? 0 : spinLockState().creations + nth;
}

namespace detail {

void checkMaySleep(const char* operation)
{
    const auto& context = threadContext();
    // Covers locks of both levels. Taking an interrupt-level lock does not raise interruptDepth,
    // so the checks below would miss it.
    if (!context.heldSpinLocks.empty()) {
        misuse(std::string(operation) + " may sleep, but the thread holds " +
               describe(context.heldSpinLocks.back()));
    }
    if (context.interruptDepth > 0) {
        misuse(std::string(operation) + " may sleep, but the thread runs at interrupt level");
    }
    if (context.dpcDepth > 0) {
        misuse(std::string(operation) + " may sleep, but the thread runs a DPC");
    }
}

InterruptContext::InterruptContext()
{
    // A count rather than a flag, so leaving a nested interrupt context does not end the outer
    // one.
    ++threadContext().interruptDepth;
}

InterruptContext::~InterruptContext()
{
    --threadContext().interruptDepth;
}

void resetSpinLocks()
{
    std::lock_guard<std::mutex> guard(spinLockState().lock);
    // creations keeps running, because failSpinLockCreation counts from its current value;
    // existing locks are left alone.
    spinLockState().failAt = 0;
}

const ResetRegistration kResetSpinLocks(&resetSpinLocks);

} // namespace detail

} // namespace tokstub

extern "C" {

uint64_t nZQTOK100_createSpinLock(void)
{
    auto& state = tokstub::spinLockState();
    {
        // The scope ends before the table is used, so the mutex covers no more than the counter
        // and the planned failure.
        std::lock_guard<std::mutex> guard(state.lock);
        if (++state.creations == state.failAt) {
            return 0;
        }
    }
    uint64_t handle = 0;
    if (tokstub::spinLocks().create(handle) == nullptr) {
        tokstub::detail::misuse("nZQTOK100_createSpinLock: the stand-in's spin-lock table is full");
    }
    tokstub::countResource("spin lock", 1);
    return handle;
}

void nZQTOK100_destroySpinLock(uint64_t handle)
{
    tokstub::TokSpinLock* spin = tokstub::find(handle, "nZQTOK100_destroySpinLock");
    if (spin->holder.load() != 0) {
        tokstub::detail::misuse("nZQTOK100_destroySpinLock of " + tokstub::describe(handle) +
                                " while it is held");
    }
    // The lookup above succeeded, but another thread may have destroyed the lock since, so the
    // result is checked as well.
    if (!tokstub::spinLocks().destroy(handle)) {
        tokstub::detail::misuse("nZQTOK100_destroySpinLock of an unknown " +
                                tokstub::describe(handle));
    }
    tokstub::countResource("spin lock", -1);
}

uint64_t nZQTOK110_acquireSpinLockInterrupt(uint64_t handle)
{
    tokstub::TokSpinLock* spin =
        tokstub::acquire(handle, tokstub::Level::Interrupt, "nZQTOK110_acquireSpinLockInterrupt");
    // The increment yields the old depth, so the state describes the situation before this
    // acquire. Writing savedState here needs no further locking, since the thread already holds
    // the lock.
    spin->savedState = tokstub::kSavedStateTag | tokstub::tInterruptsDisabled++;
    return spin->savedState;
}

void nZQTOK110_releaseSpinLockInterrupt(uint64_t handle, uint64_t savedState)
{
    tokstub::TokSpinLock* spin = tokstub::find(handle, "nZQTOK110_releaseSpinLockInterrupt");
    // savedState is compared only when the caller is the holder, as another thread's acquire could
    // be writing it. A caller that does not hold the lock goes on to release, which reports that
    // mistake instead. The comparison has to come before the release, after which the next holder
    // may change the value.
    if (spin->holder.load() == nZQTOK100_getThreadHandle() && spin->savedState != savedState) {
        tokstub::detail::misuse("nZQTOK110_releaseSpinLockInterrupt of " +
                                tokstub::describe(handle) +
                                " with an interrupt state that its acquire did not return");
    }
    tokstub::release(handle, tokstub::Level::Interrupt, "nZQTOK110_releaseSpinLockInterrupt");
    // The depth belongs to this thread and not to the lock, so it can be lowered after the lock is
    // free.
    --tokstub::tInterruptsDisabled;
}

// Returns no state, because DPC-level locks leave the interrupt nesting depth as it is.
void nZQTOK100_acquireSpinLockDPC(uint64_t handle)
{
    tokstub::acquire(handle, tokstub::Level::DPC, "nZQTOK100_acquireSpinLockDPC");
}

void nZQTOK100_releaseSpinLockDPC(uint64_t handle)
{
    tokstub::release(handle, tokstub::Level::DPC, "nZQTOK100_releaseSpinLockDPC");
}

} // extern "C"
