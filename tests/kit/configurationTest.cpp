/*
 * Runs the kit's ConfigurationPyx2 and the module's HeronConfiguration against a simulated
 * configuration engine and judges them by the registers they touch, the state the engine ends in,
 * the status and the messages. Both reach port 2 through one handshake: data goes to 0x68C, a
 * command to 0x688, and read commands follow until the port reports the wanted state. The engine
 * can be told to leave a handshake unanswered, and the time-outs that follow are measured on the
 * simulated clock. A status that already holds an error makes the calls return without any access.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "atomickfpddk/kernel/configuration/ConfigurationPyx2.h"
#include "kitFixture.h"
#include "source/zqheronk/HeronConfiguration.h"

namespace {

using nZQVELDS100::tStatus;
using Handshake = sim::ConfigurationEngine::Handshake;

// The one code for a handshake that runs out of time, whichever step it was; the message and the
// recorded line tell the steps apart.
constexpr int64_t kHardwareFault = -63150;
// Waits measure with TOK's timer, so an elapsed time reads up to one tick (4 ms) short.
constexpr uint64_t kTickMs = 4;

class ConfigurationTest : public KitTest {
protected:
    // Clock milliseconds and real time spent by one call.
    template <typename Call> uint64_t clockMsOf(Call call)
    {
        // Frozen, the clock moves only by what the call does: a loaded machine cannot stretch it.
        tokstub::clock::setFrozen(true);
        // Read after freezing, so no real time slips in between this reading and the call.
        uint64_t before = tokstub::clock::nowNs();
        auto realStart = std::chrono::steady_clock::now();
        call();
        tokstub::clock::setFrozen(false);
        EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(20))
            << "time-outs run on the stand-in's clock";
        // The division drops the fraction of a millisecond, so a result can read low but not high
        // by it.
        return (tokstub::clock::nowNs() - before) / 1000000u;
    }

    // The 32-bit writes to the configuration registers, in order.
    std::vector<std::pair<uint64_t, uint64_t>> configWrites()
    {
        // Takes the writes as they come, without a filter on the offset. A stray write to another
        // register would therefore shift the indices the tests use and be noticed.
        std::vector<std::pair<uint64_t, uint64_t>> result;
        for (const sim::Access& access : bar.accessLog()) {
            if (access.write) {
                result.emplace_back(access.offset, access.value);
            }
        }
        return result;
    }

    zqkfp::ConfigurationPyx2 configuration{bridge};
    // Shares the bridge with the kit's object, so the accesses of both land in one log and a test
    // can use one to prepare the other.
    zqheronk::HeronConfiguration heron{bridge};
};

using Writes = std::vector<std::pair<uint64_t, uint64_t>>;

TEST_F(ConfigurationTest, CommandWordShiftsTheAddressFieldsAndThePort)
{
    struct Case {
        zqkfp::ConfigAddress address;
        uint32_t port;
        uint32_t operation;
        uint32_t word;
    };
    // The first address field sits at bit 20 with four bits, the second to fifth at bits 8, 11, 14
    // and 17 with three bits each, the port at bit 24 and the operation in the low byte. The first
    // case gives 0x071B1A02. The last fills every field, and bits 8 to 31 come out all ones, so
    // the fields neither overlap nor leave a gap.
    const Case cases[] = {
        {{{1, 2, 3, 4, 5}},
         7,
         2,
         7u << 24 | 1u << 20 | 5u << 17 | 4u << 14 | 3u << 11 | 2u << 8 | 2u},
        {{{0, 2, 0, 0, 0}}, 0, 1, 0x201},
        {{{0, 2, 0, 0, 0}}, 0, 2, 0x202},
        {{{15, 7, 7, 7, 7}}, 0xFF, 1, 0xFFFFFF01},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zqkfp::ConfigurationPyx2::commandWord(c.address, c.port, c.operation), c.word);
    }
}

TEST_F(ConfigurationTest, ReadConfigReturnsTheDataRegisterOnceTheReadCompletes)
{
    tStatus status;
    EXPECT_EQ(configuration.readConfig(zqkfp::kIoPort2Address, 0, status), 0x01u);
    EXPECT_EQ(status.code, 0);
    // Guards the indexing below: on an empty log [0] would be out of range.
    ASSERT_FALSE(accesses(true).empty());
    EXPECT_EQ(accesses(true)[0].offset, 0x688u);
    // 0x202 is the read command for port 2, the third case of the command word table.
    EXPECT_EQ(accesses(true)[0].value, 0x202u);
    EXPECT_TRUE(accesses(false, 0x68C).size() == 1) << "the data register is read once, at the end";
}

TEST_F(ConfigurationTest, ReadConfigThatNeverCompletesFailsAfterItsLimit)
{
    engine.setNeverAnswers(Handshake::ConfigRead, true);
    bar.setLogging(false); // the poll reads without pausing: many reads
    nZQVELDS100::tStatusLong status;
    // Starts at 1 so that the 0 expected after the time-out must come from the call.
    uint32_t value = 1;
    uint64_t ms =
        clockMsOf([&] { value = configuration.readConfig(zqkfp::kIoPort2Address, 0, status); });
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(status.code, kHardwareFault);
    EXPECT_STREQ(status.file, "kernel/configuration/ConfigurationPyx2");
    EXPECT_EQ(status.line, 86u);
    // The limit is one second. Allowing for the tick, 996 ms still passes, and the upper bound
    // shows that the wait is not run twice.
    EXPECT_GE(ms, 1000u - kTickMs);
    EXPECT_LT(ms, 2000u);
    EXPECT_EQ(messages(),
              std::vector<std::string>{
                  "Error -63150 (StatusCode::HardwareFault): timed out reading PYX2 config"});
}

TEST_F(ConfigurationTest, WaitForPoscReturnsWhenTheSelfConfigurationHasFinished)
{
    struct Case {
        bool never;
        uint64_t delayUs;
        int64_t code;
        uint64_t minMs;
        uint64_t maxMs;
    };
    // With a delay of 2000000 us the wait must last about 2000 ms, which shows that it ends with
    // the POSC and not at a fixed time. When the POSC never finishes, it gives up after 15
    // seconds.
    const Case cases[] = {
        {false, 0, 0, 0, 50},
        {false, 2000000, 0, 2000, 2100},
        {true, 0, kHardwareFault, 15000, 15100},
    };
    // Only the driver's polling moves the clock, so a busy machine cannot stretch the wait.
    tokstub::clock::setFrozen(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "never " << c.never << " delay " << c.delayUs);
        // The message check compares the whole list, so lines from an earlier case must go first.
        tokstub::clearDebugLines();
        engine.setPoscNeverFinishes(c.never);
        engine.setPoscDelayUs(c.delayUs);
        nZQVELDS100::tStatusLong status;
        uint64_t ms = clockMsOf([&] { configuration.waitForPosc(status); });
        EXPECT_EQ(status.code, c.code);
        EXPECT_GE(ms + kTickMs, c.minMs);
        EXPECT_LE(ms, c.maxMs);
        if (c.never) {
            EXPECT_STREQ(status.file, "kernel/configuration/ConfigurationPyx2");
            EXPECT_EQ(status.line, 255u);
            EXPECT_EQ(messages(),
                      std::vector<std::string>{"Error -63150 (StatusCode::HardwareFault): timed "
                                               "out waiting for the POSC to finish"});
        } else {
            EXPECT_TRUE(messages().empty());
        }
    }
}

TEST_F(ConfigurationTest, ConstructorWithHardwareAccessWaitsAndInitialisesTheControlRegister)
{
    tStatus status;
    // Unlike the fixture's object, this one is given a status, and its constructor works on the
    // hardware: the first read is at 0x58, and 0xA4 then goes from 0x1 to 0x8000C001.
    zqkfp::ConfigurationPyx2 withHardware(bridge, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(bar.peek(0xA4, 4), 0x8000C001u) << "the register held 0x1";
    ASSERT_FALSE(accesses(false).empty());
    EXPECT_EQ(accesses(false)[0].offset, 0x58u) << "the POSC comes first";
}

TEST_F(ConfigurationTest, DisablingPort2WritesData1AndPollsWithReads)
{
    tStatus status;
    configuration.disableIoPort2(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(engine.ioPort2Status(), 0x01);
    Writes writes = configWrites();
    // Two writes for the request and at least one for the poll. The number of polls depends on the
    // engine, so the loop below accepts more.
    ASSERT_GE(writes.size(), 3u);
    // The data has to be in 0x68C before the write command 0x201 goes out, as the command carries
    // no data itself.
    EXPECT_EQ(writes[0], std::make_pair(uint64_t{0x68C}, uint64_t{1}));
    EXPECT_EQ(writes[1], std::make_pair(uint64_t{0x688}, uint64_t{0x201}));
    for (size_t i = 2; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i], std::make_pair(uint64_t{0x688}, uint64_t{0x202}));
    }
}

TEST_F(ConfigurationTest, KitEnableWritesData6ThenThePortConfigurationAndRouting)
{
    // A value with other bits set, so that the result tells replacing from merging: 0x30 means
    // that nothing of 0xABC was kept.
    bar.poke(0x604, 4, 0xABC);
    tStatus status;
    EXPECT_EQ(configuration.enableIoPort2(status), 0u);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(engine.ioPort2Status(), 0xF0);
    EXPECT_EQ(bar.peek(0x604, 4), 0x30u) << "overwritten";
    EXPECT_EQ(bar.peek(0x680, 4), 3u << 20 | 2u << 8);
    Writes writes = configWrites();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[0], std::make_pair(uint64_t{0x68C}, uint64_t{6}));
    EXPECT_EQ(writes[1], std::make_pair(uint64_t{0x688}, uint64_t{0x201}));

    // Without overwriting, the other bits of the configuration stay.
    bar.poke(0x604, 4, 0xABC);
    configuration.configureIoPort2(1, true, false, 5, status);
    EXPECT_EQ(status.code, 0);
    // Just bits 4 to 7 change, from 0xB to 0x5, while the 0xA above and the 0xC below stay. The
    // last argument goes to bit 20 of the routing register, giving 0x500200.
    EXPECT_EQ(bar.peek(0x604, 4), 0xA5Cu);
    EXPECT_EQ(bar.peek(0x680, 4), 5u << 20 | 2u << 8);
}

TEST_F(ConfigurationTest, ModuleEnableRoutesThePortInTwoStepsAndReadsTheFpgaBlock)
{
    engine.powerUpProgrammed(personality(7, 1, 2, 3, 4));
    tStatus off;
    // Takes the port down first, so that the enable has a state to change; its own status keeps
    // the two results apart.
    configuration.disableIoPort2(off);
    // Seeds the first word of the FPGA window with a value that can be recognised as the return
    // value.
    bar.poke(0x80000, 4, 0xAFFEC7ED);
    bar.clearAccessLog();

    tStatus status;
    EXPECT_EQ(heron.enableIoPort2(status), 0xAFFEC7EDu);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(engine.ioPort2Status(), 0xF0);
    Writes writes = configWrites();
    ASSERT_GE(writes.size(), 4u);
    EXPECT_EQ(writes[0], std::make_pair(uint64_t{0x68C}, uint64_t{6}));
    EXPECT_EQ(writes[1], std::make_pair(uint64_t{0x688}, uint64_t{0x201}));
    // Counted from the end, because a varying number of polls lies between the command and the
    // routing. The routing goes to 0x100200 first and to 0x300200 last.
    EXPECT_EQ(writes[writes.size() - 2],
              std::make_pair(uint64_t{0x680}, uint64_t{1u << 20 | 2u << 8}));
    EXPECT_EQ(writes.back(), std::make_pair(uint64_t{0x680}, uint64_t{3u << 20 | 2u << 8}));
    // The read of the FPGA block closes the sequence and supplies the return value; the kit's own
    // enable returns 0 instead.
    EXPECT_EQ(bar.accessLog().back().offset, 0x80000u);
    EXPECT_TRUE(messages().empty());
}

TEST_F(ConfigurationTest, Port2ThatNeverAnswersFailsWithItsMessage)
{
    struct Case {
        const char* name;
        Handshake silent;
        int which; // 0 disable, 1 kit enable, 2 module enable
        const char* message;
        uint64_t line; // of the kit's configuration source; 0: recorded elsewhere
    };
    const Case cases[] = {
        {"disable", Handshake::PortDisable, 0,
         "Error -63150 (StatusCode::HardwareFault): timed out disabling IOPort 2", 131},
        {"kit enable", Handshake::PortEnable, 1,
         "Error -63150 (StatusCode::HardwareFault): timed out enabling IOPort2", 185},
        {"module enable", Handshake::PortEnable, 2, nullptr, 0},
    };
    bar.setLogging(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both silences are lifted before the FPGA is powered up and the case's own is set
        // afterwards. Otherwise the silence of the disable case would carry over into the enable
        // cases.
        engine.setNeverAnswers(Handshake::PortDisable, false);
        engine.setNeverAnswers(Handshake::PortEnable, false);
        if (c.which == 0) {
            engine.powerUpProgrammed(personality(1, 1, 2, 3, 4));
        } else {
            engine.powerUpEmpty();
        }
        engine.setNeverAnswers(c.silent, true);
        tokstub::clearDebugLines();
        nZQVELDS100::tStatusLong status;
        uint64_t ms = clockMsOf([&] {
            if (c.which == 0) {
                configuration.disableIoPort2(status);
            } else if (c.which == 1) {
                configuration.enableIoPort2(status);
            } else {
                heron.enableIoPort2(status);
            }
        });
        EXPECT_EQ(status.code, kHardwareFault);
        if (c.line != 0) {
            EXPECT_STREQ(status.file, "kernel/configuration/ConfigurationPyx2");
            EXPECT_EQ(status.line, c.line);
        }
        EXPECT_GE(ms, 1000u - kTickMs);
        EXPECT_LT(ms, 2000u);
        if (c.message != nullptr) {
            EXPECT_EQ(messages(), std::vector<std::string>{c.message});
        } else {
            // The module's enable fails with the same code after the same limit but prints no
            // line.
            EXPECT_TRUE(messages().empty());
        }
    }
}

TEST_F(ConfigurationTest, AnIncomingErrorTouchesNoRegister)
{
    // One status runs through all the calls, so a method that cleared or replaced the error would
    // show in the final check. The empty log proves that not even a poll was started.
    tStatus status;
    status.code = -52000;
    configuration.waitForPosc(status);
    configuration.initializeControl(status);
    configuration.disableIoPort2(status);
    configuration.enableIoPort2(status);
    heron.enableIoPort2(status);
    EXPECT_EQ(configuration.readConfig(zqkfp::kIoPort2Address, 0, status), 0u);
    EXPECT_EQ(status.code, -52000);
    EXPECT_TRUE(bar.accessLog().empty());
    EXPECT_TRUE(messages().empty());
}

} // namespace
