/*
 * Maps memory into a user range that TOK has already set up, described by the map object passed
 * in. The constructor copies size, access and address out of that object. Both mapping calls take
 * lengths in bytes, turn them into whole pages through the same helper and translate TOK's result
 * into the status.
 */
#include "zqveld/quarks/userMemoryMap.h"

#include "tok.h"

namespace nZQVELD000 {

tUserMemoryMap::tUserMemoryMap(tSession* session, void* tokMap, uint32_t identifier)
    : size_(nZQTOK220_tUserMemMap_getSize(tokMap)), identifier_(identifier),
      access_((nZQTOK220_tUserMemMap_getAccessMode(tokMap) & kTOKUserMemMapWritable) != 0
                  ? kAccessWrite
                  : kAccessRead),
      tokMap_(tokMap), userAddress_(nZQTOK220_tUserMemMap_getVirtualAddress(tokMap)),
      session_(session)
{
}

bool tUserMemoryMap::pages(uint64_t length, uint64_t& pageSize, uint64_t& count,
                           nZQVELDS100::tStatus& status)
{
    pageSize = nZQTOK100_getPageSize();
    // A zero page size would make the division below trap, so it is reported and count stays
    // unset.
    if (pageSize == 0) {
        ZQ_SET_CODE(status, kStatusTOKFailure);
        return false;
    }
    // Rounds up without adding to the length first, which could wrap: 10000 bytes in 4096-byte
    // pages give 2 + 1 = 3.
    count = length / pageSize + (length % pageSize != 0 ? 1 : 0);
    return true;
}

void tUserMemoryMap::mapPageList(void* tokPageList, uint64_t offset, uint64_t length,
                                 nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    uint64_t pageSize = 0;
    uint64_t count = 0;
    if (!pages(length, pageSize, count, status)) {
        return;
    }
    // TOK is given the offset in pages, so a remainder would be lost: 8192 becomes page 2, but
    // 8200 is refused.
    if (offset % pageSize != 0) {
        ZQ_SET_CODE(status, kStatusInvalidArgument);
        return;
    }
    int32_t result =
        nZQTOK220_tUserMemMap_mapPageList(tokMap_, tokPageList, offset / pageSize, count);
    ZQ_SET_CODE(status, nZQVELDS100::fromTOKCode(result));
}

void tUserMemoryMap::mapPhysical(uint64_t physicalAddress, uint64_t length, uint32_t cacheMode,
                                 nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    uint64_t pageSize = 0;
    uint64_t count = 0;
    if (!pages(length, pageSize, count, status)) {
        return;
    }
    if (physicalAddress % pageSize != 0) {
        ZQ_SET_CODE(status, kStatusInvalidArgument);
        return;
    }
    // The address stays in bytes while the length becomes a page count. A cache mode of 1 is
    // passed on as 1 and any other value as 0.
    int32_t result = nZQTOK230_tUserMemMap_mapPhysicalAddress(tokMap_, physicalAddress, count,
                                                              cacheMode == 1 ? 1 : 0);
    ZQ_SET_CODE(status, nZQVELDS100::fromTOKCode(result));
}

} // namespace nZQVELD000
