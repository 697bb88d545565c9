#include "atomickfpddk/kernel/flash/FlashDownloadManagerNoFlash.h"

namespace zqkfp {

using nZQVELDS100::tStatus;

FlashDownloadManagerNoFlash::~FlashDownloadManagerNoFlash() = default;

void FlashDownloadManagerNoFlash::downloadToFlash(const uint8_t*, uint32_t, tStatus& status)
{
    ZQ_SET_CODE(status, kStatusKitNotSupported);
}

void FlashDownloadManagerNoFlash::setFlashAutoloadMode(uint32_t, tStatus& status)
{
    ZQ_SET_CODE(status, kStatusKitNotSupported);
}

uint32_t FlashDownloadManagerNoFlash::getFlashAutoloadMode(tStatus& status)
{
    ZQ_SET_CODE(status, kStatusKitNotSupported);
    return 0xFFFFFFFF;
}

void FlashDownloadManagerNoFlash::clearFlash(tStatus& status)
{
    ZQ_SET_CODE(status, kStatusKitNotSupported);
}

void FlashDownloadManagerNoFlash::clearFirstSector(tStatus& status)
{
    ZQ_SET_CODE(status, kStatusKitNotSupported);
}

} // namespace zqkfp
