// Handles of the stand-in's locks: a slot table read without a lock. A handle carries its kind's
// tag, the slot's index and the slot's generation, so a handle of a destroyed lock (or of another
// kind) is refused even when its slot holds a new lock.
#ifndef ZQ_TOKSTUB_HANDLE_TABLE_H
#define ZQ_TOKSTUB_HANDLE_TABLE_H

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tokstub::detail {

template <typename Object> class HandleTable {
public:
    explicit HandleTable(uint64_t tag) : tag_(tag) {}

    // A free slot's object under a new handle, or nullptr when the table is full.
    Object* create(uint64_t& handle)
    {
        std::lock_guard<std::mutex> guard(lock_);
        uint32_t index = 0;
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
        } else {
            if (next_ >= kChunks * kChunkSize) {
                return nullptr;
            }
            index = next_++;
            if (chunks_[index / kChunkSize].load(std::memory_order_relaxed) == nullptr) {
                chunks_[index / kChunkSize].store(new Chunk, std::memory_order_release);
            }
        }
        Slot& slot = slotAt(index);
        slot.generation = (slot.generation + 1) & kGenerationMask;
        handle = tag_ | (static_cast<uint64_t>(slot.generation) << kIndexBits) | index;
        slot.object.reset();
        slot.handle.store(handle, std::memory_order_release);
        return &slot.object;
    }

    // The live object of the handle, or nullptr.
    Object* find(uint64_t handle) const
    {
        if ((handle & ~kLowMask) != tag_) {
            return nullptr;
        }
        const uint64_t index = handle & kIndexMask;
        if (index >= kChunks * kChunkSize) {
            return nullptr;
        }
        Chunk* chunk = chunks_[index / kChunkSize].load(std::memory_order_acquire);
        if (chunk == nullptr) {
            return nullptr;
        }
        Slot& slot = (*chunk)[index % kChunkSize];
        return slot.handle.load(std::memory_order_acquire) == handle ? &slot.object : nullptr;
    }

    // Frees the handle's slot; false when the handle is not live.
    bool destroy(uint64_t handle)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (find(handle) == nullptr) {
            return false;
        }
        const auto index = static_cast<uint32_t>(handle & kIndexMask);
        slotAt(index).handle.store(0, std::memory_order_release);
        free_.push_back(index);
        return true;
    }

private:
    static constexpr unsigned kIndexBits = 24;
    static constexpr uint64_t kIndexMask = (1ull << kIndexBits) - 1;
    static constexpr uint32_t kGenerationMask = (1u << 24) - 1;
    static constexpr uint64_t kLowMask = (1ull << 48) - 1; // generation and index
    static constexpr size_t kChunkSize = 4096;
    static constexpr size_t kChunks = 1024;

    struct Slot {
        std::atomic<uint64_t> handle{0};
        uint32_t generation = 0;
        Object object;
    };
    using Chunk = std::array<Slot, kChunkSize>;

    Slot& slotAt(uint32_t index)
    {
        return (*chunks_[index / kChunkSize].load())[index % kChunkSize];
    }

    const uint64_t tag_;
    std::mutex lock_;
    std::vector<uint32_t> free_;
    uint32_t next_ = 0;
    std::array<std::atomic<Chunk*>, kChunks> chunks_{};
};

} // namespace tokstub::detail

#endif
