// Spin locks at interrupt and DPC level, interrupt context, and the check that nothing sleeps
// under either.
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <unordered_map>

#include "standin.h"
#include "tokstub.h"

namespace tokstub {

namespace {

enum class Level { None, Interrupt, DPC };

struct TokSpinLock {
    std::mutex lock;
    // Written by the holder only; read by other threads only for diagnostics after misuse.
    std::atomic<uint64_t> holder{0};
    Level level = Level::None;
    uint64_t savedState = 0;
};

struct SpinLockState {
    std::shared_mutex lock;
    std::unordered_map<uint64_t, TokSpinLock*> locks;
    uint64_t nextHandle = 0x5000;
    uint64_t creations = 0;
    uint64_t failAt = 0;
};

SpinLockState& spinLocks()
{
    static auto* state = new SpinLockState;
    return *state;
}

std::string describe(uint64_t handle)
{
    std::ostringstream text;
    text << "spin lock 0x" << std::hex << handle;
    return text.str();
}

TokSpinLock* find(uint64_t handle, const char* operation)
{
    std::shared_lock<std::shared_mutex> guard(spinLocks().lock);
    auto found = spinLocks().locks.find(handle);
    if (found == spinLocks().locks.end()) {
        detail::misuse(std::string(operation) + " of an unknown " + describe(handle));
    }
    return found->second;
}

// The interrupt state each interrupt-level acquire saves: the nesting depth before it.
thread_local uint64_t tInterruptsDisabled = 0;
constexpr uint64_t kSavedStateTag = 0x1F5A000000000000ull;

thread_local std::function<void()> tBeforeAcquire;

TokSpinLock* acquire(uint64_t handle, Level level, const char* operation)
{
    if (tBeforeAcquire) {
        std::function<void()> hook = std::move(tBeforeAcquire);
        tBeforeAcquire = nullptr;
        hook();
    }
    TokSpinLock* spin = find(handle, operation);
    auto& context = detail::threadContext();
    uint64_t self = nZQTOK100_getThreadHandle();
    if (spin->holder.load() == self) {
        detail::misuse(std::string(operation) + " of " + describe(handle) +
                       " by the thread that holds it: a kernel would spin for ever");
    }
    if (level == Level::DPC && context.interruptDepth > 0) {
        detail::misuse(std::string(operation) + " of " + describe(handle) +
                       " at interrupt level: DPC-level locks are taken in thread or DPC context");
    }
    spin->lock.lock();
    spin->holder.store(self);
    spin->level = level;
    context.heldSpinLocks.push_back(handle);
    return spin;
}

void release(uint64_t handle, Level level, const char* operation)
{
    TokSpinLock* spin = find(handle, operation);
    auto& context = detail::threadContext();
    if (spin->holder.load() != nZQTOK100_getThreadHandle()) {
        detail::misuse(std::string(operation) + " of " + describe(handle) +
                       " by a thread that does not hold it");
    }
    if (spin->level != level) {
        detail::misuse(std::string(operation) + " of " + describe(handle) +
                       " that was taken at the other level");
    }
    auto held = std::find(context.heldSpinLocks.rbegin(), context.heldSpinLocks.rend(), handle);
    context.heldSpinLocks.erase(std::next(held).base());
    spin->level = Level::None;
    spin->holder.store(0);
    spin->lock.unlock();
}

} // namespace

void beforeNextSpinLockAcquire(std::function<void()> hook)
{
    tBeforeAcquire = std::move(hook);
}

void failSpinLockCreation(uint64_t nth)
{
    std::unique_lock<std::shared_mutex> guard(spinLocks().lock);
    spinLocks().failAt = nth == 0 ? 0 : spinLocks().creations + nth;
}

namespace detail {

void checkMaySleep(const char* operation)
{
    const auto& context = threadContext();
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
    ++threadContext().interruptDepth;
}

InterruptContext::~InterruptContext()
{
    --threadContext().interruptDepth;
}

void resetSpinLocks()
{
    std::unique_lock<std::shared_mutex> guard(spinLocks().lock);
    spinLocks().failAt = 0;
}

const ResetRegistration kResetSpinLocks(&resetSpinLocks);

} // namespace detail

} // namespace tokstub

extern "C" {

uint64_t nZQTOK100_createSpinLock(void)
{
    auto& state = tokstub::spinLocks();
    std::unique_lock<std::shared_mutex> guard(state.lock);
    if (++state.creations == state.failAt) {
        return 0;
    }
    uint64_t handle = state.nextHandle++;
    state.locks.emplace(handle, new tokstub::TokSpinLock);
    tokstub::countResource("spin lock", 1);
    return handle;
}

void nZQTOK100_destroySpinLock(uint64_t handle)
{
    tokstub::TokSpinLock* spin = nullptr;
    {
        auto& state = tokstub::spinLocks();
        std::unique_lock<std::shared_mutex> guard(state.lock);
        auto found = state.locks.find(handle);
        if (found == state.locks.end()) {
            tokstub::detail::misuse("nZQTOK100_destroySpinLock of an unknown " +
                                    tokstub::describe(handle));
        }
        spin = found->second;
        if (spin->holder.load() != 0) {
            tokstub::detail::misuse("nZQTOK100_destroySpinLock of " + tokstub::describe(handle) +
                                    " while it is held");
        }
        state.locks.erase(found);
    }
    delete spin;
    tokstub::countResource("spin lock", -1);
}

uint64_t nZQTOK110_acquireSpinLockInterrupt(uint64_t handle)
{
    tokstub::TokSpinLock* spin =
        tokstub::acquire(handle, tokstub::Level::Interrupt, "nZQTOK110_acquireSpinLockInterrupt");
    spin->savedState = tokstub::kSavedStateTag | tokstub::tInterruptsDisabled++;
    return spin->savedState;
}

void nZQTOK110_releaseSpinLockInterrupt(uint64_t handle, uint64_t savedState)
{
    tokstub::TokSpinLock* spin = tokstub::find(handle, "nZQTOK110_releaseSpinLockInterrupt");
    if (spin->holder.load() == nZQTOK100_getThreadHandle() && spin->savedState != savedState) {
        tokstub::detail::misuse("nZQTOK110_releaseSpinLockInterrupt of " +
                                tokstub::describe(handle) +
                                " with an interrupt state that its acquire did not return");
    }
    tokstub::release(handle, tokstub::Level::Interrupt, "nZQTOK110_releaseSpinLockInterrupt");
    --tokstub::tInterruptsDisabled;
}

void nZQTOK100_acquireSpinLockDPC(uint64_t handle)
{
    tokstub::acquire(handle, tokstub::Level::DPC, "nZQTOK100_acquireSpinLockDPC");
}

void nZQTOK100_releaseSpinLockDPC(uint64_t handle)
{
    tokstub::release(handle, tokstub::Level::DPC, "nZQTOK100_releaseSpinLockDPC");
}

} // extern "C"
