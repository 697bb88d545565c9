// The register accessor of one component over the port and a context of the live directory.
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "portFixture.h"
#include "zqkbo/RegisterAccessor.h"
#include "zqkbo/SubsystemMap.h"

namespace {

using nZQVELDS100::tStatus;
using Outcome = sim::RegisterPortBlock::Outcome;

// Checks the register accessor from both ends: a test calls it with component-relative offsets,
// then looks at the instructions the simulated port block received, the BAR 0 accesses and the
// component's stored values. The context is taken from a map discovered through the fixture's
// port, so the map must stay alive while an accessor uses it. The logs are cleared once discovery
// is done, which lets the tests state exact instruction counts.
class AccessorTest : public PortTest {
protected:
    void SetUp() override
    {
        PortTest::SetUp();
        tStatus status;
        map = std::make_unique<zqkbo::SubsystemMap>(port(), status);
        ASSERT_EQ(status.code, 0);
        // 476, the calibration block (32- and 64-bit registers): node 6 of the full profile.
        calibration = map->getContext(6, status);
        ASSERT_EQ(status.code, 0);
        component = block().subsystems().component(sim::profiles::kCalFpga);
        block().clearInstructions();
        bar.clearAccessLog();
    }
    void TearDown() override
    {
        // The map was built on the base fixture's port, so it goes before the base is torn down.
        map.reset();
        PortTest::TearDown();
    }

    std::unique_ptr<zqkbo::SubsystemMap> map;
    zqkbo::ContextInterface* calibration = nullptr;
    sim::Component* component = nullptr;
};

TEST_F(AccessorTest, WritesWaitForCompletionOnlyWithTheAcknowledgeFlag)
{
    for (bool acknowledge : {false, true}) {
        block().clearInstructions();
        bar.clearAccessLog();
        zqkbo::RegisterAccessor accessor(&port(), calibration, acknowledge);
        tStatus status;
        accessor.write32(1, 0x11, status);
        accessor.write(5, 0x1122334455667788ull, status);
        EXPECT_EQ(status.code, 0);
        auto seen = block().instructions();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].acknowledged, acknowledge);
        EXPECT_EQ(seen[1].acknowledged, acknowledge);
        // With the flag set, each of the two writes adds one read of 0x2C; without it that offset
        // is not read at all.
        EXPECT_EQ(readsOf(0x2C), acknowledge ? 2u : 0u);
        EXPECT_EQ(component->value(5), 0x1122334455667788ull);
    }
}

TEST_F(AccessorTest, SetAckAndRestoreAckChangeOnlyLaterWrites)
{
    zqkbo::RegisterAccessor accessor(&port(), calibration, false);
    accessor.setAck(true);
    tStatus status;
    accessor.write32(1, 1, status);
    // The constructor's setting, false, is in force again, so the second write goes out
    // unacknowledged.
    EXPECT_FALSE(accessor.restoreAck());
    accessor.write32(1, 2, status);
    auto seen = block().instructions();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].acknowledged);
    EXPECT_FALSE(seen[1].acknowledged);
}

TEST_F(AccessorTest, NarrowAccessesCutTheValue)
{
    zqkbo::RegisterAccessor accessor(&port(), calibration, true);
    tStatus status;
    accessor.write8(1, 0x1FF, status);
    accessor.write16(9, 0x1FFFF, status);
    accessor.write32(5, 0xFFFFFFFFu, status);
    // The pairs are in the order written, not by address. 0x1FF arrives as 0xFF and 0x1FFFF as
    // 0xFFFF.
    EXPECT_EQ(component->writes(), (std::vector<std::pair<uint64_t, uint64_t>>{
                                       {1, 0xFF}, {9, 0xFFFF}, {5, 0xFFFFFFFF}}));
    // Each byte differs, so the narrower reads show that the low-order part is what comes back.
    component->setValue(3, 0x8877665544332211ull);
    EXPECT_EQ(accessor.read8(3, status), 0x11u);
    EXPECT_EQ(accessor.read16(3, status), 0x2211u);
    EXPECT_EQ(accessor.read32(3, status), 0x44332211u);
    EXPECT_EQ(accessor.read(3, status), 0x8877665544332211ull);
    EXPECT_EQ(status.code, 0);
}

TEST_F(AccessorTest, OffsetsAreRelativeToTheComponent)
{
    zqkbo::RegisterAccessor accessor(&port(), calibration, true);
    tStatus status;
    accessor.write32(5, 0x55, status);
    auto seen = block().instructions();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].subsystem, sim::profiles::kSubsystem);
    // The context is node 6, so offset 5 becomes six component spans plus 5 on the port, and the
    // block resolves it back to index 5.
    EXPECT_EQ(seen[0].address, 6 * sim::profiles::kComponentSpan + 5);
    EXPECT_TRUE(seen[0].target.component);
    EXPECT_EQ(seen[0].target.uid, sim::profiles::kCalFpga);
    EXPECT_EQ(seen[0].target.index, 5u);
}

TEST_F(AccessorTest, AReadThroughAFailedPortReturnsZeroAndTheStickyCode)
{
    zqkbo::RegisterAccessor accessor(&port(), calibration, true);
    // A nonzero register value tells the zero returned on failure apart from real data.
    component->setValue(0, 42);
    block().failInstruction(1, {Outcome::Kind::Error, 0xFFFF0000, false});
    tStatus failed;
    EXPECT_EQ(accessor.read(0, failed), 0u);
    // 0xFFFF0000 taken as a signed 32-bit number is -65536.
    EXPECT_EQ(failed.code, -65536);
    tStatus later;
    EXPECT_EQ(accessor.read32(0, later), 0u);
    EXPECT_EQ(later.code, -65536);
    // The second read starts with a fresh status yet gets the old code without sending an
    // instruction: the failure is kept by the port, not by the caller's status.
    EXPECT_EQ(block().instructions().size(), 1u);
}

} // namespace
