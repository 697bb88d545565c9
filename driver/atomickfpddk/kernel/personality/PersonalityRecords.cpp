#include "atomickfpddk/kernel/personality/PersonalityRecords.h"

namespace zqkfp {

using nZQVELDS100::tStatus;

CommonRegisterSet::CommonRegisterSet()
    : control_(kNoRegister), reset_(kNoRegister), irqBase_(kNoRegister), signature_(kNoRegister),
      hostMemoryBufferBase_(kNoRegister)
{
}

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
    FifoDescriptor& d = descriptor_;
    d.resource.resourceKind = reader.readU8(status);
    d.resource.fifoKind = reader.readU8(status);
    d.type.field1 = reader.readU8(status);
    d.type.field2 = reader.readU32(status);
    d.type.field3 = reader.readU32(status);
    d.type.field4 = reader.readU8(status);
    d.type.field5 = reader.readU32(status);
    if (status.isNotFatal() && d.resource.resourceKind != kResourceKindFifo) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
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
    : bitfile_{0, 0, nullptr}, reserved_(0), attributes_(0), refusalCode_(0), signature_{{0, 0, 0, 0}, 0}
{
}

ConfigurePersonalityCommonDeserializer::~ConfigurePersonalityCommonDeserializer() = default;

void ConfigurePersonalityCommonDeserializer::readHeader(const uint8_t* data, uint64_t size,
                                                        tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    Deserializer reader(data, size);
    static_cast<CommonRegisterSet&>(*this) = CommonRegisterSet(reader, status);
    reserved_ = reader.readU32(status);
    attributes_ = reader.readU32(status);
    refusalCode_ = reader.readI32(status);
    signature_.count = 4;
    for (uint32_t& word : signature_.words) {
        word = reader.readU32(status);
    }
}

void ConfigurePersonalityCommonDeserializer::readFifoRecords(const uint8_t* data, uint64_t size,
                                                             tStatus& status)
{
    Deserializer reader(data, size);
    while (status.isNotFatal() && reader.bytesLeft() != 0) {
        FifoInfo fifo(reader, status);
        fifos_.append(fifo, status);
    }
}

} // namespace zqkfp
