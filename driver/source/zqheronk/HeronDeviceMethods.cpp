// How every body reaches the element it needs: through the device's primitives container, each
// step with the caller's status.
#include "source/zqheronk/HeronDeviceMethods.h"

#include "source/zqheronk/heronPrimitives/HeronPrimitives.h"

namespace zqheronk {

using nZQVELDS100::tStatus;

// The status is tested before the device is asked, so an earlier error is kept and yields null.
// The device owns the container and deletes it when the primitives are recreated, so neither it
// nor an element from it may be kept across a reset.
HeronPrimitives* HeronDeviceMethods::getPrimitives(tStatus& status)
{
    return status.isFatal() ? nullptr : device_.getPrimitives(status);
}

ClockingPrimitive* HeronDeviceMethods::getClocking(tStatus& status)
{
    // No status test is needed here: getPrimitives returns null for a failed status, and the null
    // test then skips the container.
    HeronPrimitives* container = getPrimitives(status);
    return container == nullptr ? nullptr : container->getClockingPrimitive(status);
}

AdcPrimitive* HeronDeviceMethods::getAdc(tStatus& status)
{
    HeronPrimitives* container = getPrimitives(status);
    return container == nullptr ? nullptr : container->getAdcPrimitive(status);
}

AfeAiPrimitive* HeronDeviceMethods::getAnalogInput(tStatus& status)
{
    HeronPrimitives* container = getPrimitives(status);
    return container == nullptr ? nullptr : container->getAfeAiPrimitive(status);
}

// The index is passed on unchecked, as a signed value: 0xFFFFFFFF arrives as -1, which the
// container refuses like 2 or above.
AfeChannelPrimitive* HeronDeviceMethods::getChannel(uint32_t channel, tStatus& status)
{
    HeronPrimitives* container = getPrimitives(status);
    return container == nullptr
               ? nullptr
               : container->getAfeChannelPrimitive(static_cast<int32_t>(channel), status);
}

HeronDeviceMonitor* HeronDeviceMethods::getMonitor(tStatus& status)
{
    HeronPrimitives* container = getPrimitives(status);
    return container == nullptr ? nullptr : container->getDeviceMonitor(status);
}

HeronWQFpga* HeronDeviceMethods::getPersonality(tStatus& status)
{
    HeronPrimitives* container = getPrimitives(status);
    return container == nullptr ? nullptr : container->getWQFpga(status);
}

} // namespace zqheronk
