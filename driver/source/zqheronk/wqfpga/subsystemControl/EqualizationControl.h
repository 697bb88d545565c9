// The equalization component: 16 coefficients for each of two channels, pushed one write each
// through a coefficient register that keeps no shadow, and the per-channel enable mask. Built
// without touching hardware; the first commit loads both channels and writes the mask.
#ifndef ZQHERONK_WQFPGA_SUBSYSTEMCONTROL_EQUALIZATIONCONTROL_H
#define ZQHERONK_WQFPGA_SUBSYSTEMCONTROL_EQUALIZATIONCONTROL_H

#include <stdint.h>

#include "heronRegMaps/personality/EqualizationFilterRegMap.h"
#include "source/zqheronk/heronPrimitives/CommittedSettingsWrapper.h"
#include "source/zqheronk/heronPrimitives/SettlingTimer.h"
#include "source/zqheronk/utilities/FixedVector.h"
#include "source/zqheronk/wqfpga/subsystemControl/PersonalityControl.h"
#include "zqveld/quarks/userBuffer.h"

namespace zqheronk {

class EqualizationControl final
    : public PersonalityControlMap<heronRegMaps::tEqualizationFilterRegMap> {
public:
    static constexpr char kRegMapName[] = "EqualizationFilterRegMap";
    static constexpr char kSourceFile[] = "zqheronk/wqfpga/subsystemControl/EqualizationControl";
    static constexpr uint64_t kDeployChannelLine = 60;
    static constexpr uint64_t kBufferSizeLine = 134;
    static constexpr uint64_t kReadChannelLine = 161;
    static constexpr uint8_t kChannels = 2;
    static constexpr uint64_t kCoefficients = 16;
    // One channel's coefficients in user memory: little-endian u32, coefficient 0 first.
    static constexpr uint64_t kBufferSize = kCoefficients * sizeof(uint32_t);
    static constexpr uint64_t kSettleMs = 1;
    // The order the hardware takes one channel's coefficients in.
    static constexpr uint8_t kLoadOrder[kCoefficients] = {15, 7, 14, 6, 13, 5, 12, 4,
                                                          11, 3, 10, 2, 9,  1, 8,  0};

    using Coefficients = zqptk::FixedVector<uint32_t, kCoefficients>;

    // Nothing is written and nothing can fail; every committed copy starts invalid and empty.
    EqualizationControl(zqkbo::RegisterAccessor* accessor, nZQVELDS100::tStatus& status);

    // The buffer must hold exactly one channel's coefficients and the channel be 0 or 1
    // (-52005); a refused deploy or a failed copy changes nothing.
    void deploySettings(uint8_t channel, uint8_t enable,
                        const nZQVELD000::tUserBuffer& coefficients, nZQVELDS100::tStatus& status);
    // The committed coefficients of the channel (zeros after those never deployed) and its bit
    // of the committed mask; -52010 while either is not committed, and then the buffer is not
    // written.
    void readSettings(uint8_t channel, uint8_t& enable, const nZQVELD000::tUserBuffer& coefficients,
                      nZQVELDS100::tStatus& status);
    // Deploy's buffer check alone.
    void validateSettings(const nZQVELD000::tUserBuffer& coefficients,
                          nZQVELDS100::tStatus& status) const;
    // Loads each channel whose coefficients changed (both when forced), then the mask.
    void commit(bool force, SettlingTimer& timer, nZQVELDS100::tStatus& status);

private:
    // The buffer's size, then the channel; -52005 at the given line for a channel above 1.
    bool admits(const nZQVELD000::tUserBuffer& coefficients, nZQVELDS100::tStatus& status) const;
    bool admits(const nZQVELD000::tUserBuffer& coefficients, uint8_t channel, uint64_t channelLine,
                nZQVELDS100::tStatus& status) const;
    // Load mode on, the channel selected, its coefficients in load order.
    void load(uint8_t channel, nZQVELDS100::tStatus& status);

    uint8_t pendingMask_ = 0;
    Coefficients pending_[kChannels] = {};
    CommittedSettingsWrapper<uint8_t> committedMask_;
    CommittedSettingsWrapper<Coefficients> committed_[kChannels];
};

} // namespace zqheronk

#endif
