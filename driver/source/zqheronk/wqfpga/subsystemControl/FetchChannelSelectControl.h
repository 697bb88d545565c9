// The fetch-channel-select component: which channels the fetch path delivers, in one register.
// Built without touching hardware; its first commit always programs.
#ifndef ZQHERONK_WQFPGA_SUBSYSTEMCONTROL_FETCHCHANNELSELECTCONTROL_H
#define ZQHERONK_WQFPGA_SUBSYSTEMCONTROL_FETCHCHANNELSELECTCONTROL_H

#include <stdint.h>

#include "heronRegMaps/personality/FetchChannelSelectSubsystem.h"
#include "source/zqheronk/wqfpga/subsystemControl/DatapathSettings.h"
#include "source/zqheronk/wqfpga/subsystemControl/PersonalityControl.h"

namespace zqheronk {

class FetchChannelSelectControl final
    : public PersonalityControl<heronRegMaps::tFetchChannelSelectSubsystem,
                                zqheronktypes::FetchChannelSelectSettings> {
public:
    static constexpr char kRegMapName[] = "FetchChannelSelectSubsystem";

    explicit FetchChannelSelectControl(zqkbo::RegisterAccessor* accessor)
        : PersonalityControl(accessor, kRegMapName)
    {
    }

    // Any record is taken.
    void deploySettings(const zqheronktypes::FetchChannelSelectSettings& settings,
                        nZQVELDS100::tStatus& status)
    {
        store(settings, status);
    }
    // The three fields, then one write.
    void commit(bool force, nZQVELDS100::tStatus& status)
    {
        commitWith(
            force,
            [this](nZQVELDS100::tStatus& s) {
                if (s.isNotFatal()) {
                    map_.fetchChannelSelect.setFetchSelectA(pending_.first);
                    map_.fetchChannelSelect.setFetchSelectB(pending_.second);
                    map_.fetchChannelSelect.setFetchSelectC(pending_.third);
                    map_.fetchChannelSelect.flush(s, false);
                }
            },
            status);
    }
};

} // namespace zqheronk

#endif
