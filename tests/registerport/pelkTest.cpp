// Session validity against a reset counter, and the poller's conditions, pauses and time-out.
#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "pelk/InvalidatableSession.h"
#include "pelk/Poller.h"
#include "pelk/PollerStatusAdapter.h"

namespace {

using nZQVELDS100::tStatus;
using nZQVELDS100::tStatusLong;

constexpr uint32_t kSessionCode = 0xBFFA9179;

TEST(ResetCountedSessionTest, ABumpedCounterInvalidatesUntilRevalidated)
{
    uint32_t counter = 4;
    // The session keeps a pointer to the counter and compares its value with the one it last
    // accepted, so a change shows without any call to the session. When counter goes from 4 to 5
    // both become invalid; revalidate makes a accept 5 while b still holds 4.
    pelk::ResetCountedSession a(&counter, kSessionCode);
    pelk::ResetCountedSession b(&counter, kSessionCode);
    EXPECT_TRUE(a.isValid());
    counter = 5;
    EXPECT_FALSE(a.isValid());
    EXPECT_FALSE(b.isValid());
    a.revalidate();
    EXPECT_TRUE(a.isValid());
    EXPECT_FALSE(b.isValid());

    tStatus valid;
    a.checkValid(valid);
    EXPECT_EQ(valid.code, 0);
    tStatus invalid;
    b.checkValid(invalid);
    EXPECT_EQ(invalid.code, static_cast<int32_t>(kSessionCode));
    tStatus earlier;
    earlier.code = -52000;
    b.checkValid(earlier);
    EXPECT_EQ(earlier.code, -52000) << "the first error stays";
}

// A register that reads one value after another, the last one for good.
class Register {
public:
    // The default failAt of -1 matches no read, as reads are numbered from 0. The list of values
    // must not be empty, because read falls back to its last element.
    explicit Register(std::vector<uint32_t> values, int64_t failAt = -1)
        : values_(std::move(values)), failAt_(failAt)
    {
    }
    uint32_t read(tStatus& status)
    {
        // Counted before the failure check, so a failed read is included in reads().
        int64_t at = reads_++;
        if (at == failAt_) {
            status.code = -52018;
            return 0;
        }
        return values_[static_cast<size_t>(at) < values_.size() ? at : values_.size() - 1];
    }
    bool bit(tStatus& status) { return (read(status) & 1) != 0; }
    int64_t reads() const { return reads_; }

private:
    std::vector<uint32_t> values_;
    int64_t failAt_;
    int64_t reads_ = 0;
};

class PollerTest : public TokTest {
protected:
    void SetUp() override
    {
        TokTest::SetUp();
        tokstub::clock::setFrozen(true);
    }
};

struct ConditionCase {
    const char* name;
    uint32_t condition;
    uint32_t expected;
    uint32_t mask;
    std::vector<uint32_t> values;
    int64_t reads; // until the condition held
};

void PrintTo(const ConditionCase& c, std::ostream* out)
{
    *out << c.name;
}

// With mask 0x0C the values 0x3 and 0x13 both reduce to 0, and 0x8 is the first with a bit of the
// mask. For all bits, 0x4 and 0x8 each lack one, while 0x1C has both. For equality 0x15 reduces to
// 0x5 and matches. The mask applies to the value read and not to expected, so an expected 0x15
// under mask 0x0F is compared with 0x5 and the row runs into the time-out, marked by -1.
const ConditionCase kConditionCases[] = {
    {"AnyBitOfTheMask", pelk::kPollAny, 0, 0x0C, {0x3, 0x13, 0x8}, 3},
    {"AllBitsOfTheMask", pelk::kPollAll, 0, 0x0C, {0x4, 0x8, 0x1C}, 3},
    {"MaskedBitsClear", pelk::kPollClear, 0, 0x0C, {0xC, 0x4, 0xF3}, 3},
    {"MaskedValueEqual", pelk::kPollEqual, 0x5, 0x0F, {0x4, 0x15, 0x6}, 2},
    {"EqualWithExpectedOutsideTheMaskNeverHolds", pelk::kPollEqual, 0x15, 0x0F, {0x15}, -1},
};

class ConditionTest : public PollerTest, public testing::WithParamInterface<ConditionCase> {};

TEST_P(ConditionTest, PollsUntilTheConditionHolds)
{
    const ConditionCase& c = GetParam();
    Register reg(c.values);
    pelk::RegisterPoller poller(0, 0, -52007);
    tStatus status;
    poller.poll(reg, &Register::read, c.expected, c.mask, 1000, true, c.condition, status);
    if (c.reads < 0) {
        EXPECT_EQ(status.code, -52007);
        EXPECT_GT(reg.reads(), 1);
    } else {
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(reg.reads(), c.reads);
    }
}

INSTANTIATE_TEST_SUITE_P(Conditions, ConditionTest, testing::ValuesIn(kConditionCases),
                         [](const testing::TestParamInfo<ConditionCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PollerTest, ATimeoutOfZeroReadsOnceAndRecordsTheCode)
{
    Register reg({0});
    pelk::RegisterPoller poller(0, 0, -52007);
    tStatusLong status;
    // The read comes before the time is checked, so even a time-out of 0 gives the register one
    // chance.
    poller.poll(reg, &Register::bit, 1, 0xFFFFFFFF, 0, true, pelk::kPollEqual, status);
    EXPECT_EQ(status.code, -52007);
    EXPECT_STREQ(status.file, "pelk/poller/Poller");
    EXPECT_EQ(status.line, 585u);
    EXPECT_EQ(reg.reads(), 1);
}

TEST_F(PollerTest, AnUnknownConditionReadsOnceAndFails)
{
    Register reg({1});
    pelk::RegisterPoller poller(0, 0, -52007);
    tStatusLong status;
    // The value read would satisfy the equality test and time remains, so the single read shows
    // that an unknown condition fails at once and is not retried.
    poller.poll(reg, &Register::read, 1, 1, 1000000, true, 7, status);
    EXPECT_EQ(status.code, -52005);
    EXPECT_STREQ(status.file, "pelk/poller/Poller");
    EXPECT_EQ(status.line, 611u);
    EXPECT_EQ(reg.reads(), 1);
}

TEST_F(PollerTest, PausesDoubleUpToTheMaximum)
{
    Register reg({0, 0, 0, 0, 0, 0, 1});
    pelk::RegisterPoller poller(1000, 8000, -52007);
    tStatus status;
    tokstub::clock::clearSleeps();
    // With false the time-out is off and its 0 is ignored. Seven values need six pauses between
    // them: the pause starts at 1000, doubles to 8000 and stays there. None follows the read that
    // succeeds.
    poller.poll(reg, &Register::read, 1, 1, 0, false, pelk::kPollAny, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(tokstub::clock::sleeps(),
              (std::vector<uint32_t>{1000, 2000, 4000, 8000, 8000, 8000}));
}

TEST_F(PollerTest, TheTimeoutIsOnTheClockAndTheConditionIsTestedOnceMoreAfterIt)
{
    Register reg({0});
    pelk::RegisterPoller poller(1000, 1000, -52007);
    uint64_t before = tokstub::clock::nowNs();
    tStatus status;
    poller.poll(reg, &Register::read, 1, 1, 10000, true, pelk::kPollAny, status);
    EXPECT_EQ(status.code, -52007);
    uint64_t elapsedUs = (tokstub::clock::nowNs() - before) / 1000;
    // The time-out of 10000 is in microseconds; 4000 of slack lets the wait end early on the
    // clock, and the upper bound keeps it below twice the time-out.
    EXPECT_GE(elapsedUs + 4000, 10000u);
    EXPECT_LT(elapsedUs, 20000u);
}

TEST_F(PollerTest, AFailedReadEndsThePollWithItsError)
{
    Register reg({0}, 2);
    pelk::RegisterPoller poller(0, 0, -52007);
    tStatus status;
    // Read number 2, the third, fails. With the time-out off and the register stuck at 0, the
    // error is what ends this poll.
    poller.poll(reg, &Register::read, 1, 1, 0, false, pelk::kPollAny, status);
    EXPECT_EQ(status.code, -52018);
    EXPECT_EQ(reg.reads(), 3);
}

TEST_F(PollerTest, AHandlerIsCalledInsteadOfRecordingTheCode)
{
    struct Handler : pelk::PollTimeoutHandler {
        int calls = 0;
        void handleTimeout(tStatus& status) override
        {
            ++calls;
            status.code = 17;
        }
    } handler;
    Register reg({0});
    // With a handler the code -52007 is not recorded; what the handler puts in the status is the
    // result.
    pelk::RegisterPoller poller(0, 0, -52007, &handler);
    tStatus status;
    poller.poll(reg, &Register::read, 1, 1, 0, true, pelk::kPollAny, status);
    EXPECT_EQ(handler.calls, 1);
    EXPECT_EQ(status.code, 17);
}

TEST_F(PollerTest, AFailedStatusPollsNothing)
{
    // The register would satisfy the condition at once, so zero reads show that the status is
    // looked at first.
    Register reg({1});
    pelk::RegisterPoller poller(0, 0, -52007);
    tStatus status;
    status.code = -52000;
    poller.poll(reg, &Register::read, 1, 1, 0, true, pelk::kPollAny, status);
    EXPECT_EQ(status.code, -52000);
    EXPECT_EQ(reg.reads(), 0);
}

// A flag read by a const member that only loads it; each load finds the next of its values, as
// if the flag's owner had set it in between.
class LoadedFlag {
public:
    explicit LoadedFlag(std::vector<uint32_t> values) : values_(std::move(values)) {}
    uint32_t load() const
    {
        size_t at = loads_++;
        value_.store(values_[at < values_.size() ? at : values_.size() - 1]);
        return value_.load();
    }
    size_t loads() const { return loads_; }

private:
    std::vector<uint32_t> values_;
    // Mutable because load is const yet has to step to the next value before it loads.
    mutable std::atomic<uint32_t> value_{0};
    mutable size_t loads_ = 0;
};

TEST_F(PollerTest, AGetterWithoutAStatusIsPolledThroughTheAdapter)
{
    using Adapter = pelk::PollerStatusAdapter<LoadedFlag, uint32_t>;
    pelk::RegisterPoller poller(0, 0, -52007);
    {
        LoadedFlag flag({0, 0, 7});
        // The adapter works on this flag and not on a copy, as loads() counts its calls; the flag
        // has to outlive it.
        Adapter adapter(flag, &LoadedFlag::load);
        tStatus status;
        poller.poll(adapter, &Adapter::get, 7, 0xFF, 1000, true, pelk::kPollEqual, status);
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(flag.loads(), 3u);
    }
    {
        LoadedFlag flag({0});
        Adapter adapter(flag, &LoadedFlag::load);
        tStatus status;
        poller.poll(adapter, &Adapter::get, 1, 1, 0, true, pelk::kPollEqual, status);
        EXPECT_EQ(status.code, -52007) << "the adapter's reads do not fail, the time-out does";
        EXPECT_EQ(flag.loads(), 1u);
    }
    {
        LoadedFlag flag({1});
        Adapter adapter(flag, &LoadedFlag::load);
        tStatus status;
        status.code = -52000;
        poller.poll(adapter, &Adapter::get, 1, 1, 0, true, pelk::kPollEqual, status);
        EXPECT_EQ(flag.loads(), 0u);
    }
}

} // namespace
