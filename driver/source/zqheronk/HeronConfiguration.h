// The module's PYX2 configuration controller: the kit's controller with the module's own way of
// switching configuration I/O port 2 back on after a download.
#ifndef ZQHERONK_HERON_CONFIGURATION_H
#define ZQHERONK_HERON_CONFIGURATION_H

#include <stdint.h>

#include "atomickfpddk/kernel/configuration/ConfigurationPyx2.h"

namespace zqheronk {

class HeronConfiguration : public zqkfp::ConfigurationPyx2 {
public:
    using zqkfp::ConfigurationPyx2::ConfigurationPyx2;

    // Returns the first word of the FPGA's register block, read once the port is routed.
    uint32_t enableIoPort2(nZQVELDS100::tStatus& status) override;
};

} // namespace zqheronk

#endif
