/*
 * Places a register window at an offset inside a BAR mapping but keeps the mapping's unshifted
 * start address, because that start, and not the window's own address, is what the destructor must
 * hand back to the device.
 */
#include "atomickfpddk/kernel/ioaccessor/IoAccessorMappedPci.h"

namespace zqkfp {

IoAccessorMappedPci::IoAccessorMappedPci(nZQVELD000::tPCIDevice& device, volatile uint8_t* mapping,
                                         uint64_t offset, uint64_t size, uint64_t barPhysical,
                                         bool mappable)
    : IoAccessorMappedLittleEndian(
          mapping == nullptr ? 0 : size, barPhysical + offset,
          mapping == nullptr ? 0 : reinterpret_cast<uintptr_t>(mapping) + offset, mappable),
      device_(device), owned_{reinterpret_cast<uintptr_t>(mapping), size}
{
}

IoAccessorMappedPci::~IoAccessorMappedPci()
{
    if (owned_.kernelAddress != 0) {
        device_.unmapBAR(reinterpret_cast<volatile uint8_t*>(owned_.kernelAddress), 0);
    }
}

} // namespace zqkfp
