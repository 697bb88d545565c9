/*
 * Shifts a chip map's record address into the chip's own register address and passes the access to
 * the CPLD object with the stored chip select.
 */
#include "source/zqheronk/registers/spi/SpiRegisterAccessor.h"

#include "source/zqheronk/heronPrimitives/HeronCpld.h"

namespace zqheronk {

uint32_t SpiRegisterAccessor::read(uint32_t address, nZQVELDS100::tStatus& status)
{
    return cpld_->spiRead(chipSelect_, chipAddress(address), status);
}

void SpiRegisterAccessor::write(uint32_t address, uint32_t value, nZQVELDS100::tStatus& status)
{
    cpld_->spiWrite(chipSelect_, chipAddress(address), value, status);
}

} // namespace zqheronk
