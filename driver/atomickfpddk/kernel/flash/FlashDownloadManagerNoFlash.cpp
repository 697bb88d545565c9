/*
 * Refuses each flash operation by setting the not-supported code on the caller's status, looking
 * at no argument and keeping no state. The methods do not call one another; each reports a source
 * place of its own, which tells the refusals apart although they share one code.
 */
#include "atomickfpddk/kernel/flash/FlashDownloadManagerNoFlash.h"

namespace zqkfp {

using nZQVELDS100::tSourcePlace;
using nZQVELDS100::tStatus;

namespace {

constexpr const char kSource[] = "kernel/flash/FlashDownloadManagerNoFlash";
constexpr tSourcePlace kDownloadRefused{kSource, 21};
constexpr tSourcePlace kSetAutoloadRefused{kSource, 27};
constexpr tSourcePlace kGetAutoloadRefused{kSource, 32};
constexpr tSourcePlace kClearRefused{kSource, 38};
constexpr tSourcePlace kClearFirstSectorRefused{kSource, 43};

} // namespace

FlashDownloadManagerNoFlash::~FlashDownloadManagerNoFlash() = default;

void FlashDownloadManagerNoFlash::downloadToFlash(const uint8_t*, uint32_t, tStatus& status)
{
    ZQ_SET_CODE_AT(status, kStatusKitNotSupported, kDownloadRefused);
}

void FlashDownloadManagerNoFlash::setFlashAutoloadMode(uint32_t, tStatus& status)
{
    ZQ_SET_CODE_AT(status, kStatusKitNotSupported, kSetAutoloadRefused);
}

uint32_t FlashDownloadManagerNoFlash::getFlashAutoloadMode(tStatus& status)
{
    ZQ_SET_CODE_AT(status, kStatusKitNotSupported, kGetAutoloadRefused);
    // A value has to be returned, so all bits set stands for no mode. Fpga::getFlashAutoloadMode
    // gives the same value when it is called on a failed status, so callers should test the status
    // first.
    return 0xFFFFFFFF;
}

void FlashDownloadManagerNoFlash::clearFlash(tStatus& status)
{
    ZQ_SET_CODE_AT(status, kStatusKitNotSupported, kClearRefused);
}

void FlashDownloadManagerNoFlash::clearFirstSector(tStatus& status)
{
    ZQ_SET_CODE_AT(status, kStatusKitNotSupported, kClearFirstSectorRefused);
}

} // namespace zqkfp
