// Test API of the user-space TOK stand-in: load the driver object, play TOK's side of each call,
// inject faults and count what is outstanding.
#ifndef ZQ_TOKSTUB_H
#define ZQ_TOKSTUB_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tok.h"

namespace tokstub {

// Restores every default and forgets every fault; resources still outstanding stay counted.
void reset();

// ---- Outstanding resources -------------------------------------------------------------------
// Every kind of TOK resource (allocation, mapping, lock, event, thread, ...) keeps a live count.
void countResource(const std::string& kind, int64_t delta);
std::map<std::string, int64_t> outstanding();   // only the kinds whose count is not 0
std::string outstandingReport();                 // "" when nothing is outstanding

// ---- Memory ----------------------------------------------------------------------------------
struct AllocationCounts {
    uint64_t liveBlocks = 0;
    uint64_t liveBytes = 0;
    uint64_t allocations = 0;   // successful and failed calls since reset
    uint64_t frees = 0;
};
AllocationCounts allocationCounts();
void failAllocation(uint64_t nth);           // the nth call from now fails (1 = the next one)
void failAllocationsFrom(uint64_t nth);      // the nth call from now and every later one fail
void failAllocationsOfAtLeast(uint64_t size);
void setPageSize(uint64_t bytes);
// The size TOK handed out for a live block, or 0.
uint64_t allocationSize(const void* block);

// ---- Debugger output -------------------------------------------------------------------------
std::vector<std::string> debugLines();
void clearDebugLines();
void setDebugEcho(bool echo);   // also write each line to stderr

// ---- Driver registration and the loader -----------------------------------------------------
void setRegisterDriverResult(int32_t result);
class Driver {
public:
    // Calls the object's entry with a fresh descriptor; returns the entry's result.
    int32_t load();
    // Calls the unload callback the driver registered.
    void unload();
    bool loaded() const { return loaded_; }
    const nZQTOK_tDriverDescriptor& descriptor() const { return descriptor_; }
    void* callback(int index) const { return descriptor_.callbacks[index]; }

private:
    nZQTOK_tDriverDescriptor descriptor_{};
    bool loaded_ = false;
};
bool driverRegistered();

// ---- Mutexes and the lock-order validator ---------------------------------------------------
// TOK mutexes are not recursive: a re-acquire by the owner, a release by another thread and a
// destroy while held abort. Every thread's held mutexes are tracked in acquisition order; the
// first time two mutexes are held together their order is recorded, and taking them the other
// way round later aborts with both mutexes and the stacks of both orders.
void failMutexCreation(uint64_t nth);     // the nth creation from now returns 0
uint64_t mutexAcquisitions();             // TOK mutex acquisitions since reset

// ---- Spin locks and interrupt context --------------------------------------------------------
// A thread that holds a spin lock, or that runs at interrupt level, aborts when it calls a TOK
// function that may sleep (mutex acquire, event waits, sleep, yield, thread creation and join).
void failSpinLockCreation(uint64_t nth);  // the nth creation from now returns 0
namespace detail {
// Marks the calling thread as running at interrupt level while it lives (the simulated
// interrupt; time-out callbacks run under one too).
class InterruptContext {
public:
    InterruptContext();
    ~InterruptContext();
    InterruptContext(const InterruptContext&) = delete;
    InterruptContext& operator=(const InterruptContext&) = delete;
};
} // namespace detail

// ---- Waits, signals and threads --------------------------------------------------------------
// Threads blocked in a TOK mutex acquire, single-use event wait or join.
size_t blockedThreads();
// Waits (in real time, bounded) until at least count threads are blocked; false if they never are.
bool waitForBlockedThreads(size_t count);
// A pending signal for a thread (by TOK thread handle): every interruptible wait of that thread,
// the current one and every later one, returns kTOKInterrupted at once until it is cleared.
void signalThread(uint64_t threadHandle);
void clearSignal(uint64_t threadHandle);

struct ThreadInfo {
    std::string name;
    int32_t priority;
    uint64_t handle;
};
std::vector<ThreadInfo> createdThreads();   // since reset, in creation order
void failThreadCreation(uint64_t nth);      // the nth creation from now returns kTOKFailure

// ---- Properties ------------------------------------------------------------------------------
// A second property with the same kind, owner and name is refused (0); unregistering handle 0
// does nothing; unregistering an unknown handle aborts.
struct Property {
    uint32_t kind;
    uint64_t owner;
    std::string name;
    std::vector<uint8_t> value;
};
std::vector<Property> properties();               // live ones, in registration order
std::vector<uint64_t> propertyUnregistrations();  // every handle passed since reset, 0 included
void failPropertyRegistration(uint64_t nth);      // the nth registration from now returns 0

// ---- Memory-mapped I/O ----------------------------------------------------------------------
// A region of kernel addresses whose TOK reads and writes reach a device model.
class IoRegion {
public:
    virtual ~IoRegion() = default;
    virtual uint64_t ioRead(uint64_t offset, unsigned width) = 0;               // width in bytes
    virtual void ioWrite(uint64_t offset, unsigned width, uint64_t value) = 0;
};
// TOK memory accesses inside [base, base + size) go to the region; any other address aborts.
void attachIoRegion(const volatile void* base, uint64_t size, IoRegion* region);
void detachIoRegion(const volatile void* base);

// ---- Clock -----------------------------------------------------------------------------------
// One clock serves timer counts, the monotonic counter, sleeps, yields and timed waits.
// Virtual (default): time moves with real time times the speed-up, and jumps forward by every
// sleep, by a step at every yield and by a step at every timer or counter read, so hardware
// time-outs of seconds pass in microseconds of test time without depending on machine speed.
// Real: time is the machine's monotonic clock and sleeps really sleep.
namespace clock {
enum class Mode { Virtual, Real };
void setMode(Mode mode);
Mode mode();
uint64_t nowNs();
void advanceNs(uint64_t ns);
void setSpeedup(uint32_t factor);         // virtual: real time runs this many times faster
void setReadStepNs(uint64_t ns);          // virtual: advance per timer or counter read
void setYieldStepNs(uint64_t ns);         // virtual: advance per yield
void setTimerIntervalUs(uint32_t us);     // TOK's timer tick
void setTimeOfDay(uint32_t seconds, uint32_t microseconds);   // at the clock's current time
// Virtual: a frozen clock moves only by sleeps, yields, reads and advances, not by real time.
void setFrozen(bool frozen);
std::vector<uint32_t> sleeps();           // microseconds of every sleep since reset (bounded)
void clearSleeps();
} // namespace clock

} // namespace tokstub

#endif
