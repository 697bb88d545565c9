/*
 * Reads temperatures and rail power from the FPGA's sensor registers. Both classes refresh a
 * register through the board map and turn its low 16 bits into an integer that the caller divides
 * by the class's divisor. The initialize() methods only check that the sensor engine is
 * configured; they write no register.
 */
#include "source/zqheronk/heronPrimitives/HeronSensors.h"

#include "source/zqheronk/heronPrimitives/PrimitiveStatus.h"

namespace zqheronk {

namespace {

using nZQVELDS100::tStatus;

constexpr const char kTempSource[] = "zqheronk/heronPrimitives/HeronTempSensors";
constexpr const char kPowerSource[] = "zqheronk/heronPrimitives/HeronPowerSensor";

// Refreshes the register and gives its cached copy (the old one when the read failed).
template <typename tRegister> uint32_t refreshed(tRegister& reg, tStatus& status)
{
    reg.refresh(status);
    return reg.shadow;
}

// 0 for a rail the board does not have.
uint32_t scaleOf(uint32_t rail)
{
    // Rails 0 and 1 share the factor 14 and rail 2 has 4; the 0 lets the constructor accept a bad
    // rail, which initialize() and read() then report.
    return rail < 2 ? 14 : rail == 2 ? 4 : 0;
}

} // namespace

void HeronTempSensors::initialize(tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    map_->i2cConfigStatus.refresh(status);
    if (!map_->i2cConfigStatus.getBit0()) {
        reportAt(status, nZQVELD000::kStatusHardwareInconsistent, kTempSource, 26);
    }
}

void HeronTempSensors::read(uint8_t sensor, uint32_t& value, uint32_t& divisor, tStatus& status)
{
    // A sensor number of 5 or more returns without an error and leaves the outputs untouched, so
    // the caller must check the range.
    if (status.isFatal() || sensor >= kSensors) {
        return;
    }
    uint32_t raw = 0;
    switch (sensor) {
    case 0:
        raw = refreshed(map_->fpgaDxTemp, status);
        break;
    case 1:
        raw = refreshed(map_->dramTemp, status);
        break;
    case 2:
        raw = refreshed(map_->calCircuitTemp, status);
        break;
    case 3:
        raw = refreshed(map_->afeTemp, status);
        break;
    default:
        raw = refreshed(map_->boardTemp, status);
        break;
    }
    if (status.isFatal()) {
        return;
    }
    // A 13-bit unsigned number in bits 15:3.
    value = (raw & 0xFFFF) >> 3;
    // A raw 0x0C80 is 3200, shifted to 400, and 400 / 32 reads as 12.5.
    divisor = kDivisor;
}

HeronPowerSensor::HeronPowerSensor(heronRegMaps::tHeronRegMap* map, uint32_t rail)
    : map_(map), rail_(rail), scale_(scaleOf(rail))
{
}

void HeronPowerSensor::initialize(tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    auto& config = map_->i2cConfigStatus;
    auto& errors = map_->i2cErrorStatus;
    config.refresh(status);
    if (status.isNotFatal()) {
        errors.refresh(status);
    }
    // All three bits must be set; one missing counts as not configured.
    bool configured = config.getBit4() && config.getBit8() && config.getBit12();
    if (!configured || errors.getBits15_8() != 0) {
        reportAt(status, nZQVELD000::kStatusHardwareInconsistent, kPowerSource, 36);
        return;
    }
    if (rail_ >= kRails) {
        reportAt(status, nZQVELD000::kStatusInvalidArgument, kPowerSource, 81);
        return;
    }
    scale_ = scaleOf(rail_);
}

uint32_t HeronPowerSensor::read(tStatus& status)
{
    if (status.isFatal()) {
        return 0;
    }
    uint32_t raw = 0;
    switch (rail_) {
    case 0:
        raw = refreshed(map_->power12v, status);
        break;
    case 1:
        raw = refreshed(map_->power3v3, status);
        break;
    case 2:
        raw = refreshed(map_->powerVccInt, status);
        break;
    default:
        reportAt(status, nZQVELD000::kStatusInvalidArgument, kPowerSource, 120);
        return 0;
    }
    // A raw 1000 on rail 0 gives 14000, or 14 after the divisor. The largest product, 65535 * 14 =
    // 917490, fits 32 bits.
    return (raw & 0xFFFF) * scale_;
}

} // namespace zqheronk
