// Sessions working on their routes while others open, close and the device clears the manager:
// the manager, session and resources locks in their order, without races or deadlock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sessionFixture.h"

namespace {

using nZQVELDS100::tStatus;

// One thread takes routes of a long-lived session through their states 300 times, while another
// opens and closes 100 sessions and clears the manager in round 60. From the clear on, the
// worker's calculations are refused with -52020, which the loop accepts as a normal outcome.
TEST_F(RoutingSessionTest, RoutesAreWorkedWhileSessionsComeAndGoAndTheManagerClears)
{
    bind();
    InspectableSession& worker = open();
    std::atomic<bool> cleared{false};
    std::atomic<uint32_t> refused{0};

    std::thread routes([&] {
        for (int round = 0; round < 300; ++round) {
            SessionCalculation calculation = calculate(worker, 143, 47);
            if (calculation.code == -52020) {
                ++refused;
                continue;
            }
            ASSERT_EQ(calculation.code, 0);
            ASSERT_EQ(calculation.ids.size(), 1u);
            uint32_t id = calculation.ids[0];
            // The result is not asserted, because the clear may destroy the route between any two
            // of these calls.
            int64_t reserved = reserve(worker, id);
            if (reserved == 0) {
                program(worker, id);
            }
            if (round % 2 == 0) {
                worker.destroyRoute(id); // odd rounds leave their routes to the clear
            }
        }
    });
    std::thread churn([&] {
        for (int round = 0; round < 100; ++round) {
            tStatus status;
            // The session ends with the round, so its reserved route has to go with it.
            InspectableSession passing(*manager, status);
            ASSERT_EQ(status.code, 0);
            SessionCalculation calculation = calculate(passing, 27, 221);
            if (calculation.code == 0) {
                reserve(passing, calculation.ids[0]);
            }
            if (round == 60) {
                manager->clearRoutingResources();
                cleared = true;
            }
        }
    });
    routes.join();
    churn.join();

    EXPECT_TRUE(cleared.load());
    EXPECT_TRUE(worker.ownedIds().empty());
    EXPECT_EQ(resources->routeCount(), 0u) << "every route went with its session or the clear";
    // Route id 1 need not exist: being unbound is reported before ownership is looked at.
    tStatus status;
    worker.programRoute(1, status);
    EXPECT_EQ(status.code, -52020) << "the worker stays unbound";
}

} // namespace
