// The routing state of one open session: the resources it is bound to and the routes it owns.
// Only the owner may reserve, program or release a route; every owned route is destroyed when the
// session closes or loses its resources.
#ifndef ZQRYN_ROUTINGSESSIONBASE_H
#define ZQRYN_ROUTINGSESSIONBASE_H

#include <stdint.h>

#include "zqryn/routingResources.h"
#include "zqryn/routingSessionInterface.h"
#include "zqveld/quarks/growableArray.h"
#include "zqveld/quarks/list.h"
#include "zqveld/quarks/mutex.h"

namespace zqryn {

class RoutingResourcesManager;

class RoutingSessionBase : public RoutingSessionInterface {
public:
    ~RoutingSessionBase() override;

    uint32_t queryVersion() override { return 1; }
    uint32_t calculateRoute(uint64_t owner, const VELDUserBufferWrapper& seeds, uint32_t seedCount,
                            const VELDUserBufferWrapper& targets, uint32_t targetCount,
                            uint32_t option, const VELDUserBufferWrapper& possibilities,
                            uint32_t* count, nZQVELDS100::tStatus& status) override;
    uint32_t calculateRoute(uint64_t owner, const RouteCalculationSeedBase* seeds,
                            uint32_t seedCount, const uint32_t* targetIds, uint32_t targetCount,
                            uint32_t option, const VELDUserBufferWrapper& possibilities,
                            uint32_t* count, nZQVELDS100::tStatus& status) override;
    void destroyRoute(uint32_t id) override;
    void reserveRoute(uint32_t id, const VELDUserBufferWrapper& conflicts, uint32_t* count,
                      nZQVELDS100::tStatus& status) override;
    void programRoute(uint32_t id, nZQVELDS100::tStatus& status) override;
    void unreserveRoute(uint32_t id) override;
    void unprogramRoute(uint32_t id) override;
    void resetTerminal(uint32_t terminalId, uint32_t mode, nZQVELDS100::tStatus& status) override;
    uint32_t calculateResetTerminal(uint64_t owner, uint32_t terminalId, uint32_t mode,
                                    nZQVELDS100::tStatus& status) override;
    void getRouteTerminalPath(uint32_t id, const VELDUserBufferWrapper& path, uint32_t* count,
                              nZQVELDS100::tStatus& status) override;
    void getTopographyName(const VELDUserBufferWrapper& name,
                           nZQVELDS100::tStatus& status) override;
    void demoteSession() override {}
    void setRoutingResources(RoutingResourcesInterface* resources) override;
    void clearRoutingResources() override;

    bool isValid() const { return valid_ != 0; }

protected:
    static constexpr uint32_t kSlots = 16;

    // The mutex is created only when the status holds no error; the session is valid when it
    // still holds none afterwards.
    RoutingSessionBase(RoutingResourcesManager& manager, nZQVELDS100::tStatus& status);
    // Called by the most derived constructor once the session is whole, and by the most derived
    // destructor before its own members go, so the manager never reaches a partial session.
    void registerWithManager();
    void unregisterFromManager();

    struct Link : nZQVELD000::tListNode {
        RoutingSessionBase* session;
    };

    Link link_;
    RoutingResourcesManager* manager_;
    RoutingResourcesInterface* resources_;
    nZQVELD000::tGrowableArray<uint32_t> routeIds_; // oldest first
    nZQVELD000::tMutex mutex_;
    uint8_t valid_;
    RouteCalculationSeedBase seedSlots_[kSlots];
    uint32_t targetSlots_[kSlots];

private:
    friend class RoutingResourcesManager;

    uint32_t calculateRoute_nolock_(uint64_t owner, const RouteCalculationSeedBase* seeds,
                                    uint32_t seedCount, const uint32_t* targetIds,
                                    uint32_t targetCount, uint32_t option,
                                    const VELDUserBufferWrapper& possibilities, uint32_t* count,
                                    nZQVELDS100::tStatus& status);
    bool owns(uint32_t id, uint64_t* index = nullptr) const;
    // -52020 when no resources are bound.
    // Records -52020 with the caller's place when no resources are bound.
    bool isBound(const nZQVELDS100::tSourcePlace& place, nZQVELDS100::tStatus& status);
    void destroyRoutes(const RoutePossibilityBase* possibilities, uint32_t count);
    void release(void* block);
};

} // namespace zqryn

#endif
