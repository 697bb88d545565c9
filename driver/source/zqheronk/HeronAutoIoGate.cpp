#include "source/zqheronk/HeronAutoIoGate.h"

#include "source/zqheronk/HeronDevice.h"
#include "source/zqheronk/HeronSession.h"

namespace zqheronk {

HeronAutoIoGate::HeronAutoIoGate(HeronDevice& device, nZQVELD000::tSession* session, bool exclusive,
                                 nZQVELDS100::tStatus& status, nZQVELD000::tMutex& operationMutex,
                                 nZQVELD000::tMutex& reservationMutex,
                                 nZQVELD000::tList& reservation)
    : operationMutex_(operationMutex), device_(nullptr), session_(session), exclusiveHeld_(0),
      reservationMutex_(reservationMutex)
{
    operationMutex_.acquire();
    // Straight on the caller's status: it takes the first error, as a copy merged back would.
    if (device.acquireGuardReference(session, status)) {
        device_ = &device;
    }
    if (status.isFatal() || session == nullptr) {
        return;
    }
    // Only a device with a sticky error hands out bare sessions, and its acquireIO failed above.
    auto* heronSession = static_cast<HeronSession*>(session);
    heronSession->validity().checkValid(status);
    if (status.isFatal() || !exclusive) {
        return;
    }
    reservationMutex_.acquire();
    exclusiveHeld_ = 1;
    if (reservation.isNotEmpty() && !heronSession->reservationNode_.isLinked()) {
        ZQ_SET_CODE(status, static_cast<int32_t>(kReservedElsewhere));
    }
}

HeronAutoIoGate::~HeronAutoIoGate()
{
    if (exclusiveHeld_ != 0) {
        reservationMutex_.release();
    }
    if (device_ != nullptr) {
        device_->releaseGuardReference(session_);
    }
    operationMutex_.release();
}

} // namespace zqheronk
