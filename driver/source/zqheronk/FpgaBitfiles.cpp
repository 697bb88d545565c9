/*
 * Finds a model's LZ4-packed bitstream in the built-in table by product ID and, as a separate
 * step, unpacks it into a destination buffer of exactly the entry's unpackedSize.
 */
#include "source/zqheronk/FpgaBitfiles.h"

#include <lz4.h>

#include "source/zqheronk/FpgaBitfileData.h"

namespace zqheronk {

namespace {

// The decompressor takes its sizes as int.
constexpr uint64_t kLargestSize = 0x7FFFFFFF;

// The board's bitstream download, whose step this is.
constexpr nZQVELDS100::tSourcePlace kBlockDoesNotUnpack{"zqheronk/kfpResources/HeronBoard", 161};

} // namespace

FpgaBitfile getFpgaBitfile(uint16_t productID, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return {nullptr, 0, 0};
    }
    for (const generated::BitfileRow& row : generated::kBitfileRows) {
        if (row.productID == productID) {
            // Skips the object header, so the block pointer starts at the raw LZ4 data that
            // packedSize counts.
            return {row.object + generated::kBitfileObjectHeaderSize, row.packedSize,
                    row.unpackedSize};
        }
    }
    ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
    return {nullptr, 0, 0};
}

bool isFpgaBitfileAvailable(uint16_t productID)
{
    // A local status keeps the lookup's error for an unknown ID away from the caller.
    nZQVELDS100::tStatus status;
    getFpgaBitfile(productID, status);
    return status.isNotFatal();
}

void unpackFpgaBitfile(const uint8_t* block, uint64_t packedSize, uint8_t* destination,
                       uint64_t unpackedSize, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // Checked before the casts to int: 0x80000000 would turn negative there.
    if (block == nullptr || destination == nullptr || packedSize > kLargestSize ||
        unpackedSize > kLargestSize) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return;
    }
    int unpacked = LZ4_decompress_safe(
        reinterpret_cast<const char*>(block), reinterpret_cast<char*>(destination),
        static_cast<int>(packedSize), static_cast<int>(unpackedSize));
    // Negative means malformed data or too little room; a shorter result is refused too.
    if (unpacked < 0 || static_cast<uint64_t>(unpacked) != unpackedSize) {
        ZQ_SET_CODE_AT(status, kStatusBitstreamSizeMismatch, kBlockDoesNotUnpack);
    }
}

} // namespace zqheronk
