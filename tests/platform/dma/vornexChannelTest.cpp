// A DMA channel's register block: where it lies, and the register sequences of reset, start,
// interrupt enables and the count interrupt.
#include <gtest/gtest.h>

#include "dmaTestSupport.h"
#include "zqveld/quarks/vornexSGL.h"

namespace {

using nZQVELD000::tVornexDMAChannel;
using nZQVELD000::tVornexSGL;

class VornexChannelTest : public TokTest {};

struct Write {
    uint64_t offset;
    uint64_t value;
    // Lets gtest compare whole vectors of writes, so order and number count as well as the values.
    bool operator==(const Write& other) const
    {
        return offset == other.offset && value == other.value;
    }
};

// gtest finds this operator through the type's namespace and prints failed comparisons with it, in
// hex like the register offsets.
std::ostream& operator<<(std::ostream& out, const Write& write)
{
    return out << std::hex << "{0x" << write.offset << " := 0x" << write.value << "}";
}

// Returns the writes in the order they were made since the log was last cleared, leaving reads
// out, so a sequence check is not upset by extra reads.
std::vector<Write> writes(dmatest::Module& module)
{
    std::vector<Write> all;
    for (const sim::Access& access : module.bar().accessLog()) {
        if (access.write) {
            all.push_back({access.offset, access.value});
        }
    }
    return all;
}

TEST_F(VornexChannelTest, TheChipParametersLocateEachChannel)
{
    // s = 15, c = 5 and channel 0 at 0x1000: 32 blocks of 0x8000 bytes.
    sim::Bar0 bar(0x200000);
    // The 32 blocks end at 0x1000 + 32 * 0x8000 = 0x101000, well within the 2 MiB BAR.
    sim::BusInterfaceChip chip(bar, sim::ChipParameters{5, 15, 12, 0x1000});
    // This test builds its BAR by hand, so it must attach it before the driver touches a register
    // and detach it before bar goes out of scope.
    tokstub::attachIoRegion(bar.base(), bar.size(), &bar);
    nZQVELD000::tVornexRegisters registers{bar.base(), bar.size()};
    // The first channel, one in between and the last: channel 2 starts at 0x11000 and channel 31
    // at 0xF9000.
    for (uint32_t index : {0u, 2u, 31u}) {
        SCOPED_TRACE(index);
        nZQVELDS100::tStatus status;
        tVornexDMAChannel channel(registers, index, status);
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(channel.block(), bar.base() + 0x1000 + index * 0x8000);
        EXPECT_EQ(channel.blockSize(), 0x8000u);
        EXPECT_EQ(channel.index(), index);
    }
    nZQVELDS100::tStatus status;
    tVornexDMAChannel beyond(registers, 32, status);
    EXPECT_EQ(status.code, -52005) << "the chip has 32 channels";
    EXPECT_EQ(beyond.block(), nullptr);
    // Construction may have left accesses in the log; clearing it means that only the calls below
    // are judged.
    bar.clearAccessLog();
    beyond.reactivate();
    beyond.start({0x1000, 16}, false);
    EXPECT_EQ(beyond.getTransferCount(), 0u);
    EXPECT_TRUE(bar.accessLog().empty()) << "a channel that was not found touches nothing";
    tokstub::detachIoRegion(bar.base());
}

TEST_F(VornexChannelTest, ParametersThatPutABlockOutsideBar0AreRefused)
{
    struct Case {
        const char* name;
        uint32_t parameters;
        uint32_t blocks;
        uint32_t index;
    };
    const Case cases[] = {
        {"blocks start beyond BAR 0", 0x002CC000, 0x00100000, 0},
        {"last block runs past the end", 0x002CC000, 0x000FD000, 3},
        {"a block too small for its registers", 0x00270000, 0x10000, 0},
        {"an absent device", 0xFFFFFFFF, 0xFFFFFFFF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dmatest::Module module;
        // The values are poked before the channel is built because its constructor is what reads
        // and checks them. All ones is what reads from a missing PCI device return.
        module.bar().poke(0x0C, 4, c.parameters);
        module.bar().poke(0x1C, 4, c.blocks);
        nZQVELDS100::tStatus status;
        tVornexDMAChannel channel(module.registers(), c.index, status);
        // The code differs from the -52005 for a channel number that is too high, so a caller can
        // tell bad parameters from a bad index.
        EXPECT_EQ(status.code, -52018);
        EXPECT_EQ(channel.block(), nullptr);
    }
}

TEST_F(VornexChannelTest, ResetStartAndStopSequences)
{
    dmatest::Module module; // 4 channels of 4 KiB from 0x10000
    const uint64_t block = 0x10000 + 3 * 0x1000;
    tVornexSGL list;
    nZQVELDS100::tStatus status;
    list.initialize(module.dma(), 4096, status);
    list.addDataDescriptor(0x123456789000ull, 64, status, false);
    list.finalizeWithLastLink(status);

    module.bar().clearAccessLog();
    tVornexDMAChannel channel(module.registers(), 3, status);
    ASSERT_EQ(status.code, 0);
    // The constructor itself resets the channel, and reactivate must later repeat exactly these
    // three writes in this order.
    const std::vector<Write> reset = {{block + 0x54, 1}, {block + 0x58, 2}, {block + 0x54, 2}};
    EXPECT_EQ(writes(module), reset);
    EXPECT_FALSE(channel.isRunning());

    for (bool variant : {false, true}) {
        SCOPED_TRACE(variant);
        module.bar().clearAccessLog();
        auto first = list.getFirstLinkAddress();
        channel.start(first, variant);
        // The size goes in before the command, since the chip starts walking as soon as the
        // command arrives. The variant adds 4 to the plain start command: 1 | 4 = 5. The link
        // address has no entry here; it is checked through the links the chip walked.
        const std::vector<Write> start = {{block + 0x50, first.size},
                                          {block + 0x58, variant ? 5u : 1u}};
        EXPECT_EQ(writes(module), start);
        EXPECT_TRUE(channel.isRunning());
        // The chip read the 64-bit first-link address when the command arrived.
        ASSERT_TRUE(module.chip().running(3)) << module.chip().walked(3).error;
        EXPECT_EQ(module.chip().walked(3).links.at(0), first.busAddress);

        module.bar().clearAccessLog();
        // Stopping is a single command write, and the reset waits for reactivate. The next round
        // can then start the same channel object from a reset state.
        channel.deactivate();
        EXPECT_EQ(writes(module), (std::vector<Write>{{block + 0x58, 2}}));
        EXPECT_FALSE(module.chip().running(3));
        module.bar().clearAccessLog();
        channel.reactivate();
        EXPECT_EQ(writes(module), reset);
        EXPECT_FALSE(channel.isRunning());
    }
}

TEST_F(VornexChannelTest, InterruptEnablesAreWrittenOnlyWhenTheyChange)
{
    dmatest::Module module;
    const uint64_t control = 0x10000 + 0x54;
    nZQVELDS100::tStatus status;
    tVornexDMAChannel channel(module.registers(), 0, status);
    struct Step {
        uint32_t mask;
        std::vector<uint64_t> written;
    };
    // After reset the control register holds 2; enables replace the bits outside 0xF0FF4FFF.
    const Step steps[] = {
        {0x2000000, {0x2000002}}, {0x2000000, {}}, {0x4008000, {0x4008002}}, {0, {0x2}}, {0, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.mask);
        // Clearing the log first makes an empty result mean that this step wrote nothing.
        module.bar().clearAccessLog();
        channel.setInterruptEnables(step.mask);
        EXPECT_EQ(module.writesTo(control), step.written);
    }
}

TEST_F(VornexChannelTest, TheCountInterruptFiresAtItsThreshold)
{
    dmatest::Module module;
    dmatest::UserBuffer buffer(8192);
    nZQVELD000::tStandardDMAMap map(module.dma());
    tVornexSGL list;
    nZQVELDS100::tStatus status;
    map.map(buffer.pageList(), 0, buffer.size(), 1, status);
    list.initialize(module.dma(), 4096, status);
    list.addDMAMap(map, status);
    // A closed ring lets the transfer go on past the 8192 bytes of the buffer, which the later
    // part of the test needs.
    list.finalizeRing(status);
    tVornexDMAChannel channel(module.registers(), 2, status);
    ASSERT_EQ(status.code, 0);
    channel.start(list.getFirstLinkAddress(), false);
    channel.setInterruptEnables(0x2000000);

    module.bar().clearAccessLog();
    // The threshold has to be in place before the command that arms it; otherwise the chip could
    // compare the count with an old value.
    channel.armCountInterrupt(5000);
    EXPECT_EQ(module.writesTo(0x12000 + 0x58), (std::vector<uint64_t>{0x2000000}));
    EXPECT_EQ(module.bar().peek(0x12000 + 0x90, 8), 5000u) << "the threshold is stored first";
    // One byte short of the threshold nothing may be pending; the next single byte reaches 5000
    // and raises the interrupt.
    module.chip().run(2, 4999);
    EXPECT_EQ(channel.getTransferCount(), 4999u);
    EXPECT_FALSE(module.chip().pending());
    module.chip().run(2, 1);
    EXPECT_EQ(channel.getTransferCount(), 5000u);
    EXPECT_TRUE(module.chip().pending());
    nZQVELD000::tVornexInterruptManager manager(module.registers(), false);
    EXPECT_EQ(manager.dequeueInterrupt(), 0x12000002u) << "DMA, count interrupt, channel 2";
    EXPECT_EQ(manager.dequeueInterrupt(), 0u);
    module.chip().run(2, 8192);
    EXPECT_EQ(manager.dequeueInterrupt(), 0u) << "the count interrupt fires once per arming";
    // The count is already beyond 100, so no further transfer is needed for the interrupt.
    channel.armCountInterrupt(100);
    EXPECT_EQ(manager.dequeueInterrupt(), 0x12000002u)
        << "a threshold already passed fires at once";
}

TEST_F(VornexChannelTest, StatusWordsThatStopTheChannel)
{
    dmatest::Module module;
    tVornexSGL list;
    nZQVELDS100::tStatus status;
    list.initialize(module.dma(), 4096, status);
    list.addDataDescriptor(0x1000, 16, status, false);
    list.finalizeRing(status);
    tVornexDMAChannel channel(module.registers(), 0, status);
    struct Case {
        uint32_t word;
        bool stops;
    };
    // Next to 0x10000000 for DMA, each stopping word carries just one more bit, 0x8000, 0x4000000
    // or 0x8000000, so each is shown to be enough alone. The count interrupt 0x2000000 and a word
    // without the DMA bit leave the channel running.
    const Case cases[] = {
        {0x10008000, true},  {0x14000000, true},  {0x18000000, true},
        {0x12000000, false}, {0x10000000, false}, {0x00000200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        // Started again for each case, because a stopping word in the previous one has left the
        // channel marked as not running.
        channel.start(list.getFirstLinkAddress(), false);
        channel.onInterrupt(c.word);
        EXPECT_EQ(channel.isRunning(), !c.stops);
    }
}

TEST_F(VornexChannelTest, ConfigureWritesTheParametersItsMaskSelects)
{
    dmatest::Module module;
    const uint64_t block = 0x10000;
    nZQVELDS100::tStatus status;
    tVornexDMAChannel channel(module.registers(), 0, status);
    struct Case {
        uint32_t mask;
        bool p30;
        bool p20and34;
        bool p28;
    };
    const Case cases[] = {
        {0x00040000, true, false, true},
        {0x00400000, true, true, false},
        {0x00800000, false, true, false},
        {0x00000800, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        // The parameters are zeroed for each case, so a value found afterwards was written by this
        // call and not by an earlier one.
        module.bar().poke(block + 0x20, 8, 0);
        module.bar().poke(block + 0x28, 8, 0);
        module.bar().poke(block + 0x30, 4, 0);
        module.bar().poke(block + 0x34, 4, 0);
        module.bar().clearAccessLog();
        // Each value repeats its own register offset in every byte, so a parameter stored in the
        // wrong register is recognised at once.
        channel.configure(c.mask, 0x30303030, 0x2020202020202020ull, 0x34343434,
                          0x2828282828282828ull);
        EXPECT_EQ(module.bar().peek(block + 0x30, 4), c.p30 ? 0x30303030u : 0u);
        EXPECT_EQ(module.bar().peek(block + 0x20, 8), c.p20and34 ? 0x2020202020202020ull : 0u);
        EXPECT_EQ(module.bar().peek(block + 0x34, 4), c.p20and34 ? 0x34343434u : 0u);
        EXPECT_EQ(module.bar().peek(block + 0x28, 8), c.p28 ? 0x2828282828282828ull : 0u);
        // Configuration bits replace those outside 0xFF00F7FF of the control register (2).
        EXPECT_EQ(module.writesTo(block + 0x54), (std::vector<uint64_t>{2u | c.mask}));
    }
}

} // namespace
