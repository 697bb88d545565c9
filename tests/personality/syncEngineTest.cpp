// The synchronisation group on the simulated personality: the QClk generator's configure, enable
// and coarse adjustment, the trigger synchronisers, the sync pulse, the measurement unit, and the
// -52006 of every operation whose part the personality lacks. Time-outs run on the stand-in's
// clock, advanced by every read of it.
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "asyncCall.h"
#include "controlFixture.h"
#include "personality/commandComponents.h"
#include "source/zqheronk/wqfpga/syncPrimitives/SyncEngine.h"
#include "tokstub.h"

namespace {

using nZQVELDS100::tStatus;
using nZQVELDS100::tStatusLong;
using zqheronk::SyncEngine;
using zqheronktypes::TriggerSyncSettings;
namespace p = sim::profiles;

constexpr int64_t kInvalidArgument = -52005;
constexpr int64_t kNotPresent = -52006;
constexpr int64_t kTimeout = -52007;
constexpr int64_t kInterrupted = -52025;
constexpr uint64_t kMsNs = 1000000;
constexpr uint64_t kSecondNs = 1000 * kMsNs;

// Paired with a line number by at(), this gives the place that a status from the engine itself
// must name. The generator and the trigger synchronisers report under their own source files.
const std::string kEngine = SyncEngine::kSourceFile;

// The engine is built lazily, so a test or a derived fixture can still swap the framework or set
// up the clock before the first engine() call.
class SyncEngineTest : public ControlTest {
protected:
    SyncEngine& engine()
    {
        // Building on first use also drops the register traffic of initialize from the log, so a
        // test counts only the accesses of its own calls. Later calls return the same engine and
        // leave the log alone.
        if (!engine_) {
            engine_ = std::make_unique<SyncEngine>(&port(), &framework());
            tStatus status;
            engine_->initialize(status);
            EXPECT_EQ(status.code, 0) << "initialize";
            block().clearInstructions();
        }
        return *engine_;
    }
    void TearDown() override
    {
        // The engine was given plain pointers to the fixture's port and framework, so it goes
        // before the base class tears those down.
        engine_.reset();
        ControlTest::TearDown();
    }
    // A failed ASSERT leaves only this helper, not the test that called it; the test goes on and
    // is still marked as failed.
    void configureQClk(uint32_t first, uint32_t second)
    {
        tStatus status;
        engine().configureQClk(first, second, status);
        ASSERT_EQ(status.code, 0);
    }
    // Counts reads of a single register, which is how the tests count polls. Instructions that do
    // not target a component are left out before their uid is compared.
    size_t readsOf(uint16_t uid, uint64_t index)
    {
        size_t count = 0;
        for (const auto& instruction : block().instructions()) {
            count += instruction.target.component && instruction.target.uid == uid &&
                             instruction.read && instruction.target.index == index
                         ? 1
                         : 0;
        }
        return count;
    }
    // The cast is unchecked and the pointer is dereferenced at once, so call this only on a
    // personality that has the measurement unit.
    sim::TimeToDigital& timeToDigital()
    {
        return static_cast<sim::TimeToDigital&>(*block().subsystems().component(p::kTimeToDigital));
    }

    std::unique_ptr<SyncEngine> engine_;
};

TEST_F(SyncEngineTest, ConfigureQClkProgramsOnceForTheSameDivisors)
{
    configureQClk(0x11, 0x22);
    // The first divisor fills the upper 32 bits and the second the lower: 0x11 and 0x22 give
    // 0x0000001100000022. Raising the second to 0x23 therefore adds exactly 1 to the register
    // value.
    const uint64_t divisors = uint64_t{0x11} << 32 | 0x22;
    // Register 0 is written although 0 is its shadow: every register starts dirty.
    EXPECT_EQ(writesTo(p::kQClkGenerator), (Writes{{0, 0}, {1, 1}, {2, divisors}, {0, 1}}));
    EXPECT_TRUE(engine().isQClkConfigured());

    block().clearInstructions();
    configureQClk(0x11, 0x22);
    // Counts reads as well as writes: with unchanged divisors the port is not used at all.
    EXPECT_EQ(accessesTo(p::kQClkGenerator), 0u);

    configureQClk(0x11, 0x23);
    // One changed divisor brings back the whole sequence: register 0 goes to 0, then register 1
    // and the divisors are written, and register 0 returns to 1. Register 1 is written although it
    // last received the same 1, so its write is not skipped as unchanged.
    EXPECT_EQ(writesTo(p::kQClkGenerator), (Writes{{0, 0}, {1, 1}, {2, divisors + 1}, {0, 1}}));
}

TEST_F(SyncEngineTest, AFailedConfigureLeavesTheQClkUnconfiguredSoTheNextOneProgramsAgain)
{
    configureQClk(0x11, 0x22);
    block().clearInstructions();
    // The good configuration before this matters: the failure has to cancel a state in which
    // isQClkConfigured() was already true.
    failNextInstruction();
    tStatus status;
    engine().configureQClk(0x33, 0x44, status);
    EXPECT_NE(status.code, 0);
    EXPECT_FALSE(engine().isQClkConfigured());

    // Port failures are sticky, so without the reset the second attempt would fail as well,
    // whatever the engine remembered.
    resetPort();
    configureQClk(0x33, 0x44);
    EXPECT_EQ(writesTo(p::kQClkGenerator).size(), 4u) << "no shortcut after the failure";
}

TEST_F(SyncEngineTest, EnableQClkWritesOnlyAChange)
{
    configureQClk(0x11, 0x22);
    block().clearInstructions();
    tStatus status;
    // Configuring ended by writing 1 to register 0, so enabling finds the value already there and
    // only disabling causes a write.
    engine().enableQClk(true, status);
    EXPECT_EQ(accessesTo(p::kQClkGenerator), 0u);
    engine().enableQClk(false, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(writesTo(p::kQClkGenerator), (Writes{{0, 0}}));
}

TEST_F(SyncEngineTest, AdjustWritesStrobesAndPollsUntilDone)
{
    engine();
    // Register 5 holds the done bit. Setting it beforehand lets the very first poll succeed, hence
    // exactly one read further down.
    setRegister(p::kQClkGenerator, 5, 1);
    tStatus status;
    engine().adjustQclkDivisors(5, 7, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(writesTo(p::kQClkGenerator), (Writes{{3, 5}, {4, 1}}));
    EXPECT_EQ(readsOf(p::kQClkGenerator, 5), 1u);

    // A negative adjustment goes out as its 32-bit pattern; the strobe is written again.
    block().clearInstructions();
    // -2 becomes 0xFFFFFFFE and is not sign-extended to 64 bits. Register 4 gets its 1 again
    // although it already received a 1 in the first adjustment.
    engine().adjustQclkDivisors(-2, 7, status);
    EXPECT_EQ(writesTo(p::kQClkGenerator), (Writes{{3, 0xFFFFFFFE}, {4, 1}}));
}

TEST_F(SyncEngineTest, AdjustThatNeverCompletesTimesOutAfterItsSeconds)
{
    runClock();
    engine();
    // Each clock read moves time on by 10 ms, so the 7 s pass within about 700 reads and the test
    // does not wait in real time.
    tokstub::clock::setReadStepNs(10 * kMsNs);
    uint64_t start = tokstub::clock::nowNs();
    tStatusLong status;
    engine().adjustQclkDivisors(5, 7, status);
    uint64_t elapsed = tokstub::clock::nowNs() - start;
    EXPECT_EQ(status.code, kTimeout);
    // The time-out is reported from the poller's source position and not from the engine's, so the
    // long status is needed here to see file and line.
    EXPECT_STREQ(status.file, "pelk/poller/Poller");
    EXPECT_EQ(status.line, 585u);
    EXPECT_GE(elapsed, 7 * kSecondNs - 4 * kMsNs) << "one timer tick of tolerance";
    EXPECT_LT(elapsed, 8 * kSecondNs) << "each poll reads the clock a few times";
    EXPECT_GT(readsOf(p::kQClkGenerator, 5), 1u);
    EXPECT_TRUE(tokstub::clock::sleeps().empty()) << "a TOK sleep cannot be interrupted";
}

TEST_F(SyncEngineTest, AnAdjustTimeoutWhoseMillisecondsOverflow32BitsIsClamped)
{
    runClock();
    // Built before the clock step is enlarged, so that initialize does not run on a clock that
    // jumps 1000 s per read.
    engine();
    // 0x7FFFFFFF s would be 0x7FFFFFFF * 1000 ms: far beyond 32 bits. It is clamped to 2147483 s.
    tokstub::clock::setReadStepNs(1000 * kSecondNs);
    uint64_t start = tokstub::clock::nowNs();
    tStatus status;
    engine().adjustQclkDivisors(5, 0x7FFFFFFF, status);
    uint64_t elapsed = tokstub::clock::nowNs() - start;
    EXPECT_EQ(status.code, kTimeout);
    // 2147483 s is 2147483000 ms, which still fits a signed 32-bit count (at most 2147483647),
    // while one second more would not. The upper bound below allows ten clock steps of 1000 s for
    // the reads around the poll.
    EXPECT_GE(elapsed, 2147483 * kSecondNs - 4 * kMsNs);
    EXPECT_LT(elapsed, 2147483 * kSecondNs + 10 * 1000 * kSecondNs);
}

TEST_F(SyncEngineTest, AdjustOfZeroTouchesNothingAndANegativeTimeoutIsRefused)
{
    engine();
    tStatus status;
    // A zero adjustment succeeds without even the strobe, so it does not wait for the done bit,
    // which is not set here.
    engine().adjustQclkDivisors(0, 7, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(accessesTo(p::kQClkGenerator), 0u);

    tStatusLong refused;
    // The time-out is checked before the adjustment is written: a refused call leaves no
    // half-started adjustment behind.
    engine().adjustQclkDivisors(5, -1, refused);
    EXPECT_EQ(whereSet(refused), at(kInvalidArgument, zqheronk::QClkGenerator::kSourceFile, 45));
    EXPECT_EQ(accessesTo(p::kQClkGenerator), 0u);
}

TEST_F(SyncEngineTest, TriggerSynchronisersWriteSelectBitsThenEnable)
{
    engine();
    tStatusLong status;
    // Index 2 is one past the synchronisers of this personality, which has 0 and 1. The refusal is
    // a missing part, -52006, and not an invalid argument.
    engine().configureTriggerSynchronization(2, {1, 0, 0}, status);
    EXPECT_EQ(whereSet(status), at(kNotPresent, zqheronk::TriggerSyncSubsystem::kSourceFile, 51));

    tStatus ok;
    engine().configureTriggerSynchronization(1, {1, 0, 0}, ok);
    EXPECT_EQ(ok.code, 0);
    // Bit 0 is the enable and bits 1 and 2 are the select bits, which are set when their settings
    // are 0. From a zero register, {1, 0, 0} first writes 0x6 with the enable still off, then 0x7.
    EXPECT_EQ(writesTo(p::kTriggerSynchroniser, 1), (Writes{{0, 0x6}, {0, 0x7}}));
    EXPECT_EQ(accessesTo(p::kTriggerSynchroniser, 0), 0u);

    block().clearInstructions();
    engine().configureTriggerSynchronization(1, {1, 1, 1}, ok);
    // With both selects at 1 their bits clear, so 0x7 becomes 0x1 in a single write. The enable
    // bit is already on, so the second step has nothing to change.
    EXPECT_EQ(writesTo(p::kTriggerSynchroniser, 1), (Writes{{0, 0x1}}));
}

TEST_F(SyncEngineTest, ATriggerSynchroniserSettingOtherThan0Or1WritesNothing)
{
    engine();
    // The bad value sits in the second setting, in the third and in both. The last record has 0 as
    // its first setting, which shows that the other two are checked even then.
    const TriggerSyncSettings refused[] = {{1, 2, 0}, {1, 0, 2}, {0, 255, 255}};
    for (const TriggerSyncSettings& settings : refused) {
        tStatusLong status;
        engine().configureTriggerSynchronization(0, settings, status);
        EXPECT_EQ(whereSet(status),
                  at(kInvalidArgument, zqheronk::TriggerSyncSubsystem::kSourceFile, 80));
    }
    EXPECT_EQ(accessesTo(p::kTriggerSynchroniser, 0), 0u);
}

TEST_F(SyncEngineTest, EverySyncPulseIsWritten)
{
    engine();
    tStatus status;
    // Both calls write 1 with no 0 between them, so the write must not be skipped as unchanged or
    // the second pulse would be lost.
    engine().sendSyncPulse(status);
    engine().sendSyncPulse(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(writesTo(p::kSyncPulseGenerator), (Writes{{0, 1}, {0, 1}}));
}

TEST_F(SyncEngineTest, TheMeasurementUnitIsStartedClearedAndStopped)
{
    engine();
    tStatus status;
    engine().enableTdc(status);
    // Two pulses, each a 1 followed by a 0: first on register 1, which starts the unit, then on
    // register 0, which clears it. Stopping repeats only the pulse on register 0.
    EXPECT_EQ(writesTo(p::kTimeToDigital), (Writes{{1, 1}, {1, 0}, {0, 1}, {0, 0}}));
    block().clearInstructions();
    engine().disableTdc(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(writesTo(p::kTimeToDigital), (Writes{{0, 1}, {0, 0}}));
}

TEST_F(SyncEngineTest, FetchWaitsForTheMeasurementAndClearsIt)
{
    engine();
    tStatus status;
    engine().enableTdc(status);
    // The unit measures again once started; here it finishes at once.
    timeToDigital().setDelayUs(0);
    // Goes straight to the simulated component and not through the engine, so the measurement
    // restarts with the new delay of 0 while the engine takes no part.
    block().subsystems().component(p::kTimeToDigital)->write(1, 1);
    setRegister(p::kTimeToDigital, 3, 0x40);
    setRegister(p::kTimeToDigital, 5, 0x1234);
    block().clearInstructions();
    nZQVELD000::FixedPointValue first{};
    nZQVELD000::FixedPointValue second{};
    uint64_t third = 0;
    engine().fetchSyncMeasurement(1, first, second, third, status);
    ASSERT_EQ(status.code, 0);
    // Register 5 comes back unconverted as the third result.
    EXPECT_EQ(third, 0x1234u);
    Writes writes = writesTo(p::kTimeToDigital);
    EXPECT_EQ(writes, (Writes{{0, 1}, {0, 0}})) << "cleared after the results were read";
}

// One time-out in seconds with the expected code and the least simulated time the call must take;
// the test allows up to 10000 s on top of that.
struct FetchTimeoutCase {
    const char* name;
    uint32_t seconds;
    int64_t code;
    uint64_t elapsedS; // at least
};

class FetchTimeoutTest : public SyncEngineTest,
                         public ::testing::WithParamInterface<FetchTimeoutCase> {};

TEST_P(FetchTimeoutTest, EndsWithinTheClampedTimeout)
{
    runClock();
    const FetchTimeoutCase& c = GetParam();
    engine();
    timeToDigital().setNeverFinishes(true);
    // Steps of 1000 s bring even the clamped limit of 2147483 s within about 2150 clock reads.
    tokstub::clock::setReadStepNs(1000 * kSecondNs);
    uint64_t start = tokstub::clock::nowNs();
    nZQVELD000::FixedPointValue first{};
    nZQVELD000::FixedPointValue second{};
    uint64_t third = 0;
    tStatus status;
    engine().fetchSyncMeasurement(c.seconds, first, second, third, status);
    uint64_t elapsed = tokstub::clock::nowNs() - start;
    EXPECT_EQ(status.code, c.code);
    // The 4 ms tolerance is added on the left because the values are unsigned: for the refused
    // case elapsedS is 0, and subtracting from it would wrap to a huge bound.
    EXPECT_GE(elapsed + 4 * kMsNs, c.elapsedS * kSecondNs);
    EXPECT_LT(elapsed, (c.elapsedS + 10000) * kSecondNs);
}

// 2147484 s is the first value whose milliseconds pass the signed 32-bit range, so it is cut to
// 2147483. 0x80000000 read as a signed number is -2147483648 and is refused, like any negative
// time-out, before a wait begins.
const FetchTimeoutCase kFetchTimeoutCases[] = {
    {"SecondsAsGiven", 5000, kTimeout, 5000},
    {"MillisecondsBeyond32BitsAreClamped", 0x7FFFFFFF, kTimeout, 2147483},
    {"ClampedJustAboveTheLimit", 2147484, kTimeout, 2147483},
    {"NegativeAsSigned32BitsIsRefused", 0x80000000u, kInvalidArgument, 0},
};

INSTANTIATE_TEST_SUITE_P(Timeouts, FetchTimeoutTest, ::testing::ValuesIn(kFetchTimeoutCases),
                         [](const ::testing::TestParamInfo<FetchTimeoutCase>& info) {
                             // GoogleTest builds the test name from this string, so case names
                             // must be unique and hold only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// The two polls whose time-out (in seconds) a client chooses while the device's other methods
// wait behind them: the coarse adjustment and the measurement wait.
struct ClientWaitCase {
    const char* name;
    uint16_t uid;
    uint64_t polledRegister;
    // Gives both operations one shape. The lambdas in the table capture nothing, so they convert
    // to a plain function pointer.
    void (*call)(SyncEngine&, int32_t seconds, tStatus&);
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const ClientWaitCase& c, std::ostream* out)
{
    *out << c.name;
}

class ClientWaitTest : public SyncEngineTest, public ::testing::WithParamInterface<ClientWaitCase> {
protected:
    void start()
    {
        engine();
        // The adjustment's done bit stays 0; the unit is started but never finishes.
        timeToDigital().setNeverFinishes(true);
        tStatus status;
        engine().enableTdc(status);
        ASSERT_EQ(status.code, 0);
        // Drops the writes that started the unit, so that the log holds the polled call alone.
        block().clearInstructions();
    }
    size_t polls() { return readsOf(GetParam().uid, GetParam().polledRegister); }
};

TEST_P(ClientWaitTest, PausesAtLeastAMillisecondBetweenReads)
{
    runClock();
    start();
    uint64_t begin = tokstub::clock::nowNs();
    tStatus status;
    GetParam().call(engine(), 1, status);
    EXPECT_EQ(status.code, kTimeout);
    EXPECT_GE(tokstub::clock::nowNs() - begin + 4 * kMsNs, kSecondNs);
    EXPECT_GT(polls(), 1u);
    // A time-out of 1 s with at least 1 ms between reads leaves room for 1000 reads, plus the
    // final one: 1001.
    EXPECT_LE(polls(), 1001u) << "at most one read per millisecond, and one at the end";
    EXPECT_TRUE(tokstub::clock::sleeps().empty()) << "a TOK sleep cannot be interrupted";
}

// Ended as a time-out would end it: nothing is written after the poll, and no result is read.
TEST_P(ClientWaitTest, ASignalToTheWaitingThreadEndsIt)
{
    start();
    // Bounds the call by its clock reads should no pause come.
    tokstub::clock::setReadStepNs(kMsNs);
    tStatus status;
    // Counted before the thread starts, so that one more blocked thread can be taken to be the
    // waiter.
    size_t blocked = tokstub::blockedThreads();
    AsyncCall waiter([&] { GetParam().call(engine(), 60, status); });
    // The signal is sent only once the thread is really waiting; sent earlier, it would not show
    // that a pause can be interrupted.
    ASSERT_TRUE(tokstub::waitForBlockedThreads(blocked + 1)) << "the poll pauses in a wait";
    tokstub::signalThread(waiter.tokHandle());
    // The other thread writes the status and the instruction log, so both are read only after the
    // join.
    waiter.join();
    EXPECT_EQ(status.code, kInterrupted);
    Writes afterPoll;
    bool polled = false;
    for (const auto& instruction : block().instructions()) {
        if (!instruction.target.component || instruction.target.uid != GetParam().uid) {
            continue;
        }
        if (instruction.read) {
            EXPECT_EQ(instruction.target.index, GetParam().polledRegister) << "no result is read";
            // Writes before the first poll belong to the operation, such as the adjustment's
            // registers 3 and 4, and are allowed. A write after it, such as the measurement's
            // clearing pulse on register 0, would land in afterPoll and fail the test.
            polled = true;
        } else if (polled) {
            afterPoll.emplace_back(instruction.target.index, instruction.data);
        }
    }
    EXPECT_TRUE(polled);
    EXPECT_TRUE(afterPoll.empty());
}

const ClientWaitCase kClientWaitCases[] = {
    {"CoarseAdjustment", p::kQClkGenerator, 5,
     [](SyncEngine& e, int32_t seconds, tStatus& s) { e.adjustQclkDivisors(5, seconds, s); }},
    {"Measurement", p::kTimeToDigital, 2,
     [](SyncEngine& e, int32_t seconds, tStatus& s) {
         nZQVELD000::FixedPointValue first{};
         nZQVELD000::FixedPointValue second{};
         uint64_t third = 0;
         e.fetchSyncMeasurement(static_cast<uint32_t>(seconds), first, second, third, s);
     }},
};

INSTANTIATE_TEST_SUITE_P(Waits, ClientWaitTest, ::testing::ValuesIn(kClientWaitCases),
                         [](const ::testing::TestParamInfo<ClientWaitCase>& info) {
                             return std::string(info.param.name);
                         });

// A personality without the synchronisation group: every operation reports -52006 at its line.
class NoSyncGroupTest : public SyncEngineTest {
protected:
    void SetUp() override
    {
        SyncEngineTest::SetUp();
        // The base class has already set up the full personality. Its framework is dropped before
        // a new one is initialised from the reduced profile, and since the engine is built lazily,
        // none exists yet that points to the old one.
        framework_.reset();
        sim::image::Profile profile = p::full();
        p::remove(profile, p::kSyncGroup);
        tStatus status;
        initialize(profile, status);
        ASSERT_EQ(status.code, 0);
    }
};

TEST_F(NoSyncGroupTest, EveryOperationReportsItsOwnLine)
{
    nZQVELD000::FixedPointValue first{};
    nZQVELD000::FixedPointValue second{};
    uint64_t third = 0;
    struct Case {
        const char* name;
        void (*call)(SyncEngine&, nZQVELDS100::tStatus&, nZQVELD000::FixedPointValue&,
                     nZQVELD000::FixedPointValue&, uint64_t&);
        std::string where;
    };
    // The expected lines all differ, so a check that reports another operation's line is caught.
    // The trigger synchronisers report from their own source file, with the same line that an
    // index out of range gives.
    const Case cases[] = {
        {"configureQClk",
         [](SyncEngine& e, tStatus& s, auto&, auto&, uint64_t&) { e.configureQClk(1, 2, s); },
         at(kNotPresent, kEngine, 72)},
        {"enableTdc", [](SyncEngine& e, tStatus& s, auto&, auto&, uint64_t&) { e.enableTdc(s); },
         at(kNotPresent, kEngine, 117)},
        {"disableTdc", [](SyncEngine& e, tStatus& s, auto&, auto&, uint64_t&) { e.disableTdc(s); },
         at(kNotPresent, kEngine, 134)},
        {"sendSyncPulse",
         [](SyncEngine& e, tStatus& s, auto&, auto&, uint64_t&) { e.sendSyncPulse(s); },
         at(kNotPresent, kEngine, 150)},
        {"fetchSyncMeasurement",
         [](SyncEngine& e, tStatus& s, auto& a, auto& b, uint64_t& c) {
             e.fetchSyncMeasurement(1, a, b, c, s);
         },
         at(kNotPresent, kEngine, 171)},
        {"adjustQclkDivisors",
         [](SyncEngine& e, tStatus& s, auto&, auto&, uint64_t&) { e.adjustQclkDivisors(5, 7, s); },
         at(kNotPresent, kEngine, 191)},
        {"enableQClk",
         [](SyncEngine& e, tStatus& s, auto&, auto&, uint64_t&) { e.enableQClk(true, s); },
         at(kNotPresent, kEngine, 206)},
        {"configureTriggerSynchronization",
         [](SyncEngine& e, tStatus& s, auto&, auto&, uint64_t&) {
             // Index 0 and these settings are valid on the full personality, so only the missing
             // group can cause the refusal.
             e.configureTriggerSynchronization(0, {1, 0, 0}, s);
         },
         at(kNotPresent, zqheronk::TriggerSyncSubsystem::kSourceFile, 51)},
    };
    block().clearInstructions();
    for (const Case& c : cases) {
        tStatusLong status;
        c.call(engine(), status, first, second, third);
        EXPECT_EQ(whereSet(status), c.where) << c.name;
    }
    // The first engine() call in the loop clears the log once more before the first operation
    // runs, so this covers every operation in the table: none reached the port before it was
    // refused.
    EXPECT_TRUE(block().instructions().empty());
}

} // namespace
