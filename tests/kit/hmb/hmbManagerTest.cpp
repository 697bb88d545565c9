// The host-memory-buffer manager over the simulated FPGA window: which version of the block is
// present, and the entries that sessions program through the client function.
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "atomickfpddk/kernel/hmb/HMBManager.h"
#include "kitFixture.h"

namespace {

using nZQVELDS100::tStatus;
using zqkfp::HMBManager;

// Judges the manager by its register traffic: a block with a chosen identity and capability word
// is loaded, a manager is built over it, and its reads and writes are compared with exact, ordered
// lists. The constructor settles the version and the limits, so loadBlock() has to come before
// build(). Those limits then decide which entries the client function accepts. Entries travel
// through simulated user memory, as they would from a session, and the manager keeps a copy of
// each accepted one, which getEntry() exposes.
constexpr uint32_t kHmbBase = 0x4000;
constexpr int64_t kInvalid = -52005;
constexpr int64_t kNotSupported = -63193;
constexpr uint32_t kVersion1 = 0x0DDBA111;
constexpr uint32_t kVersion2 = 0xDEBBB0FF;

class HMBManagerTest : public KitTest {
protected:
    // Programs the FPGA with a personality whose block has this identity and capabilities.
    void loadBlock(uint32_t identity, uint32_t capabilities)
    {
        sim::image::Personality p = personality(1, 1, 2, 3, 4);
        p.hostMemoryBuffer = sim::image::HostMemoryBuffer{kHmbBase, identity, capabilities, 0x1000};
        fabric.load(p);
        // Cleared before the manager exists, so the constructor's own reads stay in the log for
        // blockReads() to compare.
        bar.clearAccessLog();
    }

    // Returns a manager even when status reports a failure; tests then query its identity and
    // limits.
    std::unique_ptr<HMBManager> build(tStatus& status)
    {
        return std::make_unique<HMBManager>(fpgaWindow, kHmbBase, status);
    }

    // Calls the client function with a 16-byte entry in user memory.
    void program(HMBManager& manager, uint8_t index, uint8_t attribute, uint64_t address,
                 tStatus& status, uint32_t operation = 3, uint64_t byteCount = 16)
    {
        uint8_t* at = user.data();
        // Bytes 2 to 7 keep this pattern, which lets a test see that the whole entry was stored
        // and not just the fields in use.
        std::memset(at, 0xEE, 16); // the unused bytes travel too
        at[0] = index;
        at[1] = attribute;
        // Copied bytewise in host byte order to offset 8. All 16 bytes are filled whatever
        // byteCount says, so a wrong count is the only thing wrong with such a call.
        std::memcpy(at + 8, &address, 8);
        manager.clientFunctionCall(caller, operation, user.address(), byteCount, status);
    }

    // Writes the block saw, as (offset in the block, value).
    std::vector<std::pair<uint32_t, uint64_t>> blockWrites() const
    {
        std::vector<std::pair<uint32_t, uint64_t>> result;
        for (const sim::Access& access : accesses(true)) {
            // Turns a BAR offset into one relative to the block: an access at kFpgaOffset + 0x4170
            // becomes 0x170, the low address register of entry 7.
            result.emplace_back(static_cast<uint32_t>(access.offset - kFpgaOffset - kHmbBase),
                                access.value);
        }
        return result;
    }

    std::vector<uint32_t> blockReads() const
    {
        std::vector<uint32_t> result;
        for (const sim::Access& access : accesses(false)) {
            result.push_back(static_cast<uint32_t>(access.offset - kFpgaOffset - kHmbBase));
        }
        return result;
    }

    // Larger than one entry, so a 17-byte request still lies within valid user memory and can be
    // refused only for its size.
    tokstub::UserMemory user{64};
    nZQVELD000::tEventDescriptor caller{nullptr};
};

TEST_F(HMBManagerTest, IdentityTellsTheVersionAndItsLimits)
{
    struct Case {
        uint32_t identity;
        uint32_t capabilities;
        int64_t code;
        uint32_t entries;
        uint32_t largestShared;
        uint32_t largestExclusive;
        std::vector<uint32_t> reads;
    };
    // The version-2 limits are powers of two taken from three fields. In 0x00140C03, bits 3..0
    // hold 3 for 8 entries, bits 12..8 hold 12 for 0x1000 bytes, and bits 20..16 hold 20 for
    // 0x100000 bytes. An exponent of 0 gives 1, not 0, and 31 gives 0x80000000, which still fits
    // an unsigned 32-bit value. Each field costs its own read of 0x18. Version 1 never reads that
    // register: its limits are fixed, whatever the capability word says.
    const Case cases[] = {
        {kVersion1, 0x001F1F0F, 0, 1, 0x400000, 0, {0x00}},
        {kVersion2, 0x00140C03, 0, 8, 0x1000, 0x100000, {0x00, 0x18, 0x18, 0x18}},
        {kVersion2, 0x001F1F0F, 0, 0x8000, 0x80000000u, 0x80000000u, {0x00, 0x18, 0x18, 0x18}},
        {kVersion2, 0x00000000, 0, 1, 1, 1, {0x00, 0x18, 0x18, 0x18}},
        {kVersion2, 0xFFE0E0F0, 0, 1, 1, 1, {0x00, 0x18, 0x18, 0x18}}, // bits outside the fields
        {0x12345678, 0x00140C03, kInvalid, 0, 0, 0, {0x00}},
        {0x00000000, 0, kInvalid, 0, 0, 0, {0x00}},
    };
    for (const Case& c : cases) {
        loadBlock(c.identity, c.capabilities);
        tStatus status;
        auto manager = build(status);
        EXPECT_EQ(status.code, c.code) << std::hex << c.identity;
        // The identity is kept even when it is refused, while the limits stay at zero.
        EXPECT_EQ(manager->getIdentity(), c.identity);
        EXPECT_EQ(manager->getEntryCount(), c.entries) << std::hex << c.identity;
        EXPECT_EQ(manager->getLargestSharedBuffer(), c.largestShared) << std::hex << c.identity;
        EXPECT_EQ(manager->getLargestExclusiveBuffer(), c.largestExclusive)
            << std::hex << c.identity;
        EXPECT_EQ(blockReads(), c.reads) << std::hex << c.identity;
        // Building a manager only looks at the block; it must not disturb it.
        EXPECT_TRUE(blockWrites().empty());
    }
}

TEST_F(HMBManagerTest, IdentityThatCannotBeReadLeavesTheLimitsAtZero)
{
    loadBlock(kVersion2, 0x00140C03);
    tStatus failed;
    // With a status that has failed already, the constructor touches no register and leaves the
    // code as it was.
    failed.code = -1;
    auto manager = build(failed);
    EXPECT_EQ(failed.code, -1);
    EXPECT_EQ(manager->getIdentity(), 0xFFFFFFFFu);
    EXPECT_EQ(manager->getEntryCount(), 0u);
    EXPECT_TRUE(accesses(false).empty());

    // A block beyond the FPGA window cannot be read either.
    tStatus status;
    // The base is the first offset past the window. The identity then reads as all ones, which
    // matches neither version, so the result is the same code as for an unknown block.
    HMBManager outside(fpgaWindow, kFpgaSize, status);
    EXPECT_EQ(status.code, kInvalid);
    EXPECT_EQ(outside.getIdentity(), 0xFFFFFFFFu);
    EXPECT_EQ(outside.getEntryCount(), 0u);
}

TEST_F(HMBManagerTest, ProgrammingAnEntryWritesItsRegistersAndTheEntryCount)
{
    struct Case {
        const char* what;
        uint32_t identity;
        uint32_t capabilities;
        uint8_t index;
        uint8_t attribute;
        uint64_t address;
        int64_t code;
        std::vector<std::pair<uint32_t, uint64_t>> writes;
    };
    // Version-2 entries lie 16 bytes apart from 0x100, so entry 7 starts at 0x170. The order is
    // low half, high half, attribute, then the count as index + 1; writing the count last means
    // the block never counts an entry whose address is not there yet. Attribute 0xFF skips the
    // attribute write. Two limits apply: capability 0xF allows 32768 entries, yet index 32 is
    // refused because only 32 have registers. Version 1 has a single entry at 0x0C and 0x10 and
    // gets no attribute write.
    const Case cases[] = {
        {"version 2, entry 7 of 8 with an attribute",
         kVersion2,
         0x00140C03,
         7,
         0x05,
         0x0000001234567000ull,
         0,
         {{0x170, 0x34567000}, {0x174, 0x12}, {0x178, 5}, {0x08, 8}}},
        {"version 2, no attribute",
         kVersion2,
         0x00140C03,
         3,
         0xFF,
         0xFFFFFFFF00001000ull,
         0,
         {{0x130, 0x1000}, {0x134, 0xFFFFFFFF}, {0x08, 4}}},
        {"version 2, entry 0",
         kVersion2,
         0x00000000,
         0,
         0x00,
         0x2000,
         0,
         {{0x100, 0x2000}, {0x104, 0}, {0x108, 0}, {0x08, 1}}},
        {"version 2, last entry register",
         kVersion2,
         0x0000000F,
         31,
         0x01,
         0x3000,
         0,
         {{0x2F0, 0x3000}, {0x2F4, 0}, {0x2F8, 1}, {0x08, 32}}},
        {"version 2, beyond the entry count", kVersion2, 0x00140C03, 8, 0x05, 0x1000, kInvalid, {}},
        {"version 2, beyond the entry registers",
         kVersion2,
         0x0000000F,
         32,
         0x05,
         0x1000,
         kInvalid,
         {}},
        {"version 1, entry 0",
         kVersion1,
         0,
         0,
         0x05,
         0x0000000ABCDEF000ull,
         0,
         {{0x0C, 0xBCDEF000}, {0x10, 0xA}, {0x08, 1}}},
        {"version 1, entry 1", kVersion1, 0, 1, 0x05, 0x1000, kInvalid, {}},
    };
    for (const Case& c : cases) {
        loadBlock(c.identity, c.capabilities);
        tStatus built;
        auto manager = build(built);
        ASSERT_EQ(built.code, 0) << c.what;
        bar.clearAccessLog();
        tStatus status;
        program(*manager, c.index, c.attribute, c.address, status);
        EXPECT_EQ(status.code, c.code) << c.what;
        EXPECT_EQ(blockWrites(), c.writes) << c.what;
        if (c.code == 0) {
            const zqkfp::HMBEntry* entry = manager->getEntry(c.index);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->busAddress, c.address) << c.what;
            // The stored attribute is the caller's even where no register received it, as with
            // 0xFF or on version 1.
            EXPECT_EQ(entry->attribute, c.attribute) << c.what;
            EXPECT_EQ(entry->unused[0], 0xEE) << c.what;
            EXPECT_EQ(manager->getHighestIndex(), c.index) << c.what;
        } else {
            // A refused index must not raise the highest index, or the next accepted entry would
            // write too large a count.
            EXPECT_EQ(manager->getHighestIndex(), 0u) << c.what;
        }
    }
}

TEST_F(HMBManagerTest, TheEntryCountFollowsTheHighestEntryEverProgrammed)
{
    loadBlock(kVersion2, 0x00000005); // 32 entries
    tStatus status;
    auto manager = build(status);
    program(*manager, 5, 0xFF, 0x5000, status);
    EXPECT_EQ(fabric.hostMemoryBuffer().peek(0x08), 6u);
    // A lower index writes its own registers but must not shrink the count to 3, which would cut
    // off entry 5.
    program(*manager, 2, 0x02, 0x2000, status);
    EXPECT_EQ(fabric.hostMemoryBuffer().peek(0x08), 6u);
    // A refused entry leaves the count where it was, for this and every later call.
    tStatus refused;
    program(*manager, 40, 0xFF, 0x9000, refused);
    EXPECT_EQ(refused.code, kInvalid);
    // Had index 40 been remembered, this call would write a count of 41 instead of 6.
    program(*manager, 1, 0xFF, 0x1000, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(fabric.hostMemoryBuffer().peek(0x08), 6u);
    EXPECT_EQ(manager->getHighestIndex(), 5u);
    // Each accepted entry was given its index times 0x1000 as address, so a value written to the
    // wrong element would show here.
    for (uint32_t index : {1u, 2u, 5u}) {
        EXPECT_EQ(fabric.hostMemoryBuffer().entryAddress(index), index * 0x1000u);
    }
    EXPECT_EQ(fabric.hostMemoryBuffer().entryAttribute(2), 2u);
}

TEST_F(HMBManagerTest, ClientFunctionRefusals)
{
    loadBlock(kVersion2, 0x00140C03);
    tStatus built;
    auto manager = build(built);
    struct Case {
        const char* what;
        uint32_t operation;
        uint64_t byteCount;
        int64_t code;
    };
    const Case cases[] = {
        {"operation 2", 2, 16, kNotSupported}, {"operation 0", 0, 16, kNotSupported},
        {"15 bytes", 3, 15, kInvalid},         {"17 bytes", 3, 17, kInvalid},
        {"no bytes", 3, 0, kInvalid},
    };
    for (const Case& c : cases) {
        bar.clearAccessLog();
        tStatus status;
        program(*manager, 1, 0x01, 0x1000, status, c.operation, c.byteCount);
        EXPECT_EQ(status.code, c.code) << c.what;
        // The whole log is checked, reads included: the operation and the size are tested before
        // the block is touched.
        EXPECT_TRUE(bar.accessLog().empty()) << c.what;
    }
    // The entry cannot be read from the caller's memory.
    tStatus status;
    // 0x10 is not an address the user memory handed out, so copying the entry fails. Only the sign
    // of the code is checked, not a particular value.
    manager->clientFunctionCall(caller, 3, 0x10, 16, status);
    EXPECT_LT(status.code, 0);
    EXPECT_TRUE(bar.accessLog().empty());
    // The refused calls above also named entry 1, with address 0x1000, so a zero here shows that
    // none of them stored anything.
    EXPECT_EQ(manager->getEntry(1)->busAddress, 0u);
}

TEST_F(HMBManagerTest, NothingToDoAroundDownloadsWithoutMappedBuffers)
{
    loadBlock(kVersion2, 0x00140C03);
    tStatus status;
    auto manager = build(status);
    // A valid entry alone gives reprogram nothing to do: without a mapped buffer it does not even
    // read the block to see whether the entry survived.
    program(*manager, 1, 0x01, 0x1000, status);
    bar.clearAccessLog();
    manager->disableAll(status);
    manager->reprogram(status);
    manager->enableAll(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(bar.accessLog().empty());
}

} // namespace
