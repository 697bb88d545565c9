// The models' FPGA bitstreams, stored in the object as LZ4 blocks: the lookup by product ID and
// the decompression the board's download runs before it hands the bitstream to the engine.
#ifndef ZQHERONK_FPGA_BITFILES_H
#define ZQHERONK_FPGA_BITFILES_H

#include <stdint.h>

#include "zqveld/quarks/status.h"

namespace zqheronk {

// The bitstream does not unpack to its stated size.
constexpr int64_t kStatusBitstreamSizeMismatch = static_cast<int32_t>(0xBFFA9024u);

// One stored bitstream: the raw LZ4 block, its length and the size it decompresses to.
struct FpgaBitfile {
    const uint8_t* block;
    uint64_t packedSize;
    uint64_t unpackedSize;
};

// The bitstream of a model; an unknown product ID records -52005. Zeros on every failure and
// when the status already holds an error.
FpgaBitfile getFpgaBitfile(uint16_t productID, nZQVELDS100::tStatus& status);
bool isFpgaBitfileAvailable(uint16_t productID);

// Decompresses the block into destination, which holds unpackedSize bytes; a result of any
// other size records 0xBFFA9024. Sizes the decompressor cannot take and a missing block or
// destination record -52005. Does nothing when the status already holds an error.
void unpackFpgaBitfile(const uint8_t* block, uint64_t packedSize, uint8_t* destination,
                       uint64_t unpackedSize, nZQVELDS100::tStatus& status);

} // namespace zqheronk

#endif
