// A byte window onto a nonvolatile memory of the module, with a write-back cache in between:
// read and write touch only the cache, flush and refresh move data between cache and device, and
// readFromDevice and writeToDevice do both. Offsets and sizes are byte counts; buffers are kernel
// memory.
#ifndef DEVICEWINDOW_DEVICEWINDOW_H
#define DEVICEWINDOW_DEVICEWINDOW_H

#include <stdint.h>

#include "zqveld/quarks/status.h"

namespace devicewindow {

// The windows' codes.
enum : int64_t {
    kStatusUnknownWalk = -240009,
    kStatusMemoryRange = -240015,
    kStatusFlashRange = -240029,
    kStatusFlashSizeNotMultiple = -240030,
    kStatusNullBuffer = -240031,
    kStatusFlashSizeNotPowerOfTwo = -240032,
    kStatusSectorSizeNotPowerOfTwo = -240033,
};

// Whether [offset, offset + size) lies within [0, limit), without overflow.
inline bool rangeFits(uint64_t offset, uint64_t size, uint64_t limit)
{
    return offset <= limit && size <= limit - offset;
}

class DeviceWindow {
public:
    DeviceWindow() {}
    virtual ~DeviceWindow() {}
    DeviceWindow(const DeviceWindow&) = delete;
    DeviceWindow& operator=(const DeviceWindow&) = delete;

    // From the cache.
    virtual void read(uint64_t offset, uint64_t size, uint8_t* buffer,
                      nZQVELDS100::tStatus& status) = 0;
    // Into the cache.
    virtual void write(const uint8_t* buffer, uint64_t offset, uint64_t size,
                       nZQVELDS100::tStatus& status) = 0;
    // Cache to device: what changed, or everything in the range when forced.
    virtual void flush(uint64_t offset, uint64_t size, bool force,
                       nZQVELDS100::tStatus& status) = 0;
    // Device to cache, then to the buffer.
    virtual void readFromDevice(uint64_t offset, uint64_t size, uint8_t* buffer,
                                nZQVELDS100::tStatus& status) = 0;
    // Buffer to cache, then to device.
    virtual void writeToDevice(const uint8_t* buffer, uint64_t offset, uint64_t size, bool force,
                               nZQVELDS100::tStatus& status) = 0;
    // Device to cache.
    virtual void refresh(uint64_t offset, uint64_t size, nZQVELDS100::tStatus& status) = 0;
    virtual uint64_t getSize() const = 0;
    // The window's own range check with its own code, which every operation above applies
    // before it touches anything: a caller can test a request before it prepares buffers for it.
    virtual void checkRange(uint64_t offset, uint64_t size, nZQVELDS100::tStatus& status) const = 0;
};

} // namespace devicewindow

#endif
