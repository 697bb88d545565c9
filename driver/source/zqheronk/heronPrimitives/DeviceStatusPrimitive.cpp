/*
 * Collects five health flags through four borrowed primitives into one cached record. The record
 * starts zeroed, so a caller whose status already holds an error before the first check gets five
 * zeros back.
 */
#include "source/zqheronk/heronPrimitives/DeviceStatusPrimitive.h"

#include "source/zqheronk/heronPrimitives/ClockingPrimitive.h"
#include "source/zqheronk/heronPrimitives/HeronDeviceMonitor.h"
#include "source/zqheronk/heronPrimitives/adc/AdcPrimitive.h"
#include "source/zqheronk/heronPrimitives/afe/AfeAiPrimitive.h"

namespace zqheronk {

DeviceStatusPrimitive::DeviceStatusPrimitive(AfeAiPrimitive* analogInput, AdcPrimitive* adc,
                                             ClockingPrimitive* clocking,
                                             HeronDeviceMonitor* monitor)
    : analogInput_(analogInput), adc_(adc), clocking_(clocking), monitor_(monitor), last_{}
{
}

DeviceStatusBytes DeviceStatusPrimitive::checkStatus(nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return last_;
    }
    // Each read does nothing once an earlier one failed.
    last_.value[DeviceStatusBytes::kBoardFault] = analogInput_->readBoardStatusBit0(status);
    last_.value[DeviceStatusBytes::kClockBusy] = clocking_->checkClockStatus(status);
    last_.value[DeviceStatusBytes::kAdcInterface] = adc_->readInterfaceStatus(status);
    // After an earlier read has failed this returns false without touching the register, so the
    // byte becomes 0 and does not keep its previous value.
    last_.value[DeviceStatusBytes::kI2cError] = monitor_->checkI2cError(status);
    // Inverted because the register bit is set when the front end is fine.
    last_.value[DeviceStatusBytes::kFrontEndNotOk] = !analogInput_->readAfeStatus(status);
    return last_;
}

} // namespace zqheronk
