// The FPGA's identity and revision window, its board maps registered by name, and the PXI
// trigger block's strobe sequences on the simulated board registers.
#include <gtest/gtest.h>

#include <memory>

#include "bexki/bexDispatcher.h"
#include "primitivesFixture.h"
#include "source/zqheronk/heronPrimitives/HeronFpga.h"

namespace {

using namespace primtest;
using nZQVELDS100::tStatus;
using nZQVELDS100::tStatusLong;
using zqheronk::HeronFpga;

const char* const kSource = "zqheronk/heronPrimitives/HeronFpga";
constexpr uint64_t kPxiControl = kFpgaBlock + 0x78;
constexpr uint64_t kPxiStatus = kFpgaBlock + 0x7C;

class HeronFpgaTest : public PrimitivesTest {
protected:
    std::unique_ptr<HeronFpga> build(tStatus& status)
    {
        return std::make_unique<HeronFpga>(spaces.getFpgaSpace(), &fpgaWindow, status);
    }
    std::unique_ptr<HeronFpga> buildAccepted()
    {
        tStatus status;
        auto fpga = build(status);
        EXPECT_EQ(status.code, 0);
        bar.clearAccessLog();
        return fpga;
    }

    uint64_t fpgaWindow = bar0 + kFpgaBlock;
};

class FpgaIdentityTest : public HeronFpgaTest,
                         public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(FpgaIdentityTest, WindowBoundaries)
{
    const IdentityCase& c = GetParam();
    board.fpga.setIdentity(c.signature, c.revision, c.oldest);
    tStatusLong status;
    auto fpga = build(status);
    EXPECT_EQ(outcomeOf(status), c.outcome);
    EXPECT_EQ(readsOf(kFpgaBlock + 0x00), 1u);
    EXPECT_EQ(readsOf(kFpgaBlock + 0x04), c.revisionsRead ? 1u : 0u);
    EXPECT_EQ(readsOf(kFpgaBlock + 0x08), c.revisionsRead ? 1u : 0u);
    EXPECT_TRUE(writes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, FpgaIdentityTest,
    ::testing::Values(
        IdentityCase{"ExactLimitsAccepted", 0xAFFEC7ED, 0x18061116, 0x18082112, {0, "", 0}, true},
        IdentityCase{"RevisionOneBelow",
                     0xAFFEC7ED,
                     0x18061115,
                     0x18082112,
                     {kOlderThanSupported, kSource, 63},
                     true},
        IdentityCase{"OldestOneAbove",
                     0xAFFEC7ED,
                     0x18061116,
                     0x18082113,
                     {kNeedsNewerDriver, kSource, 54},
                     true},
        // The revision is not compared once the FPGA needs a newer driver.
        IdentityCase{"OldestAboveAndRevisionBelow",
                     0xAFFEC7ED,
                     0x18061115,
                     0x18082113,
                     {kNeedsNewerDriver, kSource, 54},
                     true},
        // Unsigned: a revision with the top bit set is new, not negative.
        IdentityCase{"TopBitRevisionIsNew", 0xAFFEC7ED, 0x99123123, 0x00000000, {0, "", 0}, true},
        IdentityCase{
            "SignatureZero", 0x00000000, 0x18061116, 0x18082112, {-52024, kSource, 40}, false},
        IdentityCase{
            "SignatureOneOff", 0xAFFEC7EC, 0x18061116, 0x18082112, {-52024, kSource, 40}, false}),
    nameOf);

TEST_F(HeronFpgaTest, EarlierErrorSkipsTheIdentityCheck)
{
    tStatus status;
    status.code = -52000;
    auto fpga = build(status);
    EXPECT_EQ(status.code, -52000);
    EXPECT_TRUE(bar.accessLog().empty());
}

TEST_F(HeronFpgaTest, PxiEnableAndDisableSendEachStrobeAloneOnTheLastReadValue)
{
    auto fpga = buildAccepted();
    board.fpga.pxiIdle = {true, 3};
    board.fpga.pxiEnable = {true, 0};
    tStatus status;
    fpga->initializePxiTriggerBlock(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(fpga->isPxiTriggerBlockPresent());
    const uint32_t read = 0xEAu << 24;
    EXPECT_EQ(writes(),
              (std::vector<Write>{{kPxiControl, read | 0x1}, {kPxiControl, read | 0x100}}));
    // Three slow reads, the one that sees idle, and the read after the enable strobe.
    EXPECT_EQ(readsOf(kPxiStatus), 5u);

    bar.clearAccessLog();
    fpga->disablePxiTriggerBlockIfPresent(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(writes(), (std::vector<Write>{{kPxiControl, read | 0x10}}));

    // A repeated strobe reaches the block again: the cached copy dropped it.
    bar.clearAccessLog();
    fpga->disablePxiTriggerBlock(status);
    EXPECT_EQ(writes(), (std::vector<Write>{{kPxiControl, read | 0x10}}));
}

TEST_F(HeronFpgaTest, AbsentPxiBlockIsNeverWritten)
{
    board.fpga.setPxiTriggerPresent(false);
    auto fpga = buildAccepted();
    tStatus status;
    fpga->initializePxiTriggerBlock(status);
    fpga->disablePxiTriggerBlockIfPresent(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_FALSE(fpga->isPxiTriggerBlockPresent());
    EXPECT_TRUE(writes().empty());
}

TEST_F(HeronFpgaTest, PxiBlockNeverIdleTimesOutAfterOneSecond)
{
    auto fpga = buildAccepted();
    board.fpga.pxiIdle = {false, 0};
    tStatusLong status;
    uint64_t start = tokstub::clock::nowNs();
    fpga->disablePxiTriggerBlock(status);
    EXPECT_EQ(outcomeOf(status), (Outcome{kHardwareInconsistent, kSource, 233}));
    EXPECT_GE(elapsedMsSince(start) + kTickMs, 1000u);
    EXPECT_LT(elapsedMsSince(start), 1010u);
    EXPECT_TRUE(tokstub::clock::sleeps().empty());
}

TEST_F(HeronFpgaTest, EnableReportsABlockThatStaysIdleOrNeverEnables)
{
    struct Case {
        const char* name;
        sim::Handshake enable;
        Outcome outcome;
    } cases[] = {
        // Enabled never shows; the block also stays idle: the first error stays.
        {"never enabled", {false, 0}, {kHardwareInconsistent, kSource, 196}},
        {"enabled", {true, 0}, {0, "", 0}},
    };
    for (const Case& c : cases) {
        auto fpga = buildAccepted();
        board.fpga.pxiEnable = c.enable;
        tStatusLong status;
        fpga->enablePxiTriggerBlock(status);
        EXPECT_EQ(outcomeOf(status), c.outcome) << c.name;
    }
    // Enabled from before, but the strobe leaves the block idle: only the second check fails.
    auto fpga = buildAccepted();
    board.fpga.registers().setBits(0x7C, 0x100, true);
    board.fpga.pxiEnable = {false, 0};
    tStatusLong status;
    fpga->enablePxiTriggerBlock(status);
    EXPECT_EQ(outcomeOf(status), (Outcome{kHardwareInconsistent, kSource, 203}));
}

TEST_F(HeronFpgaTest, MapsRegisterByNameAndEachRemovalIsTried)
{
    auto fpga = buildAccepted();
    bexki::BEXDispatcher dispatcher;
    tStatus status;
    fpga->registerRegMaps(dispatcher, status);
    ASSERT_EQ(status.code, 0);
    ASSERT_EQ(dispatcher.getNumberOfRegistrations(), 2u);
    EXPECT_EQ(registered(dispatcher, "HeronRegMap", fpga->getRegMap()), &fpga->getRegMap());
    EXPECT_EQ(registered(dispatcher, "S25FlashRegMap", fpga->getS25FlashRegMap()),
              &fpga->getS25FlashRegMap());

    // Only the flash map left: the board map's removal fails, the flash map still goes.
    tStatus removal;
    dispatcher.remove("HeronRegMap", removal);
    ASSERT_EQ(removal.code, 0);
    tStatus unregister;
    fpga->unregisterRegMaps(dispatcher, unregister);
    EXPECT_EQ(unregister.code, kNameNotFound);
    EXPECT_EQ(dispatcher.getNumberOfRegistrations(), 0u);

    // Both removals run on an error the caller already holds, which stays.
    fpga->registerRegMaps(dispatcher, status);
    tStatus failing;
    failing.code = -52018;
    fpga->unregisterRegMaps(dispatcher, failing);
    EXPECT_EQ(failing.code, -52018);
    EXPECT_EQ(dispatcher.getNumberOfRegistrations(), 0u);
}

} // namespace
