// The calibration block of the personality: its configuration (deployed, then committed) and the
// averager, which accumulates a given number of data words and reports their sum.
#ifndef ZQHERONK_WQFPGA_SUBSYSTEMCONTROL_CALFPGACONTROL_H
#define ZQHERONK_WQFPGA_SUBSYSTEMCONTROL_CALFPGACONTROL_H

#include <stdint.h>

#include "heronRegMaps/personality/HeronCalFPGA.h"
#include "source/zqheronk/wqfpga/subsystemControl/CalFpgaSettings.h"
#include "source/zqheronk/wqfpga/subsystemControl/PersonalityControl.h"

namespace zqheronk {

class CalFpgaControl final
    : public PersonalityControl<heronRegMaps::tHeronCalFPGA, zqheronktypes::CalFpgaSettings> {
public:
    static constexpr char kRegMapName[] = "HeronCalFPGA";
    static constexpr char kSourceFile[] = "zqheronk/wqfpga/subsystemControl/CalFpgaControl";
    static constexpr uint64_t kAveragerTimeoutLine = 124;

    // Commits the all-zero defaults, which writes nothing since the shadows start at 0.
    CalFpgaControl(zqkbo::RegisterAccessor* accessor, nZQVELDS100::tStatus& status);

    // Any record is taken.
    void deploySettings(const zqheronktypes::CalFpgaSettings& settings,
                        nZQVELDS100::tStatus& status)
    {
        store(settings, status);
    }
    // -52010 while never committed (the copy is still given).
    zqheronktypes::CalFpgaSettings readSettings(nZQVELDS100::tStatus& status) const
    {
        return committed_.get(status);
    }
    void commit(bool force, nZQVELDS100::tStatus& status);

    // After a failed read the cached value is given.
    void readNumSamplesPerWord(uint32_t& samplesPerWord, nZQVELDS100::tStatus& status);
    // Starts a run and polls its word count, with interruptible pauses between the reads, until
    // it reaches the run's target or the time-out has passed (0 still reads once); -52007 when it
    // did not, -52025 when a signal to the caller ended the wait.
    void runAverager(uint32_t timeoutMs, nZQVELDS100::tStatus& status);
    // A run, then its sum, its sample count (words times samples per word) and the two
    // attributes; after an error the outputs come from the cached registers.
    void fetchAveragerAttributes(uint32_t timeoutMs, uint64_t& sum, uint64_t& sampleCount,
                                 uint16_t& low, uint16_t& high, nZQVELDS100::tStatus& status);
};

} // namespace zqheronk

#endif
