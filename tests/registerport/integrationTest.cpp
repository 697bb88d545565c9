// The personality downloaded through the FPGA kit, as a client configures it, then reached the
// way the personality object reaches it: a register port over BAR 0 + 0x82000, the subsystem map
// of the live directory, the components found by UID and instance, and a register accessor.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boardTest.h"
#include "description.h"
#include "personality/profiles.h"
#include "zqkbo/RegisterAccessor.h"
#include "zqkbo/SubsystemMap.h"
#include "zqregport/RegisterPort.h"

namespace {

using nZQVELDS100::tStatus;
using Outcome = sim::RegisterPortBlock::Outcome;
namespace uid = sim::profiles;

constexpr uint64_t kRegisterPortOffset = 0x82000;
// Goes into both the bitfile and the description's header, which is why download sets the
// attribute that forces a download for an equal signature.
const uint32_t kSignature[4] = {0x51, 0x52, 0x53, 0x54};

class PersonalityIntegrationTest : public BoardTest {
protected:
    // The map uses the port and the port refers to the accessor, so they go in that order, and
    // before the session is released. Violations recorded by the simulated block are checked here
    // for each test; the comparison with an empty list prints the entries when it fails.
    void TearDown() override
    {
        map.reset();
        port.reset();
        accessor.reset();
        if (session) {
            session->releasePersonality(0, false);
            session.reset();
        }
        resources->openCount = 0;
        EXPECT_EQ(module().registerPort().violations(), std::vector<std::string>());
        BoardTest::TearDown();
    }

    // Configures a client's personality description whose bitfile carries the profile.
    void download(const sim::image::Profile& profile)
    {
        sim::image::Personality p =
            personality(9, kSignature[0], kSignature[1], kSignature[2], kSignature[3]);
        p.profile = profile;
        DescriptionHeader header;
        header.attributes = 1u << 29; // download even over the same signature
        for (int i = 0; i < 4; ++i) {
            header.signature[i] = kSignature[i];
        }
        UserDescription description(header, {{0, 0, 0x1000}}, sim::image::build(p));
        if (session) {
            session->releasePersonality(0, false);
        }
        session = resources->openSession();
        uint8_t downloaded = 0;
        tStatus status;
        description.configure(*session, downloaded, status);
        ASSERT_EQ(status.code, 0);
        // Configuring may succeed without a download, so the flag is checked as well as the
        // status; the new profile would otherwise not be in the block. A failed ASSERT returns
        // from this helper alone, not from the test.
        ASSERT_EQ(downloaded, 1);
    }

    // The port and the map over the live directory, as the personality object builds them.
    void discover(tStatus& status)
    {
        // The old map and port go first because the port refers to the accessor that the
        // assignment below destroys.
        map.reset();
        port.reset();
        accessor = std::make_unique<zqregport::PCIRegisterAccessor>(
            kit->bridge().getKernelAddress() + kRegisterPortOffset, 4096);
        port = std::make_unique<zqregport::RegisterPort>(*accessor, status);
        map = std::make_unique<zqkbo::SubsystemMap>(*port, status);
    }

    // Declared in the order of dependence, so that members are destroyed from the map back to the
    // session.
    std::unique_ptr<zqkfp::Session> session;
    std::unique_ptr<zqregport::PCIRegisterAccessor> accessor;
    std::unique_ptr<zqregport::RegisterPort> port;
    std::unique_ptr<zqkbo::SubsystemMap> map;
};

// Where the personality object looks for each component: its parent's UID and its own.
struct Place {
    uint16_t parent;
    uint16_t uid;
    uint8_t instance;
};

TEST_F(PersonalityIntegrationTest, TheDownloadedPersonalitysComponentsAreFoundAndReached)
{
    download(sim::profiles::full());
    tStatus status;
    discover(status);
    ASSERT_EQ(status.code, 0);

    zqkbo::ContextInterface* root = map->getContext(0, status);
    // Lookups go one level down at a time, by UID and instance. The groups and components below
    // hang under this node, not directly under the map's root.
    zqkbo::ContextInterface* top = root->findChild(uid::kPersonalityRoot, 0, status);
    ASSERT_NE(top, nullptr);
    zqkbo::ContextInterface* sync = top->findChild(uid::kSyncGroup, 0, status);
    zqkbo::ContextInterface* triggers = top->findChild(uid::kTriggerGroup, 0, status);
    zqkbo::ContextInterface* sequence = triggers->findChild(uid::kAbSequenceTrigger, 0, status);
    ASSERT_EQ(status.code, 0);
    for (uint16_t child :
         {uid::kDatapath, uid::kDecimation, uid::kFetchChannelSelect, uid::kMultiRecordAcquisition,
          uid::kCalFpga, uid::kFilters, uid::kEqualization, uid::kPxiRoutingMatrix,
          uid::kFpgaTriggerMultiplexer}) {
        EXPECT_NE(top->findChild(child, 0, status), nullptr) << child;
    }
    for (uint16_t child : {uid::kTimeToDigital, uid::kSyncPulseGenerator, uid::kQClkGenerator}) {
        EXPECT_NE(sync->findChild(child, 0, status), nullptr) << child;
    }
    zqkbo::ContextList synchronisers;
    sync->getChildren(uid::kTriggerSynchroniser, synchronisers, status);
    EXPECT_EQ(synchronisers.size(), 2u);
    EXPECT_NE(triggers->findChild(uid::kCommonTrigger, 0, status), nullptr);
    // Each of the three event nodes has its own set of six children with instance 0; the event's
    // instance is what tells the sets apart.
    for (uint8_t event = 0; event < 3; ++event) {
        zqkbo::ContextInterface* node = sequence->findChild(uid::kTriggerEvent, event, status);
        ASSERT_NE(node, nullptr);
        for (uint16_t type :
             {uid::kLevelTrigger, uid::kEdgeTrigger, uid::kPulseWidthTrigger, uid::kWindowTrigger,
              uid::kTimeQualifyTrigger, uid::kAnalogComparator}) {
            EXPECT_NE(node->findChild(type, 0, status), nullptr) << type;
        }
    }
    // Every version passes the check its user makes.
    top->findChild(uid::kMultiRecordAcquisition, 0, status)
        ->checkVersion(4, 2, true, nullptr, nullptr, status);
    // Software version 0 with oldest 0 accepts a component of any version, but passes only where
    // the component's own oldest is 0.
    top->findChild(uid::kDatapath, 0, status)->checkVersion(0, 0, true, nullptr, nullptr, status);
    sync->findChild(uid::kTimeToDigital, 0, status)
        ->checkVersion(0, 0, true, nullptr, nullptr, status);
    EXPECT_EQ(status.code, 0);

    // A register of the datapath block, written and read back through its accessor.
    zqkbo::ContextInterface* datapath = top->findChild(uid::kDatapath, 0, status);
    zqkbo::RegisterAccessor registers(port.get(), datapath, true);
    // Discovery has filled the record; it is emptied so that the next two accesses are all that is
    // left in it.
    module().registerPort().clearInstructions();
    registers.write32(2, 0xA5, status);
    uint32_t back = registers.read32(2, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(back, 0xA5u);
    uint64_t base = 0;
    // The block sees absolute addresses, so the expected one is the component's base plus register
    // 2.
    datapath->getSubsystemAndOffset(nullptr, &base, status);
    auto seen = module().registerPort().instructions();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].read);
    EXPECT_TRUE(seen[0].acknowledged);
    EXPECT_EQ(seen[0].subsystem, uid::kSubsystem);
    EXPECT_EQ(seen[0].address, base + 2);
    EXPECT_EQ(seen[0].data, 0xA5u);
    EXPECT_EQ(seen[0].target.uid, uid::kDatapath);
    EXPECT_TRUE(seen[1].read);
    EXPECT_EQ(seen[1].address, base + 2);
    EXPECT_EQ(seen[1].response, 0xA5u);
}

TEST_F(PersonalityIntegrationTest, APartialPersonalityLacksWhatItsProfileLacks)
{
    sim::image::Profile profile = sim::profiles::full();
    sim::profiles::remove(profile, uid::kSyncGroup);
    sim::profiles::remove(profile, uid::kTriggerEvent, 1);
    download(profile);
    tStatus status;
    discover(status);
    ASSERT_EQ(status.code, 0);
    zqkbo::ContextInterface* top =
        map->getContext(0, status)->findChild(uid::kPersonalityRoot, 0, status);
    zqkbo::ContextInterface* sequence = top->findChild(uid::kTriggerGroup, 0, status)
                                            ->findChild(uid::kAbSequenceTrigger, 0, status);
    ASSERT_EQ(status.code, 0);
    // Event 2 keeps its instance number though event 1 is gone, so instances are matched by value
    // and not by position.
    EXPECT_NE(sequence->findChild(uid::kTriggerEvent, 2, status), nullptr);
    tStatus missing;
    EXPECT_EQ(top->findChild(uid::kSyncGroup, 0, missing), nullptr);
    EXPECT_EQ(missing.code, static_cast<int32_t>(0xBFFA8185));
    tStatus event;
    EXPECT_EQ(sequence->findChild(uid::kTriggerEvent, 1, event), nullptr);
    // Removing a node takes its subtree with it. The sync group goes with three single components
    // and two synchronisers, 6 nodes; event 1 goes with its six children, 7 nodes. That leaves 28
    // of 41.
    EXPECT_EQ(map->size(), 41u - 6 - 7);
}

TEST_F(PersonalityIntegrationTest, AFailedDiscoveryReleasesTheDirectoryLockThroughAPortReset)
{
    download(sim::profiles::full());
    sim::RegisterPortBlock& block = module().registerPort();
    // A read while the lock is held fails; the port is reset so that the release gets out.
    tStatus status;
    // Done by hand and not through discover(), because the failure has to be armed after the port
    // is built and before the map starts reading.
    accessor = std::make_unique<zqregport::PCIRegisterAccessor>(
        kit->bridge().getKernelAddress() + kRegisterPortOffset, 4096);
    port = std::make_unique<zqregport::RegisterPort>(*accessor, status);
    // Counted from one, instruction 6 is the read of address 5 in discovery's sequence, the second
    // after the lock was polled at instruction 4.
    block.failInstruction(6, {Outcome::Kind::Error, 1, false});
    map = std::make_unique<zqkbo::SubsystemMap>(*port, status);
    EXPECT_EQ(status.code, static_cast<int32_t>(0xBFFA8189));
    EXPECT_FALSE(block.subsystems().directory().lockHeld());
    EXPECT_TRUE(block.violations().empty());

    tStatus again;
    // The new map is built on the same port before the assignment destroys the failed one. It
    // needs a fresh status, as the first still holds the error.
    map = std::make_unique<zqkbo::SubsystemMap>(*port, again);
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(map->size(), 41u);
}

} // namespace
