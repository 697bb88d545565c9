// The edge trigger (component 2011 of a trigger event): one code, written unchanged.
#ifndef ZQHERONK_WQFPGA_TRIGGERPRIMITIVES_EDGETRIGGERCONTROL_H
#define ZQHERONK_WQFPGA_TRIGGERPRIMITIVES_EDGETRIGGERCONTROL_H

#include <stdint.h>

#include "heronRegMaps/personality/EdgeTriggerConfigRegMap.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/TriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/TriggerTypeSettings.h"

namespace zqheronk {

// Supplies only what is particular to this trigger: the highest code, the record field that holds
// it and the register that takes it. The base is given this class as a template argument and
// reaches these static members without virtual calls, so their names and signatures must stay as
// the base expects.
class EdgeTriggerControl final
    : public TriggerCodeControl<EdgeTriggerControl, heronRegMaps::tEdgeTriggerConfigRegMap,
                                zqheronktypes::EdgeTriggerSettings> {
public:
    using Map = heronRegMaps::tEdgeTriggerConfigRegMap;

    static constexpr char kSourceFile[] = "zqheronk/wqfpga/triggerPrimitives/EdgeTriggerControl";
    static constexpr uint64_t kCodeLine = 109;
    // Inclusive: codes 0, 1 and 2 are in range, 3 is not.
    static constexpr uint8_t kCodeMax = 2;

    // Over the accessor of the event's component (not owned); commits the all-zero record.
    EdgeTriggerControl(zqkbo::RegisterAccessor* accessor, uint8_t instance,
                       nZQVELDS100::tStatus& status)
        : TriggerCodeControl(accessor, instance, status)
    {
    }

private:
    // Both bases are friends because the hooks below are private.
    friend TriggerControl;
    friend TriggerCodeControl;
    static uint8_t codeOf(const zqheronktypes::EdgeTriggerSettings& settings)
    {
        return settings.mode;
    }
    static void writeCode(Map& map, uint8_t code, nZQVELDS100::tStatus& status)
    {
        // Nothing is tested here, so the code must already be within kCodeMax.
        map.edgeTriggerMode.writeEdgeTriggerMode(code, status, false);
    }
};

} // namespace zqheronk

#endif
