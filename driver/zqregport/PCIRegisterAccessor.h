// The register port's way to its block: 32-bit TOK memory accesses at a mapped base.
#ifndef ZQREGPORT_PCIREGISTERACCESSOR_H
#define ZQREGPORT_PCIREGISTERACCESSOR_H

#include <stdint.h>

#include "heronRegMaps/mechanism/registerAccessor.h"
#include "zqveld/quarks/status.h"

namespace zqregport {

// The owner maps the block and passes its kernel address and size; accesses are not checked
// against the size (the block's map reaches only its own registers).
class PCIRegisterAccessor : public bex::tRegisterAccessor {
public:
    PCIRegisterAccessor(uint64_t base, uint64_t size) : base_(base), size_(size), mmio_(&base_) {}
    virtual ~PCIRegisterAccessor() = default;
    PCIRegisterAccessor(const PCIRegisterAccessor&) = delete;
    PCIRegisterAccessor& operator=(const PCIRegisterAccessor&) = delete;

    uint32_t read32(uint32_t offset, nZQVELDS100::tStatus& status) override;
    void write32(uint32_t offset, uint32_t value, nZQVELDS100::tStatus& status) override;

    uint64_t size() const { return size_; }

private:
    uint64_t base_;
    uint64_t size_;
    bex::tMemoryMappedAccessor mmio_; // over base_
};

} // namespace zqregport

#endif
