// The filters component: two settings for each of two channels behind one register set, loaded
// into the channel the select register names by a load strobe. Built with every setting
// programmed to 0; a commit programs only the settings that changed unless the ADC's flag changed
// in the same device-wide commit, which needs all four loaded again.
#ifndef ZQHERONK_WQFPGA_SUBSYSTEMCONTROL_FILTERSCONTROL_H
#define ZQHERONK_WQFPGA_SUBSYSTEMCONTROL_FILTERSCONTROL_H

#include <stdint.h>

#include "heronRegMaps/personality/FiltersSubsystem.h"
#include "source/zqheronk/heronPrimitives/SettlingTimer.h"
#include "source/zqheronk/wqfpga/subsystemControl/FiltersSettings.h"
#include "source/zqheronk/wqfpga/subsystemControl/PersonalityControl.h"

namespace zqheronk {

class FiltersControl final
    : public PersonalityControl<heronRegMaps::tFiltersSubsystem, zqheronktypes::FiltersSettings> {
public:
    static constexpr char kRegMapName[] = "FiltersSubsystem";
    static constexpr char kSourceFile[] = "zqheronk/wqfpga/subsystemControl/FiltersControl";
    static constexpr uint64_t kFirstSettingLine = 139;
    static constexpr uint64_t kSecondSettingLine = 180;
    static constexpr uint8_t kFirstSettingLimit = 1;
    static constexpr uint8_t kSecondSettingLimit = 2;
    // Settling time a non-zero setting asks for.
    static constexpr uint64_t kSettleMs = 1;

    // Programs all four settings with 0 (no settling time); the committed copy is valid when
    // that succeeded.
    FiltersControl(zqkbo::RegisterAccessor* accessor, SettlingTimer& timer,
                   nZQVELDS100::tStatus& status);

    // Any record is taken; a value out of range is refused when it is programmed.
    void deploySettings(const zqheronktypes::FiltersSettings& settings,
                        nZQVELDS100::tStatus& status)
    {
        store(settings, status);
    }
    // -52010 while the committed copy is not valid (the copy is still given).
    zqheronktypes::FiltersSettings readSettings(nZQVELDS100::tStatus& status) const
    {
        return committed_.get(status);
    }
    // Force alone reprograms nothing that did not change.
    void commit(bool force, SettlingTimer& timer, bool adcFlagChanged,
                nZQVELDS100::tStatus& status);
    // Loads both channels again with what their registers hold.
    void reloadFilters(nZQVELDS100::tStatus& status);

private:
    enum Setting : uint8_t { kFirst, kSecond };

    // Selects the channel, writes the setting, strobes the load; a non-zero value asks for
    // settling time.
    void program(Setting setting, uint8_t channel, uint8_t value, SettlingTimer& timer,
                 nZQVELDS100::tStatus& status);
    void selectChannel(uint8_t channel, nZQVELDS100::tStatus& status);
    void load(nZQVELDS100::tStatus& status);
};

} // namespace zqheronk

#endif
