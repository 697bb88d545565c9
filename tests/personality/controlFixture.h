// The personality's controls over the full simulated personality: the framework built on it, and
// each component's instructions since the log was last cleared, as the controls' oracle.
#ifndef ZQ_TESTS_PERSONALITY_CONTROLFIXTURE_H
#define ZQ_TESTS_PERSONALITY_CONTROLFIXTURE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "frameworkFixture.h"

// {register index, value written}
using Writes = std::vector<std::pair<uint64_t, uint64_t>>;

class ControlTest : public FrameworkTest {
protected:
    void SetUp() override
    {
        FrameworkTest::SetUp();
        nZQVELDS100::tStatus status;
        initialize(sim::profiles::full(), status);
        ASSERT_EQ(status.code, 0);
        block().clearInstructions();
    }

    InstructionFramework& framework() { return *framework_; }

    // The component's writes since the log was cleared, in order.
    Writes writesTo(uint16_t uid, uint8_t instance = 0)
    {
        Writes result;
        for (const auto& instruction : block().instructions()) {
            if (isTo(instruction, uid, instance) && !instruction.read) {
                result.emplace_back(instruction.target.index, instruction.data);
            }
        }
        return result;
    }
    // Every instruction (read or write) the component took since the log was cleared.
    size_t accessesTo(uint16_t uid, uint8_t instance = 0)
    {
        size_t count = 0;
        for (const auto& instruction : block().instructions()) {
            count += isTo(instruction, uid, instance) ? 1 : 0;
        }
        return count;
    }
    // The module's side of a component's register.
    void setRegister(uint16_t uid, uint64_t index, uint64_t value)
    {
        block().subsystems().component(uid)->setValue(index, value);
    }
    // The polls whose time-out a client chooses pause in timed waits, which end only as the
    // clock moves: a test that lets one run out lets the virtual clock run with real time too.
    void runClock() { tokstub::clock::setFrozen(false); }
    // The next instruction sent fails, and the port is left failed until it is reset.
    void failNextInstruction()
    {
        block().failInstruction(1, {sim::RegisterPortBlock::Outcome::Kind::Error, 1, false});
    }
    void resetPort()
    {
        nZQVELDS100::tStatus status;
        port().reset(status);
        ASSERT_EQ(status.code, 0);
        block().clearInstructions();
    }

private:
    static bool isTo(const sim::RegisterPortBlock::Instruction& instruction, uint16_t uid,
                     uint8_t instance)
    {
        return instruction.target.component && instruction.target.uid == uid &&
               instruction.target.instance == instance;
    }
};

// Where a status was set, and the same for an expected code, source and line.
inline std::string at(int64_t code, const std::string& file, uint64_t line)
{
    return code == 0 ? std::string("no error")
                     : std::to_string(code) + " at " + file + ":" + std::to_string(line);
}
inline std::string whereSet(const nZQVELDS100::tStatusLong& status)
{
    return at(status.code, status.file, status.line);
}

#endif
