/*
 * Hands one route to the trigger routing host, which checks it and writes the registers; a fatal
 * status or a null host ends the call first.
 */
#include "zqpxiroutingmatrix/PxiRouteProgrammer.h"

namespace zqpxiroutingmatrix {

void PxiRouteProgrammer::programRoute(uint32_t, uint32_t destination, uint32_t value,
                                      nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (host_ == nullptr) {
        status.setCode(kCodeNoHost, nZQVELD000::kComponentName,
                       "zqpxiroutingmatrix/PxiRouteProgrammer", __LINE__);
        return;
    }
    // A destination beyond the signed range is outside the terminals too.
    int32_t terminal = destination > 0x7FFFFFFFu ? -1 : static_cast<int32_t>(destination);
    // A destination of 0x80000000 arrives as -1, which writeRoute rejects with
    // kCodeBadDestination.
    host_->writeRoute(terminal, static_cast<int32_t>(value), status);
}

} // namespace zqpxiroutingmatrix
