// The time-to-digital measurement component over its simulated block: the checks at
// construction, the information block, the pulses and the wait for a measurement.
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mapFixture.h"
#include "personality/commandComponents.h"
#include "zqlqmr/CommandControl.h"

namespace {

using nZQVELDS100::tStatus;
using nZQVELDS100::tStatusLong;
namespace uid = sim::profiles;

// The component is judged once, when build() constructs the control: its version is checked and
// its capability registers are read then. A test that changes either must do so before build(),
// and one that checks later traffic clears the log after it.
class TimeToDigitalTest : public PersonalityMapTest {
protected:
    // Replaces the versions in the component's profile. Call it before setting registers through
    // unit() and before build().
    void reload(uint16_t version, uint16_t oldest)
    {
        reloadWith(uid::kTimeToDigital, [&](sim::image::ProfileNode& node) {
            node.version = version;
            node.oldest = oldest;
        });
    }
    sim::TimeToDigital& unit()
    {
        return static_cast<sim::TimeToDigital&>(component(uid::kTimeToDigital));
    }
    // The control is returned even when status holds an error, so a caller must look at the status
    // before relying on it.
    std::unique_ptr<zqlqmr::CommandControl> build(tStatus& status)
    {
        return std::make_unique<zqlqmr::CommandControl>(*contextOf(uid::kTimeToDigital), port(),
                                                        status);
    }
    std::vector<Touch> unitTouches() { return touches(contextOf(uid::kTimeToDigital)); }
};

TEST_F(TimeToDigitalTest, ConstructionReadsTheCapabilitiesIntoTheInformationBlock)
{
    // Each 32-bit half has its own pattern, so swapped halves or swapped registers would show in
    // the comparison.
    unit().setValue(6, 0x1111111122222222ull);
    unit().setValue(7, 0x3333333344444444ull);
    unit().setValue(8, 0x5555555566666666ull);
    unit().setValue(9, 0x7777777788888888ull);
    tStatus status;
    auto control = build(status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(indices(unitTouches(), true), (std::vector<uint64_t>{6, 7, 8, 9}));

    // The caller states the size and block version before the call, and getInfo() checks them.
    // Twelve words of 4 bytes make the 48.
    uint32_t block[12] = {48, 1};
    control->getInfo(block, status);
    EXPECT_EQ(status.code, 0);
    uint8_t expected[48] = {};
    const uint32_t head[4] = {48, 1, 1, 0}; // size, block version, component version 1, oldest 0
    std::memcpy(expected, head, 16);
    const uint64_t reg9 = 0x7777777788888888ull;
    // Register 9 is copied as one 64-bit value into bytes 16 to 23, ahead of the other three
    // although it is read last.
    std::memcpy(expected + 16, &reg9, 8);
    // Registers 6, 7 and 8 are laid out high half first, unlike register 9, in bytes 24 to 47.
    const uint32_t halves[6] = {0x11111111, 0x22222222, 0x33333333,
                                0x44444444, 0x55555555, 0x66666666};
    std::memcpy(expected + 24, halves, 24);
    EXPECT_EQ(std::memcmp(block, expected, 48), 0);
}

// The reads are the registers read during construction: all four capabilities or none.
struct ConstructionCase {
    const char* name;
    uint16_t version;
    uint16_t oldest;
    int64_t code;
    size_t reads;
};

void PrintTo(const ConstructionCase& c, std::ostream* out)
{
    *out << c.name;
}

// What counts is the oldest version the component accepts, not how new it is: version 5 passes
// with oldest 1 and fails with oldest 2, before any register is read. Version 0 is accepted too,
// but its capabilities are left unread.
const ConstructionCase kConstructionCases[] = {
    {"Compatible", 1, 0, 0, 4},
    {"NewerComponentThatAcceptsVersionOne", 5, 1, 0, 4},
    {"ComponentNeedsNewerSoftware", 5, 2, static_cast<int32_t>(0xBFFA8187), 0},
    {"VersionZeroReadsNoCapabilities", 0, 0, 0, 0},
};

class TimeToDigitalConstructionTest : public TimeToDigitalTest,
                                      public testing::WithParamInterface<ConstructionCase> {};

TEST_P(TimeToDigitalConstructionTest, TheComponentsVersionDecides)
{
    const ConstructionCase& c = GetParam();
    reload(c.version, c.oldest);
    // A value other than zero makes the version 0 row meaningful. If register 6 were read, 0xABCD
    // would appear in word 7 of the block, so the zeros checked below show that it was skipped.
    unit().setValue(6, 0xABCD);
    tStatus status;
    auto control = build(status);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(indices(unitTouches(), true).size(), c.reads);
    // The information block is checked only for a control that was accepted.
    if (c.code == 0) {
        uint32_t block[12] = {48, 1};
        control->getInfo(block, status);
        EXPECT_EQ(block[2], c.version);
        EXPECT_EQ(block[3], c.oldest);
        if (c.version == 0) {
            for (int i = 4; i < 12; ++i) {
                EXPECT_EQ(block[i], 0u) << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, TimeToDigitalConstructionTest,
                         testing::ValuesIn(kConstructionCases),
                         [](const testing::TestParamInfo<ConstructionCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(TimeToDigitalTest, AnotherComponentIsRefused)
{
    tStatus status;
    zqlqmr::CommandControl control(*contextOf(uid::kSyncPulseGenerator), port(), status);
    EXPECT_EQ(status.code, -52003);
    // The uid is checked first, so a wrong component does not receive a single instruction.
    EXPECT_TRUE(block().instructions().empty());
}

TEST_F(TimeToDigitalTest, StartClearAndStopArePulsesEachWaitedFor)
{
    tStatus status;
    auto control = build(status);
    // Drops the capability reads made at construction, so that the exact list below holds the
    // pulses alone.
    block().clearInstructions();
    control->start(status);
    control->clear(status);
    control->stop(status);
    EXPECT_EQ(status.code, 0);
    // A pulse is a write of 1 followed by a write of 0. start() pulses register 1, while clear()
    // and stop() both pulse register 0, which is why the unit counts two clears for one call of
    // clear().
    EXPECT_EQ(unitTouches(), (std::vector<Touch>{{false, 1, 1},
                                                 {false, 1, 0},
                                                 {false, 0, 1},
                                                 {false, 0, 0},
                                                 {false, 0, 1},
                                                 {false, 0, 0}}));
    for (const auto& instruction : block().instructions()) {
        EXPECT_TRUE(instruction.acknowledged);
    }
    EXPECT_EQ(unit().starts(), 1u);
    EXPECT_EQ(unit().clears(), 2u);
}

TEST_F(TimeToDigitalTest, AFinishedMeasurementIsReadWithOnePollEvenWithTimeoutZero)
{
    unit().setValue(3, 0x123456789ull);
    unit().setValue(4, 0xFEDCBA987ull);
    unit().setValue(5, 0xAAAABBBBCCCCDDDDull);
    tStatus status;
    auto control = build(status);
    control->start(status);
    // A measurement takes simulated time, so the clock is moved by hand past the delay; the factor
    // 1000 turns microseconds into nanoseconds.
    tokstub::clock::advanceNs(sim::TimeToDigital::kDefaultDelayUs * 1000);
    block().clearInstructions();
    nZQVELD000::FixedPointValue first;
    nZQVELD000::FixedPointValue second;
    uint64_t third = 0;
    // A timeout of 0 still allows one poll. Register 2 is found done at once, and the results are
    // then read from registers 3, 4 and 5.
    control->waitForMeasurement(0, first, second, third, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(indices(unitTouches(), true), (std::vector<uint64_t>{2, 3, 4, 5}));
    // Both raw values are nine hex digits, which is 36 bits, and the second has its top bit set,
    // so a result cut to 32 bits would not compare equal.
    const nZQVELD000::FixedPointFormat format(0, 36, 7);
    EXPECT_EQ(first.raw(), 0x123456789ull);
    EXPECT_EQ(first.format(), format);
    EXPECT_EQ(second.raw(), 0xFEDCBA987ull);
    EXPECT_EQ(second.format(), format);
    EXPECT_EQ(third, 0xAAAABBBBCCCCDDDDull);
}

TEST_F(TimeToDigitalTest, AMeasurementThatFinishesDuringTheWaitIsWaitedFor)
{
    // The wait pauses in timed waits, which end only as the clock moves.
    tokstub::clock::setFrozen(false);
    tStatus status;
    auto control = build(status);
    control->start(status);
    block().clearInstructions();
    nZQVELD000::FixedPointValue first;
    nZQVELD000::FixedPointValue second;
    uint64_t third = 0;
    control->waitForMeasurement(1000, first, second, third, status);
    EXPECT_EQ(status.code, 0);
    // A wait that succeeds on its first poll makes exactly four reads, registers 2, 3, 4 and 5, so
    // a fifth read proves that the wait polled again.
    EXPECT_GT(indices(unitTouches(), true).size(), 4u) << "several polls of register 2";
}

// Besides the code, a row names the place recorded with it, which tells a wait that ran out in the
// poller from an argument refused by the control itself.
struct WaitFailureCase {
    const char* name;
    int32_t timeoutMs;
    int64_t code;
    // Consulted only for the rows that poll; the negative timeout leaves the test before this is
    // looked at.
    bool onePoll;
    const char* file; // where the code is recorded
    uint64_t line;
};

void PrintTo(const WaitFailureCase& c, std::ostream* out)
{
    *out << c.name;
}

const WaitFailureCase kWaitFailureCases[] = {
    {"ZeroTimeoutPollsOnce", 0, -52007, true, "pelk/poller/Poller", 585},
    {"TimeoutOnTheClock", 20, -52007, false, "pelk/poller/Poller", 585},
    {"NegativeTimeout", -1, -52005, false, "zqlqmr/CommandControl", 94},
};

class TimeToDigitalWaitTest : public TimeToDigitalTest,
                              public testing::WithParamInterface<WaitFailureCase> {};

TEST_P(TimeToDigitalWaitTest, NoMeasurementLeavesTheResultsAlone)
{
    // The wait pauses in timed waits, which end only as the clock moves.
    tokstub::clock::setFrozen(false);
    const WaitFailureCase& c = GetParam();
    // The long status is used because the test also compares the file and line kept with the code.
    tStatusLong status;
    auto control = build(status);
    unit().setNeverFinishes(true);
    control->start(status);
    block().clearInstructions();
    nZQVELD000::FixedPointValue first;
    // Recognisable values, 77 here and 99 below, make any overwritten result visible.
    first.set(77, nZQVELD000::FixedPointFormat(1, 8, 2));
    nZQVELD000::FixedPointValue second = first;
    uint64_t third = 99;
    uint64_t before = tokstub::clock::nowNs();
    control->waitForMeasurement(c.timeoutMs, first, second, third, status);
    EXPECT_EQ(status.code, c.code);
    EXPECT_STREQ(status.file, c.file);
    EXPECT_EQ(status.line, c.line);
    EXPECT_EQ(first.raw(), 77u);
    EXPECT_EQ(second.raw(), 77u);
    std::vector<uint64_t> reads = indices(unitTouches(), true);
    // A negative timeout is refused before anything happens: no register is read and third keeps
    // its 99. Once polling has begun, third is set to 0 even though no result arrives, while first
    // and second keep their 77.
    if (c.code == -52005) {
        EXPECT_TRUE(reads.empty());
        EXPECT_EQ(third, 99u);
        return;
    }
    EXPECT_EQ(third, 0u);
    for (uint64_t index : reads) {
        EXPECT_EQ(index, 2u) << "no result is read";
    }
    if (c.onePoll) {
        EXPECT_EQ(reads.size(), 1u);
    } else {
        // The wait may end up to 4 ms early by this clock: for the 20 ms row at least 16 ms must
        // have passed. Adding the margin on the left keeps the unsigned arithmetic from going
        // below zero.
        EXPECT_GE(tokstub::clock::nowNs() - before + 4000000, uint64_t(c.timeoutMs) * 1000000u);
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, TimeToDigitalWaitTest, testing::ValuesIn(kWaitFailureCases),
                         [](const testing::TestParamInfo<WaitFailureCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(TimeToDigitalTest, TheInformationBlockIsCopiedOnlyIntoABlockOfItsKind)
{
    tStatus built;
    auto control = build(built);
    struct Case {
        const char* what;
        uint32_t size;
        uint32_t version;
        int64_t code;
    };
    // Each row has one wrong field and the other right, so each of the two checks shows its own
    // code.
    const Case cases[] = {{"size 40", 40, 1, -52019}, {"version 2", 48, 2, -52002}};
    for (const Case& c : cases) {
        // The 0xEE words stand where the component's version and oldest version would be copied,
        // so they reveal a copy made despite the error.
        uint32_t block[12] = {c.size, c.version, 0xEE, 0xEE};
        tStatus status;
        control->getInfo(block, status);
        EXPECT_EQ(status.code, c.code) << c.what;
        EXPECT_EQ(block[2], 0xEEu) << c.what << ": nothing copied";
    }
    tStatus null;
    control->getInfo(nullptr, null);
    EXPECT_EQ(null.code, -52005);
}

TEST_F(TimeToDigitalTest, TheTraitsRecordIsCopiedOnlyIntoSixteenBytesOrMore)
{
    EXPECT_EQ(zqlqmr::CommandControl::getUid(), 108u);
    struct Case {
        const char* what;
        uint64_t size;
        bool null;
        int64_t code;
    };
    // The size is a minimum and not an exact match: 24 passes and 15, one byte short, fails. A
    // null buffer gives the same code as a short one.
    const Case cases[] = {{"16 bytes", 16, false, 0},
                          {"a larger buffer", 24, false, 0},
                          {"15 bytes", 15, false, -52005},
                          {"null", 16, true, -52005}};
    for (const Case& c : cases) {
        // Larger than the record, so that byte 16 can show whether the copy ran past its end.
        uint8_t buffer[24];
        std::memset(buffer, 0xEE, sizeof buffer);
        tStatus status;
        zqlqmr::CommandControl::getTraits(c.null ? nullptr : buffer, c.size, status);
        EXPECT_EQ(status.code, c.code) << c.what;
        uint32_t words[4];
        std::memcpy(words, buffer, 16);
        if (c.code == 0) {
            EXPECT_EQ(words[0], 16u) << c.what;
            EXPECT_EQ(words[1], 108u) << c.what;
            EXPECT_EQ(buffer[16], 0xEE) << c.what << ": only 16 bytes";
        } else {
            EXPECT_EQ(words[0], 0xEEEEEEEEu) << c.what << ": nothing copied";
        }
    }
    tStatus failed;
    // An error already in the status stops the call even though the buffer and size are valid: the
    // earlier code stays and nothing is copied.
    failed.code = -52000;
    uint8_t untouched[16] = {};
    zqlqmr::CommandControl::getTraits(untouched, 16, failed);
    EXPECT_EQ(failed.code, -52000);
    EXPECT_EQ(untouched[0], 0);
}

TEST_F(TimeToDigitalTest, RegisterAccessesThatReturnEarlyTouchNothingAfterAnError)
{
    tStatus status;
    auto control = build(status);
    unit().setValue(7, 0x5555);
    block().clearInstructions();
    EXPECT_EQ(control->readIfNoError(7, status), 0x5555u);
    control->writeIfNoError(3, 0x77, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(unitTouches(), (std::vector<Touch>{{true, 7, 0x5555}, {false, 3, 0x77}}));

    block().clearInstructions();
    tStatus failed;
    // With an error set beforehand, both reads return 0 although register 7 holds 0x5555, the
    // write is dropped, and the status keeps its first code.
    failed.code = -52018;
    EXPECT_EQ(control->readIfNoError(7, failed), 0u);
    control->writeIfNoError(3, 0x78, failed);
    EXPECT_EQ(control->read(7, failed), 0u);
    EXPECT_EQ(failed.code, -52018);
    // The log of the whole block is empty, so none of the three calls reached the hardware.
    EXPECT_TRUE(block().instructions().empty());
}

TEST_F(TimeToDigitalTest, TheMeasurementDoneRegisterIsReadWhole)
{
    tStatus status;
    auto control = build(status);
    block().clearInstructions();
    zqlqmr::CommandControl::tMeasurementDone& done = control->measurementDone();
    EXPECT_EQ(done.readMeasurementDone(status), 0u) << "nothing started";
    control->start(status);
    // The flag changes only once the measurement's delay has passed on the simulated clock, so
    // without this step the next read would still give 0.
    tokstub::clock::advanceNs(sim::TimeToDigital::kDefaultDelayUs * 1000);
    EXPECT_EQ(done.readMeasurementDone(status), 1u);
    EXPECT_EQ(status.code, 0);
    tStatus failed;
    failed.code = -52000;
    block().clearInstructions();
    // The same register gave 1 just before, so this 0 comes from the early return and not from the
    // hardware; the empty log confirms it.
    EXPECT_EQ(done.readMeasurementDone(failed), 0u);
    EXPECT_TRUE(block().instructions().empty());
}

} // namespace
