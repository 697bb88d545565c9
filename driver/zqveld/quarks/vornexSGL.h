// The chunky-link descriptor lists that drive a DMA channel of the Vornex bus-interface chip: a
// chain of links in DMA memory, each a 16-byte header naming the next link followed by
// descriptors, closed as a ring or with a last link.
#ifndef ZQVELD_VORNEXSGL_H
#define ZQVELD_VORNEXSGL_H

#include <stdint.h>

#include "tok.h"
#include "zqveld/quarks/dma.h"
#include "zqveld/quarks/memory.h"
#include "zqveld/quarks/status.h"

namespace nZQVELD000 {

// Layout of the list in memory (little-endian).
namespace nVornexSGLFormat {
constexpr uint32_t kHeaderBytes = 16;         // {u32 next used size, u32 flags, u64 next address}
constexpr uint32_t kDataDescriptorBytes = 16; // {u32 count, u32 0, u64 bus address}
constexpr uint32_t kImmediateDescriptorBytes = 8; // {u32 pattern, u32 control}
constexpr uint32_t kFlagLastLink = 0x80000000u;
constexpr uint32_t kFlagTwoLinkRing = 0x40000000u; // on the second link of a two-link ring
constexpr uint32_t kImmediate = 0x80000000u;
constexpr uint32_t kImmediateWidth8 = 0x00000000u;
constexpr uint32_t kImmediateWidth16 = 0x08000000u;
constexpr uint32_t kImmediateWidth32 = 0x18000000u;
constexpr uint32_t kImmediateCountLimit = 0x08000000u; // counts must stay below the width bits
constexpr uint32_t kLinkAlignment = 512;
} // namespace nVornexSGLFormat

// One link: a heap object from the raw TOK allocator describing a block of link memory.
struct tVornexSGLChunkyLink {
    uint32_t used; // header included, 16 when empty
    tVornexSGLChunkyLink* previous;
    tVornexSGLChunkyLink* next;
    uint64_t busAddress;
    uint32_t capacity; // the link size
    uint8_t* kernelAddress;
};

// A DMA buffer from which links are carved on 512-byte boundaries.
template <typename tMap> class tDMALinkMemory {
public:
    explicit tDMALinkMemory(tDMAConfiguration& configuration)
        : used(0), busAddress(0), capacity(0), kernelAddress(nullptr),
          next(nullptr), pageList{0, 0, nullptr}, map(configuration), configuration_(&configuration)
    {
    }
    virtual ~tDMALinkMemory()
    {
        map.release();
        if (kernelAddress != nullptr) {
            nZQTOK220_tPageList_unmapFromKernel(pageList.handle, kernelAddress);
        }
        configuration_->freeDMABuffer(pageList);
    }
    tDMALinkMemory(const tDMALinkMemory&) = delete;
    tDMALinkMemory& operator=(const tDMALinkMemory&) = delete;

    virtual void consume(uint64_t bytes)
    {
        used = (used + bytes + nVornexSGLFormat::kLinkAlignment - 1) &
               ~static_cast<uint64_t>(nVornexSGLFormat::kLinkAlignment - 1);
    }
    virtual void commit() { map.prepareForDMA(); }
    virtual void reset()
    {
        used = 0;
        next = nullptr;
    }

    uint64_t used;
    uint64_t busAddress;
    uint64_t capacity; // bytes of the first bus-contiguous segment
    uint8_t* kernelAddress;
    tDMALinkMemory* next;
    tPageList pageList;
    tMap map;

private:
    tDMAConfiguration* configuration_;
};

struct tVornexSGLDescriptorPlace {
    tVornexSGLChunkyLink* link;
    uint32_t offset; // of the descriptor within its link (immediate descriptors only)
};

struct tVornexSGLFirstLink {
    uint64_t busAddress;
    uint32_t size; // used bytes of the first link
};

class tVornexSGL {
public:
    typedef tDMALinkMemory<tStandardDMAMap> tLinkMemory;

    tVornexSGL();
    virtual ~tVornexSGL();
    tVornexSGL(const tVornexSGL&) = delete;
    tVornexSGL& operator=(const tVornexSGL&) = delete;

    virtual tLinkMemory* allocateLinkMemory(nZQVELDS100::tStatus& status);

    // Releases everything, then starts over with one empty link. A link size below 32 bytes is
    // refused with -52005 and leaves the list unusable: every later add or finalize is refused
    // with that code until an initialize succeeds.
    void initialize(tDMAConfiguration& configuration, uint32_t linkSize,
                    nZQVELDS100::tStatus& status);
    // Keeps only the first link (empty, at the same place) and the oldest piece of link memory.
    void reset();

    void addDMAMap(tDMAMap& map, nZQVELDS100::tStatus& status);
    tVornexSGLDescriptorPlace addDataDescriptor(uint64_t busAddress, uint32_t count,
                                                nZQVELDS100::tStatus& status, bool newLink);
    // width: 1 = 8-bit, 2 = 16-bit, 0 or 3 = 32-bit pattern.
    tVornexSGLDescriptorPlace addImmediateDescriptor(uint32_t count, uint32_t pattern,
                                                     uint32_t width, nZQVELDS100::tStatus& status,
                                                     bool newLink);

    // Balances, closes the list into a ring (a single link becomes two links repeating its
    // descriptors; two links get the two-link mark), writes the headers and commits the memory.
    void finalizeRing(nZQVELDS100::tStatus& status) { finalizeRing(true, status); }
    void finalizeRingWithoutMark(nZQVELDS100::tStatus& status) { finalizeRing(false, status); }
    // Balances, ends the list at its last link, writes the headers and commits the memory.
    void finalizeWithLastLink(nZQVELDS100::tStatus& status);
    // Only point the current link back at the first one, or at none.
    void closeRing(bool markTwoLinks);
    void closeWithLastLink();

    tVornexSGLFirstLink getFirstLinkAddress() const;

    uint32_t linkSize() const { return linkSize_; }
    const tVornexSGLChunkyLink* firstLink() const { return first_; }
    const tVornexSGLChunkyLink* currentLink() const { return current_; }
    uint32_t linkCount() const;

private:
    void finalizeRing(bool markTwoLinks, nZQVELDS100::tStatus& status);
    void releaseAll();
    tVornexSGLChunkyLink* appendLink(nZQVELDS100::tStatus& status);
    bool refusedList(nZQVELDS100::tStatus& status) const;
    bool ensureRoom(uint32_t bytes, bool newLink, nZQVELDS100::tStatus& status);
    tVornexSGLChunkyLink* after(const tVornexSGLChunkyLink* link) const;
    bool isMarkedTwoLinkRing() const;
    void balance();
    void compact();
    void evenOut();
    void repeatSingleLink(tVornexSGLChunkyLink* second);
    void writeHeaders();
    void commitPieces();
    void setCloseFlags(uint32_t flags);

    uint32_t linkSize_;
    int32_t refusal_; // of the last initialize; 0 when it was accepted
    tVornexSGLChunkyLink* first_;
    tVornexSGLChunkyLink* current_;
    tDMAConfiguration* configuration_;
    tLinkMemory* pieces_; // newest first
};

} // namespace nZQVELD000

#endif
