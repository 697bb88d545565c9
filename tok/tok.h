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
    uint64_t size;               /* 0: set by TOK */
    void* tokPrivate;            /* 8 */
    uint64_t reserved16;         /* 16 */
    const char* name;            /* 24: written by the driver */
    uint64_t reserved32;         /* 32 */
    void* callbacks[11];         /* 40 + 8 * i: written by the driver */
    uint64_t reserved128[8];     /* 128 */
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

/* ---- Scatter-gather lists for PCI DMA ------------------------------------------------------- */
/* A scatter-gather list maps a byte range of a page list for one PCI function's DMA and hands out
 * its bus-address segments in order. Its capacity is the most pages one mapping may touch. */
typedef struct nZQTOK_tSGLObject* nZQTOK_tSGL;

nZQTOK_tSGL nZQTOK220_tSGL_createForPCI(uint64_t pciHandle, uint64_t pageCapacity);
/* Must not be mapped. */
void nZQTOK220_tSGL_destroy(nZQTOK_tSGL list);
/* Maps [offset, offset + size) of the page list; deviceWrites != 0 when the device writes the
 * memory, 0 when it reads it. Refused (kTOKInvalidArgument) beyond the capacity or the page list,
 * or while the list is mapped. */
int32_t nZQTOK220_tSGL_map(nZQTOK_tSGL list, nZQTOK_tPageList pageList, uint64_t offset,
                           uint64_t size, uint8_t deviceWrites);
/* Does nothing when the list is not mapped. */
void nZQTOK220_tSGL_unmap(nZQTOK_tSGL list);
/* Hands the mapped memory to the device: before the device reads or writes it. */
void nZQTOK220_tSGL_prepareForDMA(nZQTOK_tSGL list);
/* Hands it back to the CPU after the device wrote it; bytes = how much was written, 0 = all. */
void nZQTOK220_tSGL_completeDMA(nZQTOK_tSGL list, uint64_t bytes);
uint32_t nZQTOK220_tSGL_numSegments(nZQTOK_tSGL list);   /* 0 when not mapped */
/* The iterator: iterate goes to the first segment; the getters read the current one (0 past the
 * last); nextSegment moves on. */
void nZQTOK220_tSGL_iterate(nZQTOK_tSGL list);
uint64_t nZQTOK220_tSGL_getSegmentAddress(nZQTOK_tSGL list);   /* bus address */
uint64_t nZQTOK220_tSGL_getSegmentSize(nZQTOK_tSGL list);      /* bytes */
void nZQTOK220_tSGL_nextSegment(nZQTOK_tSGL list);

/* ---- Mutexes and threads --------------------------------------------------------------------- */
/* TOK mutexes are not recursive: a second acquire by the owner deadlocks in a kernel. */
uint64_t nZQTOK150_createMutex(void);            /* 0 when none could be created */
void nZQTOK150_acquireMutex(uint64_t mutex);
void nZQTOK150_releaseMutex(uint64_t mutex);
void nZQTOK150_destroyMutex(uint64_t mutex);
uint64_t nZQTOK100_getThreadHandle(void);        /* non-zero, unique per thread */

/* ---- Time ------------------------------------------------------------------------------------ */
uint32_t nZQTOK100_getTimerInterval(void);   /* microseconds per timer tick */
uint64_t nZQTOK110_getTimerCount(void);      /* ticks since load */
uint64_t nZQTOK1_getMonotonicCounter(void);  /* nanoseconds */
void nZQTOK250_sleepTimeout(uint32_t microseconds);
void nZQTOK200_yield(void);
void nZQTOK100_getTimeOfDay(uint32_t* seconds, uint32_t* microseconds); /* since 1970 */

#ifdef __cplusplus
}
#endif

#endif
