// The module's dual-core ADC and the FPGA's interface to it: mode and flag, each core's offset and
// full scale, the chip's one-time initialization, the interface reset and the calibration. The
// two chips differ only in their map and in where the mode and flag bits sit.
#ifndef ZQHERONK_HERONPRIMITIVES_ADC_ADCPRIMITIVE_H
#define ZQHERONK_HERONPRIMITIVES_ADC_ADCPRIMITIVE_H

#include <stdint.h>

#include "heronRegMaps/board/AuxInterfaceRegMap.h"
#include "heronRegMaps/board/HeronAfeCpldRegMap.h"
#include "heronRegMaps/board/HeronRegMap.h"
#include "source/zqheronk/heronPrimitives/CommittedSettingsWrapper.h"
#include "source/zqheronk/heronPrimitives/SettlingTimer.h"
#include "source/zqheronk/heronPrimitives/adc/AdcSettings.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class AdcPrimitive {
public:
    static constexpr uint16_t kMaxFullScale = 511;
    static constexpr uint32_t kInterfaceReadyLimitMs = 500;
    static constexpr uint32_t kCalibrationLimitMs = 100;
    static constexpr uint64_t kColdBoardSettleMs = 20000;

    AdcPrimitive(heronRegMaps::tHeronRegMap* boardMap, heronRegMaps::tHeronAfeCpldRegMap* cpldMap,
                 heronRegMaps::tAuxInterfaceRegMap* auxMap);
    virtual ~AdcPrimitive() {}
    AdcPrimitive(const AdcPrimitive&) = delete;
    AdcPrimitive& operator=(const AdcPrimitive&) = delete;

    // Writes every chip register once with its cached value.
    virtual void initializeChip(nZQVELDS100::tStatus& status) = 0;
    virtual void setMode(bool modeIsOne, uint8_t flag, nZQVELDS100::tStatus& status) = 0;
    virtual void programCoreSettings(const zqheronktypes::AdcCoreSettings& core0,
                                     const zqheronktypes::AdcCoreSettings& core1,
                                     nZQVELDS100::tStatus& status) = 0;

    // Stored as given; the ranges are checked by the next commit.
    void deploySettings(const zqheronktypes::AdcSettings& settings, nZQVELDS100::tStatus& status);
    zqheronktypes::AdcSettings readSettings(nZQVELDS100::tStatus& status) const;
    // The pending settings back at their value of a new build; returns them.
    zqheronktypes::AdcSettings restartFromResetValue();
    // flagChanged is written only when the commit does not return early.
    void commit(bool force, bool& flagChanged, nZQVELDS100::tStatus& status);
    void initialize(SettlingTimer& timer, nZQVELDS100::tStatus& status);
    void calibrate(nZQVELDS100::tStatus& status);
    void resetInterface(nZQVELDS100::tStatus& status);
    bool isChipInitialized(nZQVELDS100::tStatus& status);
    bool readInterfaceStatus(nZQVELDS100::tStatus& status);
    void setBoardRegMap(heronRegMaps::tHeronRegMap* boardMap, nZQVELDS100::tStatus& status);

    void programMode(uint16_t mode, bool flag, nZQVELDS100::tStatus& status);
    void programCores(const zqheronktypes::AdcCoreSettings& core0,
                      const zqheronktypes::AdcCoreSettings& core1, nZQVELDS100::tStatus& status);
    void checkCoreSettings(const zqheronktypes::AdcCoreSettings& core,
                           nZQVELDS100::tStatus& status);
    void clearInterfaceError(nZQVELDS100::tStatus& status);
    void waitForInterfaceReady(nZQVELDS100::tStatus& status);
    void initializeChipAndInterface(nZQVELDS100::tStatus& status);

protected:
    // The chip's offset and full-scale registers of one core.
    template <typename tOffset, typename tFullScale>
    static void _programCoreSettings(tOffset& offset, tFullScale& fullScale,
                                     const zqheronktypes::AdcCoreSettings& core,
                                     nZQVELDS100::tStatus& status)
    {
        if (status.isFatal()) {
            return;
        }
        offset.setBits15_8(core.offset);
        offset.setBit7(core.offsetNegative == 1);
        offset.flush(status, false);
        if (status.isFatal()) {
            return;
        }
        fullScale.setBits15_7(core.fullScale);
        fullScale.flush(status, false);
    }
    // Every record dirty, then one sweep: each register written once, failures merged.
    template <typename tMap> static void _initializeChip(tMap& map, nZQVELDS100::tStatus& status)
    {
        if (status.isFatal()) {
            return;
        }
        map.markDirtyRegMap();
        map.flushRegMap(false, status);
    }

private:
    heronRegMaps::tHeronRegMap* boardMap_;       // not owned
    heronRegMaps::tHeronAfeCpldRegMap* cpldMap_; // not owned
    heronRegMaps::tAuxInterfaceRegMap* auxMap_;  // not owned
    zqheronktypes::AdcSettings pending_;
    CommittedSettingsWrapper<zqheronktypes::AdcSettings> committed_;
};

} // namespace zqheronk

#endif
