// The personality object made by the FPGA object over the simulated personality: which status
// words refuse it, leave it bare or keep it, what a bare or framework-only object answers, and
// the multi-record acquisition control it builds on demand.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "personalityObjectFixture.h"

namespace {

using namespace perstest;
using nZQVELDS100::tStatus;
using nZQVELDS100::tStatusLong;
using zqheronk::HeronWQFpga;
namespace p = sim::profiles;

// What createWQFpga leaves.
enum class State { None, Bare, FrameworkOnly, Full };

struct StatusWordCase {
    const char* name;
    std::vector<uint32_t> words; // successive readings
    Outcome outcome;
    State state;
};

Outcome statusWordError(int64_t code, uint64_t line)
{
    return {code, HeronWQFpga::kStatusWordSourceFile, line};
}

class StatusWordTest : public PersonalityObjectTest,
                       public ::testing::WithParamInterface<StatusWordCase> {};

TEST_P(StatusWordTest, DecidesWhetherThereIsAnObjectAndWhatItHolds)
{
    const StatusWordCase& c = GetParam();
    fabric.setStatusWords(c.words);
    tStatusLong status;
    HeronWQFpga* object = create(status);
    EXPECT_EQ(outcomeOf(status), c.outcome);
    switch (c.state) {
    case State::None:
        EXPECT_EQ(object, nullptr);
        break;
    case State::Bare:
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->getRegisterPort(), nullptr);
        EXPECT_EQ(object->getInstructionFramework(), nullptr);
        break;
    case State::FrameworkOnly:
    case State::Full:
        ASSERT_NE(object, nullptr);
        EXPECT_NE(object->getRegisterPort(), nullptr);
        ASSERT_NE(object->getInstructionFramework(), nullptr);
        break;
    }
    // Read once, and a second time once the first reading passed.
    EXPECT_EQ(fabric.statusWordReads(), c.outcome.code == 0 ? 2u : 1u);
}

const StatusWordCase kStatusWordCases[] = {
    {"AllOnesWinsOverItsOtherBits", {0xFFFFFFFF}, statusWordError(-63036, 285), State::None},
    {"Bit6", {0x40}, statusWordError(-61083, 287), State::None},
    {"Bit6WinsOverBits4And7", {0xD0}, statusWordError(-61083, 287), State::None},
    {"Bits4And7GiveBit4", {0x90}, statusWordError(-61046, 289), State::None},
    {"Bit7", {0x80}, statusWordError(-61216, 291), State::None},
    {"OtherBitsAreClean", {0xFFFFFF2F}, Outcome(), State::Full},
    {"BadOnlyOnTheSecondReadingLeavesItBare", {0x0, 0x10}, Outcome(), State::Bare},
    {"AllOnesOnTheSecondReadingLeavesItBare", {0x0, 0xFFFFFFFF}, Outcome(), State::Bare},
};

INSTANTIATE_TEST_SUITE_P(Words, StatusWordTest, ::testing::ValuesIn(kStatusWordCases),
                         [](const ::testing::TestParamInfo<StatusWordCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PersonalityObjectTest, WithoutAnObjectTheGetterReportsItsOwnLine)
{
    tStatusLong status;
    EXPECT_EQ(fpga->getWQFpga(status), nullptr);
    EXPECT_EQ(outcomeOf(status), (Outcome{kNotPresent, "zqheronk/heronPrimitives/HeronFpga", 157}));
}

TEST_F(PersonalityObjectTest, ARefusedPersonalityAlsoDropsTheEarlierObject)
{
    createClean();
    fabric.setStatusWords({0x80});
    tStatusLong status;
    EXPECT_EQ(create(status), nullptr);
    EXPECT_EQ(status.code, -61216);
}

TEST_F(PersonalityObjectTest, APersonalityWithoutRegisterPortLeavesABareObject)
{
    load(std::nullopt);
    HeronWQFpga& object = createClean();
    EXPECT_EQ(object.getRegisterPort(), nullptr);
    EXPECT_EQ(object.getInstructionFramework(), nullptr);
}

// Bare and framework-only objects: every getter reports -52006 at its line, forwarders and the
// commit touch nothing, and no map is registered.
struct DegradedCase {
    const char* name;
    std::vector<uint32_t> words;
    bool versionFailure; // a component the framework refuses (framework only)
};

class DegradedObjectTest : public PersonalityObjectTest,
                           public ::testing::WithParamInterface<DegradedCase> {};

TEST_P(DegradedObjectTest, GettersReportAndEverythingElseDoesNothing)
{
    sim::image::Profile profile = p::full();
    if (GetParam().versionFailure) {
        p::find(profile, p::kFilters)->oldest = 1;
    }
    load(profile);
    fabric.setStatusWords(GetParam().words);
    HeronWQFpga& object = createClean();
    EXPECT_EQ(object.getInstructionFramework() != nullptr, GetParam().versionFailure);
    block().clearInstructions();
    bar.clearAccessLog();

    tStatusLong status;
    EXPECT_EQ(object.getMultiRecordAcquisition(status), nullptr);
    EXPECT_EQ(outcomeOf(status), personalityError(kNotPresent, 406));

    tStatus clean;
    object.commit(true, settlingTimer, true, clean);
    object.resetDatapath(clean);
    EXPECT_EQ(clean.code, 0);
    EXPECT_TRUE(block().instructions().empty());
    if (!GetParam().versionFailure) {
        // A bare object has no directory to find component 100 in.
        object.initializeMultiRecordAcquisition(1 << 20, clean);
        EXPECT_EQ(clean.code, 0);
        tStatus again;
        EXPECT_EQ(object.getMultiRecordAcquisition(again), nullptr);
    }
}

const DegradedCase kDegradedCases[] = {
    {"Bare", {0x0, 0x40}, false},
    {"FrameworkOnly", {}, true},
};

INSTANTIATE_TEST_SUITE_P(States, DegradedObjectTest, ::testing::ValuesIn(kDegradedCases),
                         [](const ::testing::TestParamInfo<DegradedCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PersonalityObjectTest, GettersDoNothingOnAnIncomingError)
{
    HeronWQFpga& object = createClean();
    tStatus failed;
    failed.code = -1;
    EXPECT_EQ(object.getMultiRecordAcquisition(failed), nullptr);
    EXPECT_EQ(failed.code, -1);
}

TEST_F(PersonalityObjectTest, MultiRecordAcquisitionIsBuiltOnceOnDemand)
{
    HeronWQFpga& object = createClean();
    tStatus status;
    EXPECT_EQ(object.getMultiRecordAcquisition(status), nullptr) << "never built by initialize";
    status = tStatus();
    object.initializeMultiRecordAcquisition(1 << 20, status);
    ASSERT_EQ(status.code, 0);
    zqheronk::MultiRecordAcquisitionControl* control = object.getMultiRecordAcquisition(status);
    ASSERT_NE(control, nullptr);
    zqpardacq::CommandControl* command = control->getCommandControl(status);
    ASSERT_NE(command, nullptr);

    // A second call, even with another limit, builds nothing and reaches no component.
    block().clearInstructions();
    object.initializeMultiRecordAcquisition(uint64_t{1} << 40, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(block().instructions().empty());
    EXPECT_EQ(object.getMultiRecordAcquisition(status), control);
    EXPECT_EQ(control->getCommandControl(status), command);
}

TEST_F(PersonalityObjectTest, MultiRecordAcquisitionIsNotBuiltWithoutItsComponent)
{
    sim::image::Profile profile = p::full();
    p::remove(profile, p::kMultiRecordAcquisition);
    load(profile);
    HeronWQFpga& object = createClean();
    tStatus status;
    object.initializeMultiRecordAcquisition(1 << 20, status);
    EXPECT_EQ(status.code, 0);
    tStatusLong later;
    EXPECT_EQ(object.getMultiRecordAcquisition(later), nullptr);
    EXPECT_EQ(outcomeOf(later), personalityError(kNotPresent, 406));
}

} // namespace
