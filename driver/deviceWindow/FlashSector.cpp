/*
 * Keeps two RAM copies of one flash sector and decides when the flash must be written. Reads and
 * writes touch only the working copy; flush moves a changed range into the device copy and hands
 * that copy whole to the controller, while refresh brings the flash's bytes back the other way.
 * The class takes no lock, so its owner must serialise the calls. An operation does nothing once
 * the status has failed, which lets the combined operations chain two steps without a test between
 * them.
 */
#include "deviceWindow/FlashSector.h"

#include "tok.h"

namespace devicewindow {

namespace {

constexpr const char kSourceFile[] = "FlashSector";

// The line comes from the caller because __LINE__ used in here would name this helper, not the
// place that failed.
void fail(nZQVELDS100::tStatus& status, int64_t code, uint64_t line)
{
    status.setCode(code, nZQVELD000::kComponentName, kSourceFile, line);
}

uint8_t* allocateZeroed(uint64_t size, nZQVELDS100::tStatus& status)
{
    uint8_t* bytes = static_cast<uint8_t*>(nZQTOK100_malloc(size));
    if (bytes == nullptr) {
        fail(status, nZQVELD000::kStatusMemoryFull, __LINE__);
        return nullptr;
    }
    nZQTOK240_memSet(bytes, 0, size);
    return bytes;
}

bool differ(const uint8_t* a, const uint8_t* b, uint64_t size)
{
    for (uint64_t i = 0; i < size; ++i) {
        if (a[i] != b[i]) {
            return true;
        }
    }
    return false;
}

} // namespace

FlashSector::FlashSector(uint64_t sectorOffset, FlashController& controller,
                         nZQVELDS100::tStatus& status)
    : controller_(controller), sectorOffset_(sectorOffset), working_(nullptr), device_(nullptr),
      unwritten_(false)
{
    if (status.isFatal()) {
        return;
    }
    uint64_t size = controller_.getSectorSize();
    working_ = allocateZeroed(size, status);
    device_ = allocateZeroed(size, status);
    if (status.isFatal()) {
        return;
    }
    // The working copy is filled only after a successful read, so a new sector starts with two
    // equal copies and nothing to flush.
    controller_.readSector(sectorOffset_, device_, status);
    if (status.isNotFatal()) {
        nZQTOK180_memCpy(working_, device_, size);
    }
}

FlashSector::~FlashSector()
{
    nZQTOK100_free(working_);
    nZQTOK100_free(device_);
}

uint64_t FlashSector::getSize() const
{
    return controller_.getSectorSize();
}

void FlashSector::checkRange(uint64_t offset, uint64_t size, nZQVELDS100::tStatus& status) const
{
    if (status.isNotFatal() && !rangeFits(offset, size, getSize())) {
        fail(status, kStatusFlashRange, __LINE__);
    }
}

void FlashSector::read(uint64_t offset, uint64_t size, uint8_t* buffer,
                       nZQVELDS100::tStatus& status)
{
    checkRange(offset, size, status);
    // A null buffer is refused even for a size of 0; only the copy itself is skipped for an empty
    // range.
    if (status.isNotFatal() && buffer == nullptr) {
        fail(status, kStatusNullBuffer, __LINE__);
    }
    if (status.isNotFatal() && size != 0) {
        nZQTOK180_memCpy(buffer, working_ + offset, size);
    }
}

void FlashSector::write(const uint8_t* buffer, uint64_t offset, uint64_t size,
                        nZQVELDS100::tStatus& status)
{
    checkRange(offset, size, status);
    if (status.isNotFatal() && buffer == nullptr) {
        fail(status, kStatusNullBuffer, __LINE__);
    }
    if (status.isNotFatal() && size != 0) {
        nZQTOK180_memCpy(working_ + offset, buffer, size);
    }
}

void FlashSector::flush(uint64_t offset, uint64_t size, bool force, nZQVELDS100::tStatus& status)
{
    checkRange(offset, size, status);
    if (status.isFatal()) {
        return;
    }
    // Only the given range is compared and taken over. After writes to bytes 0-15 and 100-115,
    // flush(0, 16) sends a sector with the new bytes at 0-15 and the old ones at 100-115; the
    // latter still differ from the device copy, so a later flush of that range writes them.
    bool changed = differ(working_ + offset, device_ + offset, size);
    // After a failed write the copies already agree in the flushed range, so the comparison alone
    // would report no change and the retry would be lost.
    if (!changed && !force && !unwritten_) {
        return;
    }
    if (changed) {
        nZQTOK180_memCpy(device_ + offset, working_ + offset, size);
    }
    // Until a write succeeds the flash may hold an erased or partly programmed sector, so every
    // later flush of the sector writes it again.
    unwritten_ = true;
    controller_.writeSector(sectorOffset_, device_, status);
    if (status.isNotFatal()) {
        unwritten_ = false;
    }
}

uint8_t* FlashSector::load(nZQVELDS100::tStatus& status)
{
    uint8_t* fresh = allocateZeroed(getSize(), status);
    if (fresh == nullptr) {
        return nullptr;
    }
    controller_.readSector(sectorOffset_, fresh, status);
    if (status.isFatal()) {
        nZQTOK100_free(fresh);
        return nullptr;
    }
    // The caller owns the buffer from here and must free it or keep it as the device copy.
    return fresh;
}

void FlashSector::refresh(uint64_t offset, uint64_t size, nZQVELDS100::tStatus& status)
{
    checkRange(offset, size, status);
    if (status.isFatal()) {
        return;
    }
    // A failed read fills the rest of its buffer with zeros, which must never become the device
    // copy: a later flush would write them over the flash.
    uint8_t* fresh = load(status);
    if (fresh == nullptr) {
        return;
    }
    // The old copy is released only now that a complete replacement exists.
    nZQTOK100_free(device_);
    device_ = fresh;
    // The device copy is now what the flash really returned, so a failed write no longer needs
    // repeating. Unflushed working bytes outside the range still differ from it and remain for a
    // later flush.
    unwritten_ = false;
    if (size != 0) {
        nZQTOK180_memCpy(working_ + offset, device_ + offset, size);
    }
}

void FlashSector::readFromDevice(uint64_t offset, uint64_t size, uint8_t* buffer,
                                 nZQVELDS100::tStatus& status)
{
    // Unflushed writes in the range are lost here, because the working copy takes the flash's
    // bytes before it is read.
    refresh(offset, size, status);
    read(offset, size, buffer, status);
}

void FlashSector::writeToDevice(const uint8_t* buffer, uint64_t offset, uint64_t size, bool force,
                                nZQVELDS100::tStatus& status)
{
    // The bytes reach the flash only through the flush, which sends nothing if they equal the
    // device copy, unless it is forced or an earlier write failed.
    write(buffer, offset, size, status);
    flush(offset, size, force, status);
}

} // namespace devicewindow
