// The DMA addressing a device was granted, embedded in every device, and the DMA buffers it
// allocates as TOK page lists.
#ifndef ZQVELD_DMACONFIGURATION_H
#define ZQVELD_DMACONFIGURATION_H

#include <stdint.h>

#include "tok.h"
#include "zqveld/quarks/status.h"

namespace nZQVELD000 {

struct tDeviceCreationRecord;

enum tDMAType : uint32_t {
    kDMATypeNone = 0,
    kDMAType32Bit = 1,
    kDMAType64Bit = 2,
};

// A DMA buffer or a range of locked memory: size in bytes, offset of the range within the TOK
// page list, and the TOK page list.
struct tPageList {
    uint64_t size;
    uint64_t baseOffset;
    nZQTOK_tPageList handle;
};

// The addressing the device was granted and the device it belongs to. The device's DMA set-up
// fills both fields; the creation record gives the TOK PCI handle and the NUMA node.
class tDMAConfiguration {
public:
    static constexpr uint32_t kNoNUMANode = 0xFFFFFFFFu;

    tDMAConfiguration() = default;
    virtual ~tDMAConfiguration() {}
    tDMAConfiguration(const tDMAConfiguration&) = delete;
    tDMAConfiguration& operator=(const tDMAConfiguration&) = delete;

    // Allocates whole pages covering size bytes; the page size must be a multiple of alignment.
    virtual void allocateDMABuffer(tPageList& pageList, uint64_t size, uint32_t flags,
                                   nZQVELDS100::tStatus& status, uint64_t alignment);
    virtual void freeDMABuffer(tPageList& pageList);

    uint64_t pciHandle() const; // 0 without a device
    uint32_t numaNode() const;  // kNoNUMANode without a device

    uint32_t type = kDMATypeNone;                        // a tDMAType
    const tDeviceCreationRecord* deviceRecord = nullptr; // the device's copy of its record
};

} // namespace nZQVELD000

#endif
