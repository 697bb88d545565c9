// The primitives container around an FPGA download: the ADC flag kept off during it and
// restored after, the personality's maps out and back, and a rebuild whose new FPGA object fails
// its checks, after which nothing reaches the object it replaced.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "deviceWindow/DeviceWindow.h"
#include "personality/profiles.h"
#include "primitivesContainerFixture.h"
#include "source/zqheronk/heronPrimitives/ClockingPrimitive.h"
#include "source/zqheronk/heronPrimitives/DeviceStatusPrimitive.h"
#include "source/zqheronk/heronPrimitives/HeronDeviceMonitor.h"
#include "source/zqheronk/heronPrimitives/adc/AdcPrimitive.h"
#include "source/zqheronk/nonvolatileMemory/HeronNonvolatileMemory.h"
#include "source/zqheronk/registers/HeronDeviceRegisters.h"
#include "source/zqheronk/wqfpga/HeronWQFpga.h"
#include "zqveld/quarks/deviceCore.h"

namespace {

using namespace primtest;
using nZQVELDS100::tStatus;
using nZQVELDS100::tStatusLong;
using zqheronktypes::AdcSettings;

const char kFpgaSource[] = "zqheronk/heronPrimitives/HeronFpga";
constexpr uint64_t kPipit = 0x40000;
constexpr int64_t kSelfTestFault = -52024;
constexpr uint32_t kAdcFlagRegister = 0x9; // the ADC08D1520's, bit 13
constexpr uint32_t kAdcFlagBit = 1u << 13;

class ReloadTest : public PrimitivesContainerTest {
protected:
    void SetUp() override
    {
        PrimitivesContainerTest::SetUp();
        loadPersonality(sim::profiles::full());
    }
    void loadPersonality(const std::optional<sim::image::Profile>& profile)
    {
        sim::image::Personality personality;
        personality.profile = profile;
        module.fpga().load(personality);
    }
    // Brings the module up and commits the ADC with this flag.
    void bringUpWithAdcFlag(uint16_t flag)
    {
        ASSERT_EQ(build().code, 0);
        tStatus status;
        zqheronk::AdcPrimitive* adc = primitives->getAdcPrimitive(status);
        AdcSettings settings = adc->readSettings(status);
        settings.flag = flag;
        adc->deploySettings(settings, status);
        primitives->commit(false, &timer, status);
        ASSERT_EQ(status.code, 0);
        clearLogs();
    }
    uint16_t committedAdcFlag()
    {
        tStatus status;
        return primitives->getAdcPrimitive(status)->readSettings(status).flag;
    }
    // The flag bit as last written to the ADC chip.
    bool adcFlagBitWritten()
    {
        bool bit = false;
        for (const sim::SpiTransfer& transfer : module.board().chips.bus().log()) {
            if (transfer.chipSelect == 0 && !transfer.read &&
                transfer.address == kAdcFlagRegister) {
                bit = (transfer.data & kAdcFlagBit) != 0;
            }
        }
        return bit;
    }
    zqheronk::HeronDeviceRegisters& registers()
    {
        tStatus status;
        return *primitives->getDeviceRegisters(status);
    }
    bexki::tRegMap* boardMap()
    {
        // Any map object gives the version text; the board map's own is what matters.
        heronRegMaps::tHeronRegMap versionOf(nullptr);
        return registered(registers(), "HeronRegMap", versionOf);
    }
    zqheronk::HeronWQFpga* personality()
    {
        tStatus status;
        return primitives->getWQFpga(status);
    }
};

TEST_F(ReloadTest, AdcFlagIsOffDuringTheDownloadAndRestoredAfterIt)
{
    bringUpWithAdcFlag(2);
    ASSERT_NE(personality(), nullptr);
    const std::vector<std::string> withPersonality = registrationNames(registers());

    tStatusLong status;
    primitives->prepareForFpgaReload(status);
    ASSERT_EQ(status.code, 0) << outcomeOf(status);
    EXPECT_EQ(committedAdcFlag(), 0);
    EXPECT_FALSE(adcFlagBitWritten());
    // Only the board and chip maps are left by name.
    EXPECT_EQ(registrationNames(registers()).size(), 11u);

    bexki::tRegMap* before = boardMap();
    clearLogs();
    primitives->rebuildAfterFpgaReload(&timer, status);
    ASSERT_EQ(status.code, 0) << outcomeOf(status);
    EXPECT_EQ(committedAdcFlag(), 1);
    EXPECT_TRUE(adcFlagBitWritten());
    // The Pipit block first, then the new FPGA object's identity checks, PXI and personality.
    EXPECT_TRUE(inOrder({read(kPipit), read(kFpgaBlock + 0x0), read(kFpgaBlock + 0x4),
                         read(kFpgaBlock + 0x8), write(kFpgaBlock + 0x78, 0xEA000001),
                         read(kFpgaBlock + 0x5FFF8)}));
    ASSERT_FALSE(module.bar0().accessLog().empty());
    EXPECT_EQ(module.bar0().accessLog().front().offset, kPipit);
    // The board map's name moved to the new object; the personality's maps are back.
    EXPECT_NE(boardMap(), nullptr);
    EXPECT_NE(boardMap(), before);
    EXPECT_NE(personality(), nullptr);
    EXPECT_EQ(registrationNames(registers()).size(), withPersonality.size());
}

TEST_F(ReloadTest, WithoutAPersonalityTheRebuildEndsAtTheDatapathReset)
{
    module.fpga().clear();
    bringUpWithAdcFlag(2);
    tStatusLong status;
    primitives->prepareForFpgaReload(status);
    ASSERT_EQ(status.code, 0) << outcomeOf(status);
    primitives->rebuildAfterFpgaReload(&timer, status);
    EXPECT_EQ(outcomeOf(status), (Outcome{kNotPresent, kFpgaSource, 157}));
    // The flag was restored before.
    EXPECT_EQ(committedAdcFlag(), 1);
}

TEST_F(ReloadTest, PipitFailureKeepsTheFpgaObject)
{
    bringUpWithAdcFlag(1);
    tStatusLong status;
    primitives->prepareForFpgaReload(status);
    bexki::tRegMap* before = boardMap();
    module.board().fpga.setPipitSignature(0);
    clearLogs();
    primitives->rebuildAfterFpgaReload(&timer, status);
    EXPECT_EQ(outcomeOf(status),
              (Outcome{kNotPresent, "zqheronk/heronPrimitives/PipitPrimitive", 29}));
    EXPECT_EQ(boardMap(), before);
    EXPECT_EQ(module.bar0().accessLog().size(), 1u) << "only the Pipit signature is read";
}

// Everything the old FPGA object's maps were reached through, used after a rebuild whose new
// object failed its identity check: under AddressSanitizer any holder left behind is a read of
// freed memory.
TEST_F(ReloadTest, FailedRebuildLeavesNothingReachingTheReplacedFpga)
{
    bringUpWithAdcFlag(1);
    tStatusLong status;
    primitives->prepareForFpgaReload(status);
    ASSERT_EQ(status.code, 0);
    bexki::tRegMap* before = boardMap();
    module.board().fpga.setIdentity(0x12345678, sim::BoardFpga::kRevision,
                                    sim::BoardFpga::kOldestCompatibleRevision);
    primitives->rebuildAfterFpgaReload(&timer, status);
    EXPECT_EQ(outcomeOf(status), (Outcome{kSelfTestFault, kFpgaSource, 40}));

    // The names reach the new object's maps.
    bexki::tRegMap* after = boardMap();
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before);
    tStatus use;
    after->refreshRegMap(use);
    EXPECT_EQ(use.code, 0);
    // No personality on the object that failed.
    tStatusLong none;
    EXPECT_EQ(primitives->getWQFpga(none), nullptr);
    EXPECT_EQ(outcomeOf(none), (Outcome{kNotPresent, kFpgaSource, 157}));

    // Every primitive that reads the board map: ADC, analog input, clocking, monitor, status.
    tStatus commit;
    primitives->commit(true, &timer, commit);
    EXPECT_EQ(commit.code, 0);
    tStatus check;
    primitives->getDeviceStatusPrimitive(check)->checkStatus(check);
    primitives->getClockingPrimitive(check)->probeClockChip(check);
    uint32_t value = 0;
    uint32_t divisor = 0;
    primitives->getDeviceMonitor(check)->readTempSensor(0, value, divisor, check);
    // What the device's fault handler does with the monitor.
    int32_t cause = 0;
    primitives->getDeviceMonitor(check)->readShutdownCause(cause, check);
    primitives->getDeviceMonitor(check)->enableShutdownInterrupts(true, check);
    EXPECT_EQ(check.code, 0);
    // The flash window reaches the flash controller through the re-pointed registers.
    tokstub::UserMemory name(16);
    std::memcpy(name.data(), "calFlash", 9);
    tokstub::UserMemory bytes(4);
    tStatus flash;
    primitives->getNonvolatileMemory(flash)->readFromDeviceToUser(
        nZQVELD000::tEventDescriptor{nullptr}, name.address(), 8, 0, 4, bytes.address(), flash);
    EXPECT_EQ(flash.code, 0);

    // Once the FPGA answers as it should, the next rebuild brings everything back.
    module.board().fpga.setIdentity(sim::BoardFpga::kSignature, sim::BoardFpga::kRevision,
                                    sim::BoardFpga::kOldestCompatibleRevision);
    tStatusLong again;
    primitives->rebuildAfterFpgaReload(&timer, again);
    EXPECT_EQ(again.code, 0) << outcomeOf(again);
    EXPECT_NE(personality(), nullptr);
}

// After a failed rebuild the dispatcher works on the new object: the next download's hook, then
// the teardown, which takes the names out.
TEST_F(ReloadTest, ContainerGoesCleanlyAfterAFailedRebuild)
{
    bringUpWithAdcFlag(1);
    tStatusLong status;
    primitives->prepareForFpgaReload(status);
    module.board().fpga.setIdentity(sim::BoardFpga::kSignature, 0x10000000,
                                    sim::BoardFpga::kOldestCompatibleRevision);
    primitives->rebuildAfterFpgaReload(&timer, status);
    EXPECT_EQ(outcomeOf(status), (Outcome{kOlderThanSupported, kFpgaSource, 63}));
    // The next download's first hook asks the dispatcher's FPGA object for its personality.
    tStatus next;
    primitives->prepareForFpgaReload(next);
    EXPECT_EQ(next.code, 0);
    primitives.reset();
}

TEST_F(ReloadTest, NewFpgaObjectThatCannotBeAllocatedLeavesTheOldOneInPlace)
{
    bringUpWithAdcFlag(1);
    tStatusLong status;
    primitives->prepareForFpgaReload(status);
    bexki::tRegMap* before = boardMap();
    tokstub::failAllocation(1);
    primitives->rebuildAfterFpgaReload(&timer, status);
    EXPECT_EQ(status.code, -52000);
    EXPECT_EQ(boardMap(), before);
    tStatus later;
    primitives->commit(true, &timer, later);
    primitives->getDeviceStatusPrimitive(later)->checkStatus(later);
    EXPECT_EQ(later.code, 0);
}

// A personality that does not come up is left out without failing the module; one whose
// profile lacks a subsystem keeps what it has.
TEST_F(ReloadTest, PersonalityFailureIsDropped)
{
    module.fpga().setStatusWords({0xFFFFFFFF});
    tStatusLong status = build();
    EXPECT_EQ(status.code, 0) << outcomeOf(status);
    tStatusLong none;
    EXPECT_EQ(primitives->getWQFpga(none), nullptr);
    EXPECT_EQ(outcomeOf(none), (Outcome{kNotPresent, kFpgaSource, 157}));
    EXPECT_EQ(registrationNames(registers()).size(), 11u);
    tStatus commit;
    primitives->commit(true, &timer, commit);
    EXPECT_EQ(commit.code, 0);
}

TEST_F(ReloadTest, PartialPersonalityProfileComesUpWithWhatItHas)
{
    sim::image::Profile partial = sim::profiles::full();
    sim::profiles::remove(partial, sim::profiles::kDatapath);
    sim::profiles::remove(partial, sim::profiles::kFilters);
    loadPersonality(partial);
    tStatusLong status = build();
    EXPECT_EQ(status.code, 0) << outcomeOf(status);
    ASSERT_NE(personality(), nullptr);
    primitives->commit(true, &timer, status);
    EXPECT_EQ(status.code, 0) << outcomeOf(status);
    // No datapath: the reset after a rebuild does nothing and reports nothing.
    primitives->prepareForFpgaReload(status);
    primitives->rebuildAfterFpgaReload(&timer, status);
    EXPECT_EQ(status.code, 0) << outcomeOf(status);
    EXPECT_NE(personality(), nullptr);
}

} // namespace
