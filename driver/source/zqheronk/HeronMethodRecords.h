// Copies between the method interface's opaque record blocks and the types that interpret them.
// A block holds exactly the bytes the method table gives the record; the type is either that
// size or the record's padded footprint (its tail padding is then 0), so a type of any other
// size does not compile.
#ifndef ZQHERONK_HERON_METHOD_RECORDS_H
#define ZQHERONK_HERON_METHOD_RECORDS_H

#include <stdint.h>

namespace zqheronk {

template <typename tType, typename tBlock> constexpr bool recordFits()
{
    return sizeof(tType) == sizeof(tBlock::bytes) || sizeof(tType) == sizeof(tBlock);
}

template <typename tType, typename tBlock> constexpr uint64_t recordBytes()
{
    return sizeof(tType) < sizeof(tBlock::bytes) ? sizeof(tType) : sizeof(tBlock::bytes);
}

// flagOffsets: the bytes that the type holds as bool; any value other than 0 becomes 1, so that
// no bool is ever loaded with another bit pattern.
template <typename tType, typename tBlock>
tType unpackRecord(const tBlock& block, const uint32_t* flagOffsets, uint32_t flagCount)
{
    static_assert(recordFits<tType, tBlock>(), "record size differs from the table's");
    uint8_t bytes[sizeof(tType)] = {};
    __builtin_memcpy(bytes, block.bytes, recordBytes<tType, tBlock>());
    for (uint32_t i = 0; i < flagCount; ++i) {
        bytes[flagOffsets[i]] = bytes[flagOffsets[i]] != 0 ? 1 : 0;
    }
    tType value;
    __builtin_memcpy(&value, bytes, sizeof(value));
    return value;
}

template <typename tType, typename tBlock, uint32_t kFlagCount>
tType unpackRecord(const tBlock& block, const uint32_t (&flagOffsets)[kFlagCount])
{
    return unpackRecord<tType>(block, flagOffsets, kFlagCount);
}

template <typename tType, typename tBlock> tType unpackRecord(const tBlock& block)
{
    return unpackRecord<tType>(block, nullptr, 0);
}

template <typename tBlock, typename tType> void packRecord(const tType& value, tBlock& block)
{
    static_assert(recordFits<tType, tBlock>(), "record size differs from the table's");
    __builtin_memcpy(block.bytes, &value, recordBytes<tType, tBlock>());
}

} // namespace zqheronk

#endif
