// The chunky-link descriptor lists: formats, rings, balance, reset and failures, read back the way
// the bus-interface chip reads them.
#include <gtest/gtest.h>

#include "dmaTestSupport.h"
#include "zqveld/quarks/vornexSGL.h"

namespace {

using nZQVELD000::tStandardDMAMap;
using nZQVELD000::tVornexSGL;
using sim::Descriptor;

// Builds small descriptor lists with known contents and checks them at three levels: the raw words
// in link memory, the list's own counters, and the result of the simulated chip walking from the
// first link. A typical test initializes a list with the link size its chip was made for, adds
// descriptors, finalizes and then walks. The expected sizes rest on a 16-byte link header, 16
// bytes per data descriptor and 8 per immediate one. Layout, page size and injected failures are
// global settings of the stubs, so they are set just before the calls they are meant to affect.
Descriptor data(uint64_t bus, uint32_t count)
{
    Descriptor d;
    d.busAddress = bus;
    d.count = count;
    return d;
}

Descriptor immediate(uint32_t pattern, uint32_t widthCode, uint32_t count)
{
    Descriptor d;
    d.immediate = true;
    d.pattern = pattern;
    d.widthCode = widthCode;
    d.count = count;
    return d;
}

// Copies the bytes instead of casting the pointer, which keeps the read valid for any alignment;
// the value comes out in the host's byte order.
uint32_t word(const uint8_t* at)
{
    uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

// Tests that need a chip make their own module with a matching link size; those that look only at
// link memory or status codes use the shared device.
class VornexSGLTest : public TokTest {
protected:
    // The list as the chip reads it from its first link.
    sim::WalkedList walk(const tVornexSGL& list, sim::BusInterfaceChip& chip)
    {
        auto first = list.getFirstLinkAddress();
        return chip.walk(first.busAddress, first.size);
    }
    std::vector<uint32_t> descriptorsPerLink(const sim::WalkedList& walked)
    {
        std::vector<uint32_t> counts;
        for (uint32_t size : walked.linkSizes) {
            // Takes off the 16-byte header and divides by the size of a data descriptor: 64 bytes
            // give (64 - 16) / 16 = 3. The result is wrong for links holding immediate
            // descriptors, which take 8 bytes.
            counts.push_back((size - 16) / 16);
        }
        return counts;
    }
    dmatest::Device device;
};

TEST_F(VornexSGLTest, ThreeSegmentsInOneLinkBecomeAMarkedRingOfTwoLinks)
{
    // Scattered pages do not join on the bus, so the three pages give three segments and thus
    // three descriptors, just enough to fill the link: 16 + 3 * 16 = 64.
    tokstub::dma::setLayout(tokstub::dma::Layout::Scattered);
    dmatest::Module module(sim::ChipParameters{2, 12, 6, 0x10000});
    dmatest::UserBuffer buffer(3 * 4096);
    std::vector<uint64_t> bus = tokstub::dma::busAddresses(buffer.handle());
    tStandardDMAMap map(module.dma());
    tVornexSGL list;
    nZQVELDS100::tStatus status;
    map.map(buffer.pageList(), 0, buffer.size(), 1, status);
    list.initialize(module.dma(), 64, status);
    list.addDMAMap(map, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(list.linkCount(), 1u) << "header and three descriptors fill one 64-byte link";
    list.finalizeRing(status);
    ASSERT_EQ(status.code, 0);

    sim::WalkedList walked = walk(list, module.chip());
    ASSERT_TRUE(walked.valid) << walked.error;
    EXPECT_TRUE(walked.ring);
    ASSERT_EQ(walked.links.size(), 2u);
    EXPECT_EQ(walked.linkFlags[0], 0u);
    EXPECT_EQ(walked.linkFlags[1], 0x40000000u) << "the second link of a two-link ring is marked";
    std::vector<Descriptor> once = {data(bus[0], 4096), data(bus[1], 4096), data(bus[2], 4096)};
    std::vector<Descriptor> twice = once;
    // A list of one link is turned into a ring by repeating its descriptors in a second link, so
    // one walk round meets the set twice.
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(walked.descriptors, twice);

    const uint8_t* second = list.firstLink()->next->kernelAddress;
    // The first word of a link header is the size of the link that follows, and bytes 8 to 15 are
    // its bus address. In a ring the last link must therefore describe the first.
    EXPECT_EQ(word(second), 64u) << "back to the first link's used size";
    uint64_t back;
    std::memcpy(&back, second + 8, 8);
    EXPECT_EQ(back, list.firstLink()->busAddress);
    auto first = list.getFirstLinkAddress();
    EXPECT_EQ(first.busAddress, list.firstLink()->busAddress);
    EXPECT_EQ(first.size, 64u);
    EXPECT_GE(tokstub::dma::syncCounts().prepares, 1u) << "finalizing commits the link memory";
}

TEST_F(VornexSGLTest, ARingOfOneLinkRepeatsItsDescriptorsAcrossTwoLinks)
{
    dmatest::Module module(sim::ChipParameters{2, 12, 7, 0x10000}); // 128-byte links
    struct Case {
        std::vector<Descriptor> set;
        // Used bytes with the header. In the second case a copy takes 8 + 16 + 16 = 40 bytes: two
        // copies and the first two descriptors of a third make 104, then the remaining 16 and two
        // more copies make 96.
        std::vector<uint32_t> linkSizes;
    };
    // 112 bytes of room per link: as many whole copies as fit, then as much of one more copy as
    // fits (cut at a descriptor), its rest opening the second link, then whole copies again.
    const Case cases[] = {
        {{data(0x7000, 1), data(0x8000, 2), data(0x9000, 3)}, {16 + 112, 16 + 80}},
        {{immediate(0x11111111, 3, 5), data(0x8000, 2), data(0x9000, 3)}, {16 + 104, 16 + 96}},
        {{data(0x7000, 7)}, {128, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set.size());
        tVornexSGL list;
        nZQVELDS100::tStatus status;
        list.initialize(module.dma(), 128, status);
        for (const Descriptor& d : c.set) {
            if (d.immediate) {
                // Width 0 stores the pattern unchanged and is encoded as width code 3, which is
                // what the expected descriptor carries.
                list.addImmediateDescriptor(d.count, d.pattern, 0, status, false);
            } else {
                list.addDataDescriptor(d.busAddress, d.count, status, false);
            }
        }
        list.finalizeRing(status);
        ASSERT_EQ(status.code, 0);
        sim::WalkedList walked = walk(list, module.chip());
        ASSERT_TRUE(walked.valid) << walked.error;
        ASSERT_TRUE(walked.ring);
        // The copy cut between the links must be completed in the second one. The first case holds
        // 7 + 5 = 12 descriptors, four whole copies of three.
        ASSERT_EQ(walked.descriptors.size() % c.set.size(), 0u);
        for (size_t i = 0; i < walked.descriptors.size(); ++i) {
            EXPECT_EQ(walked.descriptors[i], c.set[i % c.set.size()]) << i;
        }
        EXPECT_EQ(walked.linkSizes, c.linkSizes);
        EXPECT_EQ(walked.linkFlags[1], 0x40000000u);
    }
}

TEST_F(VornexSGLTest, BalanceEvensOutTheLastLinks)
{
    struct Case {
        const char* name;
        uint32_t linkSize;
        std::vector<bool> newLink; // one entry per descriptor
        // Data descriptors per link after balancing. Fifteen descriptors first fill 128-byte links
        // as 7, 7 and 1. The target of 96 bytes is five descriptors, so the last link takes four
        // from the middle one, which is left with three and takes two from the first: 5, 5, 5.
        std::vector<uint32_t> perLink;
        // Set for the cases that end as a ring of two links, including the single link that is
        // repeated.
        bool marked;
    };
    const std::vector<bool> seven(7, false), eight(8, false), fifteen(15, false);
    const Case cases[] = {
        // 64-byte links hold 3 descriptors. per = ((64 - 32) / 16) / 3 = 0, target 64 - 16:
        // the last link takes one from the one before.
        {"seven descriptors", 64, seven, {3, 2, 2}, false},
        // per = ((64 - 32) / 16) / 2 = 1, target 64 - 16.
        {"four descriptors", 64, {0, 0, 0, 0}, {2, 2}, true},
        {"five descriptors", 64, {0, 0, 0, 0, 0}, {3, 2}, true},
        // Links started early are compacted first.
        {"three half-empty links", 64, {0, 1, 1, 1}, {2, 2}, true},
        {"one link after compaction", 64, {0, 1, 1}, {3, 3}, true},
        {"full links stay", 64, {0, 0, 0, 0, 0, 0}, {3, 3}, true},
        // 128-byte links hold 7. per = ((128 - 32) / 16) / 2 = 3, target 128 - 48.
        {"eight descriptors", 128, eight, {4, 4}, true},
        // per = ((128 - 32) / 16) / 3 = 2, target 128 - 32: the middle link passes the lack on.
        {"fifteen descriptors", 128, fifteen, {5, 5, 5}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The chip takes the link size as a power of two, 6 for 64 and 7 for 128. A case with
        // another link size needs this choice extended.
        dmatest::Module module(sim::ChipParameters{2, 12, c.linkSize == 64 ? 6u : 7u, 0x10000});
        tVornexSGL list;
        nZQVELDS100::tStatus status;
        list.initialize(module.dma(), c.linkSize, status);
        std::vector<Descriptor> added;
        for (size_t i = 0; i < c.newLink.size(); ++i) {
            // Each descriptor gets its own address and count, so one that is lost, doubled or
            // swapped while descriptors move between links shows up in the comparison.
            list.addDataDescriptor(0x10000 * (i + 1), static_cast<uint32_t>(i + 1), status,
                                   c.newLink[i]);
            added.push_back(data(0x10000 * (i + 1), static_cast<uint32_t>(i + 1)));
        }
        list.finalizeRing(status);
        ASSERT_EQ(status.code, 0);
        sim::WalkedList walked = walk(list, module.chip());
        ASSERT_TRUE(walked.valid) << walked.error;
        EXPECT_EQ(descriptorsPerLink(walked), c.perLink);
        // The index wraps for the case compacted to one link, where the walk meets six descriptors
        // but only three were added.
        for (size_t i = 0; i < walked.descriptors.size(); ++i) {
            EXPECT_EQ(walked.descriptors[i], added[i % added.size()]);
        }
        EXPECT_EQ(walked.linkFlags.back(), c.marked ? 0x40000000u : 0u);
        EXPECT_EQ(list.linkCount(), c.perLink.size()) << "emptied links are freed";
    }
}

TEST_F(VornexSGLTest, AListWithALastLinkEndsThere)
{
    dmatest::Module module(sim::ChipParameters{2, 12, 6, 0x10000});
    tVornexSGL list;
    nZQVELDS100::tStatus status;
    list.initialize(module.dma(), 64, status);
    // Four descriptors are one more than a 64-byte link holds, so the list has a first link
    // without flags and a last link with its flag. Counting starts at 1 because a data descriptor
    // of 0 bytes is refused.
    for (uint32_t i = 1; i <= 4; ++i) {
        list.addDataDescriptor(0x1000 * i, i, status, false);
    }
    list.finalizeWithLastLink(status);
    ASSERT_EQ(status.code, 0);
    sim::WalkedList walked = walk(list, module.chip());
    ASSERT_TRUE(walked.valid) << walked.error;
    EXPECT_FALSE(walked.ring);
    EXPECT_EQ(walked.linkFlags, (std::vector<uint32_t>{0, 0x80000000u}));
    EXPECT_EQ(walked.descriptors.size(), 4u);
    const uint8_t* last = list.currentLink()->kernelAddress;
    EXPECT_EQ(word(last), 0u);
    // The two halves of the next link's address are combined with OR, so the result is 0 only if
    // both are.
    EXPECT_EQ(word(last + 8) | word(last + 12), 0u) << "no successor";
}

TEST_F(VornexSGLTest, DescriptorEncodings)
{
    tVornexSGL list;
    nZQVELDS100::tStatus status;
    // All six descriptors take 5 * 8 + 16 = 56 bytes, so they stay in this one link and
    // currentLink() does not change during the test.
    list.initialize(device.configuration, 4096, status);
    struct Case {
        uint32_t count;
        uint32_t pattern;
        uint32_t width;
        uint32_t first;
        // The second word is 0x80000000, plus the width code shifted left by 27, plus the count.
        // Width 2 has code 1, so a count of 7 gives 0x80000000 + 0x08000000 + 7 = 0x88000007.
        uint32_t second;
    };
    const Case cases[] = {
        {100, 0xAB, 1, 0xABABABAB, 0x80000064},
        {100, 0x123456AB, 1, 0xABABABAB, 0x80000064},
        {7, 0xBEEF, 2, 0xBEEFBEEF, 0x88000007},
        {0x07FFFFFF, 0xCAFEF00D, 0, 0xCAFEF00D, 0x9FFFFFFF},
        {0, 0x01020304, 3, 0x01020304, 0x98000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        auto place = list.addImmediateDescriptor(c.count, c.pattern, c.width, status, false);
        ASSERT_EQ(status.code, 0);
        ASSERT_EQ(place.link, list.currentLink());
        EXPECT_EQ(word(place.link->kernelAddress + place.offset), c.first);
        EXPECT_EQ(word(place.link->kernelAddress + place.offset + 4), c.second);
    }
    auto place = list.addDataDescriptor(0x123456789A0ull, 0x1000, status, false);
    EXPECT_EQ(place.offset, 0u);
    // The place returned for a data descriptor has offset 0, so the descriptor is found from the
    // end of the used bytes instead. Its words are the count, 0, and the low and high halves of
    // the bus address.
    const uint8_t* d = list.currentLink()->kernelAddress + list.currentLink()->used - 16;
    EXPECT_EQ(word(d), 0x1000u);
    EXPECT_EQ(word(d + 4), 0u);
    EXPECT_EQ(word(d + 8), 0x456789A0u);
    EXPECT_EQ(word(d + 12), 0x123u);
}

TEST_F(VornexSGLTest, RefusedDescriptorsAddNothing)
{
    tVornexSGL list;
    nZQVELDS100::tStatus status;
    list.initialize(device.configuration, 64, status);
    struct Case {
        const char* name;
        bool immediateDescriptor;
        uint32_t count;
        uint32_t width;
    };
    const Case cases[] = {
        {"data of 0 bytes", false, 0, 0},
        {"count into the width bits", true, 0x08000000, 1},
        {"count into the mark", true, 0xFFFFFFFF, 0},
        {"unknown width", true, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new status for each case ties the code to this call, not to an earlier refusal.
        nZQVELDS100::tStatus refused;
        if (c.immediateDescriptor) {
            list.addImmediateDescriptor(c.count, 0x55, c.width, refused, false);
        } else {
            list.addDataDescriptor(0x1000, c.count, refused, false);
        }
        EXPECT_EQ(refused.code, -52005);
        // 16 used bytes are the header alone, so nothing of the refused descriptor was counted.
        // Since all cases share one list, a leftover would also show in the cases after it.
        EXPECT_EQ(list.currentLink()->used, 16u);
        EXPECT_EQ(list.linkCount(), 1u);
    }
}

TEST_F(VornexSGLTest, ListsThatCannotBeBuiltAreRefused)
{
    {
        SCOPED_TRACE("no configuration");
        tVornexSGL list;
        nZQVELDS100::tStatus status;
        list.addDataDescriptor(0x1000, 16, status, false);
        EXPECT_EQ(status.code, -52017);
        // A separate status shows that finalizing reports the missing configuration itself and
        // does not merely pass on the code of the failed add.
        nZQVELDS100::tStatus finalize;
        list.finalizeRing(finalize);
        EXPECT_EQ(finalize.code, -52017);
    }
    {
        SCOPED_TRACE("a ring with no descriptor");
        tVornexSGL list;
        nZQVELDS100::tStatus status;
        list.initialize(device.configuration, 64, status);
        list.finalizeRing(status);
        EXPECT_EQ(status.code, -52005);
        EXPECT_EQ(list.linkCount(), 1u);
    }
    // A link too small for its header and one data descriptor: the list stays unusable, even
    // one that worked before, and no descriptor is ever written into such a link.
    struct TooSmall {
        const char* name;
        // The smallest usable link has 32 bytes, 16 for the header and 16 for one data descriptor;
        // 31 is the closest size below it.
        uint32_t linkSize;
        bool usedBefore;
    };
    const TooSmall tooSmall[] = {
        {"31 bytes, a fresh list", 31, false},
        {"16 bytes (the header only), a fresh list", 16, false},
        {"0 bytes, a fresh list", 0, false},
        {"16 bytes, a list that held descriptors", 16, true},
    };
    for (const TooSmall& c : tooSmall) {
        SCOPED_TRACE(c.name);
        tVornexSGL list;
        if (c.usedBefore) {
            nZQVELDS100::tStatus before;
            // A valid initialization first, so that the failing one has an existing link to drop;
            // linkCount() must fall to 0 rather than leave the old link in use.
            list.initialize(device.configuration, 64, before);
            list.addDataDescriptor(0x1000, 16, before, false);
            ASSERT_EQ(before.code, 0);
        }
        nZQVELDS100::tStatus status;
        list.initialize(device.configuration, c.linkSize, status);
        EXPECT_EQ(status.code, -52005);
        EXPECT_EQ(list.linkCount(), 0u);
        nZQVELDS100::tStatus data;
        list.addDataDescriptor(0x1000, 16, data, false);
        EXPECT_EQ(data.code, -52005);
        nZQVELDS100::tStatus pattern;
        // Asks for a new link as well, so the path that starts a link is refused just like the one
        // that appends to the current link.
        list.addImmediateDescriptor(4, 0x55, 1, pattern, true);
        EXPECT_EQ(pattern.code, -52005);
        EXPECT_EQ(list.linkCount(), 0u);
        nZQVELDS100::tStatus finalize;
        list.finalizeWithLastLink(finalize);
        EXPECT_EQ(finalize.code, -52005);
    }
    {
        SCOPED_TRACE("page size not a multiple of 512");
        // 4000 is not a multiple of 512, the spacing at which links are placed. The page size is
        // global, so it is put back below; the check between is an EXPECT because a failing ASSERT
        // would return before that.
        tokstub::setPageSize(4000);
        tVornexSGL list;
        nZQVELDS100::tStatus status;
        list.initialize(device.configuration, 64, status);
        EXPECT_EQ(status.code, -52005);
        tokstub::setPageSize(4096);
    }
    {
        SCOPED_TRACE("no DMA");
        dmatest::Device none(nZQVELD000::kDMATypeNone);
        tVornexSGL list;
        nZQVELDS100::tStatus status;
        list.initialize(none.configuration, 64, status);
        EXPECT_EQ(status.code, -52002);
    }
}

// A link larger than a page must lie in one bus-contiguous run; scattered pages cannot hold one.
TEST_F(VornexSGLTest, ALinkIsNeverCarvedAcrossABusGap)
{
    for (auto layout : {tokstub::dma::Layout::Contiguous, tokstub::dma::Layout::Scattered}) {
        bool scattered = layout == tokstub::dma::Layout::Scattered;
        SCOPED_TRACE(scattered ? "scattered" : "contiguous");
        tokstub::dma::setLayout(layout);
        // Links of 8192 bytes span two 4096-byte pages, which adjoin on the bus only in the
        // contiguous layout.
        dmatest::Module module(sim::ChipParameters{2, 12, 13, 0x10000});
        tVornexSGL list;
        nZQVELDS100::tStatus status;
        list.initialize(module.dma(), 8192, status);
        EXPECT_EQ(status.code, scattered ? -52018 : 0);
        EXPECT_EQ(tokstub::outstanding()["page list"], scattered ? 0 : 1) << "no piece is kept";
        if (scattered) {
            continue;
        }
        // One such link holds (8192 - 16) / 16 = 511 data descriptors, so 600 need a second link.
        // The ring then has two links without repeating, and the walk meets each descriptor once.
        for (uint32_t i = 0; i < 600; ++i) {
            list.addDataDescriptor(0x100000 + 0x1000 * i, 0x1000, status, false);
        }
        list.finalizeRing(status);
        ASSERT_EQ(status.code, 0);
        sim::WalkedList walked = walk(list, module.chip());
        ASSERT_TRUE(walked.valid) << walked.error;
        EXPECT_EQ(walked.descriptors.size(), 600u);
    }
}

TEST_F(VornexSGLTest, ResetKeepsTheFirstLinkInItsPlace)
{
    dmatest::Module module(sim::ChipParameters{2, 12, 6, 0x10000});
    tVornexSGL list;
    nZQVELDS100::tStatus status;
    list.initialize(module.dma(), 64, status);
    uint64_t first = list.firstLink()->busAddress;
    // Taken while the list holds only its first link. Each reset must return to this number of
    // blocks, so a link or piece object left behind in any round is noticed.
    auto allocationsAfterInitialize = tokstub::allocationCounts().liveBlocks;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        for (uint32_t i = 1; i <= 100; ++i) { // 34 links: several pieces of link memory
            list.addDataDescriptor(0x1000 * i, i, status, false);
        }
        list.finalizeRing(status);
        ASSERT_EQ(status.code, 0);
        EXPECT_GT(tokstub::outstanding()["page list"], 1);
        // The list is filled again in the next round without a new initialize(), so reset() must
        // leave the first link ready to take descriptors.
        list.reset();
        EXPECT_EQ(list.linkCount(), 1u);
        EXPECT_EQ(list.firstLink()->busAddress, first);
        EXPECT_EQ(list.firstLink()->used, 16u);
        EXPECT_EQ(tokstub::outstanding()["page list"], 1);
        EXPECT_EQ(tokstub::allocationCounts().liveBlocks, allocationsAfterInitialize);
    }
    list.addDataDescriptor(0x5000, 5, status, false);
    list.addDataDescriptor(0x6000, 6, status, false);
    list.addDataDescriptor(0x7000, 7, status, false);
    // Three descriptors fill the first link, so the fourth opens the second. Its address is
    // checked before finalizing.
    list.addDataDescriptor(0x8000, 8, status, false);
    EXPECT_EQ(list.currentLink()->busAddress, first + 512) << "the next link at the next 512 bytes";
    list.finalizeWithLastLink(status);
    sim::WalkedList walked = walk(list, module.chip());
    ASSERT_TRUE(walked.valid) << walked.error;
    EXPECT_EQ(walked.descriptors.size(), 4u);
}

TEST_F(VornexSGLTest, AFailedLinkLeavesTheListAsItWas)
{
    dmatest::Module module(sim::ChipParameters{2, 12, 6, 0x10000});
    tVornexSGL list;
    nZQVELDS100::tStatus status;
    list.initialize(module.dma(), 64, status);
    uint32_t added = 0;
    auto add = [&](nZQVELDS100::tStatus& to) {
        // The count goes up first because it supplies the address and length, and is taken back on
        // failure. It thus equals the number of descriptors in the list, which the fill loop below
        // relies on.
        ++added;
        list.addDataDescriptor(0x1000 * added, added, to, false);
        if (to.isFatal()) {
            --added;
        }
    };
    for (int i = 0; i < 3; ++i) {
        add(status);
    }
    struct Failure {
        const char* name;
        // Decides what the next add needs. After 3 descriptors the first link is full but its
        // piece has room for more links; after 24, eight links of three, the piece is full too and
        // a new one is needed.
        uint32_t fill; // descriptors the list holds before the failing one
        void (*inject)();
    };
    // The first piece of link memory holds eight 64-byte links on 512-byte boundaries.
    const Failure failures[] = {
        {"the link object", 3, [] { tokstub::failAllocation(1); }},
        {"the piece object", 24, [] { tokstub::failAllocation(1); }},
        {"the link memory", 24, [] { tokstub::dma::failPageListCreation(1); }},
        {"its kernel mapping", 24, [] { tokstub::dma::failKernelMapping(1); }},
        {"its DMA map", 24, [] { tokstub::dma::failSGLCreation(1); }},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.name);
        while (added < failure.fill) {
            add(status);
        }
        ASSERT_EQ(status.code, 0);
        uint32_t links = list.linkCount();
        // Injected right before the add, after the list has been filled, so that the failure hits
        // the link that this add needs.
        failure.inject();
        // The failure goes to its own status; the shared one must stay clear for the later adds
        // and for finalizing.
        nZQVELDS100::tStatus failed;
        add(failed);
        EXPECT_EQ(failed.code, -52000);
        EXPECT_EQ(list.linkCount(), links);
        EXPECT_EQ(tokstub::outstanding()["page list"], 1) << "a refused piece is freed";
    }
    list.finalizeWithLastLink(status);
    sim::WalkedList walked = walk(list, module.chip());
    ASSERT_TRUE(walked.valid) << walked.error;
    EXPECT_EQ(walked.descriptors.size(), 24u);
}

TEST_F(VornexSGLTest, SegmentsBeyondTheCountWidthTakeSeveralDescriptors)
{
    dmatest::Module module(sim::ChipParameters{2, 12, 6, 0x10000});
    // With 64 KiB pages the buffer has 65538 pages; with 4 KiB pages it would have over a million.
    tokstub::setPageSize(65536);
    const uint64_t size = 0x100000000ull + 0x20000; // 4 GiB + 128 KiB, one segment
    dmatest::UserBuffer buffer(size);
    tStandardDMAMap map(module.dma());
    tVornexSGL list;
    nZQVELDS100::tStatus status;
    map.map(buffer.pageList(), 0, size, 1, status);
    ASSERT_EQ(status.code, 0);
    // The test depends on this: if the map itself cut the range into smaller segments, addDMAMap()
    // would have nothing to split.
    ASSERT_EQ(map.numSGLSegments(), 1u);
    list.initialize(module.dma(), 64, status);
    list.addDMAMap(map, status);
    list.finalizeWithLastLink(status);
    ASSERT_EQ(status.code, 0);
    sim::WalkedList walked = walk(list, module.chip());
    ASSERT_TRUE(walked.valid) << walked.error;
    uint64_t covered = 0;
    uint64_t next = tokstub::dma::busAddresses(buffer.handle())[0];
    // Each descriptor must start where the one before ended, which rules out gaps and overlaps.
    // The sums are 64 bits wide because the total does not fit in 32.
    for (const Descriptor& d : walked.descriptors) {
        EXPECT_EQ(d.busAddress, next);
        next += d.count;
        covered += d.count;
    }
    EXPECT_EQ(covered, size);
    EXPECT_EQ(walked.descriptors.size(), 2u);
}

} // namespace
