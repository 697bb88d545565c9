/*
 * Keeps one state and one value for each byte of a device memory and moves bytes between that soft
 * copy, the accessor and the caller's buffers. A public read, write, flush or refresh first passes
 * admits, then takes mutex_, brings the soft copy or the device up to date and copies. Device
 * traffic goes through loadRange and writeRange, which pass a temporary buffer to the accessor
 * between a begin and an end call. The helpers take no lock, so their caller must already hold the
 * mutex.
 */
#include "deviceWindow/MemoryWindow.h"

#include "tok.h"

namespace devicewindow {

namespace {

constexpr const char kSourceFile[] = "MemoryWindow";
// Loads are whole aligned words of this many bytes: the EEPROM reads multiples of 4 only.
constexpr uint64_t kLoadWordBytes = 4;

void fail(nZQVELDS100::tStatus& status, int64_t code, uint64_t line)
{
    status.setCode(code, nZQVELD000::kComponentName, kSourceFile, line);
}

// Returns null with the memory error on the status; otherwise the caller owns the buffer and must
// release it with nZQTOK100_free.
uint8_t* allocateBytes(uint64_t size, nZQVELDS100::tStatus& status)
{
    uint8_t* bytes = static_cast<uint8_t*>(nZQTOK100_malloc(size));
    if (bytes == nullptr) {
        fail(status, nZQVELD000::kStatusMemoryFull, __LINE__);
    }
    return bytes;
}

} // namespace

MemoryWindow::MemoryWindow(MemoryAccessor& accessor, nZQVELDS100::tStatus& status)
    : accessor_(accessor), softCopy_(nullptr), size_(0), mutex_(status)
{
    if (status.isFatal()) {
        return;
    }
    uint64_t size = accessor_.getSize();
    // Checked before multiplying, because the product would wrap: with two-byte soft bytes, a size
    // of 2^63 would ask for 0 bytes and the loop below would write far past them.
    if (size > UINT64_MAX / sizeof(SoftCopyByte)) {
        fail(status, nZQVELD000::kStatusMemoryFull, __LINE__);
        return;
    }
    // An empty memory still asks for one byte, so a null result can only mean that the allocation
    // failed.
    softCopy_ =
        static_cast<SoftCopyByte*>(nZQTOK100_malloc(size != 0 ? size * sizeof(SoftCopyByte) : 1));
    if (softCopy_ == nullptr) {
        fail(status, nZQVELD000::kStatusMemoryFull, __LINE__);
        return;
    }
    for (uint64_t i = 0; i < size; ++i) {
        softCopy_[i] = SoftCopyByte{};
    }
    // Set last: after any earlier return size_ is still 0, so softByte and indexOf find no byte in
    // a window that failed to construct.
    size_ = size;
}

// Pending changes are not written here; dirty bytes are lost unless they were flushed before.
MemoryWindow::~MemoryWindow()
{
    nZQTOK100_free(softCopy_);
}

uint64_t MemoryWindow::getSize() const
{
    return size_;
}

// A status that already holds an error is left as it is, so the first failure is the one reported.
void MemoryWindow::checkRange(uint64_t offset, uint64_t size, nZQVELDS100::tStatus& status) const
{
    if (status.isNotFatal() && !rangeFits(offset, size, size_)) {
        fail(status, kStatusMemoryRange, __LINE__);
    }
}

// Runs before the mutex is taken, which works because size_ does not change after construction. A
// required buffer must be non-null even when size is 0.
bool MemoryWindow::admits(uint64_t offset, uint64_t size, bool needsBuffer, const void* buffer,
                          nZQVELDS100::tStatus& status) const
{
    if (status.isFatal()) {
        return false;
    }
    if (needsBuffer && buffer == nullptr) {
        fail(status, kStatusNullBuffer, __LINE__);
        return false;
    }
    checkRange(offset, size, status);
    return status.isNotFatal();
}

// Returns from itself when the first byte is in another state. Callers start on a matching byte,
// so a run has at least one byte and their loops advance.
uint64_t MemoryWindow::runEnd(uint64_t from, uint64_t end, uint8_t state) const
{
    while (from < end && softCopy_[from].state == state) {
        ++from;
    }
    return from;
}

// Changes the state only, not the value, so it belongs after a transfer that made the soft copy
// and the device agree.
bool MemoryWindow::markRangeClean(uint64_t offset, uint64_t size)
{
    if (!rangeFits(offset, size, size_)) {
        return false;
    }
    for (uint64_t i = 0; i < size; ++i) {
        softCopy_[offset + i].markClean();
    }
    return true;
}

// Also drops pending changes: a dirty byte loses its value and is read from the device at the next
// load.
bool MemoryWindow::invalidateRange(uint64_t offset, uint64_t size)
{
    if (!rangeFits(offset, size, size_)) {
        return false;
    }
    for (uint64_t i = 0; i < size; ++i) {
        softCopy_[offset + i].invalidate();
    }
    return true;
}

const SoftCopyByte* MemoryWindow::softByte(uint64_t index) const
{
    return index < size_ ? &softCopy_[index] : nullptr;
}

uint64_t MemoryWindow::indexOf(const SoftCopyByte* byte) const
{
    // Compared as addresses: a pointer outside the array has no index in it.
    auto at = reinterpret_cast<uintptr_t>(byte);
    auto first = reinterpret_cast<uintptr_t>(softCopy_);
    // The order matters: at < first is excluded before the subtraction, which would wrap. The
    // remainder test rejects a pointer into the middle of an element, such as one to its value
    // member.
    if (softCopy_ == nullptr || at < first || (at - first) % sizeof(SoftCopyByte) != 0 ||
        (at - first) / sizeof(SoftCopyByte) >= size_) {
        return size_;
    }
    return (at - first) / sizeof(SoftCopyByte);
}

void MemoryWindow::accessorRead(uint64_t offset, uint64_t size, uint8_t* destination,
                                nZQVELDS100::tStatus& status)
{
    if (admits(offset, size, true, destination, status)) {
        accessor_.read(offset, size, destination, status);
    }
}

void MemoryWindow::accessorWrite(const uint8_t* source, uint64_t offset, uint64_t size,
                                 nZQVELDS100::tStatus& status)
{
    if (admits(offset, size, true, source, status)) {
        accessor_.write(source, offset, size, status);
    }
}

// Does not look at the state: an invalid byte is copied as 0xFF, so the range has to be loaded or
// written beforehand.
void MemoryWindow::copyFromSoftCopy(uint64_t offset, uint64_t size, uint8_t* buffer)
{
    for (uint64_t i = 0; i < size; ++i) {
        buffer[i] = softCopy_[offset + i].value;
    }
}

void MemoryWindow::copyToSoftCopy(const uint8_t* buffer, uint64_t offset, uint64_t size)
{
    for (uint64_t i = 0; i < size; ++i) {
        softCopy_[offset + i].setValue(buffer[i]);
    }
}

// For offset 5 and size 6, from is 4 and the end 11 is rounded up to 12; in a memory of 11 bytes,
// to is cut back to 11.
void MemoryWindow::wordsAround(uint64_t offset, uint64_t size, uint64_t& from, uint64_t& to) const
{
    from = offset - offset % kLoadWordBytes;
    uint64_t end = offset + size;
    uint64_t rest = end % kLoadWordBytes;
    // No overflow: the soft copy's size is at most half the address space.
    to = rest == 0 ? end : end + (kLoadWordBytes - rest);
    if (to > size_) {
        to = size_;
    }
}

void MemoryWindow::loadRange(uint64_t offset, uint64_t size, bool discard,
                             nZQVELDS100::tStatus& status)
{
    if (status.isFatal() || size == 0) {
        return;
    }
    uint64_t from = 0;
    uint64_t to = 0;
    wordsAround(offset, size, from, to);
    uint8_t* bytes = allocateBytes(to - from, status);
    if (bytes == nullptr) {
        return;
    }
    accessorRead(from, to - from, bytes, status);
    if (status.isNotFatal()) {
        for (uint64_t i = from; i < to; ++i) {
            // The first comparison keeps i - offset from wrapping for the bytes of the word that
            // lie before the range.
            bool inRange = i >= offset && i - offset < size;
            if (softCopy_[i].state == SoftCopyByte::kInvalid || (discard && inRange)) {
                // setValue marks an invalid or differing byte dirty, so markClean has to follow
                // it; in the other order, bytes just loaded would be written back by the next
                // flush.
                softCopy_[i].setValue(bytes[i - from]);
                softCopy_[i].markClean();
            }
        }
    }
    nZQTOK100_free(bytes);
}

void MemoryWindow::writeRange(uint64_t offset, uint64_t size, nZQVELDS100::tStatus& status)
{
    if (status.isFatal() || size == 0) {
        return;
    }
    // When this allocation fails nothing has been sent, and the bytes stay dirty for a later
    // flush.
    uint8_t* bytes = allocateBytes(size, status);
    if (bytes == nullptr) {
        return;
    }
    copyFromSoftCopy(offset, size, bytes);
    accessorWrite(bytes, offset, size, status);
    if (status.isNotFatal()) {
        markRangeClean(offset, size);
    } else {
        // After a failed write the device's contents are unknown, so the pending values are given
        // up instead of being kept as dirty or clean.
        invalidateRange(offset, size);
    }
    nZQTOK100_free(bytes);
}

// Loading a run can also fill bytes further on. With bytes 0, 1 and 3 invalid and 2 clean, the run
// 0 to 1 loads the word 0 to 3, so byte 3 is already clean when the scan reaches it and one read
// is enough.
void MemoryWindow::loadInvalidRuns(uint64_t offset, uint64_t size, nZQVELDS100::tStatus& status)
{
    uint64_t end = offset + size;
    bool bracketOpen = false;
    for (uint64_t at = offset; at < end && status.isNotFatal();) {
        if (softCopy_[at].state != SoftCopyByte::kInvalid) {
            ++at;
            continue;
        }
        // Opened at the first invalid byte, so a range that is fully known causes no accessor
        // call. The flag is set even if beginRead fails, so endRead is still called.
        if (!bracketOpen) {
            accessor_.beginRead(status);
            bracketOpen = true;
        }
        uint64_t runStop = runEnd(at, end, SoftCopyByte::kInvalid);
        loadRange(at, rangeLength(at, runStop), false, status);
        at = runStop;
    }
    if (bracketOpen) {
        // The end call gets a fresh status, so that an earlier failure does not reach it; both
        // results are then merged.
        nZQVELDS100::tStatus ending;
        accessor_.endRead(ending);
        nZQVELDS100::tStatus::merge(status, ending);
    }
}

// Runs are not widened to words: for dirty, dirty, clean, dirty it writes two bytes at 0 and one
// byte at 3. A failure ends the scan, and the runs after it stay dirty.
void MemoryWindow::writeDirtyRuns(uint64_t offset, uint64_t size, nZQVELDS100::tStatus& status)
{
    uint64_t end = offset + size;
    bool bracketOpen = false;
    for (uint64_t at = offset; at < end && status.isNotFatal();) {
        if (softCopy_[at].state != SoftCopyByte::kDirty) {
            ++at;
            continue;
        }
        if (!bracketOpen) {
            accessor_.beginWrite(status);
            bracketOpen = true;
        }
        uint64_t runStop = runEnd(at, end, SoftCopyByte::kDirty);
        writeRange(at, rangeLength(at, runStop), status);
        at = runStop;
    }
    if (bracketOpen) {
        nZQVELDS100::tStatus ending;
        accessor_.endWrite(ending);
        nZQVELDS100::tStatus::merge(status, ending);
    }
}

// With force the range goes out in one write, clean bytes included. writeRange sends values
// whatever their state, so every byte must be valid by then: flush loads them first, writeToDevice
// has just set them.
void MemoryWindow::flushRange(uint64_t offset, uint64_t size, bool force,
                              nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (!force) {
        writeDirtyRuns(offset, size, status);
        return;
    }
    accessor_.beginWrite(status);
    writeRange(offset, size, status);
    nZQVELDS100::tStatus ending;
    accessor_.endWrite(ending);
    nZQVELDS100::tStatus::merge(status, ending);
}

// Opens the bracket without testing the status, since both callers come from admits. If beginRead
// fails, loadRange returns at once and the soft copy is unchanged.
void MemoryWindow::reload(uint64_t offset, uint64_t size, nZQVELDS100::tStatus& status)
{
    accessor_.beginRead(status);
    loadRange(offset, size, true, status);
    nZQVELDS100::tStatus ending;
    accessor_.endRead(ending);
    nZQVELDS100::tStatus::merge(status, ending);
}

// The device is read only for invalid bytes, and pending changes are returned as written. On
// failure the buffer is not filled.
void MemoryWindow::read(uint64_t offset, uint64_t size, uint8_t* buffer,
                        nZQVELDS100::tStatus& status)
{
    if (!admits(offset, size, true, buffer, status)) {
        return;
    }
    nZQVELD000::tAutoLock<nZQVELD000::tMutex> guard(mutex_);
    loadInvalidRuns(offset, size, status);
    if (status.isNotFatal()) {
        copyFromSoftCopy(offset, size, buffer);
    }
}

void MemoryWindow::write(const uint8_t* buffer, uint64_t offset, uint64_t size,
                         nZQVELDS100::tStatus& status)
{
    if (!admits(offset, size, true, buffer, status)) {
        return;
    }
    nZQVELD000::tAutoLock<nZQVELD000::tMutex> guard(mutex_);
    copyToSoftCopy(buffer, offset, size);
}

void MemoryWindow::flush(uint64_t offset, uint64_t size, bool force, nZQVELDS100::tStatus& status)
{
    if (!admits(offset, size, false, nullptr, status)) {
        return;
    }
    nZQVELD000::tAutoLock<nZQVELD000::tMutex> guard(mutex_);
    // Without this a forced flush would write 0xFF over device bytes that were never read. If the
    // load fails, flushRange returns without writing.
    loadInvalidRuns(offset, size, status);
    flushRange(offset, size, force, status);
}

void MemoryWindow::readFromDevice(uint64_t offset, uint64_t size, uint8_t* buffer,
                                  nZQVELDS100::tStatus& status)
{
    if (!admits(offset, size, true, buffer, status)) {
        return;
    }
    nZQVELD000::tAutoLock<nZQVELD000::tMutex> guard(mutex_);
    reload(offset, size, status);
    if (status.isNotFatal()) {
        copyFromSoftCopy(offset, size, buffer);
    }
}

// Needs no load, because the copy gives each byte of the range a value. Without force, bytes that
// were clean and already held the new value are not sent.
void MemoryWindow::writeToDevice(const uint8_t* buffer, uint64_t offset, uint64_t size, bool force,
                                 nZQVELDS100::tStatus& status)
{
    if (!admits(offset, size, true, buffer, status)) {
        return;
    }
    nZQVELD000::tAutoLock<nZQVELD000::tMutex> guard(mutex_);
    copyToSoftCopy(buffer, offset, size);
    flushRange(offset, size, force, status);
}

// Discards pending changes in the range once the read succeeds; if it fails, they are still dirty.
void MemoryWindow::refresh(uint64_t offset, uint64_t size, nZQVELDS100::tStatus& status)
{
    if (!admits(offset, size, false, nullptr, status)) {
        return;
    }
    nZQVELD000::tAutoLock<nZQVELD000::tMutex> guard(mutex_);
    reload(offset, size, status);
}

} // namespace devicewindow
