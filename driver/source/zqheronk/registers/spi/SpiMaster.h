// The CPLD's SPI engine, one transfer at a time, through four registers of the CPLD map: read
// data, write data, chip address and control/status. The transfer state lives in those
// registers' cached copies, so an unchanged address or data word is not written again.
#ifndef ZQHERONK_REGISTERS_SPI_SPIMASTER_H
#define ZQHERONK_REGISTERS_SPI_SPIMASTER_H

#include <stdint.h>

#include "heronRegMaps/board/HeronAfeCpldRegMap.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class SpiMaster {
public:
    static constexpr uint32_t kReadyLimitMs = 1000;

    explicit SpiMaster(heronRegMaps::tHeronAfeCpldRegMap& map);
    SpiMaster(const SpiMaster&) = delete;
    SpiMaster& operator=(const SpiMaster&) = delete;

    // After a failure the result is the last word read successfully.
    uint32_t read(uint32_t chipSelect, uint32_t address, nZQVELDS100::tStatus& status);
    void write(uint32_t chipSelect, uint32_t address, uint32_t value, nZQVELDS100::tStatus& status);
    // Waits up to 1000 ms for ready or error; either error or the time-out gives -52018. With
    // clearError an error the engine showed is cleared (a time-out is not).
    void waitUntilReady(bool clearError, nZQVELDS100::tStatus& status);

private:
    void start(uint32_t chipSelect, uint8_t operation, nZQVELDS100::tStatus& status);

    heronRegMaps::tHeronAfeCpldRegMap::tReg0x200& readData_;
    heronRegMaps::tHeronAfeCpldRegMap::tSpiWriteDataReg& writeData_;
    heronRegMaps::tHeronAfeCpldRegMap::tSpiAddressReg& address_;
    heronRegMaps::tHeronAfeCpldRegMap::tSpiControlStatus& control_;
};

} // namespace zqheronk

#endif
