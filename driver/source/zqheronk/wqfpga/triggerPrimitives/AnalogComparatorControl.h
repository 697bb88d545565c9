// A trigger event's analog comparator (component 2016): two 18-bit values in one 64-bit
// register.
#ifndef ZQHERONK_WQFPGA_TRIGGERPRIMITIVES_ANALOGCOMPARATORCONTROL_H
#define ZQHERONK_WQFPGA_TRIGGERPRIMITIVES_ANALOGCOMPARATORCONTROL_H

#include <stdint.h>

#include "heronRegMaps/personality/AnalogComparatorConfigRegMap.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/TriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/TriggerTypeSettings.h"

namespace zqheronk {

class AnalogComparatorControl final
    : public TriggerControl<AnalogComparatorControl, heronRegMaps::tAnalogComparatorConfigRegMap,
                            zqheronktypes::AnalogComparatorSettings> {
public:
    using Map = heronRegMaps::tAnalogComparatorConfigRegMap;
    using Settings = zqheronktypes::AnalogComparatorSettings;

    static constexpr char kSourceFile[] =
        "zqheronk/wqfpga/triggerPrimitives/AnalogComparatorControl";
    static constexpr uint64_t kFirstLine = 96;
    static constexpr uint64_t kSecondLine = 104;
    static constexpr uint32_t kValueMax = 0x3FFFF; // both below 0x40000

    // Over the accessor of the event's component (not owned), registered under the event's name;
    // commits the all-zero record.
    AnalogComparatorControl(zqkbo::RegisterAccessor* accessor, uint8_t instance,
                            nZQVELDS100::tStatus& status)
        : TriggerControl(accessor, eventRegMapName(Map::kRegistrationNames, instance), status)
    {
    }

private:
    friend TriggerControl;
    static bool check(const Settings& settings, nZQVELDS100::tStatus& status)
    {
        return withinLimit(settings.first, kValueMax, kSourceFile, kFirstLine, status) &&
               withinLimit(settings.second, kValueMax, kSourceFile, kSecondLine, status);
    }
    // Both values, then one 64-bit write.
    static void program(Map& map, const Settings& settings, nZQVELDS100::tStatus& status)
    {
        if (status.isFatal()) {
            return;
        }
        map.analogComparatorValues.setComparatorValue0(settings.first);
        map.analogComparatorValues.setComparatorValue1(settings.second);
        map.analogComparatorValues.flush(status, false);
    }
};

} // namespace zqheronk

#endif
