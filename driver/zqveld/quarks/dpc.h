// Deferred procedure calls of a device: work that an interrupt hands to DPC level.
#ifndef ZQVELD_DPC_H
#define ZQVELD_DPC_H

#include <stdint.h>

namespace nZQVELD000 {

// A DPC that TOK created for the device: what its function works on, then TOK's handle.
struct tDPCRecord {
    void* context;
    uint64_t tokHandle;
};

// Queues the record's DPC (callable at interrupt level); false when it was queued already.
bool scheduleDPC(const tDPCRecord& record);

} // namespace nZQVELD000

#endif
