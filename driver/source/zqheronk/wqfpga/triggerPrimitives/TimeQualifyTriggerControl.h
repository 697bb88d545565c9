// A trigger event's time-qualify trigger (component 2015): a mode and two 36-bit values.
#ifndef ZQHERONK_WQFPGA_TRIGGERPRIMITIVES_TIMEQUALIFYTRIGGERCONTROL_H
#define ZQHERONK_WQFPGA_TRIGGERPRIMITIVES_TIMEQUALIFYTRIGGERCONTROL_H

#include <stdint.h>

#include "heronRegMaps/personality/TimeQualifyConfigRegMap.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/TriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/TriggerTypeSettings.h"

namespace zqheronk {

// Unlike the single-code triggers, this one has three fields to check and write, so it derives
// from TriggerControl directly and brings its own check and program for the base to call.
class TimeQualifyTriggerControl final
    : public TriggerControl<TimeQualifyTriggerControl, heronRegMaps::tTimeQualifyConfigRegMap,
                            zqheronktypes::TimeQualifyTriggerSettings> {
public:
    using Map = heronRegMaps::tTimeQualifyConfigRegMap;
    using Settings = zqheronktypes::TimeQualifyTriggerSettings;

    static constexpr char kSourceFile[] =
        "zqheronk/wqfpga/triggerPrimitives/TimeQualifyTriggerControl";
    static constexpr uint64_t kModeLine = 144;
    static constexpr uint64_t kFirstLine = 107;
    static constexpr uint64_t kSecondLine = 115;
    static constexpr uint8_t kModeMax = 4;
    // Inclusive: 68719476735 passes and 68719476736, which needs a 37th bit, does not.
    static constexpr uint64_t kValueMax = 0xFFFFFFFFFull; // 36 bits

    // Over the accessor of the event's component (not owned), registered under the event's name;
    // commits the all-zero record.
    TimeQualifyTriggerControl(zqkbo::RegisterAccessor* accessor, uint8_t instance,
                              nZQVELDS100::tStatus& status)
        : TriggerControl(accessor, eventRegMapName(Map::kRegistrationNames, instance), status)
    {
    }

    // Bits 35:0 of the indicator register; the previous shadow's bits when the read fails.
    uint64_t readIndicator(nZQVELDS100::tStatus& status)
    {
        // Not const, because a read refreshes the shadow held in the map.
        return map_.timeQualifyIndicator.readTimeQualifyIndicator(status);
    }

private:
    friend TriggerControl;
    static bool check(const Settings& settings, nZQVELDS100::tStatus& status)
    {
        // Mode, first, second: evaluation stops at the first one out of range, so a record with
        // several bad fields reports only the earliest.
        return withinLimit(settings.mode, kModeMax, kSourceFile, kModeLine, status) &&
               withinLimit(settings.first, kValueMax, kSourceFile, kFirstLine, status) &&
               withinLimit(settings.second, kValueMax, kSourceFile, kSecondLine, status);
    }
    static void program(Map& map, const Settings& settings, nZQVELDS100::tStatus& status)
    {
        // The mode is tested again before any write, so mode 5 leaves all three registers
        // untouched. The two values are not tested again here; they must have passed check.
        if (status.isFatal() ||
            !withinLimit(settings.mode, kModeMax, kSourceFile, kModeLine, status)) {
            return;
        }
        // Three separate writes, not one combined update. A failure in one does not return from
        // here; the later calls receive the status with the error in it.
        map.timeQualifyMode.writeTimeQualifyMode(settings.mode, status, false);
        map.timeQualifyValue0.writeTimeQualifyValue0(settings.first, status, false);
        map.timeQualifyValue1.writeTimeQualifyValue1(settings.second, status, false);
    }
};

} // namespace zqheronk

#endif
