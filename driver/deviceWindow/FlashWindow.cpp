/*
 * Serves byte ranges of a flash from sector objects that are created on first use. The locking
 * methods take the mutex and call their unlocked counterparts, which all go through walk; it cuts
 * the range at sector boundaries and gets each sector it needs from sectorAt. The mutex guards the
 * sector table and the cached copies, while the geometry is asked of the controller without it.
 * Written bytes stay in the cache until a flush covers them, and the destructor writes nothing
 * back, so callers must flush first.
 */
#include "deviceWindow/FlashWindow.h"

#include "tok.h"
#include "zqveld/quarks/memory.h"

namespace devicewindow {

namespace {

constexpr const char kSourceFile[] = "FlashWindow";

void fail(nZQVELDS100::tStatus& status, int64_t code, uint64_t line)
{
    status.setCode(code, nZQVELD000::kComponentName, kSourceFile, line);
}

} // namespace

FlashWindow::FlashWindow(FlashController& controller, nZQVELDS100::tStatus& status)
    : controller_(controller), sectors_(nullptr), sectorCount_(0), mutex_(status)
{
    if (status.isFatal()) {
        return;
    }
    uint64_t sectorSize = controller_.getSectorSize();
    if (sectorSize == 0 || controller_.getSize() % sectorSize != 0) {
        fail(status, kStatusFlashSizeNotMultiple, __LINE__);
        return;
    }
    uint64_t count = controller_.getNumberOfSectors();
    // Without this bound the byte count below could wrap, giving a table too small for the loop
    // that clears it.
    if (count > UINT64_MAX / sizeof(FlashSector*)) {
        fail(status, nZQVELD000::kStatusMemoryFull, __LINE__);
        return;
    }
    sectors_ = static_cast<FlashSector**>(nZQTOK100_malloc(count * sizeof(FlashSector*)));
    if (sectors_ == nullptr) {
        fail(status, nZQVELD000::kStatusMemoryFull, __LINE__);
        return;
    }
    for (uint64_t i = 0; i < count; ++i) {
        sectors_[i] = nullptr;
    }
    // Set last, when every slot is null. After an early return the count is still 0, so the
    // destructor deletes no sectors and sectorAt refuses every index.
    sectorCount_ = count;
}

FlashWindow::~FlashWindow()
{
    for (uint64_t i = 0; i < sectorCount_; ++i) {
        delete sectors_[i];
    }
    nZQTOK100_free(sectors_);
}

uint64_t FlashWindow::getSize() const
{
    return controller_.getSize();
}

// Needs no mutex, since it consults only the controller's size and not the cache; writeToDevice
// calls it before locking.
void FlashWindow::checkRange(uint64_t offset, uint64_t size, nZQVELDS100::tStatus& status) const
{
    if (status.isNotFatal() && !rangeFits(offset, size, getSize())) {
        fail(status, kStatusFlashRange, __LINE__);
    }
}

// The returned sector stays owned by the table, and callers must not delete it. A null result
// comes with a failed status, which walk relies on when it returns without setting a code.
FlashSector* FlashWindow::sectorAt(uint64_t index, bool& loaded, nZQVELDS100::tStatus& status)
{
    loaded = false;
    if (index >= sectorCount_) {
        fail(status, kStatusFlashRange, __LINE__);
        return nullptr;
    }
    if (sectors_[index] == nullptr) {
        uint64_t sectorOffset = controller_.getSectorOffset(index, status);
        if (status.isFatal()) {
            return nullptr;
        }
        FlashSector* sector = new (status, 1) FlashSector(sectorOffset, controller_, status);
        // The copies of a sector that did not load hold zeros, not the flash's contents: such a
        // sector is dropped, and the next access loads it again.
        if (status.isFatal()) {
            delete sector;
            return nullptr;
        }
        sectors_[index] = sector;
        loaded = true;
    }
    return sectors_[index];
}

void FlashWindow::walk(Walk kind, uint64_t offset, uint64_t size, uint8_t* in, const uint8_t* out,
                       bool force, nZQVELDS100::tStatus& status)
{
    checkRange(offset, size, status);
    if (status.isFatal()) {
        return;
    }
    // This comes before the test for an empty range, so a read or write of 0 bytes with a null
    // buffer still fails. Flush and refresh pass null for both buffers and are exempt.
    if ((kind == kWalkRead && in == nullptr) || (kind == kWalkWrite && out == nullptr)) {
        fail(status, kStatusNullBuffer, __LINE__);
        return;
    }
    if (size == 0) {
        return;
    }
    uint64_t sectorSize = controller_.getSectorSize();
    uint64_t index = controller_.getSectorIndex(offset, status);
    // The mask equals the remainder only when the sector size is a power of two. The controller's
    // constructor checks that; the window's own constructor tests just for a non-zero size and a
    // whole number of sectors.
    uint64_t inSector = offset & (sectorSize - 1);
    uint64_t done = 0;
    // With sectors of 4096, offset 5000 and size 8000 start at index 1, byte 904. The parts are
    // 3192 bytes there, 4096 in sector 2 and 712 in sector 3. A failure ends the loop, and the
    // parts handled before it keep their effect.
    while (done < size && status.isNotFatal()) {
        uint64_t rest = sectorSize - inSector;
        uint64_t chunk = size - done < rest ? size - done : rest;
        // A sector never loaded holds no change: an unforced flush has nothing to write there.
        if (kind == kWalkFlush && !force && index < sectorCount_ && sectors_[index] == nullptr) {
            // The skipped part must still count as done, or the loop would not advance. A forced
            // flush does not come this way: it loads the sector and writes it back.
            done += chunk;
            ++index;
            // Only the first part can begin inside a sector; later ones start at byte 0.
            inSector = 0;
            continue;
        }
        bool loaded = false;
        FlashSector* sector = sectorAt(index, loaded, status);
        if (sector == nullptr) {
            return;
        }
        switch (kind) {
        case kWalkRead:
            sector->read(inSector, chunk, in + done, status);
            break;
        case kWalkWrite:
            sector->write(out + done, inSector, chunk, status);
            break;
        case kWalkFlush:
            sector->flush(inSector, chunk, force, status);
            break;
        case kWalkRefresh:
            // A sector loaded just now already holds what the flash holds.
            if (!loaded) {
                // The refresh replaces unflushed working bytes in this part of the sector, but not
                // those outside it.
                sector->refresh(inSector, chunk, status);
            }
            break;
        default:
            fail(status, kStatusUnknownWalk, __LINE__);
            return;
        }
        done += chunk;
        ++index;
        inSector = 0;
    }
}

void FlashWindow::readUnlocked(uint64_t offset, uint64_t size, uint8_t* buffer,
                               nZQVELDS100::tStatus& status)
{
    if (status.isNotFatal()) {
        walk(kWalkRead, offset, size, buffer, nullptr, false, status);
    }
}

void FlashWindow::writeUnlocked(const uint8_t* buffer, uint64_t offset, uint64_t size,
                                nZQVELDS100::tStatus& status)
{
    if (status.isNotFatal()) {
        walk(kWalkWrite, offset, size, nullptr, buffer, false, status);
    }
}

void FlashWindow::flushUnlocked(uint64_t offset, uint64_t size, bool force,
                                nZQVELDS100::tStatus& status)
{
    if (status.isNotFatal()) {
        walk(kWalkFlush, offset, size, nullptr, nullptr, force, status);
    }
}

void FlashWindow::refreshUnlocked(uint64_t offset, uint64_t size, nZQVELDS100::tStatus& status)
{
    if (status.isNotFatal()) {
        walk(kWalkRefresh, offset, size, nullptr, nullptr, false, status);
    }
}

void FlashWindow::read(uint64_t offset, uint64_t size, uint8_t* buffer,
                       nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // The guard holds the mutex until the method returns. Reads need it too, because a read may
    // load a sector and store it in the table.
    nZQVELD000::tAutoLock<nZQVELD000::tMutex> guard(mutex_);
    readUnlocked(offset, size, buffer, status);
}

void FlashWindow::write(const uint8_t* buffer, uint64_t offset, uint64_t size,
                        nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    nZQVELD000::tAutoLock<nZQVELD000::tMutex> guard(mutex_);
    writeUnlocked(buffer, offset, size, status);
}

void FlashWindow::flush(uint64_t offset, uint64_t size, bool force, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    nZQVELD000::tAutoLock<nZQVELD000::tMutex> guard(mutex_);
    flushUnlocked(offset, size, force, status);
}

void FlashWindow::refresh(uint64_t offset, uint64_t size, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    nZQVELD000::tAutoLock<nZQVELD000::tMutex> guard(mutex_);
    refreshUnlocked(offset, size, status);
}

void FlashWindow::readFromDevice(uint64_t offset, uint64_t size, uint8_t* buffer,
                                 nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // One hold covers both steps, so no other locked operation can change the cache between the
    // refresh and the read. A null buffer is noticed only by the read, after the refresh has
    // already replaced unflushed writes in the range.
    nZQVELD000::tAutoLock<nZQVELD000::tMutex> guard(mutex_);
    refreshUnlocked(offset, size, status);
    readUnlocked(offset, size, buffer, status);
}

void FlashWindow::writeToDevice(const uint8_t* buffer, uint64_t offset, uint64_t size, bool force,
                                nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // Tested before the range, so a call with both a null buffer and a bad range reports the null
    // buffer, whereas write reports the range.
    if (buffer == nullptr) {
        fail(status, kStatusNullBuffer, __LINE__);
        return;
    }
    checkRange(offset, size, status);
    if (status.isFatal()) {
        return;
    }
    nZQVELD000::tAutoLock<nZQVELD000::tMutex> guard(mutex_);
    // If a sector fails to load partway, the sectors before it keep the new bytes in the cache and
    // the flush below does nothing. A later flush covering them still sends them to the flash.
    writeUnlocked(buffer, offset, size, status);
    flushUnlocked(offset, size, force, status);
}

} // namespace devicewindow
