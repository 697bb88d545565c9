/*
 * Carries out the shared ADC steps on the registers of two chips and builds the variant that fits
 * the board. The base class decides when to program and in what order; the classes here only
 * choose registers and bits. Their core layouts match, while the mode and flag bits sit in
 * different places.
 */
#include "source/zqheronk/heronPrimitives/adc/AdcPrimitives.h"

#include "source/zqheronk/heronPrimitives/PrimitiveStatus.h"
#include "source/zqheronk/registers/HeronDeviceRegisters.h"
#include "zqveld/quarks/memory.h"

namespace zqheronk {

namespace {

using nZQVELDS100::tStatus;
using zqheronktypes::AdcCoreSettings;

constexpr const char kFactorySource[] = "zqheronk/heronPrimitives/adc/AdcPrimitiveFactory";

} // namespace

void AdcPrimitive1520::initializeChip(tStatus& status)
{
    _initializeChip(*chipMap_, status);
}

void AdcPrimitive1520::setMode(bool modeIsOne, uint8_t flag, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    auto& configuration = chipMap_->extendedConfiguration;
    // Both bits change in the cached copy before the single flush, so mode 1 with flag 0 arrives
    // as bit 12 set and bit 13 clear together.
    configuration.setBit12(modeIsOne);
    configuration.setBit13(flag != 0);
    configuration.flush(status, false);
}

void AdcPrimitive1520::programCoreSettings(const AdcCoreSettings& core0,
                                           const AdcCoreSettings& core1, tStatus& status)
{
    // The helper returns on a fatal status, so a failure on core 0 leaves core 1 unwritten. A full
    // scale of 421 lands in bits 15:7 as 0xD280.
    _programCoreSettings(chipMap_->channelOffset_0x2, chipMap_->channelFullScaleVoltageAdjust_0x3,
                         core0, status);
    _programCoreSettings(chipMap_->channelOffset_0xA, chipMap_->channelFullScaleVoltageAdjust_0xB,
                         core1, status);
}

void AdcPrimitive500::initializeChip(tStatus& status)
{
    _initializeChip(*chipMap_, status);
}

void AdcPrimitive500::setMode(bool modeIsOne, uint8_t flag, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    chipMap_->reg0xE.setBit15(modeIsOne);
    chipMap_->reg0xE.flush(status, false);
    // A failed mode write leaves the flag register alone. Commit then keeps no valid record, so
    // the next one writes both again.
    if (status.isFatal()) {
        return;
    }
    chipMap_->reg0xD.setBit15(flag != 0);
    chipMap_->reg0xD.flush(status, false);
}

void AdcPrimitive500::programCoreSettings(const AdcCoreSettings& core0,
                                          const AdcCoreSettings& core1, tStatus& status)
{
    _programCoreSettings(chipMap_->channelOffset_0x2, chipMap_->channelFullScaleVoltageAdjust_0x3,
                         core0, status);
    _programCoreSettings(chipMap_->channelOffset_0xA, chipMap_->channelFullScaleVoltageAdjust_0xB,
                         core1, status);
}

// The result keeps pointers into the register object and the three maps, so all of them must
// outlive it.
AdcPrimitive* AdcPrimitiveFactory::create(HeronDeviceRegisters& registers,
                                          heronRegMaps::tHeronRegMap* boardMap,
                                          heronRegMaps::tHeronAfeCpldRegMap* cpldMap,
                                          heronRegMaps::tAuxInterfaceRegMap* auxMap,
                                          uint16_t subsystemId, tStatus& status)
{
    if (status.isFatal()) {
        return nullptr;
    }
    AdcPrimitive* adc = nullptr;
    switch (subsystemId) {
    case 0x6C42: // 7Z10
        adc = new (status, 1)
            AdcPrimitive500(&registers.getAdc08D500RegMap(), boardMap, cpldMap, auxMap);
        break;
    case 0x6C41: // 7Z11
    case 0x6CD9: // 7Z13
        adc = new (status, 1)
            AdcPrimitive1520(&registers.getAdc08D1520RegMap(), boardMap, cpldMap, auxMap);
        break;
    default:
        reportAt(status, nZQVELD000::kStatusUnrecognised, kFactorySource, 49);
        return nullptr;
    }
    // The allocation was given the status, so a failure reported there ends here. Deleting null
    // does nothing, and the virtual destructor lets the base pointer release either chip class.
    if (status.isFatal()) {
        delete adc;
        return nullptr;
    }
    return adc;
}

} // namespace zqheronk
