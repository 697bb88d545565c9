// Every allocation of a module's life fails in turn, one run each: the add with its bring-up, a
// client session (open, a reset that rebuilds the primitives, methods that allocate, close) and
// the removal. Every run must end with a code the client sees, and leave nothing behind once the
// module is removed and the driver unloaded.
//
// The personality object's creation runs on a status of its own, so a refused allocation there
// only leaves a control out; the client then meets it as -52006 from a method that needs the
// control, which the probes after the add and the reset look for.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fixture.h"
#include "moduleLife.h"

namespace {

using systemtest::Life;
using systemtest::live;

// Runs are spread over this many test cases (N modulo the count), so that each case stays short
// under the sanitizers.
constexpr uint64_t kShards = 8;

class AllocationSweepTest : public TokTest, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(AllocationSweepTest, EveryRefusedAllocationEndsWithACodeAndNothingLeft)
{
    const Life clean = live(0);
    for (const auto& step : clean.codes) {
        if (step.first.find("@add") == std::string::npos) {
            ASSERT_EQ(step.second, 0) << clean.describe();
        }
    }
    ASSERT_EQ(clean.outstanding, "");
    ASSERT_GT(clean.allocations, kShards);

    uint64_t failAt = GetParam();
    for (;; failAt += kShards) {
        const Life life = live(failAt);
        SCOPED_TRACE("allocation " + std::to_string(failAt) + ": " + life.describe());
        EXPECT_EQ(life.outstanding, "");
        if (life.allocations < failAt) {
            break; // this life never reached the refused allocation
        }
        EXPECT_TRUE(life.differsFrom(clean)) << "the refused allocation went unreported";
    }
    // Every allocation of the clean life that falls to this case was refused once.
    EXPECT_GT(failAt, clean.allocations);
}

INSTANTIATE_TEST_SUITE_P(Shards, AllocationSweepTest, ::testing::Range<uint64_t>(1, kShards + 1),
                         [](const auto& info) {
                             return "every" + std::to_string(kShards) + "thFrom" +
                                    std::to_string(info.param);
                         });

} // namespace
