/*
 * Supplies the 64-bit defaults, which refuse without touching hardware, and the memory-mapped
 * 32-bit accesses, which turn an offset into a kernel address.
 */
#include "heronRegMaps/mechanism/registerAccessor.h"

#include "tok.h"

namespace bex {

uint64_t tRegisterAccessor::read64(uint32_t, nZQVELDS100::tStatus& status)
{
    if (status.isNotFatal()) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusNotSupported);
    }
    return 0;
}

void tRegisterAccessor::write64(uint32_t, uint64_t, nZQVELDS100::tStatus& status)
{
    if (status.isNotFatal()) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusNotSupported);
    }
}

uint32_t tMemoryMappedAccessor::read32(uint32_t offset, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return 0;
    }
    // The cell is read at each access, so an address its owner changes applies from the next one.
    // The sum is 64-bit and does not wrap at 2^32.
    auto address = static_cast<uintptr_t>(*cell_ + offset);
    return nZQTOK100_memoryRead32(reinterpret_cast<const volatile void*>(address));
}

void tMemoryMappedAccessor::write32(uint32_t offset, uint32_t value, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    auto address = static_cast<uintptr_t>(*cell_ + offset);
    nZQTOK100_memoryWrite32(reinterpret_cast<volatile void*>(address), value);
}

} // namespace bex
