// The routing resources of the module: the compiled topology "heronTriggerRouting_3a" with the
// run-time state of its terminals and edges.
#ifndef HERONTRIGGERROUTING_3A_ROUTINGRESOURCES_H
#define HERONTRIGGERROUTING_3A_ROUTINGRESOURCES_H

#include "zqryn/heronTriggerRouting_3a/topologyData.h"
#include "zqryn/routingResources.h"

namespace heronTriggerRouting_3a {

class RoutingResources : public zqryn::RoutingResources {
public:
    RoutingResources(zqryn::RouteProgrammerInterface& programmer, nZQVELDS100::tStatus& status,
                     zqryn::ResizeFunction resize, void* context,
                     const zqryn::RouteCalculationPredicateInterface* predicate);
    // Destroys every route, last first; programmed routes write their defaults back.
    ~RoutingResources() override;

protected:
    zqryn::TerminalRuntime terminalRuntime_[kTerminalCount];
    zqryn::EdgeRuntime edgeRuntime_[kEdgeCount];
};

} // namespace heronTriggerRouting_3a

#endif
