// Memory the stand-in can map a second time, as a kernel maps the same physical pages at another
// address: page lists' own memory and the test's user memory live in it, so a kernel mapping of a
// page list covers exactly the pages mapped, with an inaccessible page on either side.
//
// Small blocks (a DMA list's links, records) come from pooled chunks: one memory file per chunk,
// mapped once as the memory itself and once as a second view that stays inaccessible except where
// a mapping is live. Every block leaves one page unused behind it, so a mapping of a whole block
// has a guard page on either side; a mapping opens its pages with one mprotect and closes them
// with another, instead of a file, two maps and three unmaps and closes per block. A mapping
// that would touch a live one (the same pages twice, or the next pages, whose guard page it
// would be) gets a view of its own as large blocks do.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "standin.h"

namespace tokstub::detail {

namespace {

constexpr uint64_t kChunkBytes = 64ull << 20; // reserved, not committed: pages exist once used
constexpr uint64_t kPooledLimit = 1ull << 20; // larger blocks get a file of their own

struct Chunk {
    int fd = -1;
    uint8_t* base = nullptr;               // the memory itself
    uint8_t* alias = nullptr;              // the second view, a guard page before and after it
    std::map<uint64_t, uint64_t> free;     // unused runs: offset -> bytes, coalesced
    std::map<uint64_t, uint64_t> mappings; // live mappings in the view: offset -> bytes
};

struct Block {
    int fd;              // the file the block lives in
    uint64_t fileOffset; // where in it
    uint64_t size;       // bytes handed out
    Chunk* chunk;        // null for a block with a file of its own
};

struct AliasState {
    std::mutex lock;
    std::map<uintptr_t, Block> blocks; // by base address
    std::vector<std::unique_ptr<Chunk>> chunks;
};

AliasState& aliases()
{
    static auto* state = new AliasState;
    return *state;
}

uint64_t osPage()
{
    static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    return page;
}

// A memory file of length bytes mapped shared, or null.
uint8_t* mapNewFile(uint64_t length, int& fd)
{
    fd = memfd_create("tokstub", MFD_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    if (ftruncate(fd, static_cast<off_t>(length)) != 0) {
        close(fd);
        return nullptr;
    }
    void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, fd, 0);
    if (base == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    return static_cast<uint8_t*>(base);
}

// A view of length bytes of the file at offset with an inaccessible page on either side.
uint8_t* mapView(int fd, uint64_t offset, uint64_t length, int protection)
{
    uint64_t page = osPage();
    void* reserved = mmap(nullptr, length + 2 * page, PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) {
        return nullptr;
    }
    uint8_t* view = static_cast<uint8_t*>(reserved) + page;
    if (mmap(view, length, protection, MAP_SHARED | MAP_FIXED | MAP_NORESERVE, fd,
             static_cast<off_t>(offset)) == MAP_FAILED) {
        munmap(reserved, length + 2 * page);
        return nullptr;
    }
    return view;
}

Chunk* newChunk()
{
    auto chunk = std::make_unique<Chunk>();
    chunk->base = mapNewFile(kChunkBytes, chunk->fd);
    if (chunk->base == nullptr) {
        return nullptr;
    }
    chunk->alias = mapView(chunk->fd, 0, kChunkBytes, PROT_NONE);
    if (chunk->alias == nullptr) {
        munmap(chunk->base, kChunkBytes);
        close(chunk->fd);
        return nullptr;
    }
    chunk->free[0] = kChunkBytes;
    aliases().chunks.push_back(std::move(chunk));
    return aliases().chunks.back().get();
}

// Takes bytes (with the unused page behind them) from the first chunk with room; lock held.
bool takeRun(uint64_t bytes, Chunk*& chunk, uint64_t& offset)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        for (const auto& candidate : aliases().chunks) {
            for (auto run = candidate->free.begin(); run != candidate->free.end(); ++run) {
                if (run->second < bytes) {
                    continue;
                }
                chunk = candidate.get();
                offset = run->first;
                uint64_t left = run->second - bytes;
                candidate->free.erase(run);
                if (left != 0) {
                    candidate->free[offset + bytes] = left;
                }
                return true;
            }
        }
        if (attempt == 0 && newChunk() == nullptr) {
            return false;
        }
    }
    return false;
}

// Gives a run back, joined to the free runs on either side; lock held.
void giveRun(Chunk& chunk, uint64_t offset, uint64_t bytes)
{
    auto next = chunk.free.lower_bound(offset);
    if (next != chunk.free.end() && next->first == offset + bytes) {
        bytes += next->second;
        next = chunk.free.erase(next);
    }
    if (next != chunk.free.begin()) {
        auto previous = std::prev(next);
        if (previous->first + previous->second == offset) {
            previous->second += bytes;
            return;
        }
    }
    chunk.free[offset] = bytes;
}

// Whether [offset, offset + length) of the chunk's view, with a page either side, is clear of
// every live mapping; lock held.
bool viewIsClear(const Chunk& chunk, uint64_t offset, uint64_t length)
{
    uint64_t page = osPage();
    uint64_t start = offset >= page ? offset - page : 0;
    uint64_t end = offset + length + page;
    auto after = chunk.mappings.lower_bound(start);
    if (after != chunk.mappings.end() && after->first < end) {
        return false;
    }
    if (after != chunk.mappings.begin()) {
        auto before = std::prev(after);
        if (before->first + before->second > start) {
            return false;
        }
    }
    return true;
}

} // namespace

uint8_t* allocateAliasable(uint64_t size)
{
    uint64_t page = osPage();
    if (size > UINT64_MAX / 2) {
        return nullptr;
    }
    uint64_t length = size == 0 ? page : (size + page - 1) / page * page;
    if (length > kPooledLimit) {
        int fd = -1;
        uint8_t* base = mapNewFile(length, fd);
        if (base == nullptr) {
            return nullptr;
        }
        std::lock_guard<std::mutex> guard(aliases().lock);
        aliases().blocks[reinterpret_cast<uintptr_t>(base)] = Block{fd, 0, length, nullptr};
        return base;
    }
    uint8_t* base = nullptr;
    {
        std::lock_guard<std::mutex> guard(aliases().lock);
        Chunk* chunk = nullptr;
        uint64_t offset = 0;
        if (!takeRun(length + page, chunk, offset)) {
            return nullptr;
        }
        base = chunk->base + offset;
        aliases().blocks[reinterpret_cast<uintptr_t>(base)] =
            Block{chunk->fd, offset, length, chunk};
    }
    // A pooled block may have been used before.
    std::memset(base, 0, length);
    return base;
}

void freeAliasable(uint8_t* base)
{
    Block block{};
    {
        std::lock_guard<std::mutex> guard(aliases().lock);
        auto found = aliases().blocks.find(reinterpret_cast<uintptr_t>(base));
        if (found == aliases().blocks.end()) {
            misuse("free of memory the stand-in did not hand out");
        }
        block = found->second;
        aliases().blocks.erase(found);
        if (block.chunk != nullptr) {
            giveRun(*block.chunk, block.fileOffset, block.size + osPage());
            return;
        }
    }
    munmap(base, block.size);
    close(block.fd);
}

uint8_t* mapAlias(const uint8_t* address, uint64_t length)
{
    uint64_t page = osPage();
    auto at = reinterpret_cast<uintptr_t>(address);
    std::lock_guard<std::mutex> guard(aliases().lock);
    auto found = aliases().blocks.upper_bound(at);
    if (found == aliases().blocks.begin() || length == 0 || length % page != 0) {
        return nullptr;
    }
    --found;
    uint64_t offset = at - found->first;
    const Block& block = found->second;
    if (offset % page != 0 || offset > block.size || length > block.size - offset) {
        return nullptr;
    }
    uint64_t fileOffset = block.fileOffset + offset;
    Chunk* chunk = block.chunk;
    if (chunk != nullptr && viewIsClear(*chunk, fileOffset, length)) {
        uint8_t* alias = chunk->alias + fileOffset;
        if (mprotect(alias, length, PROT_READ | PROT_WRITE) != 0) {
            return nullptr;
        }
        chunk->mappings[fileOffset] = length;
        return alias;
    }
    return mapView(block.fd, fileOffset, length, PROT_READ | PROT_WRITE);
}

void unmapAlias(uint8_t* alias, uint64_t length)
{
    {
        std::lock_guard<std::mutex> guard(aliases().lock);
        for (const auto& chunk : aliases().chunks) {
            if (alias < chunk->alias || alias >= chunk->alias + kChunkBytes) {
                continue;
            }
            auto offset = static_cast<uint64_t>(alias - chunk->alias);
            auto mapping = chunk->mappings.find(offset);
            if (mapping == chunk->mappings.end() || mapping->second != length) {
                misuse("unmap of a kernel mapping the stand-in did not make");
            }
            chunk->mappings.erase(mapping);
            mprotect(alias, length, PROT_NONE);
            return;
        }
    }
    uint64_t page = osPage();
    munmap(alias - page, length + 2 * page);
}

} // namespace tokstub::detail
