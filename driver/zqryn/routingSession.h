// The routing session of a device session: the base with the session's I/O notifier, through
// which user space learns that the session was demoted.
#ifndef ZQRYN_ROUTINGSESSION_H
#define ZQRYN_ROUTINGSESSION_H

#include "zqryn/routingSessionBase.h"
#include "zqveld/quarks/ioNotifier.h"

namespace zqryn {

class RoutingSession : public RoutingSessionBase {
public:
    // Registers with the manager when the status holds no error, so it is bound at once when
    // the manager holds resources.
    RoutingSession(RoutingResourcesManager& manager, nZQVELDS100::tStatus& status);
    // Closes the notifier first (its closing datagram), then destroys the session's routes.
    ~RoutingSession() override;

    // One datagram without payload when the notifier exists.
    void demoteSession() override;

    // The device core's notifier requests, under the session's mutex so a demotion sees the
    // notifier whole.
    void createNotifier(const nZQVELD000::tIONotifierParams& params, nZQVELDS100::tStatus& status);
    void destroyNotifier();

protected:
    nZQVELD000::tIONotifier notifier_;
};

} // namespace zqryn

#endif
