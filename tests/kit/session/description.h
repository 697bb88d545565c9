// A personality description in the calling process's memory, laid out as a client writes it (the
// 48-byte header, 37-byte FIFO records and the bitfile), and the configure method's use of it:
// the records read and the bitfile locked, the session's configure, then everything let go.
#ifndef ZQ_TESTS_KIT_DESCRIPTION_H
#define ZQ_TESTS_KIT_DESCRIPTION_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "atomickfpddk/kernel/personality/PersonalityRecords.h"
#include "atomickfpddk/kernel/session/Session.h"
#include "tokstub.h"

struct DescriptionHeader {
    uint32_t control = 0x10;
    uint32_t reset = 0x14;
    uint32_t irqBase = 0x40;
    uint32_t signatureOffset = 0x20;
    uint32_t hmbBase = 0xFFFFFFFF;
    uint32_t reserved = 0;
    uint32_t attributes = 0;
    int32_t refusalCode = -61141;
    uint32_t signature[4] = {0, 0, 0, 0};
};

struct DescriptionFifo {
    uint8_t fifoKind; // 0 toward the host, 1 from the host
    uint32_t number;
    uint32_t registerOffset;
    uint8_t hostFifoPresent = 1;
};

class UserDescription {
public:
    static constexpr uint64_t kPage = 4096;
    static constexpr uint64_t kHeaderAt = 0;
    static constexpr uint64_t kFifosAt = 0x100;
    static constexpr uint64_t kBitfileAt = 2 * kPage + 0x234; // not on a page boundary

    UserDescription(const DescriptionHeader& header, const std::vector<DescriptionFifo>& fifos,
                    const std::vector<uint8_t>& bitfile)
        : memory_(kBitfileAt + bitfile.size() + 2 * kPage), fifoBytes_(37 * fifos.size()),
          bitfileSize_(static_cast<uint32_t>(bitfile.size()))
    {
        // The user memory block starts anywhere; the bitfile's offset is taken from a page.
        base_ = (memory_.address() + kPage - 1) / kPage * kPage;
        uint8_t* at = bytes(kHeaderAt);
        const uint32_t words[8] = {header.control,    header.reset,
                                   header.irqBase,    header.signatureOffset,
                                   header.hmbBase,    header.reserved,
                                   header.attributes, static_cast<uint32_t>(header.refusalCode)};
        for (int i = 0; i < 8; ++i) {
            put32(at + 4 * i, words[i]);
        }
        for (int i = 0; i < 4; ++i) {
            put32(at + 32 + 4 * i, header.signature[i]);
        }
        at = bytes(kFifosAt);
        for (const DescriptionFifo& fifo : fifos) {
            std::memset(at, 0, 37);
            at[0] = 1;
            at[1] = fifo.fifoKind;
            put32(at + 16, fifo.number);
            put32(at + 20, fifo.registerOffset);
            at[28] = fifo.hostFifoPresent;
            put32(at + 29, 0xFFFFFFFF);
            at += 37;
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
            caller, address(kHeaderAt), 48, address(kFifosAt), static_cast<uint32_t>(fifoBytes_),
            address(kBitfileAt), bitfileSize_, status, true);
        session.configurePersonalityCommon(records.getBitfile(), records.getRegisterSet(),
                                           records.getReserved(), records.getAttributes(),
                                           records.getFifoList(), records.getExpectedSignature(),
                                           records.getRefusalCode(), downloaded, status);
    }

private:
    static void put32(uint8_t* at, uint32_t value)
    {
        for (int i = 0; i < 4; ++i) {
            at[i] = static_cast<uint8_t>(value >> (8 * i));
        }
    }
    uint8_t* bytes(uint64_t at) { return memory_.data() + (base_ - memory_.address()) + at; }

    tokstub::UserMemory memory_;
    uint64_t base_ = 0;
    uint64_t fifoBytes_;
    uint32_t bitfileSize_;
};

#endif
