// The device's hardware primitives: their construction at start and reset, the front end's state,
// the routing resources of the personality, and the brackets around an FPGA reload.
#include "source/zqheronk/HeronDevice.h"
#include "source/zqheronk/heronPrimitives/HeronPrimitives.h"
#include "source/zqheronk/heronPrimitives/afe/AfeAiPrimitive.h"

namespace zqheronk {

using nZQVELDS100::tStatus;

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
    // Without a personality object there are no routing resources to hand out.
    tStatus personality;
    if (primitives_->getWQFpga(personality) == nullptr) {
        return;
    }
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
    if (primitives_ == nullptr) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusUnrecognised);
        return;
    }
    primitives_->rebuildAfterFpgaReload(&settle_, status);
    bindRoutingResourcesIfNeeded(status);
}

} // namespace zqheronk
