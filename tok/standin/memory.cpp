/*
 * Serves the driver's allocations from the C heap while keeping a ledger of each live block and
 * its requested size. An allocation first takes a call number and is tested against the fault
 * switches, and only then reaches the heap and the ledger; a free must find its block in the
 * ledger before the memory goes back. One mutex guards the ledger, counters, switches and page
 * size, but it is not held during the heap calls themselves.
 */
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "standin.h"
#include "tokstub.h"

namespace tokstub {

namespace {

struct MemoryState {
    std::mutex lock;
    std::unordered_map<const void*, uint64_t> live;
    AllocationCounts counts;
    uint64_t failAt = 0;   // call number that fails, 0 = none
    uint64_t failFrom = 0; // first call number of a failing run, 0 = none
    uint64_t failSize = 0; // sizes at least this fail, 0 = none
    uint64_t pageSize = 4096;
};

MemoryState& memory()
{
    static MemoryState state;
    return state;
}

} // namespace

AllocationCounts allocationCounts()
{
    std::lock_guard<std::mutex> guard(memory().lock);
    return memory().counts;
}

void failAllocation(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(memory().lock);
    // Relative to the calls made so far: after 10 allocations, nth 3 sets 13, and only that call
    // fails. Failed calls are counted too.
    memory().failAt = nth == 0 ? 0 : memory().counts.allocations + nth;
}

void failAllocationsFrom(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(memory().lock);
    memory().failFrom = nth == 0 ? 0 : memory().counts.allocations + nth;
}

void failAllocationsOfAtLeast(uint64_t size)
{
    std::lock_guard<std::mutex> guard(memory().lock);
    memory().failSize = size;
}

void setPageSize(uint64_t bytes)
{
    std::lock_guard<std::mutex> guard(memory().lock);
    memory().pageSize = bytes;
}

uint64_t allocationSize(const void* block)
{
    std::lock_guard<std::mutex> guard(memory().lock);
    auto found = memory().live.find(block);
    // Zero means an unknown block, but also a live block that was requested with size 0.
    return found == memory().live.end() ? 0 : found->second;
}

namespace detail {

void resetMemory()
{
    std::lock_guard<std::mutex> guard(memory().lock);
    memory().failAt = 0;
    memory().failFrom = 0;
    memory().failSize = 0;
    memory().pageSize = 4096;
    // The live block and byte counts are left alone, because blocks that outlive the reset are
    // still in the ledger and will be subtracted when freed.
    memory().counts.allocations = 0;
    memory().counts.frees = 0;
}

const ResetRegistration kResetMemory(&resetMemory);

} // namespace detail

} // namespace tokstub

extern "C" {

void* nZQTOK100_malloc(uint64_t size)
{
    auto& state = tokstub::memory();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        uint64_t call = ++state.counts.allocations;
        // Call numbers start at 1, so failAt needs no test for 0. The other two do, as every call
        // number and size is at least 0. With failFrom 5, calls 5, 6 and onwards fail.
        bool fail = call == state.failAt || (state.failFrom != 0 && call >= state.failFrom) ||
                    (state.failSize != 0 && size >= state.failSize);
        if (fail) {
            return nullptr;
        }
    }
    // malloc(0) may return null, which would look like a failure, so one byte is requested while
    // the ledger keeps the size 0.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(state.lock);
    state.live.emplace(block, size);
    ++state.counts.liveBlocks;
    state.counts.liveBytes += size;
    return block;
}

void nZQTOK100_free(void* block)
{
    if (block == nullptr) {
        return;
    }
    auto& state = tokstub::memory();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        auto found = state.live.find(block);
        if (found == state.live.end()) {
            tokstub::detail::misuse("nZQTOK100_free of a block TOK did not hand out");
        }
        --state.counts.liveBlocks;
        state.counts.liveBytes -= found->second;
        ++state.counts.frees;
        // The entry must go before the memory does. Were the block freed first, another thread
        // could be given the same address, and its emplace would leave the stale entry in place.
        state.live.erase(found);
    }
    std::free(block);
}

void nZQTOK180_memCpy(void* destination, const void* source, uint64_t count)
{
    // The C library requires valid pointers even for a count of 0, so an empty copy skips the call
    // and may come with null pointers.
    if (count != 0) {
        std::memcpy(destination, source, count);
    }
}

void nZQTOK180_memMove(void* destination, const void* source, uint64_t count)
{
    if (count != 0) {
        std::memmove(destination, source, count);
    }
}

void nZQTOK240_memSet(void* destination, int32_t value, uint64_t count)
{
    if (count != 0) {
        std::memset(destination, value, count);
    }
}

uint64_t nZQTOK100_getPageSize(void)
{
    std::lock_guard<std::mutex> guard(tokstub::memory().lock);
    return tokstub::memory().pageSize;
}

} // extern "C"
