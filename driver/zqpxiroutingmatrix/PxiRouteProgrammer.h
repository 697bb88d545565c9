// The routing kit's route programmer over the PXI trigger routing host.
#ifndef ZQPXIROUTINGMATRIX_PXIROUTEPROGRAMMER_H
#define ZQPXIROUTINGMATRIX_PXIROUTEPROGRAMMER_H

#include "zqpxiroutingmatrix/PxiTriggerRoutingHost.h"
#include "zqryn/routeProgrammer.h"

namespace zqpxiroutingmatrix {

class PxiRouteProgrammer final : public zqryn::RouteProgrammerInterface {
public:
    explicit PxiRouteProgrammer(PxiTriggerRoutingHost* host) : host_(host) {}

    // The matrix needs no bracket around an operation's routes.
    void beginProgramming() {}
    void endProgramming() {}
    // The kind is not used: every pair is a route of the matrix.
    void programRoute(uint32_t kind, uint32_t destination, uint32_t value,
                      nZQVELDS100::tStatus& status);

    void begin(nZQVELDS100::tStatus&) override { beginProgramming(); }
    void program(uint32_t kind, uint32_t destination, uint32_t value,
                 nZQVELDS100::tStatus& status) override
    {
        programRoute(kind, destination, value, status);
    }
    void end(nZQVELDS100::tStatus&) override { endProgramming(); }

private:
    PxiTriggerRoutingHost* host_; // not owned
};

} // namespace zqpxiroutingmatrix

#endif
