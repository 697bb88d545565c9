/*
 * Serves the memory window's byte reads and writes from the EEPROM, through the whole-BAR mapping,
 * once the 64-bit offset is known to fit in 32 bits. The begin and end calls do nothing, as each
 * transfer stands alone.
 */
#include "source/zqheronk/nonvolatileMemory/HeronEepromMemoryAccessor.h"

#include "source/zqheronk/AT25256B/AT25256B.h"

namespace zqheronk {

namespace {

// The EEPROM takes 32-bit offsets: a larger one, cut, would name another byte.
bool fitsOffset(uint64_t offset, nZQVELDS100::tStatus& status)
{
    // An earlier error also answers false, so one test in the callers covers both cases and the
    // EEPROM is left alone.
    if (status.isFatal()) {
        return false;
    }
    // Offset 0x100000010 would otherwise be cut to 0x10.
    if (offset > UINT32_MAX) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return false;
    }
    return true;
}

} // namespace

HeronEepromMemoryAccessor::HeronEepromMemoryAccessor(const zqkfp::MappedAddress* wholeBar)
    : wholeBar_(wholeBar)
{
}

HeronEepromMemoryAccessor::~HeronEepromMemoryAccessor() {}

void HeronEepromMemoryAccessor::beginRead(nZQVELDS100::tStatus&) {}

void HeronEepromMemoryAccessor::beginWrite(nZQVELDS100::tStatus&) {}

void HeronEepromMemoryAccessor::endRead(nZQVELDS100::tStatus&) {}

void HeronEepromMemoryAccessor::endWrite(nZQVELDS100::tStatus&) {}

void HeronEepromMemoryAccessor::read(uint64_t offset, uint64_t size, uint8_t* destination,
                                     nZQVELDS100::tStatus& status)
{
    if (fitsOffset(offset, status)) {
        AT25256B::read(wholeBar_, static_cast<uint32_t>(offset), size, destination, status);
    }
}

void HeronEepromMemoryAccessor::write(const uint8_t* source, uint64_t offset, uint64_t size,
                                      nZQVELDS100::tStatus& status)
{
    if (fitsOffset(offset, status)) {
        // The EEPROM routine takes the size before the source, a different order from this
        // method's own parameters.
        AT25256B::write(wholeBar_, static_cast<uint32_t>(offset), size, source, status);
    }
}

uint64_t HeronEepromMemoryAccessor::getSize() const
{
    return AT25256B::kSize;
}

} // namespace zqheronk
