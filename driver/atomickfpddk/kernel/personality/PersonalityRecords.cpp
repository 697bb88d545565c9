/*
 * Turns the description buffers of a user process into checked kernel objects. The constructor
 * that takes a caller copies the header and then the FIFO records into short-lived kernel buffers,
 * parses them field by field, and last locks the bitfile's pages, which are not copied. One status
 * runs through these steps, and a fatal one skips those that follow. The order of the reads is the
 * record layout, so neither can change without the other.
 */
#include "atomickfpddk/kernel/personality/PersonalityRecords.h"

#include "zqveld/quarks/userBuffer.h"

namespace zqkfp {

using nZQVELDS100::tSourcePlace;
using nZQVELDS100::tStatus;

namespace {

constexpr tSourcePlace kResourceKindNotFifo{"shared/Type", 508};
constexpr tSourcePlace kBitfileMissing{"ConfigurePersonalityCommonDeserializer", 21};
constexpr tSourcePlace kBitfileNotLocked{"memory", 1385};

// A kernel copy of count bytes of a user buffer; null (with the status set) when it fails.
class tKernelCopy {
public:
    // Here size is the length the caller states for its buffer and count is how much of it is
    // copied. A count of 0 leaves data() null without an error.
    tKernelCopy(const nZQVELD000::tEventDescriptor& caller, uint64_t address, uint64_t size,
                uint64_t count, tStatus& status)
        : data_(nullptr)
    {
        if (status.isFatal() || count == 0) {
            return;
        }
        // The range is checked before anything is allocated for it.
        nZQVELD000::tUserBuffer buffer(caller, address, size, status);
        if (!buffer.admits(0, count, status)) {
            return;
        }
        data_ = static_cast<uint8_t*>(nZQTOK100_malloc(count));
        if (data_ == nullptr) {
            ZQ_SET_CODE(status, nZQVELD000::kStatusMemoryFull);
            return;
        }
        // If this read fails the buffer stays allocated until the destructor, so users must test
        // the status and not data().
        buffer.read(0, data_, count, status);
    }
    ~tKernelCopy() { nZQTOK100_free(data_); }
    tKernelCopy(const tKernelCopy&) = delete;
    tKernelCopy& operator=(const tKernelCopy&) = delete;
    const uint8_t* data() const { return data_; }

private:
    uint8_t* data_;
};

} // namespace

CommonRegisterSet::CommonRegisterSet()
    : control_(kNoRegister), reset_(kNoRegister), irqBase_(kNoRegister), signature_(kNoRegister),
      hostMemoryBufferBase_(kNoRegister)
{
}

// Members are initialised in the order the class declares them, which is also their order in the
// record. Reordering the declarations would make each offset read the wrong word.
CommonRegisterSet::CommonRegisterSet(Deserializer& reader, tStatus& status)
    : control_(reader.readU32(status)), reset_(reader.readU32(status)),
      irqBase_(reader.readU32(status)), signature_(reader.readU32(status)),
      hostMemoryBufferBase_(reader.readU32(status))
{
}

CommonRegisterSet::~CommonRegisterSet() = default;

void CommonRegisterSet::serialize(Serializer& writer, tStatus& status) const
{
    writer.refuse(status);
}

FifoInfo::FifoInfo() : descriptor_{} {}

FifoInfo::FifoInfo(Deserializer& reader, tStatus& status) : descriptor_{}
{
    // The fields are packed without padding: the type ends at byte 16, carried24 and carried33
    // start at bytes 24 and 33, and the record ends at 37.
    FifoDescriptor& d = descriptor_;
    d.resource.resourceKind = reader.readU8(status);
    d.resource.fifoKind = reader.readU8(status);
    d.type.field1 = reader.readU8(status);
    d.type.field2 = reader.readU32(status);
    d.type.field3 = reader.readU32(status);
    d.type.field4 = reader.readU8(status);
    d.type.field5 = reader.readU32(status);
    // The kind is judged only if the reads so far succeeded, so an earlier error keeps its own
    // code.
    if (status.isNotFatal() && d.resource.resourceKind != kResourceKindFifo) {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusInvalidArgument, kResourceKindNotFifo);
    }
    // The rest is still read, so the reader stays on record boundaries.
    d.fifoNumber = reader.readU32(status);
    d.registerOffset = reader.readU32(status);
    d.carried24 = reader.readU32(status);
    d.hostFifoPresent = reader.readU8(status);
    d.peerToPeerRegisterOffset = reader.readU32(status);
    d.carried33 = reader.readU32(status);
}

FifoInfo::~FifoInfo() = default;

void FifoInfo::serialize(Serializer& writer, tStatus& status) const
{
    writer.refuse(status);
}

ConfigurePersonalityCommonDeserializer::ConfigurePersonalityCommonDeserializer()
    : bitfile_{0, 0, nullptr}, reserved_(0), attributes_(0),
      refusalCode_(0), signature_{{0, 0, 0, 0}, 0}
{
}

// Delegating to the default constructor sets the page list to null first, so the destructor has
// nothing to unlock after an early return.
ConfigurePersonalityCommonDeserializer::ConfigurePersonalityCommonDeserializer(
    const nZQVELD000::tEventDescriptor& caller, uint64_t headerAddress, uint32_t headerSize,
    uint64_t fifoAddress, uint32_t fifoSize, uint64_t bitfileAddress, uint32_t bitfileSize,
    tStatus& status, bool bitfileRequired)
    : ConfigurePersonalityCommonDeserializer()
{
    if (status.isFatal()) {
        return;
    }
    if (bitfileSize == 0 && bitfileRequired) {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusUnrecognised, kBitfileMissing);
        return;
    }
    {
        // Bytes after the header are never read, so only the header is copied in.
        uint64_t count = headerSize < kHeaderRecordSize ? headerSize : kHeaderRecordSize;
        // A 60-byte header buffer is checked with size 60 but only 48 bytes are copied. The block
        // frees this copy before the FIFO records are fetched.
        tKernelCopy header(caller, headerAddress, headerSize, count, status);
        if (status.isNotFatal()) {
            readHeader(header.data(), count, status);
        }
    }
    // The limit is in bytes: 256 records of 37 bytes make 9472, and one byte more is refused.
    if (fifoSize > kMaxFifoRecords * kFifoRecordSize && status.isNotFatal()) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
    }
    if (fifoSize != 0 && status.isNotFatal()) {
        tKernelCopy fifos(caller, fifoAddress, fifoSize, fifoSize, status);
        if (status.isNotFatal()) {
            readFifoRecords(fifos.data(), fifoSize, status);
        }
    }
    // Locking comes last, so a bad header or FIFO record never leaves pages locked. An optional
    // bitfile of size 0 keeps the empty descriptor.
    if (bitfileSize != 0 && status.isNotFatal()) {
        bitfile_ = lockUserBitfile(bitfileAddress, bitfileSize, status);
    }
}

ConfigurePersonalityCommonDeserializer::~ConfigurePersonalityCommonDeserializer()
{
    if (bitfile_.pageList != nullptr) {
        nZQTOK220_tPageList_destroy(bitfile_.pageList);
    }
}

BitfileDescriptor lockUserBitfile(uint64_t address, uint32_t size, tStatus& status)
{
    uint64_t pageSize = nZQTOK100_getPageSize();
    // Refuses a range whose end would wrap around, and a page size of 0, which would divide by
    // zero below.
    if (pageSize == 0 || address > UINT64_MAX - size) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return BitfileDescriptor{0, 0, nullptr};
    }
    uint64_t offset = address % pageSize;
    // Rounds up to whole pages, counting the lead-in before the first byte. With 4096-byte pages,
    // 512 bytes at address 7936 have offset 3840, and 8447 / 4096 gives the 2 pages they straddle.
    uint64_t pages = (size + pageSize - 1 + offset) / pageSize;
    nZQTOK_tPageList pageList = nZQTOK220_tPageList_createFromUser(address - offset, pages, 8);
    if (pageList == nullptr) {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusPageLockFailed, kBitfileNotLocked);
        return BitfileDescriptor{0, 0, nullptr};
    }
    // The caller now owns the page list and must destroy it; the offset finds the first byte
    // again, since the list starts on a page boundary.
    return BitfileDescriptor{size, offset, pageList};
}

void ConfigurePersonalityCommonDeserializer::readHeader(const uint8_t* data, uint64_t size,
                                                        tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    Deserializer reader(data, size);
    // Assigns only the base part, the first 20 bytes of the record, and leaves the FIFO list and
    // bitfile alone. The reads below take the other 28.
    static_cast<CommonRegisterSet&>(*this) = CommonRegisterSet(reader, status);
    reserved_ = reader.readU32(status);
    attributes_ = reader.readU32(status);
    refusalCode_ = reader.readI32(status);
    // The count is fixed here because the record holds four words and no count.
    signature_.count = 4;
    for (uint32_t& word : signature_.words) {
        word = reader.readU32(status);
    }
}

void ConfigurePersonalityCommonDeserializer::readFifoRecords(const uint8_t* data, uint64_t size,
                                                             tStatus& status)
{
    Deserializer reader(data, size);
    // Records are appended to whatever the list already holds. A size that is not a multiple of 37
    // starts another record on the remainder, such as 3 bytes for a size of 40.
    while (status.isNotFatal() && reader.bytesLeft() != 0) {
        FifoInfo fifo(reader, status);
        fifos_.append(fifo, status);
    }
}

} // namespace zqkfp
