// The ADC settings as deployAdcSettings carries them in and readAdcSettings out.
#ifndef ZQHERONK_HERONPRIMITIVES_ADC_ADCSETTINGS_H
#define ZQHERONK_HERONPRIMITIVES_ADC_ADCSETTINGS_H

#include <stdint.h>

namespace zqheronktypes {

struct AdcCoreSettings {
    uint8_t offset;         // bits 15:8 of the core's offset register
    uint8_t offsetNegative; // 1: negative; anything else: positive
    uint16_t fullScale;     // 0 to 511, bits 15:7 of the core's full-scale register
};
static_assert(sizeof(AdcCoreSettings) == 4, "ADC core record");

struct AdcSettings {
    uint16_t mode; // 0 or 1
    uint16_t flag; // 0 off, anything else on
    AdcCoreSettings core0;
    AdcCoreSettings core1;
};
static_assert(sizeof(AdcSettings) == 12, "ADC settings record");

} // namespace zqheronktypes

#endif
