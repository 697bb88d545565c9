/*
 * Adds fixed offsets to the kernel address of BAR 0; both CPLD entries get the same base and size.
 */
#include "source/zqheronk/heronPrimitives/HeronRegisterSpaces.h"

namespace zqheronk {

HeronRegisterSpaces::HeronRegisterSpaces(uint64_t bar0)
    : fpga_{{bar0 + kFpgaBoardOffset, kFpgaBoardSize},
            {bar0 + kFlashControllerOffset, kFlashControllerSize}},
      cpld_{{bar0 + kCpldOffset, kCpldSize}, {bar0 + kCpldOffset, kCpldSize}},
      registerPort_(bar0 + kRegisterPortOffset)
{
}

} // namespace zqheronk
