// The module's EEPROM as the memory window's byte memory.
#ifndef ZQHERONK_HERONEEPROMMEMORYACCESSOR_H
#define ZQHERONK_HERONEEPROMMEMORYACCESSOR_H

#include <stdint.h>

#include "atomickfpddk/kernel/ioaccessor/IoAccessorMappedLittleEndian.h"
#include "deviceWindow/MemoryAccessor.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class HeronEepromMemoryAccessor : public devicewindow::MemoryAccessor {
public:
    // The whole-BAR mapping stays its owner's.
    explicit HeronEepromMemoryAccessor(const zqkfp::MappedAddress* wholeBar);
    ~HeronEepromMemoryAccessor() override;

    // The EEPROM needs no bus held across one window operation.
    void beginRead(nZQVELDS100::tStatus& status) override;
    void beginWrite(nZQVELDS100::tStatus& status) override;
    void endRead(nZQVELDS100::tStatus& status) override;
    void endWrite(nZQVELDS100::tStatus& status) override;
    void read(uint64_t offset, uint64_t size, uint8_t* destination,
              nZQVELDS100::tStatus& status) override;
    void write(const uint8_t* source, uint64_t offset, uint64_t size,
               nZQVELDS100::tStatus& status) override;
    uint64_t getSize() const override;

private:
    const zqkfp::MappedAddress* wholeBar_;
};

} // namespace zqheronk

#endif
