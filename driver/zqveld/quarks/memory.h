// Object allocation over the TOK allocator: every object block carries a 16-byte header.
#ifndef ZQVELD_MEMORY_H
#define ZQVELD_MEMORY_H

#include <stddef.h>
#include <stdint.h>

#include "zqveld/quarks/status.h"

namespace nZQVELD000 {

struct tBlockHeader {
    uint64_t totalSize;
    uint64_t kind;
};
static_assert(sizeof(tBlockHeader) == 16, "block header");

// The allocation behind every new form; null on failure, -52000 recorded on the status.
void* allocateBlock(size_t size, nZQVELDS100::tStatus& status, uint8_t kind);
void freeBlock(void* pointer);

} // namespace nZQVELD000

// noexcept, so the compiler tests for null before it runs a constructor.
void* operator new(size_t size, nZQVELDS100::tStatus& status, uint8_t kind) noexcept;
void* operator new[](size_t size, nZQVELDS100::tStatus& status, uint8_t kind) noexcept;
// Matching forms, called only if a constructor could throw (it cannot here).
void operator delete(void* pointer, nZQVELDS100::tStatus& status, uint8_t kind) noexcept;
void operator delete[](void* pointer, nZQVELDS100::tStatus& status, uint8_t kind) noexcept;

#endif
