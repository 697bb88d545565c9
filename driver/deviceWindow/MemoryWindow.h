// A window onto a byte-writable memory that caches it byte by byte: reads load only the aligned
// 4-byte words around the bytes not yet known, flushes write only the runs of changed bytes, each
// run with one accessor call.
#ifndef DEVICEWINDOW_MEMORYWINDOW_H
#define DEVICEWINDOW_MEMORYWINDOW_H

#include <stdint.h>

#include "deviceWindow/DeviceWindow.h"
#include "deviceWindow/MemoryAccessor.h"
#include "zqveld/quarks/mutex.h"
#include "zqveld/quarks/status.h"

namespace devicewindow {

// One cached byte: invalid (not known; reads 0xFF), dirty (changed since the device was last
// read or written) or clean.
struct SoftCopyByte {
    enum : uint8_t { kInvalid = 0, kDirty = 1, kClean = 2 };

    uint8_t state = kInvalid;
    uint8_t value = 0xFF;

    // A valid byte that already holds the value stays as it is.
    void setValue(uint8_t v)
    {
        if (state != kInvalid && value == v) {
            return;
        }
        state = kDirty;
        value = v;
    }
    void markClean() { state = kClean; }
    void invalidate()
    {
        state = kInvalid;
        value = 0xFF;
    }
};

class MemoryWindow : public DeviceWindow {
public:
    // The accessor stays its owner's; every byte starts invalid.
    MemoryWindow(MemoryAccessor& accessor, nZQVELDS100::tStatus& status);
    ~MemoryWindow() override;

    void read(uint64_t offset, uint64_t size, uint8_t* buffer,
              nZQVELDS100::tStatus& status) override;
    // Touches no device; bytes that receive their current value stay clean.
    void write(const uint8_t* buffer, uint64_t offset, uint64_t size,
               nZQVELDS100::tStatus& status) override;
    void flush(uint64_t offset, uint64_t size, bool force, nZQVELDS100::tStatus& status) override;
    // Pending changes in the range are discarded.
    void readFromDevice(uint64_t offset, uint64_t size, uint8_t* buffer,
                        nZQVELDS100::tStatus& status) override;
    void writeToDevice(const uint8_t* buffer, uint64_t offset, uint64_t size, bool force,
                       nZQVELDS100::tStatus& status) override;
    void refresh(uint64_t offset, uint64_t size, nZQVELDS100::tStatus& status) override;
    uint64_t getSize() const override;
    // -240015 for a range beyond the memory.
    void checkRange(uint64_t offset, uint64_t size, nZQVELDS100::tStatus& status) const override;

    // Small operations on ranges of soft bytes. A range beyond the soft copy changes nothing
    // (false), or is refused with -240015 where a status is taken.
    bool markRangeClean(uint64_t offset, uint64_t size);
    bool invalidateRange(uint64_t offset, uint64_t size);
    // The soft byte at an index (null beyond the soft copy), and the index of a soft byte (the
    // soft copy's size for a byte not in it).
    const SoftCopyByte* softByte(uint64_t index) const;
    uint64_t indexOf(const SoftCopyByte* byte) const;
    // Bytes from first up to end (0 when end is not after first).
    static uint64_t rangeLength(uint64_t first, uint64_t end)
    {
        return end > first ? end - first : 0;
    }
    // One accessor read or write of the range, without brackets and without the soft copy.
    void accessorRead(uint64_t offset, uint64_t size, uint8_t* destination,
                      nZQVELDS100::tStatus& status);
    void accessorWrite(const uint8_t* source, uint64_t offset, uint64_t size,
                       nZQVELDS100::tStatus& status);

protected:
    // Operations on a range of the soft copy, already checked, under the window's mutex.
    virtual void copyFromSoftCopy(uint64_t offset, uint64_t size, uint8_t* buffer);
    virtual void copyToSoftCopy(const uint8_t* buffer, uint64_t offset, uint64_t size);
    // One device write of the range: clean on success, invalid on failure (the next access
    // reads the device again).
    virtual void writeRange(uint64_t offset, uint64_t size, nZQVELDS100::tStatus& status);
    // writeRange of each run of dirty bytes, inside one write bracket.
    virtual void writeDirtyRuns(uint64_t offset, uint64_t size, nZQVELDS100::tStatus& status);
    // One device read of the aligned 4-byte words around the range. Invalid bytes take the
    // device's value and are clean, and so, when discarding, does every byte of the range; a
    // changed byte outside the range is never overwritten. A failed read changes no byte.
    virtual void loadRange(uint64_t offset, uint64_t size, bool discard,
                           nZQVELDS100::tStatus& status);

private:
    // loadRange of each run of invalid bytes, inside one read bracket.
    void loadInvalidRuns(uint64_t offset, uint64_t size, nZQVELDS100::tStatus& status);
    void flushRange(uint64_t offset, uint64_t size, bool force, nZQVELDS100::tStatus& status);
    // loadRange of the whole range inside one read bracket.
    void reload(uint64_t offset, uint64_t size, nZQVELDS100::tStatus& status);
    // The checks every operation starts with: the buffer where one is needed, then the range.
    bool admits(uint64_t offset, uint64_t size, bool needsBuffer, const void* buffer,
                nZQVELDS100::tStatus& status) const;
    // The aligned words around [offset, offset + size), cut at the end of the memory.
    void wordsAround(uint64_t offset, uint64_t size, uint64_t& from, uint64_t& to) const;
    // The end of the run of bytes in the state that starts at from, within [from, end).
    uint64_t runEnd(uint64_t from, uint64_t end, uint8_t state) const;

    MemoryAccessor& accessor_;
    SoftCopyByte* softCopy_;
    uint64_t size_;
    nZQVELD000::tMutex mutex_;
};

} // namespace devicewindow

#endif
