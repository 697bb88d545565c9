/*
 * Builds the seven chip maps over accessors that share the CPLD object, and registers them after
 * the FPGA and CPLD objects have added their board maps. Replacing the FPGA object moves only that
 * object's names; the CPLD and chip maps stay registered. The personality maps come and go
 * separately, through whichever FPGA object is current.
 */
#include "source/zqheronk/registers/HeronDeviceRegisters.h"

#include "source/zqheronk/heronPrimitives/HeronCpld.h"
#include "source/zqheronk/heronPrimitives/HeronFpga.h"
#include "source/zqheronk/heronPrimitives/RegMapRegistration.h"

namespace zqheronk {

namespace {

using nZQVELDS100::tStatus;

// The constructor pairs these names with the maps by index and the destructor removes by the same
// list, so a new entry needs its map at the same position.
constexpr const char* const kChipMapNames[] = {
    "Lmk04828RegMap",  "KestrelRegMap_Ch0", "KestrelRegMap_Ch1", "Adc08D1520RegMap",
    "Adc08D500RegMap", "Ad5686RegMap0",     "Ad5686RegMap1",
};

} // namespace

// A shift of 2 turns record address 0x10 into chip address 4. The two ADC maps share one chip
// select and pass addresses unshifted.
HeronDeviceRegisters::HeronDeviceRegisters(HeronFpga* fpga, HeronCpld* cpld, tStatus& status)
    : fpga_(fpga), cpld_(cpld), lmkAccessor_(cpld, kClockChipSelect, 2),
      kestrel0Accessor_(cpld, kFrontEnd0Select, 2), kestrel1Accessor_(cpld, kFrontEnd1Select, 2),
      adc1520Accessor_(cpld, kAdcSelect, 0), adc500Accessor_(cpld, kAdcSelect, 0),
      dac0Accessor_(cpld, kDac0Select), dac1Accessor_(cpld, kDac1Select), lmk_(&lmkAccessor_),
      kestrel0_(&kestrel0Accessor_), kestrel1_(&kestrel1Accessor_), adc1520_(&adc1520Accessor_),
      adc500_(&adc500Accessor_), dac0_(&dac0Accessor_), dac1_(&dac1Accessor_)
{
    if (status.isFatal()) {
        return;
    }
    fpga_->registerRegMaps(*this, status);
    cpld_->registerRegMaps(*this, status);
    const NamedRegMap chipMaps[] = {
        {kChipMapNames[0], &lmk_},      {kChipMapNames[1], &kestrel0_},
        {kChipMapNames[2], &kestrel1_}, {kChipMapNames[3], &adc1520_},
        {kChipMapNames[4], &adc500_},   {kChipMapNames[5], &dac0_},
        {kChipMapNames[6], &dac1_},
    };
    registerRegMaps(*this, chipMaps, status);
}

HeronDeviceRegisters::~HeronDeviceRegisters()
{
    // Nothing of the teardown's outcome reaches anybody.
    tStatus local;
    // These run in the destructor's body, while the chip maps, being members, still exist.
    fpga_->unregisterRegMaps(*this, local);
    cpld_->unregisterRegMaps(*this, local);
    unregisterRegMaps(*this, kChipMapNames, local);
}

void HeronDeviceRegisters::rebindFpga(HeronFpga* fpga, tStatus& status)
{
    // The pointer changes even when the status already holds an error, so later calls and the
    // destructor use the new object.
    fpga_ = fpga;
    if (status.isFatal()) {
        return;
    }
    // The names still reach the maps of the object that was replaced.
    fpga_->unregisterRegMaps(*this, status);
    fpga_->registerRegMaps(*this, status);
}

void HeronDeviceRegisters::registerWQFpgaRegMaps(tStatus& status)
{
    if (status.isNotFatal()) {
        fpga_->registerWQFpgaMaps(*this, status);
    }
}

// Runs whatever the status holds: no name may outlive the maps of a personality about to go.
void HeronDeviceRegisters::unregisterWQFpgaRegMaps(tStatus& status)
{
    fpga_->unregisterWQFpgaMaps(*this, status);
}

} // namespace zqheronk
