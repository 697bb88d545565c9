// The device's hardware primitives: their construction at start and reset, the front end's state,
// the routing resources of the personality, and the brackets around an FPGA reload.
#include "source/zqheronk/HeronDevice.h"
#include "source/zqheronk/heronPrimitives/HeronPrimitives.h"
#include "source/zqheronk/heronPrimitives/afe/AfeAiPrimitive.h"
#include "source/zqheronk/wqfpga/HeronWQFpga.h"

namespace zqheronk {

using nZQVELDS100::tStatus;

HeronPrimitives* HeronDevice::getPrimitives(tStatus& status)
{
    if (status.isNotFatal() && primitives_ == nullptr) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusUnrecognised);
    }
    return status.isFatal() ? nullptr : primitives_;
}

zqkfp::IoAccessorMappedLittleEndian* HeronDevice::getWholeBarAccessor(tStatus& status)
{
    if (status.isNotFatal() && resources_ == nullptr) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusUnrecognised);
    }
    return status.isFatal() ? nullptr : resources_->getBoard()->getWholeBarIoAccessor();
}

HeronDeviceProperties* HeronDevice::getHeronProperties(tStatus& status)
{
    if (status.isNotFatal() && properties_ == nullptr) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusUnrecognised);
    }
    return status.isFatal() ? nullptr : properties_;
}

void HeronDevice::destroyPrimitives()
{
    delete primitives_;
    primitives_ = nullptr;
}

void HeronDevice::recreatePrimitives(tStatus& status)
{
    if (status.isFatal() || resources_ == nullptr) {
        return;
    }
    // The routing sessions must not keep resources of the personality that goes away.
    detachRoutingSessions();
    HeronBoard& board = *resources_->getBoard();
    auto* primitives = new (status, 1) HeronPrimitives(
        reinterpret_cast<uint64_t>(bar0_), board.getWholeBarIoAccessor()->getMappedAddress(),
        board.getFpgaIoAccessor()->getMappedAddress(), productID(), &settle_, status);
    if (primitives == nullptr) {
        return;
    }
    // Kept also when the bring-up failed: what was built is destroyed with the device.
    destroyPrimitives();
    primitives_ = primitives;
}

bool HeronDevice::frontEndReady(tStatus& status)
{
    AfeAiPrimitive* analogInput =
        primitives_ != nullptr ? primitives_->getAfeAiPrimitive(status) : nullptr;
    return analogInput != nullptr && analogInput->readAfeStatus(status);
}

void HeronDevice::bindRoutingResources()
{
    if (primitives_ == nullptr) {
        return;
    }
    // A personality without both routing hosts has no routing resources: nothing to bind.
    tStatus personality;
    HeronWQFpga* wqFpga = primitives_->getWQFpga(personality);
    zqryn::RoutingResourcesInterface* resources =
        wqFpga != nullptr ? wqFpga->getRoutingResources(personality) : nullptr;
    if (personality.isFatal() || resources == nullptr) {
        return;
    }
    routing_.setRoutingResources(resources);
    __atomic_store_n(&routingBound_, 1, __ATOMIC_RELEASE);
}

void HeronDevice::prepareForFpgaReload(tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (primitives_ == nullptr) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusUnrecognised);
        return;
    }
    detachRoutingSessions();
    primitives_->prepareForFpgaReload(status);
}

void HeronDevice::completeFpgaReload(tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // The fault handler reads the monitor that the rebuild re-points and whose FPGA object it
    // deletes.
    nZQVELD000::tAutoLock<nZQVELD000::tMutex> fault(faultMutex_);
    if (primitives_ == nullptr) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusUnrecognised);
        return;
    }
    primitives_->rebuildAfterFpgaReload(&settle_, status);
    bindRoutingResourcesIfNeeded(status);
}

} // namespace zqheronk
