// The ADC primitive on the simulated module: the bring-up trace of each chip, the commit's checks
// and its flag-changed result, the interface reset, the calibration and the initialized marker.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "primitivesFixture.h"
#include "source/zqheronk/heronPrimitives/HeronCpld.h"
#include "source/zqheronk/heronPrimitives/HeronFpga.h"
#include "source/zqheronk/heronPrimitives/adc/AdcPrimitives.h"
#include "source/zqheronk/registers/HeronDeviceRegisters.h"

namespace {

using namespace primtest;
using nZQVELDS100::tStatus;
using nZQVELDS100::tStatusLong;
using zqheronk::AdcPrimitive;
using zqheronktypes::AdcSettings;

// The source name a failing status has to carry. Outcome compares it together with the code and a
// number, so a failure raised by another check in the same primitive does not pass for the
// expected one.
const char* const kSource = "zqheronk/heronPrimitives/adc/AdcPrimitive";
// These are offsets as the access log records them. The simulated FPGA and CPLD register files
// take the offset within their own block instead, so the same registers appear below as 0x50, 0x54
// and 0x304.
constexpr uint64_t kInterfaceCtrl = kFpgaBlock + 0x50;
constexpr uint64_t kInterfaceStatus = kFpgaBlock + 0x54;
constexpr uint64_t kAdcCtrl = kCpldWindow + 0x300;
constexpr uint64_t kAdcStatus = kCpldWindow + 0x304;
constexpr uint16_t k7Z10 = 0x6C42;
constexpr uint16_t k7Z11 = 0x6C41;
constexpr uint16_t k7Z13 = 0x6CD9;

// Compared as whole vectors, so a test pins the order and the number of chip writes as well as
// their contents.
struct ChipWrite {
    uint32_t address;
    uint32_t value;
    bool operator==(const ChipWrite&) const = default;
};

// Switches the stream back to decimal, because the hex flag would otherwise stay set for whatever
// the failure message prints next.
std::ostream& operator<<(std::ostream& out, const ChipWrite& write)
{
    return out << std::hex << "0x" << write.address << "=0x" << write.value << std::dec;
}

// The defaults: mode 0, flag 0, offsets 0 (positive) and full scale 421 for both cores.
const AdcSettings kDefaults{0, 0, {0, 0, 421}, {0, 0, 421}};

// Builds the real register layers over the simulated board and puts one ADC primitive on top.
// Tests drive adc_ and then look at two separate traces: chip writes from the SPI log and register
// writes from the access log.
class AdcTest : public PrimitivesTest {
protected:
    // The base class is built before model_, so the simulated chip is chosen from the parameter.
    // Only 7Z10 carries the ADC08D500; the other models get the ADC08D1520.
    explicit AdcTest(uint16_t model = k7Z11)
        : PrimitivesTest(model == k7Z10 ? sim::AdcType::Adc08D500 : sim::AdcType::Adc08D1520),
          model_(model)
    {
    }
    // Each layer takes pointers or references to the one before, so the order is fixed. One status
    // runs through all three steps and is checked once at the end, and the logs are cleared so
    // that a test starts with empty traces.
    void SetUp() override
    {
        PrimitivesTest::SetUp();
        tStatus status;
        fpga_ = std::make_unique<zqheronk::HeronFpga>(spaces.getFpgaSpace(), &window_, status);
        registers_ = std::make_unique<zqheronk::HeronDeviceRegisters>(fpga_.get(), &cpld_, status);
        adc_.reset(create(model_, status));
        ASSERT_EQ(status.code, 0);
        clearLogs();
    }
    // Reverse of SetUp: the primitive was given register maps that belong to registers_, fpga_ and
    // cpld_, so it goes first, and all of them go before the base class takes the board down.
    void TearDown() override
    {
        adc_.reset();
        registers_.reset();
        fpga_.reset();
        PrimitivesTest::TearDown();
    }

    // Returns a raw pointer that the caller has to own; the callers here put it into a unique_ptr.
    // It is null when the model is refused or the allocation fails, with the reason in status.
    AdcPrimitive* create(uint16_t model, tStatus& status)
    {
        return zqheronk::AdcPrimitiveFactory::create(*registers_, &fpga_->getRegMap(),
                                                     &cpld_.getAfeCpldRegMap(),
                                                     &cpld_.getAuxInterfaceRegMap(), model, status);
    }
    // Brings the chip up and drops that trace, so a test sees only the writes of its own calls. A
    // failing ASSERT leaves this helper only, and the calling test goes on.
    void initialize()
    {
        tStatus status;
        adc_->initialize(timer_, status);
        ASSERT_EQ(status.code, 0);
        clearLogs();
    }
    void clearLogs()
    {
        bar.clearAccessLog();
        board.chips.bus().clearLog();
    }
    // Reduces the SPI log to address and value pairs. On the way it checks that each transfer is a
    // write on chip select 0, so stray traffic to another device fails any test that asks for the
    // chip writes.
    std::vector<ChipWrite> adcWrites()
    {
        std::vector<ChipWrite> writes;
        for (const sim::SpiTransfer& transfer : board.chips.bus().log()) {
            EXPECT_EQ(transfer.chipSelect, 0u);
            EXPECT_FALSE(transfer.read) << "the ADC cannot be read";
            writes.push_back({transfer.address, transfer.data});
        }
        return writes;
    }
    // The board and CPLD register writes (the SPI engine's own excluded).
    std::vector<Write> registerWrites() const
    {
        std::vector<Write> result;
        for (const Write& write : writes()) {
            // Drops offsets 0x200 to 0x20F of the CPLD window and keeps the ADC control and status
            // at 0x300 and 0x304. The transfers those engine writes start are checked through
            // adcWrites instead.
            if (write.offset < kCpldWindow + 0x200 || write.offset >= kCpldWindow + 0x210) {
                result.push_back(write);
            }
        }
        return result;
    }

    uint16_t model_;
    // HeronFpga receives the address of this member. It is declared ahead of fpga_, so it is
    // destroyed after it.
    uint64_t window_ = bar0 + kFpgaBlock;
    zqheronk::HeronCpld cpld_{spaces.getCpldSpace()};
    std::unique_ptr<zqheronk::HeronFpga> fpga_;
    std::unique_ptr<zqheronk::HeronDeviceRegisters> registers_;
    std::unique_ptr<AdcPrimitive> adc_;
    zqheronk::SettlingTimer timer_;
};

// ---- Bring-up, per model and board temperature ----

struct InitCase {
    const char* name;
    uint16_t model;
    bool warm; // the CPLD's initialized marker already set
};

class AdcInitTest : public AdcTest, public ::testing::WithParamInterface<InitCase> {
protected:
    AdcInitTest() : AdcTest(GetParam().model) {}
};

// Compares the whole bring-up with a fixed trace. A model decides which chip registers the sweep
// covers; the marker decides whether the marker is cleared first and whether a settle time is
// requested.
TEST_P(AdcInitTest, SweepThenDerivedFullScaleThenHandshakeThenMarker)
{
    const InitCase& c = GetParam();
    // Bit 8 of the CPLD's ADC status is the marker. It is set directly in the simulated register,
    // so the preset leaves no entry in the access log.
    board.cpld.registers().setValue(0x304, c.warm ? 0x100 : 0x0);
    tStatus status;
    adc_->initialize(timer_, status);
    ASSERT_EQ(status.code, 0);

    // Every chip register once with its reset value, then the two full-scale registers with
    // 421 in bits 15:7 over their reset bits 6:0.
    std::vector<ChipWrite> expected =
        c.model == k7Z10
            ? std::vector<ChipWrite>{{0x1, 0xB2FF}, {0x2, 0x007F}, {0x3, 0x807F}, {0xA, 0x007F},
                                     {0xB, 0x807F}, {0xD, 0x3FFF}, {0xE, 0x07FF}, {0xF, 0x007F}}
            : std::vector<ChipWrite>{{0x0, 0x7FFF}, {0x1, 0xB2FF}, {0x2, 0x007F},
                                     {0x3, 0x807F}, {0x9, 0x03FF}, {0xA, 0x007F},
                                     {0xB, 0x807F}, {0xE, 0x00FF}, {0xF, 0x007F}};
    // 421 is 0x1A5, and shifted left by 7 it is 0xD280; the reset bits 0x7F complete it to 0xD2FF.
    // No other register follows the sweep, since the default offsets, mode and flag match the
    // reset values already written.
    expected.push_back({0x3, 0xD2FF});
    expected.push_back({0xB, 0xD2FF});
    EXPECT_EQ(adcWrites(), expected);

    std::vector<Write> registers;
    // On a cold board the marker is already 0 and no clearing write is expected. On a warm one it
    // goes to 0 before the interface reset and comes back only as the last register write, so it
    // is not set while the bring-up is under way.
    if (c.warm) {
        registers.push_back({kAdcStatus, 0x0}); // the marker cleared first
    }
    registers.push_back({kInterfaceCtrl, 0x1});     // interface reset
    registers.push_back({kInterfaceCtrl, 0x10000}); // error clear once ready
    registers.push_back({kAdcStatus, 0x100});       // the marker set at the end
    EXPECT_EQ(registerWrites(), registers);

    // Only a cold board asks for the 20000 ms settle time.
    EXPECT_EQ(timer_.isRunning(), !c.warm);
    if (!c.warm) {
        // The timer holds one nanosecond more than the 20000 ms asked for, and the comparison is
        // exact.
        EXPECT_EQ(timer_.durationNs(), 20000ull * 1000000 + 1);
    }
    EXPECT_EQ(board.cpld.registers().value(0x304) & 0x100, 0x100u);
    tStatus read;
    AdcSettings committed = adc_->readSettings(read);
    EXPECT_EQ(read.code, 0);
    EXPECT_EQ(committed.flag, 0u);
}

INSTANTIATE_TEST_SUITE_P(Boards, AdcInitTest,
                         ::testing::Values(InitCase{"Model7Z10Cold", k7Z10, false},
                                           InitCase{"Model7Z11Cold", k7Z11, false},
                                           InitCase{"Model7Z13Warm", k7Z13, true},
                                           InitCase{"Model7Z10Warm", k7Z10, true}),
                         [](const ::testing::TestParamInfo<InitCase>& info) {
                             return info.param.name;
                         });

// Bring-up commits the deployed mode but turns the flag off, even when it was deployed as 1. A
// caller that wants the flag on has to deploy and commit it again after initialize.
TEST_F(AdcTest, InitializeCommitsTheFlagOff)
{
    tStatus status;
    adc_->deploySettings({1, 1, {0, 0, 421}, {0, 0, 421}}, status);
    adc_->initialize(timer_, status);
    ASSERT_EQ(status.code, 0);
    AdcSettings committed = adc_->readSettings(status);
    EXPECT_EQ(committed.mode, 1u);
    EXPECT_EQ(committed.flag, 0u);
}

// The reset waits for the ready handshake and then looks at the error bit. A missing handshake
// costs the full 500 ms, while an error that stays set is reported without a wait. The last case
// uses the same primitive after two failures and has to succeed.
TEST_F(AdcTest, InterfaceFaultsDuringTheReset)
{
    struct Case {
        const char* name;
        sim::Handshake ready;
        bool stickyError;
        Outcome outcome;
        uint64_t atLeastMs;
    } cases[] = {
        {"never ready", {false, 0}, false, {kHardwareInconsistent, kSource, 267}, 500},
        {"error stays", {true, 0}, true, {kHardwareInconsistent, kSource, 318}, 0},
        {"slow but ready", {true, 5}, false, {0, "", 0}, 0},
    };
    for (const Case& c : cases) {
        board.fpga.adcInterfaceReset = c.ready;
        board.fpga.setAdcInterfaceError(c.stickyError);
        tStatusLong status;
        uint64_t start = tokstub::clock::nowNs();
        adc_->resetInterface(status);
        EXPECT_EQ(outcomeOf(status), c.outcome) << c.name;
        // One tick of slack is added because a time-out counted in whole ticks can end up to a
        // tick short of the nominal time on the nanosecond clock.
        EXPECT_GE(elapsedMsSince(start) + kTickMs, c.atLeastMs) << c.name;
        EXPECT_LT(elapsedMsSince(start), c.atLeastMs + 10) << c.name;
    }
}

// ---- Commit ----

TEST_F(AdcTest, CommitChecksRangesAndWritesOnlyChanges)
{
    initialize();
    // The rows build on each other: expected chip writes are the differences from the last
    // accepted row. After full scale 511 has gone out, the next row sends register 0x2 only. Its
    // value holds the offset 0x12 in bits 15:8, the sign in bit 7 and the reset bits 0x7F below,
    // so 0x127F for positive and 0x12FF for negative.
    struct Case {
        const char* name;
        AdcSettings settings;
        Outcome outcome;
        std::vector<ChipWrite> chip;
    } cases[] = {
        {"unchanged", kDefaults, {0, "", 0}, {}},
        {"mode 2", {2, 0, {0, 0, 421}, {0, 0, 421}}, {-52005, kSource, 232}, {}},
        {"full scale 512", {0, 0, {0, 0, 512}, {0, 0, 421}}, {-52005, kSource, 300}, {}},
        {"second core 512", {0, 0, {0, 0, 421}, {0, 0, 512}}, {-52005, kSource, 300}, {}},
        {"full scale 511", {0, 0, {0, 0, 511}, {0, 0, 421}}, {0, "", 0}, {{0x3, 0xFFFF}}},
        // Only exactly 1 is negative: 2 leaves bit 7 clear.
        {"offset positive", {0, 0, {0x12, 2, 511}, {0, 0, 421}}, {0, "", 0}, {{0x2, 0x127F}}},
        {"offset negative",
         {0, 0, {0x12, 1, 511}, {0x34, 0, 421}},
         {0, "", 0},
         {{0x2, 0x12FF}, {0xA, 0x347F}}},
        // Mode and flag in one write of register 0x9.
        {"mode and flag", {1, 5, {0x12, 1, 511}, {0x34, 0, 421}}, {0, "", 0}, {{0x9, 0x33FF}}},
    };
    // Follows the accepted rows, because a refused row has to be undone with the settings the chip
    // really holds, not with the defaults.
    AdcSettings lastGood = kDefaults;
    for (const Case& c : cases) {
        clearLogs();
        tStatusLong status;
        adc_->deploySettings(c.settings, status);
        // The same status goes through deploy and commit, so the outcome covers the pair of calls.
        bool flagChanged = false;
        adc_->commit(false, flagChanged, status);
        EXPECT_EQ(outcomeOf(status), c.outcome) << c.name;
        EXPECT_EQ(adcWrites(), c.chip) << c.name;
        tStatusLong read;
        AdcSettings committed = adc_->readSettings(read);
        if (c.outcome.code == 0) {
            lastGood = c.settings;
            EXPECT_EQ(read.code, 0) << c.name;
            EXPECT_EQ(committed.core0.offsetNegative, c.settings.core0.offsetNegative) << c.name;
        } else {
            // A refusal must happen before any register is touched. From then on readSettings
            // reports -52010 but still hands back the last committed values, until a good commit
            // ends that state.
            EXPECT_TRUE(registerWrites().empty()) << c.name;
            EXPECT_EQ(read.code, -52010) << c.name;
            EXPECT_EQ(committed.core0.fullScale, lastGood.core0.fullScale) << c.name;
            // Back to the last good settings, committed again everything as if forced.
            tStatus again;
            adc_->deploySettings(lastGood, again);
            adc_->commit(false, flagChanged, again);
            EXPECT_EQ(again.code, 0) << c.name;
        }
    }
    // The interface control takes mode (bit 2) and flag (bit 1).
    EXPECT_EQ(board.fpga.registers().value(0x50) & 0x6, 0x6u);
}

// The result is about the 16-bit flag value, not the single hardware bit it turns into: 1 and 5
// set the same bit but count as a change. Each step compares with the flag committed by the step
// before.
TEST_F(AdcTest, FlagChangedComparesTheWholeFlagValue)
{
    struct Step {
        uint16_t flag;
        bool force;
        bool flagChanged; // as reported; the caller passes true to see untouched results
    } steps[] = {
        {1, false, true}, // first commit: the old flag counts as 0
        {5, false, true}, // 5 after 1: the bits stay, the value changed
        {1, false, true}, // 1 after 5
        {1, false, true}, // unchanged, not forced: untouched (the sentinel stays)
        {1, true, false}, // forced unchanged: written, and not changed
    };
    for (const Step& step : steps) {
        AdcSettings settings = kDefaults;
        settings.flag = step.flag;
        tStatus status;
        adc_->deploySettings(settings, status);
        // Starting from true tells a result that was written as false from one that was left
        // alone, which starting from false could not do.
        bool flagChanged = true;
        adc_->commit(step.force, flagChanged, status);
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(flagChanged, step.flagChanged) << step.flag << " force " << step.force;
    }
    tStatus status;
    AdcSettings settings = kDefaults;
    // A second primitive on the same registers has no commit of its own yet, so its flag 0 is
    // compared with the assumed old flag 0 and false is written.
    auto fresh = std::unique_ptr<AdcPrimitive>(create(k7Z11, status));
    fresh->deploySettings(settings, status);
    bool flagChanged = true;
    fresh->commit(false, flagChanged, status);
    EXPECT_FALSE(flagChanged) << "a first commit with flag 0";
}

class Adc500Test : public AdcTest {
protected:
    Adc500Test() : AdcTest(k7Z10) {}
};

// On this chip mode and flag are bit 15 of two registers: 0x07FF becomes 0x87FF in 0xE, then
// 0x3FFF becomes 0xBFFF in 0xD. The other chip takes both in register 0x9. The interface control
// still gets both bits in one write, 0x6.
TEST_F(Adc500Test, ModeBitBeforeFlagBitEachInItsOwnTransfer)
{
    initialize();
    tStatus status;
    adc_->deploySettings({1, 1, {0, 0, 421}, {0, 0, 421}}, status);
    bool flagChanged = false;
    adc_->commit(false, flagChanged, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(flagChanged);
    EXPECT_EQ(adcWrites(), (std::vector<ChipWrite>{{0xE, 0x87FF}, {0xD, 0xBFFF}}));
    EXPECT_EQ(registerWrites(), (std::vector<Write>{{kInterfaceCtrl, 0x6}}));
}

// ---- Calibration and the marker ----

TEST_F(AdcTest, CalibrationTrace)
{
    // Initializing first leaves the interface control at a known 0, so the values in the trace
    // below show only what calibrate sets.
    initialize();
    board.cpld.adcCalibration = {true, 3};
    tStatus status;
    uint64_t start = tokstub::clock::nowNs();
    adc_->calibrate(status);
    EXPECT_EQ(status.code, 0);
    // Bit 3 is held from the first write through the error clear, 0x10008, and is released only
    // after the calibration has finished. The interface reset pair 0x1 and 0x10000 comes after
    // that, as at bring-up.
    EXPECT_EQ(registerWrites(), (std::vector<Write>{{kInterfaceCtrl, 0x8},
                                                    {kAdcCtrl, 0x2},
                                                    {kInterfaceCtrl, 0x10008},
                                                    {kInterfaceCtrl, 0x0},
                                                    {kInterfaceCtrl, 0x1},
                                                    {kInterfaceCtrl, 0x10000}}));
    // Three busy reads and the one that sees it clear.
    EXPECT_EQ(readsOf(kAdcStatus), 4u);
    // The two pauses of at least 1 ms each, without a sleep.
    EXPECT_GE(tokstub::clock::nowNs() - start, 2000000u);
    // An empty sleep list together with the elapsed time shows that the pauses are spent polling
    // the clock.
    EXPECT_TRUE(tokstub::clock::sleeps().empty());
}

// When the chip stays busy, calibrate gives up after about 100 ms and stops there: no error clear,
// no release of bit 3 and no interface reset.
TEST_F(AdcTest, FailedCalibrationKeepsBitThreeSet)
{
    initialize();
    board.cpld.adcCalibration = {false, 0};
    tStatusLong status;
    uint64_t start = tokstub::clock::nowNs();
    adc_->calibrate(status);
    EXPECT_EQ(outcomeOf(status), (Outcome{kHardwareInconsistent, kSource, 147}));
    EXPECT_GE(elapsedMsSince(start) + kTickMs, 100u);
    EXPECT_EQ(registerWrites(), (std::vector<Write>{{kInterfaceCtrl, 0x8}, {kAdcCtrl, 0x2}}));
    EXPECT_EQ(board.fpga.registers().value(0x50) & 0x8, 0x8u);
    // The register map's own copy agrees with the hardware, so later code that writes this
    // register from the map keeps bit 3 set.
    EXPECT_TRUE(fpga_->getRegMap().adcInterfaceCtrl.getBit3());
}

// A board fault gives false with a good status and without any CPLD access, even though the marker
// is set. Otherwise the check costs one write of 1 at CPLD offset 0x10 and one read of the status.
TEST_F(AdcTest, ChipInitializedAsTheMarkerSaysUnlessTheBoardIsFaulty)
{
    struct Case {
        const char* name;
        bool fault;
        uint32_t marker;
        bool initialized;
        bool cpldTouched;
    } cases[] = {
        {"warm", false, 0x100, true, true},
        {"cold", false, 0x0, false, true},
        {"board fault", true, 0x100, false, false},
    };
    for (const Case& c : cases) {
        board.fpga.setBoardFault(c.fault);
        board.cpld.registers().setValue(0x304, c.marker);
        clearLogs();
        tStatus status;
        EXPECT_EQ(adc_->isChipInitialized(status), c.initialized) << c.name;
        EXPECT_EQ(status.code, 0);
        std::vector<Write> strobe;
        if (c.cpldTouched) {
            strobe.push_back({kCpldWindow + 0x10, 0x1});
        }
        EXPECT_EQ(writes(), strobe) << c.name;
        EXPECT_EQ(readsOf(kAdcStatus), c.cpldTouched ? 1u : 0u) << c.name;
    }
}

// Each call reads the register again, so an error raised between two calls is seen; the two reads
// at the end confirm it.
TEST_F(AdcTest, InterfaceStatusIsItsErrorBit)
{
    tStatus status;
    EXPECT_FALSE(adc_->readInterfaceStatus(status));
    board.fpga.registers().setBits(0x54, 0x1, true);
    EXPECT_TRUE(adc_->readInterfaceStatus(status));
    EXPECT_EQ(readsOf(kInterfaceStatus), 2u);
}

TEST_F(AdcTest, FactoryByModel)
{
    struct Case {
        uint16_t model;
        bool built;
    } cases[] = {{k7Z10, true}, {k7Z11, true}, {k7Z13, true}, {0x6C40, false}, {0, false}};
    // 0x6C40 lies directly below 7Z11 and is refused, so the factory matches exact models and not
    // a range.
    for (const Case& c : cases) {
        tStatusLong status;
        std::unique_ptr<AdcPrimitive> adc(create(c.model, status));
        EXPECT_EQ(adc != nullptr, c.built) << std::hex << c.model;
        const Outcome refused{-52003, "zqheronk/heronPrimitives/adc/AdcPrimitiveFactory", 49};
        const Outcome accepted{0, "", 0};
        EXPECT_EQ(outcomeOf(status), c.built ? accepted : refused);
    }
    // Makes the next allocation fail. The model is valid here, so the null result and -52000 come
    // from the allocation alone, unlike the -52003 of an unknown model.
    tokstub::failAllocation(1);
    tStatus status;
    EXPECT_EQ(create(k7Z11, status), nullptr);
    EXPECT_EQ(status.code, -52000);
}

} // namespace
