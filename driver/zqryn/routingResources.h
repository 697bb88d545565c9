// The device's trigger-routing state while a personality is loaded: run-time state of the
// topology, the route database, the route search, and routes moved through calculated, reserved
// and programmed with reference-counted edge writes.
#ifndef ZQRYN_ROUTINGRESOURCES_H
#define ZQRYN_ROUTINGRESOURCES_H

#include <stdint.h>

#include "zqryn/records.h"
#include "zqryn/routeCalculationPredicate.h"
#include "zqryn/routeDatabase.h"
#include "zqryn/routeProgrammer.h"
#include "zqryn/topography.h"
#include "zqryn/topology.h"
#include "zqveld/quarks/atomic.h"
#include "zqveld/quarks/mutex.h"
#include "zqveld/quarks/status.h"

namespace zqryn {

// What routing sessions see. Arrays handed out come from the allocation helper and go back
// through it.
class RoutingResourcesInterface {
public:
    virtual ~RoutingResourcesInterface() = default;
    virtual AllocHelper getAllocHelper() const = 0;
    virtual const TopInfo& getTopInfo() const = 0;
    virtual void resetTerminal(uint32_t terminalId, uint32_t mode,
                               nZQVELDS100::tStatus& status) = 0;
    virtual uint32_t calculateResetTerminal(uint64_t owner, uint32_t terminalId, uint32_t mode,
                                            nZQVELDS100::tStatus& status) = 0;
    virtual void resetAllTerminalsToDefault(nZQVELDS100::tStatus& status) = 0;
    virtual uint32_t calculateRoute(uint64_t owner, const RouteCalculationSeedBase* seeds,
                                    uint32_t seedCount, const uint32_t* targetIds,
                                    uint32_t targetCount, uint32_t option,
                                    RoutePossibilityBase** possibilities, uint32_t* count,
                                    nZQVELDS100::tStatus& status) = 0;
    virtual void destroyRoute(uint32_t id) = 0;
    virtual void reserveRoute(uint32_t id, RouteConflict** conflicts, uint32_t* conflictCount,
                              nZQVELDS100::tStatus& status) = 0;
    virtual void unreserveRoute(uint32_t id) = 0;
    virtual void programRoute(uint32_t id, nZQVELDS100::tStatus& status) = 0;
    virtual void unprogramRoute(uint32_t id) = 0;
    virtual void getRouteTerminalPath(uint32_t id, uint32_t** path, uint32_t* count,
                                      nZQVELDS100::tStatus& status) = 0;
    virtual uint32_t getRouteState(uint32_t id) = 0;
};

class RoutingResources : public RoutingResourcesInterface {
public:
    // The derived class binds the run-time arrays of its topology.
    RoutingResources(const TopInfo& topInfo, RouteProgrammerInterface& programmer,
                     nZQVELDS100::tStatus& status, ResizeFunction resize, void* context,
                     const RouteCalculationPredicateInterface* predicate);
    ~RoutingResources() override;

    AllocHelper getAllocHelper() const override { return allocHelper_; }
    const TopInfo& getTopInfo() const override { return topography_.topInfo(); }
    void resetTerminal(uint32_t terminalId, uint32_t mode, nZQVELDS100::tStatus& status) override;
    uint32_t calculateResetTerminal(uint64_t owner, uint32_t terminalId, uint32_t mode,
                                    nZQVELDS100::tStatus& status) override;
    void resetAllTerminalsToDefault(nZQVELDS100::tStatus& status) override;
    // *possibilities and *count: the caller's array and its capacity in records; on return the
    // possibilities of the routes stored. 1 when a search accepted a seed and a target and no
    // route came back.
    uint32_t calculateRoute(uint64_t owner, const RouteCalculationSeedBase* seeds,
                            uint32_t seedCount, const uint32_t* targetIds, uint32_t targetCount,
                            uint32_t option, RoutePossibilityBase** possibilities, uint32_t* count,
                            nZQVELDS100::tStatus& status) override;
    void destroyRoute(uint32_t id) override;
    void reserveRoute(uint32_t id, RouteConflict** conflicts, uint32_t* conflictCount,
                      nZQVELDS100::tStatus& status) override;
    void unreserveRoute(uint32_t id) override;
    void programRoute(uint32_t id, nZQVELDS100::tStatus& status) override;
    void unprogramRoute(uint32_t id) override;
    void getRouteTerminalPath(uint32_t id, uint32_t** path, uint32_t* count,
                              nZQVELDS100::tStatus& status) override;
    uint32_t getRouteState(uint32_t id) override;

    static bool seedHasInversionConstraint(const RouteCalculationSeedBase& seed);

protected:
    // Starts the run-time state of every terminal and edge of the topology (arrays of its
    // terminal and edge counts) and binds it.
    void bindRuntime(const TopInfo& topInfo, TerminalRuntime* terminals, EdgeRuntime* edges);
    // For the derived destructor while the run-time arrays still live: every terminal unlinked,
    // then every route destroyed, last first, programmed ones writing their defaults back.
    void releaseRuntime();
    void destroyAllRoutes();
    bool valid() const { return valid_.load() != 0; }

    Topography topography_;
    RouteDatabase database_;
    nZQVELD000::tAtomic<uint8_t> valid_; // set once at construction
    AllocHelper allocHelper_;
    nZQVELD000::tMutex mutex_;
    TerminalRuntime* runtimeTerminals_ = nullptr;
    uint32_t runtimeTerminalCount_ = 0;

private:
    void destroyRecord(RouteInDB& route);
    void collectConflicts(EdgeRuntime* const* inUse, uint64_t inUseCount, RouteConflict** conflicts,
                          uint32_t* conflictCount);
};

} // namespace zqryn

#endif
