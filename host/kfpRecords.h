// The records of a personality description as the client lays them out: the 48-byte header and
// the 37-byte FIFO records, little-endian.
#ifndef ZQ_HOST_KFP_RECORDS_H
#define ZQ_HOST_KFP_RECORDS_H

#include <cstdint>
#include <cstring>

namespace zqclient {

struct KfpHeader {
    uint32_t control = 0x10;
    uint32_t reset = 0x14;
    uint32_t irqBase = 0x40;
    uint32_t signatureOffset = 0x20;
    uint32_t hmbBase = 0xFFFFFFFF; // none
    uint32_t reserved = 0;
    uint32_t attributes = 0;
    int32_t refusalCode = -61141;
    uint32_t signature[4] = {0, 0, 0, 0};
};

struct KfpFifo {
    uint8_t kind; // 0 toward the host, 1 from the host
    uint32_t number;
    uint32_t registerOffset;
    uint8_t hostFifoPresent = 1;
};

constexpr uint32_t kKfpHeaderSize = 48;
constexpr uint32_t kKfpFifoRecordSize = 37;

inline void putKfp32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// The 48-byte header as the client lays it out: eight words, then the signature.
inline void putKfpHeader(uint8_t* at, const KfpHeader& header)
{
    const uint32_t words[12] = {header.control,      header.reset,
                                header.irqBase,      header.signatureOffset,
                                header.hmbBase,      header.reserved,
                                header.attributes,   static_cast<uint32_t>(header.refusalCode),
                                header.signature[0], header.signature[1],
                                header.signature[2], header.signature[3]};
    for (int i = 0; i < 12; ++i) {
        putKfp32(at + 4 * i, words[i]);
    }
}

// One 37-byte FIFO record, version 1, with no peer-to-peer sink.
inline void putKfpFifoRecord(uint8_t* at, const KfpFifo& fifo)
{
    std::memset(at, 0, kKfpFifoRecordSize);
    at[0] = 1;
    at[1] = fifo.kind;
    putKfp32(at + 16, fifo.number);
    putKfp32(at + 20, fifo.registerOffset);
    at[28] = fifo.hostFifoPresent;
    putKfp32(at + 29, 0xFFFFFFFF);
}

} // namespace zqclient

#endif
