// The CPLD's identity and revision window, its revision date, the auxiliary strobe, its maps
// registered by name, and the Pipit block's signature after a download.
#include <gtest/gtest.h>

#include "bexki/bexDispatcher.h"
#include "primitivesFixture.h"
#include "source/zqheronk/heronPrimitives/HeronCpld.h"
#include "source/zqheronk/heronPrimitives/PipitPrimitive.h"

namespace {

using namespace primtest;
using nZQVELDS100::tStatus;
using nZQVELDS100::tStatusLong;
using zqheronk::HeronCpld;

// Checks HeronCpld against a simulated CPLD: whether it accepts the identity, how it splits the
// revision date, and what it writes or registers. Register values are set on the simulated side,
// and the status, the outputs and the logged bus accesses are compared. checkIdentity goes on to
// the two revisions only when the signature matches. The last test applies the same pattern to
// PipitPrimitive, which has its own signature check.
const char* const kSource = "zqheronk/heronPrimitives/HeronCpld";

class HeronCpldTest : public PrimitivesTest {
protected:
    // Initialized with the fixture object, before SetUp; the identity is checked by a separate
    // call, so a test can set it afterwards.
    HeronCpld cpld{spaces.getCpldSpace()};
};

class CpldIdentityTest : public HeronCpldTest,
                         public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(CpldIdentityTest, WindowBoundaries)
{
    const IdentityCase& c = GetParam();
    board.cpld.setIdentity(c.signature, c.revision, c.oldest);
    bar.clearAccessLog();
    tStatusLong status;
    cpld.checkIdentity(status);
    EXPECT_EQ(outcomeOf(status), c.outcome);
    EXPECT_EQ(readsOf(kCpldWindow + 0x20), 1u);
    EXPECT_EQ(readsOf(kCpldWindow + 0x24), c.revisionsRead ? 1u : 0u);
    EXPECT_EQ(readsOf(kCpldWindow + 0x28), c.revisionsRead ? 1u : 0u);
}

// Accepted are revisions from 0x18020811 up and oldest values up to 0x18071018, both limits
// included. The digits run year, month, day, hour from the top, so comparing the plain numbers
// compares the dates.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, CpldIdentityTest,
    ::testing::Values(
        IdentityCase{"ExactLimitsAccepted", 0xF0015AFE, 0x18020811, 0x18071018, {0, "", 0}, true},
        IdentityCase{"RevisionOneBelow",
                     0xF0015AFE,
                     0x18020810,
                     0x18071018,
                     {kOlderThanSupported, kSource, 57},
                     true},
        IdentityCase{"OldestOneAbove",
                     0xF0015AFE,
                     0x18020811,
                     0x18071019,
                     {kNeedsNewerDriver, kSource, 49},
                     true},
        // Both tests run; the first error set stays.
        IdentityCase{"BothOutside",
                     0xF0015AFE,
                     0x18020810,
                     0x18071019,
                     {kNeedsNewerDriver, kSource, 49},
                     true},
        IdentityCase{"WrongSignature",
                     0xF0015AFF,
                     0x18020811,
                     0x18071018,
                     {kBoardFault, kSource, 36},
                     false},
        IdentityCase{
            "NoCpld", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, {kBoardFault, kSource, 36}, false}),
    nameOf);

TEST_F(HeronCpldTest, RevisionDateComponentsStayBcd)
{
    // 0x18071018 splits into year 0x18 with 0x2000 added, month 0x07, day 0x10 and hour 0x18. The
    // values stay in hex digits, so the year is 0x2018 and not 2018.
    board.cpld.setIdentity(HeronCpld::kSignature, 0x18071018, 0x18071018);
    tStatus status;
    uint16_t year = 0;
    uint8_t month = 0, day = 0, hour = 0;
    cpld.readRevisionDate(year, month, day, hour, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(year, 0x2018);
    EXPECT_EQ(month, 0x07);
    EXPECT_EQ(day, 0x10);
    EXPECT_EQ(hour, 0x18);
    EXPECT_EQ(readsOf(kCpldWindow + 0x24), 4u);

    // With an error the outputs come from the cached copy, without a read.
    board.cpld.setIdentity(HeronCpld::kSignature, 0x19123123, 0x18071018);
    bar.clearAccessLog();
    tStatus failed;
    failed.code = -52018;
    cpld.readRevisionDate(year, month, day, hour, failed);
    EXPECT_EQ(failed.code, -52018);
    EXPECT_EQ(year, 0x2018);
    EXPECT_EQ(hour, 0x18);
    EXPECT_TRUE(bar.accessLog().empty());
}

TEST_F(HeronCpldTest, EveryAuxiliaryStrobeIsWritten)
{
    tStatus status;
    cpld.strobeAuxInterface(status);
    // The same value again: a write dropped for matching the cached copy would lose this strobe.
    cpld.strobeAuxInterface(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(writes(), (std::vector<Write>{{kCpldWindow + 0x10, 0x1}, {kCpldWindow + 0x10, 0x1}}));
    EXPECT_EQ(board.cpld.auxStrobes(), 2u);
}

TEST_F(HeronCpldTest, MapsRegisterByNameAndEachRemovalIsTried)
{
    bexki::BEXDispatcher dispatcher;
    tStatus status;
    cpld.registerRegMaps(dispatcher, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(registrationNames(dispatcher),
              (std::vector<std::string>{"AuxInterfaceRegMap", "HeronAfeCpldRegMap"}));
    EXPECT_EQ(registered(dispatcher, "AuxInterfaceRegMap", cpld.getAuxInterfaceRegMap()),
              &cpld.getAuxInterfaceRegMap());
    EXPECT_EQ(registered(dispatcher, "HeronAfeCpldRegMap", cpld.getAfeCpldRegMap()),
              &cpld.getAfeCpldRegMap());

    tStatus removal;
    // Leaves one name, so one of the removals in unregisterRegMaps fails. The error is reported,
    // yet the other removal must still run and empty the dispatcher.
    dispatcher.remove("AuxInterfaceRegMap", removal);
    tStatus unregister;
    cpld.unregisterRegMaps(dispatcher, unregister);
    EXPECT_EQ(unregister.code, kNameNotFound);
    EXPECT_EQ(dispatcher.getNumberOfRegistrations(), 0u);
}

TEST_F(HeronCpldTest, PipitSignature)
{
    struct Case {
        uint32_t signature;
        Outcome outcome;
    } cases[] = {
        {0x3D5E9A00, {0, "", 0}},
        {0xFFFFFFFF, {kNotPresent, "zqheronk/heronPrimitives/PipitPrimitive", 29}},
        {0x3D5E9A01, {kNotPresent, "zqheronk/heronPrimitives/PipitPrimitive", 29}},
    };
    // The Pipit object gets the start of the whole BAR, not the FPGA block's window at bar0 +
    // kFpgaBlock.
    uint64_t wholeBar = bar0;
    zqheronk::PipitPrimitive pipit(&wholeBar);
    // The whole word must match: 0x3D5E9A01 differs from the accepted 0x3D5E9A00 in bit 0 alone
    // and is refused.
    for (const Case& c : cases) {
        board.fpga.setPipitSignature(c.signature);
        tStatusLong status;
        pipit.checkSignature(status);
        EXPECT_EQ(outcomeOf(status), c.outcome) << std::hex << c.signature;
    }
}

} // namespace
