// The multi-record acquisition component over its simulated block: the capabilities and the
// defaults derived from them, the group commits as batches, commands, status bits and record
// requests.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../kit/kitTestHelpers.h"
#include "mapFixture.h"
#include "personality/commandComponents.h"
#include "zqpardacq/CommandControl.h"

namespace {

using nZQVELDS100::tStatus;
using zqpardacq::CommandControl;
namespace uid = sim::profiles;

// Error codes are written as 32-bit patterns but compared as signed 64-bit values. The cast to
// int32_t makes the pattern negative and the return type sign-extends it, so 0xBFFA811D becomes
// -1074101987. Without the cast the pattern would stay positive and match no negative status.
constexpr int64_t code(uint32_t pattern)
{
    return static_cast<int32_t>(pattern);
}

// Tests run in a fixed order: change the simulated component first (reload or setValue), then
// build the control, then clear the block's instruction log, act, and compare the log through
// seen() and acknowledged(). Construction reads registers, so a change made after build comes too
// late for the traits, and a log that isn't cleared still holds the construction reads.
class MultiRecordTest : public PersonalityMapTest {
protected:
    // The control is built from the fixture's context and port, so it is destroyed before the base
    // class takes the map down.
    void TearDown() override
    {
        control.reset();
        PersonalityMapTest::TearDown();
    }
    // Edits the version and the oldest version in the profile node and loads the map again. The
    // control goes first because it was built on the context of the map being replaced. A test has
    // to call build afterwards, as control is null when this returns.
    void reload(uint16_t version, uint16_t oldest)
    {
        control.reset();
        reloadWith(uid::kMultiRecordAcquisition, [&](sim::image::ProfileNode& node) {
            node.version = version;
            node.oldest = oldest;
        });
    }
    sim::MultiRecordAcquisition& unit()
    {
        return static_cast<sim::MultiRecordAcquisition&>(component(uid::kMultiRecordAcquisition));
    }
    // Each call replaces the control with a newly constructed one, whose outcome lands in status.
    // A limit of 0 means that the software sets no memory limit.
    void build(tStatus& status, uint64_t limit = 0)
    {
        control = std::make_unique<CommandControl>(*contextOf(uid::kMultiRecordAcquisition), port(),
                                                   status, limit);
    }
    // Lists the register accesses of this component in order, each as {is a read, register index,
    // value}. So {true, 40, 0x1234} is a read of register 40 and {false, 13, 1} is a write of 1 to
    // register 13.
    std::vector<Touch> seen() { return touches(contextOf(uid::kMultiRecordAcquisition)); }
    // Gives one entry per logged instruction, reads included, in the order of the log. Unlike
    // seen(), it does not filter by component, so the two line up only while this component alone
    // is accessed.
    std::vector<bool> acknowledged()
    {
        std::vector<bool> result;
        for (const auto& instruction : block().instructions()) {
            result.push_back(instruction.acknowledged);
        }
        return result;
    }

    // Null until build has run, and null again after reload.
    std::unique_ptr<CommandControl> control;
};

TEST_F(MultiRecordTest, ConstructionReadsTheCapabilitiesAndDerivesTheDefaults)
{
    tStatus status;
    build(status);
    ASSERT_EQ(status.code, 0);
    // The order of the reads is checked as well as the set, with register 44 last. The version
    // test below relies on that position.
    EXPECT_EQ(indices(seen(), true),
              (std::vector<uint64_t>{27, 28, 33, 23, 24, 26, 39, 40, 32, 22, 21, 37, 44}));
    EXPECT_TRUE(control->traitsValid());
    EXPECT_FALSE(control->isLegacy());

    block().clearInstructions();
    zqpardacq::Traits traits;
    // The fill pattern exposes any byte among the compared 61 that getTraits leaves unwritten,
    // including the gap at 28 to 31, which has to come back as zero.
    std::memset(&traits, 0xEE, sizeof traits);
    control->getTraits(traits, status, false);
    EXPECT_TRUE(seen().empty()) << "valid traits are not read again";
    uint8_t expected[61] = {};
    // Seven words fill bytes 0 to 27. The fourth is a derived byte count and not a register value,
    // which is why the register numbers in the list are interrupted.
    const uint32_t head[7] = {8, 1, 1, 1, 1, 16, 1}; // 27, 28, 33, bytes, 23, 24, 26
    std::memcpy(expected, head, sizeof head);
    const uint32_t at32[2] = {1, 4}; // 32, 22
    std::memcpy(expected + 32, at32, sizeof at32);
    const uint64_t memory = 0x40000000;
    std::memcpy(expected + 40, &memory, 8);
    // The product is register 23 times register 26, here 1 x 1. It is derived by the control, so
    // no register read stands behind it.
    const uint32_t at48[2] = {1, 1}; // 37, product
    std::memcpy(expected + 48, at48, sizeof at48);
    const uint8_t tail[5] = {1, 1, 1, 1, 1};
    std::memcpy(expected + 56, tail, sizeof tail);
    // The comparison covers 61 bytes, up to the end of the five single-byte values at 56. Whatever
    // follows them in the struct is not checked.
    EXPECT_EQ(std::memcmp(&traits, expected, 61), 0);

    const zqpardacq::Settings& pending = control->pendingSettings();
    EXPECT_EQ(pending.acquisition.word0, 1u);
    // With 0x40000000 of memory and 4 from register 22, the value is 2^30 x 8 / 4 = 2^31. It no
    // longer fits a signed 32-bit integer, hence the 64-bit shift.
    EXPECT_EQ(pending.acquisition.word8, uint64_t{1} << 31) << "memory x 8 / positions";
    EXPECT_EQ(pending.acquisition.word16, 1u);
    EXPECT_TRUE(pending.acquisition.flag24);
    EXPECT_TRUE(pending.acquisition.flag25);
    EXPECT_FALSE(pending.acquisition.flag26);
    EXPECT_EQ(pending.record.word40, 1000u);
    // 1000 is 62 x 16 + 8, where 16 is the alignment from register 24, so the remainder is 8.
    EXPECT_EQ(pending.record.word48, 8u) << "(1 x 1000) mod 16";
    EXPECT_EQ(pending.memoryReadGrantTime, 100u);
    EXPECT_EQ(pending.memoryWriteGrantTime, 100u);
}

// A nonzero code means that construction is refused. The test then returns early and leaves legacy
// and atLeast3 unchecked.
struct ConstructionCase {
    const char* name;
    uint16_t version;
    uint16_t oldest;
    int64_t code;
    bool legacy;
    uint8_t atLeast3;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the struct. Failures then show the case name instead of a dump of raw bytes.
void PrintTo(const ConstructionCase& c, std::ostream* out)
{
    *out << c.name;
}

// The rows mark the boundaries: version 1 is refused and 2 is accepted, versions below 4 are
// legacy, and version 6 is refused because its oldest supported version is 5, although 6 itself is
// above the minimum.
const ConstructionCase kConstructionCases[] = {
    {"Version4", 4, 2, 0, false, 1},
    {"Version3IsLegacy", 3, 0, 0, true, 1},
    {"Version2IsLegacyBelow3", 2, 0, 0, true, 0},
    {"Version1IsTooOld", 1, 0, code(0xBFFA811D), false, 0},
    {"ComponentNeedsNewerSoftware", 6, 5, code(0xBFFA811E), false, 0},
};

class MultiRecordConstructionTest : public MultiRecordTest,
                                    public testing::WithParamInterface<ConstructionCase> {};

TEST_P(MultiRecordConstructionTest, TheVersionDecidesWhatIsReadAndWritten)
{
    const ConstructionCase& c = GetParam();
    reload(c.version, c.oldest);
    tStatus status;
    build(status);
    EXPECT_EQ(status.code, c.code);
    if (c.code != 0) {
        // The version check comes before the first capability read, so a refused component sees no
        // register access at all.
        EXPECT_TRUE(block().instructions().empty());
        return;
    }
    EXPECT_EQ(control->isLegacy(), c.legacy);
    std::vector<uint64_t> reads = indices(seen(), true);
    // Looking at the last read is enough because register 44 closes the sequence. back() needs a
    // non-empty list, which holds here because a successful construction has read the
    // capabilities.
    EXPECT_EQ(reads.back() == 44, !c.legacy) << "register 44 only from version 4";
    zqpardacq::Traits traits;
    control->getTraits(traits, status, false);
    EXPECT_EQ(traits.versionAtLeast3, c.atLeast3);
    if (c.legacy) {
        for (uint8_t flag : traits.flags) {
            EXPECT_EQ(flag, 1u);
        }
    }

    // After construction every group is written once: 17 instructions, 19 with the legacy
    // widths, and only the last one (the priority arbiter) waits.
    block().clearInstructions();
    control->commit(status, false);
    EXPECT_EQ(status.code, 0);
    // The first nine writes are the acquisition group and the next three the record group. In
    // 0x25, flag24 true gives 0x4, flag25 true gives 0x1 and flag26 false gives 0x20. In 0x2A all
    // three immediate trigger flags are false.
    std::vector<Touch> expected = {
        {false, 25, 16},  {false, 3, 1},     {false, 4, uint64_t{1} << 31},
        {false, 7, 1},    {false, 9, 0x25},  {false, 8, 0},
        {false, 34, 1},   {false, 35, 1},    {false, 36, 1},
        {false, 6, 1000}, {false, 5, 0},     {false, 31, 8},
        {false, 2, 32},   {false, 38, 0x2A}, {false, 12, 100},
        {false, 11, 100}};
    // The two legacy width writes sit between the other groups and the arbiter. Appending them
    // here, before register 43 is added, keeps the arbiter last in both variants.
    if (c.legacy) {
        expected.push_back({false, 42, 32});
        expected.push_back({false, 41, 32});
    }
    expected.push_back({false, 43, 2});
    EXPECT_EQ(seen(), expected);
    // A single acknowledgement at the end covers the whole batch. An extra one in the middle would
    // fail here even though the written values were right.
    std::vector<bool> acks(expected.size(), false);
    acks.back() = true;
    EXPECT_EQ(acknowledged(), acks);
}

INSTANTIATE_TEST_SUITE_P(Versions, MultiRecordConstructionTest,
                         testing::ValuesIn(kConstructionCases),
                         [](const testing::TestParamInfo<ConstructionCase>& info) {
                             return std::string(info.param.name);
                         });

// The context of a different component must be turned down by the constructor itself. The control
// is a local object, so the fixture's pointer stays null.
TEST_F(MultiRecordTest, AnotherComponentIsRefused)
{
    tStatus status;
    CommandControl other(*contextOf(uid::kCalFpga), port(), status, 0);
    EXPECT_EQ(status.code, -52003);
}

// memory is compared only when code is 0. The row with a refused limit therefore carries a plain 0
// there.
struct LimitCase {
    const char* name;
    uint64_t limit;
    int64_t code;
    uint64_t memory;
    bool message;
};

void PrintTo(const LimitCase& c, std::ostream* out)
{
    *out << c.name;
}

const LimitCase kLimitCases[] = {
    {"NoLimit", 0, 0, 0x40000000, false},
    {"SmallerLimit", 0x20000000, 0, 0x20000000, false},
    {"LargerLimit", 0x80000000, -52003, 0, true},
};

class MemoryLimitTest : public MultiRecordTest, public testing::WithParamInterface<LimitCase> {};

// The hardware reports 0x40000000. A limit of 0x20000000 replaces it, while 0x80000000 is refused
// with a debug message and leaves the traits invalid.
TEST_P(MemoryLimitTest, TheSoftwareLimitMayOnlyShrinkTheMemory)
{
    const LimitCase& c = GetParam();
    tStatus status;
    build(status, c.limit);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(control->traitsValid(), c.code == 0);
    if (c.code == 0) {
        zqpardacq::Traits traits;
        control->getTraits(traits, status, false);
        EXPECT_EQ(traits.memorySize, c.memory);
    }
    // The list stays empty for the accepted limits, so the comparison also proves that those cases
    // log no debug message.
    std::vector<std::string> expected;
    if (c.message) {
        expected.push_back("zqpardacq_debug - software limited memory size is greater that the "
                           "hardware memory size");
    }
    EXPECT_EQ(kittest::debugMessages(), expected);
}

INSTANTIATE_TEST_SUITE_P(Limits, MemoryLimitTest, testing::ValuesIn(kLimitCases),
                         [](const testing::TestParamInfo<LimitCase>& info) {
                             return std::string(info.param.name);
                         });

// Each pair is a register index and the value put there before construction. Registers not named
// keep their simulated defaults, such as 1 in registers 23, 26 and 37 and 4 in register 22.
struct TraitsCase {
    const char* name;
    std::vector<std::pair<uint64_t, uint64_t>> registers;
    int64_t code;
};

void PrintTo(const TraitsCase& c, std::ostream* out)
{
    *out << c.name;
}

// Two codes are told apart. 0xBFFA9189 covers values that cannot be used in the arithmetic: 3 is
// no multiple of the product 2, and 0x10000 x 0x10000 is 2^32, which is 0 in 32 bits. 0xBFFA918A
// covers values that leave no usable default, such as a divisor of 1 below a product of 2.
const TraitsCase kTraitsCases[] = {
    {"AlignmentNotAPowerOfTwo", {{24, 12}}, code(0xBFFA9189)},
    {"AlignmentZero", {{24, 0}}, code(0xBFFA9189)},
    {"GranularityNotAMultipleOfTheProduct", {{23, 2}, {37, 3}}, code(0xBFFA9189)},
    {"NoPositionDivisor", {{22, 0}}, code(0xBFFA9189)},
    {"ProductWrapsToZero", {{23, 0x10000}, {26, 0x10000}}, code(0xBFFA9189)},
    {"NoRoomForTheDefaultRecord", {{21, 64}}, code(0xBFFA918A)},
    {"DivisorBelowTheProduct", {{22, 1}, {23, 2}, {37, 2}}, code(0xBFFA918A)},
};

class TraitsTest : public MultiRecordTest, public testing::WithParamInterface<TraitsCase> {};

TEST_P(TraitsTest, UnusableCapabilitiesAreRefusedAndNothingDividesByThem)
{
    const TraitsCase& c = GetParam();
    for (const auto& [index, value] : c.registers) {
        unit().setValue(index, value);
    }
    tStatus status;
    build(status);
    EXPECT_EQ(status.code, c.code);
    block().clearInstructions();
    // Neither the acquisition commit nor a record request may divide by what was refused.
    tStatus commit;
    // The commit is forced so that it cannot be skipped as unchanged. It gets a fresh status, as
    // does the request below, so a refusal has to come from the state of the control and not from
    // an error carried over from construction.
    control->commitAcquisitionSettings(commit, true);
    zqpardacq::RecordRequest request = {};
    request.length = 5;
    tStatus requested;
    control->requestRecord(request, requested);
    // For the other code the two calls above still run, but their results are left open. There the
    // test only requires that they return.
    if (c.code == code(0xBFFA9189)) {
        EXPECT_EQ(commit.code, code(0xBFFA9189));
        EXPECT_EQ(requested.code, code(0xBFFA9189));
        EXPECT_TRUE(block().instructions().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Capabilities, TraitsTest, testing::ValuesIn(kTraitsCases),
                         [](const testing::TestParamInfo<TraitsCase>& info) {
                             return std::string(info.param.name);
                         });

// The control compares pending settings with those last written. The first commit after
// construction sends all nine acquisition registers, the second sends none, and a forced commit
// sends them again.
TEST_F(MultiRecordTest, AGroupIsWrittenOnlyWhenItChangedOrIsForced)
{
    tStatus status;
    build(status);
    block().clearInstructions();
    control->commitAcquisitionSettings(status, false);
    EXPECT_EQ(seen().size(), 9u);
    block().clearInstructions();
    control->commitAcquisitionSettings(status, false);
    EXPECT_TRUE(seen().empty());
    zqpardacq::AcquisitionSettings padded = control->pendingSettings().acquisition;
    // Only the padding differs from the committed settings, so a comparison of the raw struct
    // bytes would wrongly see a change and write the group again.
    padded.padding27 = 0x5A;
    control->deployAcquisitionSettings(padded, status);
    control->commitAcquisitionSettings(status, false);
    EXPECT_TRUE(seen().empty()) << "the padding byte is no setting";
    control->commitAcquisitionSettings(status, true);
    EXPECT_EQ(seen().size(), 9u);
    // Committed on its own, the group acknowledges its last write. Inside a full commit the same
    // write goes unacknowledged, because only the arbiter at the very end waits.
    EXPECT_EQ(acknowledged().back(), true);
    EXPECT_EQ(status.code, 0);
}

// Every flag owns two neighbouring bits, the lower one sent for true and the upper one for false,
// so exactly one of them is set. For {true, false, false} the values are 0x26 and 0x29. They
// differ because in register 9 flag25 takes the lowest pair and flag24 the next, while register 38
// keeps the order of the flags.
TEST_F(MultiRecordTest, BooleansAreSentAsPairsOfBits)
{
    struct Case {
        bool flags[3];
        uint64_t reg9;
        uint64_t reg38;
    };
    const Case cases[] = {
        {{true, true, true}, 0x15, 0x15},
        {{false, false, false}, 0x2A, 0x2A},
        {{true, false, false}, 0x4 | 0x2 | 0x20, 0x1 | 0x8 | 0x20},
    };
    tStatus status;
    build(status);
    for (const Case& c : cases) {
        zqpardacq::AcquisitionSettings acquisition = control->pendingSettings().acquisition;
        acquisition.flag24 = c.flags[0];
        acquisition.flag25 = c.flags[1];
        acquisition.flag26 = c.flags[2];
        control->deployAcquisitionSettings(acquisition, status);
        control->deployImmediateTriggerSettings({c.flags[0], c.flags[1], c.flags[2]}, status);
        EXPECT_EQ(control->encodeAcquisitionFlags(), c.reg9);
        EXPECT_EQ(control->encodeImmediateTriggerFlags(), c.reg38);
        block().clearInstructions();
        control->commitAcquisitionSettings(status, true);
        control->commitImmediateTriggerSettings(status, true);
        std::vector<Touch> touched = seen();
        // Nine acquisition writes are followed by one immediate trigger write, which puts register
        // 9 at index 4 and register 38 at index 9.
        ASSERT_EQ(touched.size(), 10u);
        EXPECT_EQ(touched[4], (Touch{false, 9, c.reg9}));
        EXPECT_EQ(touched[9], (Touch{false, 38, c.reg38}));
    }
    EXPECT_EQ(status.code, 0);
}

// The fields carry distinct values, so a value sent to the wrong register shows up. With 4
// positions per word, position 10 is 2 x 4 + 2, and 5 positions from offset 2 reach into ceil((2 +
// 5) / 4) = 2 words, the value in register 14. The write to register 13 comes last, after all the
// parameters.
TEST_F(MultiRecordTest, ARecordRequestIsOneUnacknowledgedBatch)
{
    tStatus status;
    build(status);
    block().clearInstructions();
    zqpardacq::RecordRequest request = {};
    request.word0 = 0xA0;
    request.position = 10;
    request.length = 5;
    request.word3 = 0xA3;
    request.word4 = 0xA4;
    request.byte5 = 0xA5;
    request.word6 = 0xA6;
    control->requestRecord(request, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(seen(), (std::vector<Touch>{{false, 15, 0xA0},
                                          {false, 18, 2},
                                          {false, 14, 2},
                                          {false, 20, 2},
                                          {false, 19, 5},
                                          {false, 17, 0xA3},
                                          {false, 16, 0xA4},
                                          {false, 29, 0xA5},
                                          {false, 30, 0xA6},
                                          {false, 13, 1}}));
    EXPECT_EQ(acknowledged(), std::vector<bool>(10, false));

    // The word count does not wrap for the longest length.
    block().clearInstructions();
    // Adding the offset 2 to this length directly would wrap to 1 in 64 bits. The expected count
    // is ceil((2 + 2^64 - 1) / 4) = 2^62 + 1.
    request.length = UINT64_MAX;
    control->requestRecord(request, status);
    EXPECT_EQ(seen()[2], (Touch{false, 14, (uint64_t{1} << 62) + 1}));
}

// Version 2 is accepted at construction, so the restriction shows only when an enabled arbiter is
// committed. The commit then fails before any instruction is sent.
TEST_F(MultiRecordTest, AnEnabledPriorityArbiterNeedsVersion3)
{
    reload(2, 0);
    tStatus status;
    build(status);
    ASSERT_EQ(status.code, 0);
    control->deployPriorityArbiterSettings(true, status);
    block().clearInstructions();
    control->commitPriorityArbiterSettings(status, true);
    EXPECT_EQ(status.code, -52002);
    EXPECT_TRUE(block().instructions().empty());
}

TEST_F(MultiRecordTest, ResetRestoresTheDefaultsAfterAFailedCommand)
{
    tStatus status;
    build(status);
    zqpardacq::RecordSettings other = {};
    other.word40 = 7;
    control->deployRecordSettings(other, status);
    // The error pattern 0xFFFF0000 is -65536 as a signed 32-bit value, the code expected from the
    // reset below.
    block().failInstruction(1, {sim::RegisterPortBlock::Outcome::Kind::Error, 0xFFFF0000, false});
    tStatus reset;
    control->reset(reset);
    EXPECT_EQ(reset.code, -65536);
    // The result is neither the deployed 7 nor the default 1000. After a failed reset the pending
    // settings must not be taken as the defaults.
    EXPECT_EQ(control->pendingSettings().record.word40, 0u)
        << "the defaults ran on a failed port: zero settings";
    tStatus revived;
    // The port has to be reset before the control, and the second attempt uses a new status, so
    // that neither the failed port nor the old error stands in its way.
    port().reset(revived);
    tStatus again;
    control->reset(again);
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(control->pendingSettings().record.word40, 1000u);
}

TEST_F(MultiRecordTest, CommandsAndStatusBits)
{
    tStatus status;
    build(status);
    bool idle = false;
    EXPECT_TRUE(control->getAcquisitionStateMachineIdle(idle, status));
    block().clearInstructions();
    control->initiate(status);
    // initiate sends two instructions and waits for the second only.
    EXPECT_EQ(acknowledged(), (std::vector<bool>{false, true}));
    EXPECT_FALSE(control->getAcquisitionStateMachineIdle(idle, status));
    EXPECT_FALSE(idle);
    bool overflow = true;
    EXPECT_FALSE(control->checkWriteOverflow(overflow, status));
    unit().raiseWriteOverflow();
    EXPECT_TRUE(control->checkWriteOverflow(overflow, status));
    EXPECT_TRUE(overflow);
    control->abort(status);
    control->requestCurrentSampleNumber(status);
    control->reset(status);
    EXPECT_FALSE(control->checkWriteOverflow(overflow, status));
    // Four calls give five values, because initiate sends a batch of two. The order 16, 2, 4, 8, 1
    // is that of the calls: initiate, abort, the sample number request and reset.
    EXPECT_EQ(unit().commands(), (std::vector<uint64_t>{16, 2, 4, 8, 1}));
    EXPECT_EQ(status.code, 0);

    tStatus failed;
    failed.code = -52000;
    // Starting from true shows that the call clears its output when the status already holds an
    // error, so a caller never sees a stale overflow.
    overflow = true;
    EXPECT_FALSE(control->checkWriteOverflow(overflow, failed));
    EXPECT_FALSE(overflow);
}

// Asking for a refresh (the last argument of getTraits) normally overrides the cached traits, but
// on a committed component it touches just six registers. Those such as 21, 22 and 32, from which
// memory and position values come, are not read again.
TEST_F(MultiRecordTest, RefreshedTraitsOfACommittedComponentReReadOnlyTheFormats)
{
    tStatus status;
    build(status);
    control->deployPriorityArbiterSettings(true, status);
    control->commit(status, false);
    ASSERT_TRUE(control->isCommitted());
    block().clearInstructions();
    zqpardacq::Traits traits;
    control->getTraits(traits, status, true);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(indices(seen(), true), (std::vector<uint64_t>{23, 24, 26, 27, 28, 33}));
}

// The arbiter uses the same kind of bit pair as the other booleans, 0x1 for true and 0x2 for
// false, so 0 is not a valid encoding of disabled.
TEST_F(MultiRecordTest, ThePriorityArbiterIsOneWhenEnabledAndTwoWhenNot)
{
    tStatus status;
    build(status);
    EXPECT_EQ(control->encodePriorityArbiter(), 2u) << "the default is disabled";
    control->deployPriorityArbiterSettings(true, status);
    EXPECT_EQ(control->encodePriorityArbiter(), 1u);
    block().clearInstructions();
    control->commitPriorityArbiterSettings(status, true);
    EXPECT_EQ(seen(), (std::vector<Touch>{{false, 43, 1}}));
    EXPECT_EQ(status.code, 0);
}

TEST(MultiRecordEncodingTest, FlagsAndRounding)
{
    // The first argument is a base that is kept, and the five flags follow from bit 1 upwards. The
    // flags at bits 1, 3 and 5 give 0x2A, and the base adds 0x1 to make 0x2B.
    EXPECT_EQ(CommandControl::encodeFlags(0x1, true, false, true, false, true), 0x2Bu);
    EXPECT_EQ(CommandControl::encodeFlags(0xC0, false, false, false, false, false), 0xC0u);
    EXPECT_EQ(CommandControl::encodeFlags(0, false, false, false, false, true), 0x20u);

    struct Case3 {
        uint64_t value;
        bool out[3];
        uint64_t result; // bit 1
    };
    const Case3 threes[] = {{0x2, {false, true, false}, 1},
                            {0x5, {true, false, true}, 0},
                            {0xF8, {false, false, false}, 0}};
    for (const Case3& c : threes) {
        // The outputs start as true, so a decoder that only sets bits and never clears them would
        // fail. Bits above the decoded ones are ignored, as 0xF8 shows.
        bool out[3] = {true, true, true};
        EXPECT_EQ(CommandControl::decodeFlags3(c.value, out), c.result) << c.value;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(out[i], c.out[i]) << c.value << " bit " << i;
        }
    }
    struct Case4 {
        uint64_t value;
        bool out[4];
        uint64_t result; // bit 2
    };
    const Case4 fours[] = {{0x4, {false, false, true, false}, 1},
                           {0xFB, {true, true, false, true}, 0},
                           {0x10, {false, false, false, false}, 0}};
    for (const Case4& c : fours) {
        bool out[4] = {true, true, true, true};
        EXPECT_EQ(CommandControl::decodeFlags4(c.value, out), c.result) << c.value;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(out[i], c.out[i]) << c.value << " bit " << i;
        }
    }

    // The value passes through unchanged and is not reduced to 1, so callers may only test it
    // against zero.
    EXPECT_EQ(CommandControl::toBool(7), 7u);
    EXPECT_EQ(CommandControl::roundUp(9, 8), 16u);
    EXPECT_EQ(CommandControl::roundUp(16, 8), 16u);
    EXPECT_EQ(CommandControl::roundUp(0, 8), 0u);
    EXPECT_EQ(CommandControl::roundUp(5, 0), 5u) << "a multiple of 0 leaves the value";
    EXPECT_EQ(CommandControl::roundUp(0xFFFFFFFFu, 8), 0x100000000u) << "no wrap in 32 bits";
    EXPECT_EQ(CommandControl::getUid(), 100u);
}

// The version of the component is compared with the version passed in, and an equal version counts
// as supported. While the status is good, the two queries give opposite answers.
TEST_F(MultiRecordTest, TheVersionTestAgainstAnOldestVersion)
{
    reload(3, 0);
    tStatus status;
    build(status);
    EXPECT_FALSE(control->isVersionSupported(4, status)) << "version 3 is below 4";
    EXPECT_TRUE(control->isVersionTooOld(4, status));
    EXPECT_TRUE(control->isVersionSupported(3, status));
    EXPECT_FALSE(control->isVersionTooOld(3, status));
    EXPECT_EQ(status.code, 0);
    tStatus failed;
    failed.code = -52018;
    EXPECT_FALSE(control->isVersionSupported(3, failed)) << "nothing is supported after an error";
    EXPECT_EQ(failed.code, -52018);
}

// The third argument of writeRegister chooses whether the write is acknowledged. With a status
// that already holds an error, a read returns 0 and neither a read nor a write reaches the block.
TEST_F(MultiRecordTest, SingleRegisterAccesses)
{
    tStatus status;
    build(status);
    unit().setValue(40, 0x1234);
    block().clearInstructions();
    EXPECT_EQ(control->readRegister(40, status), 0x1234u);
    control->writeRegister(13, 1, true, status);
    control->writeRegister(13, 0, false, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(seen(), (std::vector<Touch>{{true, 40, 0x1234}, {false, 13, 1}, {false, 13, 0}}));
    EXPECT_EQ(acknowledged(), (std::vector<bool>{false, true, false}));

    block().clearInstructions();
    tStatus failed;
    failed.code = -52000;
    EXPECT_EQ(control->readRegister(40, failed), 0u);
    control->writeRegister(13, 1, true, failed);
    EXPECT_TRUE(seen().empty());
}

} // namespace
