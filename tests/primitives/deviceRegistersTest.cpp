// The device's register-map dispatcher: the names it registers and their order, the chip maps in
// their reset state on their chips, the FPGA maps moved to a new FPGA object, and a teardown
// that never stops at a missing name.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "primitivesFixture.h"
#include "source/zqheronk/heronPrimitives/HeronCpld.h"
#include "source/zqheronk/heronPrimitives/HeronFpga.h"
#include "source/zqheronk/registers/HeronDeviceRegisters.h"

namespace {

using namespace primtest;
using nZQVELDS100::tStatus;
using zqheronk::HeronDeviceRegisters;

// Checks which register maps HeronDeviceRegisters enters in its dispatcher, in what order, and
// what becomes of them on rebinding, failure and teardown. The first two names belong to the FPGA
// object, the next two to the CPLD and the rest to the chips; tests skip the first two with
// begin() + 2 when the FPGA's names have moved or gone. The dispatcher refers to maps owned by the
// FPGA and CPLD objects, so these must outlive it or be rebound first.
const std::vector<std::string> kBoardAndChipNames = {
    "HeronRegMap",     "S25FlashRegMap",    "AuxInterfaceRegMap", "HeronAfeCpldRegMap",
    "Lmk04828RegMap",  "KestrelRegMap_Ch0", "KestrelRegMap_Ch1",  "Adc08D1520RegMap",
    "Adc08D500RegMap", "Ad5686RegMap0",     "Ad5686RegMap1",
};

class DeviceRegistersTest : public PrimitivesTest {
protected:
    void SetUp() override
    {
        PrimitivesTest::SetUp();
        fpga = newFpga();
    }

    std::unique_ptr<zqheronk::HeronFpga> newFpga()
    {
        tStatus status;
        auto fpga = std::make_unique<zqheronk::HeronFpga>(spaces.getFpgaSpace(), &window, status);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
        // compile in a function that returns one.
        EXPECT_EQ(status.code, 0);
        return fpga;
    }

    uint64_t window = bar0 + kFpgaBlock;
    std::unique_ptr<zqheronk::HeronFpga> fpga;
    zqheronk::HeronCpld cpld{spaces.getCpldSpace()};
};

TEST_F(DeviceRegistersTest, BoardAndChipMapsAreRegisteredInOrderWithoutTouchingAChip)
{
    // Building the FPGA object already read its identity; those reads are dropped here.
    bar.clearAccessLog();
    tStatus status;
    HeronDeviceRegisters registers(fpga.get(), &cpld, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(registrationNames(registers), kBoardAndChipNames);
    EXPECT_TRUE(bar.accessLog().empty());
    EXPECT_TRUE(board.chips.bus().log().empty());
    // Both ADC maps, whatever the model.
    EXPECT_EQ(registered(registers, "Adc08D1520RegMap", registers.getAdc08D1520RegMap()),
              &registers.getAdc08D1520RegMap());
    EXPECT_EQ(registered(registers, "Adc08D500RegMap", registers.getAdc08D500RegMap()),
              &registers.getAdc08D500RegMap());
    EXPECT_EQ(registered(registers, "HeronRegMap", fpga->getRegMap()), &fpga->getRegMap());
}

TEST_F(DeviceRegistersTest, ChipMapsReachTheirChipSelects)
{
    tStatus status;
    HeronDeviceRegisters registers(fpga.get(), &cpld, status);
    // A forced flush of a map sends its reset values to its own chip only.
    registers.getKestrelRegMap1().flushRegMap(true, status);
    registers.getAd5686RegMap1().write(0x80000004, 0x18000, false, status, 0);
    uint64_t value = 0;
    // Map offset 0x10 reaches chip register 0x004, as 0x10 / 4 = 4.
    registers.getLmk04828RegMap().read(0xC0000010, value, status, 0);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(value, 0xD0u); // the clock chip's product identity at chip register 0x004
    auto log = board.chips.bus().log();
    // Fatal, because the entries are indexed below. There is one entry per call, in call order:
    // flush, converter write, clock chip read.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].chipSelect, 5u);
    EXPECT_EQ(log[1].chipSelect, 3u);
    EXPECT_EQ(board.chips.dac(1).words(), (std::vector<uint32_t>{0x348000}));
    EXPECT_EQ(log[2].chipSelect, 1u);
    EXPECT_EQ(log[2].address, 0x004u);
}

TEST_F(DeviceRegistersTest, RebindMovesTheFpgaNamesToTheNewObjectAndToTheEnd)
{
    tStatus status;
    HeronDeviceRegisters registers(fpga.get(), &cpld, status);
    auto replacement = newFpga();
    registers.rebindFpga(replacement.get(), status);
    // Destroys the old FPGA object before the names are looked up, so the lookups below run with
    // only the new FPGA maps alive.
    fpga.reset();
    ASSERT_EQ(status.code, 0);
    std::vector<std::string> expected(kBoardAndChipNames.begin() + 2, kBoardAndChipNames.end());
    expected.push_back("HeronRegMap");
    expected.push_back("S25FlashRegMap");
    EXPECT_EQ(registrationNames(registers), expected);
    EXPECT_EQ(registered(registers, "HeronRegMap", replacement->getRegMap()),
              &replacement->getRegMap());
    EXPECT_EQ(registered(registers, "S25FlashRegMap", replacement->getS25FlashRegMap()),
              &replacement->getS25FlashRegMap());
    // The local replacement would be destroyed before registers, which was declared earlier.
    // Moving it into the fixture keeps the new maps alive until the dispatcher has torn down.
    fpga = std::move(replacement);
}

TEST_F(DeviceRegistersTest, RebindWithAMissingNameRegistersNothingNew)
{
    tStatus status;
    HeronDeviceRegisters registers(fpga.get(), &cpld, status);
    // Makes one of the two removals in rebindFpga fail. The flash map's name is still removed, but
    // the error then keeps the new object's maps from being registered.
    registers.remove("HeronRegMap", status);
    auto replacement = newFpga();
    registers.rebindFpga(replacement.get(), status);
    EXPECT_EQ(status.code, kNameNotFound);
    std::vector<std::string> expected(kBoardAndChipNames.begin() + 2, kBoardAndChipNames.end());
    EXPECT_EQ(registrationNames(registers), expected);
    fpga = std::move(replacement);
}

TEST_F(DeviceRegistersTest, TeardownGoesOnPastMissingNames)
{
    {
        tStatus status;
        HeronDeviceRegisters registers(fpga.get(), &cpld, status);
        // One missing name belongs to a chip and one to the CPLD, so both kinds of removal meet a
        // failure when the scope ends.
        registers.remove("Lmk04828RegMap", status);
        registers.remove("AuxInterfaceRegMap", status);
        ASSERT_EQ(status.code, 0);
    }
    // Every registration went with the dispatcher (the fixture checks that nothing is left).
}

TEST_F(DeviceRegistersTest, FailedRegistrationStopsTheRest)
{
    // The third registration's lock cannot be created.
    tokstub::failMutexCreation(3);
    tStatus status;
    HeronDeviceRegisters registers(fpga.get(), &cpld, status);
    EXPECT_EQ(status.code, -52000);
    // The two registrations made before the failure stay; the constructor does not take them back.
    EXPECT_EQ(registrationNames(registers),
              (std::vector<std::string>{"HeronRegMap", "S25FlashRegMap"}));
}

TEST_F(DeviceRegistersTest, EarlierErrorRegistersNothing)
{
    tStatus status;
    status.code = -52018;
    HeronDeviceRegisters registers(fpga.get(), &cpld, status);
    EXPECT_EQ(registers.getNumberOfRegistrations(), 0u);
}

} // namespace
