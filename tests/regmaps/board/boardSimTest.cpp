// The simulated board blocks as a driver sees them: through TOK's memory-mapped reads and writes.
#include <gtest/gtest.h>

#include <cstdint>

#include "bar/bar0.h"
#include "board/board.h"
#include "fixture.h"
#include "tok.h"

namespace {

// Works without any map: the tests read and write absolute BAR offsets, so a failure here points
// to the simulation the map tests depend on, not to the maps.
class BoardSimTest : public TokTest {
protected:
    void SetUp() override
    {
        TokTest::SetUp();
        tokstub::attachIoRegion(bar_.base(), bar_.size(), &bar_);
    }
    void TearDown() override
    {
        tokstub::detachIoRegion(bar_.base());
        TokTest::TearDown();
    }

    // A plain 32-bit read at an offset from the start of the BAR, not of a block.
    uint32_t rd(uint64_t offset) { return nZQTOK100_memoryRead32(bar_.base() + offset); }
    void wr(uint64_t offset, uint32_t value)
    {
        nZQTOK100_memoryWrite32(bar_.base() + offset, value);
    }

    sim::Bar0 bar_;
    sim::Board board_{bar_};
};

TEST_F(BoardSimTest, IdentityAndResetValues)
{
    struct Case {
        uint64_t offset;
        uint32_t value;
    };
    const Case cases[] = {
        {0x80000, 0xAFFEC7ED}, // FPGA signature
        {0x81020, 0xF0015AFE}, // CPLD signature
        {0x40000, 0x3D5E9A00}, // Pipit signature
        {0x80074, 0x0},        // board control is write-only
        {0x81408, 0x1},        // analog-input switches
        {0x81410, 0x0},        // the clock chip is not ready before its programme
        {0x8150C, 0x1},        // front end ready
        {0x80310, 0x1000},     // flash controller ready
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rd(c.offset), c.value) << std::hex << c.offset;
    }
    EXPECT_EQ(rd(0x80078) >> 24, 0xEAu) << "PXI trigger block present";
    board_.fpga.setPxiTriggerPresent(false);
    EXPECT_EQ(rd(0x80078) >> 24, 0u);
    // The three arguments land in registers 0x00, 0x04 and 0x08, in this order.
    board_.fpga.setIdentity(0, 0x18061115, 0x18082113);
    EXPECT_EQ(rd(0x80000), 0u);
    EXPECT_EQ(rd(0x80004), 0x18061115u);
    EXPECT_EQ(rd(0x80008), 0x18082113u);
}

TEST_F(BoardSimTest, WritesLeaveReadOnlyRegistersAndStatusBitsAlone)
{
    wr(0x80000, 0);
    EXPECT_EQ(rd(0x80000), 0xAFFEC7EDu);
    // The mask removes go and leaves 0x10000000. The readback 0x10010000 adds the ready bit 16,
    // which the write could not clear.
    wr(0x8120C, 0x10000001 & ~0x1u); // no go: the ready bit stays
    EXPECT_EQ(rd(0x8120C), 0x10010000u);
    board_.fpga.setShutdownCauses(0x3);
    wr(0x800A0, 0x30000000); // the strobes clear themselves, the causes stay
    EXPECT_EQ(rd(0x800A0), 0x3u);
    wr(0x8000C, 0x12345678);
    EXPECT_EQ(rd(0x8000C), 0x12345678u);
    // The auxiliary interface's write and read registers share 0x10.
    wr(0x81010, 0x1113);
    EXPECT_EQ(rd(0x81010), 0u);
    // The read side has its own value. The 0x1113 written before is therefore invisible to reads,
    // and its register keeps 0x1110 after bits 0 and 1 have cleared.
    board_.cpld.registers().setReadSide(0x10, 0x101);
    EXPECT_EQ(rd(0x81010), 0x101u);
    EXPECT_EQ(board_.cpld.registers().value(0x10), 0x1110u) << "strobes 0 and 1 cleared";
    EXPECT_EQ(board_.cpld.auxStrobes(), 1u);
}

// A cause is latched only while it is both present and enabled, and each new latch raises one
// interrupt. The condition itself outlasts a restart, the latch and the enables do not.
TEST_F(BoardSimTest, AHeldShutdownConditionLatchesAgainOnceRearmedAfterARestart)
{
    int interrupts = 0;
    board_.fpga.onShutdownInterrupt = [&interrupts] { ++interrupts; };
    wr(0x800A4, 0x3);
    board_.fpga.setShutdownCauses(0x2); // over-power holds
    EXPECT_EQ(rd(0x800A0) & 0x3, 0x2u);
    EXPECT_EQ(interrupts, 1);

    board_.fpga.restart(); // programming: latch and enables go back to 0
    EXPECT_EQ(rd(0x800A0) & 0x3, 0u);
    EXPECT_EQ(rd(0x800A4), 0u);
    EXPECT_EQ(interrupts, 1);
    // Held cause 0x2 and enable 0x1 have no bit in common, so nothing latches until the write of
    // 0x3 below.
    wr(0x800A4, 0x1); // only over-temperature armed: the held over-power stays unlatched
    EXPECT_EQ(rd(0x800A0) & 0x3, 0u);
    EXPECT_EQ(interrupts, 1);
    wr(0x800A4, 0x3);
    EXPECT_EQ(rd(0x800A0) & 0x3, 0x2u) << "the condition still holds";
    EXPECT_EQ(interrupts, 2);

    // The condition goes away before the restart clears the latch, so enabling both causes again
    // finds nothing to latch.
    board_.fpga.setShutdownCauses(0x0); // the condition is gone
    board_.fpga.restart();
    wr(0x800A4, 0x3);
    EXPECT_EQ(rd(0x800A0) & 0x3, 0u);
    EXPECT_EQ(interrupts, 2);
}

TEST_F(BoardSimTest, PxiTriggerHandshakesFinishAfterTheirSlowReads)
{
    // The handshake will finish, but only after three reads that still show it unfinished; the
    // fourth read has the idle bit 0x1000.
    board_.fpga.pxiIdle = {true, 3};
    wr(0x80078, 0x1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rd(0x8007C) & 0x1000, 0u) << i;
    }
    EXPECT_EQ(rd(0x8007C) & 0x1000, 0x1000u);
    wr(0x80078, 0x100);
    EXPECT_EQ(rd(0x8007C) & 0x1100, 0x100u) << "enabled and no longer idle";

    // With false the handshake does not finish, however often the status is read. A driver's
    // timeout can be tested this way.
    board_.fpga.pxiIdle = {false, 0};
    wr(0x80078, 0x10);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(rd(0x8007C) & 0x1100, 0u);
    }
}

TEST_F(BoardSimTest, ProbeShowsTheClockChipInTheBoardStatus)
{
    // Bit 0 here switches the probe. The answer appears in another block, as bit 1 of the board
    // status, and only if the chip is fitted.
    wr(0x8140C, 0x1);
    EXPECT_EQ(rd(0x80070) & 0x2, 0x2u);
    wr(0x8140C, 0x0);
    EXPECT_EQ(rd(0x80070) & 0x2, 0u);
    board_.clockChipFitted = false;
    wr(0x8140C, 0x1);
    EXPECT_EQ(rd(0x80070) & 0x2, 0u);
}

TEST_F(BoardSimTest, SpiTransferReachesTheChipAndReportsReadyOrError)
{
    // Puts a known word straight into the chip. This does not count as a bus transfer, so the log
    // below has two entries and not three.
    board_.chips.frontEnd(1).spiWrite(0, 0x9CC360);
    // Two reads show neither ready nor error before the transfer is done, hence the two zero
    // checks before 0x10000.
    board_.cpld.spiTransfer = {true, 2};
    wr(0x81208, 0x0);
    wr(0x8120C, 0x51000001); // chip select 5, read, go
    EXPECT_EQ(rd(0x8120C) & 0x11000, 0u);
    EXPECT_EQ(rd(0x8120C) & 0x11000, 0u);
    EXPECT_EQ(rd(0x8120C) & 0x11000, 0x10000u);
    EXPECT_EQ(rd(0x81200), 0x9CC360u);

    // The next transfer, the second on the bus, is made to fail. It ends with the error bit 0x1000
    // in place of ready 0x10000.
    board_.chips.bus().failTransfer(1);
    board_.cpld.spiTransfer = {true, 0};
    wr(0x81204, 0x348000);
    wr(0x8120C, 0x20000001); // chip select 2, write, go
    EXPECT_EQ(rd(0x8120C) & 0x11000, 0x1000u);
    wr(0x8120C, 0x100); // clear the error
    EXPECT_EQ(rd(0x8120C) & 0x1000, 0u);
    // The failed word must not reach the chip, yet the bus log still records the attempt with its
    // data.
    EXPECT_TRUE(board_.chips.dac(0).words().empty());
    auto log = board_.chips.bus().log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].chipSelect, 2u);
    EXPECT_FALSE(log[1].read);
    EXPECT_EQ(log[1].data, 0x348000u);
    EXPECT_TRUE(log[1].failed);
}

TEST_F(BoardSimTest, FlashProgramsErasesAndReadsThroughItsCommands)
{
    // Builds the command word: count in the upper half, go bit 0x100, code in the low bits. A
    // count of 4 with code 1 gives 0x00040101.
    auto command = [this](uint32_t count, uint32_t code) {
        wr(0x80310, count << 16 | 0x100 | code);
    };
    board_.flash.busyStatusReads = 2;
    wr(0x80300, 0x10004);
    wr(0x80304, 0xCAFEF00D);
    command(4, 1); // no write enable: ignored
    EXPECT_EQ(board_.flash.word(0x10004), 0xFFFFFFFFu);
    // Code 5 enables writing. It comes before each program and erase that should take effect; the
    // program above came without it and left the word erased, at 0xFFFFFFFF.
    command(0, 5);
    command(4, 1);
    EXPECT_EQ(board_.flash.word(0x10004), 0xCAFEF00Du);
    // The word is already stored, but the status stays busy for two status commands. Each round
    // sends code 6 again because the value in 0x80308 is loaded by a command.
    for (uint32_t busy : {1u, 1u, 0u}) {
        command(0, 6);
        EXPECT_EQ(rd(0x80308) & 0x1, busy);
    }
    // Code 4 reads data into the same register that held the status, so its meaning depends on the
    // last command.
    command(4, 4);
    EXPECT_EQ(rd(0x80308), 0xCAFEF00Du);

    command(0, 5);
    command(0, 2);
    EXPECT_EQ(board_.flash.word(0x10004), 0xFFFFFFFFu) << "the sector is erased";

    board_.flash.failPrograms = true;
    command(0, 5);
    command(4, 1);
    // Removes the busy phase, so that the first status command already shows the failure bit 0x40.
    board_.flash.busyStatusReads = 0;
    command(0, 6);
    EXPECT_EQ(rd(0x80308) & 0x40, 0x40u);

    // The command does not complete, so the ready bit 0x1000 stays clear through all fifty reads.
    board_.flash.commandDone = {false, 0};
    command(0, 6);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(rd(0x80310) & 0x1000, 0u);
    }
}

} // namespace
