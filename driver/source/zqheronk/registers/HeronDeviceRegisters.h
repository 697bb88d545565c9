// The device's register-map dispatcher: the registry through which user space reaches every
// register map by name. It owns the seven chip maps with their accessors on the CPLD's chip bus,
// and the FPGA and CPLD objects register their board maps into it.
#ifndef ZQHERONK_REGISTERS_HERONDEVICEREGISTERS_H
#define ZQHERONK_REGISTERS_HERONDEVICEREGISTERS_H

#include "bexki/bexDispatcher.h"
#include "heronRegMaps/chips/Ad5686RegMap.h"
#include "heronRegMaps/chips/Adc08D1520RegMap.h"
#include "heronRegMaps/chips/Adc08D500RegMap.h"
#include "heronRegMaps/chips/KestrelRegMap.h"
#include "heronRegMaps/chips/Lmk04828RegMap.h"
#include "source/zqheronk/registers/ad5686/AD5686MemoryAccessor.h"
#include "source/zqheronk/registers/spi/SpiRegisterAccessor.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class HeronCpld;
class HeronFpga;

class HeronDeviceRegisters : public bexki::BEXDispatcher {
public:
    // Chip selects of the chip bus.
    enum : uint32_t {
        kAdcSelect = 0,
        kClockChipSelect = 1,
        kDac0Select = 2,
        kDac1Select = 3,
        kFrontEnd0Select = 4,
        kFrontEnd1Select = 5,
    };

    // The chip maps start in their reset state (no chip is touched); then the FPGA's, the
    // CPLD's and the chip maps are registered, in that order. Both objects must outlive this one.
    HeronDeviceRegisters(HeronFpga* fpga, HeronCpld* cpld, nZQVELDS100::tStatus& status);
    // Takes every name of its own out (a missing one does not stop the teardown); whatever is
    // still registered then goes with the registry.
    ~HeronDeviceRegisters() override;
    HeronDeviceRegisters(const HeronDeviceRegisters&) = delete;
    HeronDeviceRegisters& operator=(const HeronDeviceRegisters&) = delete;

    // After a download: the board map names move to the new FPGA object's maps (and to the end
    // of the list). A missing name fails it, and the new maps are then not registered.
    void rebindFpga(HeronFpga* fpga, nZQVELDS100::tStatus& status);

    // The current FPGA object's personality maps, when it has a personality object. The
    // removal runs whatever the status holds, merging its own outcome into it.
    void registerWQFpgaRegMaps(nZQVELDS100::tStatus& status);
    void unregisterWQFpgaRegMaps(nZQVELDS100::tStatus& status);

    heronRegMaps::tLmk04828RegMap& getLmk04828RegMap() { return lmk_; }
    heronRegMaps::tKestrelRegMap& getKestrelRegMap0() { return kestrel0_; }
    heronRegMaps::tKestrelRegMap& getKestrelRegMap1() { return kestrel1_; }
    heronRegMaps::tAdc08D1520RegMap& getAdc08D1520RegMap() { return adc1520_; }
    heronRegMaps::tAdc08D500RegMap& getAdc08D500RegMap() { return adc500_; }
    heronRegMaps::tAd5686RegMap& getAd5686RegMap0() { return dac0_; }
    heronRegMaps::tAd5686RegMap& getAd5686RegMap1() { return dac1_; }

private:
    HeronFpga* fpga_; // not owned
    HeronCpld* cpld_; // not owned
    SpiRegisterAccessor lmkAccessor_;
    SpiRegisterAccessor kestrel0Accessor_;
    SpiRegisterAccessor kestrel1Accessor_;
    SpiRegisterAccessor adc1520Accessor_;
    SpiRegisterAccessor adc500Accessor_;
    AD5686MemoryAccessor dac0Accessor_;
    AD5686MemoryAccessor dac1Accessor_;
    heronRegMaps::tLmk04828RegMap lmk_;
    heronRegMaps::tKestrelRegMap kestrel0_;
    heronRegMaps::tKestrelRegMap kestrel1_;
    heronRegMaps::tAdc08D1520RegMap adc1520_;
    heronRegMaps::tAdc08D500RegMap adc500_;
    heronRegMaps::tAd5686RegMap dac0_;
    heronRegMaps::tAd5686RegMap dac1_;
};

} // namespace zqheronk

#endif
