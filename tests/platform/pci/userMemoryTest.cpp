// User buffers over the stand-in's user memory, and user memory maps over its maps.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "fixture.h"
#include "zqveld/quarks/deviceCore.h"
#include "zqveld/quarks/ioControl.h"
#include "zqveld/quarks/userBuffer.h"
#include "zqveld/quarks/userMemoryMap.h"

namespace {

using nZQVELD000::tEventDescriptor;
using nZQVELD000::tUserBuffer;
using nZQVELD000::tUserMemoryMap;
using nZQVELDS100::tStatus;

// Checks the argument rules, error translation and page arithmetic of the user memory classes by
// driving them against a simulated kernel interface. The buffer tests build a tUserBuffer over
// simulated memory, then look at the bytes, the status code and the copy counters, which show
// whether a refused request ever reached the copy routines. The map tests build a tUserMemoryMap
// over a simulated map and inspect the mappings it recorded. Refusals and the page size are set
// before the call under test. The last test checks the simulated effective user ID itself.
class UserBufferTest : public TokTest {
protected:
    tEventDescriptor caller_{nullptr};
};

TEST_F(UserBufferTest, CopiesAtAnOffsetInBothDirections)
{
    tokstub::UserMemory memory(64);
    for (size_t i = 0; i < memory.size(); ++i) {
        memory.data()[i] = static_cast<uint8_t>(i);
    }
    tStatus status;
    tUserBuffer buffer(caller_, memory.address(), memory.size(), status);
    uint8_t in[8] = {};
    // Offset 56 plus 8 bytes ends exactly at the size of 64, the furthest a read may go.
    buffer.read(56, in, 8, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(in[0], 56);
    EXPECT_EQ(in[7], 63);
    const uint8_t out[3] = {0xA1, 0xA2, 0xA3};
    buffer.write(10, out, 3, status);
    ASSERT_EQ(status.code, 0);
    // Bytes 9 and 13 are the neighbours of the three written at 10 to 12, so a write that starts
    // early or runs long shows up here.
    EXPECT_EQ(memory.data()[9], 9);
    EXPECT_EQ(std::memcmp(memory.data() + 10, out, 3), 0);
    EXPECT_EQ(memory.data()[13], 13);
}

// Requests a buffer must refuse before TOK is asked to copy anything.
TEST_F(UserBufferTest, RangeOutsideTheBufferOrTooLargeACountIsRefusedUncopied)
{
    tokstub::UserMemory memory(64);
    constexpr uint64_t kAll = std::numeric_limits<uint64_t>::max();
    struct Case {
        const char* name;
        uint64_t size;
        uint64_t offset;
        uint64_t count;
    };
    // Each wrapping case would look harmless to a plain sum: (2^64 - 3) + 4 gives 1, and an
    // address plus offset 15 past the top gives 15. The last count would shrink to 4 if cut to 32
    // bits. The second case shows that an offset of 65 is refused even for zero bytes.
    const Case cases[] = {
        {"one byte past the end", 64, 60, 5},
        {"offset past the end", 64, 65, 0},
        {"offset + count wraps", kAll, kAll - 2, 4},
        {"address + offset wraps", kAll, kAll - memory.address() + 16, 4},
        {"address + offset + count wraps", kAll, kAll - memory.address() - 1, 4},
        {"count above 32 bits", kAll, 0, (uint64_t(1) << 32) + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tStatus status;
        tUserBuffer buffer(caller_, memory.address(), c.size, status);
        uint8_t scratch[16] = {};
        auto before = tokstub::userCopyCounts();
        buffer.read(c.offset, scratch, c.count, status);
        EXPECT_EQ(status.code, -52005);
        // The write gets its own status, because the one from the refused read would stop it
        // before its range was examined.
        tStatus writeStatus;
        buffer.write(c.offset, scratch, c.count, writeStatus);
        EXPECT_EQ(writeStatus.code, -52005);
        auto after = tokstub::userCopyCounts();
        EXPECT_EQ(after.inbound, before.inbound);
        EXPECT_EQ(after.outbound, before.outbound);
    }
}

TEST_F(UserBufferTest, FailedStatusCopiesNothing)
{
    tokstub::UserMemory memory(16);
    tStatus status;
    tUserBuffer buffer(caller_, memory.address(), memory.size(), status);
    ZQ_SET_CODE(status, -52007);
    uint8_t scratch[4] = {1, 2, 3, 4};
    buffer.read(0, scratch, 4, status);
    buffer.write(0, scratch, 4, status);
    // The first error must survive both calls unchanged. The counters are compared with 0 rather
    // than with an earlier reading, so this test needs them to start from zero.
    EXPECT_EQ(status.code, -52007);
    EXPECT_EQ(tokstub::userCopyCounts().inbound, 0u);
    EXPECT_EQ(tokstub::userCopyCounts().outbound, 0u);
    EXPECT_EQ(memory.data()[0], 0);
}

TEST_F(UserBufferTest, CopyRefusedByTOKIsTranslated)
{
    tokstub::UserMemory memory(16);
    tokstub::UserMemory readOnly(16, false);
    uint8_t scratch[4] = {};
    struct Case {
        const char* name;
        uint64_t address;
        bool write;
        int32_t injected; // 0: none
        int64_t code;
    };
    // The first two cases are refused because of the memory itself, the last two by an injected
    // code. A known code gets its own translation, while -51777 falls back to the general -52008.
    const Case cases[] = {
        {"not user memory", 0x1000, false, 0, -52005},
        {"read-only user memory written", readOnly.address(), true, 0, -52005},
        {"TOK invalid argument", memory.address(), false, -51009, -52005},
        {"TOK code without a table entry", memory.address(), true, -51777, -52008},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.injected != 0) {
            tokstub::failUserCopy(1, c.injected);
        }
        // The long form of the status is needed because the source name and line are checked too.
        nZQVELDS100::tStatusLong status;
        tUserBuffer buffer(caller_, c.address, 16, status);
        if (c.write) {
            buffer.write(0, scratch, 4, status);
        } else {
            buffer.read(0, scratch, 4, status);
        }
        EXPECT_EQ(status.code, c.code);
        EXPECT_STREQ(status.file, "zqveld/protons/memory/linux-2.4K/tUserBuffer");
        // The expected line differs for write and read, so a change to the position that either
        // one reports has to be matched here.
        EXPECT_EQ(status.line, c.write ? 57u : 44u);
    }
}

// The output-record copy of the method interface: every refusal of TOK's is an invalid argument.
TEST_F(UserBufferTest, OutputRecordCopyReportsAnyRefusalAsInvalidArgument)
{
    tokstub::UserMemory memory(8);
    const uint8_t record[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    tStatus status;
    nZQVELD200_copyIoctlOutBufferForCodegen(memory.address(), record, 8, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(std::memcmp(memory.data(), record, 8), 0);
    // The positive 3 shows that any nonzero result counts as a refusal, not just negative codes.
    // Unlike the buffer's own copy, this function gives one code for all of them.
    for (int32_t refusal : {-51202, -51550, -51352, 3}) {
        tokstub::failUserCopy(1, refusal);
        tStatus refused;
        nZQVELD200_copyIoctlOutBufferForCodegen(memory.address(), record, 8, refused);
        EXPECT_EQ(refused.code, -52005) << refusal;
    }
}

class UserMemoryMapTest : public TokTest {};

TEST_F(UserMemoryMapTest, TakesSizeAddressAndAccessFromTOK)
{
    struct Case {
        uint32_t mode;
        uint32_t access;
    };
    // Access follows the writable bit alone: 16 with it and 8 without, even when neither bit is
    // set.
    const Case cases[] = {{kTOKUserMemMapReadable | kTOKUserMemMapWritable, 16},
                          {kTOKUserMemMapWritable, 16},
                          {kTOKUserMemMapReadable, 8},
                          {0, 8}};
    for (const Case& c : cases) {
        tokstub::UserMap tokMap(0x3000, 0x7F0000001000, c.mode);
        tUserMemoryMap map(nullptr, tokMap.handle(), 0x2345);
        EXPECT_EQ(map.access(), c.access) << "mode " << c.mode;
        EXPECT_EQ(map.size(), 0x3000u);
        EXPECT_EQ(map.userAddress(), 0x7F0000001000u);
        EXPECT_EQ(map.identifier(), 0x2345u);
        EXPECT_EQ(map.tokMap(), tokMap.handle());
    }
}

TEST_F(UserMemoryMapTest, PageListMapsWholePagesFromAnAlignedOffset)
{
    tokstub::UserMap tokMap(0x4000, 0x7F0000000000, kTOKUserMemMapWritable);
    tUserMemoryMap map(nullptr, tokMap.handle(), 0);
    int pageList = 0;
    tStatus status;
    // Offset 4096 is page 1, and 5000 bytes need two pages of 4096, so the length is rounded up.
    // The offset is not rounded: 100 is refused below.
    map.mapPageList(&pageList, 4096, 5000, status);
    ASSERT_EQ(status.code, 0);
    ASSERT_EQ(tokMap.mappings.size(), 1u);
    EXPECT_EQ(tokMap.mappings[0].pageList, &pageList);
    EXPECT_EQ(tokMap.mappings[0].firstPage, 1u);
    EXPECT_EQ(tokMap.mappings[0].pageCount, 2u);

    map.mapPageList(&pageList, 100, 5000, status);
    EXPECT_EQ(status.code, -52005);
    EXPECT_EQ(tokMap.mappings.size(), 1u) << "nothing mapped";
}

TEST_F(UserMemoryMapTest, PhysicalRangeMustBePageAlignedForThePageSizeInUse)
{
    // Must differ from 4096 to show that the alignment test follows the current page size:
    // 0xF8001000 is a multiple of 4096 but not of 8192.
    tokstub::setPageSize(8192);
    tokstub::UserMap tokMap(0x8000, 0x7F0000000000, kTOKUserMemMapWritable);
    tUserMemoryMap map(nullptr, tokMap.handle(), 0);
    tStatus status;
    map.mapPhysical(0xF8001000, 0x1000, 0, status);
    EXPECT_EQ(status.code, -52005) << "4096-aligned is not enough for 8192-byte pages";
    EXPECT_TRUE(tokMap.mappings.empty());
    tStatus good;
    // One byte more than a page, so 8193 bytes take two pages.
    map.mapPhysical(0xF8002000, 8193, 1, good);
    ASSERT_EQ(good.code, 0);
    ASSERT_EQ(tokMap.mappings.size(), 1u);
    EXPECT_TRUE(tokMap.mappings[0].physical);
    EXPECT_EQ(tokMap.mappings[0].physicalAddress, 0xF8002000u);
    EXPECT_EQ(tokMap.mappings[0].pageCount, 2u);
    EXPECT_EQ(tokMap.mappings[0].cached, 1u);

    tStatus tooLong;
    // 0x9000 bytes round up to five pages of 8192, while the map of 0x8000 has room for four.
    map.mapPhysical(0xF8002000, 0x9000, 0, tooLong);
    EXPECT_EQ(tooLong.code, -52005) << "TOK refuses more pages than the mapping holds";
}

class EffectiveUserTest : public TokTest {};

TEST_F(EffectiveUserTest, EachThreadHasItsOwnAndResetForgetsThem)
{
    EXPECT_EQ(nZQTOK230_getCurrentEffectiveUserID(), 1000u) << "an ordinary user until set";
    tokstub::setEffectiveUserID(0);
    EXPECT_EQ(nZQTOK230_getCurrentEffectiveUserID(), 0u);
    // Starts at 0, the ID set on this thread, so the check for 1000 fails both if the new thread
    // inherits that ID and if it never stores a result.
    uint32_t other = 0;
    std::thread([&other] { other = nZQTOK230_getCurrentEffectiveUserID(); }).join();
    EXPECT_EQ(other, 1000u);
    tokstub::reset();
    EXPECT_EQ(nZQTOK230_getCurrentEffectiveUserID(), 1000u);
}

} // namespace
