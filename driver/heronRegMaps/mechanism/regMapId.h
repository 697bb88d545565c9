// Register and field identifiers (RegMapId) of the register maps.
//
// Register: bit 31 set; bit 30 picks the view (0 control, 1 indicator); bits 29..24 ignored;
// bits 23..0 the register's nominal address.
// Field: bit 31 clear; bit 30 set when the register has no control view; bits 29..24 the field's
// lowest bit with its six bits in reverse order; bits 23..0 the nominal address.
#ifndef HERONREGMAPS_REGMAPID_H
#define HERONREGMAPS_REGMAPID_H

#include <stdint.h>

namespace bex {

constexpr uint32_t kRegMapIdRegister = 0x80000000u;
constexpr uint32_t kRegMapIdIndicator = 0x40000000u;
constexpr uint32_t kRegMapIdAddressMask = 0x00FFFFFFu;

constexpr uint32_t reverseSixBits(uint32_t position)
{
    uint32_t reversed = 0;
    for (uint32_t bit = 0; bit < 6; ++bit) {
        reversed |= ((position >> bit) & 1u) << (5 - bit);
    }
    return reversed;
}

constexpr uint32_t controlViewId(uint32_t address)
{
    return kRegMapIdRegister | (address & kRegMapIdAddressMask);
}

constexpr uint32_t indicatorViewId(uint32_t address)
{
    return kRegMapIdRegister | kRegMapIdIndicator | (address & kRegMapIdAddressMask);
}

constexpr uint32_t fieldId(uint32_t address, uint32_t lowestBit, bool registerHasControlView)
{
    return (registerHasControlView ? 0u : kRegMapIdIndicator) | reverseSixBits(lowestBit) << 24 |
           (address & kRegMapIdAddressMask);
}

// How get, set, read and write compare an identifier: a register identifier loses bits 29..24.
constexpr uint32_t exactKey(uint32_t id)
{
    return (id & kRegMapIdRegister) != 0 ? (id & 0xC0FFFFFFu) : id;
}

// How flush, refresh and getRegisterFormat compare one: any identifier names a register view.
constexpr uint32_t registerKey(uint32_t id)
{
    return (id & 0x40FFFFFFu) | kRegMapIdRegister;
}

} // namespace bex

#endif
