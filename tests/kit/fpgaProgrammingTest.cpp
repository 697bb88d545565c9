// Programming and clearing the simulated FPGA restart everything it holds: its board registers,
// the DMA FIFOs and the user-interrupt block the image names; and the image format carries those
// blocks only where the module can serve them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "fpga/fpgaImage.h"
#include "module.h"

namespace {

using sim::image::FifoDirection;

// Added to an offset within the FPGA window to give the BAR0 address of a register. The status of
// FIFO 0, for example, is at 0x80000 + 0x3100 + 4 = 0x83104.
constexpr uint64_t kWindow = 0x80000;
constexpr uint32_t kIrqBase = 0x3000;
constexpr uint32_t kToHost = 0x3100;
constexpr uint32_t kFromHost = 0x3110;

// The vector puts the FIFO toward the host first and the one from the host second, and the
// round-trip test below relies on that order when it indexes the parsed FIFOs. Only the id differs
// between calls, so an image loaded over another names the same blocks at the same offsets.
sim::image::Personality streaming(uint32_t id)
{
    sim::image::Personality p;
    p.id = id;
    p.fifos = {{0, kToHost, FifoDirection::ToHost}, {1, kFromHost, FifoDirection::FromHost}};
    p.userInterrupts = kIrqBase;
    return p;
}

class FpgaProgrammingTest : public TokTest {
protected:
    // Accesses as the driver makes them, through the registers' behaviour.
    uint32_t read(uint64_t offset)
    {
        return static_cast<uint32_t>(module.bar0().ioRead(offset, 4));
    }
    void write(uint64_t offset, uint32_t value) { module.bar0().ioWrite(offset, 4, value); }

    // The two ways the FPGA loses what it held: a new image, or none.
    void restart(bool clear)
    {
        // The programmed case loads an image with the same FIFOs and interrupt block as before.
        // State kept by mistake would therefore show up at the same registers instead of vanishing
        // with the blocks.
        if (clear) {
            module.configuration().powerUpEmpty();
        } else {
            module.configuration().powerUpProgrammed(streaming(2));
        }
    }

    // GoogleTest builds a new fixture for each test, so each test begins with its own module. The
    // passes of a loop inside one test share it, which is why each pass programs image 1 again
    // before it checks anything.
    sim::Module module;
};

TEST_F(FpgaProgrammingTest, BoardRegistersTheDriverWroteStartAgainFromTheirResetValues)
{
    // One row per register: its offset in the window, what the driver writes, and what the block
    // must hold after the restart. For 0x78 the written 0x100 has to go while the identity in the
    // top byte comes back.
    struct Register {
        uint32_t offset;
        uint32_t written;
        uint32_t afterRestart;
    };
    // Shutdown sources and thresholds, scratch, board control (resets to 1), a PXI control bit
    // beside the block's identity, which the board drives.
    const Register registers[] = {
        {0xA4, 0x3, 0x0},        {0xA8, 0x1234, 0x0},
        {0xAC, 0x0ABC, 0x0},     {0x0C, 0xDEAD, 0x0},
        {0x74, 0x00FF0000, 0x1}, {0x78, 0x100, sim::BoardFpga::kPxiTriggerId << 24},
    };
    for (bool clear : {false, true}) {
        SCOPED_TRACE(clear ? "cleared" : "programmed");
        module.configuration().powerUpProgrammed(streaming(1));
        module.board().fpga.setIdentity(0x11111111, 0x22222222, 0x33333333);
        // Set directly in the register block, not written over the bus, because this value stands
        // for something the board supplies. It must survive the restart, unlike the values written
        // below.
        module.board().fpga.registers().setValue(0x8C, 0x1234); // a temperature reading
        module.board().fpga.setBoardFault(true);
        for (const Register& r : registers) {
            write(kWindow + r.offset, r.written);
        }
        // With the sources enabled a latched cause raises the shutdown interrupt.
        module.board().fpga.setShutdownCauses(0x2);
        // Shows that there is a latched cause to lose. Without this the check for 0 after the
        // restart would also pass if the cause had never been latched.
        ASSERT_EQ(read(kWindow + 0xA0) & 0x3, 0x2u);

        restart(clear);
        for (const Register& r : registers) {
            // As the block holds it: board control reads 0 on the bus.
            EXPECT_EQ(module.board().fpga.registers().value(r.offset), r.afterRestart)
                << std::hex << r.offset;
        }
        EXPECT_EQ(read(kWindow + 0xA0) & 0x3, 0u) << "the latched cause went with the monitor";
        // What the board drives stays.
        EXPECT_EQ(read(kWindow + 0x00), 0x11111111u);
        EXPECT_EQ(read(kWindow + 0x8C), 0x1234u);
        // The fault was raised before the restart and is still asserted, so it has to read back
        // here although the latched shutdown cause is gone.
        EXPECT_EQ(read(kWindow + 0x70) & 0x1, 0x1u);
        // Dropped so that the second pass raises the fault anew instead of inheriting it.
        module.board().fpga.setBoardFault(false);
    }
}

TEST_F(FpgaProgrammingTest, FifosAndTheUserInterruptBlockStartResetWithEveryImage)
{
    for (bool clear : {false, true}) {
        SCOPED_TRACE(clear ? "cleared" : "programmed");
        module.configuration().powerUpProgrammed(streaming(1));
        // These references are taken once and used again after the restart, so they rely on the
        // module keeping the same two objects when the FPGA is programmed or cleared.
        sim::FpgaFifos& fifos = module.fifos();
        sim::FpgaUserInterrupts& interrupts = module.userInterrupts();
        ASSERT_TRUE(fifos.present(0) && fifos.present(1) && interrupts.present());
        // Each FIFO starts reset and disabled.
        EXPECT_EQ(read(kWindow + kToHost + 4), 0x3u);
        // Moves each piece of state checked later away from its reset value: FIFO 0 gets enabled
        // and receives a credit of 0x400, FIFO 1 becomes unlimited. The loop after the restart
        // then expects the reset values on both FIFOs.
        write(kWindow + kToHost, sim::FpgaFifos::kCommandEnable);
        write(kWindow + kToHost + 8, 0x400);
        write(kWindow + kFromHost, sim::FpgaFifos::kCommandUnlimited);
        EXPECT_TRUE(fifos.state(0).enabled);
        write(kWindow + kIrqBase, 1);
        // 0x5 includes bit 0x4, the one raised below, so that interrupt produces an FPGA word and
        // the count goes up by one.
        write(kWindow + kIrqBase + 8, 0x5);
        // The module is shared by both passes, so the checks compare against a count read just
        // before each raise and not against a fixed number.
        uint64_t words = interrupts.wordsRaised();
        interrupts.raise(0x4);
        EXPECT_EQ(interrupts.wordsRaised(), words + 1);

        restart(clear);
        EXPECT_EQ(fifos.present(0), !clear);
        EXPECT_EQ(interrupts.present(), !clear);
        // After a clear there is no block whose registers could be checked. The raise further down
        // still runs in both cases and must produce no word in either.
        if (!clear) {
            for (unsigned number : {0u, 1u}) {
                sim::FpgaFifos::State state = fifos.state(number);
                EXPECT_FALSE(state.enabled) << number;
                EXPECT_EQ(state.status, 0x3u) << number;
                EXPECT_EQ(state.credit, 0u) << number;
                EXPECT_FALSE(state.unlimited) << number;
            }
            EXPECT_EQ(read(kWindow + kIrqBase), 0u);
            EXPECT_EQ(read(kWindow + kIrqBase + 8), 0u);
            EXPECT_EQ(read(kWindow + kIrqBase + 12), 0u) << "the pending interrupt is gone";
        }
        // Nothing is enabled: the personality's logic raises no FPGA word.
        words = interrupts.wordsRaised();
        interrupts.raise(0x4);
        EXPECT_EQ(interrupts.wordsRaised(), words);
        // The driver's records of what it did stay with the module.
        EXPECT_EQ(fifos.controlWrites(0).front(), sim::FpgaFifos::kCommandEnable);
    }
}

TEST_F(FpgaProgrammingTest, AnImageWithoutTheBlocksLeavesOnlyTheWindowsStorage)
{
    module.configuration().powerUpProgrammed(streaming(1));
    write(kWindow + kToHost, sim::FpgaFifos::kCommandEnable);
    // A default personality names no FIFO and no interrupt block, so this is a programmed FPGA
    // without them, as opposed to a cleared one.
    sim::image::Personality plain;
    module.configuration().powerUpProgrammed(plain);
    EXPECT_FALSE(module.fifos().present(0));
    EXPECT_FALSE(module.userInterrupts().present());
    // The FIFO's registers are plain storage again: no violation, no FIFO behind them.
    write(kWindow + kToHost + 4, 0x77);
    // While the FIFO was present this offset read its status, 0x3 after reset. Reading back
    // exactly the 0x77 just written shows that no FIFO answers here now.
    EXPECT_EQ(read(kWindow + kToHost + 4), 0x77u);
    EXPECT_TRUE(module.fifos().violations().empty());
}

TEST_F(FpgaProgrammingTest, TheImageNamesItsFifosAndInterruptBlock)
{
    std::vector<uint8_t> image = sim::image::build(streaming(7), 4096);
    sim::image::Personality parsed;
    std::string reason;
    ASSERT_TRUE(sim::image::parse(image.data(), image.size(), parsed, &reason)) << reason;
    // Has to stop the test on failure, since the lines below index the second entry.
    ASSERT_EQ(parsed.fifos.size(), 2u);
    EXPECT_EQ(parsed.fifos[1].number, 1u);
    EXPECT_EQ(parsed.fifos[1].offset, kFromHost);
    EXPECT_EQ(parsed.fifos[1].direction, FifoDirection::FromHost);
    EXPECT_EQ(parsed.userInterrupts, kIrqBase);

    // An image without them reads as before the blocks were part of the format.
    sim::image::Personality plain;
    image = sim::image::build(plain, 4096);
    // The result goes into the same object that still holds two FIFOs and the interrupt block from
    // the first parse. The checks below therefore also show that parsing replaces old contents.
    ASSERT_TRUE(sim::image::parse(image.data(), image.size(), parsed, &reason)) << reason;
    EXPECT_TRUE(parsed.fifos.empty());
    EXPECT_FALSE(parsed.userInterrupts.has_value());
    EXPECT_EQ(image[52], 0) << "no flag set";
}

TEST_F(FpgaProgrammingTest, BlocksWhereTheModuleCannotServeThemMakeTheImageInvalid)
{
    struct Case {
        const char* name;
        std::vector<sim::image::Fifo> fifos;
        std::optional<uint32_t> userInterrupts;
        const char* reason;
    };
    const char* outside = "FIFO registers outside the personality's part of the FPGA window";
    // Each case breaks one rule. A FIFO has registers at +0, +4 and +8, so one at 0xFFC is already
    // at 0x1000 with its second register, and one at 0x3108 falls on the third register of a FIFO
    // at 0x3100. The offset 0x3102 is not a multiple of 4.
    const Case cases[] = {
        {"a FIFO over the board registers", {{0, 0x40, FifoDirection::ToHost}}, {}, outside},
        {"a FIFO over the CPLD", {{0, 0x1000, FifoDirection::ToHost}}, {}, outside},
        {"a FIFO reaching into the register port",
         {{0, 0xFFC, FifoDirection::ToHost}},
         {},
         outside},
        {"a FIFO over the status word", {{0, 0x5FFF0, FifoDirection::ToHost}}, {}, outside},
        {"a FIFO past the window's end", {{0, 0x7FFF8, FifoDirection::ToHost}}, {}, outside},
        {"a FIFO off its boundary", {{0, 0x3102, FifoDirection::ToHost}}, {}, outside},
        {"an interrupt block over the flash controller",
         {},
         0x300,
         "user-interrupt block outside the personality's part of the FPGA window"},
        {"two FIFOs of one number",
         {{0, 0x3100, FifoDirection::ToHost}, {0, 0x3200, FifoDirection::FromHost}},
         {},
         "a FIFO number given twice"},
        {"FIFOs sharing a register",
         {{0, 0x3100, FifoDirection::ToHost}, {1, 0x3108, FifoDirection::FromHost}},
         {},
         "FIFO or user-interrupt registers overlap"},
        {"a FIFO inside the interrupt block",
         {{0, 0x3008, FifoDirection::ToHost}},
         0x3000,
         "FIFO or user-interrupt registers overlap"},
        {"a FIFO of no direction",
         {{0, 0x3100, static_cast<FifoDirection>(2)}},
         {},
         "a FIFO of unknown direction"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::image::Personality p;
        p.fifos = c.fifos;
        p.userInterrupts = c.userInterrupts;
        // Building accepts these layouts without complaint; it is parsing that refuses them.
        std::vector<uint8_t> image = sim::image::build(p, 4096);
        sim::image::Personality parsed;
        std::string reason;
        EXPECT_FALSE(sim::image::parse(image.data(), image.size(), parsed, &reason));
        // The exact reason is compared, so an image turned down for some other rule than the
        // intended one fails the test.
        EXPECT_EQ(reason, c.reason);
    }
}

TEST_F(FpgaProgrammingTest, AFifoWithoutAChannelOfTheChipIsAViolation)
{
    sim::image::Personality p;
    // FIFO 1 has a channel and FIFO 9 does not. The unusable one is left out and recorded while
    // the other is still served, so one bad entry doesn't cost the image its remaining FIFOs.
    p.fifos = {{1, 0x3100, FifoDirection::ToHost}, {9, 0x3200, FifoDirection::ToHost}};
    module.configuration().powerUpProgrammed(p);
    EXPECT_TRUE(module.fifos().present(1));
    EXPECT_FALSE(module.fifos().present(9));
    EXPECT_EQ(module.fifos().violations(),
              std::vector<std::string>{"FIFO 9 has no DMA channel of the chip"});
    module.fifos().clearViolations();
}

} // namespace
