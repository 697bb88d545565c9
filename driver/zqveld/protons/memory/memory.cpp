/*
 * Puts a small header in front of each block and returns the address behind it. The operators
 * taking a status report failure through it and as null; being noexcept, they make the new
 * expression skip the constructor on null. Plain delete also ends in freeBlock, so it suits their
 * blocks.
 */
#include "zqveld/quarks/memory.h"

#include "tok.h"

namespace nZQVELD000 {

void* allocateBlock(size_t size, nZQVELDS100::tStatus& status, uint8_t kind)
{
    // Without this test a huge size would wrap and yield a block smaller than asked for.
    if (size > SIZE_MAX - sizeof(tBlockHeader)) {
        ZQ_SET_CODE(status, kStatusMemoryFull);
        return nullptr;
    }
    if (status.isFatal()) {
        return nullptr;
    }
    auto* header = static_cast<tBlockHeader*>(nZQTOK100_malloc(size + sizeof(tBlockHeader)));
    if (header == nullptr) {
        ZQ_SET_CODE(status, kStatusMemoryFull);
        return nullptr;
    }
    header->totalSize = size + sizeof(tBlockHeader);
    header->kind = kind;
    return header + 1;
}

void freeBlock(void* pointer)
{
    if (pointer != nullptr) {
        // Steps back over the header, so the pointer must be exactly the one allocateBlock
        // returned.
        nZQTOK100_free(static_cast<tBlockHeader*>(pointer) - 1);
    }
}

} // namespace nZQVELD000

void* operator new(size_t size, nZQVELDS100::tStatus& status, uint8_t kind) noexcept
{
    return nZQVELD000::allocateBlock(size, status, kind);
}

void* operator new[](size_t size, nZQVELDS100::tStatus& status, uint8_t kind) noexcept
{
    return nZQVELD000::allocateBlock(size, status, kind);
}

void operator delete(void* pointer, nZQVELDS100::tStatus&, uint8_t) noexcept
{
    nZQVELD000::freeBlock(pointer);
}

void operator delete[](void* pointer, nZQVELDS100::tStatus&, uint8_t) noexcept
{
    nZQVELD000::freeBlock(pointer);
}
