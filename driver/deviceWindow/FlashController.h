// A flash memory as the flash window sees it: a geometry of equal sectors and whole-sector reads
// and writes, which the flash's driver implements.
#ifndef DEVICEWINDOW_FLASHCONTROLLER_H
#define DEVICEWINDOW_FLASHCONTROLLER_H

#include <stdint.h>

#include "zqveld/quarks/status.h"

namespace devicewindow {

class FlashController {
public:
    // Both sizes must be non-zero powers of two and the size a multiple of the sector size; the
    // geometry is kept in any case.
    FlashController(uint64_t size, uint64_t sectorSize, nZQVELDS100::tStatus& status);
    virtual ~FlashController();
    FlashController(const FlashController&) = delete;
    FlashController& operator=(const FlashController&) = delete;

    // One whole sector, at the offset of its first byte.
    virtual void readSector(uint64_t sectorOffset, uint8_t* destination,
                            nZQVELDS100::tStatus& status) = 0;
    virtual void writeSector(uint64_t sectorOffset, const uint8_t* source,
                             nZQVELDS100::tStatus& status) = 0;

    virtual uint64_t getSize() const;
    virtual uint64_t getSectorSize() const;
    virtual uint64_t getNumberOfSectors() const;
    // The sector holding the offset, for offsets up to and including the size (which gives the
    // number of sectors); above it -240029 and 0xFFFFFFFF.
    virtual uint64_t getSectorIndex(uint64_t offset, nZQVELDS100::tStatus& status) const;
    // Where a sector starts; -240029 and 0xFFFFFFFF for an index past the last sector.
    virtual uint64_t getSectorOffset(uint64_t index, nZQVELDS100::tStatus& status) const;

    // -240029 unless the offset is the start of a sector of the flash.
    void checkSectorAligned(uint64_t offset, nZQVELDS100::tStatus& status) const;

protected:
    uint64_t size_;
    uint64_t sectorSize_;
};

} // namespace devicewindow

#endif
