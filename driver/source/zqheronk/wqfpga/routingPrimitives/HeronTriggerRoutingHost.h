// The host of the personality's FPGA trigger multiplexer: one 32-bit register at offset 0 that
// selects the source of the multiplexer's single destination.
#ifndef ZQHERONK_HERONTRIGGERROUTINGHOST_H
#define ZQHERONK_HERONTRIGGERROUTINGHOST_H

#include <stdint.h>

#include "zqkbo/ContextInterface.h"
#include "zqkbo/RegisterAccessor.h"
#include "zqregport/RegisterPort.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class HeronTriggerRoutingHost {
public:
    // Neither is owned; the context is the multiplexer component's.
    HeronTriggerRoutingHost(zqregport::RegisterPort& port, zqkbo::ContextInterface& context);
    HeronTriggerRoutingHost(const HeronTriggerRoutingHost&) = delete;
    HeronTriggerRoutingHost& operator=(const HeronTriggerRoutingHost&) = delete;

    // A programming pair of the multiplexer: a must be 0 (its only register), b the source
    // selection; one acknowledged write.
    void program(uint32_t a, uint32_t b, nZQVELDS100::tStatus& status);

private:
    [[maybe_unused]] zqkbo::ContextInterface* context_;
    zqkbo::RegisterAccessor accessor_;
};

} // namespace zqheronk

#endif
