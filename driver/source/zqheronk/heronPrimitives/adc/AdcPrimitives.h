// The two ADC chips: the ADC08D1520 (models 7Z11 and 7Z13) and the ADC08D500 (model 7Z10), and
// the factory that picks one by the PCI subsystem ID.
#ifndef ZQHERONK_HERONPRIMITIVES_ADC_ADCPRIMITIVES_H
#define ZQHERONK_HERONPRIMITIVES_ADC_ADCPRIMITIVES_H

#include <stdint.h>

#include "heronRegMaps/chips/Adc08D1520RegMap.h"
#include "heronRegMaps/chips/Adc08D500RegMap.h"
#include "source/zqheronk/heronPrimitives/adc/AdcPrimitive.h"

namespace zqheronk {

class HeronDeviceRegisters;

// Mode and flag both in register 0x9 (bits 12 and 13): one transfer.
class AdcPrimitive1520 final : public AdcPrimitive {
public:
    AdcPrimitive1520(heronRegMaps::tAdc08D1520RegMap* chipMap, heronRegMaps::tHeronRegMap* boardMap,
                     heronRegMaps::tHeronAfeCpldRegMap* cpldMap,
                     heronRegMaps::tAuxInterfaceRegMap* auxMap)
        : AdcPrimitive(boardMap, cpldMap, auxMap), chipMap_(chipMap)
    {
    }

    void initializeChip(nZQVELDS100::tStatus& status) override;
    void setMode(bool modeIsOne, uint8_t flag, nZQVELDS100::tStatus& status) override;
    void programCoreSettings(const zqheronktypes::AdcCoreSettings& core0,
                             const zqheronktypes::AdcCoreSettings& core1,
                             nZQVELDS100::tStatus& status) override;

private:
    heronRegMaps::tAdc08D1520RegMap* chipMap_; // not owned
};

// Mode in register 0xE bit 15, then the flag in register 0xD bit 15: two transfers.
class AdcPrimitive500 final : public AdcPrimitive {
public:
    AdcPrimitive500(heronRegMaps::tAdc08D500RegMap* chipMap, heronRegMaps::tHeronRegMap* boardMap,
                    heronRegMaps::tHeronAfeCpldRegMap* cpldMap,
                    heronRegMaps::tAuxInterfaceRegMap* auxMap)
        : AdcPrimitive(boardMap, cpldMap, auxMap), chipMap_(chipMap)
    {
    }

    void initializeChip(nZQVELDS100::tStatus& status) override;
    void setMode(bool modeIsOne, uint8_t flag, nZQVELDS100::tStatus& status) override;
    void programCoreSettings(const zqheronktypes::AdcCoreSettings& core0,
                             const zqheronktypes::AdcCoreSettings& core1,
                             nZQVELDS100::tStatus& status) override;

private:
    heronRegMaps::tAdc08D500RegMap* chipMap_; // not owned
};

class AdcPrimitiveFactory {
public:
    // The caller owns the result; null (and -52003 for an unknown ID) when nothing was built.
    static AdcPrimitive* create(HeronDeviceRegisters& registers,
                                heronRegMaps::tHeronRegMap* boardMap,
                                heronRegMaps::tHeronAfeCpldRegMap* cpldMap,
                                heronRegMaps::tAuxInterfaceRegMap* auxMap, uint16_t subsystemId,
                                nZQVELDS100::tStatus& status);
};

} // namespace zqheronk

#endif
