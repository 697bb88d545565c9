// The calibration-FPGA control on the simulated component 476: the commit's writes and its
// shortcut, the averager's run and time-out, the attributes it fetches (from the cached registers
// after an error) and its registration by name.
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "asyncCall.h"
#include "bexki/bexDispatcher.h"
#include "controlFixture.h"
#include "source/zqheronk/wqfpga/subsystemControl/CalFpgaControl.h"
#include "tokstub.h"

namespace {

using nZQVELDS100::tStatus;
using nZQVELDS100::tStatusLong;
using zqheronk::CalFpgaControl;
using zqheronktypes::CalFpgaSettings;
namespace p = sim::profiles;

constexpr int64_t kNotCommitted = -52010;
constexpr int64_t kTimeout = -52007;
constexpr int64_t kInterrupted = -52025;
constexpr int64_t kNameNotFound = -240024;
constexpr uint64_t kMsNs = 1000000;

class CalFpgaControlTest : public ControlTest {
protected:
    CalFpgaControl& control()
    {
        if (!control_) {
            tStatus status;
            control_ = std::make_unique<CalFpgaControl>(framework().getCalFpgaAccessor(), status);
            EXPECT_EQ(status.code, 0) << "construction";
        }
        return *control_;
    }
    void deployAndCommit(const CalFpgaSettings& settings)
    {
        tStatus status;
        control().deploySettings(settings, status);
        control().commit(false, status);
        ASSERT_EQ(status.code, 0);
        block().clearInstructions();
    }
    size_t readsOf(uint64_t index)
    {
        size_t count = 0;
        for (const auto& instruction : block().instructions()) {
            count += instruction.target.component && instruction.target.uid == p::kCalFpga &&
                             instruction.read && instruction.target.index == index
                         ? 1
                         : 0;
        }
        return count;
    }

    std::unique_ptr<CalFpgaControl> control_;
};

TEST_F(CalFpgaControlTest, ConstructionCommitsTheDefaultsWithoutAWrite)
{
    control();
    EXPECT_EQ(accessesTo(p::kCalFpga), 0u);
    tStatus status;
    CalFpgaSettings settings = control().readSettings(status);
    EXPECT_EQ(status.code, 0) << "committed by the constructor";
    EXPECT_EQ(settings.selection | settings.averagingLength | settings.flag, 0u);
}

TEST_F(CalFpgaControlTest, CommitWritesTheThreeFieldsOnceEach)
{
    tStatus status;
    control().deploySettings({0x1FF, 100, 2}, status);
    control().commit(false, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(writesTo(p::kCalFpga), (Writes{{1, 0xFF}, {5, 100}, {9, 1}}));

    block().clearInstructions();
    control().commit(false, status);
    EXPECT_EQ(accessesTo(p::kCalFpga), 0u) << "the shortcut";
    control().commit(true, status);
    EXPECT_EQ(accessesTo(p::kCalFpga), 0u) << "forced, but no shadow changes";
    CalFpgaSettings committed = control().readSettings(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(committed.selection, 0x1FFu) << "the whole word is kept";
    EXPECT_EQ(committed.averagingLength, 100u);
    EXPECT_EQ(committed.flag, 2u);
}

TEST_F(CalFpgaControlTest, AFailedCommitLeavesTheSettingsUncommittedUntilTheNextOne)
{
    control();
    tStatus status;
    control().deploySettings({0x12, 100, 1}, status);
    failNextInstruction();
    control().commit(false, status);
    EXPECT_NE(status.code, 0);
    tStatus read;
    control().readSettings(read);
    EXPECT_EQ(read.code, kNotCommitted);

    resetPort();
    tStatus again;
    control().commit(false, again);
    EXPECT_EQ(again.code, 0);
    // Register 1 still holds its new shadow, dirty: it is written with the others.
    EXPECT_EQ(writesTo(p::kCalFpga), (Writes{{1, 0x12}, {5, 100}, {9, 1}}));
}

TEST_F(CalFpgaControlTest, ARunPulsesItsStartAndEndsAtItsTarget)
{
    deployAndCommit({0, 1000, 0});
    setRegister(p::kCalFpga, 3, 1000);
    tStatus status;
    control().runAverager(100, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(writesTo(p::kCalFpga), (Writes{{6, 1}, {6, 0}, {4, 1}}));
    EXPECT_EQ(readsOf(5), 1u) << "the target is read at the start";

    // A second run pulses again; register 4 keeps bit 0 set and is not written.
    block().clearInstructions();
    control().runAverager(100, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(writesTo(p::kCalFpga), (Writes{{6, 1}, {6, 0}}));
}

// The client chooses the time-out and the device's other methods wait behind the run: the
// reads are paused, by waits of at least a millisecond of the stand-in's clock, not TOK sleeps.
TEST_F(CalFpgaControlTest, ARunShortOfItsTargetPausesBetweenReadsAndTimesOut)
{
    runClock();
    deployAndCommit({0, 1000, 0});
    setRegister(p::kCalFpga, 3, 999);
    uint64_t start = tokstub::clock::nowNs();
    tStatusLong status;
    control().runAverager(50, status);
    uint64_t elapsed = tokstub::clock::nowNs() - start;
    EXPECT_EQ(whereSet(status), at(kTimeout, CalFpgaControl::kSourceFile, 124));
    EXPECT_GE(elapsed + 4 * kMsNs, 50 * kMsNs);
    EXPECT_GT(readsOf(3), 1u);
    EXPECT_LE(readsOf(3), 51u) << "at most one read per millisecond, and one at the end";
    EXPECT_TRUE(tokstub::clock::sleeps().empty()) << "a TOK sleep cannot be interrupted";
}

// A signal to the calling thread ends a run the hardware never finishes, as a time-out would:
// the outputs come from the cached registers.
TEST_F(CalFpgaControlTest, ASignalEndsARunThatNeverFinishes)
{
    deployAndCommit({0, 1000, 0});
    setRegister(p::kCalFpga, 8, 4);
    setRegister(p::kCalFpga, 3, 999);
    setRegister(p::kCalFpga, 2, 77);
    // Bounds the run by its clock reads should no pause come.
    tokstub::clock::setReadStepNs(kMsNs);
    uint64_t sum = 1;
    uint64_t samples = 1;
    uint16_t low = 1;
    uint16_t high = 1;
    tStatus status;
    size_t blocked = tokstub::blockedThreads();
    AsyncCall waiter(
        [&] { control().fetchAveragerAttributes(60000, sum, samples, low, high, status); });
    ASSERT_TRUE(tokstub::waitForBlockedThreads(blocked + 1)) << "the run pauses in a wait";
    tokstub::signalThread(waiter.tokHandle());
    waiter.join();
    EXPECT_EQ(status.code, kInterrupted);
    EXPECT_EQ(sum, 0u);
    EXPECT_EQ(samples, 999u * 4);
    EXPECT_EQ(low | high, 0u);
    EXPECT_EQ(readsOf(2) + readsOf(7), 0u);
}

TEST_F(CalFpgaControlTest, ATimeoutOfZeroStillReadsTheCountOnce)
{
    deployAndCommit({0, 1000, 0});
    tStatus status;
    control().runAverager(0, status);
    EXPECT_EQ(status.code, kTimeout);
    EXPECT_EQ(readsOf(3), 1u);
}

TEST_F(CalFpgaControlTest, TheLongestTimeoutIsKeptWhole)
{
    runClock();
    // 0xFFFFFFFF ms is about 49.7 days: in microseconds it needs more than 32 bits.
    deployAndCommit({0, 1000, 0});
    tokstub::clock::setReadStepNs(uint64_t{100000} * 1000 * kMsNs);
    uint64_t start = tokstub::clock::nowNs();
    tStatus status;
    control().runAverager(0xFFFFFFFF, status);
    uint64_t elapsed = tokstub::clock::nowNs() - start;
    EXPECT_EQ(status.code, kTimeout);
    EXPECT_GE(elapsed + 4 * kMsNs, uint64_t{0xFFFFFFFF} * kMsNs);
}

TEST_F(CalFpgaControlTest, FetchGivesTheSumTheSampleCountAndTheAttributes)
{
    deployAndCommit({0, 1000, 0});
    setRegister(p::kCalFpga, 8, 4);
    setRegister(p::kCalFpga, 3, 1000);
    setRegister(p::kCalFpga, 2, 0x123456789A);
    setRegister(p::kCalFpga, 7, 2u << 16 | 1u);
    uint64_t sum = 0;
    uint64_t samples = 0;
    uint16_t low = 0;
    uint16_t high = 0;
    tStatus status;
    control().fetchAveragerAttributes(100, sum, samples, low, high, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(sum, 0x123456789Au);
    EXPECT_EQ(samples, 4000u);
    EXPECT_EQ(low, 1u);
    EXPECT_EQ(high, 2u);

    uint32_t perWord = 0;
    control().readNumSamplesPerWord(perWord, status);
    EXPECT_EQ(perWord, 4u);
}

TEST_F(CalFpgaControlTest, AfterATimeoutFetchFillsItsOutputsFromTheCachedRegisters)
{
    deployAndCommit({0, 1000, 0});
    setRegister(p::kCalFpga, 8, 4);
    setRegister(p::kCalFpga, 3, 999);
    setRegister(p::kCalFpga, 2, 77);
    setRegister(p::kCalFpga, 7, 0xFFFFFFFF);
    uint64_t sum = 1;
    uint64_t samples = 1;
    uint16_t low = 1;
    uint16_t high = 1;
    tStatus status;
    control().fetchAveragerAttributes(0, sum, samples, low, high, status);
    EXPECT_EQ(status.code, kTimeout);
    // Registers 2 and 7 were never read: their cached copies are 0; register 3 was, as 999.
    EXPECT_EQ(sum, 0u);
    EXPECT_EQ(samples, 999u * 4);
    EXPECT_EQ(low, 0u);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(readsOf(2) + readsOf(7), 0u);
}

// A count read that fails while the run is polled ends the wait with the register port's code
// (not the time-out), and the outputs come from the cached registers as after a time-out.
TEST_F(CalFpgaControlTest, AReadErrorWhilePollingEndsTheRunWithThatError)
{
    runClock();
    deployAndCommit({0, 1000, 0});
    setRegister(p::kCalFpga, 8, 4);
    setRegister(p::kCalFpga, 3, 999);
    setRegister(p::kCalFpga, 2, 77);
    tokstub::clock::setReadStepNs(kMsNs); // a wait that ignored the error would still end
    // Register 8, register 5, the start pulse (two writes), register 4, then the polls of
    // register 3: the second poll fails.
    sim::RegisterPortBlock::Outcome failure;
    failure.response = 0xFFFF0000;
    block().failInstruction(7, failure);
    uint64_t sum = 1;
    uint64_t samples = 1;
    uint16_t low = 1;
    uint16_t high = 1;
    tStatus status;
    control().fetchAveragerAttributes(50, sum, samples, low, high, status);
    EXPECT_EQ(status.code, -65536) << "the response's code";
    EXPECT_EQ(readsOf(3), 1u) << "one poll executed";
    ASSERT_EQ(block().instructions().size(), 7u) << "nothing after the failed poll";
    EXPECT_TRUE(block().instructions().back().read);
    EXPECT_EQ(readsOf(2) + readsOf(7), 0u);
    EXPECT_EQ(samples, 999u * 4) << "the first poll's count";
    EXPECT_EQ(sum, 0u);
    EXPECT_EQ(low, 0u);
    EXPECT_EQ(high, 0u);
}

TEST_F(CalFpgaControlTest, TheMapIsRegisteredByNameWithItsVersions)
{
    bexki::BEXDispatcher dispatcher;
    tStatus status;
    control().registerRegMaps(dispatcher, status);
    ASSERT_EQ(status.code, 0);
    bexki::tRegMap* map = nullptr;
    dispatcher.getRegistration("HeronCalFPGA_Ver21.0.0f0", &map, status, nullptr);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(map, &control().getRegMap());
    EXPECT_STREQ(control().getRegMap().getOldestCompatibleVersion(), "1.0.0d0");

    control().unregisterRegMaps(dispatcher, status);
    EXPECT_EQ(status.code, 0);
    control().unregisterRegMaps(dispatcher, status);
    EXPECT_EQ(status.code, kNameNotFound);
}

} // namespace
