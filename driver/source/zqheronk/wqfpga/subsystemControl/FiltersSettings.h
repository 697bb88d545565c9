// The filter settings the device methods carry: two per channel, checked only when programmed.
#ifndef ZQHERONK_WQFPGA_SUBSYSTEMCONTROL_FILTERSSETTINGS_H
#define ZQHERONK_WQFPGA_SUBSYSTEMCONTROL_FILTERSSETTINGS_H

#include <stdint.h>

namespace zqheronktypes {

struct FiltersSettings {
    uint8_t channel0First;  // 0 or 1
    uint8_t channel0Second; // 0, 1 or 2
    uint8_t channel1First;
    uint8_t channel1Second;
};
static_assert(sizeof(FiltersSettings) == 4, "filters settings record");

inline bool sameSettings(const FiltersSettings& a, const FiltersSettings& b)
{
    return a.channel0First == b.channel0First && a.channel0Second == b.channel0Second &&
           a.channel1First == b.channel1First && a.channel1Second == b.channel1Second;
}

// The device methods pass the record as one word, byte 0 in bits 7:0.
inline FiltersSettings filtersSettingsFromWord(uint32_t word)
{
    return {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
            static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
}
inline uint32_t filtersSettingsToWord(const FiltersSettings& settings)
{
    return settings.channel0First | uint32_t{settings.channel0Second} << 8 |
           uint32_t{settings.channel1First} << 16 | uint32_t{settings.channel1Second} << 24;
}

} // namespace zqheronktypes

#endif
