// The trigger engine over the simulated personality: made on the full tree of the control
// fixture or on a tree of the test's choice, and the component writes the register port carried
// out afterwards, each with the trigger event its component belongs to (the trigger types of
// every event have instance 0, so only their place in the tree tells them apart).
#ifndef ZQ_TESTS_PERSONALITY_TRIGGERFIXTURE_H
#define ZQ_TESTS_PERSONALITY_TRIGGERFIXTURE_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "controlFixture.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/TriggerEngine.h"

// One register write a component took.
struct ComponentWrite {
    uint16_t uid;
    uint8_t event; // the trigger event the component belongs to; 0 outside the events
    uint64_t index;
    uint64_t data;
    bool operator==(const ComponentWrite& other) const
    {
        return uid == other.uid && event == other.event && index == other.index &&
               data == other.data;
    }
};

inline void PrintTo(const ComponentWrite& write, std::ostream* out)
{
    *out << "{" << write.uid << " event " << int(write.event) << " reg " << write.index << " = 0x"
         << std::hex << write.data << std::dec << "}";
}

class TriggerTest : public ControlTest {
protected:
    using TriggerEngine = zqheronk::TriggerEngine;

    void SetUp() override
    {
        ControlTest::SetUp();
        profile_ = sim::profiles::full();
    }
    void TearDown() override
    {
        engine_.reset();
        ControlTest::TearDown();
    }

    // The engine initialised over the current framework; the instruction log starts afterwards.
    TriggerEngine& engine(nZQVELDS100::tStatus& status)
    {
        engine_ = std::make_unique<TriggerEngine>(&framework());
        engine_->initialize(status);
        block().clearInstructions();
        return *engine_;
    }
    // The same on a personality with this tree, downloaded afresh.
    TriggerEngine& engine(const sim::image::Profile& profile, nZQVELDS100::tStatus& status)
    {
        engine_.reset();
        framework_.reset();
        port_.reset();
        profile_ = profile;
        initialize(profile, status);
        EXPECT_EQ(status.code, 0) << "framework";
        return engine(status);
    }
    TriggerEngine& engine(const sim::image::Profile& profile)
    {
        nZQVELDS100::tStatus status;
        TriggerEngine& made = engine(profile, status);
        EXPECT_EQ(status.code, 0) << "engine";
        return made;
    }

    // The writes to components since the log was last cleared, in order.
    std::vector<ComponentWrite> componentWrites()
    {
        std::vector<ComponentWrite> result;
        for (const sim::RegisterPortBlock::Instruction& instruction : block().instructions()) {
            if (!instruction.read && instruction.target.component) {
                result.push_back({instruction.target.uid, eventOf(instruction.address),
                                  instruction.target.index, instruction.data});
            }
        }
        return result;
    }
    // Every instruction since the log was last cleared, reads and directory accesses too.
    size_t instructionCount() { return block().instructions().size(); }

    std::unique_ptr<TriggerEngine> engine_;

private:
    // The nearest event node before the component in the directory's pre-order.
    uint8_t eventOf(uint64_t address) const
    {
        uint8_t event = 0;
        for (const sim::image::ProfileNode& node : profile_.subsystems.at(0).nodes) {
            if (node.uid == sim::profiles::kTriggerEvent) {
                event = node.instance;
            }
            if (address >= node.base && address < node.base + sim::profiles::kComponentSpan) {
                return isInEvent(node.uid) ? event : 0;
            }
        }
        return 0;
    }
    static bool isInEvent(uint16_t uid)
    {
        namespace p = sim::profiles;
        return uid == p::kTriggerEvent || uid == p::kLevelTrigger || uid == p::kEdgeTrigger ||
               uid == p::kPulseWidthTrigger || uid == p::kWindowTrigger ||
               uid == p::kTimeQualifyTrigger || uid == p::kAnalogComparator;
    }

    sim::image::Profile profile_;
};

#endif
