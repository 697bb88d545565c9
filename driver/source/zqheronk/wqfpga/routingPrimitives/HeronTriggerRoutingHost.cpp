#include "source/zqheronk/wqfpga/routingPrimitives/HeronTriggerRoutingHost.h"

namespace zqheronk {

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
    if (a != 0) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return;
    }
    accessor_.write32(0, b, status);
}

} // namespace zqheronk
