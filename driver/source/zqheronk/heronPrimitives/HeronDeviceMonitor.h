// The driver's side of the FPGA's sensor engine and shutdown monitor: the engine checked at
// bring-up, the readings and thresholds the methods ask for, and the shutdown cause with its
// acknowledgement for the device's fault handler.
#ifndef ZQHERONK_HERONPRIMITIVES_HERONDEVICEMONITOR_H
#define ZQHERONK_HERONPRIMITIVES_HERONDEVICEMONITOR_H

#include <stdint.h>

#include "heronRegMaps/board/HeronRegMap.h"
#include "source/zqheronk/heronPrimitives/HeronSensors.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class HeronDeviceMonitor {
public:
    static constexpr int32_t kCauseTemperature = -63170; // bit 0, tested first
    static constexpr int32_t kCausePower = -63171;       // bit 1

    explicit HeronDeviceMonitor(heronRegMaps::tHeronRegMap* map);
    HeronDeviceMonitor(const HeronDeviceMonitor&) = delete;
    HeronDeviceMonitor& operator=(const HeronDeviceMonitor&) = delete;

    // The sensors' checks, then the shutdown interrupts armed; a failing step stops the rest.
    void initialize(nZQVELDS100::tStatus& status);
    // After a download: the new board map, in the monitor and in every sensor.
    void setRegMap(heronRegMaps::tHeronRegMap* map, nZQVELDS100::tStatus& status);

    void readTempSensor(uint8_t sensor, uint32_t& value, uint32_t& divisor,
                        nZQVELDS100::tStatus& status);
    void readPowerSensor(uint8_t sensor, uint32_t& value, uint32_t& divisor,
                         nZQVELDS100::tStatus& status);
    void changeTempThreshold(uint16_t threshold, nZQVELDS100::tStatus& status);
    void changePowerThreshold(uint16_t threshold, nZQVELDS100::tStatus& status);
    // Acknowledges the latched causes, then enables or disables both sources.
    void enableShutdownInterrupts(bool enable, nZQVELDS100::tStatus& status);
    // cause stays as it was when neither cause bit is set.
    void readShutdownCause(int32_t& cause, nZQVELDS100::tStatus& status);
    bool checkI2cError(nZQVELDS100::tStatus& status);

private:
    heronRegMaps::tHeronRegMap* map_; // not owned
    HeronTempSensors temperatures_;
    HeronPowerSensor power_[HeronPowerSensor::kRails];
};

} // namespace zqheronk

#endif
