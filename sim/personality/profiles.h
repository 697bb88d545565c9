// The subsystem profiles a synthetic image can carry: the full tree the personality object looks
// for (every component present, with versions that pass every check) and partial trees cut from
// it for tests.
#ifndef ZQ_SIM_PERSONALITY_PROFILES_H
#define ZQ_SIM_PERSONALITY_PROFILES_H

#include <cstddef>
#include <cstdint>

#include "fpga/fpgaImage.h"

namespace sim::profiles {

// Component identifiers of the full tree.
enum Uid : uint16_t {
    kRoot = 1,
    kPersonalityRoot = 2000,
    kDatapath = 2004,
    kDecimation = 2001,
    kFetchChannelSelect = 2003,
    kMultiRecordAcquisition = 100,
    kCalFpga = 476,
    kFilters = 2005,
    kEqualization = 513,
    kPxiRoutingMatrix = 103,
    kFpgaTriggerMultiplexer = 2018,
    kSyncGroup = 700,
    kTimeToDigital = 108,
    kSyncPulseGenerator = 702,
    kQClkGenerator = 701,
    kTriggerSynchroniser = 704,
    kTriggerGroup = 2002,
    kCommonTrigger = 2009,
    kAbSequenceTrigger = 2017,
    kTriggerEvent = 2008,
    kLevelTrigger = 2010,
    kEdgeTrigger = 2011,
    kPulseWidthTrigger = 2012,
    kWindowTrigger = 2013,
    kTimeQualifyTrigger = 2015,
    kAnalogComparator = 2016,
};

// The span of one component's registers from its base; node k of the full tree sits at
// k * kComponentSpan.
constexpr uint64_t kComponentSpan = 0x1000;
constexpr uint32_t kSubsystem = 1;

// One subsystem numbered kSubsystem: root -> 2000 -> {2004, 2001, 2003, 100, 476, 2005, 513, 103,
// 2018, 700 -> {108, 702, 701, 704 x triggerSynchronisers}, 2002 -> {2009, 2017 -> three 2008
// (instances 0 to 2) -> {2010, 2011, 2012, 2013, 2015, 2016}}}.
image::Profile full(unsigned triggerSynchronisers = 2);

// Removes every node with the UID (and the instance, when given) together with the nodes below
// it, and lowers its parent's child count.
void remove(image::Profile& profile, uint16_t uid, int instance = -1);

// The first node with the UID and instance, or null.
image::ProfileNode* find(image::Profile& profile, uint16_t uid, uint8_t instance = 0);

} // namespace sim::profiles

#endif
