// The analog-input functions of the board: three CPLD control bits (deploy, then commit), the
// channels' overload flags and the board's overload clear, probe compensation, the health pulse,
// the analog settled flag with its bounded wait, and the board and front-end status bits.
#ifndef ZQHERONK_HERONPRIMITIVES_AFE_AFEAIPRIMITIVE_H
#define ZQHERONK_HERONPRIMITIVES_AFE_AFEAIPRIMITIVE_H

#include <stdint.h>

#include "heronRegMaps/board/HeronAfeCpldRegMap.h"
#include "heronRegMaps/board/HeronRegMap.h"
#include "source/zqheronk/heronPrimitives/CommittedSettingsWrapper.h"
#include "source/zqheronk/heronPrimitives/SettlingTimer.h"
#include "source/zqheronk/heronPrimitives/afe/AfeSettings.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class AfeAiPrimitive {
public:
    static constexpr uint64_t kSettleMs = 300;
    static constexpr uint32_t kSettledLimitMs = 4000;
    static constexpr int64_t kStatusNotSettled = static_cast<int32_t>(0xBFFA8308u);

    AfeAiPrimitive(heronRegMaps::tHeronAfeCpldRegMap* cpldMap,
                   heronRegMaps::tHeronRegMap* boardMap);
    AfeAiPrimitive(const AfeAiPrimitive&) = delete;
    AfeAiPrimitive& operator=(const AfeAiPrimitive&) = delete;

    void setBoardRegMap(heronRegMaps::tHeronRegMap* boardMap, nZQVELDS100::tStatus& status);
    void checkSettings(const zqheronktypes::AfeAiSettings& settings,
                       nZQVELDS100::tStatus& status) const;
    void deploySettings(const zqheronktypes::AfeAiSettings& settings, nZQVELDS100::tStatus& status);
    zqheronktypes::AfeAiSettings readSettings(nZQVELDS100::tStatus& status) const;
    void commit(bool force, SettlingTimer& timer, nZQVELDS100::tStatus& status);
    void initialize(SettlingTimer& timer, nZQVELDS100::tStatus& status);

    // Bit 0: channel 0 overloaded; bit 1: channel 1.
    uint8_t checkChannelOverload(nZQVELDS100::tStatus& status);
    void clearChannelOverload(nZQVELDS100::tStatus& status);
    void enableProbeCompensation(bool enable, nZQVELDS100::tStatus& status);
    void configureSystemLevelHealthPulse(uint32_t selector, uint8_t mode,
                                         nZQVELDS100::tStatus& status);
    static uint32_t healthPulseModeCode(uint8_t mode, nZQVELDS100::tStatus& status);
    // Up to 4000 ms for the analog path to report itself settled.
    void waitUntilSettled(nZQVELDS100::tStatus& status);
    bool readBoardStatusBit0(nZQVELDS100::tStatus& status);
    bool readAfeStatus(nZQVELDS100::tStatus& status);

private:
    heronRegMaps::tHeronAfeCpldRegMap* cpldMap_;              // not owned
    heronRegMaps::tHeronRegMap::tBoardControl* boardControl_; // not owned
    heronRegMaps::tHeronRegMap::tBoardStatus* boardStatus_;   // not owned
    zqheronktypes::AfeAiSettings pending_;
    CommittedSettingsWrapper<zqheronktypes::AfeAiSettings> committed_;
};

} // namespace zqheronk

#endif
