/*
 * Adds a notifier to the base session and fits its creation, use and teardown around the session's
 * time on the manager's list.
 */
#include "zqryn/routingSession.h"

namespace zqryn {

using nZQVELD000::tAutoLock;
using nZQVELD000::tMutex;
using nZQVELDS100::tStatus;

RoutingSession::RoutingSession(RoutingResourcesManager& manager, tStatus& status)
    : RoutingSessionBase(manager, status)
{
    registerWithManager();
}

RoutingSession::~RoutingSession()
{
    destroyNotifier();
    // Leaving the list here, ahead of the base destructor, keeps the manager from calling
    // demoteSession once notifier_ is gone.
    unregisterFromManager();
}

void RoutingSession::demoteSession()
{
    if (!isValid()) {
        return;
    }
    tAutoLock<tMutex> lock(mutex_);
    if (notifier_.isCreated()) {
        // A failed notification ends in this local status, as demoteSession has none to return.
        tStatus own;
        notifier_.notify(nullptr, 0, own);
    }
}

void RoutingSession::createNotifier(const nZQVELD000::tIONotifierParams& params, tStatus& status)
{
    if (!isValid()) {
        notifier_.create(params, status);
        return;
    }
    tAutoLock<tMutex> lock(mutex_);
    notifier_.create(params, status);
}

void RoutingSession::destroyNotifier()
{
    if (!isValid()) {
        notifier_.destroy();
        return;
    }
    tAutoLock<tMutex> lock(mutex_);
    notifier_.destroy();
}

} // namespace zqryn
