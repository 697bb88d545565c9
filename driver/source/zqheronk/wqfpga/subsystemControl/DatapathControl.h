// The datapath component: its configuration, the datapath reset, the device time and the
// pipeline delay. Built without touching hardware; its first commit always programs.
#ifndef ZQHERONK_WQFPGA_SUBSYSTEMCONTROL_DATAPATHCONTROL_H
#define ZQHERONK_WQFPGA_SUBSYSTEMCONTROL_DATAPATHCONTROL_H

#include <stdint.h>

#include "heronRegMaps/personality/DatapathControlSubsystem.h"
#include "source/zqheronk/wqfpga/subsystemControl/DatapathSettings.h"
#include "source/zqheronk/wqfpga/subsystemControl/PersonalityControl.h"

namespace zqheronk {

class DatapathControl final : public PersonalityControl<heronRegMaps::tDatapathControlSubsystem,
                                                        zqheronktypes::DatapathSettings> {
public:
    static constexpr char kRegMapName[] = "DatapathControlSubsystem";

    explicit DatapathControl(zqkbo::RegisterAccessor* accessor)
        : PersonalityControl(accessor, kRegMapName)
    {
    }

    // Any record is taken.
    void deploySettings(const zqheronktypes::DatapathSettings& settings,
                        nZQVELDS100::tStatus& status)
    {
        store(settings, status);
    }
    // The committed record as first | second << 16 | third << 32; -52010 while it is not valid
    // (the packed copy is still given).
    uint64_t readSettings(nZQVELDS100::tStatus& status) const;
    void commit(bool force, nZQVELDS100::tStatus& status);
    // Pulses the datapath reset: written on every call.
    void reset(nZQVELDS100::tStatus& status);
    // The registers as read now; after a failed read the last value read, with the error. 0 when
    // the status already holds an error.
    uint64_t readDeviceTime(nZQVELDS100::tStatus& status);
    uint32_t readPipelineDelay(nZQVELDS100::tStatus& status);
};

} // namespace zqheronk

#endif
