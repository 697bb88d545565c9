// A bounded little-endian register window over a kernel mapping of a PCI BAR.
#ifndef ZQKFP_IOACCESSOR_MAPPED_LITTLE_ENDIAN_H
#define ZQKFP_IOACCESSOR_MAPPED_LITTLE_ENDIAN_H

#include <stdint.h>

#include "zqveld/quarks/status.h"

namespace zqkfp {

// Holders that need the raw mapping read the kernel address from the first word and the size
// from the second.
struct MappedAddress {
    uint64_t kernelAddress;
    uint64_t size;
};

// Every access is checked against the window: a single access must fit whole inside it, and a
// block access must keep every element inside it (-52005 otherwise). A status that already holds
// an error turns every access into a no-op; reads then return all ones.
class IoAccessorMappedLittleEndian {
public:
    IoAccessorMappedLittleEndian(uint64_t size, uint64_t physicalAddress, uint64_t kernelAddress,
                                 bool mappable);
    virtual ~IoAccessorMappedLittleEndian();
    IoAccessorMappedLittleEndian(const IoAccessorMappedLittleEndian&) = delete;
    IoAccessorMappedLittleEndian& operator=(const IoAccessorMappedLittleEndian&) = delete;

    // 8-, 16- and 32-bit accesses are TOK memory-mapped accesses; TOK has no 64-bit access, so
    // 64-bit accesses are plain loads and stores of the mapping.
    virtual uint64_t read64(uint32_t offset, nZQVELDS100::tStatus& status);
    virtual uint32_t read32(uint32_t offset, nZQVELDS100::tStatus& status);
    virtual uint16_t read16(uint32_t offset, nZQVELDS100::tStatus& status);
    virtual uint8_t read8(uint32_t offset, nZQVELDS100::tStatus& status);
    virtual void write64(uint32_t offset, uint64_t value, nZQVELDS100::tStatus& status);
    virtual void write32(uint32_t offset, uint32_t value, nZQVELDS100::tStatus& status);
    virtual void write16(uint32_t offset, uint16_t value, nZQVELDS100::tStatus& status);
    virtual void write8(uint32_t offset, uint8_t value, nZQVELDS100::tStatus& status);

    // byteCount / elementSize elements of 1, 2, 4 or 8 bytes (else -52003); the device address
    // advances by stride after each element (0 repeats one register), the buffer by one element.
    // A partial trailing element is not transferred.
    virtual void writeBlock(uint32_t offset, const void* buffer, uint32_t byteCount,
                            uint32_t elementSize, uint32_t stride, nZQVELDS100::tStatus& status);
    virtual void readBlock(uint32_t offset, void* buffer, uint32_t byteCount, uint32_t elementSize,
                           uint32_t stride, nZQVELDS100::tStatus& status);

    // Whether a block of byteCount bytes with this element size and stride lies inside the
    // window, the element size as the block transfers take it (-52003) and the range overflow-
    // safe (-52005); an empty block fits.
    bool admitsBlock(uint32_t offset, uint32_t byteCount, uint32_t elementSize, uint32_t stride,
                     nZQVELDS100::tStatus& status) const;

    virtual uint64_t getSize() const;
    virtual uint64_t getPhysicalAddress() const;
    virtual bool isMappable() const;

    const MappedAddress* getMappedAddress() const { return &mapped_; }
    uint64_t getKernelAddress() const { return kernelAddress_; }

private:
    bool fits(uint32_t offset, uint32_t width, nZQVELDS100::tStatus& status) const;
    bool blockFits(uint32_t offset, uint32_t count, uint32_t elementSize, uint32_t stride,
                   nZQVELDS100::tStatus& status) const;

    uint64_t size_;
    uint64_t physicalAddress_;
    MappedAddress mapped_;
    uint64_t kernelAddress_;
    uint8_t mappable_;
};

} // namespace zqkfp

#endif
