// The record of the calibration-FPGA device methods, byte for byte.
#ifndef ZQHERONK_WQFPGA_SUBSYSTEMCONTROL_CALFPGASETTINGS_H
#define ZQHERONK_WQFPGA_SUBSYSTEMCONTROL_CALFPGASETTINGS_H

#include <stdint.h>

namespace zqheronktypes {

struct CalFpgaSettings {
    uint64_t selection;       // bits 7:0 reach the hardware
    uint64_t averagingLength; // data words one averager run accumulates
    uint64_t flag;            // not 0: set
};
static_assert(sizeof(CalFpgaSettings) == 24, "calibration-FPGA settings record");

inline bool sameSettings(const CalFpgaSettings& a, const CalFpgaSettings& b)
{
    return a.selection == b.selection && a.averagingLength == b.averagingLength && a.flag == b.flag;
}

} // namespace zqheronktypes

#endif
