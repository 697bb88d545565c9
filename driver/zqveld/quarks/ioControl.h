// The records of the ioctl protocol: the request header, the notifier codes and their record.
#ifndef ZQVELD_IOCONTROL_H
#define ZQVELD_IOCONTROL_H

#include <stddef.h>
#include <stdint.h>

#include "zqveld/quarks/status.h"

namespace nZQVELD000 {

enum : uint32_t {
    kIOControlCreateNotifier = 0x4010FF00,
    kIOControlDestroyNotifier = 0xFF01,
};

// At the ioctl argument of every other code (little-endian, user memory).
struct tIOControlHeader {
    uint64_t inputAddress;
    uint64_t outputAddress;
    uint32_t inputSize;
    uint32_t outputSize;
    int32_t result; // written back when the decoder's result is not 0
    uint32_t padding;
};
static_assert(sizeof(tIOControlHeader) == 32, "ioctl header");
static_assert(offsetof(tIOControlHeader, result) == 24, "ioctl header result");

// At the ioctl argument of kIOControlCreateNotifier.
struct tIONotifierCreateRecord {
    uint64_t context;
    uint32_t port;
    uint32_t kind;
};
static_assert(sizeof(tIONotifierCreateRecord) == 16, "notifier record");

} // namespace nZQVELD000

// Copies an output record out to user memory; any refusal of TOK's is -52005.
void nZQVELD200_copyIoctlOutBufferForCodegen(uint64_t userDestination, const void* source,
                                             uint32_t size, nZQVELDS100::tStatus& status);

#endif
