// The A/B sequence component (2017): the enable bit and three counters.
#ifndef ZQHERONK_WQFPGA_TRIGGERPRIMITIVES_ABSEQUENCETRIGGERCONTROL_H
#define ZQHERONK_WQFPGA_TRIGGERPRIMITIVES_ABSEQUENCETRIGGERCONTROL_H

#include <stdint.h>

#include "heronRegMaps/personality/AbSequenceConfigRegMap.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/CommonTriggerSettings.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/TriggerControl.h"

namespace zqheronktypes {

// The shortcut compares bytes 0 to 20: the reserved tail takes no part.
inline bool sameSettings(const AbSequenceTriggerSettings& a, const AbSequenceTriggerSettings& b)
{
    return a.value0 == b.value0 && a.value1 == b.value1 && a.value2 == b.value2 &&
           a.enable == b.enable;
}

} // namespace zqheronktypes

namespace zqheronk {

class AbSequenceTriggerControl final
    : public TriggerControl<AbSequenceTriggerControl, heronRegMaps::tAbSequenceConfigRegMap,
                            zqheronktypes::AbSequenceTriggerSettings> {
public:
    using Map = heronRegMaps::tAbSequenceConfigRegMap;
    using Settings = zqheronktypes::AbSequenceTriggerSettings;

    static constexpr char kSourceFile[] =
        "zqheronk/wqfpga/triggerPrimitives/AbSequenceTriggerControl";
    static constexpr uint64_t kValue0Line = 103;
    static constexpr uint64_t kValue1Line = 111;
    static constexpr uint64_t kValue2Line = 119;
    static constexpr uint64_t kValue0Max = 0xFFFFFFFFEull;
    static constexpr uint64_t kValue1Max = 0xFFFFFFFFFull;
    static constexpr uint64_t kValue2Max = 0xFFFFFFEull;

    // Over the accessor of component 2017 (not owned); commits the all-zero record.
    AbSequenceTriggerControl(zqkbo::RegisterAccessor* accessor, nZQVELDS100::tStatus& status)
        : TriggerControl(accessor, Map::kRegistrationNames[0], status)
    {
    }

    // Bits 35:0 of the indicator register; the previous shadow's bits when the read fails.
    uint64_t readIndicator(nZQVELDS100::tStatus& status)
    {
        return map_.abSequenceIndicator.readAbSequenceIndicator(status);
    }

private:
    friend TriggerControl;
    static bool check(const Settings& settings, nZQVELDS100::tStatus& status)
    {
        return withinLimit(settings.value0, kValue0Max, kSourceFile, kValue0Line, status) &&
               withinLimit(settings.value1, kValue1Max, kSourceFile, kValue1Line, status) &&
               withinLimit(settings.value2, kValue2Max, kSourceFile, kValue2Line, status);
    }
    // The enable bit reaches the hardware before the counters.
    static void program(Map& map, const Settings& settings, nZQVELDS100::tStatus& status)
    {
        map.abSequenceFlag.writeAbSequenceFlag(settings.enable != 0, status, false);
        map.abSequenceValue0.writeAbSequenceValue0(settings.value0, status, false);
        map.abSequenceValue1.writeAbSequenceValue1(settings.value1, status, false);
        map.abSequenceValue2.writeAbSequenceValue2(settings.value2, status, false);
    }
};

} // namespace zqheronk

#endif
