/*
 * Allocates and frees page lists for DMA within what a configuration allows. The DMA type can
 * forbid the allocation or confine it to memory below 4 GiB, and the device record, if there is
 * one, chooses the NUMA node.
 */
#include "zqveld/quarks/dmaConfiguration.h"

#include "tok.h"
#include "zqveld/quarks/pciDevice.h"

namespace nZQVELD000 {

uint64_t tDMAConfiguration::pciHandle() const
{
    if (deviceRecord == nullptr) {
        return 0;
    }
    return deviceRecord->tokPCIHandle;
}

uint32_t tDMAConfiguration::numaNode() const
{
    if (deviceRecord == nullptr) {
        return kNoNUMANode;
    }
    return deviceRecord->numaNode;
}

void tDMAConfiguration::allocateDMABuffer(tPageList& pageList, uint64_t size, uint32_t flags,
                                          nZQVELDS100::tStatus& status, uint64_t alignment)
{
    if (status.isFatal()) {
        return;
    }
    if (type == kDMATypeNone) {
        ZQ_SET_CODE(status, kStatusNotSupported);
        return;
    }
    if (type == kDMAType32Bit) {
        flags |= kTOKPageListBelow4G;
    }
    // Cleared before the remaining checks, so a failure from here on leaves an empty list that
    // freeDMABuffer accepts.
    pageList = tPageList{0, 0, nullptr};
    uint64_t pageSize = nZQTOK100_getPageSize();
    // An alignment of 0 would divide by zero; it is as invalid as one that does not divide a page.
    if (alignment == 0 || pageSize == 0 || pageSize % alignment != 0) {
        ZQ_SET_CODE(status, kStatusInvalidArgument);
        return;
    }
    // Rounds up without adding to size, which could wrap: 5000 bytes in 4096-byte pages give 1 + 1
    // = 2 pages, and the list then reports 8192 bytes.
    uint64_t pages = size / pageSize + (size % pageSize != 0 ? 1 : 0);
    if (pages > UINT64_MAX / pageSize) {
        ZQ_SET_CODE(status, kStatusInvalidArgument);
        return;
    }
    uint32_t node = numaNode();
    nZQTOK_tPageList handle = node != kNoNUMANode
                                  ? nZQTOK1_tPageList_createFromAllocationNUMA(pages, flags, node)
                                  : nZQTOK220_tPageList_createFromAllocation(pages, flags);
    if (handle == nullptr) {
        ZQ_SET_CODE(status, kStatusMemoryFull);
        return;
    }
    pageList = tPageList{pages * pageSize, 0, handle};
}

void tDMAConfiguration::freeDMABuffer(tPageList& pageList)
{
    if (pageList.handle != nullptr) {
        nZQTOK220_tPageList_destroy(pageList.handle);
    }
    // With the handle gone, a second call destroys nothing.
    pageList = tPageList{0, 0, nullptr};
}

} // namespace nZQVELD000
