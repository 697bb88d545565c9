// The bounded hardware waits of the kit: a limit in milliseconds, measured on TOK's timer from the
// moment the wait starts.
#ifndef ZQKFP_HARDWARE_WAIT_H
#define ZQKFP_HARDWARE_WAIT_H

#include <stdint.h>

#include "tok.h"

namespace zqkfp {

class HardwareWait {
public:
    explicit HardwareWait(uint32_t limitMs) : startUs_(nowUs()), limitMs_(limitMs) {}

    bool expired() const { return (nowUs() - startUs_) / 1000u >= limitMs_; }

private:
    static uint64_t nowUs()
    {
        return nZQTOK110_getTimerCount() * static_cast<uint64_t>(nZQTOK100_getTimerInterval());
    }

    uint64_t startUs_;
    uint32_t limitMs_;
};

// Limits that the configuration engine's handshakes share.
constexpr uint32_t kHandshakeLimitMs = 1000;
constexpr uint32_t kPoscLimitMs = 15000;

// The kit's code for a hardware handshake that timed out or failed.
constexpr int64_t kStatusHardwareFault = -63150;

} // namespace zqkfp

#endif
