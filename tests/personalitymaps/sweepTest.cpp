// Every personality map and the routing-matrix map over its component: the sweeps in the orders
// the maps document, the first flush of the maps whose records start dirty, and the widths of
// the accesses.
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "heronRegMaps/personality/AbSequenceConfigRegMap.h"
#include "heronRegMaps/personality/AnalogComparatorConfigRegMap.h"
#include "heronRegMaps/personality/BasicQClkGenRegMap.h"
#include "heronRegMaps/personality/BasicSyncPulseGenRegMap.h"
#include "heronRegMaps/personality/BasicTriggerSyncRegMap.h"
#include "heronRegMaps/personality/CommonTriggerConfigRegMap.h"
#include "heronRegMaps/personality/DataTriggerConfigRegMap.h"
#include "heronRegMaps/personality/DatapathControlSubsystem.h"
#include "heronRegMaps/personality/DecimationSubsystem.h"
#include "heronRegMaps/personality/EdgeTriggerConfigRegMap.h"
#include "heronRegMaps/personality/EqualizationFilterRegMap.h"
#include "heronRegMaps/personality/FetchChannelSelectSubsystem.h"
#include "heronRegMaps/personality/FiltersSubsystem.h"
#include "heronRegMaps/personality/HeronCalFPGA.h"
#include "heronRegMaps/personality/LevelTriggerConfigRegMap.h"
#include "heronRegMaps/personality/PulseWidthTriggerConfigRegMap.h"
#include "heronRegMaps/personality/TimeQualifyConfigRegMap.h"
#include "heronRegMaps/personality/WindowTriggerConfigRegMap.h"
#include "mapFixture.h"
#include "zqpxiroutingmatrix/PxiRoutingMatrixRegMap.h"

namespace {

using nZQVELDS100::tStatus;
namespace uid = sim::profiles;
using Factory = std::function<std::unique_ptr<tRegMap>(bex::tRegisterAccessor*)>;

// Hides the concrete map type behind tRegMap, so that one table can hold all the maps. The map is
// built only when a test calls the factory, because the accessor belongs to that test's fixture.
template <typename tMap> Factory make()
{
    return [](bex::tRegisterAccessor* accessor) { return std::make_unique<tMap>(accessor); };
}

// One map, the component it is run against and the accesses expected of it. A register missing
// from flushOrder is not written by a sweep, and one missing from refreshOrder is not read back.
struct SweepCase {
    const char* name;
    uint16_t uid;
    Factory factory;
    // Register indices in the exact order a flush writes them once the whole map is marked dirty.
    std::vector<uint64_t> flushOrder;
    // Register indices in the order a refresh reads them; empty when the map has nothing to read
    // back.
    std::vector<uint64_t> refreshOrder;
    // True when a newly built map already counts its flushOrder registers as dirty, so that its
    // first unforced flush writes them.
    bool initiallyDirty;
    // Null for the maps whose version strings are not checked; oldest is then null as well.
    const char* version;
    const char* oldest;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const SweepCase& c, std::ostream* out)
{
    *out << c.name;
}

// The two orders of a row usually differ. For the datapath, register 1 is a write-only strobe and
// is missing from the refresh, while 3 and 4 are read-only and missing from the flush.
// Equalization leaves register 1 out of both, because coefficients go straight to the hardware and
// are not kept.
const SweepCase kSweepCases[] = {
    {"DatapathControlSubsystem",
     uid::kDatapath,
     make<heronRegMaps::tDatapathControlSubsystem>(),
     {0, 1, 2},
     {0, 2, 3, 4},
     false,
     "21.0.0f0",
     "1.0.0d0"},
    {"DecimationSubsystem",
     uid::kDecimation,
     make<heronRegMaps::tDecimationSubsystem>(),
     {0},
     {0},
     false,
     "21.0.0f0",
     "1.0.0d0"},
    {"FetchChannelSelectSubsystem",
     uid::kFetchChannelSelect,
     make<heronRegMaps::tFetchChannelSelectSubsystem>(),
     {0},
     {0},
     false,
     "21.0.0f0",
     "1.0.0d0"},
    {"FiltersSubsystem",
     uid::kFilters,
     make<heronRegMaps::tFiltersSubsystem>(),
     {0, 1, 2, 3},
     {0, 1, 2},
     false,
     "21.0.0f0",
     "1.0.0d1"},
    {"EqualizationFilterRegMap",
     uid::kEqualization,
     make<heronRegMaps::tEqualizationFilterRegMap>(),
     {2, 3},
     {0, 2, 3},
     false,
     "21.0.0f0",
     "1.0.0d2"},
    {"HeronCalFPGA",
     uid::kCalFpga,
     make<heronRegMaps::tHeronCalFPGA>(),
     {1, 4, 5, 6, 9},
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
     false,
     "21.0.0f0",
     "1.0.0d0"},
    {"CommonTriggerConfigRegMap",
     uid::kCommonTrigger,
     make<heronRegMaps::tCommonTriggerConfigRegMap>(),
     {0, 1, 2, 3, 4, 5, 6, 7, 9, 10},
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 10},
     false,
     "21.0.0f0",
     "1.0.0d0"},
    {"AbSequenceConfigRegMap",
     uid::kAbSequenceTrigger,
     make<heronRegMaps::tAbSequenceConfigRegMap>(),
     {0, 1, 2, 3},
     {0, 1, 2, 3, 4},
     false,
     "21.0.0f0",
     "1.0.0d0"},
    {"DataTriggerConfigRegMap",
     uid::kTriggerEvent,
     make<heronRegMaps::tDataTriggerConfigRegMap>(),
     {0, 1},
     {0, 1},
     false,
     "21.0.0f0",
     "1.0.0d0"},
    {"LevelTriggerConfigRegMap",
     uid::kLevelTrigger,
     make<heronRegMaps::tLevelTriggerConfigRegMap>(),
     {0},
     {0},
     false,
     "21.0.0f0",
     "1.0.0d0"},
    {"EdgeTriggerConfigRegMap",
     uid::kEdgeTrigger,
     make<heronRegMaps::tEdgeTriggerConfigRegMap>(),
     {0},
     {0},
     false,
     "21.0.0f0",
     "1.0.0d0"},
    {"PulseWidthTriggerConfigRegMap",
     uid::kPulseWidthTrigger,
     make<heronRegMaps::tPulseWidthTriggerConfigRegMap>(),
     {0},
     {0},
     false,
     "21.0.0f0",
     "1.0.0d0"},
    {"WindowTriggerConfigRegMap",
     uid::kWindowTrigger,
     make<heronRegMaps::tWindowTriggerConfigRegMap>(),
     {0},
     {0},
     false,
     "21.0.0f0",
     "1.0.0d0"},
    {"TimeQualifyConfigRegMap",
     uid::kTimeQualifyTrigger,
     make<heronRegMaps::tTimeQualifyConfigRegMap>(),
     {0, 1, 2},
     {0, 1, 2, 3},
     false,
     "21.0.0f0",
     "1.0.0d0"},
    {"AnalogComparatorConfigRegMap",
     uid::kAnalogComparator,
     make<heronRegMaps::tAnalogComparatorConfigRegMap>(),
     {0},
     {0},
     false,
     "21.0.0f0",
     "1.0.0d0"},
    {"BasicQClkGenRegMap",
     uid::kQClkGenerator,
     make<basicqclkgenregmap::tBasicQClkGenRegMap>(),
     {0, 1, 2, 3, 4},
     {0, 2, 3, 5},
     true,
     nullptr,
     nullptr},
    {"BasicSyncPulseGenRegMap",
     uid::kSyncPulseGenerator,
     make<basicsyncpulsegenregmap::tBasicSyncPulseGenRegMap>(),
     {0},
     {},
     true,
     nullptr,
     nullptr},
    {"BasicTriggerSyncRegMap",
     uid::kTriggerSynchroniser,
     make<basictriggersyncregmap::tBasicTriggerSyncRegMap>(),
     {0},
     {0},
     true,
     nullptr,
     nullptr},
    {"PxiRoutingMatrixRegMap",
     uid::kPxiRoutingMatrix,
     make<zqpxiroutingmatrix_regmap::tPxiRoutingMatrixRegMap>(),
     {3, 4},
     {0, 3, 5, 6, 7, 8, 9, 10, 11, 12, 32},
     false,
     "2.2.0f0",
     "1.0.0d0"},
};

// Adds the table row to the personality fixture, so each map is tested on a freshly discovered
// personality with an empty log.
class SweepTest : public PersonalityMapTest, public testing::WithParamInterface<SweepCase> {};

// The steps build on each other: the first flush settles what starts dirty, the second proves that
// nothing is left, and only then is everything marked dirty to see the full order. The refresh
// comes last, when no write is pending.
TEST_P(SweepTest, SweepsFollowTheMapsOrders)
{
    const SweepCase& c = GetParam();
    // The context supplies the base address by which touches() picks this component's accesses out
    // of the port's log and turns them into register indices.
    zqkbo::ContextInterface* context = contextOf(c.uid);
    // The fixture owns the accessor and keeps it until TearDown, so it outlives the map that uses
    // it.
    std::unique_ptr<tRegMap> map = c.factory(accessorOf(c.uid));
    tStatus status;

    // A fresh map writes only what starts dirty.
    map->flushRegMap(false, status);
    // A map that starts clean must write nothing here. One that starts dirty must already follow
    // its full flush order.
    EXPECT_EQ(indices(touches(context), false),
              c.initiallyDirty ? c.flushOrder : std::vector<uint64_t>());
    block().clearInstructions();
    map->flushRegMap(false, status);
    // Compares whole accesses and not just written indices, so a stray read would fail too.
    EXPECT_EQ(touches(context), std::vector<Touch>()) << "nothing left dirty";

    map->markDirtyRegMap();
    map->flushRegMap(false, status);
    // The log needs no clearing before this flush, since the check above found it empty for this
    // component.
    EXPECT_EQ(indices(touches(context), false), c.flushOrder);
    block().clearInstructions();
    map->refreshRegMap(status);
    EXPECT_EQ(indices(touches(context), true), c.refreshOrder);
    // A refresh may only read. A write here would mean that it flushed something on the way.
    EXPECT_EQ(indices(touches(context), false), std::vector<uint64_t>());
    EXPECT_EQ(status.code, 0);

    // EXPECT_STREQ compares the text, where EXPECT_EQ on two char pointers would compare
    // addresses.
    if (c.version != nullptr) {
        EXPECT_STREQ(map->getVersion(), c.version);
        EXPECT_STREQ(map->getOldestCompatibleVersion(), c.oldest);
    }
}

INSTANTIATE_TEST_SUITE_P(Maps, SweepTest, testing::ValuesIn(kSweepCases),
                         [](const testing::TestParamInfo<SweepCase>& info) {
                             // GoogleTest makes this part of the test's name, so each name in the
                             // table must be unique and hold only letters, digits or underscores.
                             return std::string(info.param.name);
                         });

// ---- Widths --------------------------------------------------------------------------------

struct WidthCase {
    const char* name;
    // Picks the component to preload and to check; the factory's map must be the one that belongs
    // to it.
    uint16_t uid;
    Factory factory;
    uint32_t id;    // a readable register view
    uint64_t index; // its register
    uint64_t read;  // what the map reads when the component holds 0x123456789ABCDEF0
};

// Needed besides the overload for SweepCase, because GoogleTest looks the printer up by parameter
// type.
void PrintTo(const WidthCase& c, std::ostream* out)
{
    *out << c.name;
}

// All eight bytes differ, so a lost, swapped or repeated half shows: the low word is 0x9ABCDEF0
// and the high word 0x12345678.
constexpr uint64_t kWide = 0x123456789ABCDEF0ull;

// A 32-bit register expects 0x9ABCDEF0, the low word of kWide, and a 64-bit one expects kWide
// whole. Several maps appear with both widths, because width belongs to the register and not to
// the map.
const WidthCase kWidthCases[] = {
    {"DatapathConfigIs32Bits", uid::kDatapath, make<heronRegMaps::tDatapathControlSubsystem>(),
     0x80000000, 0, 0x9ABCDEF0},
    {"DeviceTimeIs64Bits", uid::kDatapath, make<heronRegMaps::tDatapathControlSubsystem>(),
     0xC0000003, 3, kWide},
    {"EqualizationRegistersAre64Bits", uid::kEqualization,
     make<heronRegMaps::tEqualizationFilterRegMap>(), 0xC0000000, 0, kWide},
    {"AveragerLengthIs64Bits", uid::kCalFpga, make<heronRegMaps::tHeronCalFPGA>(), 0x80000005, 5,
     kWide},
    {"SamplesPerWordIs32Bits", uid::kCalFpga, make<heronRegMaps::tHeronCalFPGA>(), 0xC0000008, 8,
     0x9ABCDEF0},
    {"CommonTriggerValueIs64Bits", uid::kCommonTrigger,
     make<heronRegMaps::tCommonTriggerConfigRegMap>(), 0x80000006, 6, kWide},
    {"AbSequenceValue2Is32Bits", uid::kAbSequenceTrigger,
     make<heronRegMaps::tAbSequenceConfigRegMap>(), 0x80000003, 3, 0x9ABCDEF0},
    {"AbSequenceValue0Is64Bits", uid::kAbSequenceTrigger,
     make<heronRegMaps::tAbSequenceConfigRegMap>(), 0x80000001, 1, kWide},
    {"CoarseQClkAdjustIs32Bits", uid::kQClkGenerator,
     make<basicqclkgenregmap::tBasicQClkGenRegMap>(), 0x80000003, 3, 0x9ABCDEF0},
    {"QClkDivisorsAre64Bits", uid::kQClkGenerator, make<basicqclkgenregmap::tBasicQClkGenRegMap>(),
     0x80000002, 2, kWide},
    {"RoutingMatrixRegistersAre32Bits", uid::kPxiRoutingMatrix,
     make<zqpxiroutingmatrix_regmap::tPxiRoutingMatrixRegMap>(), 0x80000003, 3, 0x9ABCDEF0},
};

// A fixture of its own, since a parameterised fixture is tied to a single parameter type.
class WidthTest : public PersonalityMapTest, public testing::WithParamInterface<WidthCase> {};

TEST_P(WidthTest, RegistersAreReadAsWideAsTheyAre)
{
    const WidthCase& c = GetParam();
    // Puts the value into the simulated component directly, so no bus write can cut it before the
    // map reads it.
    block().subsystems().component(c.uid)->setValue(c.index, kWide);
    std::unique_ptr<tRegMap> map = c.factory(accessorOf(c.uid));
    tStatus status;
    uint64_t value = 0;
    map->read(c.id, value, status, 0);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(value, c.read);

    // Written as wide as the register: a 32-bit one never carries the high word.
    auto* component = block().subsystems().component(c.uid);
    // Clearing bit 30 turns an indicator id into the control id of the same register: 0xC0000008
    // becomes 0x80000008, while 0x80000003 stays as it is. Force is on, so the write does not
    // depend on what the shadow holds.
    map->write(c.id & 0xBFFFFFFF, kWide, true, status, 0);
    // A register without a writable view refuses the write, and its row then checks only the read.
    bool writable = status.code == 0;
    if (writable) {
        // Has to be an ASSERT, because back() on an empty vector is undefined behaviour.
        ASSERT_FALSE(component->writes().empty());
        // The write is cut to the same width as the read, so the row's expected read value serves
        // for both.
        EXPECT_EQ(component->writes().back(), std::make_pair(c.index, c.read));
    }
}

// Runs the test once for each row and names each run after the row.
INSTANTIATE_TEST_SUITE_P(Maps, WidthTest, testing::ValuesIn(kWidthCases),
                         [](const testing::TestParamInfo<WidthCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
