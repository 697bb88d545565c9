/*
 * Forwards what the method bodies ask of the device to the HeronDevice behind one reference, and
 * sends the reset method to the device itself. The getters that return a pointer share one
 * contract: a status that is already fatal is left as it is and gives null, and a missing object
 * gives null with kStatusUnrecognised. The other forwards do no check of their own.
 */
#include "source/zqheronk/HeronDeviceBodies.h"

#include "source/zqheronk/HeronDevice.h"
#include "source/zqheronk/HeronSession.h"

namespace zqheronk {

using nZQVELDS100::tStatus;

HeronPrimitives* HeronDeviceAccess::getPrimitives(tStatus& status)
{
    if (status.isFatal()) {
        return nullptr;
    }
    if (device_.primitives() == nullptr) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusUnrecognised);
    }
    // Null here when the code above was just set, so a caller may test either the pointer or the
    // status.
    return device_.primitives();
}

SettlingTimer& HeronDeviceAccess::getSettlingTimer()
{
    return device_.settlingTimer();
}

zqkfp::IoAccessorMappedLittleEndian* HeronDeviceAccess::getWholeBarAccessor(tStatus& status)
{
    if (status.isFatal()) {
        return nullptr;
    }
    if (device_.boardResources() == nullptr) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusUnrecognised);
        // This return cannot be dropped as in getPrimitives: the next statement goes through the
        // board resources.
        return nullptr;
    }
    return device_.boardResources()->getBoard()->getWholeBarIoAccessor();
}

HeronDeviceProperties* HeronDeviceAccess::getDeviceProperties(tStatus& status)
{
    if (status.isFatal()) {
        return nullptr;
    }
    if (device_.properties() == nullptr) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusUnrecognised);
    }
    return device_.properties();
}

nZQVELD000::tPCIDevice& HeronDeviceAccess::getPciDevice()
{
    return device_;
}

void HeronDeviceAccess::reserveHardware(const nZQVELD000::tEventDescriptor& caller, tStatus& status)
{
    device_.reserveHardware(caller, status);
}

void HeronDeviceAccess::unreserveHardware(const nZQVELD000::tEventDescriptor& caller, tStatus&)
{
    device_.unreserveHardware(caller);
}

void HeronDeviceBodies::reset(const nZQVELD000::tEventDescriptor& caller,
                              const methods::reset_Input&, methods::reset_Output&, tStatus& status)
{
    device_.reset(caller, status);
}

} // namespace zqheronk
