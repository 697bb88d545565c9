// The level trigger (component 2010 of a trigger event): one code, written unchanged.
#ifndef ZQHERONK_WQFPGA_TRIGGERPRIMITIVES_LEVELTRIGGERCONTROL_H
#define ZQHERONK_WQFPGA_TRIGGERPRIMITIVES_LEVELTRIGGERCONTROL_H

#include <stdint.h>

#include "heronRegMaps/personality/LevelTriggerConfigRegMap.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/TriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/TriggerTypeSettings.h"

namespace zqheronk {

// Holds the three things in which this trigger differs from the other single-code ones: its limit,
// its record field and its register. The base finds them by name in this class, passed to it as a
// template argument, so renaming one breaks the build rather than the behaviour.
class LevelTriggerControl final
    : public TriggerCodeControl<LevelTriggerControl, heronRegMaps::tLevelTriggerConfigRegMap,
                                zqheronktypes::LevelTriggerSettings> {
public:
    using Map = heronRegMaps::tLevelTriggerConfigRegMap;

    static constexpr char kSourceFile[] = "zqheronk/wqfpga/triggerPrimitives/LevelTriggerControl";
    static constexpr uint64_t kCodeLine = 109;
    // Inclusive, so only 0 and 1 are in range; the limit is one lower than the edge trigger's.
    static constexpr uint8_t kCodeMax = 1;

    // Over the accessor of the event's component (not owned); commits the all-zero record.
    LevelTriggerControl(zqkbo::RegisterAccessor* accessor, uint8_t instance,
                        nZQVELDS100::tStatus& status)
        : TriggerCodeControl(accessor, instance, status)
    {
    }

private:
    // Needed for the bases to call the private codeOf and writeCode.
    friend TriggerControl;
    friend TriggerCodeControl;
    static uint8_t codeOf(const zqheronktypes::LevelTriggerSettings& settings)
    {
        // The field is called level here, where the edge record has mode.
        return settings.level;
    }
    static void writeCode(Map& map, uint8_t code, nZQVELDS100::tStatus& status)
    {
        // Relies on the code having passed the kCodeMax limit beforehand.
        map.levelTriggerMode.writeLevelTriggerMode(code, status, false);
    }
};

} // namespace zqheronk

#endif
