// The kit's FPGA object for this module.
#ifndef ZQHERONK_HERON_KFP_FPGA_H
#define ZQHERONK_HERON_KFP_FPGA_H

#include "atomickfpddk/kernel/fpga/Fpga.h"

namespace zqheronk {

class HeronKfpFpga : public zqkfp::kernel::Fpga {
public:
    using zqkfp::kernel::Fpga::Fpga;
};

} // namespace zqheronk

#endif
