// The route search's view of the routing resources: the topology, its run-time state, the solver
// and the programmer; the search itself, reservation counts and the writes of edges.
#ifndef ZQRYN_TOPOGRAPHY_H
#define ZQRYN_TOPOGRAPHY_H

#include <stdint.h>

#include "zqryn/dijkstraSolver.h"
#include "zqryn/growOnlyHeap.h"
#include "zqryn/records.h"
#include "zqryn/routeCalculationPredicate.h"
#include "zqryn/routeDatabase.h"
#include "zqryn/routeProgrammer.h"
#include "zqryn/runtime.h"
#include "zqryn/topology.h"
#include "zqveld/quarks/status.h"

namespace zqryn {

// The terminal itself when it has no group, else its group's list A (terminal indices).
struct TerminalMembers {
    const uint32_t* indices;
    uint32_t count;
    uint32_t self;

    uint32_t at(uint32_t k) const { return indices == nullptr ? self : indices[k]; }
};

class Topography {
public:
    typedef bool (*SeedFilter)(const RouteCalculationSeedBase& seed);

    Topography(const TopInfo& topInfo, RouteProgrammerInterface& programmer,
               const RouteCalculationPredicateInterface* predicate);
    Topography(const Topography&) = delete;
    Topography& operator=(const Topography&) = delete;

    void bindRuntime(TerminalRuntime* terminals, uint64_t terminalCount, EdgeRuntime* edges,
                     uint64_t edgeCount);

    // One search for the seeds the filter selects: the routes (from allocator B) and their
    // count; 1 when it accepted a seed and a target and found no route.
    uint32_t calculateRoute(uint64_t owner, const RouteCalculationSeedBase* seeds,
                            uint32_t seedCount, SeedFilter filter, const uint32_t* targetIds,
                            uint32_t targetCount, uint32_t option, Route*** routes, uint32_t* count,
                            nZQVELDS100::tStatus& status);

    // Collects into inUse the reserved edges that block the route; true when it is blocked.
    bool checkReservation(const RouteInDB& route, EdgeRuntime*** inUse, uint64_t* inUseCount,
                          nZQVELDS100::tStatus& status);
    void reserve(const RouteInDB& route);
    void unreserve(const RouteInDB& route);
    // Writes the edges no programmed route has written yet; when a write fails, the edges this
    // call wrote get their destination's default source back and every count is restored.
    void programRoute(const RouteInDB& route, nZQVELDS100::tStatus& status);
    // Errors stay local.
    void unprogramRoute(const RouteInDB& route);
    // Mode 0: the first incoming edge; 1: the default edge.
    void resetTerminal(TerminalRuntime& terminal, uint32_t mode, nZQVELDS100::tStatus& status);
    // The hop terminal and edge of a reset route, and its group edges (from allocator B).
    bool buildResetRoute(TerminalRuntime& terminal, uint32_t mode, Route& route,
                         nZQVELDS100::tStatus& status);

    TerminalRuntime* findTerminal(uint32_t id);
    TerminalMembers membersOf(const TerminalRuntime& terminal) const;
    EdgeRuntime* firstIncomingEdge(const TerminalRuntime& terminal);
    EdgeRuntime* defaultEdge(const TerminalRuntime& terminal);

    const TopInfo& topInfo() const { return *topInfo_; }
    zqwuv::DijkstraSolver& solver() { return solver_; }
    uint64_t terminalCount() const { return terminalCount_; }
    uint64_t edgeCount() const { return edgeCount_; }
    TerminalRuntime* terminals() { return terminals_; }
    EdgeRuntime* edges() { return edges_; }

private:
    class PairWriter;

    EdgeRuntime& incomingEdge(const TerminalRuntime& terminal, uint32_t k);
    bool membersDriven(const TerminalRuntime& terminal);
    bool outRangeReserved(const TerminalRuntime& terminal);
    void setAvailability(const TerminalRuntime& destination, uint8_t available);
    bool appendEdge(EdgeRuntime*** list, uint64_t* count, EdgeRuntime* edge,
                    nZQVELDS100::tStatus& status);
    bool collectDriven(const TerminalRuntime& terminal, EdgeRuntime*** inUse, uint64_t* inUseCount,
                       nZQVELDS100::tStatus& status);
    void releaseSegment(const zqwuv::PathSegment& segment, PairWriter& writer);
    uint32_t collect(uint64_t owner, Route*** routes, uint32_t* count,
                     nZQVELDS100::tStatus& status);
    Route* takeSlot(Route** slots, uint64_t index);
    bool addInversionAlternative(Route** slots, uint64_t index, uint64_t& used,
                                 nZQVELDS100::tStatus& status);
    bool addGroupEdges(Route& route, nZQVELDS100::tStatus& status);

    TerminalRuntime* terminals_;
    EdgeRuntime* edges_;
    uint64_t terminalCount_;
    uint64_t edgeCount_;
    const RouteCalculationPredicateInterface* predicate_;
    uint8_t useUnavailable_;
    bool anyInvertingEdge_; // without one no route has an inversion alternative
    zqwuv::DijkstraSolver solver_;
    const TopInfo* topInfo_;
    RouteProgrammerInterface* programmer_;
};

// Points both solver allocators at an arena for one call and back at none when it ends.
class ArenaBinding {
public:
    ArenaBinding(zqwuv::DijkstraSolver& solver, GrowOnlyHeap& arena);
    ~ArenaBinding();
    ArenaBinding(const ArenaBinding&) = delete;
    ArenaBinding& operator=(const ArenaBinding&) = delete;

private:
    zqwuv::DijkstraSolver& solver_;
};

} // namespace zqryn

#endif
