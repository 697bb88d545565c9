// What every trigger control adds to the personality-control model: deploy checks a record
// against the control's limits before it becomes pending, commit converts the codes again with
// the same checks before writing them, and the constructor commits an all-zero record (the
// shadows are 0, so nothing is written) so the committed copy starts valid and zero.
//
// A control derives from TriggerControl<Control, Map, Settings> and supplies, as private statics
// its base may call:
//   static bool check(const Settings&, tStatus&);          // deploy's checks, in their order
//   static void program(Map&, const Settings&, tStatus&);  // the field writes, in their order
#ifndef ZQHERONK_WQFPGA_TRIGGERPRIMITIVES_TRIGGERCONTROL_H
#define ZQHERONK_WQFPGA_TRIGGERPRIMITIVES_TRIGGERCONTROL_H

#include <stdint.h>

#include "source/zqheronk/heronPrimitives/PrimitiveStatus.h"
#include "source/zqheronk/wqfpga/subsystemControl/PersonalityControl.h"
#include "zqkbo/RegisterAccessor.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

// One limit of a deploy check: false, with -52005 at the control's line, above it.
inline bool withinLimit(uint64_t value, uint64_t limit, const char* sourceFile, uint64_t line,
                        nZQVELDS100::tStatus& status)
{
    if (value <= limit) {
        return true;
    }
    reportAt(status, nZQVELD000::kStatusInvalidArgument, sourceFile, line);
    return false;
}

template <typename tControl, typename tMap, typename tSettings>
class TriggerControl : public PersonalityControl<tMap, tSettings> {
public:
    // The record becomes pending only when every check passes; the first failing check reports.
    void deploySettings(const tSettings& settings, nZQVELDS100::tStatus& status)
    {
        if (validateSettings(settings, status)) {
            this->store(settings, status);
        }
    }
    // Deploy's checks alone.
    bool validateSettings(const tSettings& settings, nZQVELDS100::tStatus& status) const
    {
        return status.isNotFatal() && tControl::check(settings, status);
    }
    void commit(bool force, nZQVELDS100::tStatus& status)
    {
        this->commitWith(
            force,
            [this](nZQVELDS100::tStatus& writeStatus) {
                tControl::program(this->map_, this->pending_, writeStatus);
            },
            status);
    }
    // The committed copy; -52010 while it is invalid (the copy is still returned).
    tSettings readSettings(nZQVELDS100::tStatus& status) const
    {
        return this->committed_.get(status);
    }

protected:
    TriggerControl(zqkbo::RegisterAccessor* accessor, const char* name,
                   nZQVELDS100::tStatus& status)
        : PersonalityControl<tMap, tSettings>(accessor, name)
    {
        const tSettings zero{};
        deploySettings(zero, status);
        commit(false, status);
    }
    ~TriggerControl() = default;
};

// A trigger type whose record is one code of its event: checked against the type's maximum at
// deploy and again at commit, then written unchanged. The control supplies
//   kSourceFile, kCodeLine, kCodeMax;
//   static uint8_t codeOf(const Settings&);
//   static void writeCode(Map&, uint8_t code, tStatus&);
template <typename tControl, typename tMap, typename tSettings>
class TriggerCodeControl : public TriggerControl<tControl, tMap, tSettings> {
protected:
    // Registered under the map's name for the event's instance.
    TriggerCodeControl(zqkbo::RegisterAccessor* accessor, uint8_t instance,
                       nZQVELDS100::tStatus& status)
        : TriggerControl<tControl, tMap, tSettings>(
              accessor, eventRegMapName(tMap::kRegistrationNames, instance), status)
    {
    }
    ~TriggerCodeControl() = default;

    static bool check(const tSettings& settings, nZQVELDS100::tStatus& status)
    {
        return withinLimit(tControl::codeOf(settings), tControl::kCodeMax, tControl::kSourceFile,
                           tControl::kCodeLine, status);
    }
    static void program(tMap& map, const tSettings& settings, nZQVELDS100::tStatus& status)
    {
        if (status.isNotFatal() && check(settings, status)) {
            tControl::writeCode(map, tControl::codeOf(settings), status);
        }
    }
};

} // namespace zqheronk

#endif
