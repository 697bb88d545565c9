// What the FPGA-session method bodies reach of the device: the caller's kit session, the kit
// attributes under an I/O reference and the reservation a download must honour.
#include "source/zqheronk/HeronAutoIoGate.h"
#include "source/zqheronk/HeronDevice.h"
#include "source/zqheronk/HeronSession.h"

namespace zqheronk {

using nZQVELDS100::tStatus;

// A session hands out a pointer into itself, so the result is valid no longer than the caller's
// session. A null result comes with an error in status, either the one passed in or the code set
// here for a caller without a session, so callers need only test the pointer.
zqkfp::Session* HeronDevice::getKitSession(const nZQVELD000::tEventDescriptor& caller,
                                           tStatus& status)
{
    if (status.isFatal()) {
        return nullptr;
    }
    if (caller.session == nullptr) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusUnrecognised);
        return nullptr;
    }
    return &static_cast<HeronSession*>(caller.session)->kitSession();
}

void HeronDevice::setKfpAttribute32(const nZQVELD000::tEventDescriptor& caller, uint32_t attribute,
                                    uint32_t value, tStatus& status)
{
    // The call object lives on this stack frame and holds the caller by reference, so it is usable
    // only until withIoReference returns.
    struct SetAttribute : tGuardedCall {
        SetAttribute(HeronDevice& device, const nZQVELD000::tEventDescriptor& caller,
                     uint32_t attribute, uint32_t value)
            : device(device), caller(caller), attribute(attribute), value(value)
        {
        }
        void run(tStatus& status) override
        {
            // The session is looked up inside the guarded call, with the status that call is
            // given. On null the error is already recorded and the attribute stays untouched.
            zqkfp::Session* kit = device.getKitSession(caller, status);
            if (kit != nullptr) {
                kit->setAttribute32(attribute, value, status);
            }
        }
        HeronDevice& device;
        const nZQVELD000::tEventDescriptor& caller;
        uint32_t attribute;
        uint32_t value;
    } call(*this, caller, attribute, value);
    withIoReference(caller, status, call);
}

void HeronDevice::refuseIfReservedElsewhere(const nZQVELD000::tEventDescriptor& caller,
                                            tStatus& status)
{
    if (status.isFatal() || caller.session == nullptr) {
        return;
    }
    auto* session = static_cast<HeronSession*>(caller.session);
    reservationMutex_.acquire();
    // An empty list refuses nobody, and a session linked in it passes. If session A holds the
    // reservation, a download from A goes on while one from B gets the code below.
    bool elsewhere = reservation_.isNotEmpty() && !session->reservationNode_.isLinked();
    reservationMutex_.release();
    if (elsewhere) {
        ZQ_SET_CODE(status, static_cast<int32_t>(HeronAutoIoGate::kReservedElsewhere));
    }
}

} // namespace zqheronk
