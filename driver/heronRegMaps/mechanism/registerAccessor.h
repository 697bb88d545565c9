// What a register map reads and writes its registers through. Chip buses, the register port and
// other owners plug in by implementing tRegisterAccessor; memory-mapped blocks use
// tMemoryMappedAccessor.
#ifndef HERONREGMAPS_REGISTERACCESSOR_H
#define HERONREGMAPS_REGISTERACCESSOR_H

#include <stdint.h>

#include "zqveld/quarks/status.h"

namespace bex {

// Offsets are the record addresses of the map. Every operation does nothing when the status
// already holds an error (a read then returns 0); a failure is recorded on the status.
class tRegisterAccessor {
public:
    virtual uint32_t read32(uint32_t offset, nZQVELDS100::tStatus& status) = 0;
    virtual void write32(uint32_t offset, uint32_t value, nZQVELDS100::tStatus& status) = 0;
    // For 64-bit registers; an accessor without them answers -52002 (not supported).
    virtual uint64_t read64(uint32_t offset, nZQVELDS100::tStatus& status);
    virtual void write64(uint32_t offset, uint64_t value, nZQVELDS100::tStatus& status);

protected:
    ~tRegisterAccessor() = default;
};

// A block of 32-bit registers in a mapped BAR. The cell, kept by the owner, holds the block's
// kernel address; every access is a TOK 32-bit read or write at that address plus the offset and
// cannot fail. Memory-mapped registers are 32 bits: 64-bit accesses answer -52002.
class tMemoryMappedAccessor final : public tRegisterAccessor {
public:
    explicit tMemoryMappedAccessor(const uint64_t* cell) : cell_(cell) {}
    ~tMemoryMappedAccessor() = default;

    uint32_t read32(uint32_t offset, nZQVELDS100::tStatus& status) override;
    void write32(uint32_t offset, uint32_t value, nZQVELDS100::tStatus& status) override;

private:
    const uint64_t* cell_;
};

} // namespace bex

#endif
