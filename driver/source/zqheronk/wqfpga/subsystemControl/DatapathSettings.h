// The records the datapath and fetch-channel-select device methods carry in, byte for byte.
#ifndef ZQHERONK_WQFPGA_SUBSYSTEMCONTROL_DATAPATHSETTINGS_H
#define ZQHERONK_WQFPGA_SUBSYSTEMCONTROL_DATAPATHSETTINGS_H

#include <stdint.h>

namespace zqheronktypes {

struct DatapathSettings {
    uint16_t first; // only its low byte reaches the hardware; read back whole
    uint16_t second;
    uint16_t third; // programmed as a flag: not 0
};
static_assert(sizeof(DatapathSettings) == 6, "datapath settings record");

inline bool sameSettings(const DatapathSettings& a, const DatapathSettings& b)
{
    return a.first == b.first && a.second == b.second && a.third == b.third;
}

struct FetchChannelSelectSettings {
    uint8_t first;
    uint8_t second;
    uint16_t third;
};
static_assert(sizeof(FetchChannelSelectSettings) == 4, "fetch channel select record");

inline bool sameSettings(const FetchChannelSelectSettings& a, const FetchChannelSelectSettings& b)
{
    return a.first == b.first && a.second == b.second && a.third == b.third;
}

// The device method passes the record as one word: first in bits 7:0, second in 15:8, third in
// 31:16.
inline FetchChannelSelectSettings fetchChannelSelectFromWord(uint32_t word)
{
    return {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
            static_cast<uint16_t>(word >> 16)};
}

} // namespace zqheronktypes

#endif
