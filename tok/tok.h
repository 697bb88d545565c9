/*
 * The kernel abstraction layer (TOK) as the driver sees it: every TOK function the driver calls,
 * with the signatures this project has fixed where TOK's own documentation leaves them open.
 * Codes returned by TOK functions are TOK codes (-51xxx); 0 is success.
 *
 * This header is shared by the driver (compiled freestanding) and by the user-space stand-in in
 * tok/standin, so it uses only freestanding C headers.
 */
#ifndef ZQ_TOK_H
#define ZQ_TOK_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- TOK codes the driver relies on ---------------------------------------------------------- */
enum {
    kTOKSuccess = 0,
    kTOKGenericFailure = -51001,
    kTOKInvalidArgument = -51009,
    kTOKUnrecognised = -51150,
    kTOKHardwareInconsistent = -51152,
    kTOKFailure = -51202,
    kTOKNotSupported = -51256,
    kTOKOutOfMemory = -51352,
    kTOKTimeout = -51550
};

/* ---- Driver descriptor and callbacks --------------------------------------------------------- */
/* The descriptor is owned by TOK; the driver writes only the name (offset 24) and the eleven
 * callbacks (offset 40 + 8 * i). */
typedef int32_t (*nZQTOK_tOpenCallback)(uint64_t ignored, void** fileContext);
typedef void (*nZQTOK_tCloseCallback)(void* session);
typedef int32_t (*nZQTOK_tReadWriteCallback)(void* session, uint64_t userAddress, uint64_t count,
                                             uint64_t ignored, uint64_t* transferred);
typedef int32_t (*nZQTOK_tIOControlCallback)(void* session, uint32_t code, uint64_t argument);
typedef void (*nZQTOK_tUnloadCallback)(void* descriptor);
typedef int32_t (*nZQTOK_tAddDeviceCallback)(const void* pciRecord, uint64_t ignored,
                                             uint64_t* deviceContext);
typedef void (*nZQTOK_tDeviceCallback)(void* device);
typedef int32_t (*nZQTOK_tMapCallback)(void* session, uint64_t offset, void* userMemMapHandle,
                                       uint32_t* mapped, void** mapResult);
typedef void (*nZQTOK_tUnmapCallback)(void* map);

enum {
    kTOKCallbackOpen = 0,
    kTOKCallbackClose = 1,
    kTOKCallbackRead = 2,
    kTOKCallbackWrite = 3,
    kTOKCallbackIOControl = 4,
    kTOKCallbackUnload = 5,
    kTOKCallbackAddDevice = 6,
    kTOKCallbackRemoveDevice = 7,
    kTOKCallbackMapMemory = 8,
    kTOKCallbackUnmapMemory = 9,
    kTOKCallbackDeleteDevice = 10,
    kTOKCallbackCount = 11
};

typedef struct nZQTOK_tDriverDescriptor {
    uint64_t size;           /* 0: set by TOK */
    void* tokPrivate;        /* 8 */
    uint64_t reserved16;     /* 16 */
    const char* name;        /* 24: written by the driver */
    uint64_t reserved32;     /* 32 */
    void* callbacks[11];     /* 40 + 8 * i: written by the driver */
    uint64_t reserved128[8]; /* 128 */
} nZQTOK_tDriverDescriptor;

int32_t nZQTOK200_registerDriver(void* descriptor);
void nZQTOK200_unregisterDriver(void* descriptor);

/* ---- Memory ---------------------------------------------------------------------------------- */
void* nZQTOK100_malloc(uint64_t size);
void nZQTOK100_free(void* block);
void nZQTOK180_memCpy(void* destination, const void* source, uint64_t count);
void nZQTOK180_memMove(void* destination, const void* source, uint64_t count);
void nZQTOK240_memSet(void* destination, int32_t value, uint64_t count);
uint64_t nZQTOK100_getPageSize(void);

/* ---- Debugger output and halt ---------------------------------------------------------------- */
void nZQTOK100_printToDebugger(const char* text);
int32_t nZQTOK100_vsnPrintf(char* buffer, uint64_t size, const char* format, va_list arguments);
void nZQTOK250_halt(const char* component, const char* file, uint32_t line, const char* message);

/* ---- Memory-mapped I/O ---------------------------------------------------------------------- */
uint8_t nZQTOK100_memoryRead8(const volatile void* address);
uint16_t nZQTOK100_memoryRead16(const volatile void* address);
uint32_t nZQTOK100_memoryRead32(const volatile void* address);
void nZQTOK100_memoryWrite8(volatile void* address, uint8_t value);
void nZQTOK100_memoryWrite16(volatile void* address, uint16_t value);
void nZQTOK100_memoryWrite32(volatile void* address, uint32_t value);

/* ---- DMA page lists ------------------------------------------------------------------------- */
/* A page list is a run of whole pages of locked memory, each with the bus address the device uses
 * for it. Handles are opaque; null means TOK could not create the list. */
typedef struct nZQTOK_tPageListObject* nZQTOK_tPageList;

/* Allocation flags: 2 = every page below 4 GiB on the bus. Other bits (1, 4) go to the kernel's
 * allocator as given; the driver passes 5 for descriptor memory and 4 for status memory. */
enum { kTOKPageListBelow4G = 2 };

nZQTOK_tPageList nZQTOK220_tPageList_createFromAllocation(uint64_t pages, uint32_t flags);
nZQTOK_tPageList nZQTOK1_tPageList_createFromAllocationNUMA(uint64_t pages, uint32_t flags,
                                                            uint32_t numaNode);
/* Locks the pages of the calling process from a page-aligned user address; 0 pages is refused.
 * Access flags go to the kernel as given: the driver passes 8 for pages the device only reads
 * and 16 for streaming buffers. */
nZQTOK_tPageList nZQTOK220_tPageList_createFromUser(uint64_t userAddress, uint64_t pages,
                                                    uint32_t flags);
/* Every kernel mapping and scatter-gather mapping of the list must be gone first. */
void nZQTOK220_tPageList_destroy(nZQTOK_tPageList pageList);
/* Maps pageCount pages from firstPage contiguously into kernel space; null when refused. */
void* nZQTOK220_tPageList_mapToKernel(nZQTOK_tPageList pageList, uint64_t firstPage,
                                      uint64_t pageCount);
void nZQTOK220_tPageList_unmapFromKernel(nZQTOK_tPageList pageList, void* kernelAddress);
/* One page of the list into kernel space; undone with nZQTOK220_tPageList_unmapFromKernel. */
void* nZQTOK220_tPageList_mapOnePageToKernel(nZQTOK_tPageList pageList, uint64_t page);
/* The physical address of a page of the list; a device given it reaches the page directly. */
uint64_t nZQTOK220_tPageList_getPhysicalAddress(nZQTOK_tPageList pageList, uint64_t page);
/* Non-zero when the machine has memory above 4 GiB that page lists may come from. */
uint8_t nZQTOK200_isAddressableMemOver4G(void);

/* ---- Scatter-gather lists for PCI DMA ------------------------------------------------------- */
/* A scatter-gather list maps a byte range of a page list for one PCI function's DMA and hands out
 * its bus-address segments in order. Its capacity is the most pages one mapping may touch. */
typedef struct nZQTOK_tSGLObject* nZQTOK_tSGL;

nZQTOK_tSGL nZQTOK220_tSGL_createForPCI(uint64_t pciHandle, uint64_t pageCapacity);
/* Must not be mapped. */
void nZQTOK220_tSGL_destroy(nZQTOK_tSGL list);
/* Maps [offset, offset + size) of the page list; deviceWrites != 0 when the device writes the
 * memory, 0 when it reads it. Refused (kTOKInvalidArgument) beyond the capacity or the page list,
 * while the list is mapped, or when a page lies beyond the function's DMA mask (TOK keeps no
 * bounce buffers). */
int32_t nZQTOK220_tSGL_map(nZQTOK_tSGL list, nZQTOK_tPageList pageList, uint64_t offset,
                           uint64_t size, uint8_t deviceWrites);
/* Does nothing when the list is not mapped. */
void nZQTOK220_tSGL_unmap(nZQTOK_tSGL list);
/* Hands the mapped memory to the device: before the device reads or writes it. */
void nZQTOK220_tSGL_prepareForDMA(nZQTOK_tSGL list);
/* Hands it back to the CPU after the device wrote it; bytes = how much was written, 0 = all. */
void nZQTOK220_tSGL_completeDMA(nZQTOK_tSGL list, uint64_t bytes);
uint32_t nZQTOK220_tSGL_numSegments(nZQTOK_tSGL list); /* 0 when not mapped */
/* The iterator: iterate goes to the first segment; the getters read the current one (0 past the
 * last); nextSegment moves on. */
void nZQTOK220_tSGL_iterate(nZQTOK_tSGL list);
uint64_t nZQTOK220_tSGL_getSegmentAddress(nZQTOK_tSGL list); /* bus address */
uint64_t nZQTOK220_tSGL_getSegmentSize(nZQTOK_tSGL list);    /* bytes */
void nZQTOK220_tSGL_nextSegment(nZQTOK_tSGL list);

/* ---- Mutexes and threads --------------------------------------------------------------------- */
/* TOK mutexes are not recursive: a second acquire by the owner deadlocks in a kernel. */
uint64_t nZQTOK150_createMutex(void); /* 0 when none could be created */
void nZQTOK150_acquireMutex(uint64_t mutex);
void nZQTOK150_releaseMutex(uint64_t mutex);
void nZQTOK150_destroyMutex(uint64_t mutex);
uint64_t nZQTOK100_getThreadHandle(void); /* non-zero, unique per thread */

/* ---- Spin locks, single-use events, threads and properties ----------------------------------- */
enum {
    kTOKInterrupted = -51004 /* an interruptible wait ended by a pending signal */
};

/* Spin locks never sleep; a thread that holds one (or runs at interrupt level) must not call
 * anything that may sleep. The interrupt-level acquire returns the interrupt state it saved,
 * which the matching release takes back. */
uint64_t nZQTOK100_createSpinLock(void); /* 0 when none could be created */
void nZQTOK100_destroySpinLock(uint64_t lock);
uint64_t nZQTOK110_acquireSpinLockInterrupt(uint64_t lock); /* -> saved interrupt state */
void nZQTOK110_releaseSpinLockInterrupt(uint64_t lock, uint64_t savedState);
void nZQTOK100_acquireSpinLockDPC(uint64_t lock);
void nZQTOK100_releaseSpinLockDPC(uint64_t lock);

/* A single-use event lives in caller storage: initialised, waited on once by one thread and
 * released once by another (release may be called at interrupt level). */
typedef struct nZQTOK_tSingleUseEvent {
    uint64_t opaque[2];
} nZQTOK_tSingleUseEvent;
/* Called once, at timer level, when a timed wait's time-out passes before the release. */
typedef void (*nZQTOK_tTimeoutCallback)(void* argument);
typedef struct nZQTOK_tTimeoutRecord {
    nZQTOK_tTimeoutCallback callback;
    void* argument;
} nZQTOK_tTimeoutRecord;

void nZQTOK100_initializeSingleUseEvent(nZQTOK_tSingleUseEvent* event);
void nZQTOK100_releaseSingleUseEvent(nZQTOK_tSingleUseEvent* event);
/* Every wait returns only once the event is released, except that the interruptible forms
 * return kTOKInterrupted at once while a signal is pending for the thread. A timed wait calls
 * the record's callback when the time-out (milliseconds) passes first; the callback is expected
 * to release the event, and the wait returns after that release. A timed wait never returns
 * while its callback runs, and the callback never runs after the wait has returned. */
void nZQTOK100_waitForSingleUseEvent(nZQTOK_tSingleUseEvent* event);
int32_t nZQTOK100_waitForSingleUseEventInterruptible(nZQTOK_tSingleUseEvent* event);
void nZQTOK100_waitForSingleUseEventTimeout(nZQTOK_tSingleUseEvent* event, uint32_t milliseconds,
                                            nZQTOK_tTimeoutRecord* record);
int32_t nZQTOK100_waitForSingleUseEventTimeoutInterruptible(nZQTOK_tSingleUseEvent* event,
                                                            uint32_t milliseconds,
                                                            nZQTOK_tTimeoutRecord* record);

/* A named kernel thread runs entry(argument); TOK writes the new thread's handle (the value
 * nZQTOK100_getThreadHandle returns on it) into the record before the thread runs. Every
 * created thread is joined once, through the same record. */
typedef int32_t (*nZQTOK_tThreadEntry)(void* argument);
typedef struct nZQTOK_tThreadRecord {
    nZQTOK_tThreadEntry entry;
    void* argument;
    uint64_t handle; /* written by TOK */
} nZQTOK_tThreadRecord;
int32_t nZQTOK250_createNamedThread(nZQTOK_tThreadRecord* record, const char* name,
                                    int32_t priority); /* priority: 0 is the default */
void nZQTOK200_joinThread(nZQTOK_tThreadRecord* record);

/* Properties published to user space, keyed by kind, owner handle and name; TOK keeps a copy of
 * the value's length bytes. Kinds: 0 device, 1 bus (owner: the TOK device handle), 2 interface
 * (owner: the TOK interface handle). */
enum { kTOKPropertyKindDevice = 0, kTOKPropertyKindBus = 1, kTOKPropertyKindInterface = 2 };
uint64_t nZQTOK200_registerProperty(uint32_t kind, uint64_t owner, const char* name,
                                    const void* value, uint64_t length); /* 0 when refused */
void nZQTOK200_unregisterProperty(uint64_t property); /* 0 is accepted and does nothing */

/* ---- Time ------------------------------------------------------------------------------------ */
uint32_t nZQTOK100_getTimerInterval(void);  /* microseconds per timer tick */
uint64_t nZQTOK110_getTimerCount(void);     /* ticks since load */
uint64_t nZQTOK1_getMonotonicCounter(void); /* nanoseconds */
void nZQTOK250_sleepTimeout(uint32_t microseconds);
void nZQTOK200_yield(void);
void nZQTOK100_getTimeOfDay(uint32_t* seconds, uint32_t* microseconds); /* since 1970 */

/* ---- PCI functions ------------------------------------------------------------------------- */
/* TOK's record of a PCI function, handed to the add-device callback. */
enum { kTOKPCIResourceIOPort = 1u << 0, kTOKPCIResourceMemory = 1u << 1 };
typedef struct nZQTOK_tPCIResource {
    uint64_t start;  /* physical address or first port */
    uint64_t length; /* bytes */
    uint32_t flags;  /* kTOKPCIResource* */
    uint32_t reserved;
} nZQTOK_tPCIResource;

typedef struct nZQTOK_tPCIRecord {
    uint64_t pciHandle;               /* 0: configuration space, domain, DMA mask */
    uint64_t reserved8;               /* 8 */
    uint16_t bus;                     /* 16: low byte used */
    uint16_t device;                  /* 18: low byte used */
    uint16_t function;                /* 20: low byte used */
    uint16_t vendorID;                /* 22 */
    uint16_t deviceID;                /* 24 */
    uint16_t subsystemVendorID;       /* 26 */
    uint16_t subsystemID;             /* 28 */
    uint16_t revision;                /* 30: low byte used */
    uint32_t hasLegacyInterrupt;      /* 32: non-zero when the function has a legacy line */
    uint32_t interruptNumber;         /* 36: rewritten with the vector when MSI is granted */
    uint64_t reserved40;              /* 40 */
    nZQTOK_tPCIResource resources[6]; /* 48 */
} nZQTOK_tPCIRecord;

/* Configuration space of the function behind a PCI handle; offsets in bytes. */
int32_t nZQTOK100_pciConfigRead8(uint64_t pciHandle, uint32_t offset, uint8_t* value);
int32_t nZQTOK100_pciConfigRead16(uint64_t pciHandle, uint32_t offset, uint16_t* value);
int32_t nZQTOK100_pciConfigWrite16(uint64_t pciHandle, uint32_t offset, uint16_t value);

/* One bridge of the machine's PCI hierarchy, as the enumeration reports it. */
typedef struct nZQTOK_tPCIBridge {
    uint16_t primaryBus;
    uint16_t device;
    uint16_t function;
    uint16_t secondaryBus;
    uint16_t subordinateBus;
    uint16_t domain;
} nZQTOK_tPCIBridge;
typedef void (*nZQTOK_tPCIBridgeCallback)(void* context, const nZQTOK_tPCIBridge* bridge);
/* Calls back once per bridge of every domain, parents before their children. */
void nZQTOK100_enumeratePCIBuses(nZQTOK_tPCIBridgeCallback callback, void* context);

int32_t nZQTOK240_getPCIDomain(uint64_t pciHandle); /* domain number; negative: unknown */
uint32_t nZQTOK1_getDeviceNUMANode(const nZQTOK_tPCIRecord* record); /* 0xFFFFFFFF: none */
/* 0 when the vectors are granted; TOK then rewrites record->interruptNumber in its record. */
int32_t nZQTOK230_pciRequestMSI(const nZQTOK_tPCIRecord* record, uint32_t vectors);
/* Bus addresses the function may use for DMA; 0 when TOK accepts the mask. */
int32_t nZQTOK220_pciSetDMAMask(uint64_t pciHandle, uint64_t mask);

/* ---- Physical memory (BARs) ------------------------------------------------------------------ */
/* cached: 1 for a cached mapping, 0 for an uncached one; null when nothing could be mapped. */
void* nZQTOK230_mapPhysicalToKernel(uint64_t physicalAddress, uint64_t length, uint32_t cached);
void nZQTOK230_unmapPhysicalFromKernel(void* address, uint32_t cached);

/* ---- Interrupts ------------------------------------------------------------------------------ */
/* TOK calls function(context) at interrupt level for each interrupt of the line; the result is
 * non-zero when the interrupt was the device's. The record stays the driver's and must live until
 * the interrupt is relinquished. */
typedef uint8_t (*nZQTOK_tInterruptServiceFunction)(void* context);
typedef struct nZQTOK_tInterruptService {
    nZQTOK_tInterruptServiceFunction function;
    void* context;
} nZQTOK_tInterruptService;
enum {
    kTOKInterruptShared = 1u << 0 /* the line may be shared: the result tells whose it was */
};
int32_t nZQTOK1400_reserveInterrupt(uint32_t number, nZQTOK_tInterruptService* service,
                                    const char* name, uint32_t flags);
/* Returns once no call of the service function is running any more. */
void nZQTOK100_relinquishInterrupt(uint32_t number, nZQTOK_tInterruptService* service);

/* ---- Deferred procedure calls --------------------------------------------------------------- */
/* A DPC is created by TOK for a driver and runs its function once per scheduling, at DPC level
 * (it must not sleep), after the caller of the schedule has moved on. Scheduling may happen at
 * interrupt level; a DPC that is already queued is not queued again. 1 when queued, 0 when it was
 * queued already. */
uint8_t nZQTOK100_scheduleDPC(uint64_t dpc);

/* ---- User memory ----------------------------------------------------------------------------- */
/* User addresses are the caller's virtual addresses; TOK checks the whole range before copying. */
int32_t nZQTOK100_replicateInboundIOControlBuffer(void* kernelDestination, uint64_t userSource,
                                                  uint32_t count);
int32_t nZQTOK100_replicateOutboundIOControlBuffer(uint64_t userDestination,
                                                   const void* kernelSource, uint32_t count);

/* A mapping into the calling process that TOK set up for an mmap request. */
enum { kTOKUserMemMapReadable = 1u << 0, kTOKUserMemMapWritable = 1u << 1 };
uint64_t nZQTOK220_tUserMemMap_getSize(void* map);           /* bytes */
uint64_t nZQTOK220_tUserMemMap_getVirtualAddress(void* map); /* start in the process */
uint32_t nZQTOK220_tUserMemMap_getAccessMode(void* map);     /* kTOKUserMemMap* */
/* Pages of a page list (firstPage, pageCount in pages) from the start of the mapping. */
int32_t nZQTOK220_tUserMemMap_mapPageList(void* map, void* pageList, uint64_t firstPage,
                                          uint64_t pageCount);
/* A page-aligned physical range of pageCount pages; cached as for mapPhysicalToKernel. */
int32_t nZQTOK230_tUserMemMap_mapPhysicalAddress(void* map, uint64_t physicalAddress,
                                                 uint64_t pageCount, uint32_t cached);

/* The effective user ID of the calling thread's process; 0 is root. */
uint32_t nZQTOK230_getCurrentEffectiveUserID(void);

/* ---- Device interfaces ----------------------------------------------------------------------- */
/* Publishes an interface of a device; files opened on it start with interfaceObject in their file
 * context. 0 when TOK could not register it. */
uint64_t nZQTOK240_registerDeviceInterface(void* descriptor, uint64_t deviceHandle,
                                           const char* name, uint32_t index, void* interfaceObject);
void nZQTOK200_unregisterDeviceInterface(uint64_t interfaceHandle);
void nZQTOK240_notifyUserspaceAddEvent(uint64_t interfaceHandle);

/* ---- Kernel sockets -------------------------------------------------------------------------- */
/* A buffer for one datagram of up to size bytes; null when none is left. */
void* nZQTOK250_createKernelSocketBuffer(uint32_t size);
/* Sends length bytes to the user-space socket bound to port on the local host. On success TOK
 * owns the buffer; on failure the caller still does and releases it. */
int32_t nZQTOK250_kernelSocketSend(void* buffer, uint32_t port, uint32_t messageType,
                                   const void* data, uint32_t length);
void nZQTOK250_releaseKernelSocketBuffer(void* buffer);

#ifdef __cplusplus
}
#endif

#endif
