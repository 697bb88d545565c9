// The CPLD's SPI engine and the chip accessors over it, on the simulated CPLD with the module's
// chips behind it: which engine registers each transfer writes, and what reaches the chips.
#include <gtest/gtest.h>

#include "heronRegMaps/chips/KestrelRegMap.h"
#include "primitivesFixture.h"
#include "source/zqheronk/heronPrimitives/HeronCpld.h"
#include "source/zqheronk/registers/spi/SpiRegisterAccessor.h"

namespace {

using namespace primtest;
using nZQVELDS100::tStatus;
using nZQVELDS100::tStatusLong;
using zqheronk::HeronCpld;
using zqheronk::SpiRegisterAccessor;

const Outcome kSpiFault{kHardwareInconsistent, "zqheronk/registers/spi/SpiMaster", 95};
constexpr uint64_t kReadData = kCpldWindow + 0x200;
constexpr uint64_t kWriteData = kCpldWindow + 0x204;
constexpr uint64_t kAddress = kCpldWindow + 0x208;
constexpr uint64_t kControl = kCpldWindow + 0x20C;
constexpr uint32_t kReady = 1u << 16;
constexpr uint32_t kError = 1u << 12;

class SpiMasterTest : public PrimitivesTest {
protected:
    // The writes to the engine's registers.
    std::vector<Write> engineWrites() const { return writes(kReadData, 0x10); }

    HeronCpld cpld{spaces.getCpldSpace()};
    SpiRegisterAccessor clockChip{&cpld, 1, 2};
    SpiRegisterAccessor frontEnd0{&cpld, 4, 2};
};

TEST_F(SpiMasterTest, RepeatedReadSendsOnlyTheControlWord)
{
    tStatus status;
    // Record address 0x0C of the clock chip's map is chip register 3.
    EXPECT_EQ(clockChip.read(0x0C, status), 0x6u);
    EXPECT_EQ(clockChip.read(0x0C, status), 0x6u);
    EXPECT_EQ(status.code, 0);
    // The control word carries the bits last read (ready; then the previous select and
    // operation) with the chip select, the read operation and go.
    EXPECT_EQ(engineWrites(), (std::vector<Write>{{kAddress, 0x3},
                                                  {kControl, kReady | 0x11000001},
                                                  {kControl, kReady | 0x11000001}}));
    EXPECT_EQ(readsOf(kReadData), 2u);
    auto log = board.chips.bus().log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].chipSelect, 1u);
    EXPECT_TRUE(log[1].read);
    EXPECT_EQ(log[1].address, 0x3u);
}

TEST_F(SpiMasterTest, WriteOfUnchangedDataSendsOnlyTheControlWord)
{
    tStatus status;
    // Chip address 0 and the first data word: the address register's cache already holds 0.
    frontEnd0.write(0x0, 0x9CC360, status);
    frontEnd0.write(0x0, 0x9CC360, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(engineWrites(), (std::vector<Write>{{kWriteData, 0x9CC360},
                                                  {kControl, kReady | 0x40000001},
                                                  {kControl, kReady | 0x40000001}}));
    EXPECT_EQ(board.chips.frontEnd(0).controlWord(), 0x9CC360u);
    EXPECT_EQ(board.chips.bus().log().size(), 2u);
}

TEST_F(SpiMasterTest, EngineErrorAfterATransferIsReportedAndCleared)
{
    board.chips.bus().failTransfer(1);
    tStatusLong status;
    frontEnd0.write(0x0, 0x9CC370, status);
    EXPECT_EQ(outcomeOf(status), kSpiFault);
    // go, then the error clear on the word just read (error set, select and operation kept).
    EXPECT_EQ(engineWrites(), (std::vector<Write>{{kWriteData, 0x9CC370},
                                                  {kControl, kReady | 0x40000001},
                                                  {kControl, kError | 0x40000100}}));
    EXPECT_EQ(board.chips.frontEnd(0).controlWord(), 0u);

    bar.clearAccessLog();
    tStatus next;
    frontEnd0.write(0x0, 0x9CC370, next);
    EXPECT_EQ(next.code, 0);
    EXPECT_EQ(engineWrites(), (std::vector<Write>{{kControl, kReady | 0x40000001}}));
    EXPECT_EQ(board.chips.frontEnd(0).controlWord(), 0x9CC370u);
}

TEST_F(SpiMasterTest, FailedWaitBeforeATransferSendsNothing)
{
    struct Case {
        const char* name;
        void (*fault)(sim::Cpld&);
        uint64_t elapsedMs; // at least
        bool errorStays;
    } cases[] = {
        {"never ready", [](sim::Cpld& c) { c.setSpiStuckBusy(true); }, 1000, false},
        // Error and ready together; this wait does not clear it.
        {"error latched", [](sim::Cpld& c) { c.latchSpiError(); }, 0, true},
    };
    for (const Case& c : cases) {
        sim::Bar0 caseBar;
        sim::Board caseBoard(caseBar);
        tokstub::attachIoRegion(caseBar.base(), caseBar.size(), &caseBar);
        uint64_t caseBar0 = reinterpret_cast<uint64_t>(caseBar.base());
        zqheronk::HeronRegisterSpaces caseSpaces(caseBar0);
        HeronCpld caseCpld(caseSpaces.getCpldSpace());
        c.fault(caseBoard.cpld);

        tStatusLong status;
        uint64_t start = tokstub::clock::nowNs();
        uint32_t value = caseCpld.spiRead(1, 0x3, status);
        EXPECT_EQ(outcomeOf(status), kSpiFault) << c.name;
        EXPECT_EQ(value, 0u) << c.name;
        EXPECT_GE(elapsedMsSince(start) + kTickMs, c.elapsedMs) << c.name;
        EXPECT_LT(elapsedMsSince(start), c.elapsedMs + 10) << c.name;
        EXPECT_TRUE(tokstub::clock::sleeps().empty()) << c.name;
        bool anyWrite = false;
        for (const sim::Access& access : caseBar.accessLog()) {
            anyWrite = anyWrite || access.write;
        }
        EXPECT_FALSE(anyWrite) << c.name;
        EXPECT_EQ((caseBoard.cpld.registers().value(0x20C) & kError) != 0, c.errorStays) << c.name;
        EXPECT_TRUE(caseBoard.chips.bus().log().empty()) << c.name;
        tokstub::detachIoRegion(caseBar.base());
    }
}

TEST_F(SpiMasterTest, TransferThatNeverCompletesTimesOutWithoutAClear)
{
    board.cpld.spiTransfer = {false, 0};
    tStatusLong status;
    uint64_t start = tokstub::clock::nowNs();
    frontEnd0.write(0x0, 0x9CC360, status);
    EXPECT_EQ(outcomeOf(status), kSpiFault);
    EXPECT_GE(elapsedMsSince(start) + kTickMs, 1000u);
    // The data and the go, and no error clear after a time-out.
    EXPECT_EQ(engineWrites(),
              (std::vector<Write>{{kWriteData, 0x9CC360}, {kControl, kReady | 0x40000001}}));
}

TEST_F(SpiMasterTest, FailedReadGivesTheLastWordReadSuccessfully)
{
    board.chips.frontEnd(1).spiWrite(0, 0x9CC360);
    SpiRegisterAccessor frontEnd1(&cpld, 5, 2);
    tStatus status;
    EXPECT_EQ(frontEnd1.read(0x0, status), 0x9CC360u);
    board.chips.frontEnd(1).spiWrite(0, 0x000020);
    board.chips.bus().failTransfer(1);
    tStatusLong failed;
    EXPECT_EQ(frontEnd1.read(0x0, failed), 0x9CC360u);
    EXPECT_EQ(outcomeOf(failed), kSpiFault);
    // An error already present: nothing is sent, the cached word is given.
    bar.clearAccessLog();
    EXPECT_EQ(frontEnd1.read(0x0, failed), 0x9CC360u);
    EXPECT_TRUE(bar.accessLog().empty());
}

TEST_F(SpiMasterTest, ChipSelectAboveFifteenIsCutToItsLowFourBits)
{
    tStatus status;
    cpld.spiWrite(0x13, 0x0, 0x348000, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(board.chips.dac(1).words(), (std::vector<uint32_t>{0x348000}));
    EXPECT_EQ(board.cpld.registers().value(0x20C) >> 28, 3u);
}

TEST_F(SpiMasterTest, ChipMapReachesItsChipThroughTheAccessor)
{
    heronRegMaps::tKestrelRegMap map(&frontEnd0);
    tStatus status;
    map.write(0x80000000, 0x9CC360, false, status, 0);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(board.chips.frontEnd(0).controlWord(), 0x9CC360u);
    board.chips.frontEnd(0).spiWrite(0, 0x000020);
    uint64_t value = 0;
    map.read(0x80000000, value, status, 0);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(value, 0x000020u);
}

} // namespace
