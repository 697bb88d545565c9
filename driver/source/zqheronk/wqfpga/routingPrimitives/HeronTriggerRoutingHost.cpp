/*
 * Writes the source selection of a multiplexer through an accessor the host owns. The port and
 * context must outlive the host, which keeps using them.
 */
#include "source/zqheronk/wqfpga/routingPrimitives/HeronTriggerRoutingHost.h"

namespace zqheronk {

namespace {

constexpr nZQVELDS100::tSourcePlace kNotTheOnlyDestination{
    "zqheronk/wqfpga/routingPrimitives/HeronTriggerRoutingHost", 30};

} // namespace

HeronTriggerRoutingHost::HeronTriggerRoutingHost(zqregport::RegisterPort& port,
                                                 zqkbo::ContextInterface& context)
    : context_(&context), accessor_(&port, &context, true)
{
}

void HeronTriggerRoutingHost::program(uint32_t a, uint32_t b, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // The pair's first half only gets checked; the write offset below is fixed at 0.
    if (a != 0) {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusInvalidArgument, kNotTheOnlyDestination);
        return;
    }
    accessor_.write32(0, b, status);
}

} // namespace zqheronk
