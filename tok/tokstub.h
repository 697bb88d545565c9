// Test API of the user-space TOK stand-in: load the driver object, play TOK's side of each call,
// inject faults and count what is outstanding.
#ifndef ZQ_TOKSTUB_H
#define ZQ_TOKSTUB_H

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tok.h"

namespace tokstub {

// Restores every default and forgets every fault; resources still outstanding stay counted.
void reset();

// ---- Outstanding resources -------------------------------------------------------------------
// Every kind of TOK resource (allocation, mapping, lock, event, thread, ...) keeps a live count.
void countResource(const std::string& kind, int64_t delta);
std::map<std::string, int64_t> outstanding(); // only the kinds whose count is not 0
std::string outstandingReport();              // "" when nothing is outstanding

// ---- Memory ----------------------------------------------------------------------------------
struct AllocationCounts {
    uint64_t liveBlocks = 0;
    uint64_t liveBytes = 0;
    uint64_t allocations = 0; // successful and failed calls since reset
    uint64_t frees = 0;
};
AllocationCounts allocationCounts();
void failAllocation(uint64_t nth);      // the nth call from now fails (1 = the next one)
void failAllocationsFrom(uint64_t nth); // the nth call from now and every later one fail
void failAllocationsOfAtLeast(uint64_t size);
void setPageSize(uint64_t bytes);
// The size TOK handed out for a live block, or 0.
uint64_t allocationSize(const void* block);

// ---- Debugger output -------------------------------------------------------------------------
std::vector<std::string> debugLines();
void clearDebugLines();
void setDebugEcho(bool echo); // also write each line to stderr

// ---- Driver registration and the loader -----------------------------------------------------
void setRegisterDriverResult(int32_t result);
class UserMap;
class Driver {
public:
    // Calls the object's entry with a fresh descriptor; returns the entry's result.
    int32_t load();
    // Calls the unload callback the driver registered.
    void unload();
    bool loaded() const { return loaded_; }
    const nZQTOK_tDriverDescriptor& descriptor() const { return descriptor_; }
    void* callback(int index) const { return descriptor_.callbacks[index]; }

    // TOK's side of the device callbacks. addDevice passes TOK's handle for the device in the
    // context word and returns the callback's code with the word the driver left there.
    int32_t addDevice(const nZQTOK_tPCIRecord& record, uint64_t deviceHandle,
                      uint64_t& deviceContext);
    void removeDevice(uint64_t deviceContext);
    void deleteDevice(uint64_t deviceContext);

    // TOK's side of the file callbacks on a registered interface. A file's context holds the
    // interface object before open and whatever open left there after it.
    struct File {
        void* context = nullptr;
    };
    int32_t open(uint64_t interfaceHandle, File& file);
    void close(File& file);
    int32_t ioctl(const File& file, uint32_t code, uint64_t argument);
    int32_t read(const File& file, uint64_t userAddress, uint64_t count, uint64_t& transferred);
    int32_t write(const File& file, uint64_t userAddress, uint64_t count, uint64_t& transferred);
    int32_t mmap(const File& file, uint64_t offset, UserMap& map, uint32_t& mapped,
                 void*& mapResult);
    void munmap(void* mapResult);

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
void failMutexCreation(uint64_t nth); // the nth creation from now returns 0
uint64_t mutexAcquisitions();         // TOK mutex acquisitions since reset
uint64_t mutexCreations();            // TOK mutex creations since reset, refused ones included

// ---- Spin locks and interrupt context --------------------------------------------------------
// A thread that holds a spin lock, or that runs at interrupt level, aborts when it calls a TOK
// function that may sleep (mutex acquire, event waits, sleep, yield, thread creation and join).
void failSpinLockCreation(uint64_t nth); // the nth creation from now returns 0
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

// ---- Synchronisation points -----------------------------------------------------------------
// A thread's synchronisation points are its TOK mutex and spin-lock acquisitions, single-use
// event waits and sleeps. A hook set for a thread runs on that thread at each of them, before
// the lock is looked up or the wait or sleep begins, until it returns false (it is then
// removed) or is replaced; a test stops the thread there to let another run into the window.
// The hook runs at the point's level: a spin lock may be held, so it may only spin or yield.
enum class SyncPoint { MutexAcquire, SpinLockAcquire, EventWait, Sleep };
const char* syncPointName(SyncPoint point);
using SyncPointHook = std::function<bool(SyncPoint)>;
void onSyncPoints(SyncPointHook hook);                        // the calling thread
void onSyncPoints(uint64_t threadHandle, SyncPointHook hook); // a thread by TOK handle
// An empty hook removes the thread's hook.

// ---- Waits, signals and threads --------------------------------------------------------------
// Threads blocked in a TOK mutex acquire, single-use event wait or join.
size_t blockedThreads();
// Waits (in real time, bounded) until at least count threads are blocked; false if they never are.
bool waitForBlockedThreads(size_t count);
// Whether the thread (by TOK handle) is blocked in one of those waits or behind a held spin lock.
bool threadBlocked(uint64_t threadHandle);
// A pending signal for a thread (by TOK thread handle): every interruptible wait of that thread,
// the current one and every later one, returns kTOKInterrupted at once until it is cleared.
void signalThread(uint64_t threadHandle);
void clearSignal(uint64_t threadHandle);

struct ThreadInfo {
    std::string name;
    int32_t priority;
    uint64_t handle;
};
std::vector<ThreadInfo> createdThreads(); // since reset, in creation order
bool threadJoined(uint64_t threadHandle); // a thread TOK created has been joined
void failThreadCreation(uint64_t nth);    // the nth creation from now returns kTOKFailure

// ---- Properties ------------------------------------------------------------------------------
// A second property with the same kind, owner and name is refused (0); unregistering handle 0
// does nothing; unregistering an unknown handle aborts.
struct Property {
    uint32_t kind;
    uint64_t owner;
    std::string name;
    std::vector<uint8_t> value;
};
std::vector<Property> properties();              // live ones, in registration order
std::vector<uint64_t> propertyUnregistrations(); // every handle passed since reset, 0 included
void failPropertyRegistration(uint64_t nth);     // the nth registration from now returns 0

// ---- Memory-mapped I/O ----------------------------------------------------------------------
// A region of kernel addresses whose TOK reads and writes reach a device model.
class IoRegion {
public:
    virtual ~IoRegion() = default;
    virtual uint64_t ioRead(uint64_t offset, unsigned width) = 0; // width in bytes
    virtual void ioWrite(uint64_t offset, unsigned width, uint64_t value) = 0;
};
// TOK memory accesses inside [base, base + size) go to the region; any other address aborts.
void attachIoRegion(const volatile void* base, uint64_t size, IoRegion* region);
void detachIoRegion(const volatile void* base);
// Detaches exactly this region where several share a base (two mappings of one BAR).
void detachIoRegion(const volatile void* base, IoRegion* region);

// ---- PCI functions ---------------------------------------------------------------------------
// The configuration space of one function, answered by a device model.
class PciFunction {
public:
    virtual ~PciFunction() = default;
    // TOK codes; width in bytes (1, 2 or 4), values little-endian.
    virtual int32_t configRead(uint32_t offset, unsigned width, uint32_t& value) = 0;
    virtual int32_t configWrite(uint32_t offset, unsigned width, uint32_t value) = 0;
};
// Returns the function's PCI handle; the function stays attached until detached.
uint64_t attachPciFunction(PciFunction* function);
void detachPciFunction(uint64_t pciHandle);
void setPciDomain(uint64_t pciHandle, int32_t domain); // 0 by default
void setNUMANode(uint64_t pciHandle, uint32_t node);   // 0 by default
// Masks with bits above widest are refused with refusal (all 64 bits accepted by default).
void limitDMAMask(uint64_t pciHandle, uint64_t widest, int32_t refusal = kTOKNotSupported);
std::vector<uint64_t> dmaMaskRequests(uint64_t pciHandle); // every mask asked for, in order
uint64_t dmaMask(uint64_t pciHandle);                      // the last one accepted, 0 if none
// The function's DMA reaches bus addresses within its accepted mask only; one that declared
// none has a kernel's default, 0xFFFFFFFF.
uint64_t effectiveDMAMask(uint64_t pciHandle);
// A function that is only a PCI handle (every configuration access fails), for what needs no
// device model; it declares the mask given (none for 0) and detaches with its end.
class BarePciFunction : public PciFunction {
public:
    explicit BarePciFunction(uint64_t dmaMask = ~0ull);
    ~BarePciFunction() override;
    BarePciFunction(const BarePciFunction&) = delete;
    BarePciFunction& operator=(const BarePciFunction&) = delete;
    int32_t configRead(uint32_t offset, unsigned width, uint32_t& value) override;
    int32_t configWrite(uint32_t offset, unsigned width, uint32_t value) override;
    uint64_t handle() const { return handle_; }

private:
    uint64_t handle_;
};
// MSI: granted by default with the lowest vector from 0x40 that no other live function holds
// when the function attached; setMSIResult sets the result and the vector; a non-zero result
// refuses.
void setMSIResult(uint64_t pciHandle, int32_t result, uint32_t vector = 0x40);
uint32_t msiRequests(uint64_t pciHandle);
// The machine's bridges as nZQTOK100_enumeratePCIBuses reports them (none by default).
void setPciBridges(const std::vector<nZQTOK_tPCIBridge>& bridges);

// ---- Interrupts ------------------------------------------------------------------------------
// Delivers one interrupt of the line on the stand-in's interrupt thread (at interrupt level) to
// every service reserved on it, and returns once they ran: how many claimed it.
uint32_t raiseInterrupt(uint32_t number);
void failInterruptReservation(uint64_t nth, int32_t code = kTOKFailure); // nth from now
struct InterruptReservation {
    uint32_t number;
    std::string name;
    uint32_t flags;
};
std::vector<InterruptReservation> interruptReservations(); // the live ones
// The vector TOK granted the function, or -1 when it has no MSI.
int64_t grantedMSIVector(uint64_t pciHandle);

// ---- Deferred procedure calls ----------------------------------------------------------------
// The DPCs TOK would have created for the driver. A scheduled DPC waits until runDPCs runs it, on
// the calling thread at DPC level (where nothing may sleep).
uint64_t createDPC(void (*function)(void* context), void* context);
void destroyDPC(uint64_t dpc); // must not be queued
uint32_t runDPCs();            // runs every queued DPC once; how many ran
bool dpcQueued(uint64_t dpc);

// ---- Physical memory -------------------------------------------------------------------------
// Device memory at [physical, physical + size): kernel mappings of it point into backing (so
// direct loads and stores reach the model's memory) and TOK accesses through them reach model.
void attachPhysicalMemory(uint64_t physical, uint64_t size, uint8_t* backing, IoRegion* model);
void detachPhysicalMemory(uint64_t physical);
void failKernelMapping(uint64_t nth); // the nth mapping from now returns null
struct KernelMapping {
    uint64_t physical;
    uint64_t length;
    uint32_t cached;
    const void* address;
};
std::vector<KernelMapping> kernelMappings(); // the live ones

// ---- User memory -----------------------------------------------------------------------------
// A block of the calling process's memory: TOK's ioctl-buffer copies succeed only inside such
// blocks (outbound copies only inside writable ones) and fail with -51009 elsewhere, and only
// their pages can be locked into a page list. The block starts on a page of the machine.
class UserMemory {
public:
    explicit UserMemory(size_t size, bool writable = true);
    ~UserMemory();
    UserMemory(const UserMemory&) = delete;
    UserMemory& operator=(const UserMemory&) = delete;
    uint64_t address() const { return reinterpret_cast<uint64_t>(bytes_); }
    uint64_t address(uint64_t offset) const { return address() + offset; }
    uint8_t* data() { return bytes_; }
    size_t size() const { return size_; }

private:
    uint8_t* bytes_; // zeroed, starting on a page of the machine
    size_t size_;
};
void failUserCopy(uint64_t nth, int32_t code = kTOKInvalidArgument); // nth copy from now
struct UserCopyCounts {
    uint64_t inbound = 0;
    uint64_t outbound = 0;
};
UserCopyCounts userCopyCounts(); // calls since reset, failed ones included

// A mapping into the process as TOK hands it to the mmap callback.
class UserMap {
public:
    UserMap(uint64_t size, uint64_t virtualAddress, uint32_t accessMode);
    ~UserMap();
    UserMap(const UserMap&) = delete;
    UserMap& operator=(const UserMap&) = delete;
    void* handle() { return this; }
    struct Mapping {
        bool physical;
        void* pageList;
        uint64_t physicalAddress;
        uint64_t firstPage;
        uint64_t pageCount;
        uint32_t cached;
    };
    uint64_t size;
    uint64_t virtualAddress;
    uint32_t accessMode;
    std::vector<Mapping> mappings; // what the driver mapped into it, in order
};

// The effective user ID that TOK reports to the calling thread (1000 until set; 0 is root).
void setEffectiveUserID(uint32_t uid);

// ---- Device interfaces -----------------------------------------------------------------------
struct DeviceInterface {
    uint64_t handle;
    void* descriptor;
    uint64_t deviceHandle;
    std::string name;
    uint32_t index;
    void* object;
    uint32_t addEvents;
};
std::vector<DeviceInterface> deviceInterfaces(); // the registered ones, in order
void failInterfaceRegistration(uint64_t nth);    // the nth registration from now returns 0

// ---- Kernel sockets --------------------------------------------------------------------------
// Every send is also a real UDP datagram from the local host to 127.0.0.1 on the port.
struct SocketSend {
    uint32_t port;
    uint32_t messageType;
    std::vector<uint8_t> data;
    int32_t result;
};
std::vector<SocketSend> socketSends();
void failSocketBufferCreation(uint64_t nth);                   // nth creation from now
void failSocketSend(uint64_t nth, int32_t code = kTOKFailure); // nth send from now

// A user-space client's socket on 127.0.0.1 that receives the driver's datagrams.
class UdpReceiver {
public:
    UdpReceiver();
    ~UdpReceiver();
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;
    uint16_t port() const { return port_; }
    // The next datagram, waiting at most timeoutMs of real time; nothing when none came.
    std::optional<std::vector<uint8_t>> receive(int timeoutMs = 2000);
    // Loopback delivery is complete when the send returns: a datagram sent is already queued.
    bool empty();

private:
    int socket_ = -1;
    uint16_t port_ = 0;
};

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
void failPageListCreation(uint64_t nth);         // the nth creation from now returns null
void failKernelMapping(uint64_t nth);            // the nth mapToKernel from now returns null
void failSGLCreation(uint64_t nth);              // the nth createForPCI from now returns null
void failSGLMapping(uint64_t nth, int32_t code); // the nth tSGL_map from now returns code

struct PageListCreation {
    uint64_t pages;
    uint32_t flags;
    bool numa; // created with the NUMA-aware call
    uint32_t numaNode;
    bool fromUser;
    uint64_t userAddress;
    bool created; // false when the stand-in returned null
};
std::vector<PageListCreation> pageListCreations(); // since reset, oldest first
struct SGLCreation {
    uint64_t pciHandle;
    uint64_t pageCapacity;
};
std::vector<SGLCreation> sglCreations();
struct SyncCounts {
    uint64_t prepares = 0;
    uint64_t completes = 0;
};
SyncCounts syncCounts(); // prepareForDMA and completeDMA calls since reset
// The bus address of each page of a live page list, in page order.
std::vector<uint64_t> busAddresses(nZQTOK_tPageList pageList);
// Whether the machine has memory above 4 GiB (by default it has, and only lists allocated below
// 4 GiB lie below it); without, every page list lies below 4 GiB.
void setMemoryOver4G(bool present);
} // namespace dma

// ---- The bus as a device sees it -------------------------------------------------------------
// A device (named by its PCI handle) reaches host memory only within its DMA mask, and only
// through bus addresses that a scatter-gather list has mapped, in the mapped direction, or that
// the driver took as physical addresses (the machine has no IOMMU for those: both directions,
// until the page list goes). Anything else is refused and logged as a violation; each logged
// violation counts as an outstanding resource until the log is cleared.
namespace bus {
bool read(uint64_t pciHandle, uint64_t busAddress, void* destination, uint64_t length);
bool write(uint64_t pciHandle, uint64_t busAddress, const void* source, uint64_t length);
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
void setSpeedup(uint32_t factor);     // virtual: real time runs this many times faster
void setReadStepNs(uint64_t ns);      // virtual: advance per timer or counter read
void setYieldStepNs(uint64_t ns);     // virtual: advance per yield
void setTimerIntervalUs(uint32_t us); // TOK's timer tick
void setTimeOfDay(uint32_t seconds, uint32_t microseconds); // at the clock's current time
// Virtual: a frozen clock moves only by sleeps, yields, reads and advances, not by real time.
void setFrozen(bool frozen);
std::vector<uint32_t> sleeps(); // microseconds of every sleep since reset (bounded)
void clearSleeps();
} // namespace clock

} // namespace tokstub

#endif
