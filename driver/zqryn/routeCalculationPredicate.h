// An optional filter on the edges a route search may take.
#ifndef ZQRYN_ROUTECALCULATIONPREDICATE_H
#define ZQRYN_ROUTECALCULATIONPREDICATE_H

#include "zqryn/runtime.h"

namespace zqryn {

class RouteCalculationPredicateInterface {
public:
    virtual ~RouteCalculationPredicateInterface() = default;
    virtual bool accept(const TerminalRuntime& current, const EdgeRuntime& edge,
                        const TerminalRuntime& destination) const = 0;
};

} // namespace zqryn

#endif
