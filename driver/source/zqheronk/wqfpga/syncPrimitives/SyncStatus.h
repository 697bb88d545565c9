// How the synchronisation primitives report: with their own source name and a line of their own.
#ifndef ZQHERONK_WQFPGA_SYNCPRIMITIVES_SYNCSTATUS_H
#define ZQHERONK_WQFPGA_SYNCPRIMITIVES_SYNCSTATUS_H

#include <stdint.h>

#include "zqveld/quarks/status.h"

namespace zqheronk {

inline void reportSync(nZQVELDS100::tStatus& status, int64_t code, const char* sourceFile,
                       uint64_t line)
{
    status.setCode(code, nZQVELD000::kComponentName, sourceFile, line);
}

// A time-out in seconds from user space as milliseconds: clamped to the largest count of
// seconds whose milliseconds fit a signed 32-bit value, so no product overflows.
constexpr uint32_t kMaxTimeoutSeconds = 2147483;

inline int32_t timeoutSecondsToMs(uint32_t seconds)
{
    uint64_t clamped = seconds > kMaxTimeoutSeconds ? kMaxTimeoutSeconds : seconds;
    return static_cast<int32_t>(clamped * 1000u);
}

} // namespace zqheronk

#endif
