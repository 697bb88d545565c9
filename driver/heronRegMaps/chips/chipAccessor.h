// What a chip register map reaches its chip through. The chip bus binds one accessor per chip: an
// SPI chip select with its address shift, or the DAC's command accessor in front of one. A chip
// map is built over a tChipAccessor; the map calls it through the register accessor interface.
#ifndef HERONREGMAPS_CHIPS_CHIPACCESSOR_H
#define HERONREGMAPS_CHIPS_CHIPACCESSOR_H

#include <stdint.h>

#include "heronRegMaps/mechanism/registerAccessor.h"
#include "zqveld/quarks/status.h"

namespace heronRegMaps {

class tChipAccessor : public bex::tRegisterAccessor {
public:
    // address is the map's record address; what the chip receives for it is the accessor's
    // business. Both do nothing when the status already holds an error and record a failure on
    // it; the value a failed read returns is not the chip's.
    virtual uint32_t read(uint32_t address, nZQVELDS100::tStatus& status) = 0;
    virtual void write(uint32_t address, uint32_t value, nZQVELDS100::tStatus& status) = 0;

    // Chip registers are cached in 32 bits; the 64-bit accesses stay refused.
    uint32_t read32(uint32_t offset, nZQVELDS100::tStatus& status) final
    {
        return read(offset, status);
    }
    void write32(uint32_t offset, uint32_t value, nZQVELDS100::tStatus& status) final
    {
        write(offset, value, status);
    }

protected:
    ~tChipAccessor() = default;
};

} // namespace heronRegMaps

#endif
