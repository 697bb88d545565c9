// Register accesses on the kernel mapping of a BAR. 8-, 16- and 32-bit registers are TOK memory
// reads and writes; TOK has no 64-bit access, so a 64-bit register is one plain 64-bit load or
// store on the mapping (never two halves), kept in program order with the TOK accesses around it.
#ifndef ZQVELD_MMIO_H
#define ZQVELD_MMIO_H

#include <stdint.h>

namespace nZQVELD000 {

inline uint64_t readRegister64(const volatile void* address)
{
    __asm__ __volatile__("" ::: "memory");
    // One 64-bit access that a device may change at any time: an atomic load is that access
    // (a plain move on x86-64), and it orders the DMA memory the count covers after it.
    uint64_t value =
        __atomic_load_n(static_cast<const volatile uint64_t*>(address), __ATOMIC_ACQUIRE);
    __asm__ __volatile__("" ::: "memory");
    return value;
}

inline void writeRegister64(volatile void* address, uint64_t value)
{
    __asm__ __volatile__("" ::: "memory");
    __atomic_store_n(static_cast<volatile uint64_t*>(address), value, __ATOMIC_RELEASE);
    __asm__ __volatile__("" ::: "memory");
}

} // namespace nZQVELD000

#endif
