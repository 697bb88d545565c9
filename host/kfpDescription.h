// A personality description in the client's memory, as the FPGA-session configure method reads
// it: the 48-byte header, one 37-byte record per FIFO and the bitfile, and the method's input
// record naming the three.
#ifndef ZQ_HOST_KFP_DESCRIPTION_H
#define ZQ_HOST_KFP_DESCRIPTION_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "objects/codegen/zqheronk/heronMethods.h"
#include "tokstub.h"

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
};

class KfpDescription {
public:
    static constexpr uint32_t kHeaderSize = 48;
    static constexpr uint32_t kFifoRecordSize = 37;

    KfpDescription(const KfpHeader& header, const std::vector<KfpFifo>& fifos,
                   const std::vector<uint8_t>& bitfile)
        : header_(kHeaderSize), fifos_(fifos.empty() ? 1 : kFifoRecordSize * fifos.size()),
          bitfile_(wholePages(bitfile.size())),
          fifoBytes_(static_cast<uint32_t>(kFifoRecordSize * fifos.size())),
          bitfileSize_(static_cast<uint32_t>(bitfile.size()))
    {
        const uint32_t words[12] = {header.control,      header.reset,
                                    header.irqBase,      header.signatureOffset,
                                    header.hmbBase,      header.reserved,
                                    header.attributes,   static_cast<uint32_t>(header.refusalCode),
                                    header.signature[0], header.signature[1],
                                    header.signature[2], header.signature[3]};
        for (int i = 0; i < 12; ++i) {
            put32(header_.data() + 4 * i, words[i]);
        }
        uint8_t* at = fifos_.data();
        for (const KfpFifo& fifo : fifos) {
            std::memset(at, 0, kFifoRecordSize);
            at[0] = 1; // record version
            at[1] = fifo.kind;
            put32(at + 16, fifo.number);
            put32(at + 20, fifo.registerOffset);
            at[28] = 1; // the host side of the FIFO is present
            put32(at + 29, 0xFFFFFFFF);
            at += kFifoRecordSize;
        }
        if (!bitfile.empty()) {
            std::memcpy(bitfile_.data(), bitfile.data(), bitfile.size());
        }
    }

    zqheronk::methods::zqkfp_configurePersonalityCommon_Input configureInput() const
    {
        zqheronk::methods::zqkfp_configurePersonalityCommon_Input in{};
        in.headerAddress = header_.address();
        in.headerSize = kHeaderSize;
        in.fifoRecordsAddress = fifos_.address();
        in.fifoRecordsSize = fifoBytes_;
        in.bitfileAddress = bitfile_.address();
        in.bitfileSize = bitfileSize_;
        return in;
    }
    uint64_t bitfileAddress() const { return bitfile_.address(); }
    uint32_t bitfileSize() const { return bitfileSize_; }

private:
    // TOK locks whole pages of the bitfile, so the client's block covers them.
    static size_t wholePages(size_t size)
    {
        constexpr size_t kPage = 4096;
        return size == 0 ? kPage : (size + kPage - 1) / kPage * kPage;
    }
    static void put32(uint8_t* at, uint32_t value)
    {
        for (int i = 0; i < 4; ++i) {
            at[i] = static_cast<uint8_t>(value >> (8 * i));
        }
    }

    tokstub::UserMemory header_;
    tokstub::UserMemory fifos_;
    tokstub::UserMemory bitfile_;
    uint32_t fifoBytes_;
    uint32_t bitfileSize_;
};

} // namespace zqclient

#endif
