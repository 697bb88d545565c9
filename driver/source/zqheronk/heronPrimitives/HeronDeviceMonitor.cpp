/*
 * Fronts the temperature and power sensors and the shutdown registers, all reached through one
 * board map that can be swapped at run time. Bring-up checks the sensors first and arms the
 * shutdown interrupts last. Readings are delegated to the sensor objects, while thresholds, causes
 * and the I2C error are handled here on the map directly.
 */
#include "source/zqheronk/heronPrimitives/HeronDeviceMonitor.h"

#include "source/zqheronk/heronPrimitives/PrimitiveStatus.h"

namespace zqheronk {

namespace {

using nZQVELDS100::tStatus;

constexpr const char kSourceFile[] = "zqheronk/heronPrimitives/HeronDeviceMonitor";

} // namespace

// Each power sensor's number equals its place in the array, which readPowerSensor relies on when
// it indexes by the caller's number.
HeronDeviceMonitor::HeronDeviceMonitor(heronRegMaps::tHeronRegMap* map)
    : map_(map), temperatures_(map), power_{{map, 0}, {map, 1}, {map, 2}}
{
}

void HeronDeviceMonitor::initialize(tStatus& status)
{
    temperatures_.initialize(status);
    for (HeronPowerSensor& sensor : power_) {
        sensor.initialize(status);
    }
    enableShutdownInterrupts(true, status);
}

void HeronDeviceMonitor::setRegMap(heronRegMaps::tHeronRegMap* map, tStatus& status)
{
    // With an error in the status, the monitor and its sensors all stay on the old map.
    if (status.isFatal()) {
        return;
    }
    map_ = map;
    temperatures_.setRegMap(map);
    for (HeronPowerSensor& sensor : power_) {
        sensor.setRegMap(map);
    }
}

void HeronDeviceMonitor::readTempSensor(uint8_t sensor, uint32_t& value, uint32_t& divisor,
                                        tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // An index out of range leaves value and divisor untouched.
    if (sensor >= HeronTempSensors::kSensors) {
        reportAt(status, nZQVELD000::kStatusInvalidArgument, kSourceFile, 82);
        return;
    }
    temperatures_.read(sensor, value, divisor, status);
}

void HeronDeviceMonitor::readPowerSensor(uint8_t sensor, uint32_t& value, uint32_t& divisor,
                                         tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (sensor >= HeronPowerSensor::kRails) {
        reportAt(status, nZQVELD000::kStatusInvalidArgument, kSourceFile, 112);
        return;
    }
    value = power_[sensor].read(status);
    // The divisor is written only after a good read, whereas value has already been assigned, so
    // callers must test the status first.
    if (status.isNotFatal()) {
        divisor = HeronPowerSensor::kDivisor;
    }
}

void HeronDeviceMonitor::changeTempThreshold(uint16_t threshold, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // Only the low 12 bits are kept: 0x1234 is programmed as 0x234.
    map_->temperatureShutdownThreshold.setBits11_0(static_cast<uint16_t>(threshold & 0xFFF));
    map_->temperatureShutdownThreshold.flush(status, false);
}

void HeronDeviceMonitor::changePowerThreshold(uint16_t threshold, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    map_->powerShutdownThreshold.setBits15_0(threshold);
    map_->powerShutdownThreshold.flush(status, false);
}

void HeronDeviceMonitor::enableShutdownInterrupts(bool enable, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // The acknowledgement carries whatever the last read left in the copy.
    map_->shutdownStatus.setBit28(true);
    map_->shutdownStatus.setBit29(true);
    map_->shutdownStatus.flush(status, false);
    // When the acknowledgement fails, both interrupt enables stay as they were.
    if (status.isFatal()) {
        return;
    }
    map_->shutdownInterruptControl.setBit0(enable);
    map_->shutdownInterruptControl.setBit1(enable);
    map_->shutdownInterruptControl.flush(status, false);
}

void HeronDeviceMonitor::readShutdownCause(int32_t& cause, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    map_->shutdownStatus.refresh(status);
    // With both bits set only the temperature cause is reported. The cached copy is tested even
    // when the refresh failed, so cause can change along with an error.
    if (map_->shutdownStatus.getBit0()) {
        cause = kCauseTemperature;
    } else if (map_->shutdownStatus.getBit1()) {
        cause = kCausePower;
    }
}

bool HeronDeviceMonitor::checkI2cError(tStatus& status)
{
    if (status.isFatal()) {
        return false;
    }
    map_->i2cErrorStatus.refresh(status);
    // Only the upper byte counts: 0x0100 is an error, 0x00FF is not.
    return map_->i2cErrorStatus.getBits15_8() != 0;
}

} // namespace zqheronk
