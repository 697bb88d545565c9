// The device's one holder of the current routing resources and of its routing sessions. It binds
// new resources to every registered session, and, before the FPGA is reloaded or lost, detaches
// and demotes them all: a detached session stays unbound for good.
#ifndef ZQRYN_ROUTINGRESOURCESMANAGER_H
#define ZQRYN_ROUTINGRESOURCESMANAGER_H

#include "zqryn/routingResources.h"
#include "zqryn/routingSessionBase.h"
#include "zqveld/quarks/list.h"
#include "zqveld/quarks/mutex.h"
#include "zqveld/quarks/status.h"

namespace zqryn {

class RoutingResourcesManager {
public:
    // -52000 when the mutex cannot be created.
    explicit RoutingResourcesManager(nZQVELDS100::tStatus& status);
    virtual ~RoutingResourcesManager() = default;
    RoutingResourcesManager(const RoutingResourcesManager&) = delete;
    RoutingResourcesManager& operator=(const RoutingResourcesManager&) = delete;

    virtual void setRoutingResources(RoutingResourcesInterface* resources);
    virtual void clearRoutingResources();
    // The session is bound at once when resources are held, and goes to the front of the list.
    virtual void registerRoutingSession(RoutingSessionBase& session);
    virtual void unregisterRoutingSession(RoutingSessionBase& session);

protected:
    RoutingResourcesInterface* current_;
    nZQVELD000::tList sessions_; // the most recently registered first
    nZQVELD000::tMutex mutex_;

private:
    static RoutingSessionBase* sessionOf(nZQVELD000::tListNode* node);
};

} // namespace zqryn

#endif
