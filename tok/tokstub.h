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

// ---- Mutexes ---------------------------------------------------------------------------------
void failMutexCreation(uint64_t nth);     // the nth creation from now returns 0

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

// ---- DMA page lists and scatter-gather lists -------------------------------------------------
// Every page of a page list gets a simulated bus address when the list is created: above 4 GiB
// unless the allocation asks for memory below 4 GiB. Allocated pages are zero-filled host memory;
// pages from user memory are the calling process's own pages. Live page lists, kernel mappings,
// scatter-gather lists and their mappings are counted as outstanding resources.
namespace dma {
// Contiguous: a list's pages follow one another on the bus. Scattered: no two pages of a list
// are neighbours on the bus (gaps between them, in descending order), so every page is a segment.
enum class Layout { Contiguous, Scattered };
void setLayout(Layout layout);
// Segments of a mapping are cut at this length (0: only where the bus addresses jump).
void setMaxSegmentBytes(uint64_t bytes);
void failPageListCreation(uint64_t nth);     // the nth creation from now returns null
void failKernelMapping(uint64_t nth);        // the nth mapToKernel from now returns null
void failSGLCreation(uint64_t nth);          // the nth createForPCI from now returns null
void failSGLMapping(uint64_t nth, int32_t code);   // the nth tSGL_map from now returns code

struct PageListCreation {
    uint64_t pages;
    uint32_t flags;
    bool numa;             // created with the NUMA-aware call
    uint32_t numaNode;
    bool fromUser;
    uint64_t userAddress;
    bool created;          // false when the stand-in returned null
};
std::vector<PageListCreation> pageListCreations();   // since reset, oldest first
struct SGLCreation {
    uint64_t pciHandle;
    uint64_t pageCapacity;
};
std::vector<SGLCreation> sglCreations();
struct SyncCounts {
    uint64_t prepares = 0;
    uint64_t completes = 0;
};
SyncCounts syncCounts();   // prepareForDMA and completeDMA calls since reset
// The bus address of each page of a live page list, in page order.
std::vector<uint64_t> busAddresses(nZQTOK_tPageList pageList);
} // namespace dma

// ---- The bus as a device sees it -------------------------------------------------------------
// A device reaches host memory only through bus addresses that a scatter-gather list has mapped,
// and only in the mapped direction. Anything else is refused and logged as a violation; each
// logged violation counts as an outstanding resource until the log is cleared.
namespace bus {
bool read(uint64_t busAddress, void* destination, uint64_t length);      // the device reads memory
bool write(uint64_t busAddress, const void* source, uint64_t length);    // the device writes memory
struct Violation {
    uint64_t address;
    uint64_t length;
    bool deviceWrite;
    std::string what;
};
std::vector<Violation> violations();
void clearViolations();
} // namespace bus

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
} // namespace clock

} // namespace tokstub

#endif
