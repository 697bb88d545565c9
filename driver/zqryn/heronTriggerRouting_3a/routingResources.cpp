#include "zqryn/heronTriggerRouting_3a/routingResources.h"

namespace heronTriggerRouting_3a {

RoutingResources::RoutingResources(zqryn::RouteProgrammerInterface& programmer,
                                   nZQVELDS100::tStatus& status, zqryn::ResizeFunction resize,
                                   void* context,
                                   const zqryn::RouteCalculationPredicateInterface* predicate)
    : zqryn::RoutingResources(kTopInfo, programmer, status, resize, context, predicate)
{
    for (uint32_t i = 0; i < kTerminalCount; ++i) {
        zqryn::TerminalRuntime& terminal = terminalRuntime_[i];
        terminal.record = &kTopInfo.terminals[i];
        terminal.link.selfLink();
        terminal.runLink.selfLink();
        terminal.predecessor = nullptr;
        terminal.predecessorEdge = nullptr;
        terminal.distance = zqryn::kInfiniteDistance;
        terminal.seed = 0;
        terminal.target = 0;
        terminal.touched = 0;
        terminal.nextTouched = nullptr;
    }
    for (uint32_t i = 0; i < kEdgeCount; ++i) {
        edgeRuntime_[i] = zqryn::EdgeRuntime{&kTopInfo.edges[i], 0, 0, 1};
    }
    bindRuntime(terminalRuntime_, kTerminalCount, edgeRuntime_, kEdgeCount);
}

RoutingResources::~RoutingResources()
{
    for (zqryn::TerminalRuntime& terminal : terminalRuntime_) {
        if (terminal.runLink.linked()) {
            terminal.runLink.unlink();
        }
        if (terminal.link.linked()) {
            terminal.link.unlink();
        }
    }
    if (valid()) {
        destroyAllRoutes();
    }
}

} // namespace heronTriggerRouting_3a
