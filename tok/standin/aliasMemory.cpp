// Memory the stand-in can map a second time, as a kernel maps the same physical pages at another
// address: page lists' own memory and the test's user memory live in it, so a kernel mapping of a
// page list covers exactly the pages mapped, with an inaccessible page on either side.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <mutex>

#include "standin.h"

namespace tokstub::detail {

namespace {

struct Block {
    int fd;
    uint64_t size;
};

struct AliasState {
    std::mutex lock;
    std::map<uintptr_t, Block> blocks; // by base address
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

} // namespace

uint8_t* allocateAliasable(uint64_t size)
{
    uint64_t page = osPage();
    if (size > UINT64_MAX / 2) {
        return nullptr;
    }
    uint64_t length = size == 0 ? page : (size + page - 1) / page * page;
    int fd = memfd_create("tokstub", MFD_CLOEXEC);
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
    std::lock_guard<std::mutex> guard(aliases().lock);
    aliases().blocks[reinterpret_cast<uintptr_t>(base)] = Block{fd, length};
    return static_cast<uint8_t*>(base);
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
    // The guard pages stay reserved and inaccessible around the pages mapped.
    void* reserved = mmap(nullptr, length + 2 * page, PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) {
        return nullptr;
    }
    uint8_t* alias = static_cast<uint8_t*>(reserved) + page;
    if (mmap(alias, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, block.fd,
             static_cast<off_t>(offset)) == MAP_FAILED) {
        munmap(reserved, length + 2 * page);
        return nullptr;
    }
    return alias;
}

void unmapAlias(uint8_t* alias, uint64_t length)
{
    uint64_t page = osPage();
    munmap(alias - page, length + 2 * page);
}

} // namespace tokstub::detail
