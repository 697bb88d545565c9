// A register window that owns the kernel mapping of the BAR it lies in: the window may start
// anywhere inside the mapping, and its destructor releases the mapping.
#ifndef ZQKFP_IOACCESSOR_MAPPED_PCI_H
#define ZQKFP_IOACCESSOR_MAPPED_PCI_H

#include <stdint.h>

#include "atomickfpddk/kernel/ioaccessor/IoAccessorMappedLittleEndian.h"
#include "zqveld/quarks/pciDevice.h"

namespace zqkfp {

class IoAccessorMappedPci : public IoAccessorMappedLittleEndian {
public:
    // The window is size bytes at offset into the mapping of a BAR whose bus address is
    // barPhysical. A null mapping makes an empty window that releases nothing.
    IoAccessorMappedPci(nZQVELD000::tPCIDevice& device, volatile uint8_t* mapping, uint64_t offset,
                        uint64_t size, uint64_t barPhysical, bool mappable);
    ~IoAccessorMappedPci() override;

private:
    nZQVELD000::tPCIDevice& device_;
    // The mapping as the device gave it, for its release.
    MappedAddress owned_;
};

} // namespace zqkfp

#endif
