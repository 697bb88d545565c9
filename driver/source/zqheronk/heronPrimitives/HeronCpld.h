// The front-end CPLD: its auxiliary interface and register file, the SPI engine to the module's
// chips, and the proof that it is the expected CPLD in a revision this driver works with.
#ifndef ZQHERONK_HERONPRIMITIVES_HERONCPLD_H
#define ZQHERONK_HERONPRIMITIVES_HERONCPLD_H

#include <stdint.h>

#include "bexki/bexDispatcher.h"
#include "heronRegMaps/board/AuxInterfaceRegMap.h"
#include "heronRegMaps/board/HeronAfeCpldRegMap.h"
#include "heronRegMaps/mechanism/registerAccessor.h"
#include "source/zqheronk/heronPrimitives/HeronRegisterSpaces.h"
#include "source/zqheronk/registers/spi/SpiMaster.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class HeronCpld {
public:
    static constexpr uint32_t kSignature = 0xF0015AFE;
    // This driver's revision window, as BCD date codes YYMMDDHH.
    static constexpr uint32_t kDriverRevision = 0x18071018;
    static constexpr uint32_t kOldestSupportedRevision = 0x18020811;

    // Builds both maps and the SPI engine; no register access.
    explicit HeronCpld(const CpldRegisterSpace& space);
    HeronCpld(const HeronCpld&) = delete;
    HeronCpld& operator=(const HeronCpld&) = delete;

    heronRegMaps::tAuxInterfaceRegMap& getAuxInterfaceRegMap() { return auxRegMap_; }
    heronRegMaps::tHeronAfeCpldRegMap& getAfeCpldRegMap() { return cpldRegMap_; }

    uint32_t spiRead(uint32_t chipSelect, uint32_t address, nZQVELDS100::tStatus& status)
    {
        return spi_.read(chipSelect, address, status);
    }
    void spiWrite(uint32_t chipSelect, uint32_t address, uint32_t value,
                  nZQVELDS100::tStatus& status)
    {
        spi_.write(chipSelect, address, value, status);
    }

    void strobeAuxInterface(nZQVELDS100::tStatus& status);
    void checkIdentity(nZQVELDS100::tStatus& status);
    // The revision's BCD date (the year with 0x2000 added); from the cached copy when the
    // status holds an error. The outputs are always written.
    void readRevisionDate(uint16_t& year, uint8_t& month, uint8_t& day, uint8_t& hour,
                          nZQVELDS100::tStatus& status);

    void registerRegMaps(bexki::BEXDispatcher& dispatcher, nZQVELDS100::tStatus& status);
    // Both removals run whatever the status holds, each on its own status merged into it.
    void unregisterRegMaps(bexki::BEXDispatcher& dispatcher, nZQVELDS100::tStatus& status);

private:
    bex::tMemoryMappedAccessor auxAccessor_;
    bex::tMemoryMappedAccessor cpldAccessor_;
    heronRegMaps::tAuxInterfaceRegMap auxRegMap_;
    heronRegMaps::tHeronAfeCpldRegMap cpldRegMap_;
    SpiMaster spi_;
};

} // namespace zqheronk

#endif
