// The simulated chip itself: it must refuse what a real channel would choke on, so that the
// driver's lists passing it means something.
#include <gtest/gtest.h>

#include "dmaTestSupport.h"
#include "zqveld/quarks/vornexSGL.h"

namespace {

using nZQVELD000::tStandardDMAMap;
using nZQVELD000::tVornexDMAChannel;
using nZQVELD000::tVornexSGL;

class SimChipTest : public TokTest {};

void put32(uint8_t* at, uint32_t value)
{
    // memcpy puts no alignment demand on the target and stores the value in the host's byte order.
    std::memcpy(at, &value, 4);
}

TEST_F(SimChipTest, MalformedListsAreRefusedAtStart)
{
    // The offsets below follow the link layout: the successor's size at 0, flags at 4 and the
    // successor's bus address at 8, then 16-byte descriptors from 16 on, each starting with its
    // count. A 64-byte link thus holds (64 - 16) / 16 = 3 descriptors.
    struct Case {
        const char* name;
        void (*corrupt)(tVornexSGL& list);
        const char* error;
    };
    // A ring of three 64-byte links, each full, as the builder leaves it.
    const Case cases[] = {
        {"a count of 0", [](tVornexSGL& list) { put32(list.firstLink()->kernelAddress + 16, 0); },
         "count of 0"},
        {"an unknown descriptor",
         [](tVornexSGL& list) { put32(list.firstLink()->kernelAddress + 20, 0x1234); },
         "second word"},
        {"unknown flags", [](tVornexSGL& list) { put32(list.firstLink()->kernelAddress + 4, 0x1); },
         "unknown flags"},
        {"a two-link mark on a longer ring",
         [](tVornexSGL& list) { put32(list.currentLink()->kernelAddress + 4, 0x40000000); },
         "two-link mark"},
        {"a size beyond the link size",
         [](tVornexSGL& list) { put32(list.firstLink()->kernelAddress, 80); },
         "beyond the link size"},
        {"a ring that does not return to its first link",
         [](tVornexSGL& list) {
             // The last link now leads to the second one, so the walk goes round without coming
             // back to the first.
             uint64_t second = list.firstLink()->next->busAddress;
             std::memcpy(list.currentLink()->kernelAddress + 8, &second, 8);
         },
         "instead of the first"},
        {"a return with another size",
         [](tVornexSGL& list) { put32(list.currentLink()->kernelAddress, 48); },
         "ring returns with size 48"},
        {"a successor that is not link memory",
         [](tVornexSGL& list) {
             uint64_t nowhere = 0x1000;
             std::memcpy(list.firstLink()->kernelAddress + 8, &nowhere, 8);
         },
         "not readable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dmatest::Module module(sim::ChipParameters{2, 12, 6, 0x10000});
        tVornexSGL list;
        nZQVELDS100::tStatus status;
        list.initialize(module.dma(), 64, status);
        // Nine descriptors at three to a link fill three links. Counting from 1 keeps every count
        // non-zero, so a count of 0 exists only where a case puts it.
        for (uint32_t i = 1; i <= 9; ++i) {
            list.addDataDescriptor(0x100000 * i, i, status, false);
        }
        list.finalizeRing(status);
        ASSERT_EQ(status.code, 0);
        ASSERT_EQ(list.linkCount(), 3u);
        // The damage is done after finalizeRing has closed the ring and before start, because the
        // chip walks the links when the start command arrives.
        c.corrupt(list);
        tVornexDMAChannel channel(module.registers(), 0, status);
        channel.start(list.getFirstLinkAddress(), false);
        EXPECT_FALSE(module.chip().running(0));
        // Comparing with the full mask demands both bits; either one alone would fail.
        EXPECT_EQ(module.chip().channelStatus(0) & 0x08008000u, 0x08008000u);
        auto violations = module.chip().violations();
        ASSERT_EQ(violations.size(), 1u);
        EXPECT_NE(violations[0].find(c.error), std::string::npos) << violations[0];
        module.chip().clearViolations();
        // The bus keeps a record of its own, apart from the chip's, so both are emptied before the
        // next case.
        tokstub::bus::clearViolations();
    }
}

TEST_F(SimChipTest, AHostMemoryFaultStopsTheChannelAndIsReported)
{
    dmatest::Module module;
    dmatest::UserBuffer buffer(3 * 4096);
    tStandardDMAMap map(module.dma());
    tVornexSGL list;
    nZQVELDS100::tStatus status;
    map.map(buffer.pageList(), 0, buffer.size(), 0, status); // the device only reads it
    list.initialize(module.dma(), 4096, status);
    list.addDMAMap(map, status);
    list.finalizeRing(status);
    tVornexDMAChannel channel(module.registers(), 0, status);
    channel.setInterruptEnables(0x8000);
    channel.start(list.getFirstLinkAddress(), false);
    // The links themselves are sound, so the start is accepted; the fault can only come once data
    // moves.
    ASSERT_TRUE(module.chip().running(0));

    EXPECT_EQ(module.chip().run(0, 1000), 0u) << "the channel writes memory it may only read";
    EXPECT_FALSE(module.chip().running(0));
    EXPECT_EQ(module.chip().channelStatus(0) & 0x08008000u, 0x08008000u);
    // This time the bus records the fault, whereas a malformed list shows up among the chip's own
    // violations.
    auto violations = tokstub::bus::violations();
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_EQ(violations[0].what, "mapped for the other direction");
    tokstub::bus::clearViolations();
    // The manager is built after the fault, so the word must wait in the chip: 0x10000000 for DMA,
    // the status bits 0x08008000 and channel number 0.
    nZQVELD000::tVornexInterruptManager manager(module.registers(), false);
    EXPECT_EQ(manager.dequeueInterrupt(), 0x18008000u)
        << "DMA, host-memory error, stopped, channel 0";
}

TEST_F(SimChipTest, TheStatusRingMustBeArmedWithItsCellsCleared)
{
    dmatest::Module module;
    // Cell 1 lies at 0x3C0 + 8 * 1 = 0x3C8. The registers are written directly because the ring
    // manager clears the cells and arms the ring itself, and so would not produce either error.
    module.bar().poke(0x3C8, 8, 1);
    nZQTOK100_memoryWrite32(module.bar().base() + 0x3B4, 0x14040);
    nZQTOK100_memoryWrite32(module.bar().base() + 0x5C, 1);
    // Writing 0 disarms the ring, so the second start meets a different error from the first.
    nZQTOK100_memoryWrite32(module.bar().base() + 0x3B4, 0);
    nZQTOK100_memoryWrite32(module.bar().base() + 0x5C, 1);
    auto violations = module.chip().violations();
    ASSERT_EQ(violations.size(), 2u);
    EXPECT_NE(violations[0].find("cell 1 not cleared"), std::string::npos);
    EXPECT_NE(violations[1].find("started before it was armed"), std::string::npos);
    module.chip().clearViolations();
}

} // namespace
