// A mapping of kernel pages or of a physical range into the calling process, built for an mmap
// request and filled by the device.
#ifndef ZQVELD_USERMEMORYMAP_H
#define ZQVELD_USERMEMORYMAP_H

#include <stdint.h>

#include "zqveld/quarks/status.h"

namespace nZQVELD000 {

class tSession;

class tUserMemoryMap {
public:
    enum : uint32_t {
        kAccessRead = 8,
        kAccessWrite = 16,
    };

    tUserMemoryMap(tSession* session, void* tokMap, uint32_t identifier);
    ~tUserMemoryMap() {}

    // offset must be page-aligned; the pages that cover length from there are mapped.
    void mapPageList(void* tokPageList, uint64_t offset, uint64_t length,
                     nZQVELDS100::tStatus& status);
    // physicalAddress must be page-aligned; cacheMode 1 maps it cached.
    void mapPhysical(uint64_t physicalAddress, uint64_t length, uint32_t cacheMode,
                     nZQVELDS100::tStatus& status);

    uint64_t size() const { return size_; }
    uint32_t identifier() const { return identifier_; }
    uint32_t access() const { return access_; }
    void* tokMap() const { return tokMap_; }
    uint64_t userAddress() const { return userAddress_; }
    tSession* session() const { return session_; }

private:
    // Page size and the page count that covers length; false (with the code) when TOK has none.
    static bool pages(uint64_t length, uint64_t& pageSize, uint64_t& count,
                      nZQVELDS100::tStatus& status);

    uint64_t size_;
    uint32_t identifier_;
    uint32_t access_;
    void* tokMap_;
    uint64_t userAddress_;
    tSession* session_;
};

} // namespace nZQVELD000

#endif
