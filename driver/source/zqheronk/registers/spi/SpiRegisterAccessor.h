// One external chip on the CPLD's SPI engine: its chip select, and how far the chip map's record
// addresses are shifted right to give the chip's register address. The chip maps call it for
// every chip register access.
#ifndef ZQHERONK_REGISTERS_SPI_SPIREGISTERACCESSOR_H
#define ZQHERONK_REGISTERS_SPI_SPIREGISTERACCESSOR_H

#include <stdint.h>

#include "heronRegMaps/chips/chipAccessor.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class HeronCpld;

class SpiRegisterAccessor final : public heronRegMaps::tChipAccessor {
public:
    SpiRegisterAccessor(HeronCpld* cpld, uint32_t chipSelect, uint8_t addressShift)
        : cpld_(cpld), chipSelect_(chipSelect), addressShift_(addressShift)
    {
    }
    SpiRegisterAccessor(const SpiRegisterAccessor&) = default;
    SpiRegisterAccessor& operator=(const SpiRegisterAccessor&) = default;
    ~SpiRegisterAccessor() = default;

    uint32_t read(uint32_t address, nZQVELDS100::tStatus& status) override;
    void write(uint32_t address, uint32_t value, nZQVELDS100::tStatus& status) override;

    uint32_t chipSelect() const { return chipSelect_; }

private:
    uint32_t chipAddress(uint32_t address) const { return address >> (addressShift_ % 32); }

    HeronCpld* cpld_; // not owned
    uint32_t chipSelect_;
    uint8_t addressShift_;
};

} // namespace zqheronk

#endif
