// The FPGA as a board component, whatever personality it runs: its board registers and the
// controller of its configuration flash, the proof that it is the expected FPGA in a revision
// this driver works with, and the PXI trigger block.
#ifndef ZQHERONK_HERONPRIMITIVES_HERONFPGA_H
#define ZQHERONK_HERONPRIMITIVES_HERONFPGA_H

#include <stdint.h>

#include "bexki/bexDispatcher.h"
#include "heronRegMaps/board/HeronRegMap.h"
#include "heronRegMaps/board/S25FlashRegMap.h"
#include "heronRegMaps/mechanism/registerAccessor.h"
#include "source/zqheronk/heronPrimitives/HeronRegisterSpaces.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class HeronWQFpga;
class SettlingTimer;

class HeronFpga {
public:
    static constexpr uint32_t kSignature = 0xAFFEC7ED;
    // This driver's revision window, as BCD date codes YYMMDDHH.
    static constexpr uint32_t kDriverRevision = 0x18082112;
    static constexpr uint32_t kOldestSupportedRevision = 0x18061116;
    static constexpr uint8_t kPxiTriggerBlockId = 0xEA;
    static constexpr uint32_t kPxiIdleLimitMs = 1000;

    // Builds both maps over the FPGA's entries, then checks the identity on the status.
    HeronFpga(const FpgaRegisterSpace& space, const uint64_t* fpgaWindow,
              nZQVELDS100::tStatus& status);
    // Destroys the personality object with it.
    ~HeronFpga();
    HeronFpga(const HeronFpga&) = delete;
    HeronFpga& operator=(const HeronFpga&) = delete;

    heronRegMaps::tHeronRegMap& getRegMap() { return regMap_; }
    heronRegMaps::tS25FlashRegMap& getS25FlashRegMap() { return flashRegMap_; }
    // The address of the FPGA window's kernel address, for the personality built on it.
    const uint64_t* getFpgaWindowAccessor() const { return fpgaWindow_; }

    void registerRegMaps(bexki::BEXDispatcher& dispatcher, nZQVELDS100::tStatus& status);
    // Both removals run whatever the status holds, each on its own status merged into it.
    void unregisterRegMaps(bexki::BEXDispatcher& dispatcher, nZQVELDS100::tStatus& status);

    // The personality object: replaced by a new one over the register port's window, which is
    // kept only when its creation left no error in the status.
    void createWQFpga(uint64_t registerPortAddress, SettlingTimer* settlingTimer,
                      nZQVELDS100::tStatus& status);
    // -52006 when there is none.
    HeronWQFpga* getWQFpga(nZQVELDS100::tStatus& status) const;
    // The personality's maps, when there is a personality object (the removal whatever the
    // status holds, as for the board maps).
    void registerWQFpgaMaps(bexki::BEXDispatcher& dispatcher, nZQVELDS100::tStatus& status);
    void unregisterWQFpgaMaps(bexki::BEXDispatcher& dispatcher, nZQVELDS100::tStatus& status);

    void initializePxiTriggerBlock(nZQVELDS100::tStatus& status);
    void enablePxiTriggerBlock(nZQVELDS100::tStatus& status);
    void disablePxiTriggerBlock(nZQVELDS100::tStatus& status);
    void disablePxiTriggerBlockIfPresent(nZQVELDS100::tStatus& status);
    void waitForPxiTriggerIdle(nZQVELDS100::tStatus& status);
    bool isPxiTriggerBlockPresent() const { return pxiPresent_ != 0; }

private:
    void checkIdentity(nZQVELDS100::tStatus& status);

    const uint64_t* fpgaWindow_;
    bex::tMemoryMappedAccessor boardAccessor_;
    bex::tMemoryMappedAccessor flashAccessor_;
    heronRegMaps::tHeronRegMap regMap_;
    heronRegMaps::tS25FlashRegMap flashRegMap_;
    uint8_t pxiPresent_;
    HeronWQFpga* wqFpga_ = nullptr; // owned
};

} // namespace zqheronk

#endif
