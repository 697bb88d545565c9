// The multi-record acquisition holder over the simulated component 100: the command component it
// builds, what it keeps when the component's checks fail, and the errors of a holder without one.
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "frameworkFixture.h"
#include "source/zqheronk/wqfpga/subsystemControl/MultiRecordAcquisitionControl.h"

namespace {

using nZQVELDS100::tStatus;
using zqheronk::MultiRecordAcquisitionControl;
namespace p = sim::profiles;

// Going through int32_t before widening keeps the sign: 0xBFFA9189 becomes -1074097783. Widened
// straight from uint32_t it would be 3220869513, which a negative status code could not equal.
constexpr int64_t code(uint32_t pattern)
{
    return static_cast<int32_t>(pattern);
}

// The simulated component's memory (its capability register).
constexpr uint64_t kMemorySize = uint64_t{1} << 30;

class MultiRecordTest : public FrameworkTest {
protected:
    // The framework is initialized from the profile first, because the holder is constructed with
    // pointers to the port and the framework. A second call in the same test destroys the previous
    // holder, so references obtained earlier dangle.
    MultiRecordAcquisitionControl& control(const sim::image::Profile& profile)
    {
        tStatus status;
        InstructionFramework& framework = initialize(profile, status);
        EXPECT_EQ(status.code, 0);
        control_ = std::make_unique<MultiRecordAcquisitionControl>(&port(), &framework);
        return *control_;
    }
    void TearDown() override
    {
        // control_ belongs to this derived fixture, so without the reset it would survive until
        // the fixture's destructor, after the base TearDown has run, although it was built on the
        // base's port and framework.
        control_.reset();
        FrameworkTest::TearDown();
    }

    std::unique_ptr<MultiRecordAcquisitionControl> control_;
};

TEST_F(MultiRecordTest, InitializeBuildsTheCommandComponent)
{
    MultiRecordAcquisitionControl& holder = control(p::full());
    tStatus status;
    holder.initialize(kMemorySize, status);
    ASSERT_EQ(status.code, 0);
    zqpardacq::CommandControl* command = holder.getCommandControl(status);
    ASSERT_NE(command, nullptr);
    EXPECT_TRUE(command->traitsValid());
    // It drives the simulated component: a commit reaches component 100.
    block().clearInstructions();
    command->commit(status, true);
    EXPECT_EQ(status.code, 0);
    bool reached = false;
    for (const sim::RegisterPortBlock::Instruction& instruction : block().instructions()) {
        reached |=
            instruction.target.component && instruction.target.uid == p::kMultiRecordAcquisition;
    }
    EXPECT_TRUE(reached);
}

TEST_F(MultiRecordTest, ATooLargeLimitKeepsTheComponentWhoseCommitsAreRefused)
{
    MultiRecordAcquisitionControl& holder = control(p::full());
    tStatus status;
    // One above the limit that InitializeBuildsTheCommandComponent passes successfully, so the two
    // tests pin the boundary: 1073741824 is accepted and 1073741825 is refused.
    holder.initialize(kMemorySize + 1, status);
    EXPECT_EQ(status.code, nZQVELD000::kStatusUnrecognised);

    // The failed status cannot be reused here: with an incoming error the getter answers null,
    // which would hide that the component was kept.
    tStatus later;
    zqpardacq::CommandControl* command = holder.getCommandControl(later);
    ASSERT_NE(command, nullptr) << "kept although its construction failed";
    EXPECT_FALSE(command->traitsValid());
    command->commit(later, true);
    EXPECT_EQ(later.code, code(0xBFFA9189));
}

TEST_F(MultiRecordTest, AComponentThatIsTooOldGivesNoCommandComponent)
{
    sim::image::Profile profile = p::full();
    sim::image::ProfileNode* node = p::find(profile, p::kMultiRecordAcquisition);
    node->version = 1;
    node->oldest = 0;
    MultiRecordAcquisitionControl& holder = control(profile);
    tStatus status;
    holder.initialize(0, status);
    EXPECT_EQ(status.code, code(0xBFFA8186));
    tStatus later;
    // Unlike a limit that is too large, this failure leaves the holder empty, so even a fresh
    // status gets the not-present error.
    EXPECT_EQ(holder.getCommandControl(later), nullptr);
    EXPECT_EQ(later.code, nZQVELD000::kStatusNotPresent);
}

TEST_F(MultiRecordTest, BeforeInitializeThereIsNoCommandComponent)
{
    MultiRecordAcquisitionControl& holder = control(p::full());
    tStatus status;
    EXPECT_EQ(holder.getCommandControl(status), nullptr);
    EXPECT_EQ(status.code, nZQVELD000::kStatusNotPresent);
    // An incoming error is left as it is.
    tStatus incoming;
    incoming.code = -1;
    holder.initialize(0, incoming);
    EXPECT_EQ(holder.getCommandControl(incoming), nullptr);
    EXPECT_EQ(incoming.code, -1);
    // A null answer under an incoming error proves little, so a clean status confirms that the
    // skipped initialize built nothing.
    tStatus none;
    EXPECT_EQ(holder.getCommandControl(none), nullptr);
}

} // namespace
