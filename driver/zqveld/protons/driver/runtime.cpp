// What the compiler and the linked libraries expect of a C and C++ run time, provided inside the
// object over TOK; compiled only into the driver object.
#include <new>

#include "tok.h"
#include "zqveld/quarks/cppRunTime.h"
#include "zqveld/quarks/debug.h"
#include "zqveld/quarks/memory.h"

namespace nZQVELD000 {
tExitNode** objectExitList();
}

namespace {

// The status is local and dropped on return, so a failed allocation reaches the caller as a null
// pointer and nothing more. The forms of new below all get a block with allocateBlock's header in
// front, which is what lets freeBlock serve the forms of delete.
void* allocatePlain(size_t size)
{
    nZQVELDS100::tStatus local;
    return nZQVELD000::allocateBlock(size, local, 1);
}

} // namespace

void* operator new(size_t size)
{
    return allocatePlain(size);
}
void* operator new[](size_t size)
{
    return allocatePlain(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return allocatePlain(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return allocatePlain(size);
}
void operator delete(void* pointer) noexcept
{
    nZQVELD000::freeBlock(pointer);
}
// The size is ignored; the pointer alone leads freeBlock back to the start of the block.
void operator delete(void* pointer, size_t) noexcept
{
    nZQVELD000::freeBlock(pointer);
}
void operator delete[](void* pointer) noexcept
{
    nZQVELD000::freeBlock(pointer);
}
void operator delete[](void* pointer, size_t) noexcept
{
    nZQVELD000::freeBlock(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept
{
    nZQVELD000::freeBlock(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept
{
    nZQVELD000::freeBlock(pointer);
}

extern "C" {

void* __dso_handle = &__dso_handle;

// The third argument, the handle of the calling object, is ignored because the destructors go into
// this object's own exit list.
int __cxa_atexit(void (*function)(void*), void* argument, void*)
{
    return static_cast<int>(
        nZQVELD000::registerExit(function, argument, nZQVELD000::objectExitList()));
}

void __cxa_pure_virtual()
{
    zqxdbg_pureVirtualCalled();
}

// The C contract requires the destination as the result, so it is returned here whatever the TOK
// routine gives back.
void* memcpy(void* destination, const void* source, size_t count)
{
    nZQTOK180_memCpy(destination, source, count);
    return destination;
}

void* memmove(void* destination, const void* source, size_t count)
{
    nZQTOK180_memMove(destination, source, count);
    return destination;
}

void* memset(void* destination, int value, size_t count)
{
    nZQTOK240_memSet(destination, value, count);
    return destination;
}

// Bytes are compared as unsigned, so 0x80 ranks above 0x7F; a count of 0 gives 0.
int memcmp(const void* a, const void* b, size_t count)
{
    const auto* left = static_cast<const unsigned char*>(a);
    const auto* right = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < count; ++i) {
        if (left[i] != right[i]) {
            return left[i] < right[i] ? -1 : 1;
        }
    }
    return 0;
}

// Raw buffers for linked C libraries: from the TOK allocator, without an object header.
void* calloc(size_t count, size_t size)
{
    // Dividing first catches a product that would wrap to a small number; the size test keeps the
    // division away from zero.
    if (size != 0 && count > SIZE_MAX / size) {
        return nullptr;
    }
    void* block = nZQTOK100_malloc(count * size);
    if (block != nullptr) {
        nZQTOK240_memSet(block, 0, count * size);
    }
    return block;
}

// The block goes back without stepping over a header, so memory from new must not come here, nor
// memory from calloc go to delete.
void free(void* block)
{
    if (block != nullptr) {
        nZQTOK100_free(block);
    }
}

void __stack_chk_fail()
{
    zqxdbg_assertFailed(__FILE_NAME__, __LINE__, "stack smashing detected\n");
}

} // extern "C"
