// Scratch memory of one routing call: blocks filled front to back and released together.
#ifndef ZQRYN_GROWONLYHEAP_H
#define ZQRYN_GROWONLYHEAP_H

#include <stdint.h>

#include "zqryn/runtime.h"

namespace zqryn {

class GrowOnlyHeap {
public:
    static constexpr uint64_t kBlockHeaderSize = 32;
    static constexpr uint32_t kMarker = 0xFEEB1E;

    // The alignment is a power of two no larger than TOK's own block alignment (8).
    GrowOnlyHeap(uint64_t blockSize, uint32_t alignment);
    // Fills the caller's bytes (on its stack, aligned to the alignment) before the first block,
    // so a small call takes no block at all; they are the caller's and never freed.
    GrowOnlyHeap(uint64_t blockSize, uint32_t alignment, uint8_t* first, uint64_t firstSize);
    ~GrowOnlyHeap();
    GrowOnlyHeap(const GrowOnlyHeap&) = delete;
    GrowOnlyHeap& operator=(const GrowOnlyHeap&) = delete;

    // Size 0 frees old (only counted) and returns null; otherwise new memory, old is abandoned
    // and its content not copied. Null when TOK has no block; the caller reports it.
    void* resize(void* old, uint64_t size);
    // Frees every block.
    void release();

    uint32_t liveAllocations() const { return live_; }
    uint32_t blocksAllocated() const { return blocks_; }
    uint32_t allocationsMade() const { return allocations_; }
    uint64_t bytesHandedOut() const { return total_; }

private:
    struct BlockHeader {
        ListLink link;
        uint64_t blockSize;
        GrowOnlyHeap* owner;
    };
    static_assert(sizeof(BlockHeader) == kBlockHeaderSize, "block header");

    ListLink blocksList_;
    uint8_t* current_;
    uint64_t remaining_;
    uint64_t blockSize_;
    uint32_t alignment_;
    uint32_t live_;
    [[maybe_unused]] uint32_t marker_;
    uint64_t total_;
    uint32_t blocks_;
    uint32_t allocations_;
};

// The resize function of the solver's allocators; the context is the arena (none: null).
void* growOnlyHeapResizeFn(void* old, uint64_t size, void* arena);

} // namespace zqryn

#endif
