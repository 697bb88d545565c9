// The trigger controls over the simulated personality: each control's deploy checks (code, source
// and line, the earlier record kept on a refusal), the register writes of its commit as the
// register port carried them out, the commit shortcut and the common trigger's strobes and status.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "source/zqheronk/wqfpga/triggerPrimitives/AbSequenceTriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/AnalogComparatorControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/CommonTriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/DataTriggerConfigControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/DataTriggerEventControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/EdgeTriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/LevelTriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/PulseWidthTriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/TimeQualifyTriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/WindowTriggerControl.h"
#include "triggerFixture.h"

namespace {

using nZQVELDS100::tStatus;
using nZQVELDS100::tStatusLong;
using namespace zqheronk;
using namespace zqheronktypes;
namespace p = sim::profiles;

constexpr uint64_t kRefused = 0; // a case's line when the record is accepted

// Compares the whole object, reserved bytes and any padding included, so a control must hand back
// the unused tail exactly as it was deployed.
template <typename tSettings> bool sameBytes(const tSettings& a, const tSettings& b)
{
    return std::memcmp(&a, &b, sizeof(tSettings)) == 0;
}

// The line doubles as the expected outcome: 0 means accepted, and any other value is the source
// line at which the control must refuse the record.
template <typename tSettings> struct Check {
    const char* name;
    tSettings record;
    uint64_t line; // 0: accepted
};

// Each case is deployed over an accepted earlier record and committed: a refused one reports
// -52005 at its line and the commit programs the earlier record; an accepted one is committed.
template <typename tControl, typename tSettings>
void expectChecks(tControl& control, const tSettings& earlier,
                  const std::vector<Check<tSettings>>& cases)
{
    for (const Check<tSettings>& check : cases) {
        SCOPED_TRACE(check.name);
        tStatus setUp;
        // Deployed anew for each case, because an accepted case leaves its own record in the
        // control and the next refusal must have a known record to fall back on.
        control.deploySettings(earlier, setUp);
        ASSERT_EQ(setUp.code, 0);

        tStatusLong validated;
        // Validation must reach the same verdict as the deploy that follows, at the same line. It
        // runs first, so it cannot merely echo what the deploy left behind.
        EXPECT_EQ(control.validateSettings(check.record, validated), check.line == 0);
        tStatusLong status;
        control.deploySettings(check.record, status);
        if (check.line == 0) {
            EXPECT_EQ(status.code, 0);
            EXPECT_EQ(validated.code, 0);
        } else {
            EXPECT_EQ(status.code, nZQVELD000::kStatusInvalidArgument);
            EXPECT_STREQ(status.file, tControl::kSourceFile);
            EXPECT_EQ(status.line, check.line);
            EXPECT_EQ(validated.line, check.line) << "validate-only";
        }

        // The commit gets a status of its own, since the one above holds the refusal's error in a
        // refused case.
        tStatus committed;
        control.commit(false, committed);
        // Reads back the record of the last commit. For a refused mode 3, say, this must be the
        // earlier record, which shows that the refusal left the deployed one untouched.
        tSettings programmed = control.readSettings(committed);
        EXPECT_EQ(committed.code, 0);
        EXPECT_TRUE(sameBytes(programmed, check.line == 0 ? check.record : earlier))
            << "what the commit programmed";
    }
}

class TriggerControlsTest : public TriggerTest {
protected:
    void SetUp() override
    {
        TriggerTest::SetUp();
        tStatus status;
        // Builds the engine that the accessors below dereference through engine_; if this fails,
        // the ASSERT stops the test before its body runs.
        engine(status);
        ASSERT_EQ(status.code, 0);
    }
    // Asks the engine on each call, yet tests deploy through one call and commit through the next.
    // They rely on getting the same control back, with its deployed record still in place.
    CommonTriggerControl& common()
    {
        tStatus status;
        return *engine_->getCommonTriggerControl(status);
    }
    AbSequenceTriggerControl& abSequence()
    {
        tStatus status;
        return *engine_->getAbSequenceTriggerControl(status);
    }
    DataTriggerEventControl& eventA()
    {
        tStatus status;
        return *engine_->getEventAControl(status);
    }
    // The writes since the log was cleared, every one of which must have gone to this component
    // (of EventA, for a trigger type).
    Writes onlyWritesTo(uint16_t uid)
    {
        Writes result;
        // A write to a wrong component or event fails the test but is still added to the result,
        // so the comparison in the caller shows it too. The order of the writes is kept.
        for (const ComponentWrite& write : componentWrites()) {
            EXPECT_EQ(write.uid, uid) << "a write to another component";
            EXPECT_EQ(write.event, 0) << "a write to another event";
            result.emplace_back(write.index, write.data);
        }
        return result;
    }
};

// The record of the common trigger's example: basic triggers {2,1}, {1,0}, {0,1}, selector 3,
// flag 1, bytes 40 to 43 set, non-zero words elsewhere.
CommonTriggerSettings exampleCommon()
{
    // Starts from all zeros, so the reserved tail is zero too and the later byte comparison is
    // well defined.
    CommonTriggerSettings settings{};
    settings.value0 = 0x1122334455667788;
    settings.value1 = 0x8877665544332211;
    settings.value2 = 0x00ABCDEF01234567;
    settings.value3 = 0xCAFEF00D;
    settings.value4 = 0x0BADBEEF;
    settings.basic[0] = {2, 1};
    settings.basic[1] = {1, 0};
    settings.basic[2] = {0, 1};
    settings.selector = 3;
    settings.selectorFlag = 1;
    settings.flagA = settings.flagB = settings.flagC = settings.flagD = 1;
    return settings;
}

TEST_F(TriggerControlsTest, TheCommonTriggerExampleWritesItsRegistersInOrderThenNothing)
{
    CommonTriggerSettings settings = exampleCommon();
    tStatus status;
    common().deploySettings(settings, status);
    common().commit(false, status);
    ASSERT_EQ(status.code, 0);
    // A basic trigger packs its mode in the low bits and its enable at bit 4: {2, 1} gives 0x12,
    // {1, 0} gives 0x1 and {0, 1} gives 0x10. Register 3 becomes 0x30103: selector 3, the selector
    // flag at bit 8 and two of the flag bytes at bits 16 and 17. The other two flag bytes make up
    // the 0x3 in register 10. Register 4 joins two 32-bit values, value4 on top:
    // 0x0BADBEEFCAFEF00D.
    EXPECT_EQ(onlyWritesTo(p::kCommonTrigger), (Writes{{0, 0x12},
                                                       {1, 0x1},
                                                       {2, 0x10},
                                                       {3, 3 | 1u << 8 | 1u << 16 | 1u << 17},
                                                       {4, uint64_t{0x0BADBEEF} << 32 | 0xCAFEF00D},
                                                       {5, 0x1122334455667788},
                                                       {6, 0x8877665544332211},
                                                       {7, 0x00ABCDEF01234567},
                                                       {10, 0x3}}));
    CommonTriggerSettings committed = common().readSettings(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(sameBytes(committed, settings));

    // Forcing makes no difference to an unchanged record: the registers already hold its values,
    // so neither commit issues a single instruction.
    for (bool force : {false, true}) {
        SCOPED_TRACE(force ? "forced" : "not forced");
        block().clearInstructions();
        common().commit(force, status);
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(instructionCount(), 0u) << "an unchanged commit reaches the hardware";
    }
}

TEST_F(TriggerControlsTest, CommonTriggerFlagBytesAreBitsAndTheWidestValueIsWrittenWhole)
{
    CommonTriggerSettings settings{};
    // Any non-zero byte counts as a set flag. Copied as it stands, a 7 would spill into the
    // neighbouring bits; reduced to one bit each, the four bytes give 0x30000 in register 3 and
    // 0x3 in register 10.
    settings.flagA = settings.flagB = settings.flagC = settings.flagD = 7;
    // This is 2^56 - 1, the largest value that the deploy check accepts for this field.
    settings.value2 = 0xFFFFFFFFFFFFFF;
    tStatus status;
    common().deploySettings(settings, status);
    common().commit(false, status);
    ASSERT_EQ(status.code, 0);
    // Just three writes: the other registers would get 0, which they already hold, so they are
    // skipped.
    EXPECT_EQ(onlyWritesTo(p::kCommonTrigger),
              (Writes{{3, 1u << 16 | 1u << 17}, {7, 0xFFFFFFFFFFFFFF}, {10, 0x3}}));
}

TEST_F(TriggerControlsTest, CommonTriggerShortcutIgnoresTheUnusedTail)
{
    CommonTriggerSettings settings = exampleCommon();
    tStatus status;
    common().deploySettings(settings, status);
    common().commit(false, status);
    block().clearInstructions();

    // The tail reaches no register, and a change to it alone must not cause any traffic.
    settings.reserved[0] = 0x5A;
    settings.reserved[3] = 0xA5;
    common().deploySettings(settings, status);
    common().commit(false, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(instructionCount(), 0u);
}

TEST_F(TriggerControlsTest, CommonTriggerChecks)
{
    // Starts from a zero record and applies one change, so each case breaks only the rules it
    // names.
    auto with = [](auto change) {
        CommonTriggerSettings settings{};
        change(settings);
        return settings;
    };
    using S = CommonTriggerSettings&;
    // The same check serves all three basic triggers, so a bad mode reports 218 whichever trigger
    // has it. The enables and the selector flag share one as well, hence 241 for both.
    expectChecks<CommonTriggerControl, CommonTriggerSettings>(
        common(), exampleCommon(),
        {
            {"mode 3 in trigger 0", with([](S s) { s.basic[0].mode = 3; }), 218},
            {"enable 2 in trigger 0", with([](S s) { s.basic[0].enable = 2; }), 241},
            {"mode 3 in trigger 1", with([](S s) { s.basic[1].mode = 3; }), 218},
            {"enable 2 in trigger 2", with([](S s) { s.basic[2].enable = 2; }), 241},
            {"mode 0xFF in trigger 2", with([](S s) { s.basic[2].mode = 0xFF; }), 218},
            {"selector 4", with([](S s) { s.selector = 4; }), 268},
            {"selector flag 2", with([](S s) { s.selectorFlag = 2; }), 241},
            {"2^56 at offset 16", with([](S s) { s.value2 = uint64_t{1} << 56; }), 176},
            {"all ones at offset 16", with([](S s) { s.value2 = ~uint64_t{0}; }), 176},
            {"a bad mode decides before a bad selector", with([](S s) {
                 // Three faults at once, each with its own line: 218 for the mode, 268 for the
                 // selector and 176 for the value. The reported 218 fixes the mode as the first to
                 // be checked.
                 s.basic[1].mode = 3;
                 s.selector = 9;
                 s.value2 = ~uint64_t{0};
             }),
             218},
            {"a bad selector decides before a bad value", with([](S s) {
                 // With valid modes the selector is next in line, so 268 wins over 176. Together
                 // with the case above this fixes the full order: mode, selector, value.
                 s.selector = 4;
                 s.value2 = ~uint64_t{0};
             }),
             268},
            {"every limit reached", with([](S s) {
                 // The accepted maxima together: mode 2, enable 1, selector 3, flag 1 and 2^56 -
                 // 1. The first two values and the flag bytes have no limit, so they are filled
                 // with ones.
                 for (BasicTriggerSettings& basic : s.basic) {
                     basic = {2, 1};
                 }
                 s.selector = 3;
                 s.selectorFlag = 1;
                 s.value2 = 0xFFFFFFFFFFFFFF;
                 s.value0 = s.value1 = ~uint64_t{0};
                 s.flagA = s.flagB = s.flagC = s.flagD = 0xFF;
             }),
             kRefused},
        });
}

TEST_F(TriggerControlsTest, SoftwareTriggersWriteTheirBitOnEveryCall)
{
    tStatus status;
    common().sendSoftwareTrigger2(status);
    // The second call must write again although the value is the same, since each write is a
    // trigger of its own.
    common().sendSoftwareTrigger2(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(onlyWritesTo(p::kCommonTrigger), (Writes{{9, 0x4}, {9, 0x4}}));

    block().clearInstructions();
    common().sendSoftwareTrigger0(status);
    common().sendSoftwareTrigger1(status);
    common().sendSoftwareTrigger3(status);
    // Trigger n writes bit n of register 9: 0, 1 and 3 give 0x1, 0x2 and 0x8. The bits are not
    // gathered up; each write carries only its own.
    EXPECT_EQ(onlyWritesTo(p::kCommonTrigger), (Writes{{9, 0x1}, {9, 0x2}, {9, 0x8}}));

    block().clearInstructions();
    tStatus failed;
    // A status that already holds an error turns the call into a no-op: nothing is written, and
    // the earlier code is kept for the caller.
    failed.code = nZQVELD000::kStatusTimeout;
    common().sendSoftwareTrigger1(failed);
    EXPECT_EQ(failed.code, nZQVELD000::kStatusTimeout);
    EXPECT_EQ(instructionCount(), 0u);
}

TEST_F(TriggerControlsTest, AutoTriggeredStatusIsBitZeroOfTheStatusRegister)
{
    // All ones and then all but bit 0 show that the other 31 bits have no influence on the result.
    setRegister(p::kCommonTrigger, 8, 0xFFFFFFFF);
    tStatus status;
    EXPECT_EQ(common().readAutoTriggeredStatus(status), 1);
    setRegister(p::kCommonTrigger, 8, 0xFFFFFFFE);
    EXPECT_EQ(common().readAutoTriggeredStatus(status), 0);
    EXPECT_EQ(status.code, 0);

    // A failed read gives the previous shadow's bit with the error.
    setRegister(p::kCommonTrigger, 8, 1);
    EXPECT_EQ(common().readAutoTriggeredStatus(status), 1);
    // The register now says 0 while the last successful read saw 1. The 1 expected after the
    // failure can therefore come only from the remembered value.
    setRegister(p::kCommonTrigger, 8, 0);
    failNextInstruction();
    tStatus failedRead;
    EXPECT_EQ(common().readAutoTriggeredStatus(failedRead), 1);
    EXPECT_TRUE(failedRead.isFatal());

    block().clearInstructions();
    tStatus failed;
    failed.code = nZQVELD000::kStatusTimeout;
    // Unlike a read that fails, a call entered with an error returns 0 and not the remembered bit,
    // and it does not touch the port.
    EXPECT_EQ(common().readAutoTriggeredStatus(failed), 0);
    EXPECT_EQ(instructionCount(), 0u);
}

TEST_F(TriggerControlsTest, AFailedWriteLeavesTheCopyInvalidAndTheNextCommitWritesAgain)
{
    CommonTriggerSettings settings = exampleCommon();
    tStatus status;
    common().deploySettings(settings, status);
    // The third instruction of the commit is the write of register 2, since the example writes
    // registers 0, 1 and 2 in that order.
    block().failInstruction(3, {sim::RegisterPortBlock::Outcome::Kind::Error, 1, false});
    common().commit(false, status);
    EXPECT_TRUE(status.isFatal());
    tStatus read;
    // Registers 0 and 1 did change, but a partly written record does not count as committed, so
    // there is nothing valid to read back.
    common().readSettings(read);
    EXPECT_EQ(read.code, nZQVELD000::kStatusNotCommitted);

    // Registers 0 and 1 took their values; register 2 stayed dirty, so once the port is reset
    // (its failures are sticky) the retry starts there.
    resetPort();
    tStatus retry;
    // The record is not deployed again: the failed commit left it in place, and a plain commit
    // without force is enough to finish the job.
    common().commit(false, retry);
    EXPECT_EQ(retry.code, 0);
    Writes writes = onlyWritesTo(p::kCommonTrigger);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front(), (std::pair<uint64_t, uint64_t>{2, 0x10}));
    // The example takes nine writes; two of them went through before the failure, which leaves
    // registers 2 to 7 and 10.
    EXPECT_EQ(writes.size(), 7u);
    tStatus valid;
    common().readSettings(valid);
    EXPECT_EQ(valid.code, 0);
}

TEST_F(TriggerControlsTest, AbSequenceWritesItsEnableFirst)
{
    AbSequenceTriggerSettings settings{};
    // Each value is the largest that its check accepts: 2^36 - 2, 2^36 - 1 and 2^28 - 2. They must
    // arrive uncut in registers 1 to 3.
    settings.value0 = 0xFFFFFFFFE;
    settings.value1 = 0xFFFFFFFFF;
    settings.value2 = 0xFFFFFFE;
    // Any non-zero enable is accepted and written as 1, so the 5 shows up as 1 in register 0.
    settings.enable = 5;
    tStatus status;
    abSequence().deploySettings(settings, status);
    abSequence().commit(false, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(onlyWritesTo(p::kAbSequenceTrigger),
              (Writes{{0, 1}, {1, 0xFFFFFFFFE}, {2, 0xFFFFFFFFF}, {3, 0xFFFFFFE}}));

    block().clearInstructions();
    // Neither a forced commit of the same record nor a change confined to the reserved tail may
    // cause a write.
    abSequence().commit(true, status);
    settings.reserved[1] = 9;
    abSequence().deploySettings(settings, status);
    abSequence().commit(false, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(instructionCount(), 0u);
}

TEST_F(TriggerControlsTest, AbSequenceChecks)
{
    auto record = [](uint64_t value0, uint64_t value1, uint32_t value2, uint8_t enable) {
        AbSequenceTriggerSettings settings{};
        settings.value0 = value0;
        settings.value1 = value1;
        settings.value2 = value2;
        settings.enable = enable;
        return settings;
    };
    // The limits differ between fields: 0xFFFFFFFFF is refused as the first value but is the
    // largest allowed second one. The values are checked in field order, and the enable is not
    // restricted.
    expectChecks<AbSequenceTriggerControl, AbSequenceTriggerSettings>(
        abSequence(), record(1, 2, 3, 1),
        {
            {"0xFFFFFFFFF at offset 0", record(0xFFFFFFFFF, 0, 0, 0), 103},
            {"0x1000000000 at offset 8", record(0, 0x1000000000, 0, 0), 111},
            {"0xFFFFFFF at offset 16", record(0, 0, 0xFFFFFFF, 0), 119},
            {"the first value decides", record(0xFFFFFFFFF, 0x1000000000, 0xFFFFFFF, 0), 103},
            {"the second value decides before the third", record(0, ~uint64_t{0}, 0xFFFFFFFF, 0),
             111},
            {"0xFFFFFFFFF at offset 8, the limits below",
             record(0xFFFFFFFFE, 0xFFFFFFFFF, 0xFFFFFFE, 0xFF), kRefused},
        });
}

// ---- The trigger type controls of one event

TEST_F(TriggerControlsTest, DataTriggerConfigChecks)
{
    tStatus status;
    // Types run from 0 to 6 and the flag is 0 or 1, while the last two bytes take any value. The
    // type is checked first although its line, 148, comes after the flag's 115.
    expectChecks<DataTriggerConfigControl, DataTriggerConfigSettings>(
        *eventA().getDataTriggerConfigControl(status), {1, 1, 2, 3},
        {
            {"type 7", {7, 0, 0, 0}, 148},
            {"flag 2", {0, 2, 0, 0}, 115},
            {"the type decides", {0xFF, 0xFF, 0, 0}, 148},
            {"type 6, flag 1, any values", {6, 1, 0xFF, 0xFF}, kRefused},
        });
}

TEST_F(TriggerControlsTest, EdgeTriggerChecks)
{
    tStatus status;
    // The earlier mode 1 differs from the accepted mode 2, so the readback tells which of the two
    // was programmed. Modes 0 to 2 are allowed, as for the window and pulse width triggers below,
    // each of which reports its own line.
    expectChecks<EdgeTriggerControl, EdgeTriggerSettings>(
        *eventA().getEdgeTriggerControl(status), {1},
        {{"mode 3", {3}, 109}, {"mode 0xFF", {0xFF}, 109}, {"mode 2", {2}, kRefused}});
}

TEST_F(TriggerControlsTest, WindowTriggerChecks)
{
    tStatus status;
    expectChecks<WindowTriggerControl, WindowTriggerSettings>(
        *eventA().getWindowTriggerControl(status), {1},
        {{"mode 3", {3}, 110}, {"mode 2", {2}, kRefused}});
}

TEST_F(TriggerControlsTest, PulseWidthTriggerChecks)
{
    tStatus status;
    expectChecks<PulseWidthTriggerControl, PulseWidthTriggerSettings>(
        *eventA().getPulseWidthTriggerControl(status), {1},
        {{"mode 3", {3}, 112}, {"mode 2", {2}, kRefused}});
}

TEST_F(TriggerControlsTest, LevelTriggerChecks)
{
    tStatus status;
    // A level is only 0 or 1, so 2 is already refused here, where the mode fields of the other
    // types still allow it.
    expectChecks<LevelTriggerControl, LevelTriggerSettings>(
        *eventA().getLevelTriggerControl(status), {0},
        {{"level 2", {2}, 109}, {"level 1", {1}, kRefused}});
}

TEST_F(TriggerControlsTest, AnalogComparatorChecks)
{
    tStatus status;
    expectChecks<AnalogComparatorControl, AnalogComparatorSettings>(
        *eventA().getAnalogComparatorControl(status), {1, 2},
        {
            {"first 0x40000", {0x40000, 0}, 96},
            {"second 0x40000", {0, 0x40000}, 104},
            {"the first decides", {0xFFFFFFFF, 0xFFFFFFFF}, 96},
            {"both 0x3FFFF", {0x3FFFF, 0x3FFFF}, kRefused},
        });
}

TEST_F(TriggerControlsTest, TimeQualifyTriggerChecks)
{
    auto record = [](uint8_t mode, uint64_t first, uint64_t second) {
        TimeQualifyTriggerSettings settings{};
        settings.mode = mode;
        settings.first = first;
        settings.second = second;
        return settings;
    };
    TimeQualifyTriggerSettings tail = record(4, 0xFFFFFFFFF, 0xFFFFFFFFF);
    // Fills the unused bytes with a pattern to show that they are not checked. The accepted case
    // also has to read them back unchanged, because the comparison covers the whole record.
    std::memset(tail.reserved, 0xEE, sizeof(tail.reserved));
    tStatus status;
    // Modes go up to 4 and both values up to 2^36 - 1. The first case breaks two rules and reports
    // the mode's line, so the mode is checked before the values.
    expectChecks<TimeQualifyTriggerControl, TimeQualifyTriggerSettings>(
        *eventA().getTimeQualifyTriggerControl(status), record(1, 2, 3),
        {
            {"mode 5 decides before a first value of 2^36", record(5, uint64_t{1} << 36, 0), 144},
            {"first 2^36", record(0, uint64_t{1} << 36, 0), 107},
            {"second 2^36", record(0, 0, uint64_t{1} << 36), 115},
            {"mode 4, both 0xFFFFFFFFF, any tail", tail, kRefused},
        });
}

TEST_F(TriggerControlsTest, DataTriggerConfigWritesTheTypeThenOneOptionsWord)
{
    tStatus status;
    DataTriggerConfigControl& control = *eventA().getDataTriggerConfigControl(status);
    control.deploySettings({6, 1, 0xAB, 0xCD}, status);
    control.commit(false, status);
    ASSERT_EQ(status.code, 0);
    // The flag takes bit 0, the third setting bits 8:1 and the fourth bits 16:9. Here 1, 0x156 and
    // 0x19A00 combine to 0x19B57 in a single write.
    EXPECT_EQ(onlyWritesTo(p::kTriggerEvent), (Writes{{0, 6}, {1, 1 | 0xAB << 1 | 0xCD << 9}}));
}

TEST_F(TriggerControlsTest, AnalogComparatorWritesBothValuesInOneWideWrite)
{
    tStatus status;
    AnalogComparatorControl& control = *eventA().getAnalogComparatorControl(status);
    control.deploySettings({0x3FFFF, 1}, status);
    control.commit(false, status);
    ASSERT_EQ(status.code, 0);
    // The first value fills bits 17:0 and the second starts at bit 18, so the pair {0x3FFFF, 1} is
    // written as 0x7FFFF.
    EXPECT_EQ(onlyWritesTo(p::kAnalogComparator), (Writes{{0, 0x3FFFF | 1u << 18}}));

    block().clearInstructions();
    // Only the second value changes, but both share the register, so all 36 bits go out again in
    // one write and the hardware does not see a half-updated pair.
    control.deploySettings({0x3FFFF, 0x3FFFF}, status);
    control.commit(false, status);
    EXPECT_EQ(onlyWritesTo(p::kAnalogComparator), (Writes{{0, 0xFFFFFFFFF}}))
        << "bits 35:18 carry the second value";
}

TEST_F(TriggerControlsTest, TimeQualifyWritesModeAndBothValuesAndCommitsAChangedTailSilently)
{
    tStatus status;
    TimeQualifyTriggerControl& control = *eventA().getTimeQualifyTriggerControl(status);
    TimeQualifyTriggerSettings settings{};
    settings.mode = 4;
    settings.first = settings.second = 0xFFFFFFFFF;
    control.deploySettings(settings, status);
    control.commit(false, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(onlyWritesTo(p::kTimeQualifyTrigger),
              (Writes{{0, 4}, {1, 0xFFFFFFFFF}, {2, 0xFFFFFFFFF}}));

    // The tail takes part in the shortcut: the commit runs, writes nothing, and keeps it.
    block().clearInstructions();
    settings.reserved[6] = 0x77;
    control.deploySettings(settings, status);
    control.commit(false, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(instructionCount(), 0u);
    // The new tail byte can be read back although nothing was written, which shows that the commit
    // ran and stored the record.
    EXPECT_EQ(control.readSettings(status).reserved[6], 0x77);
}

TEST_F(TriggerControlsTest, ModeCodesReachTheRegisterOnlyWhenTheyChange)
{
    tStatus status;
    EdgeTriggerControl& edge = *eventA().getEdgeTriggerControl(status);
    // Zero is what the register's shadow already holds, so even the very first commit of this
    // control has nothing to write.
    edge.deploySettings({0}, status);
    edge.commit(false, status);
    EXPECT_EQ(instructionCount(), 0u) << "mode 0 over a zero shadow";
    edge.deploySettings({1}, status);
    edge.commit(false, status);
    edge.commit(false, status);
    // Three commits of mode 1, the last one forced, lead to one write: force does not rewrite a
    // register whose value is unchanged.
    edge.commit(true, status);
    EXPECT_EQ(onlyWritesTo(p::kEdgeTrigger), (Writes{{0, 1}}));

    block().clearInstructions();
    eventA().getWindowTriggerControl(status)->deploySettings({2}, status);
    eventA().getPulseWidthTriggerControl(status)->deploySettings({1}, status);
    eventA().getLevelTriggerControl(status)->deploySettings({1}, status);
    // One commit on the event carries out the records deployed on its separate controls, in the
    // order window, pulse width, level. The edge trigger still holds its committed mode 1 and adds
    // no write.
    eventA().commit(false, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(componentWrites(), (std::vector<ComponentWrite>{{p::kWindowTrigger, 0, 0, 2},
                                                              {p::kPulseWidthTrigger, 0, 0, 1},
                                                              {p::kLevelTrigger, 0, 0, 1}}));
}

} // namespace
