/*
 * Exercises the path a personality description takes from user memory to the download engine. A
 * fixture lays out a header, FIFO records and a bitfile area in stub user memory. Each test builds
 * a ConfigurePersonalityCommonDeserializer over those addresses and checks the parsed values, the
 * status and the page list it locked. The later fixture passes the resulting bitfile descriptor on
 * to DownloadPyx2 and compares what the simulated engine received. Failure injection and the
 * counters live in shared stub state, so table-driven tests call tokstub::reset() before each
 * case.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "atomickfpddk/kernel/configuration/DownloadPyx2.h"
#include "atomickfpddk/kernel/personality/PersonalityRecords.h"
#include "kitFixture.h"
#include "source/zqheronk/HeronConfiguration.h"
#include "zqveld/quarks/deviceCore.h"

namespace {

using nZQVELDS100::tStatus;
using zqkfp::ConfigurePersonalityCommonDeserializer;

constexpr uint64_t kPage = 4096;

// Stores the value least significant byte first, whatever the host's byte order: 0x1000 becomes 00
// 10 00 00.
void put32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// User memory laid out as a client would: header, FIFO records, and the bitfile at an address
// whose offset within its page is chosen by the test.
class UserRecordsTest : public KitTest {
protected:
    // The header's 48 bytes end at 0x30, well before the FIFO records at 0x100, and the bitfile
    // area is looked for from 0x400 on.
    static constexpr uint64_t kHeaderAt = 0;
    static constexpr uint64_t kFifoAt = 0x100;

    // The two extra pages leave room for rounding the bitfile area up to a page boundary, which
    // can skip up to 4095 bytes, and for an offset within the first page.
    explicit UserRecordsTest(size_t bitfileRoom = 4 * kPage)
        : memory(0x400 + bitfileRoom + 2 * kPage)
    {
    }

    void SetUp() override
    {
        KitTest::SetUp();
        uint8_t* header = memory.data() + kHeaderAt;
        // Twelve 32-bit words, 48 bytes in all. The tests read back word 0 as the control offset,
        // word 3 as the signature offset, word 6 as the attributes, word 7 as the refusal code and
        // word 8 as the first signature word.
        const uint32_t fields[12] = {0x10,       0x14, 0x40,       0x20,
                                     0xFFFFFFFF, 0,    0x20000000, static_cast<uint32_t>(-50405),
                                     9,          8,    7,          6};
        for (int i = 0; i < 12; ++i) {
            put32(header + 4 * i, fields[i]);
        }
        uint8_t* fifo = memory.data() + kFifoAt;
        // FIFO records are packed at a stride of 37 bytes, so two take 74 and the second starts at
        // an unaligned address. The word at byte 20 is read back as the register offset: 0x1000
        // for the first record and 0x2000 for the second.
        for (int i = 0; i < 2; ++i, fifo += 37) {
            std::memset(fifo, 0, 37);
            fifo[0] = 1;
            fifo[1] = static_cast<uint8_t>(i);
            put32(fifo + 16, static_cast<uint32_t>(i));
            put32(fifo + 20, 0x1000u * (i + 1));
            fifo[28] = 1;
        }
    }

    // A user address of the bitfile area whose offset within its page is offset.
    uint64_t bitfileAddress(uint64_t offset) const
    {
        // Rounds up to the next page boundary, so the offset passed in is exactly the offset
        // within the page; an offset of a page or more selects a later page.
        uint64_t base = memory.address(0x400);
        return (base + kPage - 1) / kPage * kPage + offset;
    }
    uint8_t* bitfileBytes(uint64_t offset)
    {
        // Turns the user address back into a pointer the test can write through, by its distance
        // from the start of the memory.
        return memory.data() + (bitfileAddress(offset) - memory.address());
    }

    tokstub::UserMemory memory;
    nZQVELD000::tEventDescriptor caller{nullptr};
};

TEST_F(UserRecordsTest, DescriptionIsReadFromUserMemoryAndTheBitfileLocked)
{
    uint64_t bitfile = bitfileAddress(0x234);
    tStatus status;
    {
        // The inner scope destroys the deserializer before the fixture's final checks. The last
        // argument makes a bitfile mandatory.
        ConfigurePersonalityCommonDeserializer records(caller, memory.address(kHeaderAt), 60,
                                                       memory.address(kFifoAt), 74, bitfile, 5000,
                                                       status, true);
        ASSERT_EQ(status.code, 0);
        EXPECT_EQ(records.getControlOffset(), 0x10u);
        EXPECT_EQ(records.getSignatureOffset(), 0x20u);
        EXPECT_EQ(records.getAttributes(), 0x20000000u);
        EXPECT_EQ(records.getRefusalCode(), -50405);
        EXPECT_EQ(records.getExpectedSignature().words[0], 9u);
        ASSERT_EQ(records.getFifoList().size(), 2u);
        EXPECT_EQ(records.getFifoList()[1].getRegisterOffset(), 0x2000u);
        const zqkfp::BitfileDescriptor& descriptor = records.getBitfile();
        EXPECT_EQ(descriptor.size, 5000u);
        EXPECT_EQ(descriptor.offset, 0x234u);
        ASSERT_NE(descriptor.pageList, nullptr);
        auto creations = tokstub::dma::pageListCreations();
        ASSERT_EQ(creations.size(), 1u);
        EXPECT_TRUE(creations[0].fromUser);
        // The lock starts at the page boundary, not at the bitfile's first byte. The 564 bytes
        // before it (0x234) and the 5000 of the bitfile make 5564, hence two pages.
        EXPECT_EQ(creations[0].userAddress, bitfile - 0x234);
        EXPECT_EQ(creations[0].pages, 2u);
        EXPECT_EQ(creations[0].flags, 8u);
    }
    // The owner's end unlocks the pages (the fixture finds no page list left).
}

TEST_F(UserRecordsTest, PagesCoverTheBitfileFromItsPageStart)
{
    // Addresses relative to the first page of the bitfile area.
    struct Case {
        uint64_t address;
        uint32_t size;
        uint64_t start;
        uint64_t pages;
        uint64_t offset;
    };
    // The third row is the tightest: two bytes starting at the last byte of a page need two pages.
    // The second fills one page exactly and must not claim another.
    const Case cases[] = {
        {0x1234, 5000, 0x1000, 2, 0x234},
        {0x1000, 4096, 0x1000, 1, 0},
        {0x1FFF, 2, 0x1000, 2, 0xFFF},
        {0x3000, 1, 0x3000, 1, 0},
    };
    const uint64_t area = bitfileAddress(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " " << c.size);
        // Clears the recorded creations, so that exactly one is expected per case; the previous
        // case's deserializer has already been destroyed.
        tokstub::reset();
        tStatus status;
        ConfigurePersonalityCommonDeserializer records(caller, memory.address(kHeaderAt), 48, 0, 0,
                                                       area + c.address, c.size, status, true);
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(records.getBitfile().offset, c.offset);
        auto creations = tokstub::dma::pageListCreations();
        ASSERT_EQ(creations.size(), 1u);
        EXPECT_EQ(creations[0].userAddress, area + c.start);
        EXPECT_EQ(creations[0].pages, c.pages);
    }
}

TEST_F(UserRecordsTest, FailuresKeepWhatWasReadAndLockNothing)
{
    struct Case {
        const char* name;
        uint32_t fifoSize;
        uint64_t bitfileAddress;
        uint32_t bitfileSize;
        int fault; // 0 none, 1 page lock, 2 allocation of the FIFO copy, 3 user copy
        int64_t code;
        const char* file; // where the code is recorded; null: not checked here
        uint64_t line;
    };
    // The wrapping row fails because adding 100 to UINT64_MAX - 10 overflows. The 73-byte row
    // holds one whole record of 37 bytes and 36 bytes of the next, so parsing fails one byte
    // short.
    const Case cases[] = {
        {"no bitfile although one is required", 74, 0x10000, 0, 0, -52003,
         "ConfigurePersonalityCommonDeserializer", 21},
        {"pages cannot be locked", 74, 0x10000, 100, 1, -52001, "memory", 1385},
        {"no kernel copy of the FIFO records", 74, 0x10000, 100, 2, -52000, nullptr, 0},
        {"bitfile wraps the address space", 0, UINT64_MAX - 10, 100, 0, -52005, nullptr, 0},
        {"a FIFO record cut short", 73, 0x10000, 100, 0, -52003, "shared/Deserializer", 74},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tokstub::reset();
        if (c.fault == 1) {
            tokstub::dma::failPageListCreation(1);
        } else if (c.fault == 2) {
            tokstub::failAllocation(2); // the header's copy is the first
        }
        // The long status also carries the file and line where the error was recorded, which tell
        // apart cases sharing a code, such as the two with -52003.
        nZQVELDS100::tStatusLong status;
        ConfigurePersonalityCommonDeserializer records(
            caller, memory.address(kHeaderAt), 48, memory.address(kFifoAt), c.fifoSize,
            c.bitfileAddress, c.bitfileSize, status, true);
        EXPECT_EQ(status.code, c.code);
        if (c.file != nullptr) {
            EXPECT_STREQ(status.file, c.file);
            EXPECT_EQ(status.line, c.line);
        }
        EXPECT_EQ(records.getBitfile().pageList, nullptr);
        // A missing mandatory bitfile is refused before any user copy, so the control offset keeps
        // its initial 0xFFFFFFFF. The other cases fail only after the header was parsed.
        if (c.bitfileSize == 0) {
            EXPECT_EQ(tokstub::userCopyCounts().inbound, 0u) << "nothing is read";
            EXPECT_EQ(records.getControlOffset(), 0xFFFFFFFFu);
        } else {
            EXPECT_EQ(records.getControlOffset(), 0x10u) << "the header was read first";
        }
    }
    // Here the header's own copy fails. Only the sign of the code is checked, along with the
    // absence of a page list.
    tokstub::reset();
    tokstub::failUserCopy(1);
    tStatus copyFailed;
    ConfigurePersonalityCommonDeserializer records(caller, memory.address(kHeaderAt), 48, 0, 0,
                                                   0x10000, 100, copyFailed, true);
    EXPECT_LT(copyFailed.code, 0);
    EXPECT_EQ(records.getBitfile().pageList, nullptr);
}

TEST_F(UserRecordsTest, OnlyTheHeaderIsCopiedWhateverSizeIsClaimed)
{
    // A claimed header size far beyond the 48 bytes read costs no large kernel copy.
    tStatus status;
    uint64_t before = tokstub::allocationCounts().allocations;
    // A 48-byte allocation still succeeds and anything larger fails, so a copy sized by the
    // claimed 0x40000000 bytes would show up as an error status.
    tokstub::failAllocationsOfAtLeast(49);
    ConfigurePersonalityCommonDeserializer records(caller, memory.address(kHeaderAt), 0x40000000, 0,
                                                   0, 0, 0, status, false);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(records.getSignatureOffset(), 0x20u);
    EXPECT_EQ(tokstub::allocationCounts().allocations - before, 1u);
}

TEST_F(UserRecordsTest, FifoRecordsAreBoundedAndTheirRangeCheckedBeforeAnyCopy)
{
    // Records of the largest accepted list, and one more, each a valid FIFO record.
    constexpr uint32_t kCap = zqkfp::kMaxFifoRecords;
    // Writes one record past the limit as well, so that the oversized case is refused for its
    // length and not for malformed contents.
    for (uint32_t i = 0; i <= kCap; ++i) {
        uint8_t* fifo = memory.data() + kFifoAt + 37 * i;
        std::memset(fifo, 0, 37);
        fifo[0] = 1;
        put32(fifo + 16, i);
        fifo[28] = 1;
    }
    struct Case {
        const char* name;
        uint64_t address;
        uint32_t size;
        int64_t code;
        uint64_t records;
    };
    const Case cases[] = {
        {"the most records", memory.address(kFifoAt), 37 * kCap, 0, kCap},
        {"one record more", memory.address(kFifoAt), 37 * (kCap + 1), -52005, 0},
        {"the largest size user space can give", memory.address(kFifoAt), 0xFFFFFFFF, -52005, 0},
        {"records that wrap the address space", UINT64_MAX - 10, 74, -52005, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tokstub::reset();
        // No allocation is sized by the claimed length.
        tokstub::failAllocationsOfAtLeast(1u << 20);
        uint64_t before = tokstub::allocationCounts().allocations;
        tStatus status;
        // No bitfile is given or required, which leaves the FIFO range as the only possible cause
        // of the expected errors.
        ConfigurePersonalityCommonDeserializer records(caller, memory.address(kHeaderAt), 48,
                                                       c.address, c.size, 0, 0, status, false);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(records.getFifoList().size(), c.records);
        EXPECT_EQ(records.getControlOffset(), 0x10u) << "the header is read first";
        if (c.code != 0) {
            EXPECT_EQ(tokstub::allocationCounts().allocations - before, 1u)
                << "only the header's copy";
            EXPECT_EQ(tokstub::userCopyCounts().inbound, 1u) << "only the header is read";
        }
    }
}

class PageListDownloadTest : public UserRecordsTest {
protected:
    // The largest image is 1 MiB + 5 bytes and starts as late as byte 4093 of a page. That reaches
    // 4098 bytes past 1 MiB, just over one page, hence room for two.
    PageListDownloadTest() : UserRecordsTest((1u << 20) + 2 * kPage) {}

    // The image in user memory at the page offset, then the bitfile as the configure reads it.
    void downloadFromUser(const std::vector<uint8_t>& image, uint64_t offset, tStatus& status)
    {
        std::memcpy(bitfileBytes(offset), image.data(), image.size());
        // The deserializer owns the page list, so it has to stay alive until the download below
        // has finished.
        ConfigurePersonalityCommonDeserializer records(
            caller, memory.address(kHeaderAt), 48, 0, 0, bitfileAddress(offset),
            static_cast<uint32_t>(image.size()), status, true);
        ASSERT_EQ(status.code, 0);
        download.downloadFromPageList(records.getBitfile(), status);
    }

    zqheronk::HeronConfiguration configuration{bridge};
    zqkfp::DownloadPyx2 download{bridge, configuration};
};

TEST_F(PageListDownloadTest, ImagesInUserPagesAtAnUnalignedOffsetAreRebuiltByteExact)
{
    // Sizes 1 to 9 meet each remainder modulo four at least twice, and the step of 17 makes all
    // bytes of an image differ, so a lost or swapped byte is visible.
    for (size_t size = 1; size <= 9; ++size) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> image(size);
        for (size_t i = 0; i < size; ++i) {
            image[i] = static_cast<uint8_t>(0xC3 + 17 * i);
        }
        tStatus status;
        downloadFromUser(image, 0x234, status);
        EXPECT_EQ(engine.lastImage(), image);
        EXPECT_EQ(status.code, -63150) << "raw bytes are no image";
    }
    // With 0x234 the first page holds 3532 image bytes, a multiple of four. With kPage - 3 it
    // holds only three, so every later page boundary falls inside a four-byte group.
    for (uint64_t offset : {uint64_t{0x234}, kPage - 3}) {
        SCOPED_TRACE(offset);
        std::vector<uint8_t> image =
            sim::image::build(personality(0x7A13, 1, 3, 5, 7), (1u << 20) + 5, 11);
        tStatus status;
        downloadFromUser(image, offset, status);
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(engine.lastImage(), image);
        ASSERT_TRUE(fabric.personality().has_value());
        EXPECT_EQ(fabric.personality()->id, 0x7A13u);
    }
    EXPECT_EQ(tokstub::outstanding().count("kernel mapping"), 0u)
        << "every page mapping is released";
}

TEST_F(PageListDownloadTest, PagesThatCannotBeMappedDownloadNothing)
{
    nZQVELDS100::tStatusLong status;
    std::vector<uint8_t> image = sim::image::build(personality(1, 1, 1, 1, 1), 3 * kPage);
    std::memcpy(bitfileBytes(0x10), image.data(), image.size());
    ConfigurePersonalityCommonDeserializer records(
        caller, memory.address(kHeaderAt), 48, 0, 0, bitfileAddress(0x10),
        static_cast<uint32_t>(image.size()), status, true);
    ASSERT_EQ(status.code, 0);
    // A descriptor that claims more than its pages hold: TOK refuses the mapping.
    zqkfp::BitfileDescriptor tooLong = records.getBitfile();
    // Only the copy's size grows. It still refers to the page list owned by records, which covers
    // just the real image.
    tooLong.size += 2 * kPage;
    download.downloadFromPageList(tooLong, status);
    EXPECT_EQ(status.code, -52000);
    EXPECT_STREQ(status.file, "memory");
    EXPECT_EQ(status.line, 1224u);
    zqkfp::BitfileDescriptor none{10, 0, nullptr};
    // A separate status keeps the error of the first attempt out of this check.
    tStatus noPages;
    download.downloadFromPageList(none, noPages);
    EXPECT_EQ(noPages.code, -52000);
    // Covers both attempts, since the access log is not cleared between them.
    EXPECT_TRUE(accesses(true).empty()) << "nothing reaches the engine";
}

} // namespace
