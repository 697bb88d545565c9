// The record of the trigger-synchronisation device method, byte for byte.
#ifndef ZQHERONK_WQFPGA_SYNCPRIMITIVES_TRIGGERSYNCHRONIZATIONSETTINGS_H
#define ZQHERONK_WQFPGA_SYNCPRIMITIVES_TRIGGERSYNCHRONIZATIONSETTINGS_H

#include <stdint.h>

namespace zqheronktypes {

struct TriggerSynchronizationSettings {
    uint8_t enable;   // not 0: enabled
    uint8_t setting1; // 0 or 1
    uint8_t setting2; // 0 or 1
};
static_assert(sizeof(TriggerSynchronizationSettings) == 3, "trigger synchronisation record");

// The synchronisation engine's name for the same record.
using TriggerSyncSettings = TriggerSynchronizationSettings;

} // namespace zqheronktypes

#endif
