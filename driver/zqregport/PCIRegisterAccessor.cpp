/*
 * Passes 32-bit register reads and writes, with their offset and status, unchanged to the accessor
 * over the mapped base.
 */
#include "zqregport/PCIRegisterAccessor.h"

namespace zqregport {

uint32_t PCIRegisterAccessor::read32(uint32_t offset, nZQVELDS100::tStatus& status)
{
    return mmio_.read32(offset, status);
}

void PCIRegisterAccessor::write32(uint32_t offset, uint32_t value, nZQVELDS100::tStatus& status)
{
    mmio_.write32(offset, value, status);
}

} // namespace zqregport
