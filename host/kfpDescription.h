// A personality description in the client's memory, as the FPGA-session configure method reads
// it: the 48-byte header, one 37-byte record per FIFO and the bitfile, and the method's input
// record naming the three.
#ifndef ZQ_HOST_KFP_DESCRIPTION_H
#define ZQ_HOST_KFP_DESCRIPTION_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "kfpRecords.h"
#include "objects/codegen/zqheronk/heronMethods.h"
#include "tokstub.h"

namespace zqclient {

class KfpDescription {
public:
    static constexpr uint32_t kHeaderSize = kKfpHeaderSize;
    static constexpr uint32_t kFifoRecordSize = kKfpFifoRecordSize;

    KfpDescription(const KfpHeader& header, const std::vector<KfpFifo>& fifos,
                   const std::vector<uint8_t>& bitfile)
        : header_(kHeaderSize), fifos_(fifos.empty() ? 1 : kFifoRecordSize * fifos.size()),
          bitfile_(wholePages(bitfile.size())),
          fifoBytes_(static_cast<uint32_t>(kFifoRecordSize * fifos.size())),
          bitfileSize_(static_cast<uint32_t>(bitfile.size()))
    {
        putKfpHeader(header_.data(), header);
        uint8_t* at = fifos_.data();
        for (const KfpFifo& fifo : fifos) {
            putKfpFifoRecord(at, fifo);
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
    tokstub::UserMemory header_;
    tokstub::UserMemory fifos_;
    tokstub::UserMemory bitfile_;
    uint32_t fifoBytes_;
    uint32_t bitfileSize_;
};

} // namespace zqclient

#endif
