// Global new and delete for unit-test programs. The driver's sources free their TOK blocks with
// plain delete, so delete must tell a driver block (kind 0 or 1, from TOK) from a block of the
// test program itself (from the C library).
#include <cstdlib>
#include <new>

#include "zqveld/quarks/memory.h"

namespace {

constexpr uint64_t kHostKind = 0x486f737442u;

void* allocateHost(size_t size)
{
    if (size > SIZE_MAX - sizeof(nZQVELD000::tBlockHeader)) {
        return nullptr;
    }
    auto* header = static_cast<nZQVELD000::tBlockHeader*>(
        std::malloc(size + sizeof(nZQVELD000::tBlockHeader)));
    if (header == nullptr) {
        return nullptr;
    }
    header->totalSize = size + sizeof(nZQVELD000::tBlockHeader);
    header->kind = kHostKind;
    return header + 1;
}

void release(void* pointer)
{
    if (pointer == nullptr) {
        return;
    }
    auto* header = static_cast<nZQVELD000::tBlockHeader*>(pointer) - 1;
    if (header->kind == kHostKind) {
        std::free(header);
    } else {
        nZQVELD000::freeBlock(pointer);
    }
}

} // namespace

void* operator new(size_t size)
{
    void* block = allocateHost(size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}
void* operator new[](size_t size)
{
    return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return allocateHost(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return allocateHost(size);
}
void operator delete(void* pointer) noexcept
{
    release(pointer);
}
void operator delete[](void* pointer) noexcept
{
    release(pointer);
}
void operator delete(void* pointer, size_t) noexcept
{
    release(pointer);
}
void operator delete[](void* pointer, size_t) noexcept
{
    release(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept
{
    release(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept
{
    release(pointer);
}
