// The analog front end's settings records: one channel's (deployAfeChannelSettings and
// readAfeChannelSettings) and the board's analog-input bits (deployAfeAiSettings and
// readAfeAiSettings).
#ifndef ZQHERONK_HERONPRIMITIVES_AFE_AFESETTINGS_H
#define ZQHERONK_HERONPRIMITIVES_AFE_AFESETTINGS_H

#include <stdint.h>

namespace zqheronktypes {

struct AfeChannelSettings {
    uint16_t kestrelBit4;       // 0 or 1: the input switched off or on
    uint16_t kestrelBit5Clear;  // 0 or 1: bit 5 is written as its inverse
    uint16_t kestrelBits21to11; // 1 to 2047
    uint8_t kestrelBits10to7;   // 0 to 14
    uint8_t kestrelBits23to22;  // 0 to 2
    uint16_t kestrelBit3;       // 0 or 1
    uint16_t offsetDac;         // the channel's offset DAC code
    uint16_t gain;              // 0 to 3
};
static_assert(sizeof(AfeChannelSettings) == 14, "front-end channel record");

struct AfeAiSettings {
    uint16_t aiCtrlBit2; // 0 or 1
    uint16_t aiCtrlBit1; // 0 or 1
    uint16_t aiCtrlBit0; // 0 or 1; a change asks for settling time
};
static_assert(sizeof(AfeAiSettings) == 6, "analog-input record");

} // namespace zqheronktypes

#endif
