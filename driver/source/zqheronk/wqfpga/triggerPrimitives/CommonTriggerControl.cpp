/*
 * Takes one common-trigger record from range check to register writes, and drives the software
 * triggers and the auto-triggered bit directly. The private check and program are static hooks
 * reached by the TriggerControl base through friendship; both share the same helpers for the code
 * limits, so a code refused by one is refused by the other. Program writes in ascending register
 * order and can stop between groups, so registers already flushed keep their new content when a
 * later group is not written.
 */
#include "source/zqheronk/wqfpga/triggerPrimitives/CommonTriggerControl.h"

namespace zqheronktypes {

// Flags are compared as raw bytes: flagA 1 and flagA 2 count as different although program writes
// both as true. A new field in the record must be added here too, or a change to it alone would
// look like no change.
bool sameSettings(const CommonTriggerSettings& a, const CommonTriggerSettings& b)
{
    bool same = a.value0 == b.value0 && a.value1 == b.value1 && a.value2 == b.value2 &&
                a.value3 == b.value3 && a.value4 == b.value4 && a.selector == b.selector &&
                a.selectorFlag == b.selectorFlag && a.flagA == b.flagA && a.flagB == b.flagB &&
                a.flagC == b.flagC && a.flagD == b.flagD;
    for (unsigned i = 0; i < 3; ++i) {
        same = same && a.basic[i].mode == b.basic[i].mode && a.basic[i].enable == b.basic[i].enable;
    }
    return same;
}

} // namespace zqheronktypes

namespace zqheronk {

CommonTriggerControl::CommonTriggerControl(zqkbo::RegisterAccessor* accessor,
                                           nZQVELDS100::tStatus& status)
    : TriggerControl(accessor, Map::kRegistrationNames[0], status)
{
}

bool CommonTriggerControl::checkBasicTrigger(const zqheronktypes::BasicTriggerSettings& settings,
                                             nZQVELDS100::tStatus& status)
{
    return withinLimit(settings.mode, kModeMax, kSourceFile, kModeLine, status) &&
           withinLimit(settings.enable, kEnableMax, kSourceFile, kEnableLine, status);
}

bool CommonTriggerControl::checkSelection(const Settings& settings, nZQVELDS100::tStatus& status)
{
    return withinLimit(settings.selector, kSelectorMax, kSourceFile, kSelectorLine, status) &&
           withinLimit(settings.selectorFlag, kFlagMax, kSourceFile, kEnableLine, status);
}

bool CommonTriggerControl::check(const Settings& settings, nZQVELDS100::tStatus& status)
{
    // The first failing limit ends the check, so it alone is reported: with basic[1].mode at 3,
    // above kModeMax 2, neither basic[2] nor the selector is looked at.
    for (const zqheronktypes::BasicTriggerSettings& basic : settings.basic) {
        if (!checkBasicTrigger(basic, status)) {
            return false;
        }
    }
    // The 56-bit limit on value2 is tested here and not in program, which repeats only the code
    // limits.
    return checkSelection(settings, status) &&
           withinLimit(settings.value2, kValue2Max, kSourceFile, kValue2Line, status);
}

// A template because the three basic trigger registers are separate members with their own types.
template <typename tRegister>
void CommonTriggerControl::_programBasicTrigger(tRegister& reg,
                                                const zqheronktypes::BasicTriggerSettings& settings,
                                                nZQVELDS100::tStatus& status)
{
    // Tested before the setters, which take no status and would otherwise change the register
    // object without a flush to follow. Mode 2 with enable 1 goes out as 0x12.
    if (status.isFatal() || !checkBasicTrigger(settings, status)) {
        return;
    }
    reg.setBasicTriggerMode(settings.mode);
    reg.setBasicTriggerEnable(settings.enable);
    reg.flush(status, false);
}

void CommonTriggerControl::program(Map& map, const Settings& settings, nZQVELDS100::tStatus& status)
{
    _programBasicTrigger(map.basicTriggerControlRegType_0x0, settings.basic[0], status);
    _programBasicTrigger(map.basicTriggerControlRegType_0x1, settings.basic[1], status);
    _programBasicTrigger(map.basicTriggerControlRegType_0x2, settings.basic[2], status);

    if (status.isFatal() || !checkSelection(settings, status)) {
        return;
    }
    map.commonTriggerSelect.setCommonTriggerSelect(settings.selector);
    map.commonTriggerSelect.setCommonTriggerSelectFlag(settings.selectorFlag);
    // The comparison folds any non-zero byte to true, so 2 sets the flag just as 1 does;
    // selectorFlag needs no folding because it was limited to 0 or 1 above.
    map.commonTriggerSelect.setCommonTriggerFlagA(settings.flagA != 0);
    map.commonTriggerSelect.setCommonTriggerFlagB(settings.flagB != 0);
    map.commonTriggerSelect.flush(status, false);

    // A failed select write must not leave the value pair set but unflushed.
    if (status.isFatal()) {
        return;
    }
    map.commonTriggerValuePair.setCommonTriggerValue3(settings.value3);
    map.commonTriggerValuePair.setCommonTriggerValue4(settings.value4);
    map.commonTriggerValuePair.flush(status, false);

    map.commonTriggerValue0.writeCommonTriggerValue0(settings.value0, status, false);
    map.commonTriggerValue1.writeCommonTriggerValue1(settings.value1, status, false);
    map.commonTriggerValue2.writeCommonTriggerValue2(settings.value2, status, false);

    if (status.isFatal()) {
        return;
    }
    map.commonTriggerFlags.setCommonTriggerFlagC(settings.flagC != 0);
    map.commonTriggerFlags.setCommonTriggerFlagD(settings.flagD != 0);
    map.commonTriggerFlags.flush(status, false);
}

void CommonTriggerControl::sendSoftwareTrigger0(nZQVELDS100::tStatus& status)
{
    // Goes straight to the register object, past the settings record, so the comparison of records
    // can never suppress a trigger.
    map_.softwareTrigger.writeSoftwareTrigger0(true, status, false);
}

void CommonTriggerControl::sendSoftwareTrigger1(nZQVELDS100::tStatus& status)
{
    map_.softwareTrigger.writeSoftwareTrigger1(true, status, false);
}

void CommonTriggerControl::sendSoftwareTrigger2(nZQVELDS100::tStatus& status)
{
    map_.softwareTrigger.writeSoftwareTrigger2(true, status, false);
}

void CommonTriggerControl::sendSoftwareTrigger3(nZQVELDS100::tStatus& status)
{
    map_.softwareTrigger.writeSoftwareTrigger3(true, status, false);
}

uint8_t CommonTriggerControl::readAutoTriggeredStatus(nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return 0;
    }
    return map_.autoTriggeredStatus.readAutoTriggered(status) ? 1 : 0;
}

} // namespace zqheronk
