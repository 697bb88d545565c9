// The module's 16 MiB calibration flash behind the FPGA's flash controller, as the flash window's
// sectors: a sector is read a word per command and written by one sector erase and a program
// command per word. Every command waits for the controller to be ready before and after it.
#ifndef ZQHERONK_HERONFLASHCONTROLLER_H
#define ZQHERONK_HERONFLASHCONTROLLER_H

#include <stdint.h>

#include "deviceWindow/FlashController.h"
#include "source/zqheronk/nonvolatileMemory/HeronFlashRegisters.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class HeronFlashController : public devicewindow::FlashController {
public:
    static constexpr uint64_t kFlashSize = 0x1000000;
    static constexpr uint64_t kSectorSize = 0x10000;

    // What the flash's status register reports.
    struct FlashStatus {
        bool busy;
        bool writeEnabled;
        bool eraseError;
        bool programError;
    };

    // The registers stay their owner's, who re-points them after an FPGA reload.
    HeronFlashController(HeronFlashRegisters* registers, nZQVELDS100::tStatus& status);
    ~HeronFlashController() override;

    // A failed read fills the rest of the sector with zeros.
    void readSector(uint64_t sectorOffset, uint8_t* destination,
                    nZQVELDS100::tStatus& status) override;
    // A failed write can leave the sector erased or partly programmed.
    void writeSector(uint64_t sectorOffset, const uint8_t* source,
                     nZQVELDS100::tStatus& status) override;

    // The steps, each doing nothing when the status already holds an error.
    void waitUntilReady(nZQVELDS100::tStatus& status);
    void issueCommand(uint16_t byteCount, uint8_t code, nZQVELDS100::tStatus& status);
    uint32_t readWord(uint32_t address, uint16_t byteCount, nZQVELDS100::tStatus& status);
    void writeEnable(nZQVELDS100::tStatus& status);
    FlashStatus readStatus(nZQVELDS100::tStatus& status);
    void checkStatus(nZQVELDS100::tStatus& status);
    void waitWhileBusy(nZQVELDS100::tStatus& status);
    void eraseSector(uint32_t address, nZQVELDS100::tStatus& status);
    void programWord(uint32_t address, uint16_t byteCount, uint32_t data,
                     nZQVELDS100::tStatus& status);

private:
    HeronFlashRegisters* registers_;
};

} // namespace zqheronk

#endif
