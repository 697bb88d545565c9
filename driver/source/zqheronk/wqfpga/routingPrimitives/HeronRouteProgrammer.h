// The module's route programmer: each programming pair goes to the routing hardware of its
// destination's kind, the PXI trigger routing matrix or the FPGA trigger multiplexer.
#ifndef ZQHERONK_HERONROUTEPROGRAMMER_H
#define ZQHERONK_HERONROUTEPROGRAMMER_H

#include <stdint.h>

#include "source/zqheronk/wqfpga/routingPrimitives/HeronTriggerRoutingHost.h"
#include "zqpxiroutingmatrix/PxiTriggerRoutingHost.h"
#include "zqryn/routeProgrammer.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class HeronRouteProgrammer final : public zqryn::RouteProgrammerInterface {
public:
    // Neither host is owned; either may be null, and then every pair is refused.
    HeronRouteProgrammer(zqpxiroutingmatrix::PxiTriggerRoutingHost* pxiHost,
                         HeronTriggerRoutingHost* fpgaHost)
        : pxiHost_(pxiHost), fpgaHost_(fpgaHost)
    {
    }
    HeronRouteProgrammer(const HeronRouteProgrammer&) = delete;
    HeronRouteProgrammer& operator=(const HeronRouteProgrammer&) = delete;

    void begin(nZQVELDS100::tStatus&) override {}
    // Kind 1: a is the matrix destination, b its source value; kind 2: the multiplexer's pair.
    void program(uint32_t kind, uint32_t a, uint32_t b, nZQVELDS100::tStatus& status) override;
    void end(nZQVELDS100::tStatus&) override {}

private:
    zqpxiroutingmatrix::PxiTriggerRoutingHost* pxiHost_;
    HeronTriggerRoutingHost* fpgaHost_;
};

} // namespace zqheronk

#endif
