// The host-memory-buffer manager's own buffers over the simulated FPGA window: the shared buffer
// (entry 0, created by its first mapping and counted), the exclusive buffer and the register
// page, and what happens to them around downloads and resets.
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "atomickfpddk/kernel/hmb/HMBManager.h"
#include "kitFixture.h"
#include "zqveld/quarks/userMemoryMap.h"

namespace {

using nZQVELDS100::tStatus;
using zqkfp::HMBManager;

// Each test loads a simulated block, builds a manager over it and sends mapping requests, then
// compares three things: the mappings recorded in the request, the block's registers and the page
// lists still outstanding. The index in a request picks the buffer: 0xFFF is the exclusive buffer,
// 0xFFE the register page, and 0 and 7 both reach the shared buffer. load() has to run first
// because it creates the manager, and it empties the access log so that commands() reports only
// what the test caused. Tests unmap what they mapped before the fixture is torn down.
constexpr uint32_t kHmbBase = 0x4000;
constexpr uint32_t kVersion1 = 0x0DDBA111;
constexpr uint32_t kVersion2 = 0xDEBBB0FF;
// Eight entries, shared buffers up to 64 KiB, exclusive ones up to 1 MiB.
constexpr uint32_t kCapabilities = 0x00141003;
constexpr uint32_t kRegisterPage = 0x3000;
constexpr uint32_t kControl = 0x14;

// One mmap request as TOK hands it over: the mapping and the driver's record of it.
struct Mapping {
    // The index occupies the low 12 bits of the third argument, below the value 2: index 0xFFF
    // gives 0x2FFF. A larger index would run into the bits above.
    Mapping(uint64_t size, uint32_t index)
        : tok(size, 0x7F0000000000ull, kTOKUserMemMapReadable | kTOKUserMemMapWritable),
          map(nullptr, tok.handle(), (2u << 12) | index)
    {
    }
    // Must stay ahead of map: members are initialized in declaration order, and map's initializer
    // calls tok.handle().
    tokstub::UserMap tok;
    nZQVELD000::tUserMemoryMap map;
};

class HMBBufferTest : public KitTest {
protected:
    // Can be called again within a test. The new manager is then built before the assignment
    // destroys the old one, and the log is cleared after both, so neither leaves accesses behind.
    void load(uint32_t identity = kVersion2, uint32_t registerPage = kRegisterPage)
    {
        sim::image::Personality p = personality(1, 1, 2, 3, 4);
        p.hostMemoryBuffer =
            sim::image::HostMemoryBuffer{kHmbBase, identity, kCapabilities, registerPage};
        fabric.load(p);
        tStatus status;
        manager = std::make_unique<HMBManager>(fpgaWindow, kHmbBase, status);
        ASSERT_EQ(status.code, 0);
        bar.clearAccessLog();
    }
    void TearDown() override
    {
        // The manager was built over the base fixture's window, so it goes before that fixture is
        // torn down.
        manager.reset();
        KitTest::TearDown();
    }

    // The control commands the block received, in order.
    std::vector<uint64_t> commands() const
    {
        std::vector<uint64_t> values;
        // Access offsets count from the start of the BAR, so the control register is found at the
        // FPGA window's offset plus 0x4000 plus 0x14.
        for (const sim::Access& access : accesses(true, kFpgaOffset + kHmbBase + kControl)) {
            values.push_back(access.value);
        }
        return values;
    }
    // Bus address of the first page behind a mapping. Call it only after a successful map of a
    // shared or exclusive buffer; a refused request has no element 0, and a register page is
    // mapped by physical address.
    static uint64_t firstPageOf(const Mapping& mapping)
    {
        auto* list = static_cast<nZQTOK_tPageList>(mapping.tok.mappings.at(0).pageList);
        return tokstub::dma::busAddresses(list).at(0);
    }

    sim::HostMemoryBufferBlock& block() { return fabric.hostMemoryBuffer(); }
    nZQVELD000::tEventDescriptor caller{nullptr};
    std::unique_ptr<HMBManager> manager;
};

// Follows the reference count through 1 and 2, a refusal that leaves it at 2, and the two unmaps
// that release the buffer. The page list and the enable command belong to the first mapping, the
// disable command and the release to the last unmap.
TEST_F(HMBBufferTest, TheSharedBufferComesWithItsFirstMappingAndGoesWithItsLast)
{
    load();
    Mapping first(8192, 0);
    tStatus status;
    manager->map(caller, first.map, status);
    ASSERT_EQ(status.code, 0);
    auto creations = tokstub::dma::pageListCreations();
    ASSERT_EQ(creations.size(), 1u);
    // 8192 bytes are two pages of 4096.
    EXPECT_EQ(creations[0].pages, 2u);
    EXPECT_EQ(creations[0].flags, 7u);
    ASSERT_EQ(first.tok.mappings.size(), 1u);
    EXPECT_FALSE(first.tok.mappings[0].physical);
    EXPECT_EQ(first.tok.mappings[0].firstPage, 0u);
    EXPECT_EQ(first.tok.mappings[0].pageCount, 2u);
    uint64_t bus = firstPageOf(first);
    EXPECT_EQ(block().entryAddress(0), bus);
    EXPECT_EQ(block().peek(0x08), 1u) << "the entry count covers entry 0";
    EXPECT_TRUE(block().sharedEnabled());
    EXPECT_EQ(commands(), std::vector<uint64_t>{1});
    EXPECT_EQ(manager->getSharedReferences(), 1u);

    // Half the size and another index, yet it is served from the existing page list. No second
    // enable is sent: the command list at the end still holds a single 1.
    Mapping second(4096, 7);
    manager->map(caller, second.map, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(tokstub::dma::pageListCreations().size(), 1u) << "the same buffer again";
    EXPECT_EQ(second.tok.mappings.at(0).pageList, first.tok.mappings[0].pageList);
    EXPECT_EQ(manager->getSharedReferences(), 2u);

    // 12288 bytes are within the block's 64 KiB limit but exceed the 8192 allocated by the first
    // mapping. The existing buffer sets the limit from then on.
    Mapping larger(3 * 4096, 0);
    manager->map(caller, larger.map, status);
    EXPECT_EQ(status.code, -52003) << "more than the buffer that exists";
    EXPECT_EQ(manager->getSharedReferences(), 2u);

    manager->unmap(caller, second.map);
    EXPECT_TRUE(block().sharedEnabled());
    // One reference remains, so the pages must stay: first still maps them.
    EXPECT_EQ(tokstub::outstanding()["page list"], 1);
    manager->unmap(caller, first.map);
    EXPECT_FALSE(block().sharedEnabled());
    EXPECT_EQ(commands(), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(tokstub::outstanding()["page list"], 0);
    manager->unmap(caller, first.map); // nothing left to drop
    EXPECT_EQ(commands(), (std::vector<uint64_t>{1, 2}));
}

TEST_F(HMBBufferTest, RefusedMappingsKeepNothing)
{
    struct Case {
        const char* name;
        uint32_t identity;
        uint64_t size;
        uint32_t index;
        bool scattered;
        int64_t code;
    };
    // Sizes against the limits in kCapabilities: 0x20000 is 128 KiB against 64 KiB, and 0x200000
    // is 2 MiB against 1 MiB. Version 1 refuses even one page of exclusive buffer. The scattered
    // row has an acceptable size, so only the layout of its pages can cause the refusal, and its
    // code differs.
    const Case cases[] = {
        {"a shared buffer above the block's largest", kVersion2, 0x20000, 0, false, -52003},
        {"an empty shared buffer", kVersion2, 0, 0, false, -52003},
        {"pages that are not contiguous", kVersion2, 8192, 0, true, -52000},
        {"an exclusive buffer above the largest", kVersion2, 0x200000, 0xFFF, false, -52003},
        {"an exclusive buffer on version 1", kVersion1, 4096, 0xFFF, false, -52003},
        {"a register page of two pages", kVersion2, 8192, 0xFFE, false, -52003},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set on each pass, because the layout would otherwise stay scattered for the rows after
        // the third one.
        tokstub::dma::setLayout(c.scattered ? tokstub::dma::Layout::Scattered
                                            : tokstub::dma::Layout::Contiguous);
        load(c.identity);
        Mapping mapping(c.size, c.index);
        tStatus status;
        manager->map(caller, mapping.map, status);
        EXPECT_EQ(status.code, c.code);
        EXPECT_TRUE(mapping.tok.mappings.empty());
        // Scattered pages show only in a page list's bus addresses, so a list created before the
        // refusal has to be given back.
        EXPECT_EQ(tokstub::outstanding()["page list"], 0);
        EXPECT_FALSE(block().sharedEnabled());
        EXPECT_FALSE(block().exclusiveEnabled());
        EXPECT_EQ(manager->getSharedReferences(), 0u);
        // Drops this row's manager before the next load() replaces the block underneath it.
        manager.reset();
    }
}

TEST_F(HMBBufferTest, TheExclusiveBufferIsMappedOnceAtATime)
{
    load();
    Mapping mapping(0x10000, 0xFFF);
    tStatus status;
    manager->map(caller, mapping.map, status);
    ASSERT_EQ(status.code, 0);
    uint64_t bus = firstPageOf(mapping);
    // The bus address is split over two registers, the low 32 bits at 0x20 and the high 32 bits at
    // 0x24.
    EXPECT_EQ(block().peek(0x20), static_cast<uint32_t>(bus));
    EXPECT_EQ(block().peek(0x24), static_cast<uint32_t>(bus >> 32));
    EXPECT_TRUE(block().exclusiveEnabled());
    EXPECT_TRUE(manager->isExclusiveMapped());

    // One page is well within the limit, so the refusal comes only from the buffer being mapped
    // already. Unlike the shared buffer, this one is not counted.
    Mapping again(4096, 0xFFF);
    tStatus busy;
    manager->map(caller, again.map, busy);
    EXPECT_EQ(busy.code, -63151);
    EXPECT_TRUE(again.tok.mappings.empty());

    manager->unmap(caller, mapping.map);
    EXPECT_FALSE(block().exclusiveEnabled());
    // 16 enables and 32 disables the exclusive buffer. The refused request added no command
    // between them.
    EXPECT_EQ(commands(), (std::vector<uint64_t>{16, 32}));
    EXPECT_EQ(tokstub::outstanding()["page list"], 0);
}

TEST_F(HMBBufferTest, TheRegisterPageIsThePageTheBlockNamesInsideTheWindow)
{
    load(kVersion2, 0xF0000000u | kRegisterPage); // bits above 27 are not the offset's
    Mapping page(4096, 0xFFE);
    tStatus status;
    manager->map(caller, page.map, status);
    ASSERT_EQ(status.code, 0);
    ASSERT_EQ(page.tok.mappings.size(), 1u);
    // Mapped by physical address instead of through a page list, since the page is part of the
    // device. Its registers must be reached uncached, or reads could return stale values.
    EXPECT_TRUE(page.tok.mappings[0].physical);
    EXPECT_EQ(page.tok.mappings[0].physicalAddress, kPhysical + kFpgaOffset + kRegisterPage);
    EXPECT_EQ(page.tok.mappings[0].pageCount, 1u);
    EXPECT_EQ(page.tok.mappings[0].cached, 0u);
    manager->unmap(caller, page.map); // nothing to give back

    // The page would start 2048 bytes before the end of the window, so its second half would lie
    // outside.
    load(kVersion2, kFpgaSize - 2048);
    Mapping outside(4096, 0xFFE);
    tStatus bad;
    manager->map(caller, outside.map, bad);
    EXPECT_EQ(bad.code, -52018) << "a page that leaves the window";
    EXPECT_TRUE(outside.tok.mappings.empty());
}

TEST_F(HMBBufferTest, MappedBuffersAreSwitchedOffAndOnAroundDownloadsAndResets)
{
    load();
    Mapping shared(4096, 0);
    Mapping exclusive(4096, 0xFFF);
    tStatus status;
    manager->map(caller, shared.map, status);
    manager->map(caller, exclusive.map, status);
    ASSERT_EQ(status.code, 0);
    // Drops the enables 1 and 16 that the two mappings sent, leaving only the commands of
    // disableAll.
    bar.clearAccessLog();
    manager->disableAll(status);
    EXPECT_EQ(commands(), (std::vector<uint64_t>{2, 32}));
    EXPECT_FALSE(block().sharedEnabled());
    EXPECT_FALSE(block().exclusiveEnabled());
    bar.clearAccessLog();
    // Only the enable bits are written again. The addresses stayed in the block, because disabling
    // does not clear them.
    manager->enableAll(status);
    EXPECT_EQ(commands(), (std::vector<uint64_t>{1, 16}));
    EXPECT_EQ(status.code, 0);
    manager->unmap(caller, exclusive.map);
    manager->unmap(caller, shared.map);
}

TEST_F(HMBBufferTest, ReprogramWritesTheEntriesAgainOnlyWhenTheBlockLostThem)
{
    load();
    tokstub::UserMemory user(64);
    // Builds the 16-byte entry the client function expects: index in byte 0, attribute in byte 1,
    // address in bytes 8 to 15, the rest zero. The lambda must return void for ASSERT_EQ to
    // compile in it.
    auto program = [&](uint8_t index, uint8_t attribute, uint64_t address) {
        uint8_t entry[16] = {index, attribute};
        std::memcpy(entry + 8, &address, 8);
        std::memcpy(user.data(), entry, 16);
        tStatus status;
        manager->clientFunctionCall(caller, 3, user.address(), 16, status);
        ASSERT_EQ(status.code, 0);
    };
    // Entries 2 and 3 are programmed and entry 1 is left out, so the restore has a gap to skip.
    // Attribute 0xFF stands for no attribute.
    program(2, 0x05, 0x22000);
    program(3, 0xFF, 0x33000);
    Mapping shared(4096, 0);
    tStatus status;
    manager->map(caller, shared.map, status);
    ASSERT_EQ(status.code, 0);
    uint64_t bus = firstPageOf(shared);

    // A download that left the block as it was: only the enable.
    bar.clearAccessLog();
    manager->reprogram(status);
    EXPECT_EQ(status.code, 0);
    // Counts writes only; the manager remains free to read the block to find out whether its
    // contents survived.
    EXPECT_EQ(accesses(true).size(), 1u);
    EXPECT_EQ(commands(), std::vector<uint64_t>{1});

    // A download that cleared it: the count, every valid entry, entry 0, then the enable.
    sim::image::Personality p = personality(1, 1, 2, 3, 4);
    // Loading a personality again gives a block without the entries, while the manager keeps its
    // own copy of them. The register page is 0 because nothing here maps it.
    p.hostMemoryBuffer = sim::image::HostMemoryBuffer{kHmbBase, kVersion2, kCapabilities, 0};
    fabric.load(p);
    bar.clearAccessLog();
    manager->reprogram(status);
    EXPECT_EQ(status.code, 0);
    // Highest index 3 plus one. Entry 1 falls inside that count but keeps address 0.
    EXPECT_EQ(block().peek(0x08), 4u);
    EXPECT_EQ(block().entryAddress(2), 0x22000u);
    EXPECT_EQ(block().entryAttribute(2), 5u);
    EXPECT_EQ(block().entryAddress(3), 0x33000u);
    EXPECT_EQ(block().entryAttribute(3), 0u) << "no attribute: its register is not written";
    EXPECT_EQ(block().entryAddress(1), 0u) << "entry 1 was never programmed";
    EXPECT_EQ(block().entryAddress(0), bus);
    EXPECT_TRUE(block().sharedEnabled());
    manager->unmap(caller, shared.map);
}

} // namespace
