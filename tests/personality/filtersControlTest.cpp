// The filters and equalization controls on the simulated personality: the filter load sequences
// of construction, partial commits and an ADC flag change, the refusal of settings out of range,
// and the equalization coefficients' interleaved load order and enable mask.
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controlFixture.h"
#include "source/zqheronk/heronPrimitives/SettlingTimer.h"
#include "source/zqheronk/wqfpga/subsystemControl/EqualizationControl.h"
#include "source/zqheronk/wqfpga/subsystemControl/FiltersControl.h"
#include "tokstub.h"
#include "zqveld/quarks/deviceCore.h"

namespace {

using nZQVELD000::tUserBuffer;
using nZQVELDS100::tStatus;
using nZQVELDS100::tStatusLong;
using zqheronk::EqualizationControl;
using zqheronk::FiltersControl;
using zqheronk::SettlingTimer;
using zqheronktypes::FiltersSettings;
namespace p = sim::profiles;

// Shared by several refusals: filter settings out of range, a coefficient buffer of the wrong size
// and a channel that does not exist. The tests tell them apart by the source line in the status.
constexpr int64_t kInvalid = -52005;
constexpr int64_t kNotCommitted = -52010;

// Register indexes of the filters component.
constexpr uint64_t kFirst = 0, kSecond = 1, kSelect = 2, kLoad = 3;

// Two timers are kept apart: constructionTimer is used up by building the control, while timer
// goes to the commits, so a test can see from timer whether a commit asked for settling. The
// control itself is built on the first call of filters().
class FiltersControlTest : public ControlTest {
protected:
    // Built on the full tree; the log starts after construction.
    FiltersControl& filters()
    {
        // Construction programs zeros into the component, so the log is cleared after it. The
        // check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
        if (!filters_) {
            tStatus status;
            filters_ = std::make_unique<FiltersControl>(framework().getFiltersAccessor(),
                                                        constructionTimer, status);
            EXPECT_EQ(status.code, 0);
            block().clearInstructions();
        }
        return *filters_;
    }
    // Deploys and commits; the status of both.
    tStatusLong deployAndCommit(const FiltersSettings& settings, bool force = false,
                                bool adcFlagChanged = false)
    {
        // One status runs through both calls. The first use of filters() may build the control and
        // clear the log, which happens before the deploy, so the log holds nothing but the traffic
        // of this deploy and commit.
        tStatusLong status;
        filters().deploySettings(settings, status);
        filters().commit(force, *timer, adcFlagChanged, status);
        return status;
    }
    // A timer that an earlier commit started stays running and would hide whether the next commit
    // asks for settling, so tests swap it in between.
    void freshTimer() { timer = std::make_unique<SettlingTimer>(); }

    SettlingTimer constructionTimer;
    std::unique_ptr<SettlingTimer> timer = std::make_unique<SettlingTimer>();
    std::unique_ptr<FiltersControl> filters_;
};

TEST_F(FiltersControlTest, ConstructionProgramsEverySettingWithZero)
{
    // The control is built directly here because filters() would clear the very writes this test
    // is about. Construction goes channel by channel, unlike a commit, which programs the first
    // settings of both channels before the second ones.
    SettlingTimer own;
    tStatus status;
    FiltersControl control(framework().getFiltersAccessor(), own, status);
    ASSERT_EQ(status.code, 0);
    // Channel 0 is selected already (the select register's shadow is 0), so it is not written.
    EXPECT_EQ(writesTo(p::kFilters), (Writes{{kFirst, 0},
                                             {kLoad, 1},
                                             {kSecond, 0},
                                             {kLoad, 1},
                                             {kSelect, 1},
                                             {kFirst, 0},
                                             {kLoad, 1},
                                             {kSecond, 0},
                                             {kLoad, 1}}));
    EXPECT_FALSE(own.isRunning()) << "zero settings need no settling";
    FiltersSettings read = control.readSettings(status);
    EXPECT_EQ(status.code, 0) << "the committed copy is valid";
    EXPECT_EQ(zqheronktypes::filtersSettingsToWord(read), 0u);
}

TEST_F(FiltersControlTest, AFailedConstructionLeavesNothingCommitted)
{
    SettlingTimer own;
    // The instruction that fails is construction's first write, channel 0's first setting. Nothing
    // follows it, and the control exists afterwards without a valid committed copy.
    failNextInstruction();
    tStatus status;
    FiltersControl control(framework().getFiltersAccessor(), own, status);
    EXPECT_NE(status.code, 0);
    EXPECT_EQ(writesTo(p::kFilters), (Writes{})) << "nothing after the failed write";
    tStatus read;
    control.readSettings(read);
    EXPECT_EQ(read.code, kNotCommitted);
}

TEST_F(FiltersControlTest, ACommitProgramsOnlyTheChangedSettingsFirstSettingsFirst)
{
    // The word's bytes, lowest first, are channel 0's first and second setting and then channel
    // 1's: 0x01000201 gives 1, 2, 0, 1. Construction left channel 1 selected, so the commit begins
    // by selecting channel 0.
    tStatusLong status = deployAndCommit(zqheronktypes::filtersSettingsFromWord(0x01000201));
    ASSERT_EQ(whereSet(status), "no error");
    // {1, 2, 0, 1}: channel 1's first setting stays 0 and is not programmed.
    EXPECT_EQ(writesTo(p::kFilters), (Writes{{kSelect, 0},
                                             {kFirst, 1},
                                             {kLoad, 1},
                                             {kSecond, 2},
                                             {kLoad, 1},
                                             {kSelect, 1},
                                             {kSecond, 1},
                                             {kLoad, 1}}));
    EXPECT_TRUE(timer->isRunning());
    tStatus read;
    EXPECT_EQ(zqheronktypes::filtersSettingsToWord(filters().readSettings(read)), 0x01000201u);
    EXPECT_EQ(read.code, 0);
}

TEST_F(FiltersControlTest, ForceReprogramsNothingButAnAdcFlagChangeReprogramsAll)
{
    const FiltersSettings settings = {1, 2, 0, 1};
    ASSERT_EQ(deployAndCommit(settings).code, 0);
    block().clearInstructions();

    // Force takes the commit past its shortcut, but settings equal to the committed ones are still
    // not programmed. An ADC flag change is what reloads unchanged filters.
    EXPECT_EQ(deployAndCommit(settings, true).code, 0);
    EXPECT_EQ(accessesTo(p::kFilters), 0u) << "forced, nothing changed";

    // The first commit had non-zero settings and started the timer, so a new one is needed to see
    // that the reprogramming asks for settling by itself.
    freshTimer();
    // With the flag set, all four settings are programmed again. First settings go before second
    // ones across both channels, so the selection alternates 0, 1, 0, 1 and costs four select
    // writes.
    EXPECT_EQ(deployAndCommit(settings, false, true).code, 0);
    // The setting registers are written although they keep their values.
    EXPECT_EQ(writesTo(p::kFilters), (Writes{{kSelect, 0},
                                             {kFirst, 1},
                                             {kLoad, 1},
                                             {kSelect, 1},
                                             {kFirst, 0},
                                             {kLoad, 1},
                                             {kSelect, 0},
                                             {kSecond, 2},
                                             {kLoad, 1},
                                             {kSelect, 1},
                                             {kSecond, 1},
                                             {kLoad, 1}}));
    EXPECT_TRUE(timer->isRunning());
}

TEST_F(FiltersControlTest, OnlyNonZeroSettingsAskForSettlingTime)
{
    // Committing a 1 first makes the following zeros a real change that has to be programmed.
    // Without it the second commit would have nothing to do and the idle timer would prove
    // nothing.
    ASSERT_EQ(deployAndCommit({1, 0, 0, 0}).code, 0);
    freshTimer();
    ASSERT_EQ(deployAndCommit({0, 0, 0, 0}).code, 0);
    EXPECT_FALSE(timer->isRunning()) << "a setting back to 0";
}

// The expected line shows which of the two range checks refused, as both report the same code. The
// list of earlier writes pins down how far the commit got before it stopped.
struct OutOfRangeCase {
    const char* name;
    FiltersSettings settings;
    uint64_t line;
    Writes before; // what is written before the refusal
};

// GoogleTest finds this by its name and argument types and prints the case name in failure
// messages instead of the bytes of the structure.
void PrintTo(const OutOfRangeCase& c, std::ostream* out)
{
    *out << c.name;
}

class FiltersOutOfRangeTest : public FiltersControlTest,
                              public ::testing::WithParamInterface<OutOfRangeCase> {};

// A range check happens while a setting is being programmed, not at deploy, so a bad value can
// stop a commit half way. The test checks what was written by then, that the committed copy is
// lost, and that the next good commit starts over completely.
TEST_P(FiltersOutOfRangeTest, IsRefusedWhenProgrammedAndAllFourFollowTheFix)
{
    const OutOfRangeCase& c = GetParam();
    // Builds the control now, so that its zero writes and the clearing of the log are over before
    // the settings under test are deployed.
    filters();
    tStatusLong status;
    filters().deploySettings(c.settings, status);
    ASSERT_EQ(status.code, 0) << "deploy takes any value";
    filters().commit(false, *timer, false, status);
    EXPECT_EQ(whereSet(status), at(kInvalid, FiltersControl::kSourceFile, c.line));
    EXPECT_EQ(writesTo(p::kFilters), c.before);
    tStatus read;
    filters().readSettings(read);
    EXPECT_EQ(read.code, kNotCommitted);

    // The copy is invalid: the fixed settings are all programmed, none skipped.
    block().clearInstructions();
    // In the case {0, 0, 0, 3} the hardware still holds construction's zeros, so a comparison of
    // values would find nothing to do. The invalid copy overrides that and every setting is
    // loaded.
    EXPECT_EQ(deployAndCommit({0, 0, 0, 0}).code, 0);
    size_t loads = 0;
    for (const auto& write : writesTo(p::kFilters)) {
        loads += write.first == kLoad ? 1 : 0;
    }
    // Two channels with two settings each make four loads.
    EXPECT_EQ(loads, 4u);
}

// The selection is written before the range check. Construction leaves channel 1 selected, so a
// refusal on channel 1 shows no write, while one on channel 0 comes after the select of 0. The
// limits differ: 2 is refused as a first setting but accepted as a second one, where 3 is refused.
const OutOfRangeCase kOutOfRangeCases[] = {
    {"FirstSettingOfChannel0", {3, 0, 0, 0}, FiltersControl::kFirstSettingLine, {{kSelect, 0}}},
    {"SecondSettingOfChannel1", {0, 0, 0, 3}, FiltersControl::kSecondSettingLine, {}},
    {"FirstSettingOfChannel1", {0, 0, 2, 0}, FiltersControl::kFirstSettingLine, {}},
    // Channel 0's first setting goes first and is loaded before the refusal.
    {"SecondSettingOfChannel0",
     {1, 3, 0, 0},
     FiltersControl::kSecondSettingLine,
     {{kSelect, 0}, {kFirst, 1}, {kLoad, 1}}},
};

INSTANTIATE_TEST_SUITE_P(Settings, FiltersOutOfRangeTest, ::testing::ValuesIn(kOutOfRangeCases),
                         [](const ::testing::TestParamInfo<OutOfRangeCase>& info) {
                             // The name becomes part of the test's name, so it has to be unique in
                             // this list and made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

TEST_F(FiltersControlTest, ReloadLoadsBothChannelsAgain)
{
    tStatus status;
    // A reload selects and loads, without writing the setting registers again, so the component
    // takes the values they already hold. Channel 0's select is written because construction ended
    // on channel 1.
    filters().reloadFilters(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(writesTo(p::kFilters), (Writes{{kSelect, 0}, {kLoad, 1}, {kSelect, 1}, {kLoad, 1}}));
}

// ---- Equalization ------------------------------------------------------------------------

constexpr uint64_t kCoefficientPort = 1, kMask = 2, kLoadMode = 3;

// Coefficients travel from a test vector into simulated user memory, through a user buffer into
// deploySettings, and reach the registers at commit. The tests compare the log with loadOf(),
// which gives the order of one channel's load, and join(), which puts the select, load mode and
// mask writes around it.
class EqualizationControlTest : public ControlTest {
protected:
    void SetUp() override
    {
        ControlTest::SetUp();
        tStatus status;
        // Unlike the filters control, this one writes nothing when built, so the log need not be
        // cleared afterwards.
        equalization =
            std::make_unique<EqualizationControl>(framework().getEqualizationAccessor(), status);
        ASSERT_EQ(status.code, 0);
    }

    // One channel's coefficients in user memory: base + i for coefficient i.
    static std::vector<uint32_t> coefficients(uint32_t base)
    {
        // Consecutive values make every write traceable to its index: with base 0x20, coefficient
        // 15 is 0x2F. A wrong load order therefore shows at once.
        std::vector<uint32_t> values(16);
        for (uint32_t i = 0; i < 16; ++i) {
            values[i] = base + i;
        }
        return values;
    }
    tStatusLong deploy(uint8_t channel, uint8_t enable, const std::vector<uint32_t>& values,
                       size_t size = 64)
    {
        // Sixteen values fill 64 bytes of user memory whatever size is given. The size argument
        // changes only the length the buffer claims, which lets a test offer 60 or 68 bytes.
        std::memcpy(memory.data(), values.data(), values.size() * sizeof(uint32_t));
        tStatusLong status;
        tUserBuffer buffer(caller, memory.address(), size, status);
        equalization->deploySettings(channel, enable, buffer, status);
        return status;
    }
    tStatusLong commit(bool force = false)
    {
        // Commits made through this helper share one timer, which stays running once started. A
        // test that expects no settling after an earlier load has to pass a timer of its own.
        tStatusLong status;
        equalization->commit(force, timer, status);
        return status;
    }
    // Both channels deployed (coefficients zero and one) and committed; the log starts after.
    void commitBoth(uint8_t enable0, uint8_t enable1)
    {
        // Leaves load mode at 0 and the mask register at enable0 | enable1 << 1: 3 when both are
        // enabled, 1 for channel 0 alone. The tests that follow depend on this state, since a
        // select equal to the register's present value is not written.
        ASSERT_EQ(deploy(0, enable0, zero).code, 0);
        ASSERT_EQ(deploy(1, enable1, one).code, 0);
        ASSERT_EQ(commit().code, 0);
        block().clearInstructions();
    }
    // The coefficient writes of one channel load, in the order the hardware takes them.
    static Writes loadOf(const std::vector<uint32_t>& values)
    {
        Writes writes;
        // Coefficients go in pairs, i + 8 and then i, with i falling from 7 to 0. Changing this
        // order means changing what the hardware is expected to take for each port write.
        for (uint8_t index : {15, 7, 14, 6, 13, 5, 12, 4, 11, 3, 10, 2, 9, 1, 8, 0}) {
            writes.emplace_back(kCoefficientPort, values[index]);
        }
        return writes;
    }
    static Writes join(std::initializer_list<Writes> parts)
    {
        Writes all;
        for (const Writes& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }

    // The two sets, 0x10 to 0x1F and 0x20 to 0x2F, do not overlap, so a write shows which
    // channel's data it carries.
    const std::vector<uint32_t> zero = coefficients(0x10), one = coefficients(0x20);
    nZQVELD000::tEventDescriptor caller{nullptr};
    tokstub::UserMemory memory{4096};
    SettlingTimer timer;
    std::unique_ptr<EqualizationControl> equalization;
};

TEST_F(EqualizationControlTest, TheFirstCommitLoadsInInterleavedOrderThenWritesTheMask)
{
    EXPECT_EQ(accessesTo(p::kEqualization), 0u) << "construction writes nothing";
    // The top coefficient carries bits a narrower cut would lose.
    std::vector<uint32_t> values = coefficients(0x100);
    values[15] = 0xFFFFFFFF;
    ASSERT_EQ(deploy(0, 1, values).code, 0);
    ASSERT_EQ(whereSet(commit()), "no error");
    // The mask register has two uses. During a load it selects the channel, 1 for channel 0 and 2
    // for channel 1; after load mode has gone back to 0 it takes the enable bits. The last write
    // of 1 therefore enables channel 0, although the first write of 1 merely selected it.
    EXPECT_EQ(writesTo(p::kEqualization), join({{{kMask, 1}, {kLoadMode, 1}},
                                                loadOf(values),
                                                {{kMask, 2}, {kLoadMode, 0}, {kMask, 1}}}))
        << "channel 1, never deployed, gets only its select";
    EXPECT_TRUE(timer.isRunning());

    block().clearInstructions();
    // The fixture's timer is already running from the first commit, so a separate one is needed to
    // show that this commit leaves it alone.
    SettlingTimer quiet;
    tStatus status;
    equalization->commit(false, quiet, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(accessesTo(p::kEqualization), 0u);
    EXPECT_FALSE(quiet.isRunning()) << "the shortcut asks for no settling";
}

TEST_F(EqualizationControlTest, AForcedCommitReloadsBothChannels)
{
    commitBoth(1, 0);

    // Force means more here than for the filters: both channels' coefficients are sent again
    // although nothing was deployed since the last commit.
    ASSERT_EQ(commit(true).code, 0);
    // The mask left channel 0's select in place, so only a change is written.
    EXPECT_EQ(writesTo(p::kEqualization), join({{{kLoadMode, 1}},
                                                loadOf(zero),
                                                {{kMask, 2}},
                                                loadOf(one),
                                                {{kLoadMode, 0}, {kMask, 1}}}));
}

TEST_F(EqualizationControlTest, OnlyTheChangedChannelIsLoadedAndAMaskChangeAloneWritesTheMask)
{
    commitBoth(1, 1);

    ASSERT_EQ(deploy(1, 1, coefficients(0x30)).code, 0);
    ASSERT_EQ(commit().code, 0);
    // The mask stood at 3, so selecting channel 1 changes it to 2 and the final write restores 3.
    // Channel 0 is neither selected nor loaded.
    EXPECT_EQ(writesTo(p::kEqualization), join({{{kMask, 2}, {kLoadMode, 1}},
                                                loadOf(coefficients(0x30)),
                                                {{kLoadMode, 0}, {kMask, 3}}}));

    block().clearInstructions();
    // The coefficients are the same as the committed ones and only the enable flag drops, so the
    // mask goes from 3 to 1 with no load and no change of load mode.
    ASSERT_EQ(deploy(1, 0, coefficients(0x30)).code, 0);
    ASSERT_EQ(commit().code, 0);
    EXPECT_EQ(writesTo(p::kEqualization), (Writes{{kMask, 1}}));
}

TEST_F(EqualizationControlTest, RefusedDeploysChangeNothing)
{
    const std::vector<uint32_t> values = coefficients(0x10);
    ASSERT_EQ(deploy(0, 1, values).code, 0);
    ASSERT_EQ(commit().code, 0);
    block().clearInstructions();

    struct Case {
        const char* name;
        uint8_t channel;
        size_t size;
        int64_t code;
        uint64_t line;
    };
    // The buffer has to be exactly 16 coefficients of 4 bytes. The sizes tried are one coefficient
    // too short and one too long, so a check for a minimum alone would not pass.
    const Case cases[] = {
        {"a 60-byte buffer", 0, 60, kInvalid, EqualizationControl::kBufferSizeLine},
        {"a 68-byte buffer", 1, 68, kInvalid, EqualizationControl::kBufferSizeLine},
        {"channel 2", 2, 64, kInvalid, EqualizationControl::kDeployChannelLine},
    };
    for (const Case& c : cases) {
        // The refused calls bring different coefficients and enable 0. If any of that were kept,
        // the commit at the end would reload a channel or drop the mask from 1 to 0.
        tStatusLong status = deploy(c.channel, 0, coefficients(0x50), c.size);
        EXPECT_EQ(whereSet(status), at(c.code, EqualizationControl::kSourceFile, c.line)) << c.name;
    }
    // A copy from user memory that fails.
    tokstub::failUserCopy(1);
    // Size and channel are valid here, so the deploy gets past both checks and fails in the copy
    // itself.
    EXPECT_NE(deploy(0, 0, coefficients(0x50)).code, 0);

    // The commit must not be forced, because force reloads the coefficients even when nothing has
    // changed.
    ASSERT_EQ(commit().code, 0);
    EXPECT_EQ(accessesTo(p::kEqualization), 0u) << "neither coefficients nor mask changed";
}

TEST_F(EqualizationControlTest, ReadsGiveTheCommittedCoefficientsAndTheChannelsEnableBit)
{
    // The fill pattern shows whether the read touched user memory at all. Zeros would not do,
    // since they are also what an undeployed channel returns.
    std::memset(memory.data(), 0xAB, 64);
    tStatusLong before;
    uint8_t enable = 9;
    tUserBuffer buffer(caller, memory.address(), 64, before);
    equalization->readSettings(1, enable, buffer, before);
    EXPECT_EQ(before.code, kNotCommitted);
    EXPECT_EQ(memory.data()[0], 0xAB) << "nothing is written before a commit";

    const std::vector<uint32_t> values = coefficients(0x700);
    ASSERT_EQ(deploy(1, 1, values).code, 0);
    ASSERT_EQ(commit().code, 0);

    std::memset(memory.data(), 0xAB, 64);
    tStatus status;
    equalization->readSettings(1, enable, buffer, status);
    ASSERT_EQ(status.code, 0);
    // The result is the channel's bit as it stands in the mask, not a plain 0 or 1: channel 1
    // enabled gives 1 << 1 = 2.
    EXPECT_EQ(enable, 2);
    std::vector<uint32_t> read(16);
    std::memcpy(read.data(), memory.data(), 64);
    EXPECT_EQ(read, values);

    // Channel 0 was committed without ever being deployed: zeros, disabled.
    std::memset(memory.data(), 0xAB, 64);
    // enable still holds 2 from the read before, so the 0 expected below must have been written by
    // this call. One commit makes both channels readable.
    equalization->readSettings(0, enable, buffer, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(enable, 0);
    std::memcpy(read.data(), memory.data(), 64);
    EXPECT_EQ(read, std::vector<uint32_t>(16, 0));

    struct Case {
        uint8_t channel;
        size_t size;
        uint64_t line;
    };
    // Each case breaks one condition and keeps the other valid, so the reported line shows which
    // check refused the read.
    for (const Case& c : {Case{2, 64, EqualizationControl::kReadChannelLine},
                          Case{0, 60, EqualizationControl::kBufferSizeLine}}) {
        tStatusLong refused;
        tUserBuffer other(caller, memory.address(), c.size, refused);
        equalization->readSettings(c.channel, enable, other, refused);
        EXPECT_EQ(whereSet(refused), at(kInvalid, EqualizationControl::kSourceFile, c.line));
    }
}

TEST_F(EqualizationControlTest, AFailedLoadLeavesItsChannelToBeLoadedAgain)
{
    const std::vector<uint32_t> values = coefficients(0x10);
    ASSERT_EQ(deploy(0, 1, values).code, 0);
    // Counted from the start of the commit, the first two instructions are the select and load
    // mode and the third is coefficient 15. The fifth is coefficient 14, so the load breaks off
    // after two of its sixteen values.
    block().failInstruction(5, {sim::RegisterPortBlock::Outcome::Kind::Error, 1, false});
    EXPECT_NE(commit().code, 0);
    EXPECT_TRUE(timer.isRunning()) << "settling is asked for also after a failure";

    // The port stays failed until it is reset. The reset helper also clears the log, so what
    // follows holds the retry alone, which starts again at coefficient 15 and does not resume at
    // 14.
    resetPort();
    ASSERT_EQ(commit().code, 0);
    // Select and load mode were written before the failure and are not written again.
    EXPECT_EQ(writesTo(p::kEqualization),
              join({loadOf(values), {{kMask, 2}, {kLoadMode, 0}, {kMask, 1}}}))
        << "all sixteen coefficients again";
}

} // namespace
