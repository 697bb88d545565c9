// Which trigger controls the loaded personality has, as readTriggerCapabilities hands it to user
// space: 26 bytes, each 0 or 1.
#ifndef ZQHERONK_WQFPGA_TRIGGERPRIMITIVES_TRIGGERCAPABILITIES_H
#define ZQHERONK_WQFPGA_TRIGGERPRIMITIVES_TRIGGERCAPABILITIES_H

#include <stddef.h>
#include <stdint.h>

namespace zqheronktypes {

// One event's flags. The order is user space's, not the event control's slot order: the analog
// comparator comes second.
struct TriggerEventCapabilities {
    uint8_t present;
    uint8_t dataTriggerConfig;
    uint8_t analogComparator;
    uint8_t edge;
    uint8_t window;
    uint8_t pulseWidth;
    uint8_t timeQualify;
    uint8_t level;
};
static_assert(sizeof(TriggerEventCapabilities) == 8, "trigger event capabilities");

struct TriggerCapabilities {
    uint8_t commonTrigger;
    uint8_t abSequenceTrigger;
    TriggerEventCapabilities events[3]; // EventA, EventB, ResetEvent
};
static_assert(sizeof(TriggerCapabilities) == 26, "trigger capabilities record");
static_assert(offsetof(TriggerCapabilities, events) == 2, "trigger capabilities layout");

} // namespace zqheronktypes

#endif
