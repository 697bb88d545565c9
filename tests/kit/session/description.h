// A personality description in the calling process's memory, laid out as a client writes it (the
// 48-byte header, 37-byte FIFO records and the bitfile), and the configure method's use of it:
// the records read and the bitfile locked, the session's configure, then everything let go.
#ifndef ZQ_TESTS_KIT_DESCRIPTION_H
#define ZQ_TESTS_KIT_DESCRIPTION_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "atomickfpddk/kernel/personality/PersonalityRecords.h"
#include "atomickfpddk/kernel/session/Session.h"
#include "fpga/fpgaImage.h"
#include "kfpRecords.h"
#include "tokstub.h"

using DescriptionHeader = zqclient::KfpHeader;
using DescriptionFifo = zqclient::KfpFifo;

// What a description says of a personality an image names: its common registers, signature and
// interrupt block, and its FIFOs.
inline DescriptionHeader describedHeader(const sim::image::Personality& p)
{
    DescriptionHeader header;
    header.control = p.controlOffset;
    header.reset = p.resetOffset;
    header.signatureOffset = p.signatureOffset;
    if (p.userInterrupts) {
        header.irqBase = *p.userInterrupts;
    }
    std::copy(p.signature, p.signature + 4, header.signature);
    return header;
}

inline std::vector<DescriptionFifo> describedFifos(const sim::image::Personality& p)
{
    std::vector<DescriptionFifo> fifos;
    for (const sim::image::Fifo& fifo : p.fifos) {
        uint8_t kind = fifo.direction == sim::image::FifoDirection::ToHost ? 0 : 1;
        fifos.push_back({kind, fifo.number, fifo.offset});
    }
    return fifos;
}

class UserDescription {
public:
    static constexpr uint64_t kPage = 4096;
    static constexpr uint64_t kHeaderAt = 0;
    static constexpr uint64_t kFifosAt = 0x100;
    static constexpr uint64_t kBitfileAt = 2 * kPage + 0x234; // not on a page boundary

    UserDescription(const DescriptionHeader& header, const std::vector<DescriptionFifo>& fifos,
                    const std::vector<uint8_t>& bitfile)
        : memory_(kBitfileAt + bitfile.size() + 2 * kPage),
          fifoBytes_(zqclient::kKfpFifoRecordSize * fifos.size()),
          bitfileSize_(static_cast<uint32_t>(bitfile.size()))
    {
        // The user memory block starts anywhere; the bitfile's offset is taken from a page.
        base_ = (memory_.address() + kPage - 1) / kPage * kPage;
        zqclient::putKfpHeader(bytes(kHeaderAt), header);
        uint8_t* at = bytes(kFifosAt);
        for (const DescriptionFifo& fifo : fifos) {
            zqclient::putKfpFifoRecord(at, fifo);
            at += zqclient::kKfpFifoRecordSize;
        }
        if (!bitfile.empty()) {
            std::memcpy(bytes(kBitfileAt), bitfile.data(), bitfile.size());
        }
    }

    uint64_t address(uint64_t at) const { return base_ + at; }
    uint32_t bitfileSize() const { return bitfileSize_; }

    // The configure method of the FPGA-session family.
    void configure(zqkfp::Session& session, uint8_t& downloaded, nZQVELDS100::tStatus& status)
    {
        nZQVELD000::tEventDescriptor caller{nullptr};
        zqkfp::ConfigurePersonalityCommonDeserializer records(
            caller, address(kHeaderAt), zqclient::kKfpHeaderSize, address(kFifosAt),
            static_cast<uint32_t>(fifoBytes_), address(kBitfileAt), bitfileSize_, status, true);
        session.configurePersonalityCommon(records.getBitfile(), records.getRegisterSet(),
                                           records.getReserved(), records.getAttributes(),
                                           records.getFifoList(), records.getExpectedSignature(),
                                           records.getRefusalCode(), downloaded, status);
    }

private:
    uint8_t* bytes(uint64_t at) { return memory_.data() + (base_ - memory_.address()) + at; }

    tokstub::UserMemory memory_;
    uint64_t base_ = 0;
    uint64_t fifoBytes_;
    uint32_t bitfileSize_;
};

#endif
