// A trigger event's own configuration (its component 2008): the trigger type, a flag and two
// values.
#ifndef ZQHERONK_WQFPGA_TRIGGERPRIMITIVES_DATATRIGGERCONFIGCONTROL_H
#define ZQHERONK_WQFPGA_TRIGGERPRIMITIVES_DATATRIGGERCONFIGCONTROL_H

#include <stdint.h>

#include "heronRegMaps/personality/DataTriggerConfigRegMap.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/TriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/TriggerTypeSettings.h"

namespace zqheronk {

class DataTriggerConfigControl final
    : public TriggerControl<DataTriggerConfigControl, heronRegMaps::tDataTriggerConfigRegMap,
                            zqheronktypes::DataTriggerConfigSettings> {
public:
    using Map = heronRegMaps::tDataTriggerConfigRegMap;
    using Settings = zqheronktypes::DataTriggerConfigSettings;

    static constexpr char kSourceFile[] =
        "zqheronk/wqfpga/triggerPrimitives/DataTriggerConfigControl";
    static constexpr uint64_t kTypeLine = 148;
    static constexpr uint64_t kFlagLine = 115;
    static constexpr uint8_t kTypeMax = 6, kFlagMax = 1;

    // Over the accessor of the event's component (not owned), registered under the event's name;
    // commits the all-zero record.
    DataTriggerConfigControl(zqkbo::RegisterAccessor* accessor, uint8_t instance,
                             nZQVELDS100::tStatus& status)
        : TriggerControl(accessor, eventRegMapName(Map::kRegistrationNames, instance), status)
    {
    }

private:
    friend TriggerControl;
    static bool check(const Settings& settings, nZQVELDS100::tStatus& status)
    {
        return withinLimit(settings.type, kTypeMax, kSourceFile, kTypeLine, status) &&
               withinLimit(settings.flag, kFlagMax, kSourceFile, kFlagLine, status);
    }
    // The type, then flag and both values in one write of the options register.
    static void program(Map& map, const Settings& settings, nZQVELDS100::tStatus& status)
    {
        if (status.isFatal() ||
            !withinLimit(settings.type, kTypeMax, kSourceFile, kTypeLine, status)) {
            return;
        }
        map.dataTriggerType.writeDataTriggerType(settings.type, status, false);
        if (status.isFatal()) {
            return;
        }
        map.dataTriggerOptions.setDataTriggerFlag(settings.flag != 0);
        map.dataTriggerOptions.setDataTriggerParamA(settings.valueA);
        map.dataTriggerOptions.setDataTriggerParamB(settings.valueB);
        map.dataTriggerOptions.flush(status, false);
    }
};

} // namespace zqheronk

#endif
