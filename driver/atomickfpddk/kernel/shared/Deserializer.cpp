/*
 * Builds little-endian values from a bounded byte buffer for the typed readers, and records a
 * refusal when a record is to be written back.
 */
#include "atomickfpddk/kernel/shared/Deserializer.h"

namespace zqkfp {

namespace {

constexpr int64_t kStatusNotSupportedByKit = -63193;

constexpr nZQVELDS100::tSourcePlace kShortRead{"shared/Deserializer", 74};
constexpr nZQVELDS100::tSourcePlace kWritingRefused{"shared/Serializer", 74};

} // namespace

uint64_t Deserializer::read(uint32_t width, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return 0;
    }
    // Tested before the position moves, so a 4-byte read with 3 bytes left consumes nothing.
    if (left_ < width) {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusUnrecognised, kShortRead);
        return 0;
    }
    uint64_t value = 0;
    for (uint32_t i = 0; i < width; ++i) {
        // Widening before the shift keeps the high bytes; 34 12 00 00 gives 0x1234.
        value |= static_cast<uint64_t>(current_[i]) << (8 * i);
    }
    current_ += width;
    left_ -= width;
    return value;
}

void Serializer::refuse(nZQVELDS100::tStatus& status)
{
    ZQ_SET_CODE_AT(status, kStatusNotSupportedByKit, kWritingRefused);
}

} // namespace zqkfp
