// The personality object made by the FPGA object over the simulated personality: which status
// words refuse it, leave it bare or keep it, what a bare or framework-only object answers, and
// the multi-record acquisition control it builds on demand.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "atomickfpddk/kernel/session/Session.h"
#include "personalityObjectFixture.h"
#include "source/zqheronk/heronPrimitives/HeronCpld.h"
#include "source/zqheronk/registers/HeronDeviceRegisters.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/AbSequenceTriggerControl.h"
#include "zqveld/quarks/userBuffer.h"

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
    // The second entry matters only once the first has passed: {0x0, 0x10} passes with no bit set,
    // then shows bit 4 on the second reading.
    std::vector<uint32_t> words; // successive readings
    // Covers the first reading's verdict. A bad second reading is not reported as an error; it
    // shows in the state, as a bare object with a clean status.
    Outcome outcome;
    State state;
};

// Status-word refusals carry a different source file from the one personalityError uses, so a
// comparison with the wrong helper fails even when code and line agree.
Outcome statusWordError(int64_t code, uint64_t line)
{
    return {code, HeronWQFpga::kStatusWordSourceFile, line};
}

using Writes = std::vector<std::pair<uint64_t, uint64_t>>;

class StatusWordTest : public PersonalityObjectTest,
                       public ::testing::WithParamInterface<StatusWordCase> {};

TEST_P(StatusWordTest, DecidesWhetherThereIsAnObjectAndWhatItHolds)
{
    const StatusWordCase& c = GetParam();
    // The words have to be in place before create, because the readings happen while the object is
    // being made.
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

// The rows fix the precedence of the checks: all ones, then bit 6, bit 4 and bit 7. 0xD0 has bits
// 7, 6 and 4 set and reports bit 6; 0x90 has bits 7 and 4 and reports bit 4. 0xFFFFFF2F has a low
// byte of 0010 1111, so those three bits are clear and the remaining ones are ignored.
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
                             // GoogleTest builds the test name from this string, so a case name
                             // must be unique in the table and made of letters, digits or
                             // underscores.
                             return std::string(info.param.name);
                         });

TEST_F(PersonalityObjectTest, WithoutAnObjectTheGetterReportsItsOwnLine)
{
    tStatusLong status;
    EXPECT_EQ(fpga->getWQFpga(status), nullptr);
    // This error comes from the FPGA object, not from the personality object, hence its own source
    // file instead of the one personalityError fills in.
    EXPECT_EQ(outcomeOf(status), (Outcome{kNotPresent, "zqheronk/heronPrimitives/HeronFpga", 157}));
}

TEST_F(PersonalityObjectTest, ARefusedPersonalityAlsoDropsTheEarlierObject)
{
    // The first object is there to be dropped. create returns whatever the FPGA object holds
    // afterwards, asked with a separate status, so an earlier object that survived the refusal
    // would come back as a non-null pointer.
    createClean();
    fabric.setStatusWords({0x80});
    tStatusLong status;
    EXPECT_EQ(create(status), nullptr);
    EXPECT_EQ(status.code, -61216);
}

TEST_F(PersonalityObjectTest, APersonalityWithoutRegisterPortLeavesABareObject)
{
    load(std::nullopt);
    // A missing register port is not an error: createClean requires an empty outcome as well as an
    // object, and only the two getters below reveal the difference.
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
        // Raising the oldest field of the filters component is enough for the framework to refuse
        // it. The object then keeps its framework but has none of the controls queried below.
        p::find(profile, p::kFilters)->oldest = 1;
    }
    load(profile);
    fabric.setStatusWords(GetParam().words);
    HeronWQFpga& object = createClean();
    EXPECT_EQ(object.getInstructionFramework() != nullptr, GetParam().versionFailure);
    block().clearInstructions();
    bar.clearAccessLog();

    // Every getter, with its own line.
    struct Getter {
        const char* name;
        // The getters return pointers to different types, so each is wrapped in a captureless
        // lambda that reduces the answer to "was it null" and converts to this one function
        // pointer type.
        bool (*absent)(HeronWQFpga&, tStatus&);
        uint64_t line;
    };
    const Getter getters[] = {
        {"getMultiRecordAcquisition",
         [](HeronWQFpga& o, tStatus& s) { return o.getMultiRecordAcquisition(s) == nullptr; }, 406},
        {"getSyncEngine", [](HeronWQFpga& o, tStatus& s) { return o.getSyncEngine(s) == nullptr; },
         421},
        {"getTriggerEngine",
         [](HeronWQFpga& o, tStatus& s) { return o.getTriggerEngine(s) == nullptr; }, 436},
        {"getRoutingResources",
         [](HeronWQFpga& o, tStatus& s) { return o.getRoutingResources(s) == nullptr; }, 451},
        {"getFiltersControl",
         [](HeronWQFpga& o, tStatus& s) { return o.getFiltersControl(s) == nullptr; }, 466},
    };
    for (const Getter& getter : getters) {
        // A fresh status for each getter: an error left by the previous one would be passed
        // through unchanged and the line of the next getter would not be seen.
        tStatusLong status;
        EXPECT_TRUE(getter.absent(object, status)) << getter.name;
        EXPECT_EQ(outcomeOf(status), personalityError(kNotPresent, getter.line)) << getter.name;
    }

    tStatus clean;
    // The commit and the reset have to be silent on both counts: no error for the missing
    // controls, and no instruction in the log that was cleared after creation.
    object.commit(true, settlingTimer, true, clean);
    object.resetDatapath(clean);
    EXPECT_EQ(clean.code, 0);
    EXPECT_TRUE(block().instructions().empty());
    // The framework-only case is left out because its profile still contains component 100 and its
    // framework exists, so the reason for finding nothing does not apply to it.
    if (!GetParam().versionFailure) {
        // A bare object has no directory to find component 100 in.
        object.initializeMultiRecordAcquisition(1 << 20, clean);
        EXPECT_EQ(clean.code, 0);
        tStatus again;
        EXPECT_EQ(object.getMultiRecordAcquisition(again), nullptr);
    }
}

// In the first row 0x0 passes the first reading and 0x40 sets bit 6 on the second, which leaves
// the object bare. The second row supplies no words and relies on the refused filters component
// instead.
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
    // The control has not been built, so the getter would answer null in either case. What tells
    // the two apart is the code: it stays -1 and is not replaced by -52006.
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
    // The getter above left its not-present error in status. It has to be cleared, or the
    // assertion after the initialization would see that old error.
    status = tStatus();
    object.initializeMultiRecordAcquisition(1 << 20, status);
    ASSERT_EQ(status.code, 0);
    zqheronk::MultiRecordAcquisitionControl* control = object.getMultiRecordAcquisition(status);
    ASSERT_NE(control, nullptr);
    zqpardacq::CommandControl* command = control->getCommandControl(status);
    ASSERT_NE(command, nullptr);

    // A second call, even with another limit, builds nothing and reaches no component.
    block().clearInstructions();
    // The limit of 1 << 40 is far above the 1 << 30 memory size that multiRecordTest.cpp uses for
    // the full profile, where a larger limit is refused. A rebuild would therefore show up in the
    // status as well as in the log and the pointers.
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
    // Asking for the control without its component is accepted quietly. The absence surfaces
    // later, when the getter is called.
    EXPECT_EQ(status.code, 0);
    tStatusLong later;
    EXPECT_EQ(object.getMultiRecordAcquisition(later), nullptr);
    EXPECT_EQ(outcomeOf(later), personalityError(kNotPresent, 406));
}

// The full state: every control the default personality has, committed and registered in the
// fixed orders whatever order they were made in.
TEST_F(PersonalityObjectTest, TheDefaultPersonalityGetsEveryControl)
{
    HeronWQFpga& object = createClean();
    EXPECT_NE(object.getRegisterPort(), nullptr);
    EXPECT_NE(object.getInstructionFramework(), nullptr);
    EXPECT_NE(object.getDatapathControl(), nullptr);
    EXPECT_NE(object.getDecimationControl(), nullptr);
    EXPECT_NE(object.getFetchChannelSelectControl(), nullptr);
    EXPECT_NE(object.getCalFpgaControl(), nullptr);
    EXPECT_NE(object.getEqualizationControl(), nullptr);
    EXPECT_NE(object.getRouteProgrammer(), nullptr);
    // The getters above take no status, so a null pointer is their whole answer. The four below
    // also report through this shared status, which therefore has to be still clean at the end.
    tStatus status;
    EXPECT_NE(object.getSyncEngine(status), nullptr);
    EXPECT_NE(object.getTriggerEngine(status), nullptr);
    EXPECT_NE(object.getFiltersControl(status), nullptr);
    EXPECT_NE(object.getRoutingResources(status), nullptr);
    EXPECT_EQ(status.code, 0);
}

TEST_F(PersonalityObjectTest, CommitFollowsTheFixedOrder)
{
    HeronWQFpga& object = createClean();
    tStatus status;
    // A change for every control, deployed in another order than the commit's.
    zqheronk::TriggerEngine* engine = object.getTriggerEngine(status);
    ASSERT_NE(engine, nullptr);
    zqheronk::AbSequenceTriggerControl* abSequence = engine->getAbSequenceTriggerControl(status);
    ASSERT_NE(abSequence, nullptr);
    // The deployments run in exactly the reverse of the order expected from the commit, from the
    // AB sequence trigger to the decimation. A commit that simply followed the order of deployment
    // would fail the comparison.
    abSequence->deploySettings({1, 2, 3, 1, {}}, status);
    object.deployEqualizationSettings(
        0, 1, nZQVELD000::tUserBuffer(caller, memory.address(), 64, status), status);
    object.deployFiltersSettings({1, 2, 1, 2}, status);
    object.deployCalFpgaSettings({0x12, 100, 1}, status);
    object.deployDatapathSettings({0x1111, 0x2222, 0x3333}, status);
    object.deployFetchChannelSelectSettings({1, 2, 3}, status);
    object.deployDecimationFactor(4, status);
    ASSERT_EQ(status.code, 0);
    // Cleared after the deployments, so the list below contains what the commit sends and nothing
    // from the creation or the deployments.
    block().clearInstructions();

    object.commit(false, settlingTimer, false, status);
    ASSERT_EQ(status.code, 0);
    // componentsReached folds neighbouring repeats, so several instructions to one component count
    // once. Returning to a component after another one would add a second entry and fail, which
    // means each control has to finish before the next starts.
    EXPECT_EQ(
        componentsReached(),
        (std::vector<uint16_t>{p::kDecimation, p::kFetchChannelSelect, p::kDatapath, p::kCalFpga,
                               p::kFilters, p::kEqualization, p::kAbSequenceTrigger}));

    // Committed again without a change: nothing reaches the personality.
    block().clearInstructions();
    object.commit(false, settlingTimer, false, status);
    EXPECT_TRUE(block().instructions().empty());
}

TEST_F(PersonalityObjectTest, TheAdcFlagReachesTheFiltersOnlyThroughTheCommit)
{
    HeronWQFpga& object = createClean();
    tStatus status;
    // This first commit flushes what creation left pending, with the ADC flag false. The second
    // commit then differs in that flag alone, so whatever reaches the personality is caused by the
    // flag.
    object.commit(false, settlingTimer, false, status);
    block().clearInstructions();
    object.commit(false, settlingTimer, true, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(componentsReached(), (std::vector<uint16_t>{p::kFilters}))
        << "a changed ADC flag reprograms the filters";
}

TEST_F(PersonalityObjectTest, MapsAreRegisteredAfterTheBoardMapsAndRemovedAgain)
{
    createClean();
    zqheronk::HeronCpld cpld(spaces.getCpldSpace());
    tStatus status;
    zqheronk::HeronDeviceRegisters registers(fpga.get(), &cpld, status);
    ASSERT_EQ(status.code, 0);
    // The names before registration are the baseline. They must come first in the later list, and
    // must be exactly what is left after removal.
    std::vector<std::string> board = registrationNames(registers);
    registers.registerWQFpgaRegMaps(status);
    ASSERT_EQ(status.code, 0);
    std::vector<std::string> expected = board;
    for (const char* name :
         {"DatapathControlSubsystem", "DecimationSubsystem", "FetchChannelSelectSubsystem",
          "HeronCalFPGA", "FiltersSubsystem", "EqualizationFilterRegMap",
          "CommonTriggerConfigRegMap", "AbSequenceConfigRegMap"}) {
        expected.push_back(name);
    }
    // Then each event's seven maps, EventA first, ResetEvent last.
    std::vector<std::string> names = registrationNames(registers);
    // The expected list holds the board maps plus eight shared names. Three events with seven maps
    // each add 21 more, so an extra or missing map fails here before the indexing below.
    ASSERT_EQ(names.size(), expected.size() + 3 * 7);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + expected.size()), expected);
    for (size_t i = 0; i < 3 * 7; ++i) {
        // Indexes 0 to 6 belong to EventA, 7 to 13 to EventB and 14 to 20 to ResetEvent; i = 13,
        // for example, is the last EventB map. Just the suffix is compared, so the order within
        // one event's seven maps is not fixed by this test.
        std::string suffix = i < 7 ? "_EventA" : i < 14 ? "_EventB" : "_ResetEvent";
        const std::string& name = names[expected.size() + i];
        EXPECT_EQ(name.substr(name.size() - suffix.size()), suffix) << name;
    }

    registers.unregisterWQFpgaRegMaps(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(registrationNames(registers), board);
    // Removing them twice reports the missing names, and still leaves the board maps alone.
    registers.unregisterWQFpgaRegMaps(status);
    EXPECT_EQ(status.code, -240024);
    EXPECT_EQ(registrationNames(registers), board);
}

TEST_F(PersonalityObjectTest, WithoutAPersonalityObjectNoMapIsRegistered)
{
    fabric.setStatusWords({0xFFFFFFFF});
    tStatusLong refused;
    create(refused);
    zqheronk::HeronCpld cpld(spaces.getCpldSpace());
    tStatus status;
    zqheronk::HeronDeviceRegisters registers(fpga.get(), &cpld, status);
    // The board maps are present even without a personality object, so the test compares with
    // their count and not with zero.
    size_t before = registrationNames(registers).size();
    registers.registerWQFpgaRegMaps(status);
    registers.unregisterWQFpgaRegMaps(status);
    // Removing maps that were not registered is no error here, unlike the repeated removal in the
    // previous test, which had a personality object and reported -240024.
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(registrationNames(registers).size(), before);
}

TEST_F(PersonalityObjectTest, ForwardersReachTheirControls)
{
    HeronWQFpga& object = createClean();
    tStatus status;
    object.deployDatapathSettings({0x1111, 0x2222, 0x3333}, status);
    object.commit(false, settlingTimer, false, status);
    // The array starts at zero and the three deployed values differ, so a read that did nothing or
    // returned them in another order would be noticed.
    uint16_t settings[3] = {};
    object.readDatapathSettings(settings, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(settings[0], 0x1111);
    EXPECT_EQ(settings[1], 0x2222);
    EXPECT_EQ(settings[2], 0x3333);

    // The value is wider than the 16-bit result on purpose: 0x12345 loses its top digit and is
    // read back as 0x2345. The device time at index 3 uses eight different bytes, so a lost or
    // swapped half would show.
    component(p::kDatapath).setValue(4, 0x12345);
    component(p::kDatapath).setValue(3, 0x1122334455667788);
    uint16_t delay = 0;
    uint64_t time = 0;
    object.readDatapathPipelineDelay(delay, status);
    object.readDeviceTime(time, status);
    EXPECT_EQ(delay, 0x2345) << "its low 16 bits";
    EXPECT_EQ(time, 0x1122334455667788u);

    block().clearInstructions();
    object.resetDatapath(status);
    object.resetDatapath(status);
    // Two calls give two writes of 1 to index 1, without a commit in between. A reset is therefore
    // sent at once and is not suppressed as unchanged, in contrast to deployed settings that are
    // committed again.
    EXPECT_EQ(writesTo(p::kDatapath), (Writes{{1, 1}, {1, 1}}));

    component(p::kCalFpga).setValue(8, 4);
    uint32_t perWord = 0;
    object.readNumSamplesPerWord(perWord, status);
    EXPECT_EQ(perWord, 4u);
    // Starts from ones so that the zeros checked below must have come from the read. The OR of the
    // three fields is zero only if each of them is zero.
    zqheronktypes::CalFpgaSettings cal{1, 1, 1};
    object.readCalFpgaSettings(cal, status);
    EXPECT_EQ(cal.selection | cal.averagingLength | cal.flag, 0u);
    EXPECT_EQ(status.code, 0);
}

TEST_F(PersonalityObjectTest, WithoutADatapathTheOtherControlsStillExist)
{
    sim::image::Profile profile = p::full();
    p::remove(profile, p::kDatapath);
    load(profile);
    HeronWQFpga& object = createClean();
    EXPECT_EQ(object.getDatapathControl(), nullptr);
    EXPECT_NE(object.getDecimationControl(), nullptr);
    EXPECT_NE(object.getFetchChannelSelectControl(), nullptr);

    block().clearInstructions();
    tStatus status;
    object.deployDatapathSettings({1, 2, 3}, status);
    // These values and the 5 in time are markers. The forwarders return without an error when the
    // datapath is absent, so a caller can recognise the missing control only by outputs that keep
    // what it put there.
    uint16_t settings[3] = {7, 8, 9};
    object.readDatapathSettings(settings, status);
    uint64_t time = 5;
    object.readDeviceTime(time, status);
    object.resetDatapath(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(settings[0] + settings[1] + settings[2], 7 + 8 + 9) << "outputs untouched";
    EXPECT_EQ(time, 5u);
    EXPECT_TRUE(block().instructions().empty());
}

TEST_F(PersonalityObjectTest, GettersOfAbsentControlsReportTheirLines)
{
    sim::image::Profile profile = p::full();
    p::remove(profile, p::kFilters);
    // A measurement unit the sync engine refuses: the engine alone is dropped.
    p::find(profile, p::kTimeToDigital)->oldest = 1;
    load(profile);
    HeronWQFpga& object = createClean();
    EXPECT_NE(object.getCalFpgaControl(), nullptr);
    EXPECT_NE(object.getEqualizationControl(), nullptr);

    tStatusLong sync;
    EXPECT_EQ(object.getSyncEngine(sync), nullptr);
    EXPECT_EQ(outcomeOf(sync), personalityError(kNotPresent, 421));
    // A second status is needed because the sync getter has left its error in the first, and that
    // error would hide the one expected here.
    tStatusLong filters;
    EXPECT_EQ(object.getFiltersControl(filters), nullptr);
    EXPECT_EQ(outcomeOf(filters), personalityError(kNotPresent, 466));

    tStatus status;
    zqheronktypes::FiltersSettings settings{1, 1, 1, 1};
    // For the same absent control the getter reports -52006, while the forwarder succeeds and
    // leaves the settings at their initial ones.
    object.readFiltersSettings(settings, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(settings.channel0First, 1);
}

TEST_F(PersonalityObjectTest, APersonalityWithoutSyncGroupStillHasAnEngine)
{
    sim::image::Profile profile = p::full();
    p::remove(profile, p::kSyncGroup);
    load(profile);
    HeronWQFpga& object = createClean();
    tStatusLong status;
    zqheronk::SyncEngine* engine = object.getSyncEngine(status);
    ASSERT_NE(engine, nullptr);
    // The missing sync group is noticed when a pulse is requested, not when the engine is built,
    // so the error carries the engine's source file instead of the personality object's.
    engine->sendSyncPulse(status);
    EXPECT_EQ(outcomeOf(status), (Outcome{kNotPresent, zqheronk::SyncEngine::kSourceFile, 150}));
}

TEST_F(PersonalityObjectTest, AFiltersControlThatFailsToBuildDiscardsTheObject)
{
    // The filters control programs its defaults when it is built: its first write fails.
    createClean();
    // The clean creation above serves as a rehearsal: its log shows where the filters are first
    // reached. Searching for that position instead of writing down a number keeps the test valid
    // when an earlier control sends more or fewer instructions.
    std::vector<sim::RegisterPortBlock::Instruction> log = block().instructions();
    uint64_t firstFilters = 0;
    while (firstFilters < log.size() &&
           !(log[firstFilters].target.component && log[firstFilters].target.uid == p::kFilters)) {
        ++firstFilters;
    }
    // The search ends at log.size() if no instruction reached the filters; the failure would then
    // be planted at a position that belongs to no filters instruction.
    ASSERT_LT(firstFilters, log.size());
    // The second creation has to repeat the sequence of the rehearsal for the position to fit, so
    // the personality is loaded afresh before the failure is set.
    load(p::full());
    block().failInstruction(firstFilters + 1,
                            {sim::RegisterPortBlock::Outcome::Kind::Error, 1, false});
    tStatusLong status;
    // A failed control takes the whole object with it. This is stricter than a refused component
    // or a bad second status reading, which leave a reduced object and a clean status.
    EXPECT_EQ(create(status), nullptr);
    EXPECT_TRUE(status.isFatal());
}

TEST_F(PersonalityObjectTest, BothRoutingHostsGiveRoutingResourcesThatProgramTheMultiplexer)
{
    HeronWQFpga& object = createClean();
    EXPECT_NE(object.getRouteProgrammer(), nullptr);
    tStatus status;
    heronTriggerRouting_3a::RoutingResources* resources = object.getRoutingResources(status);
    ASSERT_NE(resources, nullptr);

    // Group 9 (id 191) into id 255, over the multiplexer; the blocks come from the kit's
    // allocation function and go back to it.
    const zqryn::RouteCalculationSeedBase seeds[] = {{191, 0, 0, {0, 0, 0}}};
    const uint32_t targets[] = {255};
    zqryn::RoutePossibilityBase* possibilities = nullptr;
    uint32_t count = 0;
    // Routing takes three steps tied together by the route id: calculate yields the possibilities,
    // reserve claims the chosen one and program writes it to the hardware.
    resources->calculateRoute(1, seeds, 1, targets, 1, 0, &possibilities, &count, status);
    ASSERT_EQ(status.code, 0);
    ASSERT_EQ(count, 1u);
    // The id is copied out first because the next statement releases the block that holds it.
    uint32_t id = possibilities[0].routeId;
    zqkfp::reallocateBlock(possibilities, 0);
    zqryn::RouteConflict* conflicts = nullptr;
    resources->reserveRoute(id, &conflicts, &count, status);
    zqkfp::reallocateBlock(conflicts, 0);
    // Clears what the calculation and the reservation may have sent, so the single write of 1 to
    // index 0 is credited to programRoute alone.
    block().clearInstructions();
    resources->programRoute(id, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(writesTo(p::kFpgaTriggerMultiplexer), (Writes{{0, 1}}));
}

class OneRoutingHostTest : public PersonalityObjectTest,
                           public ::testing::WithParamInterface<uint16_t> {};

// The parameter is the component to remove. Losing either host drops both the route programmer and
// the routing resources, even though the other host is still in the profile, and the object itself
// is still made without an error.
TEST_P(OneRoutingHostTest, GivesNoRoutingPair)
{
    sim::image::Profile profile = p::full();
    p::remove(profile, GetParam());
    load(profile);
    HeronWQFpga& object = createClean();
    EXPECT_EQ(object.getRouteProgrammer(), nullptr);
    tStatusLong status;
    EXPECT_EQ(object.getRoutingResources(status), nullptr);
    EXPECT_EQ(outcomeOf(status), personalityError(kNotPresent, 451));
}

INSTANTIATE_TEST_SUITE_P(Missing, OneRoutingHostTest,
                         ::testing::Values(p::kPxiRoutingMatrix, p::kFpgaTriggerMultiplexer),
                         [](const ::testing::TestParamInfo<uint16_t>& info) {
                             return info.param == p::kPxiRoutingMatrix
                                        ? std::string("WithoutTheMatrix")
                                        : std::string("WithoutTheMultiplexer");
                         });

} // namespace
