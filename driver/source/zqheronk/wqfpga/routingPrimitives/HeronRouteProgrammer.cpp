/*
 * Sends each programming pair to one of two routing hosts, chosen by its kind, and reports the
 * outcome through the status. A fatal status on entry means nothing is written.
 */
#include "source/zqheronk/wqfpga/routingPrimitives/HeronRouteProgrammer.h"

#include "zqryn/topology.h"

namespace zqheronk {

namespace {

constexpr char kSource[] = "zqheronk/wqfpga/routingPrimitives/HeronRouteProgrammer";
constexpr nZQVELDS100::tSourcePlace kHostMissing{kSource, 45};
constexpr nZQVELDS100::tSourcePlace kKindUnknown{kSource, 60};

} // namespace

void HeronRouteProgrammer::program(uint32_t kind, uint32_t a, uint32_t b,
                                   nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // Both hosts are required even though a pair uses only one, so the check comes before the kind
    // is examined.
    if (pxiHost_ == nullptr || fpgaHost_ == nullptr) {
        ZQ_SET_CODE_AT(status, zqpxiroutingmatrix::kCodeNoHost, kHostMissing);
        return;
    }
    switch (kind) {
    case zqryn::kProgrammerRoutingMatrix: {
        // A destination beyond the signed range is outside the matrix's terminals too.
        int32_t destination = a > 0x7FFFFFFFu ? -1 : static_cast<int32_t>(a);
        // Destination 5 passes as 5, while 0x80000000 has become -1.
        pxiHost_->writeRoute(destination, static_cast<int32_t>(b), status);
        return;
    }
    case zqryn::kProgrammerTriggerMultiplexer:
        fpgaHost_->program(a, b, status);
        return;
    default:
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusInvalidArgument, kKindUnknown);
        return;
    }
}

} // namespace zqheronk
