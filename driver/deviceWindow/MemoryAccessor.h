// A byte-writable memory as the memory window sees it. The base class is itself a memory in RAM;
// a device's driver overrides the operations. The brackets frame one window operation's reads or
// writes, so that a driver can hold its bus for that long.
#ifndef DEVICEWINDOW_MEMORYACCESSOR_H
#define DEVICEWINDOW_MEMORYACCESSOR_H

#include <stdint.h>

#include "zqveld/quarks/status.h"

namespace devicewindow {

class MemoryAccessor {
public:
    // Size bytes of 0xFF (-52000 when there is no memory for them).
    MemoryAccessor(uint64_t size, nZQVELDS100::tStatus& status);
    // A copy of size bytes.
    MemoryAccessor(const uint8_t* bytes, uint64_t size, nZQVELDS100::tStatus& status);
    virtual ~MemoryAccessor();
    MemoryAccessor(const MemoryAccessor&) = delete;
    MemoryAccessor& operator=(const MemoryAccessor&) = delete;

    virtual void beginRead(nZQVELDS100::tStatus& status);
    virtual void beginWrite(nZQVELDS100::tStatus& status);
    virtual void endRead(nZQVELDS100::tStatus& status);
    virtual void endWrite(nZQVELDS100::tStatus& status);
    // -52005 for a range beyond the memory.
    virtual void read(uint64_t offset, uint64_t size, uint8_t* destination,
                      nZQVELDS100::tStatus& status);
    virtual void write(const uint8_t* source, uint64_t offset, uint64_t size,
                       nZQVELDS100::tStatus& status);
    virtual uint64_t getSize() const;

protected:
    // For a device's driver, which keeps no bytes here.
    MemoryAccessor();

private:
    bool allocate(uint64_t size, nZQVELDS100::tStatus& status);

    uint64_t capacity_;
    uint64_t size_;
    uint8_t* bytes_;
};

} // namespace devicewindow

#endif
