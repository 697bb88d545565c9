// The module's clock chain: the LMK04828 clock chip behind the chip bus, the reference selection
// in the front-end CPLD and the clock reference DAC (channel C of DAC #0). Brought up once per
// build of the primitives; its settings follow deploy, then commit.
#ifndef ZQHERONK_HERONPRIMITIVES_CLOCKINGPRIMITIVE_H
#define ZQHERONK_HERONPRIMITIVES_CLOCKINGPRIMITIVE_H

#include <stdint.h>

#include "heronRegMaps/board/HeronAfeCpldRegMap.h"
#include "heronRegMaps/board/HeronRegMap.h"
#include "heronRegMaps/chips/Ad5686RegMap.h"
#include "heronRegMaps/chips/Lmk04828RegMap.h"
#include "source/zqheronk/heronPrimitives/ClockingSettings.h"
#include "source/zqheronk/heronPrimitives/CommittedSettingsWrapper.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class ClockingPrimitive {
public:
    static constexpr uint16_t kDefaultReferenceDacCode = 0x8000;
    static constexpr uint32_t kProbeSleepUs = 1000;
    static constexpr uint32_t kReadySleepUs = 250000;
    static constexpr uint32_t kReferenceSleepUs = 250000;
    static constexpr uint32_t kDacSleepUs = 1000;
    static constexpr uint32_t kHandshakeLimitMs = 750;

    // Borrows all four from the objects the container owns; touches no hardware.
    ClockingPrimitive(heronRegMaps::tLmk04828RegMap& lmkMap,
                      heronRegMaps::tHeronAfeCpldRegMap& cpldMap,
                      heronRegMaps::tAd5686RegMap::tDACValueCtrl& referenceDac,
                      heronRegMaps::tHeronRegMap::tBoardStatus& boardStatus, uint16_t subsystemId);
    virtual ~ClockingPrimitive() {}
    ClockingPrimitive(const ClockingPrimitive&) = delete;
    ClockingPrimitive& operator=(const ClockingPrimitive&) = delete;

    // Probe, soft reset, the chip's programme, default reference settings, forced commit.
    void initialize(nZQVELDS100::tStatus& status);
    // Stored as given, without validation.
    void deploySettings(const zqheronktypes::ClockingSettings& settings,
                        nZQVELDS100::tStatus& status);
    // Always copies; -52010 as well while the committed settings are not valid.
    void readSettings(zqheronktypes::ClockingSettings& out, nZQVELDS100::tStatus& status);
    void commit(bool force, nZQVELDS100::tStatus& status);
    // Only the low 16 bits of the method's argument count.
    void commitDynamicDigitalDelay(uint16_t count, nZQVELDS100::tStatus& status);
    // The CPLD's apply busy bit.
    bool checkClockStatus(nZQVELDS100::tStatus& status);

    // After an FPGA reload: the new board map's status record.
    void setBoardStatus(heronRegMaps::tHeronRegMap::tBoardStatus* boardStatus)
    {
        boardStatus_ = boardStatus;
    }

    bool isInitialized() const { return initialized_; }
    bool isClockChipPresent() const { return clockChipPresent_; }

    void probeClockChip(nZQVELDS100::tStatus& status);
    void resetClockChip(nZQVELDS100::tStatus& status);
    void programClockChip(nZQVELDS100::tStatus& status);
    void selectReference(uint16_t source, nZQVELDS100::tStatus& status);
    void applyClockSettings(nZQVELDS100::tStatus& status);

private:
    void waitUntilClockChipReady(nZQVELDS100::tStatus& status);
    void setHold(bool hold, nZQVELDS100::tStatus& status);

    heronRegMaps::tLmk04828RegMap& lmkMap_;
    heronRegMaps::tHeronAfeCpldRegMap& cpldMap_;
    heronRegMaps::tAd5686RegMap::tDACValueCtrl& referenceDac_;
    heronRegMaps::tHeronRegMap::tBoardStatus* boardStatus_; // not owned
    uint32_t subsystemId_;
    zqheronktypes::ClockingSettings pending_;
    CommittedSettingsWrapper<zqheronktypes::ClockingSettings> committed_;
    bool initialized_;
    bool clockChipPresent_;
};

} // namespace zqheronk

#endif
