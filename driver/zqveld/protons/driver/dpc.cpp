/*
 * Queues a DPC through TOK and reports whether it was accepted.
 */
#include "zqveld/quarks/dpc.h"

#include "tok.h"

namespace nZQVELD000 {

bool scheduleDPC(const tDPCRecord& record)
{
    return nZQTOK100_scheduleDPC(record.tokHandle) != 0;
}

} // namespace nZQVELD000
