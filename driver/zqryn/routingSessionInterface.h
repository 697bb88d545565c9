// What the device's routing methods call on the caller's routing session.
#ifndef ZQRYN_ROUTINGSESSIONINTERFACE_H
#define ZQRYN_ROUTINGSESSIONINTERFACE_H

#include <stdint.h>

#include "zqryn/records.h"
#include "zqryn/userBufferWrapper.h"
#include "zqveld/quarks/status.h"

namespace zqryn {

class RoutingResourcesInterface;

class RoutingSessionInterface {
public:
    virtual ~RoutingSessionInterface() = default;
    virtual uint32_t queryVersion() = 0;
    // Seeds (12 bytes each) and target ids (4 bytes each) read from user buffers.
    virtual uint32_t calculateRoute(uint64_t owner, const VELDUserBufferWrapper& seeds,
                                    uint32_t seedCount, const VELDUserBufferWrapper& targets,
                                    uint32_t targetCount, uint32_t option,
                                    const VELDUserBufferWrapper& possibilities, uint32_t* count,
                                    nZQVELDS100::tStatus& status) = 0;
    // *count: the capacity of the possibility buffer in records; on return the routes found.
    virtual uint32_t calculateRoute(uint64_t owner, const RouteCalculationSeedBase* seeds,
                                    uint32_t seedCount, const uint32_t* targetIds,
                                    uint32_t targetCount, uint32_t option,
                                    const VELDUserBufferWrapper& possibilities, uint32_t* count,
                                    nZQVELDS100::tStatus& status) = 0;
    virtual void destroyRoute(uint32_t id) = 0;
    virtual void reserveRoute(uint32_t id, const VELDUserBufferWrapper& conflicts, uint32_t* count,
                              nZQVELDS100::tStatus& status) = 0;
    virtual void programRoute(uint32_t id, nZQVELDS100::tStatus& status) = 0;
    virtual void unreserveRoute(uint32_t id) = 0;
    virtual void unprogramRoute(uint32_t id) = 0;
    virtual void resetTerminal(uint32_t terminalId, uint32_t mode,
                               nZQVELDS100::tStatus& status) = 0;
    virtual uint32_t calculateResetTerminal(uint64_t owner, uint32_t terminalId, uint32_t mode,
                                            nZQVELDS100::tStatus& status) = 0;
    virtual void getRouteTerminalPath(uint32_t id, const VELDUserBufferWrapper& path,
                                      uint32_t* count, nZQVELDS100::tStatus& status) = 0;
    virtual void getTopographyName(const VELDUserBufferWrapper& name,
                                   nZQVELDS100::tStatus& status) = 0;
    // Tells user space that the session lost its routing resources.
    virtual void demoteSession() = 0;
    virtual void setRoutingResources(RoutingResourcesInterface* resources) = 0;
    // Destroys every route the session owns, newest first, then unbinds.
    virtual void clearRoutingResources() = 0;
};

} // namespace zqryn

#endif
