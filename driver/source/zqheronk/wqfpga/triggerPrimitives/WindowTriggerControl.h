// The window trigger (component 2013 of a trigger event): one code, written unchanged.
#ifndef ZQHERONK_WQFPGA_TRIGGERPRIMITIVES_WINDOWTRIGGERCONTROL_H
#define ZQHERONK_WQFPGA_TRIGGERPRIMITIVES_WINDOWTRIGGERCONTROL_H

#include <stdint.h>

#include "heronRegMaps/personality/WindowTriggerConfigRegMap.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/TriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/TriggerTypeSettings.h"

namespace zqheronk {

// Supplies the window trigger's part of the shared code-control scheme: which byte of the record
// is the code, its maximum, and the register field it goes to. The base classes do the rest,
// checking the code at deploy, holding it as pending, and checking it again at commit before
// calling writeCode.
class WindowTriggerControl final
    : public TriggerCodeControl<WindowTriggerControl, heronRegMaps::tWindowTriggerConfigRegMap,
                                zqheronktypes::WindowTriggerSettings> {
public:
    using Map = heronRegMaps::tWindowTriggerConfigRegMap;

    static constexpr char kSourceFile[] = "zqheronk/wqfpga/triggerPrimitives/WindowTriggerControl";
    static constexpr uint64_t kCodeLine = 110;
    // Inclusive: modes 0, 1 and 2 pass, while 3 is refused at deploy and leaves the pending record
    // unchanged.
    static constexpr uint8_t kCodeMax = 2;

    // Over the accessor of the event's component (not owned); commits the all-zero record.
    WindowTriggerControl(zqkbo::RegisterAccessor* accessor, uint8_t instance,
                         nZQVELDS100::tStatus& status)
        : TriggerCodeControl(accessor, instance, status)
    {
    }

private:
    // Both bases reach into this class by name, TriggerControl for check and program,
    // TriggerCodeControl for codeOf and writeCode, so each needs friendship.
    friend TriggerControl;
    friend TriggerCodeControl;
    static uint8_t codeOf(const zqheronktypes::WindowTriggerSettings& settings)
    {
        return settings.mode;
    }
    static void writeCode(Map& map, uint8_t code, nZQVELDS100::tStatus& status)
    {
        map.windowTriggerMode.writeWindowTriggerMode(code, status, false);
    }
};

} // namespace zqheronk

#endif
