// The limits of the kit's bounded hardware waits, and the poll deadline they run on.
#ifndef ZQKFP_HARDWARE_WAIT_H
#define ZQKFP_HARDWARE_WAIT_H

#include <stdint.h>

#include "zqveld/quarks/time.h"

namespace zqkfp {

constexpr uint32_t kHandshakeLimitMs = 1000;
constexpr uint32_t kPoscLimitMs = 15000;

// The kit's code for a hardware handshake that timed out or failed.
constexpr int64_t kStatusHardwareFault = -63150;

// A started deadline of limitMs on the efficient time base.
inline nZQVELD000::tPollTimeout startHardwareWait(uint32_t limitMs)
{
    nZQVELD000::tPollTimeout wait(limitMs, nZQVELD000::kTimeUnitMillisecond);
    wait.start();
    return wait;
}

} // namespace zqkfp

#endif
