/*
 * Hands out scratch memory by moving a pointer forward through the current block, and takes a new
 * block when the rest is too small. Each block it allocates starts with a header that links it
 * into the arena's list, and releasing walks that list. Single allocations are never given back,
 * so a pointer stays good until release or destruction.
 */
#include "zqryn/growOnlyHeap.h"

#include "tok.h"
#include "zqveld/quarks/debug.h"

namespace zqryn {

GrowOnlyHeap::GrowOnlyHeap(uint64_t blockSize, uint32_t alignment)
    : current_(nullptr), remaining_(0), blockSize_(blockSize), alignment_(alignment), live_(0),
      marker_(kMarker), total_(0), blocks_(0), allocations_(0)
{
    // A header-aligned block start needs no padding before the first payload.
    ZQ_ASSERT(alignment != 0 && (alignment & (alignment - 1)) == 0 && alignment <= 8,
              "arena alignment");
    ZQ_ASSERT(blockSize > kBlockHeaderSize, "arena block size");
    blocksList_.selfLink();
}

GrowOnlyHeap::GrowOnlyHeap(uint64_t blockSize, uint32_t alignment, uint8_t* first,
                           uint64_t firstSize)
    : GrowOnlyHeap(blockSize, alignment)
{
    ZQ_ASSERT((reinterpret_cast<uintptr_t>(first) & (alignment - 1)) == 0, "arena first bytes");
    current_ = first;
    remaining_ = firstSize;
}

GrowOnlyHeap::~GrowOnlyHeap()
{
    release();
}

void* GrowOnlyHeap::resize(void* old, uint64_t size)
{
    if (old != nullptr && live_ != 0) {
        --live_;
    }
    if (size == 0) {
        return nullptr;
    }
    if (size > remaining_) {
        uint64_t bytes = blockSize_;
        // A request that fits no ordinary block gets one of its own size: with blocks of 2048
        // bytes, 2016 still fit, while 2017 take 2017 + 32 + 8 = 2057.
        if (size > blockSize_ - kBlockHeaderSize) {
            if (size > UINT64_MAX - kBlockHeaderSize - alignment_) {
                return nullptr;
            }
            bytes = size + kBlockHeaderSize + alignment_;
        }
        auto* block = static_cast<BlockHeader*>(nZQTOK100_malloc(bytes));
        if (block == nullptr) {
            return nullptr;
        }
        block->blockSize = bytes;
        block->owner = this;
        block->link.insertBefore(&blocksList_);
        ++blocks_;
        // The rest of the previous block is abandoned.
        current_ = reinterpret_cast<uint8_t*>(block) + kBlockHeaderSize;
        remaining_ = bytes - kBlockHeaderSize;
    }
    void* result = current_;
    current_ += size;
    remaining_ -= size;
    // Padding after each allocation keeps the next one aligned: with alignment 8 and an address 5
    // past a multiple of 8, (8 - 5) & 7 gives 3; an aligned address gives 8 & 7 = 0.
    uint64_t padding = (alignment_ - (reinterpret_cast<uintptr_t>(current_) & (alignment_ - 1))) &
                       (alignment_ - 1);
    if (padding > remaining_) {
        padding = remaining_;
    }
    current_ += padding;
    remaining_ -= padding;
    ++live_;
    ++allocations_;
    total_ += size;
    return result;
}

void GrowOnlyHeap::release()
{
    while (blocksList_.linked()) {
        ListLink* link = blocksList_.next;
        link->unlink();
        // The link is the header's first member, so its address is the one malloc returned.
        nZQTOK100_free(link);
    }
    current_ = nullptr;
    remaining_ = 0;
}

void* growOnlyHeapResizeFn(void* old, uint64_t size, void* arena)
{
    if (arena == nullptr) {
        return nullptr;
    }
    return static_cast<GrowOnlyHeap*>(arena)->resize(old, size);
}

} // namespace zqryn
