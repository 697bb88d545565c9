// The personality object as the FPGA object makes it: the simulated board (for the FPGA's
// identity) and the simulated FPGA programmed with a personality of the test's choice, on one
// BAR 0, with the stand-in's clock frozen so that every time-out is exact and costs nothing.
#ifndef ZQ_TESTS_PERSONALITY_PERSONALITYOBJECTFIXTURE_H
#define ZQ_TESTS_PERSONALITY_PERSONALITYOBJECTFIXTURE_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/board.h"
#include "fpga/fpgaFabric.h"
#include "personality/profiles.h"
#include "portFixture.h"
#include "primitivesFixture.h"
#include "source/zqheronk/heronPrimitives/HeronFpga.h"
#include "source/zqheronk/heronPrimitives/HeronRegisterSpaces.h"
#include "source/zqheronk/heronPrimitives/SettlingTimer.h"
#include "source/zqheronk/wqfpga/HeronWQFpga.h"
#include "tokstub.h"
#include "zqveld/quarks/deviceCore.h"
#include "zqveld/quarks/status.h"

namespace perstest {

using primtest::Outcome;
using primtest::outcomeOf;
using primtest::registrationNames;

constexpr int64_t kNotPresent = -52006;

inline Outcome personalityError(int64_t code, uint64_t line)
{
    return {code, zqheronk::HeronWQFpga::kSourceFile, line};
}

// The register port's fixture with the board beside the personality on the same BAR 0.
class PersonalityObjectTest : public PortTest {
protected:
    void SetUp() override
    {
        PortTest::SetUp();
        nZQVELDS100::tStatus status;
        fpga = std::make_unique<zqheronk::HeronFpga>(spaces.getFpgaSpace(), &window, status);
        EXPECT_EQ(status.code, 0) << "FPGA identity";
    }
    void TearDown() override
    {
        fpga.reset();
        PortTest::TearDown();
    }

    // The personality object createWQFpga leaves (null when none), with what it reported.
    zqheronk::HeronWQFpga* create(nZQVELDS100::tStatusLong& status)
    {
        fpga->createWQFpga(spaces.getRegisterPortAddress(), &settlingTimer, status);
        nZQVELDS100::tStatus own;
        return fpga->getWQFpga(own);
    }
    zqheronk::HeronWQFpga& createClean()
    {
        nZQVELDS100::tStatusLong status;
        zqheronk::HeronWQFpga* created = create(status);
        EXPECT_EQ(outcomeOf(status), Outcome());
        EXPECT_NE(created, nullptr);
        return *created;
    }

    sim::Component& component(uint16_t uid, uint8_t instance = 0)
    {
        sim::Component* found = block().subsystems().component(uid, instance);
        EXPECT_NE(found, nullptr) << "component " << uid << " #" << int(instance);
        return *found;
    }
    // The UIDs of the components that committed instructions reached, in order (repeats
    // folded).
    std::vector<uint16_t> componentsReached()
    {
        std::vector<uint16_t> uids;
        for (const sim::RegisterPortBlock::Instruction& instruction : block().instructions()) {
            if (instruction.target.component &&
                (uids.empty() || uids.back() != instruction.target.uid)) {
                uids.push_back(instruction.target.uid);
            }
        }
        return uids;
    }
    // Writes that reached one component: {index, value}.
    std::vector<std::pair<uint64_t, uint64_t>> writesTo(uint16_t uid, uint8_t instance = 0)
    {
        std::vector<std::pair<uint64_t, uint64_t>> writes;
        for (const sim::RegisterPortBlock::Instruction& instruction : block().instructions()) {
            if (instruction.target.component && !instruction.read &&
                instruction.target.uid == uid && instruction.target.instance == instance) {
                writes.emplace_back(instruction.target.index, instruction.data);
            }
        }
        return writes;
    }

    sim::Board board{bar};
    uint64_t bar0 = reinterpret_cast<uint64_t>(bar.base());
    zqheronk::HeronRegisterSpaces spaces{bar0};
    uint64_t window = bar0 + sim::FpgaFabric::kWindowOffset;
    zqheronk::SettlingTimer settlingTimer;
    std::unique_ptr<zqheronk::HeronFpga> fpga;
    // User memory for the records that device methods pass by buffer.
    nZQVELD000::tEventDescriptor caller{nullptr};
    tokstub::UserMemory memory{4096};
};

} // namespace perstest

#endif
