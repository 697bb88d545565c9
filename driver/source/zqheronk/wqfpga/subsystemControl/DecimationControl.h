// The decimation component: one factor. Built without touching hardware; its first commit
// always programs.
#ifndef ZQHERONK_WQFPGA_SUBSYSTEMCONTROL_DECIMATIONCONTROL_H
#define ZQHERONK_WQFPGA_SUBSYSTEMCONTROL_DECIMATIONCONTROL_H

#include <stdint.h>

#include "heronRegMaps/personality/DecimationSubsystem.h"
#include "source/zqheronk/wqfpga/subsystemControl/PersonalityControl.h"

namespace zqheronk {

// Keeps one 16-bit factor as the pending record and writes it to its register on commit. Deploying
// only stores the factor, so the hardware keeps its old one until commit passes the write, with
// the force flag, to commitWith.
class DecimationControl final
    : public PersonalityControl<heronRegMaps::tDecimationSubsystem, uint16_t> {
public:
    static constexpr char kRegMapName[] = "DecimationSubsystem";

    explicit DecimationControl(zqkbo::RegisterAccessor* accessor)
        : PersonalityControl(accessor, kRegMapName)
    {
    }

    // Any factor is taken.
    void deploySettings(uint16_t factor, nZQVELDS100::tStatus& status) { store(factor, status); }
    void commit(bool force, nZQVELDS100::tStatus& status)
    {
        commitWith(
            force,
            [this](nZQVELDS100::tStatus& s) {
                // The factor goes out as deployed, 0 included, with no scaling or range check
                // here.
                map_.decimationFactor.writeDecimationFactor(pending_, s, false);
            },
            status);
    }
};

} // namespace zqheronk

#endif
