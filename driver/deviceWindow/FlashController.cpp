/*
 * Checks a flash's geometry once, at construction, and converts between byte offsets and sector
 * indexes. A rejected geometry is still stored, so the conversions guard against a zero sector
 * size themselves. Failures go into the caller's status, and the conversions then also return a
 * marker value.
 */
#include "deviceWindow/FlashController.h"

#include "deviceWindow/DeviceWindow.h"

namespace devicewindow {

namespace {

constexpr const char kSourceFile[] = "FlashController";
constexpr uint64_t kNoSector = 0xFFFFFFFF;

void fail(nZQVELDS100::tStatus& status, int64_t code, uint64_t line)
{
    status.setCode(code, nZQVELD000::kComponentName, kSourceFile, line);
}

bool isPowerOfTwo(uint64_t value)
{
    // Zero needs its own test because 0 & anything is 0. 4096 & 4095 is 0 and passes; 12 & 11 is 8
    // and fails.
    return value != 0 && (value & (value - 1)) == 0;
}

} // namespace

FlashController::FlashController(uint64_t size, uint64_t sectorSize, nZQVELDS100::tStatus& status)
    : size_(size), sectorSize_(sectorSize)
{
    if (status.isFatal()) {
        return;
    }
    if (!isPowerOfTwo(size)) {
        fail(status, kStatusFlashSizeNotPowerOfTwo, __LINE__);
    }
    if (!isPowerOfTwo(sectorSize)) {
        // Testing the sector size first keeps a zero out of the remainder below. When both sizes
        // are powers of two, the multiple test fails only for a sector larger than the flash, as
        // in 4096 % 8192 = 4096.
        fail(status, kStatusSectorSizeNotPowerOfTwo, __LINE__);
    } else if (size % sectorSize != 0) {
        fail(status, kStatusFlashSizeNotMultiple, __LINE__);
    }
}

FlashController::~FlashController() {}

uint64_t FlashController::getSize() const
{
    return size_;
}

uint64_t FlashController::getSectorSize() const
{
    return sectorSize_;
}

uint64_t FlashController::getNumberOfSectors() const
{
    return sectorSize_ != 0 ? size_ / sectorSize_ : 0;
}

uint64_t FlashController::getSectorIndex(uint64_t offset, nZQVELDS100::tStatus& status) const
{
    if (offset > size_ || sectorSize_ == 0) {
        fail(status, kStatusFlashRange, __LINE__);
        return kNoSector;
    }
    return offset / sectorSize_;
}

uint64_t FlashController::getSectorOffset(uint64_t index, nZQVELDS100::tStatus& status) const
{
    if (index >= getNumberOfSectors()) {
        fail(status, kStatusFlashRange, __LINE__);
        return kNoSector;
    }
    return index * sectorSize_;
}

void FlashController::checkSectorAligned(uint64_t offset, nZQVELDS100::tStatus& status) const
{
    if (status.isFatal()) {
        return;
    }
    // The remainder alone would accept the end of the flash: with 65536 bytes in sectors of 4096,
    // offset 65536 leaves no remainder, and only the range test refuses it.
    if (sectorSize_ == 0 || offset % sectorSize_ != 0 || !rangeFits(offset, sectorSize_, size_)) {
        fail(status, kStatusFlashRange, __LINE__);
    }
}

} // namespace devicewindow
