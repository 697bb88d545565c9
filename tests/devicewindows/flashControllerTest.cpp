// The flash driver on the simulated module's flash controller, through the board's
// flash-controller map.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "moduleFixture.h"
#include "source/zqheronk/nonvolatileMemory/HeronFlashController.h"

namespace {

using nZQVELDS100::tStatus;
using nZQVELDS100::tStatusLong;
using sim::FlashController;
using zqheronk::HeronFlashController;

// Runs the sector driver against a simulated flash controller and compares the commands that
// controller recorded, and the flash contents, with what a sector read or write should produce.
// The fixture builds one driver per test over the board's flash registers. A sector of 64 KiB goes
// through as 16384 four-byte commands, with code 4 for a read, 1 for a program, 2 for an erase and
// 5 for a write enable. Faults are injected through fields of the simulation, and waits are
// measured on the stub's clock.
constexpr uint64_t kSector = 0x10000;
constexpr uint32_t kWords = kSector / 4;
constexpr char kSource[] = "zqheronk/nonvolatileMemory/HeronFlashController";

class FlashControllerTest : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        tStatus status;
        // The registers belong to the base fixture, so its SetUp has to come first.
        controller_ = std::make_unique<HeronFlashController>(&flashRegisters_, status);
        ASSERT_EQ(status.code, 0);
        // A sector's commands are many: only the tests that look at single accesses log them.
        module_.bar0().setLogging(false);
    }
    void TearDown() override
    {
        // The driver points at registers of the base fixture and must be gone before those are
        // taken down.
        controller_.reset();
        ModuleTest::TearDown();
    }

    FlashController& flash() { return module_.board().flash; }
    // Counts writes to the address register, which can be fewer than the commands issued.
    uint64_t addressWrites() { return flash().registers().writes(FlashController::kAddress); }
    std::vector<FlashController::Command> commandsOf(uint32_t code)
    {
        std::vector<FlashController::Command> found;
        for (const auto& command : flash().commands()) {
            if (command.code == code) {
                found.push_back(command);
            }
        }
        return found;
    }
    // The term i * 13 repeats every 256 bytes, so i >> 9 is added to give each of the 128 blocks
    // of 512 bytes its own shift. Swapped blocks then show in a comparison.
    std::vector<uint8_t> pattern(uint32_t seed)
    {
        std::vector<uint8_t> bytes(kSector);
        for (uint64_t i = 0; i < kSector; ++i) {
            bytes[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 9));
        }
        return bytes;
    }

    std::unique_ptr<HeronFlashController> controller_;
};

TEST_F(FlashControllerTest, ASectorIsReadAWordPerCommandInAscendingOrder)
{
    for (uint32_t i = 0; i < kWords; ++i) {
        // Word 0x102 becomes 0x02000102: the index sits in the low bits and its low byte again at
        // the top, so both a wrong word and a wrong byte order are noticed.
        flash().setWord(0x10000 + 4 * i, 0x01000000u * (i & 0xFF) + i);
    }
    std::vector<uint8_t> sector(kSector, 0x55);
    tStatus status;
    controller_->readSector(0x10000, sector.data(), status);
    ASSERT_EQ(status.code, 0);
    std::vector<FlashController::Command> reads = commandsOf(4);
    ASSERT_EQ(reads.size(), kWords);
    for (uint32_t i = 0; i < kWords; ++i) {
        ASSERT_EQ(reads[i].address, 0x10000 + 4 * i) << i;
        ASSERT_EQ(reads[i].count, 4u);
        // The sector buffer is little-endian. The top byte is widened before the shift because
        // 0x80 or more shifted by 24 would not fit a signed int.
        uint32_t word = sector[4 * i] | sector[4 * i + 1] << 8 | sector[4 * i + 2] << 16 |
                        uint32_t{sector[4 * i + 3]} << 24;
        ASSERT_EQ(word, flash().word(0x10000 + 4 * i)) << i;
    }
    // 0x10000 + 4 * 16383 = 0x1FFFC, the last word of the sector.
    EXPECT_EQ(reads.back().address, 0x1FFFCu);
    EXPECT_EQ(flash().commands().size(), kWords) << "nothing but reads";
}

TEST_F(FlashControllerTest, OffsetsThatAreNoSectorOfTheFlashReachNothing)
{
    // The first offset is not a multiple of 0x10000. The other two are, but lie outside the flash.
    for (uint64_t offset : {uint64_t{0x10004}, uint64_t{0x1000000}, uint64_t{0xFFFF0000}}) {
        SCOPED_TRACE(offset);
        // SetUp switched logging off. Without this the empty log below would prove nothing.
        module_.bar0().setLogging(true);
        module_.bar0().clearAccessLog();
        std::vector<uint8_t> sector(kSector);
        tStatus read;
        controller_->readSector(offset, sector.data(), read);
        EXPECT_EQ(read.code, -240029);
        tStatus write;
        controller_->writeSector(offset, sector.data(), write);
        EXPECT_EQ(write.code, -240029);
        EXPECT_TRUE(module_.bar0().accessLog().empty());
    }
}

TEST_F(FlashControllerTest, ReadingOneAddressTwiceWritesTheAddressRegisterOnce)
{
    flash().setWord(0x20000, 0x12345678);
    tStatus status;
    EXPECT_EQ(controller_->readWord(0x20000, 4, status), 0x12345678u);
    EXPECT_EQ(controller_->readWord(0x20000, 4, status), 0x12345678u);
    EXPECT_EQ(status.code, 0);
    // The second read issues its own command but finds the address already in the register. A new
    // address, as in the last read below, is written again.
    EXPECT_EQ(addressWrites(), 1u);
    EXPECT_EQ(commandsOf(4).size(), 2u);
    controller_->readWord(0x20004, 4, status);
    EXPECT_EQ(addressWrites(), 2u);
}

TEST_F(FlashControllerTest, ASectorWriteErasesThenProgramsEveryWord)
{
    flash().busyStatusReads = 2;
    std::vector<uint8_t> bytes = pattern(3);
    tStatus status;
    controller_->writeSector(0x30000, bytes.data(), status);
    ASSERT_EQ(status.code, 0);
    std::vector<FlashController::Command> erases = commandsOf(2);
    ASSERT_EQ(erases.size(), 1u);
    EXPECT_EQ(erases[0].address, 0x30000u);
    std::vector<FlashController::Command> programs = commandsOf(1);
    ASSERT_EQ(programs.size(), kWords);
    EXPECT_EQ(flash().commands()[0].code, 5u) << "write enable first";
    for (uint32_t i = 0; i < kWords; ++i) {
        ASSERT_EQ(programs[i].address, 0x30000 + 4 * i);
        ASSERT_EQ(programs[i].count, 4u);
    }
    // One for the erase and one for each of the 16384 programs, 16385 in total.
    EXPECT_EQ(commandsOf(5).size(), kWords + 1) << "a write enable before every erase and program";
    for (uint32_t i = 0; i < kSector; ++i) {
        ASSERT_EQ(flash().byte(0x30000 + i), bytes[i]) << i;
    }
}

TEST_F(FlashControllerTest, FlashErrorsBusyAndReadyFailuresOnTheClock)
{
    struct Case {
        const char* what;
        void (*fault)(FlashController&);
        uint64_t line;
        uint64_t minimumMs;
        uint64_t programs;
    };
    // The program fault sits at 0x40000 + 2 * 4, so three programs are issued and the third fails.
    // The other faults stop the write before any program. The order of the cases matters, because
    // the flash contents carry over from one to the next.
    const Case cases[] = {
        {"erase error", [](FlashController& f) { f.failErases = true; }, 149, 0, 0},
        {"program error at the third word", [](FlashController& f) { f.failProgramAt = 0x40008; },
         149, 0, 3},
        {"a flash that stays busy", [](FlashController& f) { f.staysBusy = true; }, 222, 5000, 0},
        {"a controller that is never ready",
         [](FlashController& f) {
             f.commandDone = {false, 0};
         },
         246, 1000, 0},
    };
    std::vector<uint8_t> bytes = pattern(9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case leaves its fault set, so all four are put back before the next one is applied.
        flash().failErases = false;
        flash().failProgramAt.reset();
        flash().staysBusy = false;
        flash().commandDone = {};
        // The command log is not cleared between cases, so programs are counted as a difference.
        uint64_t programsBefore = commandsOf(1).size();
        c.fault(flash());
        uint64_t start = tokstub::clock::nowNs();
        tStatusLong status;
        controller_->writeSector(0x40000, bytes.data(), status);
        EXPECT_EQ(status.code, -52018);
        EXPECT_EQ(status.line, c.line);
        EXPECT_STREQ(status.file, kSource);
        EXPECT_EQ(commandsOf(1).size() - programsBefore, c.programs) << "programs issued";
        EXPECT_GE(elapsedMsSince(start), c.minimumMs);
        EXPECT_LT(elapsedMsSince(start), c.minimumMs + 100) << "no wait longer than its limit";
        for (uint32_t i = 0; i < 3; ++i) {
            uint32_t word = uint32_t{bytes[4 * i]} | bytes[4 * i + 1] << 8 |
                            bytes[4 * i + 2] << 16 | uint32_t{bytes[4 * i + 3]} << 24;
            // With three programs issued, words 0 and 1 hold data and word 2 is still erased. In
            // the busy case the words left by the case before it read 0xFFFFFFFF, which shows that
            // the erase had taken effect before the wait gave up.
            EXPECT_EQ(flash().word(0x40000 + 4 * i), i + 1 < c.programs ? word : 0xFFFFFFFFu)
                << "programmed before the failure, else erased: word " << i;
        }
    }
    // The last case left the controller never ready. That is undone before the driver is
    // destroyed.
    flash().commandDone = {};
}

} // namespace
