// The device-creation record the add-device callback fills from TOK's record of a simulated
// module: every field at its byte offset, the resources sorted by their flags, and the
// interrupt that MSI's answer and the legacy line leave.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "fixture.h"
#include "module.h"
#include "objects/codegen/zqheronk/creationRecord.h"
#include "tokstub.h"

namespace {

using nZQVELD000::tDeviceCreationRecord;

constexpr uint64_t kDeviceHandle = 0xDE0123;

// Reads a field by its byte offset instead of its name, so a field that moves within the record
// fails the test. The copy through memcpy works at an offset that is not aligned for tValue and
// keeps clear of the aliasing rules.
template <typename tValue> tValue at(const tDeviceCreationRecord& record, size_t offset)
{
    tValue value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&record) + offset, sizeof value);
    return value;
}

class CreationRecordTest : public TokTest {
protected:
    void SetUp() override
    {
        TokTest::SetUp();
        module.attach();
        // Each test gets its own copy, which it may change before it fills a creation record from
        // it.
        pci = module.pciRecord();
    }
    void TearDown() override
    {
        module.detach();
        TokTest::TearDown();
    }

    sim::Module module{sim::Model::k7Z11};
    nZQTOK_tPCIRecord pci{};
};

TEST_F(CreationRecordTest, EveryFieldLiesAtItsOffset)
{
    static_assert(sizeof(tDeviceCreationRecord) == 528, "the record's size");
    tokstub::setNUMANode(pci.pciHandle, 3);
    pci.bus = 0x1234; // only the low bytes are kept
    pci.device = 0x0105;
    pci.function = 0x0002;
    pci.revision = 0x0A07;
    // The two lists are packed: slots 1 and 3 become I/O ports 0 and 1, and slots 0 and 4 become
    // memory ranges 0 and 1. The I/O flag wins where both are set.
    const nZQTOK_tPCIResource resources[6] = {
        {0x1'F000'0000ull, 0x10'0000, kTOKPCIResourceMemory, 0},
        {0x2000, 0x40, kTOKPCIResourceIOPort | kTOKPCIResourceMemory, 0}, // both: an I/O port
        {0x5555'0000, 0x1000, 0, 0},                                      // neither: words only
        {0x3000, 0x80, kTOKPCIResourceIOPort, 0},
        {0x1'E000'0000ull, 0x2000, kTOKPCIResourceMemory, 0},
        {0, 0, 0, 0},
    };
    std::memcpy(pci.resources, resources, sizeof resources);
    tDeviceCreationRecord record;
    // A field that the fill leaves out keeps its 0xEE bytes, so the checks for 0 below prove that
    // the fill wrote the zero.
    std::memset(&record, 0xEE, sizeof record);
    zqheronk::fillCreationRecord(pci, kDeviceHandle, record);

    EXPECT_EQ(at<uint32_t>(record, 0), 1u);
    EXPECT_EQ(at<uint64_t>(record, 8), 0u);
    EXPECT_EQ(at<uint64_t>(record, 16), kDeviceHandle);
    EXPECT_EQ(at<uint64_t>(record, 24), pci.pciHandle);
    EXPECT_EQ(std::string(at<const char*>(record, 32)), "zq7Z10k");
    EXPECT_EQ(at<uint64_t>(record, 136), 0u);

    // The count of I/O ports comes first, then entries of 24 bytes from 152 on: the start, the
    // length and a word that is 0. The memory ranges repeat the pattern with their count at 296
    // and entries from 304 on.
    EXPECT_EQ(at<uint8_t>(record, 150), 2u) << "flags 3 and flags 1";
    EXPECT_EQ(at<uint64_t>(record, 152), 0x2000u);
    EXPECT_EQ(at<uint64_t>(record, 160), 0x40u);
    EXPECT_EQ(at<uint64_t>(record, 168), 0u);
    EXPECT_EQ(at<uint64_t>(record, 152 + 24), 0x3000u);
    EXPECT_EQ(at<uint64_t>(record, 160 + 24), 0x80u);
    EXPECT_EQ(at<uint8_t>(record, 296), 2u);
    EXPECT_EQ(at<uint64_t>(record, 304), 0x1'F000'0000ull) << "BAR 0";
    EXPECT_EQ(at<uint64_t>(record, 312), 0x10'0000u);
    EXPECT_EQ(at<uint64_t>(record, 304 + 24), 0x1'E000'0000ull);

    EXPECT_EQ(at<uint16_t>(record, 448), 0x1E5Cu);
    EXPECT_EQ(at<uint16_t>(record, 450), 0xB2D7u);
    EXPECT_EQ(at<uint16_t>(record, 452), 0x1E5Cu);
    EXPECT_EQ(at<uint16_t>(record, 454), 0x6C41u);
    EXPECT_EQ(at<uint8_t>(record, 456), 0x07u);
    EXPECT_EQ(at<uint8_t>(record, 458), 0x34u);
    EXPECT_EQ(at<uint8_t>(record, 459), 0x05u);
    EXPECT_EQ(at<uint8_t>(record, 460), 0x02u);
    EXPECT_EQ(at<uint32_t>(record, 464), 0u) << "MSI not asked for yet";
    for (int i = 0; i < 6; ++i) {
        // All six slots appear here in their own order, whatever their flags, as pairs of 32-bit
        // words 8 bytes apart. The upper half is cut off: slot 0 starts at 0x1F0000000 and leaves
        // 0xF0000000.
        EXPECT_EQ(at<uint32_t>(record, 468 + 8 * i), static_cast<uint32_t>(resources[i].start))
            << i;
        EXPECT_EQ(at<uint32_t>(record, 472 + 8 * i), static_cast<uint32_t>(resources[i].length))
            << i;
    }
    EXPECT_EQ(at<uint32_t>(record, 520), 3u);
    EXPECT_EQ(at<uint32_t>(record, 516), 0u) << "the link fields come later";
}

// What the module offers, and the interrupt kind and number the record must then hold.
struct InterruptCase {
    const char* name;
    bool legacyLine;
    bool msiGranted;
    uint16_t kind;
    uint32_t number;
};

void PrintTo(const InterruptCase& c, std::ostream* out)
{
    *out << c.name;
}

constexpr uint32_t kLegacyNumber = 11;
constexpr uint32_t kVector = 0x47;

// A granted MSI wins over a legacy line and has kind 0 with the vector as its number. Kind 6 marks
// the legacy line. Kind 0 with number 0 means no interrupt, so the kind alone does not tell MSI
// from none.
const InterruptCase kInterruptCases[] = {
    {"LegacyLineAndMsi", true, true, 0, kVector},
    {"LegacyLineMsiRefused", true, false, 6, kLegacyNumber},
    {"NoLineAndMsi", false, true, 0, kVector},
    {"NoLineMsiRefused", false, false, 0, 0},
};

class InterruptTest : public CreationRecordTest,
                      public testing::WithParamInterface<InterruptCase> {};

TEST_P(InterruptTest, TheRecordTakesMsiOrTheLegacyLineOrNothing)
{
    const InterruptCase& c = GetParam();
    pci.hasLegacyInterrupt = c.legacyLine ? 1 : 0;
    // The number is set even in the cases without a line, where the record must still show 0: the
    // flag decides, not the number.
    pci.interruptNumber = kLegacyNumber;
    // The vector is handed over with a refusal as well, so the refused cases also show that it is
    // then not taken.
    tokstub::setMSIResult(pci.pciHandle, c.msiGranted ? 0 : -51352, kVector);
    tDeviceCreationRecord record;
    zqheronk::fillCreationRecord(pci, kDeviceHandle, record);
    // The fill has to come first: it sets the word at 464 to 0 and would wipe out the mark of a
    // granted MSI.
    zqheronk::requestMsi(pci, record);
    EXPECT_EQ(tokstub::msiRequests(pci.pciHandle), 1u);
    EXPECT_EQ(at<uint16_t>(record, 148), c.kind);
    EXPECT_EQ(at<uint32_t>(record, 144), c.number);
    EXPECT_EQ(at<uint32_t>(record, 464), c.msiGranted ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Interrupts, InterruptTest, testing::ValuesIn(kInterruptCases),
                         [](const testing::TestParamInfo<InterruptCase>& info) {
                             // Test names may hold only letters, digits and underscores, which is
                             // why the case names have no spaces.
                             return std::string(info.param.name);
                         });

} // namespace
