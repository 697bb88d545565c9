/*
 * Decodes hand-built byte buffers with a ConfigurePersonalityCommonDeserializer and compares its
 * getters with the values put in. header() and fifoRecord() lay the bytes out through put32, so
 * the order of their fields is the layout that readHeader and readFifoRecords are expected to
 * follow. Other cases cut the input short, use another resource kind or make an allocation fail,
 * and check both the reported code and what was kept.
 */
#include <gtest/gtest.h>

#include <vector>

#include "atomickfpddk/kernel/personality/PersonalityRecords.h"
#include "fixture.h"

namespace {

using nZQVELDS100::tStatus;

class RecordsTest : public TokTest {};

// Appends the value least significant byte first on any machine: 0x02000000 becomes 00 00 00 02.
void put32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// Eight 32-bit fields take bytes 0 to 31 and the signature words follow, so four words give 48
// bytes. The attributes, seventh in order, sit at bytes 24 to 27.
std::vector<uint8_t> header(uint32_t control, uint32_t reset, uint32_t irq, uint32_t signature,
                            uint32_t hmb, uint32_t reserved, uint32_t attributes, int32_t refusal,
                            std::vector<uint32_t> words)
{
    std::vector<uint8_t> out;
    // The cast keeps the bit pattern of a negative refusal code: -61141 is written as 4294906155
    // and must come back as -61141.
    for (uint32_t value : {control, reset, irq, signature, hmb, reserved, attributes,
                           static_cast<uint32_t>(refusal)}) {
        put32(out, value);
    }
    for (uint32_t word : words) {
        put32(out, word);
    }
    return out;
}

TEST_F(RecordsTest, HeaderFieldsComeFromTheirOffsets)
{
    std::vector<uint8_t> full =
        header(0x10, 0x14, 0x40, 0x20, 0xFFFFFFFF, 0xDEAD, 0x02000000, -61141, {1, 2, 3, 4});
    ASSERT_EQ(full.size(), 48u);
    struct Case {
        size_t size;
        int64_t code;
        uint32_t lastWord;
        uint32_t attributes;
        uint32_t control;
    };
    // A field that is cut off is expected to read as 0, not as the bytes that did arrive, while
    // the fields before it keep their values. With 47 bytes the last signature word still has its
    // low byte 4, yet 0 is expected.
    const Case cases[] = {
        {48, 0, 4, 0x02000000, 0x10},
        {60, 0, 4, 0x02000000, 0x10}, // bytes after the 48th are ignored
        {47, -52003, 0, 0x02000000, 0x10},
        {27, -52003, 0, 0, 0x10}, // ends inside the attributes
        {0, -52003, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<uint8_t> buffer = full;
        buffer.resize(c.size, 0xEE);
        zqkfp::ConfigurePersonalityCommonDeserializer records;
        tStatus status;
        records.readHeader(buffer.data(), buffer.size(), status);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(records.getControlOffset(), c.control);
        EXPECT_EQ(records.getAttributes(), c.attributes);
        EXPECT_EQ(records.getExpectedSignature().words[3], c.lastWord);
        // The count stays 4 even when the header ends early, so it does not tell how many words
        // were read.
        EXPECT_EQ(records.getExpectedSignature().count, 4u);
        if (c.code == 0) {
            EXPECT_EQ(records.getResetOffset(), 0x14u);
            EXPECT_EQ(records.getIrqBaseOffset(), 0x40u);
            EXPECT_EQ(records.getSignatureOffset(), 0x20u);
            EXPECT_EQ(records.getHostMemoryBufferBaseOffset(), 0xFFFFFFFFu);
            EXPECT_EQ(records.getReserved(), 0xDEADu);
            EXPECT_EQ(records.getRefusalCode(), -61141);
            const zqkfp::Signature& signature = records.getExpectedSignature();
            EXPECT_EQ(std::vector<uint32_t>(signature.words, signature.words + 4),
                      (std::vector<uint32_t>{1, 2, 3, 4}));
        }
    }
}

// An untouched object differs from one whose read failed: here the control offset is 0xFFFFFFFF,
// but readHeader on an empty buffer leaves it at 0.
TEST_F(RecordsTest, NothingReadLeavesTheOffsetsAtNone)
{
    zqkfp::ConfigurePersonalityCommonDeserializer records;
    for (uint32_t offset :
         {records.getControlOffset(), records.getResetOffset(), records.getIrqBaseOffset(),
          records.getSignatureOffset(), records.getHostMemoryBufferBaseOffset()}) {
        EXPECT_EQ(offset, 0xFFFFFFFFu);
    }
    EXPECT_EQ(records.getFifoList().size(), 0u);
    EXPECT_EQ(records.getBitfile().pageList, nullptr);
}

// One record is 37 bytes without padding: the kinds at 0 and 1, the type at 2 to 15, the number at
// 16, the register offset at 20, the host FIFO flag at 28 and the peer-to-peer offset at 29. The
// repeated-byte fillers expose a field read from a neighbour's place.
std::vector<uint8_t> fifoRecord(uint8_t kind, uint8_t fifoKind, uint32_t number, uint32_t offset,
                                uint8_t hostFifo, uint32_t peerToPeer)
{
    std::vector<uint8_t> out;
    out.push_back(kind);
    out.push_back(fifoKind);
    out.push_back(0xA1);    // type field 1
    put32(out, 0xA2A2A2A2); // 2
    put32(out, 0xA3A3A3A3); // 3
    out.push_back(0xA4);    // 4
    put32(out, 0xA5A5A5A5); // 5
    put32(out, number);
    put32(out, offset);
    put32(out, 0x24242424);
    out.push_back(hostFifo);
    put32(out, peerToPeer);
    put32(out, 0x33333333);
    return out;
}

TEST_F(RecordsTest, FifoRecordFieldsComeFromTheirOffsets)
{
    std::vector<uint8_t> record = fifoRecord(1, 2, 7, 0x3000, 1, 0x5000);
    ASSERT_EQ(record.size(), 37u);
    zqkfp::ConfigurePersonalityCommonDeserializer records;
    tStatus status;
    records.readFifoRecords(record.data(), record.size(), status);
    ASSERT_EQ(status.code, 0);
    ASSERT_EQ(records.getFifoList().size(), 1u);
    const zqkfp::FifoInfo& fifo = records.getFifoList()[0];
    const zqkfp::FifoDescriptor& d = fifo.getDescriptor();
    EXPECT_EQ(d.resource.resourceKind, 1);
    EXPECT_EQ(d.resource.fifoKind, 2);
    EXPECT_EQ(d.type.field1, 0xA1);
    EXPECT_EQ(d.type.field2, 0xA2A2A2A2u);
    EXPECT_EQ(d.type.field3, 0xA3A3A3A3u);
    EXPECT_EQ(d.type.field4, 0xA4);
    EXPECT_EQ(d.type.field5, 0xA5A5A5A5u);
    EXPECT_EQ(fifo.getFifoNumber(), 7u);
    EXPECT_EQ(fifo.getRegisterOffset(), 0x3000u);
    EXPECT_EQ(d.carried24, 0x24242424u);
    EXPECT_TRUE(fifo.isHostFifoPresent());
    EXPECT_EQ(d.peerToPeerRegisterOffset, 0x5000u);
    EXPECT_EQ(d.carried33, 0x33333333u);
}

TEST_F(RecordsTest, FifoBufferIsReadRecordByRecordUntilItEnds)
{
    std::vector<uint8_t> two = fifoRecord(1, 0, 0, 0x100, 1, 0xFFFFFFFF);
    std::vector<uint8_t> second = fifoRecord(1, 1, 1, 0x200, 0, 0xFFFFFFFF);
    two.insert(two.end(), second.begin(), second.end());
    std::vector<uint8_t> badKind = fifoRecord(2, 0, 3, 0x300, 1, 0xFFFFFFFF);
    struct Case {
        const char* name;
        std::vector<uint8_t> buffer;
        int64_t code;
        uint64_t kept;
        const char* file; // where the code is recorded
        uint64_t line;
    };
    std::vector<uint8_t> partial = two;
    // Two records take 74 bytes, so this 75th byte begins a third one that cannot be completed.
    partial.push_back(1);
    std::vector<uint8_t> kindAfterGood = fifoRecord(1, 0, 0, 0x100, 1, 0xFFFFFFFF);
    kindAfterGood.insert(kindAfterGood.end(), badKind.begin(), badKind.end());
    // An empty buffer is a valid list of no records. On an error the whole records before the
    // failing one stay in the list, which is what kept counts.
    const Case cases[] = {
        {"empty", {}, 0, 0, "", 0},
        {"two records", two, 0, 2, "", 0},
        {"two and one byte", partial, -52003, 2, "shared/Deserializer", 74},
        {"a short record", std::vector<uint8_t>(two.begin(), two.begin() + 36), -52003, 0,
         "shared/Deserializer", 74},
        {"resource kind 2", badKind, -52005, 0, "shared/Type", 508},
        {"resource kind 2 after a good one", kindAfterGood, -52005, 1, "shared/Type", 508},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zqkfp::ConfigurePersonalityCommonDeserializer records;
        nZQVELDS100::tStatusLong status;
        records.readFifoRecords(c.buffer.data(), c.buffer.size(), status);
        EXPECT_EQ(status.code, c.code);
        EXPECT_STREQ(status.file, c.file);
        EXPECT_EQ(status.line, c.line);
        EXPECT_EQ(records.getFifoList().size(), c.kept);
    }
}

// Checking every number from 0 to 99 shows that growing the list keeps both order and contents.
TEST_F(RecordsTest, ManyRecordsGrowTheListAndAFailedGrowthReportsOutOfMemory)
{
    std::vector<uint8_t> buffer;
    for (uint32_t i = 0; i < 100; ++i) {
        std::vector<uint8_t> record = fifoRecord(1, 0, i, 0x1000 + 0x40 * i, 1, 0xFFFFFFFF);
        buffer.insert(buffer.end(), record.begin(), record.end());
    }
    {
        zqkfp::ConfigurePersonalityCommonDeserializer records;
        tStatus status;
        records.readFifoRecords(buffer.data(), buffer.size(), status);
        EXPECT_EQ(status.code, 0);
        ASSERT_EQ(records.getFifoList().size(), 100u);
        for (uint32_t i = 0; i < 100; ++i) {
            EXPECT_EQ(records.getFifoList()[i].getFifoNumber(), i);
        }
    }
    {
        zqkfp::ConfigurePersonalityCommonDeserializer records;
        tStatus status;
        // Armed just before the read, so that the failure falls inside readFifoRecords. Four
        // records are kept, so the list runs out of room at the fifth.
        tokstub::failAllocation(2);
        records.readFifoRecords(buffer.data(), buffer.size(), status);
        EXPECT_EQ(status.code, -52000);
        EXPECT_EQ(records.getFifoList().size(), 4u) << "what was read before the failure stays";
    }
}

// Each call gets its own status, so the second result cannot be left over from the first.
TEST_F(RecordsTest, WritingRecordsIsNotSupported)
{
    zqkfp::Serializer writer;
    zqkfp::ConfigurePersonalityCommonDeserializer records;
    zqkfp::FifoInfo fifo;
    nZQVELDS100::tStatusLong first;
    records.serialize(writer, first);
    EXPECT_EQ(first.code, -63193);
    EXPECT_STREQ(first.file, "shared/Serializer");
    EXPECT_EQ(first.line, 74u);
    nZQVELDS100::tStatusLong second;
    fifo.serialize(writer, second);
    EXPECT_EQ(second.code, -63193);
    EXPECT_STREQ(second.file, "shared/Serializer");
    EXPECT_EQ(second.line, 74u);
}

} // namespace
