/*
 * Keeps one resources pointer and a list of sessions in step under a single mutex. Calls into a
 * session are made with that mutex held and take the session's own mutex inside it, so a session
 * must not call the manager while it holds its own.
 */
#include "zqryn/routingResourcesManager.h"

namespace zqryn {

using nZQVELD000::tAutoLock;
using nZQVELD000::tList;
using nZQVELD000::tListNode;
using nZQVELD000::tMutex;

RoutingResourcesManager::RoutingResourcesManager(nZQVELDS100::tStatus& status)
    : current_(nullptr), mutex_(status)
{
}

RoutingSessionBase* RoutingResourcesManager::sessionOf(tListNode* node)
{
    return static_cast<RoutingSessionBase::Link*>(node)->session;
}

void RoutingResourcesManager::setRoutingResources(RoutingResourcesInterface* resources)
{
    tAutoLock<tMutex> lock(mutex_);
    current_ = resources;
    for (tListNode* node = sessions_.first(); node != sessions_.end(); node = node->next) {
        sessionOf(node)->setRoutingResources(resources);
    }
}

void RoutingResourcesManager::clearRoutingResources()
{
    tAutoLock<tMutex> lock(mutex_);
    while (sessions_.isNotEmpty()) {
        tListNode* node = sessions_.first();
        tList::unlink(node);
        RoutingSessionBase* session = sessionOf(node);
        // The session's routes are destroyed while the resources still exist; the demotion follows
        // once it is unbound.
        session->clearRoutingResources();
        session->demoteSession();
    }
    current_ = nullptr;
}

void RoutingResourcesManager::registerRoutingSession(RoutingSessionBase& session)
{
    tAutoLock<tMutex> lock(mutex_);
    if (current_ != nullptr) {
        session.setRoutingResources(current_);
    }
    sessions_.prepend(&session.link_);
}

void RoutingResourcesManager::unregisterRoutingSession(RoutingSessionBase& session)
{
    tAutoLock<tMutex> lock(mutex_);
    // A session detached by clearRoutingResources is already off the list, so nothing is left to
    // do for it.
    if (session.link_.isLinked()) {
        tList::unlink(&session.link_);
        session.clearRoutingResources();
    }
}

} // namespace zqryn
