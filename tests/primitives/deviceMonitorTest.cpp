// The sensor engine's readings, thresholds and shutdown causes on the simulated board registers.
#include <gtest/gtest.h>

#include <memory>

#include "primitivesFixture.h"
#include "source/zqheronk/heronPrimitives/HeronDeviceMonitor.h"
#include "source/zqheronk/heronPrimitives/HeronFpga.h"

namespace {

using namespace primtest;
using nZQVELDS100::tStatus;
using nZQVELDS100::tStatusLong;
using zqheronk::HeronDeviceMonitor;

// Runs HeronDeviceMonitor against simulated board registers and judges it by its outputs, its
// status and the accesses that reach the bus. The fixture builds an FPGA object whose register map
// the monitor works on; tests set raw values on the board side and then call the monitor. The map
// keeps copies of register values, and several tests turn on them: a failed power read, an
// unchanged threshold and the acknowledgement on disabling. Expected errors name a source file and
// line, so they must follow when lines move there.
const char* const kMonitor = "zqheronk/heronPrimitives/HeronDeviceMonitor";
constexpr int64_t kInvalid = -52005;

class DeviceMonitorTest : public PrimitivesTest {
protected:
    void SetUp() override
    {
        PrimitivesTest::SetUp();
        tStatus status;
        fpga = std::make_unique<zqheronk::HeronFpga>(spaces.getFpgaSpace(), &window, status);
        monitor = std::make_unique<HeronDeviceMonitor>(&fpga->getRegMap());
        // The identity reads of the construction are not part of any test.
        bar.clearAccessLog();
    }
    void setBoard(uint32_t offset, uint32_t value)
    {
        board.fpga.registers().setValue(offset, value);
    }

    uint64_t window = bar0 + kFpgaBlock;
    std::unique_ptr<zqheronk::HeronFpga> fpga;
    // Declared after fpga so that it is destroyed before the register map it points to.
    std::unique_ptr<HeronDeviceMonitor> monitor;
};

// Temperatures are bits 15:3 over 32; power is bits 15:0 times the rail's scale over 1000, the
// scale being the rail's before initialize too.
TEST_F(DeviceMonitorTest, Readings)
{
    struct Case {
        bool power;
        uint8_t sensor;
        uint32_t offset;
        uint32_t raw;
        uint32_t value;
        uint32_t divisor;
    } cases[] = {
        {false, 0, 0x8C, 0x1234, 0x246, 32},
        {false, 1, 0x90, 0x00000008, 1, 32},
        {false, 2, 0x94, 0xFFFF8000, 0x1000, 32}, // bit 15 set: a large positive value
        {false, 3, 0x98, 0x0007, 0, 32},
        {false, 4, 0x88, 0xFFFF, 0x1FFF, 32},
        {true, 0, 0xE4, 100, 1400, 1000},
        {true, 1, 0xD4, 0xFFFF, 0xFFFF * 14, 1000},
        {true, 2, 0xF4, 0x12345, 0x2345 * 4, 1000},
    };
    // For example raw 0x1234 shifted right by 3 gives 0x246, 582 / 32 or about 18.2, and raw 100
    // on a rail of scale 14 gives 1400 / 1000 or 1.4. The raw values 0xFFFF8000 and 0x12345 also
    // have bits above 15, which must not reach the result.
    for (const Case& c : cases) {
        setBoard(c.offset, c.raw);
        uint32_t value = 0xDEAD, divisor = 0xBEEF;
        tStatus status;
        if (c.power) {
            monitor->readPowerSensor(c.sensor, value, divisor, status);
        } else {
            monitor->readTempSensor(c.sensor, value, divisor, status);
        }
        EXPECT_EQ(status.code, 0) << std::hex << c.offset;
        EXPECT_EQ(value, c.value) << std::hex << c.offset;
        EXPECT_EQ(divisor, c.divisor) << std::hex << c.offset;
    }
}

TEST_F(DeviceMonitorTest, SensorIndexOutOfRangeLeavesTheOutputs)
{
    struct Case {
        bool power;
        uint8_t sensor;
        uint64_t line;
    } cases[] = {{false, 5, 82}, {false, 255, 82}, {true, 3, 112}};
    // Indexes 5 and 3 are the first past the five temperature and three power sensors; 255 is the
    // largest a uint8_t holds.
    for (const Case& c : cases) {
        uint32_t value = 7, divisor = 9;
        tStatusLong status;
        if (c.power) {
            monitor->readPowerSensor(c.sensor, value, divisor, status);
        } else {
            monitor->readTempSensor(c.sensor, value, divisor, status);
        }
        EXPECT_EQ(outcomeOf(status), (Outcome{kInvalid, kMonitor, c.line})) << int(c.sensor);
        EXPECT_EQ(value, 7u);
        EXPECT_EQ(divisor, 9u);
    }
    EXPECT_TRUE(bar.accessLog().empty());
}

// A register whose read fails (here one the map holds as not accessible, -52006): a temperature
// leaves both outputs, a power reading still gives the stale copy times the scale but no divisor.
TEST_F(DeviceMonitorTest, AFailedReadKeepsTheOutputsButAPowerValueFromTheStaleCopy)
{
    setBoard(0x8C, 0x1234);
    setBoard(0xE4, 100);
    uint32_t value = 0;
    uint32_t divisor = 0;
    tStatus good;
    monitor->readTempSensor(0, value, divisor, good);
    monitor->readPowerSensor(0, value, divisor, good);
    ASSERT_EQ(good.code, 0);
    ASSERT_EQ(value, 1400u);

    heronRegMaps::tHeronRegMap& map = fpga->getRegMap();
    // Blocks the reads in the map, not on the board. The board then gets new values: a power read
    // that got through would give 200 * 14 = 2800, so 1400 can only be the old copy.
    map.fpgaDxTemp.accessible = 0;
    map.power12v.accessible = 0;
    setBoard(0x8C, 0x2000);
    setBoard(0xE4, 200);
    bar.clearAccessLog();

    value = 7;
    divisor = 9;
    tStatus temperature;
    monitor->readTempSensor(0, value, divisor, temperature);
    EXPECT_EQ(temperature.code, -52006);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(divisor, 9u);

    tStatus power;
    monitor->readPowerSensor(0, value, divisor, power);
    EXPECT_EQ(power.code, -52006);
    EXPECT_EQ(value, 1400u) << "the copy of the last good read, times 14";
    EXPECT_EQ(divisor, 9u);
    EXPECT_TRUE(bar.accessLog().empty()) << "nothing reached the board";
}

TEST_F(DeviceMonitorTest, InitializeChecksTheEngineThenArmsTheShutdownSources)
{
    struct Case {
        const char* name;
        uint32_t config;
        uint32_t errors;
        Outcome outcome;
        bool armed;
    } cases[] = {
        {"configured", 0x1111, 0x00, {0, "", 0}, true},
        {"no temperature sensors",
         0x1110,
         0x00,
         {kHardwareInconsistent, "zqheronk/heronPrimitives/HeronTempSensors", 26},
         false},
        {"power sensor missing",
         0x0111,
         0x00,
         {kHardwareInconsistent, "zqheronk/heronPrimitives/HeronPowerSensor", 36},
         false},
        {"I2C error",
         0x1111,
         0x80,
         {kHardwareInconsistent, "zqheronk/heronPrimitives/HeronPowerSensor", 36},
         false},
    };
    // Each row gets a new monitor and a reset board, but the register map is the fixture's and is
    // shared by all rows.
    for (const Case& c : cases) {
        auto fresh = std::make_unique<HeronDeviceMonitor>(&fpga->getRegMap());
        board.fpga.registers().resetAll();
        setBoard(0x80, c.config);
        board.fpga.registers().setReadSide(0x84, 0);
        // The error byte sits in bits 15:8, so 0x80 becomes 0x8000 in the register.
        setBoard(0x84, c.errors << 8);
        bar.clearAccessLog();
        tStatusLong status;
        fresh->initialize(status);
        EXPECT_EQ(outcomeOf(status), c.outcome) << c.name;
        std::vector<Write> expected;
        if (c.armed) {
            // The order is part of the check: the acknowledgement goes out before the two sources
            // are enabled. A row that fails must leave both registers unwritten.
            expected = {{kFpgaBlock + 0xA0, 0x30000000}, {kFpgaBlock + 0xA4, 0x3}};
        }
        EXPECT_EQ(writes(), expected) << c.name;
    }
}

TEST_F(DeviceMonitorTest, ThresholdsAreWrittenOnlyWhenTheyChange)
{
    tStatus status;
    // Zero equals what the fresh map already holds, so neither call writes.
    monitor->changeTempThreshold(0, status);
    monitor->changePowerThreshold(0, status);
    EXPECT_TRUE(writes().empty());
    monitor->changeTempThreshold(0x1FFF, status);
    // The repeat is dropped. The one write carries 0xFFF although 0x1FFF was asked for, so the
    // register receives twelve set bits, not thirteen.
    monitor->changeTempThreshold(0x1FFF, status);
    monitor->changePowerThreshold(0xABCD, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(writes(),
              (std::vector<Write>{{kFpgaBlock + 0xAC, 0xFFF}, {kFpgaBlock + 0xA8, 0xABCD}}));
}

TEST_F(DeviceMonitorTest, ShutdownCauses)
{
    struct Case {
        uint32_t causes;
        int32_t cause;
    } cases[] = {{0x0, 1}, {0x1, -63170}, {0x2, -63171}, {0x3, -63170}};
    for (const Case& c : cases) {
        board.fpga.setShutdownCauses(c.causes);
        // With no cause set the output is left alone, so the 1 survives. With both bits set, 0x3,
        // bit 0 decides and gives -63170.
        int32_t cause = 1;
        tStatus status;
        monitor->readShutdownCause(cause, status);
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(cause, c.cause) << c.causes;
    }
}

TEST_F(DeviceMonitorTest, DisablingAcknowledgesWithTheLastReadCause)
{
    // On a fresh map only the acknowledgement is written; the enables are unchanged.
    tStatus status;
    monitor->enableShutdownInterrupts(false, status);
    EXPECT_EQ(writes(), (std::vector<Write>{{kFpgaBlock + 0xA0, 0x30000000}}));

    board.fpga.setShutdownCauses(0x1);
    int32_t cause = 0;
    // This read puts cause bit 0 into the map's copy; the acknowledgement below then carries it,
    // 0x30000000 | 0x1 = 0x30000001.
    monitor->readShutdownCause(cause, status);
    bar.clearAccessLog();
    monitor->enableShutdownInterrupts(false, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(writes(), (std::vector<Write>{{kFpgaBlock + 0xA0, 0x30000001}}));
}

TEST_F(DeviceMonitorTest, I2cErrorCheck)
{
    tStatus status;
    EXPECT_FALSE(monitor->checkI2cError(status));
    setBoard(0x84, 0x0100);
    EXPECT_TRUE(monitor->checkI2cError(status));
    setBoard(0x84, 0x00FF);
    EXPECT_FALSE(monitor->checkI2cError(status));
    tStatus failed;
    failed.code = -52018;
    bar.clearAccessLog();
    // The register still holds 0x00FF, which gives false anyway; the empty access log is what
    // shows that a held error skips the read.
    EXPECT_FALSE(monitor->checkI2cError(failed));
    EXPECT_TRUE(bar.accessLog().empty());
}

} // namespace
