// Mapping a session's resources into its process: the FPGA register window, host memory buffers
// and peer-to-peer sinks by the map identifier's type, the list of mapped sinks, and the download
// it refuses while anything is listed.
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "boardTest.h"
#include "description.h"
#include "zqveld/quarks/userMemoryMap.h"

namespace {

using nZQVELDS100::tStatus;

constexpr uint32_t kHmbBase = 0x4000;
// The configured image and the one downloaded later differ in their id, 9 and 10, but share this
// signature, so the later download fits the personality the session opened.
const uint32_t kSignature[4] = {0xC1, 0xC2, 0xC3, 0xC4};

// One mmap request of the process.
struct Mapping {
    // The identifier holds the type in its top hexadecimal digit and a number below it: 0x1000 is
    // the register window, 0x2000 host memory buffers, and 0x4005 peer-to-peer sink 5.
    Mapping(uint64_t size, uint32_t identifier)
        : tok(size, 0x7E0000000000ull, kTOKUserMemMapReadable | kTOKUserMemMapWritable),
          map(nullptr, tok.handle(), identifier)
    {
    }
    // Must be declared before map: members are built in the order of declaration, and map takes
    // its handle from this one.
    tokstub::UserMap tok;
    nZQVELD000::tUserMemoryMap map;
};

class SessionMapTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        session = resources->openSession();
    }
    void TearDown() override
    {
        // The session was opened from the board's resources, so it goes before the base fixture
        // takes the board down.
        session.reset();
        BoardTest::TearDown();
    }
    // A personality with a version-2 host-memory-buffer block, configured by the session.
    void configure()
    {
        sim::image::Personality p =
            personality(9, kSignature[0], kSignature[1], kSignature[2], kSignature[3]);
        p.hostMemoryBuffer = sim::image::HostMemoryBuffer{kHmbBase, 0xDEBBB0FF, 0x00141003, 0};
        DescriptionHeader h;
        // The block has to be named twice, in the simulated personality and in the description.
        // Without the offset here the session would have no host memory buffers to map.
        h.hmbBase = kHmbBase;
        for (int i = 0; i < 4; ++i) {
            h.signature[i] = kSignature[i];
        }
        UserDescription d(h, {}, sim::image::build(p));
        uint8_t downloaded = 0;
        tStatus status;
        d.configure(*session, downloaded, status);
        ASSERT_EQ(status.code, 0);
        configured = true;
    }
    // Downloads the same personality again; the code it ends with.
    int64_t download()
    {
        sim::image::Personality p =
            personality(10, kSignature[0], kSignature[1], kSignature[2], kSignature[3]);
        UserDescription image(DescriptionHeader{}, {}, sim::image::build(p));
        nZQVELD000::tEventDescriptor who{nullptr};
        tStatus status;
        // Only the bitfile matters here: the 48 bytes are the header, and the two zeros say there
        // are no FIFO records. The object keeps the bitfile's pages locked, so it has to outlive
        // the download below.
        zqkfp::ConfigurePersonalityCommonDeserializer pages(
            who, image.address(0), 48, 0, 0, image.address(UserDescription::kBitfileAt),
            image.bitfileSize(), status, true);
        session->downloadToFpga(pages.getBitfile(), status);
        return status.code;
    }
    TestP2PManager& p2p() { return resources->board.p2p(); }

    nZQVELD000::tEventDescriptor caller{nullptr};
    std::unique_ptr<zqkfp::Session> session;
    bool configured = false;
};

TEST_F(SessionMapTest, TheIdentifiersTypeChoosesWhatIsMapped)
{
    // Before a personality with the block: no host memory buffers.
    Mapping early(4096, 0x2000);
    nZQVELDS100::tStatusLong none;
    session->map(caller, early.map, none);
    EXPECT_EQ(none.code, -63193);
    EXPECT_STREQ(none.file, "kernel/session/Session");
    EXPECT_EQ(none.line, 343u);

    configure();
    // The register window can only be mapped whole. The single page requested further down is
    // refused with -52003, although the window is already mapped by then.
    Mapping registers(kFpgaWindowSize, 0x1000);
    tStatus status;
    session->map(caller, registers.map, status);
    ASSERT_EQ(status.code, 0);
    ASSERT_EQ(registers.tok.mappings.size(), 1u);
    EXPECT_TRUE(registers.tok.mappings[0].physical);
    EXPECT_EQ(registers.tok.mappings[0].physicalAddress,
              resources->board.getFpgaIoAccessor()->getPhysicalAddress());
    EXPECT_EQ(registers.tok.mappings[0].pageCount, kFpgaWindowSize / 4096);
    EXPECT_EQ(registers.tok.mappings[0].cached, 0u) << "registers are not cached";

    Mapping partOfTheWindow(4096, 0x1000);
    nZQVELDS100::tStatusLong part;
    session->map(caller, partOfTheWindow.map, part);
    EXPECT_EQ(part.code, -52003);
    EXPECT_STREQ(part.file, "kernel/fpga/Fpga");
    EXPECT_EQ(part.line, 343u);

    Mapping buffer(4096, 0x2000);
    // Mapping a buffer switches the block's shared memory on, and unmapping it switches it off
    // again.
    session->map(caller, buffer.map, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_TRUE(fabric().hostMemoryBuffer().sharedEnabled());
    session->unmap(caller, buffer.map);
    EXPECT_FALSE(fabric().hostMemoryBuffer().sharedEnabled());

    // These types are unknown to the session, and the number in the low digits does not change
    // that: 0x3001 and 0x5001 fail just as 0x0000 does. The error comes before anything is mapped.
    for (uint32_t identifier : {0x0000u, 0x3001u, 0x5001u, 0xF000u}) {
        Mapping other(4096, identifier);
        nZQVELDS100::tStatusLong invalid;
        session->map(caller, other.map, invalid);
        EXPECT_EQ(invalid.code, -52005) << std::hex << identifier;
        EXPECT_STREQ(invalid.file, "kernel/session/Session");
        EXPECT_EQ(invalid.line, 348u);
        EXPECT_TRUE(other.tok.mappings.empty());
    }
    // The register window is still mapped at this point, yet it neither counts as a mapped
    // resource nor stops the download that follows.
    EXPECT_EQ(session->getMappedResourceCount(), 0u) << "only sinks are listed";
    EXPECT_EQ(download(), 0);
    session->releasePersonality(0, false);
}

TEST_F(SessionMapTest, WithoutPeerToPeerNoSinkLinksAndDownloadsStayAllowed)
{
    configure();
    // The peer-to-peer manager of the test board does not link sinks unless a test turns that on,
    // so this request fails.
    Mapping sink(4096, 0x4003);
    tStatus status;
    session->map(caller, sink.map, status);
    EXPECT_EQ(status.code, -63193);
    EXPECT_EQ(session->getMappedResourceCount(), 0u) << "a sink that did not link is not listed";
    EXPECT_EQ(download(), 0);
    session->releasePersonality(0, false);
}

TEST_F(SessionMapTest, ALinkedSinkIsListedOnceAndRefusesDownloadsUntilUnmapped)
{
    configure();
    p2p().linking = true;
    Mapping sink(4096, 0x4005);
    tStatus status;
    session->map(caller, sink.map, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(p2p().linked, std::vector<uint32_t>{5});
    EXPECT_EQ(session->getMappedResourceCount(), 1u);

    // A separate request with the same identifier: the session recognises the sink by its number,
    // not by the mapping object, and the refusal leaves the first entry in place.
    Mapping again(4096, 0x4005);
    nZQVELDS100::tStatusLong twice;
    session->map(caller, again.map, twice);
    EXPECT_EQ(twice.code, -52003);
    EXPECT_STREQ(twice.file, "kernel/session/Session");
    EXPECT_EQ(twice.line, 331u);
    EXPECT_EQ(session->getMappedResourceCount(), 1u);

    // The board's own download count is compared as well, to show that the refusal comes before
    // the board is asked to do anything.
    int before = resources->board.downloads;
    EXPECT_EQ(download(), -61217);
    EXPECT_EQ(resources->board.downloads, before) << "nothing was downloaded";

    // Sink 6 was never linked. Unmapping it must not reach the peer-to-peer manager, nor disturb
    // the entry of sink 5.
    Mapping neverMapped(4096, 0x4006);
    session->unmap(caller, neverMapped.map);
    EXPECT_TRUE(p2p().unlinked.empty()) << "only a listed sink is unlinked";
    session->unmap(caller, sink.map);
    EXPECT_EQ(p2p().unlinked, std::vector<uint32_t>{5});
    EXPECT_EQ(session->getMappedResourceCount(), 0u);
    // The same download that was refused above now passes, since the list is empty again.
    EXPECT_EQ(download(), 0);
    session->releasePersonality(0, false);
}

TEST_F(SessionMapTest, AnInvalidatedSessionMapsNothing)
{
    configure();
    // The code passed here is the one that the later map call reports. The request itself is the
    // one that succeeds in the first test, so the invalidation alone explains the failure.
    session->invalidate(-63036);
    Mapping registers(kFpgaWindowSize, 0x1000);
    tStatus status;
    session->map(caller, registers.map, status);
    EXPECT_EQ(status.code, -63036);
    EXPECT_TRUE(registers.tok.mappings.empty());
}

} // namespace
