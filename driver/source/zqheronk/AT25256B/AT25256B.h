// The module's 32 KiB SPI EEPROM, reached through the bus-interface chip's SPI engine and its
// paged window in BAR 0: every byte or word access in the window is one SPI transaction with the
// EEPROM. Keeps no state.
#ifndef ZQHERONK_AT25256B_H
#define ZQHERONK_AT25256B_H

#include <stdint.h>

#include "atomickfpddk/kernel/ioaccessor/IoAccessorMappedLittleEndian.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class AT25256B {
public:
    static constexpr uint32_t kSize = 0x8000;

    // size bytes from offset into the buffer, in 32-bit reads where whole words fit in the
    // window's page and in the range (byte reads otherwise); size must be a multiple of 4.
    static void read(const zqkfp::MappedAddress* wholeBar, uint32_t offset, uint64_t size,
                     uint8_t* destination, nZQVELDS100::tStatus& status);
    // size bytes from the buffer to offset, one byte at a time, each with its write enable and
    // the waits for the EEPROM's write cycle.
    static void write(const zqkfp::MappedAddress* wholeBar, uint32_t offset, uint64_t size,
                      const uint8_t* source, nZQVELDS100::tStatus& status);
};

} // namespace zqheronk

#endif
