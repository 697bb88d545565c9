// The stand-in's page lists, scatter-gather lists and bus: what the DMA code and the simulated
// device rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "dmaTestSupport.h"

namespace {

class StandinDmaTest : public TokTest {
protected:
    // Members are initialised in declaration order, so the function must stand before the handle
    // taken from it.
    tokstub::BarePciFunction function;
    uint64_t device = function.handle();
};

constexpr uint64_t kPage = 4096;
constexpr uint64_t k4GiB = 0x100000000ull;

struct Segment {
    uint64_t bus;
    uint64_t length;
};

// Reads the list through its built-in cursor: iterate rewinds it, and each nextSegment moves it on
// by one. The cursor is left past the last segment, which the segment test relies on afterwards.
std::vector<Segment> segmentsOf(nZQTOK_tSGL list)
{
    std::vector<Segment> segments;
    nZQTOK220_tSGL_iterate(list);
    for (uint32_t i = 0; i < nZQTOK220_tSGL_numSegments(list); ++i) {
        segments.push_back(
            {nZQTOK220_tSGL_getSegmentAddress(list), nZQTOK220_tSGL_getSegmentSize(list)});
        nZQTOK220_tSGL_nextSegment(list);
    }
    return segments;
}

TEST_F(StandinDmaTest, BusAddressesFollowTheLayoutAndTheBelow4GiBFlag)
{
    struct Case {
        tokstub::dma::Layout layout;
        uint32_t flags;
    };
    // Flag bit 2 asks for memory below 4 GiB: it is set in 7 and 6 and clear in 5. Each layout is
    // tried with and without it.
    for (Case c :
         {Case{tokstub::dma::Layout::Contiguous, 5}, Case{tokstub::dma::Layout::Contiguous, 7},
          Case{tokstub::dma::Layout::Scattered, 5}, Case{tokstub::dma::Layout::Scattered, 6}}) {
        SCOPED_TRACE(testing::Message()
                     << "scattered " << (c.layout == tokstub::dma::Layout::Scattered) << " flags "
                     << c.flags);
        tokstub::dma::setLayout(c.layout);
        nZQTOK_tPageList list = nZQTOK220_tPageList_createFromAllocation(8, c.flags);
        ASSERT_NE(list, nullptr);
        std::vector<uint64_t> bus = tokstub::dma::busAddresses(list);
        ASSERT_EQ(bus.size(), 8u);
        std::set<uint64_t> distinct(bus.begin(), bus.end());
        EXPECT_EQ(distinct.size(), 8u);
        for (size_t i = 0; i < bus.size(); ++i) {
            EXPECT_EQ(bus[i] % kPage, 0u);
            if ((c.flags & 2) != 0) {
                // This compares the end of the page, so a page at 0xFFFFF000 that ends exactly at
                // 4 GiB still passes.
                EXPECT_LT(bus[i] + kPage, k4GiB + 1);
            } else {
                EXPECT_GE(bus[i], k4GiB) << "above 4 GiB so that a 32-bit truncation shows";
            }
            // The first page has no predecessor, and bus[i - 1] would index out of range.
            if (i == 0) {
                continue;
            }
            if (c.layout == tokstub::dma::Layout::Contiguous) {
                EXPECT_EQ(bus[i], bus[i - 1] + kPage);
            } else {
                // Each page is compared with every earlier one in both directions, so no two pages
                // of a scattered list can join into one longer bus range, whatever their order.
                for (size_t j = 0; j < i; ++j) {
                    EXPECT_NE(bus[i] + kPage, bus[j]);
                    EXPECT_NE(bus[j] + kPage, bus[i]);
                }
            }
        }
        nZQTOK220_tPageList_destroy(list);
    }
}

TEST_F(StandinDmaTest, CreationsAreRecordedAndRefusalsReturnNull)
{
    // The creations below are recorded in call order, refused ones included: index 0 is this one,
    // 1 the empty list, 2 the injected failure, 3 to 5 the refused user ranges and 6 the user list
    // that succeeds.
    nZQTOK_tPageList numa = nZQTOK1_tPageList_createFromAllocationNUMA(2, 5, 1);
    ASSERT_NE(numa, nullptr);
    EXPECT_EQ(nZQTOK220_tPageList_createFromAllocation(0, 5), nullptr);
    // The arguments of the next creation are valid, so its null result can only come from this
    // injected failure.
    tokstub::dma::failPageListCreation(1);
    EXPECT_EQ(nZQTOK220_tPageList_createFromAllocation(1, 5), nullptr);
    tokstub::UserMemory user(3 * 4096);
    // Page alignment rules out the alignment refusal, so this buffer is turned down for not being
    // the caller's memory.
    alignas(4096) static uint8_t notUser[2 * 4096];
    // Refused as a kernel's page locking would refuse them: not on a page, not the caller's
    // memory, or running past the end of the caller's block.
    EXPECT_EQ(nZQTOK220_tPageList_createFromUser(user.address() + 8, 1, 8), nullptr);
    EXPECT_EQ(nZQTOK220_tPageList_createFromUser(reinterpret_cast<uint64_t>(notUser), 1, 8),
              nullptr);
    // Starting one page into a three-page block, three pages would end one page past it.
    EXPECT_EQ(nZQTOK220_tPageList_createFromUser(user.address() + 4096, 3, 8), nullptr);
    nZQTOK_tPageList fromUser = nZQTOK220_tPageList_createFromUser(user.address(), 2, 8);
    ASSERT_NE(fromUser, nullptr);

    auto creations = tokstub::dma::pageListCreations();
    ASSERT_EQ(creations.size(), 7u);
    EXPECT_TRUE(creations[0].numa);
    EXPECT_EQ(creations[0].numaNode, 1u);
    EXPECT_EQ(creations[0].flags, 5u);
    EXPECT_TRUE(creations[0].created);
    EXPECT_FALSE(creations[1].created);
    EXPECT_FALSE(creations[2].created);
    EXPECT_FALSE(creations[2].numa);
    for (size_t refused = 3; refused < 6; ++refused) {
        EXPECT_TRUE(creations[refused].fromUser);
        EXPECT_FALSE(creations[refused].created);
    }
    EXPECT_TRUE(creations[6].fromUser);
    EXPECT_TRUE(creations[6].created);
    // Only the NUMA list and the last user list are alive; a refused creation leaves nothing to
    // release.
    EXPECT_EQ(tokstub::outstanding()["page list"], 2);

    // A kernel mapping is a view of its own of the same pages.
    auto* kernel = static_cast<uint8_t*>(nZQTOK220_tPageList_mapToKernel(fromUser, 1, 1));
    ASSERT_NE(kernel, nullptr);
    // The mapping starts at page 1 of the list, so kernel[7] is byte 4096 + 7 of the user's block.
    // Writes are checked in both directions.
    user.data()[4096 + 7] = 0x5A;
    EXPECT_EQ(kernel[7], 0x5A);
    kernel[8] = 0xA5;
    EXPECT_EQ(user.data()[4096 + 8], 0xA5);
    // Page 1 plus two pages would need a third page, and the list has two.
    EXPECT_EQ(nZQTOK220_tPageList_mapToKernel(fromUser, 1, 2), nullptr) << "beyond the list";
    // The kernel mapping has to go before the list, since destroying a list that is still mapped
    // is treated as misuse.
    nZQTOK220_tPageList_unmapFromKernel(fromUser, kernel);
    nZQTOK220_tPageList_destroy(fromUser);
    nZQTOK220_tPageList_destroy(numa);
}

TEST_F(StandinDmaTest, MappingHandsOutTheRangeAsBusContiguousSegments)
{
    struct Case {
        tokstub::dma::Layout layout;
        uint64_t maxSegment;
        uint64_t offset;
        uint64_t size;
        // The expected lengths add up to size. With a limit of 5000, 12288 bytes split into 5000 +
        // 5000 + 2288; scattered from offset 100, they split at the page ends into 3996 + 4096 +
        // 4096 + 100.
        std::vector<uint64_t> lengths;
    };
    const Case cases[] = {
        {tokstub::dma::Layout::Contiguous, 0, 100, 3 * kPage, {3 * kPage}},
        {tokstub::dma::Layout::Contiguous, 5000, 100, 3 * kPage, {5000, 5000, 2288}},
        {tokstub::dma::Layout::Scattered, 0, 100, 3 * kPage, {kPage - 100, kPage, kPage, 100}},
        {tokstub::dma::Layout::Scattered, 0, kPage, 10, {10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " size " << c.size);
        tokstub::dma::setLayout(c.layout);
        // Set for every case, with 0 meaning no limit, so that the 5000 of one case does not carry
        // over into the next.
        tokstub::dma::setMaxSegmentBytes(c.maxSegment);
        // Offset 100 plus three pages touches four pages, which five pages and a capacity of five
        // segments can hold.
        nZQTOK_tPageList pages = nZQTOK220_tPageList_createFromAllocation(5, 5);
        ASSERT_NE(pages, nullptr);
        std::vector<uint64_t> bus = tokstub::dma::busAddresses(pages);
        nZQTOK_tSGL list = nZQTOK220_tSGL_createForPCI(device, 5);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(nZQTOK220_tSGL_map(list, pages, c.offset, c.size, 1), kTOKSuccess);
        std::vector<Segment> segments = segmentsOf(list);
        ASSERT_EQ(segments.size(), c.lengths.size());
        // The quotient picks the page and the remainder the byte within it: offset 100 starts at
        // bus[0] + 100, offset 4096 at bus[1].
        EXPECT_EQ(segments[0].bus, bus[c.offset / kPage] + c.offset % kPage);
        for (size_t i = 0; i < segments.size(); ++i) {
            EXPECT_EQ(segments[i].length, c.lengths[i]);
        }
        // segmentsOf has left the cursor behind the last segment, where address and size both read
        // as 0 instead of repeating the last values.
        EXPECT_EQ(nZQTOK220_tSGL_getSegmentAddress(list), 0u) << "past the last segment";
        EXPECT_EQ(nZQTOK220_tSGL_getSegmentSize(list), 0u);
        nZQTOK220_tSGL_unmap(list);
        EXPECT_EQ(nZQTOK220_tSGL_numSegments(list), 0u);
        nZQTOK220_tSGL_destroy(list);
        nZQTOK220_tPageList_destroy(pages);
    }
}

TEST_F(StandinDmaTest, MappingRefusesMoreThanTheCapacityOrThePageList)
{
    nZQTOK_tPageList pages = nZQTOK220_tPageList_createFromAllocation(4, 5);
    nZQTOK_tSGL list = nZQTOK220_tSGL_createForPCI(device, 2);
    ASSERT_NE(list, nullptr);
    // Bytes 1 to 8192 lie in pages 0, 1 and 2, one more than the capacity of two.
    EXPECT_EQ(nZQTOK220_tSGL_map(list, pages, 1, 2 * kPage, 0), kTOKInvalidArgument)
        << "an unaligned range of two pages touches three";
    // The range touches only two pages, which the capacity allows, but its last byte lies one past
    // the end of the four-page list.
    EXPECT_EQ(nZQTOK220_tSGL_map(list, pages, 3 * kPage, kPage + 1, 0), kTOKInvalidArgument);
    EXPECT_EQ(nZQTOK220_tSGL_map(list, pages, 0, 0, 0), kTOKInvalidArgument);
    // Two aligned pages use the capacity exactly. The list stays mapped on purpose, so that the
    // next call meets the refusal of a second mapping.
    EXPECT_EQ(nZQTOK220_tSGL_map(list, pages, kPage, 2 * kPage, 0), kTOKSuccess);
    EXPECT_EQ(nZQTOK220_tSGL_map(list, pages, 0, 1, 0), kTOKInvalidArgument) << "already mapped";
    tokstub::dma::failSGLMapping(1, kTOKOutOfMemory);
    // Without this unmap the next call would be refused as already mapped and the injected error
    // would not be seen.
    nZQTOK220_tSGL_unmap(list);
    EXPECT_EQ(nZQTOK220_tSGL_map(list, pages, 0, 1, 0), kTOKOutOfMemory);
    EXPECT_EQ(nZQTOK220_tSGL_createForPCI(0, 2), nullptr) << "no PCI function";
    nZQTOK220_tSGL_destroy(list);
    nZQTOK220_tPageList_destroy(pages);
}

TEST_F(StandinDmaTest, TheBusReachesOnlyMappedMemoryInTheMappedDirection)
{
    // Scattered pages are not neighbours on the bus, so an access that runs off the end of a page
    // finds no memory there.
    tokstub::dma::setLayout(tokstub::dma::Layout::Scattered);
    nZQTOK_tPageList pages = nZQTOK220_tPageList_createFromAllocation(2, 5);
    auto* host = static_cast<uint8_t*>(nZQTOK220_tPageList_mapToKernel(pages, 0, 2));
    std::vector<uint64_t> bus = tokstub::dma::busAddresses(pages);
    nZQTOK_tSGL writes = nZQTOK220_tSGL_createForPCI(device, 3);
    // The mapping covers bytes 16 to 4095 of the first page and bytes 0 to 15 of the second. The
    // last argument, 1, lets the device write.
    ASSERT_EQ(nZQTOK220_tSGL_map(writes, pages, 16, kPage, 1), kTOKSuccess);

    uint8_t data[32];
    for (int i = 0; i < 32; ++i) {
        // The values start at 1 because fresh pages hold zeros, so each byte written can be told
        // from an untouched one.
        data[i] = static_cast<uint8_t>(i + 1);
    }
    EXPECT_TRUE(tokstub::bus::write(device, bus[0] + kPage - 16, data, 16));
    EXPECT_EQ(host[kPage - 16], 1);
    EXPECT_TRUE(tokstub::bus::write(device, bus[1], data, 16))
        << "the mapping's part of the second page";
    // The sixteenth byte of data has the value 16 and lands on the last mapped byte of the second
    // page.
    EXPECT_EQ(host[kPage + 15], 16);
    EXPECT_TRUE(tokstub::bus::violations().empty());

    struct Fault {
        uint64_t address;
        uint64_t length;
        bool write;
        const char* what;
    };
    const Fault faults[] = {
        {bus[0] + kPage - 16, 32, true, "no memory at this bus address"}, // runs past the page
        {bus[1] + 8, 16, true, "not mapped for DMA"},                     // past the range
        {bus[0] + 8, 16, true, "not mapped for DMA"},                     // before the range
        {bus[0] + 16, 16, false, "mapped for the other direction"},
        {0x1000, 4, false, "no memory at this bus address"},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.what);
        // Each fault starts from an empty record, so exactly one violation can be expected below.
        tokstub::bus::clearViolations();
        bool ok = fault.write ? tokstub::bus::write(device, fault.address, data, fault.length)
                              : tokstub::bus::read(device, fault.address, data, fault.length);
        EXPECT_FALSE(ok);
        auto violations = tokstub::bus::violations();
        ASSERT_EQ(violations.size(), 1u);
        EXPECT_EQ(violations[0].what, fault.what);
        EXPECT_EQ(violations[0].address, fault.address);
        EXPECT_EQ(tokstub::outstanding()["bus violation"], 1);
    }
    tokstub::bus::clearViolations();
    // The refused write at bus[1] + 8 began inside the mapped range and would have put data[8],
    // which is 9, here. The access is refused as a whole, not cut short at the end of the range.
    EXPECT_EQ(host[kPage + 16], 0) << "a refused write changes nothing";

    nZQTOK220_tSGL_unmap(writes);
    // The address was within the mapping before; only the unmap makes it unreachable.
    EXPECT_FALSE(tokstub::bus::write(device, bus[0] + 16, data, 1)) << "unmapped again";
    tokstub::bus::clearViolations();
    nZQTOK220_tSGL_destroy(writes);
    nZQTOK220_tPageList_unmapFromKernel(pages, host);
    nZQTOK220_tPageList_destroy(pages);
}

using StandinDmaDeathTest = StandinDmaTest;

// A kernel mapping gives access to the pages mapped and no others, as in a kernel.
TEST_F(StandinDmaDeathTest, AnAccessPastTheMappedPagesFaults)
{
    // In this style the child process runs the test again from its start up to the death
    // statement. Whatever that statement does stays in the child, so the parent's mappings survive
    // it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    nZQTOK_tPageList pages = nZQTOK220_tPageList_createFromAllocation(4, 5);
    // volatile keeps the compiler from dropping accesses whose results go unused, which the deaths
    // below depend on. The mapping covers list pages 1 and 2, so indexes 0 to 8191 are valid.
    auto* kernel = static_cast<volatile uint8_t*>(nZQTOK220_tPageList_mapToKernel(pages, 1, 2));
    ASSERT_NE(kernel, nullptr);
    kernel[0] = 1;
    kernel[2 * kPage - 1] = 2;
    // This would be page 3 of the list: it exists but is not part of the mapping. Index -1
    // likewise falls into page 0.
    EXPECT_DEATH(kernel[2 * kPage] = 3, "");
    EXPECT_DEATH((void)kernel[-1], "");
    nZQTOK220_tPageList_unmapFromKernel(pages, const_cast<uint8_t*>(kernel));
    nZQTOK220_tPageList_destroy(pages);
}

// Mappings of neighbouring pages and of the same pages twice: each keeps its own guard pages,
// they share the memory, and an address unmapped faults even while the pages stay mapped
// elsewhere.
TEST_F(StandinDmaDeathTest, MappingsSideBySideKeepTheirGuardsAndAnUnmappedOneFaults)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    nZQTOK_tPageList pages = nZQTOK220_tPageList_createFromAllocation(4, 5);
    auto* first = static_cast<volatile uint8_t*>(nZQTOK220_tPageList_mapToKernel(pages, 0, 1));
    auto* next = static_cast<volatile uint8_t*>(nZQTOK220_tPageList_mapToKernel(pages, 1, 1));
    // Page 0 is mapped a second time, at an address of its own, while page 1 has a single mapping.
    auto* again = static_cast<volatile uint8_t*>(nZQTOK220_tPageList_mapToKernel(pages, 0, 1));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(next, nullptr);
    ASSERT_NE(again, nullptr);
    first[0] = 1;
    next[0] = 2;
    EXPECT_EQ(again[0], 1);
    // The byte after this mapping corresponds to the start of page 1, which is mapped through
    // next, yet the access must not end up there.
    EXPECT_DEATH(first[kPage] = 3, "");
    EXPECT_DEATH((void)next[-1], "");
    EXPECT_DEATH(again[kPage] = 3, "");
    nZQTOK220_tPageList_unmapFromKernel(pages, const_cast<uint8_t*>(first));
    // Page 0 is still mapped through again, so the fault shows that the address itself was
    // withdrawn, not the memory.
    EXPECT_DEATH((void)first[0], "");
    again[1] = 4;
    EXPECT_EQ(again[0], 1);
    nZQTOK220_tPageList_unmapFromKernel(pages, const_cast<uint8_t*>(next));
    EXPECT_DEATH((void)next[0], "");
    nZQTOK220_tPageList_unmapFromKernel(pages, const_cast<uint8_t*>(again));
    nZQTOK220_tPageList_destroy(pages);
}

// Memory a destroyed list gave back comes to the next list zero-filled.
TEST_F(StandinDmaTest, AListsPagesAreZeroEvenWhenTheirMemoryWasUsedBefore)
{
    // The first round leaves its memory full of 0xA5; the later rounds are the ones that may be
    // handed used memory.
    for (int round = 0; round < 3; ++round) {
        nZQTOK_tPageList pages = nZQTOK220_tPageList_createFromAllocation(2, 5);
        auto* kernel = static_cast<uint8_t*>(nZQTOK220_tPageList_mapToKernel(pages, 0, 2));
        ASSERT_NE(kernel, nullptr);
        for (uint64_t i = 0; i < 2 * kPage; ++i) {
            // An assertion that ends the test at the first wrong byte, rather than reporting up to
            // 8192 of them.
            ASSERT_EQ(kernel[i], 0) << "round " << round << " byte " << i;
        }
        std::memset(kernel, 0xA5, 2 * kPage);
        nZQTOK220_tPageList_unmapFromKernel(pages, kernel);
        nZQTOK220_tPageList_destroy(pages);
    }
}

TEST_F(StandinDmaDeathTest, TeardownInTheWrongOrderIsMisuse)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    nZQTOK_tPageList pages = nZQTOK220_tPageList_createFromAllocation(1, 5);
    nZQTOK_tSGL list = nZQTOK220_tSGL_createForPCI(device, 1);
    ASSERT_EQ(nZQTOK220_tSGL_map(list, pages, 0, 16, 0), kTOKSuccess);
    // The destroy calls that die here run in a child process, so both handles stay valid in the
    // parent for the steps that follow.
    EXPECT_DEATH(nZQTOK220_tPageList_destroy(pages), "still mapped for DMA");
    EXPECT_DEATH(nZQTOK220_tSGL_destroy(list), "still mapped");
    void* kernel = nZQTOK220_tPageList_mapToKernel(pages, 0, 1);
    // With the DMA mapping gone, the kernel mapping is the one thing left that can block the
    // destruction of the pages.
    nZQTOK220_tSGL_unmap(list);
    EXPECT_DEATH(nZQTOK220_tPageList_destroy(pages), "still mapped to kernel space");
    // Only the address that mapToKernel returned is accepted, not another one within the same
    // page.
    EXPECT_DEATH(nZQTOK220_tPageList_unmapFromKernel(pages, static_cast<uint8_t*>(kernel) + 1),
                 "not mapped");
    // The order that works: remove both mappings, then destroy the scatter-gather list and the
    // page list.
    nZQTOK220_tPageList_unmapFromKernel(pages, kernel);
    nZQTOK220_tSGL_destroy(list);
    nZQTOK220_tPageList_destroy(pages);
    EXPECT_DEATH(nZQTOK220_tPageList_destroy(pages), "unknown page-list handle");
}

} // namespace
