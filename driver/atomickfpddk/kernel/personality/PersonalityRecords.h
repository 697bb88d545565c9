// The personality description that user space writes: the 48-byte common header, the 37-byte
// FIFO records and the bitfile, read into kernel objects and checked.
#ifndef ZQKFP_PERSONALITY_RECORDS_H
#define ZQKFP_PERSONALITY_RECORDS_H

#include <stdint.h>

#include "atomickfpddk/kernel/shared/Deserializer.h"
#include "tok.h"
#include "zqveld/quarks/growableArray.h"
#include "zqveld/quarks/status.h"
#include "zqveld/quarks/userBuffer.h"

namespace zqkfp {

constexpr uint32_t kNoRegister = 0xFFFFFFFF;
constexpr uint32_t kHeaderRecordSize = 48;
constexpr uint32_t kFifoRecordSize = 37;
// The most FIFO records a description may hold: a longer record buffer is refused with -52005
// before anything is copied, so user space cannot size a kernel allocation beyond this.
constexpr uint32_t kMaxFifoRecords = 256;

// Attribute bits of the header.
enum : uint32_t {
    kAttributeUseAsIs = 1u << 25,       // a programmed FPGA is used unchanged
    kAttributeForceDownload = 1u << 29, // download even when the signatures match
};

struct Signature {
    uint32_t words[4];
    uint64_t count;
};

class CommonRegisterSet {
public:
    CommonRegisterSet();
    CommonRegisterSet(Deserializer& reader, nZQVELDS100::tStatus& status);
    CommonRegisterSet(const CommonRegisterSet&) = default;
    CommonRegisterSet& operator=(const CommonRegisterSet&) = default;
    virtual ~CommonRegisterSet();
    virtual void serialize(Serializer& writer, nZQVELDS100::tStatus& status) const;

    uint32_t getControlOffset() const { return control_; }
    uint32_t getResetOffset() const { return reset_; }
    uint32_t getIrqBaseOffset() const { return irqBase_; }
    uint32_t getSignatureOffset() const { return signature_; }
    uint32_t getHostMemoryBufferBaseOffset() const { return hostMemoryBufferBase_; }

private:
    uint32_t control_;
    uint32_t reset_;
    uint32_t irqBase_;
    uint32_t signature_;
    uint32_t hostMemoryBufferBase_;
};

struct ResourceDescriptor {
    uint8_t resourceKind;
    uint8_t fifoKind;
};

// Type fields 1 to 5 of a FIFO record: carried, not used.
struct Type {
    uint8_t field1;
    uint32_t field2;
    uint32_t field3;
    uint8_t field4;
    uint32_t field5;
};

struct FifoDescriptor {
    ResourceDescriptor resource;
    Type type;
    uint32_t fifoNumber;
    uint32_t registerOffset;
    uint32_t carried24;
    uint8_t hostFifoPresent;
    uint32_t peerToPeerRegisterOffset;
    uint32_t carried33;
};

enum : uint8_t {
    kResourceKindFifo = 1,
};
enum : uint8_t {
    kFifoKindToHost = 0,
    kFifoKindFromHost = 1,
    kFifoKindPeerToPeer = 2,
};

class FifoInfo {
public:
    FifoInfo();
    // Reads one record; a resource kind other than a FIFO records -52005.
    FifoInfo(Deserializer& reader, nZQVELDS100::tStatus& status);
    FifoInfo(const FifoInfo&) = default;
    FifoInfo& operator=(const FifoInfo&) = default;
    virtual ~FifoInfo();
    virtual void serialize(Serializer& writer, nZQVELDS100::tStatus& status) const;

    const FifoDescriptor& getDescriptor() const { return descriptor_; }
    uint32_t getFifoNumber() const { return descriptor_.fifoNumber; }
    uint32_t getRegisterOffset() const { return descriptor_.registerOffset; }
    bool isHostFifoPresent() const { return descriptor_.hostFifoPresent != 0; }

private:
    FifoDescriptor descriptor_;
};

using FifoList = nZQVELD000::tGrowableArray<FifoInfo>;

// The locked user pages of a bitfile.
struct BitfileDescriptor {
    uint64_t size;
    uint64_t offset;           // of the first byte within the first page
    nZQTOK_tPageList pageList; // null when there is none
};

// Locks the caller's pages that cover size bytes at address (an empty image asks TOK for a list
// of 0 pages); -52001 and an empty descriptor when TOK gives no list, -52005 for a range past
// the end of the address space.
BitfileDescriptor lockUserBitfile(uint64_t address, uint32_t size, nZQVELDS100::tStatus& status);

class ConfigurePersonalityCommonDeserializer : public CommonRegisterSet {
public:
    ConfigurePersonalityCommonDeserializer();
    // Reads the header, the FIFO records and locks the bitfile's pages, all from the caller's
    // memory. A bitfile of size 0 while one is required records -52003 before anything is read.
    ConfigurePersonalityCommonDeserializer(const nZQVELD000::tEventDescriptor& caller,
                                           uint64_t headerAddress, uint32_t headerSize,
                                           uint64_t fifoAddress, uint32_t fifoSize,
                                           uint64_t bitfileAddress, uint32_t bitfileSize,
                                           nZQVELDS100::tStatus& status, bool bitfileRequired);
    // Unlocks the bitfile's pages and frees the FIFO list.
    ~ConfigurePersonalityCommonDeserializer() override;

    // Read kernel copies of the header and of the FIFO records.
    void readHeader(const uint8_t* data, uint64_t size, nZQVELDS100::tStatus& status);
    void readFifoRecords(const uint8_t* data, uint64_t size, nZQVELDS100::tStatus& status);

    const CommonRegisterSet& getRegisterSet() const { return *this; }
    uint32_t getReserved() const { return reserved_; }
    uint32_t getAttributes() const { return attributes_; }
    int32_t getRefusalCode() const { return refusalCode_; }
    const Signature& getExpectedSignature() const { return signature_; }
    const FifoList& getFifoList() const { return fifos_; }
    FifoList& getFifoList() { return fifos_; }
    const BitfileDescriptor& getBitfile() const { return bitfile_; }

private:
    BitfileDescriptor bitfile_;
    uint32_t reserved_;
    uint32_t attributes_;
    int32_t refusalCode_;
    Signature signature_;
    FifoList fifos_;
};

} // namespace zqkfp

#endif
