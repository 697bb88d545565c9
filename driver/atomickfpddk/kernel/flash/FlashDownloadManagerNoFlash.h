// The flash download manager of a board whose FPGA the kit never loads from flash: every
// operation is not supported (-63193).
#ifndef ZQKFP_FLASH_DOWNLOAD_MANAGER_NO_FLASH_H
#define ZQKFP_FLASH_DOWNLOAD_MANAGER_NO_FLASH_H

#include <stdint.h>

#include "atomickfpddk/kernel/shared/KitStatus.h"
#include "zqveld/quarks/status.h"

namespace zqkfp {

class FlashDownloadManagerNoFlash {
public:
    virtual ~FlashDownloadManagerNoFlash();
    virtual void downloadToFlash(const uint8_t* data, uint32_t size, nZQVELDS100::tStatus& status);
    virtual void setFlashAutoloadMode(uint32_t mode, nZQVELDS100::tStatus& status);
    // 0xFFFFFFFF.
    virtual uint32_t getFlashAutoloadMode(nZQVELDS100::tStatus& status);
    virtual void clearFlash(nZQVELDS100::tStatus& status);
    virtual void clearFirstSector(nZQVELDS100::tStatus& status);
};

} // namespace zqkfp

#endif
