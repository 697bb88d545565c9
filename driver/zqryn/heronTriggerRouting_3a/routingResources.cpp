/*
 * Joins the generic routing resources to this topology's tables and to terminal and edge state
 * held in the object itself, which is bound after the base is constructed and released before the
 * arrays go.
 */
#include "zqryn/heronTriggerRouting_3a/routingResources.h"

namespace heronTriggerRouting_3a {

RoutingResources::RoutingResources(zqryn::RouteProgrammerInterface& programmer,
                                   nZQVELDS100::tStatus& status, zqryn::ResizeFunction resize,
                                   void* context,
                                   const zqryn::RouteCalculationPredicateInterface* predicate)
    : zqryn::RoutingResources(kTopInfo, programmer, status, resize, context, predicate)
{
    bindRuntime(kTopInfo, terminalRuntime_, edgeRuntime_);
}

RoutingResources::~RoutingResources()
{
    releaseRuntime();
}

} // namespace heronTriggerRouting_3a
