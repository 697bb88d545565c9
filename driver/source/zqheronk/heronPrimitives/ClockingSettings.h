// The clocking settings as deployClockingSettings carries them in and readClockingSettings out.
#ifndef ZQHERONK_HERONPRIMITIVES_CLOCKINGSETTINGS_H
#define ZQHERONK_HERONPRIMITIVES_CLOCKINGSETTINGS_H

#include <stdint.h>

namespace zqheronktypes {

struct ClockingSettings {
    uint64_t clockConfig;      // compared, never programmed
    uint16_t referenceDacCode; // the clock reference DAC's code
    uint16_t referenceSource;  // 0 or 1
    uint8_t reserved[4];       // carried with the record, never compared
};
static_assert(sizeof(ClockingSettings) == 16, "clocking settings record");

} // namespace zqheronktypes

#endif
