// The pulse-width trigger (component 2012 of a trigger event): one code, written unchanged.
#ifndef ZQHERONK_WQFPGA_TRIGGERPRIMITIVES_PULSEWIDTHTRIGGERCONTROL_H
#define ZQHERONK_WQFPGA_TRIGGERPRIMITIVES_PULSEWIDTHTRIGGERCONTROL_H

#include <stdint.h>

#include "heronRegMaps/personality/PulseWidthTriggerConfigRegMap.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/TriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/TriggerTypeSettings.h"

namespace zqheronk {

// Connects the single-code base to this trigger's record and register. The class passes itself as
// a template argument, which lets the base use the constants and static functions below at compile
// time; they hold no state, so whatever the control remembers lives in its bases.
class PulseWidthTriggerControl final
    : public TriggerCodeControl<PulseWidthTriggerControl,
                                heronRegMaps::tPulseWidthTriggerConfigRegMap,
                                zqheronktypes::PulseWidthTriggerSettings> {
public:
    using Map = heronRegMaps::tPulseWidthTriggerConfigRegMap;

    static constexpr char kSourceFile[] =
        "zqheronk/wqfpga/triggerPrimitives/PulseWidthTriggerControl";
    static constexpr uint64_t kCodeLine = 112;
    // Inclusive: 2 is the highest code in range and 3 is the first outside it.
    static constexpr uint8_t kCodeMax = 2;

    // Over the accessor of the event's component (not owned); commits the all-zero record.
    PulseWidthTriggerControl(zqkbo::RegisterAccessor* accessor, uint8_t instance,
                             nZQVELDS100::tStatus& status)
        : TriggerCodeControl(accessor, instance, status)
    {
    }

private:
    // The hooks are private, so both levels of the base need friendship to reach them.
    friend TriggerControl;
    friend TriggerCodeControl;
    static uint8_t codeOf(const zqheronktypes::PulseWidthTriggerSettings& settings)
    {
        // The record's byte is the register code itself, so a mode of 2 is written as 2.
        return settings.mode;
    }
    static void writeCode(Map& map, uint8_t code, nZQVELDS100::tStatus& status)
    {
        // One register and one write, with no limit test of its own; the range has to be settled
        // before this call.
        map.pulseWidthTriggerMode.writePulseWidthTriggerMode(code, status, false);
    }
};

} // namespace zqheronk

#endif
