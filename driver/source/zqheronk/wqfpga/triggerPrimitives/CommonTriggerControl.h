// The common-trigger component (2009): three basic triggers, the selector with its flags, the
// wide values, the four software triggers and the auto-triggered status.
#ifndef ZQHERONK_WQFPGA_TRIGGERPRIMITIVES_COMMONTRIGGERCONTROL_H
#define ZQHERONK_WQFPGA_TRIGGERPRIMITIVES_COMMONTRIGGERCONTROL_H

#include <stdint.h>

#include "heronRegMaps/personality/CommonTriggerConfigRegMap.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/CommonTriggerSettings.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/TriggerControl.h"

namespace zqheronktypes {

// The shortcut compares bytes 0 to 43: the reserved tail takes no part.
bool sameSettings(const CommonTriggerSettings& a, const CommonTriggerSettings& b);

} // namespace zqheronktypes

namespace zqheronk {

class CommonTriggerControl final
    : public TriggerControl<CommonTriggerControl, heronRegMaps::tCommonTriggerConfigRegMap,
                            zqheronktypes::CommonTriggerSettings> {
public:
    using Map = heronRegMaps::tCommonTriggerConfigRegMap;
    using Settings = zqheronktypes::CommonTriggerSettings;

    static constexpr char kSourceFile[] = "zqheronk/wqfpga/triggerPrimitives/CommonTriggerControl";
    static constexpr uint64_t kModeLine = 218;
    static constexpr uint64_t kEnableLine = 241; // also the flag beside the selector
    static constexpr uint64_t kSelectorLine = 268;
    static constexpr uint64_t kValue2Line = 176;
    static constexpr uint8_t kModeMax = 2, kEnableMax = 1, kSelectorMax = 3, kFlagMax = 1;
    static constexpr uint64_t kValue2Max = 0xFFFFFFFFFFFFFFull; // 56 bits

    // Over the accessor of component 2009 (not owned); commits the all-zero record.
    CommonTriggerControl(zqkbo::RegisterAccessor* accessor, nZQVELDS100::tStatus& status);

    // Each writes its bit of the self-clearing register, so every call reaches the hardware.
    void sendSoftwareTrigger0(nZQVELDS100::tStatus& status);
    void sendSoftwareTrigger1(nZQVELDS100::tStatus& status);
    void sendSoftwareTrigger2(nZQVELDS100::tStatus& status);
    void sendSoftwareTrigger3(nZQVELDS100::tStatus& status);
    // Bit 0 of the status register: 0 without a read once the status holds an error; the
    // previous shadow's bit, with the error, when the read fails.
    uint8_t readAutoTriggeredStatus(nZQVELDS100::tStatus& status);

private:
    friend TriggerControl;
    static bool check(const Settings& settings, nZQVELDS100::tStatus& status);
    static void program(Map& map, const Settings& settings, nZQVELDS100::tStatus& status);
    static bool checkBasicTrigger(const zqheronktypes::BasicTriggerSettings& settings,
                                  nZQVELDS100::tStatus& status);
    static bool checkSelection(const Settings& settings, nZQVELDS100::tStatus& status);
    // Mode into bits 3:0, enable into bits 7:4, one write; nothing when a code is out of range.
    template <typename tRegister>
    static void _programBasicTrigger(tRegister& reg,
                                     const zqheronktypes::BasicTriggerSettings& settings,
                                     nZQVELDS100::tStatus& status);
};

} // namespace zqheronk

#endif
