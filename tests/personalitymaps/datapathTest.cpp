// The datapath, decimation, fetch-select, filter, equalization and calibration maps over their
// components: strobes, field cuts, the write-through coefficient register and refused views.
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "heronRegMaps/personality/DatapathControlSubsystem.h"
#include "heronRegMaps/personality/EqualizationFilterRegMap.h"
#include "heronRegMaps/personality/FiltersSubsystem.h"
#include "heronRegMaps/personality/HeronCalFPGA.h"
#include "mapFixture.h"

namespace {

using nZQVELDS100::tStatus;
namespace uid = sim::profiles;
using Writes = std::vector<std::pair<uint64_t, uint64_t>>;

using DatapathMapTest = PersonalityMapTest;

// The strobe is written with force off and the same value twice, and both writes must reach the
// component. That works because the shadow falls back to 0 after each write, so the second 1 is
// not taken for an unchanged value.
TEST_F(DatapathMapTest, TheResetStrobeIsWrittenEachTimeAndClearsItself)
{
    heronRegMaps::tDatapathControlSubsystem map(accessorOf(uid::kDatapath));
    tStatus status;
    map.write(0x00000001, 1, false, status, 0);
    // Starts at 7 so that the 0 expected below can only have come from the get.
    uint64_t shadow = 7;
    map.get(0x80000001, shadow, status, 0);
    EXPECT_EQ(shadow, 0u);
    map.write(0x00000001, 1, false, status, 0);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(component(uid::kDatapath).writes(), (Writes{{1, 1}, {1, 1}}));
}

// The port's log is empty when the test body starts, because the fixture clears it after
// discovery. The final count therefore also covers building the accessor and the map, not just the
// refused calls.
TEST_F(DatapathMapTest, RefusedViewsTouchNothing)
{
    heronRegMaps::tDatapathControlSubsystem map(accessorOf(uid::kDatapath));
    struct Case {
        const char* what;
        std::function<void(tStatus&)> call;
        int64_t code;
    };
    uint64_t value = 0;
    // The low digits of an id give the register and the top bits its view: 0x80000003 and
    // 0xC0000003 both mean register 3, but only the second is accepted for device time.
    const Case cases[] = {
        {"read of the write-only reset", [&](tStatus& s) { map.read(0x80000001, value, s, 0); },
         -52005},
        {"get of device time's control view", [&](tStatus& s) { map.get(0x80000003, value, s, 0); },
         -52005},
        {"write of the read-only pipeline delay",
         [&](tStatus& s) { map.write(0xC0000004, 1, true, s, 0); }, -52005},
        {"flush of an unknown register", [&](tStatus& s) { map.flush(0x80000005, true, s, 0); },
         -52005},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh status, since an error left by one call would hide what the next
        // one reports.
        tStatus status;
        c.call(status);
        EXPECT_EQ(status.code, c.code) << c.what;
    }
    EXPECT_EQ(block().instructions().size(), 0u);
}

TEST_F(DatapathMapTest, SetsAreCutToTheRegisterAndTheField)
{
    heronRegMaps::tDatapathControlSubsystem map(accessorOf(uid::kDatapath));
    tStatus status;
    // All 64 bits are offered to a 32-bit register, and the shadow keeps only 0xFFFFFFFF.
    map.set(0x80000000, ~uint64_t{0}, status, 0);
    uint64_t value = 0;
    map.get(0x80000000, value, status, 0);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    // With force off the flush sends only dirty registers, so the single write to register 0 shows
    // that the set marked it and left the others alone.
    map.flushRegMap(false, status);
    EXPECT_EQ(component(uid::kDatapath).writes(), (Writes{{0, 0xFFFFFFFF}})) << "set made it dirty";

    // Zeroing the register first means the next get shows the field's bits and nothing left from
    // the all-ones value.
    map.set(0x80000000, 0, status, 0);
    // The field is 16 bits wide and starts at bit 8: 0x12345 loses its leading 1, and 0x2345 lands
    // as 0x234500.
    map.set(0x04000000, 0x12345, status, 0);
    map.get(0x80000000, value, status, 0);
    EXPECT_EQ(value, uint64_t{0x2345} << 8);
    EXPECT_EQ(status.code, 0);
}

TEST_F(DatapathMapTest, DeviceTimeReadsTheWhole64BitRegister)
{
    component(uid::kDatapath).setValue(3, 0xFEDCBA9876543210ull);
    heronRegMaps::tDatapathControlSubsystem map(accessorOf(uid::kDatapath));
    tStatus status;
    EXPECT_EQ(map.deviceTime.readDeviceTime(status), 0xFEDCBA9876543210ull);
    uint64_t value = 0;
    // The get returns what the read above left in the shadow, through the indicator view, the one
    // this register has.
    map.get(0xC0000003, value, status, 0);
    EXPECT_EQ(value, 0xFEDCBA9876543210ull);
    EXPECT_EQ(status.code, 0);
}

// Only register 3 is set, but a forced flush sends clean registers too, so 0, 1 and 2 go out with
// their zero shadows before the load bit. Once written, the bit's shadow is 0 again.
TEST_F(DatapathMapTest, FilterLoadIsWrittenWithItsShadowAndThenCleared)
{
    heronRegMaps::tFiltersSubsystem map(accessorOf(uid::kFilters));
    tStatus status;
    map.set(0x00000003, 1, status, 0);
    map.flushRegMap(true, status);
    EXPECT_EQ(component(uid::kFilters).writes(), (Writes{{0, 0}, {1, 0}, {2, 0}, {3, 1}}));
    uint64_t value = 9;
    map.get(0x80000003, value, status, 0);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(status.code, 0);
}

TEST_F(DatapathMapTest, CoefficientsGoStraightToTheHardwareInTheOrderWritten)
{
    heronRegMaps::tEqualizationFilterRegMap map(accessorOf(uid::kEqualization));
    tStatus status;
    // The field is 18 bits wide; the register view writes the whole value.
    map.write(0x00000001, 0xFFFFFFFFFull, false, status, 0);
    map.write(0x80000001, 0x123456789ull, false, status, 0);
    // The repeated value must go out again, because each write is one more coefficient and
    // dropping a duplicate would shift those after it.
    map.write(0x80000001, 0x123456789ull, false, status, 0);
    Writes expected = {{1, 0x3FFFF}, {1, 0x123456789}, {1, 0x123456789}};
    // The upper and lower halves alternate, both counting down. The map must neither sort nor
    // merge the writes, and the distinct values 0x10F, 0x107, 0x10E and so on would reveal either.
    const uint64_t order[16] = {15, 7, 14, 6, 13, 5, 12, 4, 11, 3, 10, 2, 9, 1, 8, 0};
    for (uint64_t index : order) {
        map.coefficientData.writeCoefficient(static_cast<uint32_t>(0x100 + index), status, false);
        expected.emplace_back(1, 0x100 + index);
    }
    EXPECT_EQ(component(uid::kEqualization).writes(), expected);

    // Nothing is pending, nothing is kept.
    block().clearInstructions();
    // Even a forced flush succeeds without sending anything, as no value is held that could be
    // sent again.
    map.flush(0x80000001, true, status, 0);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(block().instructions().size(), 0u);
    struct Case {
        const char* what;
        std::function<void(tStatus&)> call;
    };
    uint64_t value = 0;
    // Every call that needs a stored value or a readback of the coefficient register is refused,
    // as is setting an indicator.
    const Case refused[] = {
        {"get", [&](tStatus& s) { map.get(0x80000001, value, s, 0); }},
        {"set", [&](tStatus& s) { map.set(0x00000001, 1, s, 0); }},
        {"read", [&](tStatus& s) { map.read(0x80000001, value, s, 0); }},
        {"refresh", [&](tStatus& s) { map.refresh(0x00000001, s, 0); }},
        {"set of the indicator", [&](tStatus& s) { map.set(0xC0000000, 1, s, 0); }},
    };
    for (const Case& c : refused) {
        tStatus s;
        c.call(s);
        EXPECT_EQ(s.code, -52005) << c.what;
    }
    EXPECT_EQ(block().instructions().size(), 0u);
}

TEST_F(DatapathMapTest, CoefficientLoadReadsTheWholeRegisterOrItsBit)
{
    // Bit 63 shows that the register view reads the full width. Bits 0 and 1 are both set, so the
    // field view returning 1 and not 3 shows that it takes bit 0 alone.
    component(uid::kEqualization).setValue(3, 0x8000000000000003ull);
    heronRegMaps::tEqualizationFilterRegMap map(accessorOf(uid::kEqualization));
    tStatus status;
    uint64_t value = 0;
    map.read(0x80000003, value, status, 0);
    EXPECT_EQ(value, 0x8000000000000003ull);
    map.read(0x00000003, value, status, 0);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(status.code, 0);
}

TEST_F(DatapathMapTest, CalibrationRegistersAndAttributes)
{
    heronRegMaps::tHeronCalFPGA map(accessorOf(uid::kCalFpga));
    tStatus status;
    map.write(0x00000006, 1, false, status, 0);
    // Writing 0 after 1 is a change of value, so it goes out without force.
    map.write(0x00000006, 0, false, status, 0);
    EXPECT_EQ(component(uid::kCalFpga).writes(), (Writes{{6, 1}, {6, 0}}));

    map.set(0x80000005, ~uint64_t{0}, status, 0);
    uint64_t value = 0;
    map.get(0x80000005, value, status, 0);
    EXPECT_EQ(value, ~uint64_t{0});

    component(uid::kCalFpga).setValue(7, 0xBEEF1234);
    map.refresh(0xC0000007, status, 0);
    // The field is the upper half of the low word: 0xBEEF1234 gives 0xBEEF. The refresh has to
    // come first, since the get looks at the shadow and not at the component.
    map.get(0x42000007, value, status, 0);
    EXPECT_EQ(value, 0xBEEFu);
    EXPECT_EQ(status.code, 0);

    tStatus unknown;
    // The same field number without the indicator bit 0x40000000 names no attribute of this map.
    // It gets its own status so that the expected error stays out of the checks above.
    map.get(0x02000007, value, unknown, 0);
    EXPECT_EQ(unknown.code, -52005);
    // Drops the refresh and the earlier writes from the log, so that the count below covers the
    // refused flush alone.
    block().clearInstructions();
    tStatus readOnly;
    map.flush(0xC0000002, true, readOnly, 0);
    EXPECT_EQ(readOnly.code, -52005);
    EXPECT_EQ(block().instructions().size(), 0u);
}

} // namespace
