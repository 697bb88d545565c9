// One open of a device whose sticky status was clean at open: its validity against the device's
// reset counter, its FPGA-kit session, its routing session and its node of the hardware
// reservation.
#ifndef ZQHERONK_HERON_SESSION_H
#define ZQHERONK_HERON_SESSION_H

#include <stdint.h>

#include "atomickfpddk/kernel/session/Session.h"
#include "pelk/InvalidatableSession.h"
#include "zqryn/routingSession.h"
#include "zqveld/quarks/deviceCore.h"
#include "zqveld/quarks/list.h"

namespace zqheronk {

class HeronDevice;

class HeronSession : public nZQVELD000::tSession {
public:
    static constexpr uint32_t kStaleSessionCode = 0xBFFA9179u;

    // Needs the device's board resources; the caller enters the session in the device's list.
    HeronSession(HeronDevice& device, nZQVELD000::tDeviceInterface* deviceInterface,
                 nZQVELDS100::tStatus& status);
    // Gives the reservation back and leaves the device's list first.
    ~HeronSession() override;

    pelk::ResetCountedSession& validity() { return validity_; }
    zqkfp::Session& kitSession() { return kit_; }
    zqryn::RoutingSession& routingSession() { return routing_; }
    HeronDevice& device() { return device_; }

private:
    friend class HeronDevice;
    friend class HeronAutoIoGate;

    // Self-linked from construction, so a half-built session can always be unlinked.
    struct Node : nZQVELD000::tListNode {
        explicit Node(HeronSession* owner) : session(owner) { initialize(); }
        HeronSession* session;
    };

    HeronDevice& device_;
    pelk::ResetCountedSession validity_;
    Node listNode_;
    Node reservationNode_;
    zqkfp::Session kit_;
    zqryn::RoutingSession routing_;
};

} // namespace zqheronk

#endif
