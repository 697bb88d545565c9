// The analog front end on the simulated module: a channel's commit order with its pauses and
// settle requests, the gain and override orderings, the overload clears, and the analog-input
// bits, health pulse and settled wait.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "primitivesFixture.h"
#include "source/zqheronk/heronPrimitives/HeronCpld.h"
#include "source/zqheronk/heronPrimitives/HeronFpga.h"
#include "source/zqheronk/heronPrimitives/afe/AfeAiPrimitive.h"
#include "source/zqheronk/heronPrimitives/afe/AfeChannelPrimitive.h"
#include "source/zqheronk/registers/HeronDeviceRegisters.h"

namespace {

using namespace primtest;
using nZQVELDS100::tStatus;
using nZQVELDS100::tStatusLong;
using zqheronk::AfeAiPrimitive;
using zqheronk::AfeChannelPrimitive;
using zqheronktypes::AfeAiSettings;
using zqheronktypes::AfeChannelSettings;

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kBoardControl = kFpgaBlock + 0x74;
constexpr uint64_t kAiControl = kCpldWindow + 0x408;
// A write here with bit 0 set starts an SPI transfer. The events helper relies on that to place
// the transfers among the other register writes.
constexpr uint64_t kSpiControl = kCpldWindow + 0x20C;

// The defaults: input on, bit 5 set, 920, 6, 2, bit 3 clear, offset 32768, gain 3.
const AfeChannelSettings kDefaults{1, 0, 920, 6, 2, 0, 32768, 3};

// Builds both channels on one analog-input primitive. The channels have their own Kestrel maps and
// control registers but share the first DAC's register map, in which each uses a different output.
class AfeTest : public PrimitivesTest {
protected:
    void SetUp() override
    {
        PrimitivesTest::SetUp();
        tStatus status;
        fpga_ = std::make_unique<zqheronk::HeronFpga>(spaces.getFpgaSpace(), &window_, status);
        registers_ = std::make_unique<zqheronk::HeronDeviceRegisters>(fpga_.get(), &cpld_, status);
        ai_ = std::make_unique<AfeAiPrimitive>(&cpld_.getAfeCpldRegMap(), &fpga_->getRegMap());
        // Each control register class is tied to its channel, hence the two branches. The status
        // form of new reports a failed allocation through status, which is checked once after the
        // loop. The fixture does not delete the object; the pointer goes to the channel primitive.
        for (unsigned channel = 0; channel < 2; ++channel) {
            zqheronk::AfeChannelControlRegister* control = nullptr;
            if (channel == 0) {
                control = new (status, 1) zqheronk::tAfeChannel0ControlRegister(
                    cpld_.getAfeCpldRegMap(), registers_->getAd5686RegMap0());
            } else {
                control = new (status, 1) zqheronk::tAfeChannel1ControlRegister(
                    cpld_.getAfeCpldRegMap(), registers_->getAd5686RegMap0());
            }
            // Points into registers_, so the channels have to be destroyed before it, as TearDown
            // does.
            heronRegMaps::tKestrelRegMap* kestrel =
                channel == 0 ? &registers_->getKestrelRegMap0() : &registers_->getKestrelRegMap1();
            channels_[channel] = std::make_unique<AfeChannelPrimitive>(ai_.get(), control, kestrel);
        }
        ASSERT_EQ(status.code, 0);
        clearLogs();
    }
    // The channels hold pointers to ai_ and to maps inside registers_, so they go first and the
    // remaining layers follow in reverse order of creation.
    void TearDown() override
    {
        for (auto& channel : channels_) {
            channel.reset();
        }
        ai_.reset();
        registers_.reset();
        fpga_.reset();
        PrimitivesTest::TearDown();
    }

    // Recorded sleeps are cleared along with the two logs, since the tests compare the pauses of
    // one call exactly.
    void clearLogs()
    {
        bar.clearAccessLog();
        board.chips.bus().clearLog();
        tokstub::clock::clearSleeps();
    }
    // Initialized, with its first commit done and every log cleared.
    AfeChannelPrimitive& initialized(unsigned channel)
    {
        tStatus status;
        channels_[channel]->initialize(timer_, status);
        EXPECT_EQ(status.code, 0);
        // Lets the settle request of the first commit run out, so settleMs later reports only what
        // the test's own commit asks for. The logs are cleared after the wait to drop whatever
        // sleeps it recorded.
        timer_.waitUntilSettled();
        clearLogs();
        return *channels_[channel];
    }
    // The bus events in order: "cs<N>=<word>" for each SPI transfer, "W<offset>=<value>" for
    // the other register writes.
    std::vector<std::string> events() const
    {
        std::vector<std::string> result;
        std::vector<sim::SpiTransfer> transfers = const_cast<sim::Board&>(board).chips.bus().log();
        // The access log and the SPI log are separate, so they are joined by order: the nth start
        // written to the SPI control belongs to the nth transfer.
        size_t next = 0;
        char text[64];
        for (const sim::Access& access : bar.accessLog()) {
            if (!access.write) {
                continue;
            }
            if (access.offset == kSpiControl && (access.value & 0x1) != 0) {
                // at() throws when there are more starts than recorded transfers, so a mismatch
                // ends the test instead of reading past the end.
                const sim::SpiTransfer& transfer = transfers.at(next++);
                std::snprintf(text, sizeof(text), "cs%u=%06X", transfer.chipSelect, transfer.data);
            } else if (access.offset >= kCpldWindow + 0x200 &&
                       access.offset < kCpldWindow + 0x210) {
                // The other writes to the SPI engine only prepare a transfer. Skipping them leaves
                // one event per transfer.
                continue;
            } else {
                // The offset is the one in the access log, in hex without leading zeros: the
                // analog-input control at 0x408 of the CPLD window appears as W81408.
                std::snprintf(text, sizeof(text), "W%llX=%X",
                              static_cast<unsigned long long>(access.offset),
                              static_cast<unsigned>(access.value));
            }
            result.push_back(text);
        }
        return result;
    }
    // Milliseconds of settling asked for (0 when none).
    uint64_t settleMs() const { return timer_.isRunning() ? timer_.durationNs() / kMs : 0; }

    uint64_t window_ = bar0 + kFpgaBlock;
    zqheronk::HeronCpld cpld_{spaces.getCpldSpace()};
    std::unique_ptr<zqheronk::HeronFpga> fpga_;
    std::unique_ptr<zqheronk::HeronDeviceRegisters> registers_;
    std::unique_ptr<AfeAiPrimitive> ai_;
    std::unique_ptr<AfeChannelPrimitive> channels_[2];
    zqheronk::SettlingTimer timer_;
};

using Events = std::vector<std::string>;

// ---- Channel ----

class AfeChannelFirstCommitTest : public AfeTest, public ::testing::WithParamInterface<unsigned> {};

// The first commit sends the Kestrel word with the input still off, then the offset, then the
// gain, and switches the input on last.
TEST_P(AfeChannelFirstCommitTest, InputOnLastGainAfterTheRest)
{
    unsigned channel = GetParam();
    tStatus status;
    channels_[channel]->initialize(timer_, status);
    ASSERT_EQ(status.code, 0);
    // The default word adds up from its fields: 2 shifted by 22 is 0x800000, 920 shifted by 11 is
    // 0x1CC000 and 6 shifted by 7 is 0x300. With the low bits this gives 0x9CC360 while the input
    // is off, and bit 4 makes it 0x9CC370. In 318000 the second digit selects the DAC output, 1
    // for channel 0 and 2 for channel 1, and 8000 is the offset 32768.
    std::string kestrel = channel == 0 ? "cs4=" : "cs5=";
    EXPECT_EQ(events(), (Events{kestrel + "000020", kestrel + "9CC360",
                                channel == 0 ? "cs2=318000" : "cs2=328000",
                                channel == 0 ? "W81400=3" : "W81404=3", kestrel + "9CC370"}));
    // 300, 50, 50 and 30 ms asked for: the tracker keeps the longest.
    EXPECT_EQ(settleMs(), 300u);
    // One pause of 20 ms, recorded in microseconds. The settle times are only requested from the
    // timer and do not appear as sleeps.
    EXPECT_EQ(tokstub::clock::sleeps(), (std::vector<uint32_t>{20000}));
    EXPECT_EQ(board.chips.frontEnd(channel).controlWord(), 0x9CC370u);
    EXPECT_EQ(board.chips.dac(0).output(channel), 0x8000u);
    tStatus read;
    AfeChannelSettings committed = channels_[channel]->readSettings(read);
    EXPECT_EQ(read.code, 0);
    EXPECT_EQ(committed.kestrelBits21to11, 920u);
}

INSTANTIATE_TEST_SUITE_P(Channels, AfeChannelFirstCommitTest, ::testing::Values(0u, 1u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             return info.param == 0 ? "Channel0" : "Channel1";
                         });

// One commit after a finished first commit, with its complete expected effect. The sleeps are
// pauses inside commit, in microseconds; settleMs is what it leaves for the caller to wait, in
// milliseconds.
struct ChangeCase {
    const char* name;
    AfeChannelSettings settings;
    bool force;
    bool adcOverride;
    Events events;
    std::vector<uint32_t> sleeps;
    uint64_t settleMs;
};

class AfeChannelChangeTest : public AfeTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(AfeChannelChangeTest, OrderPausesAndSettling)
{
    const ChangeCase& c = GetParam();
    AfeChannelPrimitive& channel = initialized(0);
    tStatus status;
    channel.deploySettings(c.settings, status);
    channel.commit(c.force, timer_, c.adcOverride, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(events(), c.events);
    EXPECT_EQ(tokstub::clock::sleeps(), c.sleeps);
    EXPECT_EQ(settleMs(), c.settleMs);
}

// Takes the settings by value, so kDefaults stays as it is and each case names only the field it
// changes. The lambdas capture nothing, which lets them convert to the plain function pointer.
AfeChannelSettings with(AfeChannelSettings settings, void (*change)(AfeChannelSettings&))
{
    change(settings);
    return settings;
}

// The offset word is sent again after a change of gain or Kestrel word, even when the offset is
// the same. Lowering the gain writes it first and pauses 30 ms before the offset. Switching the
// input off also pulses the overload clear at 80074 and pauses 20 ms, with no settle request. For
// the values, 14 shifted by 7 is 0x700, which turns 9CC370 into 9CC770, and clearing bit 5 gives
// 9CC350.
INSTANTIATE_TEST_SUITE_P(
    Changes, AfeChannelChangeTest,
    ::testing::Values(
        ChangeCase{"Unchanged", kDefaults, false, false, {}, {}, 0},
        // Forced: only the offset DAC (the Kestrel flushes are never forced).
        ChangeCase{"ForcedUnchanged", kDefaults, true, false, {"cs2=318000"}, {}, 0},
        ChangeCase{"GainDown",
                   with(kDefaults, [](AfeChannelSettings& s) { s.gain = 1; }),
                   false,
                   false,
                   {"W81400=1", "cs2=318000"},
                   {30000},
                   0},
        ChangeCase{"OffsetOnly",
                   with(kDefaults, [](AfeChannelSettings& s) { s.offsetDac = 0x1234; }),
                   false,
                   false,
                   {"cs2=311234"},
                   {},
                   50},
        ChangeCase{"WordOnly",
                   with(kDefaults, [](AfeChannelSettings& s) { s.kestrelBits10to7 = 14; }),
                   false,
                   false,
                   {"cs4=9CC770", "cs2=318000"},
                   {},
                   50},
        ChangeCase{"InputOff",
                   with(kDefaults, [](AfeChannelSettings& s) { s.kestrelBit4 = 0; }),
                   false,
                   false,
                   {"cs4=9CC360", "W80074=101", "cs2=318000"},
                   {20000},
                   0},
        // Bit 5 written as 0, then 300 ms twice (the change and the cleared bit).
        ChangeCase{"Bit5Cleared",
                   with(kDefaults, [](AfeChannelSettings& s) { s.kestrelBit5Clear = 1; }),
                   false,
                   false,
                   {"cs4=9CC350", "cs2=318000"},
                   {},
                   300}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

TEST_F(AfeTest, OverrideAloneRewritesBitsThreeAndTwentyThreeToTwentyTwo)
{
    AfeChannelPrimitive& channel = initialized(0);
    tStatus status;
    // Bits 23:22 as 1 and bit 3 as 1 turn the default word 0x9CC370 into 0x5CC378. Both differ
    // from what the override puts there, so its effect can be seen.
    channel.deploySettings(with(kDefaults,
                                [](AfeChannelSettings& s) {
                                    s.kestrelBit3 = 1;
                                    s.kestrelBits23to22 = 1;
                                }),
                           status);
    channel.commit(false, timer_, false, status);
    EXPECT_EQ(board.chips.frontEnd(0).controlWord(), 0x5CC378u);
    timer_.waitUntilSettled();
    clearLogs();
    // Nothing is deployed in between; the override alone makes the word differ. It puts 2 in bits
    // 23:22 and 0 in bit 3 whatever the settings say, which gives 9CC370.
    channel.commit(false, timer_, true, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(events(), (Events{"cs4=9CC370", "cs2=318000"}));
    EXPECT_EQ(settleMs(), 50u);
    // The same override again: nothing to do.
    clearLogs();
    channel.commit(false, timer_, true, status);
    EXPECT_TRUE(events().empty());
}

// The opposite order of lowering the gain: the offset goes out first and the gain second. The 30
// ms are requested from the timer here instead of being slept inside commit.
TEST_F(AfeTest, GainUpComesAfterTheOffsetWithASettleRequest)
{
    AfeChannelPrimitive& channel = initialized(0);
    tStatus status;
    // Lowers the gain to 1 first, as the defaults already hold the highest accepted gain; that
    // commit's trace and settling are then discarded.
    channel.deploySettings(with(kDefaults, [](AfeChannelSettings& s) { s.gain = 1; }), status);
    channel.commit(false, timer_, false, status);
    timer_.waitUntilSettled();
    clearLogs();
    channel.deploySettings(kDefaults, status);
    channel.commit(false, timer_, false, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(events(), (Events{"cs2=318000", "W81400=3"}));
    EXPECT_TRUE(tokstub::clock::sleeps().empty());
    EXPECT_EQ(settleMs(), 30u);
}

// The limits belong to deploySettings, so no commit is needed to see a refusal. Bits 21:11 accept
// 1 to 2047, the nonzero values of 11 bits. Bits 10:7 stop at 14, although four bits could hold
// 15.
TEST_F(AfeTest, ChannelDeployRanges)
{
    struct Case {
        const char* name;
        void (*change)(AfeChannelSettings&);
        uint64_t line; // 0: accepted
    } cases[] = {
        {"bit 4 is 2", [](AfeChannelSettings& s) { s.kestrelBit4 = 2; }, 242},
        {"bit 5 is 2", [](AfeChannelSettings& s) { s.kestrelBit5Clear = 2; }, 251},
        {"bits 10:7 are 15", [](AfeChannelSettings& s) { s.kestrelBits10to7 = 15; }, 260},
        {"bits 10:7 are 14", [](AfeChannelSettings& s) { s.kestrelBits10to7 = 14; }, 0},
        {"bits 21:11 are 0", [](AfeChannelSettings& s) { s.kestrelBits21to11 = 0; }, 269},
        {"bits 21:11 are 2048", [](AfeChannelSettings& s) { s.kestrelBits21to11 = 2048; }, 269},
        {"bits 21:11 are 1", [](AfeChannelSettings& s) { s.kestrelBits21to11 = 1; }, 0},
        {"bits 21:11 are 2047", [](AfeChannelSettings& s) { s.kestrelBits21to11 = 2047; }, 0},
        {"bits 23:22 are 3", [](AfeChannelSettings& s) { s.kestrelBits23to22 = 3; }, 278},
        {"bit 3 is 2", [](AfeChannelSettings& s) { s.kestrelBit3 = 2; }, 287},
        {"gain 4", [](AfeChannelSettings& s) { s.gain = 4; }, 296},
        {"offset any", [](AfeChannelSettings& s) { s.offsetDac = 0xFFFF; }, 0},
        // The first failing check ends them.
        {"bit 4 and gain",
         [](AfeChannelSettings& s) {
             s.kestrelBit4 = 3;
             s.gain = 9;
         },
         242},
    };
    for (const Case& c : cases) {
        // A fresh copy for each row, so an out-of-range field from one row cannot cause the
        // refusal in the next.
        AfeChannelSettings settings = kDefaults;
        c.change(settings);
        tStatusLong status;
        channels_[0]->deploySettings(settings, status);
        Outcome expected{c.line == 0 ? 0 : -52005,
                         c.line == 0 ? "" : "zqheronk/heronPrimitives/AfeChannelPrimitive", c.line};
        EXPECT_EQ(outcomeOf(status), expected) << c.name;
    }
}

TEST_F(AfeTest, ChannelOverloadClearPulsesTheInputOnlyWhenItIsOff)
{
    AfeChannelPrimitive& channel = initialized(1);
    tStatus status;
    // With the input on, the clear does nothing at all: no write and no pause.
    channel.clearChannelOverload(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(tokstub::clock::sleeps().empty());

    channel.deploySettings(with(kDefaults, [](AfeChannelSettings& s) { s.kestrelBit4 = 0; }),
                           status);
    channel.commit(false, timer_, false, status);
    clearLogs();
    // With the input off, bit 4 is switched on, held for one pause of 20 ms and switched off
    // again, so the channel ends in the state it was committed in, 9CC360.
    channel.clearChannelOverload(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(events(), (Events{"cs5=9CC370", "cs5=9CC360"}));
    EXPECT_EQ(tokstub::clock::sleeps(), (std::vector<uint32_t>{20000}));
}

// An SPI failure stops further writes but not the timing: the pause and the settle request still
// happen, so a caller that waits on the timer does so after a failed commit too.
TEST_F(AfeTest, FailedChannelCommitStillPausesAndAsksForSettling)
{
    // Chip select 4 is channel 0's Kestrel, the first device the commit addresses, so the trace
    // ends with the first word.
    board.chips.bus().failChipSelect(4, true);
    tStatusLong status;
    channels_[0]->initialize(timer_, status);
    EXPECT_EQ(status.code, kHardwareInconsistent);
    // The DAC and the gain were not written after the failure; the pause and the requests were.
    EXPECT_EQ(events(), (Events{"cs4=000020"}));
    EXPECT_EQ(tokstub::clock::sleeps(), (std::vector<uint32_t>{20000}));
    EXPECT_EQ(settleMs(), 300u);
    // A separate status is needed, because the failed one already holds the bus error and -52010
    // is to be seen by itself.
    tStatusLong read;
    channels_[0]->readSettings(read);
    EXPECT_EQ(read.code, -52010);
}

// ---- Analog input ----

TEST_F(AfeTest, AnalogInputCommits)
{
    tStatus status;
    ai_->initialize(timer_, status);
    ASSERT_EQ(status.code, 0);
    // The first commit writes the (dirty) register and always asks for settling.
    EXPECT_EQ(events(), (Events{"W81408=0"}));
    EXPECT_EQ(settleMs(), 300u);

    // Each row starts from the settings the row before left on the board. The first field drives
    // bit 2 and the third bit 0, so {1, 0, 1} gives 5. Only the change of bit 0 asks for 300 ms;
    // bit 2 alone asks for nothing.
    struct Case {
        const char* name;
        AfeAiSettings settings;
        Outcome outcome;
        Events events;
        uint64_t settleMs;
    } cases[] = {
        {"bit 2", {1, 0, 0}, {0, "", 0}, {"W81408=4"}, 0},
        {"bit 0 asks for settling", {1, 0, 1}, {0, "", 0}, {"W81408=5"}, 300},
        {"unchanged", {1, 0, 1}, {0, "", 0}, {}, 0},
        {"third field first",
         {1, 1, 2},
         {-52005, "zqheronk/heronPrimitives/AfeAiPrimitive", 157},
         {},
         0},
        {"second field",
         {0, 2, 0},
         {-52005, "zqheronk/heronPrimitives/AfeAiPrimitive", 166},
         {},
         0},
        {"first field", {2, 0, 0}, {-52005, "zqheronk/heronPrimitives/AfeAiPrimitive", 175}, {}, 0},
    };
    for (const Case& c : cases) {
        // Ends the previous row's settle request; otherwise a row that expects 0 would still find
        // the timer running.
        timer_.waitUntilSettled();
        clearLogs();
        tStatusLong deploy;
        ai_->deploySettings(c.settings, deploy);
        EXPECT_EQ(outcomeOf(deploy), c.outcome) << c.name;
        // Commit gets its own status, so a refused deploy does not stop it. It has to succeed
        // without a write, which shows that refused settings were not taken over in part.
        tStatus commit;
        ai_->commit(false, timer_, commit);
        EXPECT_EQ(commit.code, 0) << c.name;
        EXPECT_EQ(events(), c.events) << c.name;
        EXPECT_EQ(settleMs(), c.settleMs) << c.name;
    }
}

TEST_F(AfeTest, BoardControlBits)
{
    tStatusLong status;
    ai_->clearChannelOverload(status);
    ai_->clearChannelOverload(status);
    ai_->configureSystemLevelHealthPulse(1, 2, status);
    ai_->configureSystemLevelHealthPulse(0, 1, status);
    ai_->enableProbeCompensation(true, status); // already on after reset: nothing to write
    ai_->enableProbeCompensation(false, status);
    EXPECT_EQ(status.code, 0);
    // Bit 0 is probe compensation, on after reset, and stays set until the last write. Bit 8
    // clears the overload and is gone from the next word, so a second clear writes 101 again. Mode
    // 2 for selector 1 lands at bit 20 as 200000, and mode 1 for selector 0 at bit 16 as 10000;
    // setting one keeps the other.
    EXPECT_EQ(events(), (Events{"W80074=101", "W80074=101", "W80074=200001", "W80074=210001",
                                "W80074=210000"}));
    struct Case {
        uint32_t selector;
        uint8_t mode;
        uint64_t line;
    } refused[] = {{2, 0, 219}, {0, 3, 278}, {1, 255, 278}};
    // Selector 2 and mode 3 are the first values outside their ranges. They are refused with
    // different numbers and without touching the register.
    for (const Case& c : refused) {
        clearLogs();
        tStatusLong wrong;
        ai_->configureSystemLevelHealthPulse(c.selector, c.mode, wrong);
        EXPECT_EQ(outcomeOf(wrong),
                  (Outcome{-52005, "zqheronk/heronPrimitives/AfeAiPrimitive", c.line}));
        EXPECT_TRUE(events().empty());
    }
}

TEST_F(AfeTest, StatusReads)
{
    tStatus status;
    EXPECT_EQ(ai_->checkChannelOverload(status), 0u);
    board.fpga.setChannelOverload(0, true);
    board.fpga.setChannelOverload(1, true);
    // One bit for each channel, channel 0 lowest: both overloaded gives 3 and channel 1 alone
    // gives 2. The clear on the analog-input primitive resets both at once.
    EXPECT_EQ(ai_->checkChannelOverload(status), 3u);
    ai_->clearChannelOverload(status);
    EXPECT_EQ(ai_->checkChannelOverload(status), 0u);
    board.fpga.setChannelOverload(1, true);
    EXPECT_EQ(ai_->checkChannelOverload(status), 2u);

    // The two status reads have opposite meanings: true here means the front end is ready, while
    // true from readBoardStatusBit0 means the board reports a fault.
    EXPECT_TRUE(ai_->readAfeStatus(status));
    board.cpld.setFrontEndReady(false);
    EXPECT_FALSE(ai_->readAfeStatus(status));
    EXPECT_FALSE(ai_->readBoardStatusBit0(status));
    board.fpga.setBoardFault(true);
    EXPECT_TRUE(ai_->readBoardStatusBit0(status));
    EXPECT_EQ(status.code, 0);
}

TEST_F(AfeTest, SettledWait)
{
    tStatus settled;
    ai_->waitUntilSettled(settled);
    EXPECT_EQ(settled.code, 0);
    // An input that is already settled costs a single status read.
    EXPECT_EQ(readsOf(kFpgaBlock + 0x70), 1u);

    board.fpga.setAnalogSettled(false);
    tStatusLong never;
    uint64_t start = tokstub::clock::nowNs();
    ai_->waitUntilSettled(never);
    // The code is written as its 32-bit pattern and converted to signed: 0xBFFA8308 less 2^32 is
    // -1074101496, the value checked again below.
    EXPECT_EQ(outcomeOf(never), (Outcome{static_cast<int32_t>(0xBFFA8308u),
                                         "zqheronk/heronPrimitives/AfeAiPrimitive", 254}));
    EXPECT_EQ(never.code, -1074101496);
    // The wait gives up after 4000 ms, with one tick of slack for a time-out counted in ticks. The
    // empty sleep list shows that it polls all that time, so it keeps its thread busy.
    EXPECT_GE(elapsedMsSince(start) + kTickMs, 4000u);
    EXPECT_LT(elapsedMsSince(start), 4010u);
    EXPECT_TRUE(tokstub::clock::sleeps().empty());
}

} // namespace
