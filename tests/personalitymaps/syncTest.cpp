// The synchronisation maps, whose records start dirty, and the routing-matrix map.
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "heronRegMaps/personality/BasicQClkGenRegMap.h"
#include "heronRegMaps/personality/BasicSyncPulseGenRegMap.h"
#include "heronRegMaps/personality/BasicTriggerSyncRegMap.h"
#include "mapFixture.h"
#include "zqpxiroutingmatrix/PxiRoutingMatrixRegMap.h"

namespace {

using nZQVELDS100::tStatus;
namespace uid = sim::profiles;
using Writes = std::vector<std::pair<uint64_t, uint64_t>>;

using SyncMapTest = PersonalityMapTest;

// Covers the three ways a record becomes or stops being dirty: construction makes it dirty, a
// flush or write cleans it, and reinitialize() makes it dirty again.
TEST_F(SyncMapTest, TheFirstFlushWritesEveryRegisterOfAFreshMapOnce)
{
    basicqclkgenregmap::tBasicQClkGenRegMap map(accessorOf(uid::kQClkGenerator));
    tStatus status;
    map.flushRegMap(false, status);
    EXPECT_EQ(component(uid::kQClkGenerator).writes(),
              (Writes{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}));
    map.flushRegMap(false, status);
    // The component keeps all its writes, so a count still at 5 means that the second flush added
    // none.
    EXPECT_EQ(component(uid::kQClkGenerator).writes().size(), 5u);
    EXPECT_EQ(status.code, 0);

    basictriggersyncregmap::tBasicTriggerSyncRegMap sync(accessorOf(uid::kTriggerSynchroniser));
    sync.write(0x00000000, 0, false, status, 0);
    EXPECT_EQ(component(uid::kTriggerSynchroniser).writes(), (Writes{{0, 0}}))
        << "a fresh record is dirty, so an unchanged write still goes out";
    sync.reinitialize();
    sync.flushRegMap(false, status);
    // One write came from the call above and one from the flush after reinitialize().
    EXPECT_EQ(component(uid::kTriggerSynchroniser).writes().size(), 2u) << "dirty again";
}

TEST_F(SyncMapTest, StrobesAndTheAdjustDoneIndicator)
{
    basicqclkgenregmap::tBasicQClkGenRegMap map(accessorOf(uid::kQClkGenerator));
    tStatus status;
    map.write(0x00000001, 1, false, status, 0);
    EXPECT_EQ(component(uid::kQClkGenerator).writes(), (Writes{{1, 1}}));
    // Any nonzero start would do; it shows that the 0 comes from the strobe's cleared shadow.
    uint64_t value = 9;
    map.get(0x80000001, value, status, 0);
    EXPECT_EQ(value, 0u);

    // The field is the upper 32 bits of register 2. The value has 33 bits, so its leading 1 is
    // dropped and 0xCAFEF00D moves up to bit 32.
    map.set(0x01000002, 0x1CAFEF00Dull, status, 0);
    map.get(0x80000002, value, status, 0);
    EXPECT_EQ(value, uint64_t{0xCAFEF00D} << 32);

    component(uid::kQClkGenerator).setValue(5, 1);
    EXPECT_TRUE(map.coarseQClkAdjustDone.readCoarseQClkAdjustDone(status));
    EXPECT_EQ(status.code, 0);
    // The component now says 0 while the shadow still holds the 1 read before, so the next two
    // results tell which of them was used.
    component(uid::kQClkGenerator).setValue(5, 0);
    block().clearInstructions();
    tStatus failed;
    // With an error already in the status the read sends nothing to the port and answers from the
    // shadow. The later call with a good status reaches the component and returns its 0.
    failed.code = -52018;
    EXPECT_TRUE(map.coarseQClkAdjustDone.readCoarseQClkAdjustDone(failed)) << "the shadow's bit";
    EXPECT_EQ(block().instructions().size(), 0u);
    EXPECT_FALSE(map.coarseQClkAdjustDone.readCoarseQClkAdjustDone(status));

    tStatus refused;
    // Register 4 can be written but not read back, so a refresh of it is refused.
    map.refresh(0x80000004, refused, 0);
    EXPECT_EQ(refused.code, -52005);
}

TEST_F(SyncMapTest, TheSyncPulseMapHasNothingToRefresh)
{
    basicsyncpulsegenregmap::tBasicSyncPulseGenRegMap map(accessorOf(uid::kSyncPulseGenerator));
    tStatus status;
    map.refreshRegMap(status);
    map.syncPulse.writeSyncPulse(true, status, false);
    // The same value again, and it must still go out: each call is a pulse of its own.
    map.syncPulse.writeSyncPulse(true, status, false);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(component(uid::kSyncPulseGenerator).writes(), (Writes{{0, 1}, {0, 1}}));
    EXPECT_TRUE(component(uid::kSyncPulseGenerator).reads().empty());
}

TEST_F(SyncMapTest, RoutingMatrixMap)
{
    zqpxiroutingmatrix_regmap::tPxiRoutingMatrixRegMap map(accessorOf(uid::kPxiRoutingMatrix));
    tStatus status;
    uint32_t count = 8;
    bex::FieldType types[8];
    uint64_t masks[8];
    map.getRegisterFormat(0xC0000020, count, types, masks, status);
    // Stops the test unless all eight entries were reported, since the loop reads both arrays to
    // the end.
    ASSERT_EQ(count, 8u);
    for (unsigned i = 0; i < 8; ++i) {
        EXPECT_EQ(types[i], bex::FieldType(0)) << i;
        // Each field is a single bit, in order from bit 0: entry 3 has mask 0x8.
        EXPECT_EQ(masks[i], uint64_t{1} << i) << i;
    }
    map.write(0x80000003, 0x5A5A, false, status, 0);
    EXPECT_EQ(component(uid::kPxiRoutingMatrix).writes(), (Writes{{3, 0x5A5A}}));
    tStatus refused;
    uint64_t value = 0;
    map.read(0x80000004, value, refused, 0);
    EXPECT_EQ(refused.code, -52005);

    // Register 4 cannot be read back, so a refresh leaves it dirty.
    map.markDirtyRegMap();
    // Register 3 is read back and so becomes clean. The flush that follows therefore sends
    // register 4 alone, with its zero shadow.
    map.refreshRegMap(status);
    block().clearInstructions();
    map.flushRegMap(false, status);
    EXPECT_EQ(status.code, 0);
    // Looks at the last write only, because the component still lists the earlier write to
    // register 3.
    EXPECT_EQ(component(uid::kPxiRoutingMatrix).writes().back(),
              std::make_pair(uint64_t{4}, uint64_t{0}));
    EXPECT_EQ(block().instructions().size(), 1u);
}

} // namespace
