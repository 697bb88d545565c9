// The DMA addressing a device was granted, embedded in every device.
#ifndef ZQVELD_DMACONFIGURATION_H
#define ZQVELD_DMACONFIGURATION_H

#include <stdint.h>

namespace nZQVELD000 {

enum tDMAType : uint32_t {
    kDMATypeNone = 0,
    kDMAType32Bit = 1,
    kDMAType64Bit = 2,
};

struct tDMAConfiguration {
    uint32_t type = kDMATypeNone;
    // The device's creation record (TOK PCI handle, NUMA node); null until DMA is configured.
    const void* deviceRecord = nullptr;
};

} // namespace nZQVELD000

#endif
