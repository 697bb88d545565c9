#include <sched.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "standin.h"
#include "tokstub.h"

namespace tokstub {

namespace {

struct ClockState {
    std::atomic<int> mode{static_cast<int>(clock::Mode::Virtual)};
    std::atomic<uint64_t> offsetNs{0}; // jumps added by sleeps, yields, reads and advances
    std::atomic<uint64_t> realBaseNs{0};
    std::atomic<uint32_t> speedup{10};
    std::atomic<uint64_t> readStepNs{10000};
    std::atomic<uint64_t> yieldStepNs{100000};
    std::atomic<uint32_t> timerIntervalUs{4000};
    std::atomic<uint64_t> timeOfDayBaseUs{0};
    std::atomic<uint64_t> timeOfDayAtNs{0};
    std::atomic<bool> frozen{false};
};

struct SleepLog {
    std::mutex lock;
    std::vector<uint32_t> microseconds;
};

constexpr size_t kSleepLogLimit = 100000;

SleepLog& sleepLog()
{
    static auto* log = new SleepLog;
    return *log;
}

ClockState gClock;

uint64_t machineNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

bool isVirtual()
{
    return gClock.mode.load() == static_cast<int>(clock::Mode::Virtual);
}

// Virtual time steps forward on reads and yields, never back.
void step(const std::atomic<uint64_t>& size)
{
    if (isVirtual()) {
        gClock.offsetNs.fetch_add(size.load());
    }
}

} // namespace

namespace detail::clock {

uint64_t nowNs()
{
    if (isVirtual() && gClock.frozen.load()) {
        return gClock.offsetNs.load();
    }
    // With speedup 10, 2 ms of machine time since the base add 20 ms; in real mode the factor is
    // 1.
    uint64_t real = machineNs() - gClock.realBaseNs.load();
    return gClock.offsetNs.load() + real * (isVirtual() ? gClock.speedup.load() : 1);
}

// waitUntil turns the clock time left into a wait with this: 20 ms left at speedup 10 gives 2 ms,
// which it then cuts to its 1 ms slice.
uint64_t realNsFor(uint64_t clockNs)
{
    if (isVirtual() && gClock.frozen.load()) {
        return 1000000; // only other threads move a frozen clock: look again soon
    }
    return isVirtual() ? clockNs / std::max<uint32_t>(gClock.speedup.load(), 1) : clockNs;
}

} // namespace detail::clock

namespace clock {

void setMode(Mode mode)
{
    // Read under the old mode: after the store the same elapsed machine time would be scaled
    // differently and the clock would jump.
    uint64_t now = nowNs();
    gClock.mode.store(static_cast<int>(mode));
    gClock.realBaseNs.store(machineNs());
    gClock.offsetNs.store(now);
}

Mode mode()
{
    return static_cast<Mode>(gClock.mode.load());
}

uint64_t nowNs()
{
    return detail::clock::nowNs();
}

void advanceNs(uint64_t ns)
{
    gClock.offsetNs.fetch_add(ns);
}

void setSpeedup(uint32_t factor)
{
    // Rebase, so the clock does not jump when the speed changes.
    uint64_t now = nowNs();
    gClock.speedup.store(std::max<uint32_t>(factor, 1));
    gClock.realBaseNs.store(machineNs());
    gClock.offsetNs.store(now);
}

// The time at the freeze becomes the offset, so the clock stops where it was; on release the new
// base leaves out the machine time that passed while frozen. Real mode ignores the flag.
void setFrozen(bool frozen)
{
    uint64_t now = nowNs();
    gClock.frozen.store(frozen);
    gClock.realBaseNs.store(machineNs());
    gClock.offsetNs.store(now);
}

std::vector<uint32_t> sleeps()
{
    std::lock_guard<std::mutex> guard(sleepLog().lock);
    return sleepLog().microseconds;
}

void clearSleeps()
{
    std::lock_guard<std::mutex> guard(sleepLog().lock);
    sleepLog().microseconds.clear();
}

void setReadStepNs(uint64_t ns)
{
    gClock.readStepNs.store(ns);
}

void setYieldStepNs(uint64_t ns)
{
    gClock.yieldStepNs.store(ns);
}

void setTimerIntervalUs(uint32_t us)
{
    // At least 1, because nZQTOK110_getTimerCount divides by the interval.
    gClock.timerIntervalUs.store(std::max<uint32_t>(us, 1));
}

void setTimeOfDay(uint32_t seconds, uint32_t microseconds)
{
    gClock.timeOfDayBaseUs.store(static_cast<uint64_t>(seconds) * 1000000ull + microseconds);
    gClock.timeOfDayAtNs.store(nowNs());
}

} // namespace clock

namespace detail {

void resetClock()
{
    // Taken before mode, freezing and speed change, since each of them alters what nowNs returns.
    uint64_t now = clock::nowNs();
    gClock.mode.store(static_cast<int>(tokstub::clock::Mode::Virtual));
    gClock.frozen.store(false);
    tokstub::clock::clearSleeps();
    gClock.speedup.store(10);
    gClock.readStepNs.store(10000);
    gClock.yieldStepNs.store(100000);
    gClock.timerIntervalUs.store(4000);
    // The clock keeps running across tests: it never goes backwards.
    gClock.realBaseNs.store(machineNs());
    gClock.offsetNs.store(now);
    gClock.timeOfDayBaseUs.store(1767225600ull * 1000000ull); // 2026-01-01 00:00:00 UTC
    gClock.timeOfDayAtNs.store(now);
}

const ResetRegistration kResetClock(&resetClock);

} // namespace detail

} // namespace tokstub

using tokstub::detail::clock::nowNs;

extern "C" {

uint32_t nZQTOK100_getTimerInterval(void)
{
    return tokstub::gClock.timerIntervalUs.load();
}

uint64_t nZQTOK110_getTimerCount(void)
{
    // At the default step of 10 us and interval of 4000 us, 400 reads alone move the count by one.
    tokstub::step(tokstub::gClock.readStepNs);
    return nowNs() / (static_cast<uint64_t>(tokstub::gClock.timerIntervalUs.load()) * 1000ull);
}

uint64_t nZQTOK1_getMonotonicCounter(void)
{
    tokstub::step(tokstub::gClock.readStepNs);
    return nowNs();
}

void nZQTOK250_sleepTimeout(uint32_t microseconds)
{
    tokstub::detail::syncPoint(tokstub::SyncPoint::Sleep);
    tokstub::detail::checkMaySleep("nZQTOK250_sleepTimeout");
    {
        // Bounded, so that a long streaming test does not grow it without end.
        std::lock_guard<std::mutex> guard(tokstub::sleepLog().lock);
        if (tokstub::sleepLog().microseconds.size() < tokstub::kSleepLogLimit) {
            tokstub::sleepLog().microseconds.push_back(microseconds);
        }
    }
    if (tokstub::isVirtual()) {
        // A 1500 us sleep adds 1500000 ns here and returns after a yield, which lets other threads
        // run and see the new time.
        tokstub::gClock.offsetNs.fetch_add(static_cast<uint64_t>(microseconds) * 1000ull);
        sched_yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

void nZQTOK200_yield(void)
{
    tokstub::detail::checkMaySleep("nZQTOK200_yield");
    tokstub::step(tokstub::gClock.yieldStepNs);
    sched_yield();
}

void nZQTOK100_getTimeOfDay(uint32_t* seconds, uint32_t* microseconds)
{
    // Does not step the clock. A base of 10.999999 s with 2 us passed since gives 11000001 us,
    // split into 11 s and 1 us.
    uint64_t us = tokstub::gClock.timeOfDayBaseUs.load() +
                  (nowNs() - tokstub::gClock.timeOfDayAtNs.load()) / 1000ull;
    if (seconds != nullptr) {
        *seconds = static_cast<uint32_t>(us / 1000000ull);
    }
    if (microseconds != nullptr) {
        *microseconds = static_cast<uint32_t>(us % 1000000ull);
    }
}

} // extern "C"
