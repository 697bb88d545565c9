// Programming over a small generated topology whose edge from id 2 to id 3 has two programming
// pairs: a write that fails between the pairs of one edge rolls that edge back with the route's
// other edges (the destination's default source written again), never leaving it half written.
#include <gtest/gtest.h>

#include <vector>

#include "fixture.h"
#include "recordingProgrammer.h"
#include "routingFixture.h"
#include "twoPairs/topologyData.h"
#include "zqryn/routingResources.h"

namespace {

// Supplies the storage for the per-terminal and per-edge runtime state that the base class works
// on, sized by the generated topology's own counts.
class TwoPairResources : public zqryn::RoutingResources {
public:
    TwoPairResources(zqryn::RouteProgrammerInterface& programmer, nZQVELDS100::tStatus& status)
        : zqryn::RoutingResources(twoPairs::kTopInfo, programmer, status, &TestAllocHelper::resize,
                                  nullptr, nullptr)
    {
        // The arrays are members and so are constructed after the base class; they can be bound
        // only here in the body, once they exist.
        bindRuntime(twoPairs::kTopInfo, terminals_, edges_);
    }
    // Released here because the arrays are destroyed before the base class destructor runs.
    ~TwoPairResources() override { releaseRuntime(); }
    const zqryn::EdgeRuntime& edge(uint32_t index) const { return edges_[index]; }

private:
    zqryn::TerminalRuntime terminals_[twoPairs::kTerminalCount];
    zqryn::EdgeRuntime edges_[twoPairs::kEdgeCount];
};

using Writes = std::vector<ProgrammerCall>;

class TwoPairTest : public TokTest {
protected:
    void SetUp() override
    {
        TokTest::SetUp();
        resources = std::make_unique<TwoPairResources>(programmer, status);
        ASSERT_EQ(status.code, 0);
    }
    void TearDown() override
    {
        // Must come before the base teardown, which fails the test if resources are still
        // outstanding.
        resources.reset();
        TokTest::TearDown();
    }
    // The one route from id to id, reserved.
    uint32_t reserved(uint32_t from, uint32_t to)
    {
        // One seed and one target are passed, and exactly one route is expected back. The checks
        // are EXPECT because the function returns the id.
        zqryn::RouteCalculationSeedBase seeds[1] = {seed(from)};
        uint32_t targets[1] = {to};
        zqryn::RoutePossibilityBase* possibilities = nullptr;
        uint32_t count = 0;
        nZQVELDS100::tStatus calculated;
        resources->calculateRoute(1, seeds, 1, targets, 1, 0, &possibilities, &count, calculated);
        EXPECT_EQ(calculated.code, 0);
        EXPECT_EQ(count, 1u);
        // The array is read only when it holds the one expected route; otherwise id 0 is carried
        // on after the failure is recorded. The id is copied out before the array is resized to
        // nothing.
        uint32_t id = count == 1 ? possibilities[0].routeId : 0;
        TestAllocHelper::resize(possibilities, 0, nullptr);
        zqryn::RouteConflict* conflicts = nullptr;
        uint32_t conflictCount = 0;
        nZQVELDS100::tStatus reservation;
        resources->reserveRoute(id, &conflicts, &conflictCount, reservation);
        EXPECT_EQ(reservation.code, 0);
        TestAllocHelper::resize(conflicts, 0, nullptr);
        return id;
    }

    // Declared before resources, which receives it by reference, so it is destroyed after them.
    RecordingProgrammer programmer;
    nZQVELDS100::tStatus status;
    std::unique_ptr<TwoPairResources> resources;
};

TEST_F(TwoPairTest, AWriteThatFailsBetweenTheTwoPairsOfAnEdgeRollsItBack)
{
    // The three calls differ only in their last argument, so the default's 0 replaces whichever of
    // 0x11 or 0x12 was written last.
    const ProgrammerCall first = programCall(1, 102, 0x11);
    const ProgrammerCall second = programCall(1, 102, 0x12);
    const ProgrammerCall defaultOfId3 = programCall(1, 102, 0);
    struct Case {
        const char* name;
        uint32_t to; // from id 2
        // Counted from 1 over the writes of this programming attempt; the refused write itself
        // does not appear in written.
        uint64_t failingWrite;
        Writes written; // what reached the hardware, rollback included
    };
    // With write 1 refused nothing was written, so there is nothing to undo. With write 2 refused,
    // 0x11 is already out and the default must follow it. On the way to id 4, writes 1 and 2
    // complete the edge into id 3 and write 3 fails, so that finished edge is undone too, while
    // the edge into id 4 needs no write.
    const Case cases[] = {
        {"the first pair fails", 3, 1, {}},
        {"the second pair fails", 3, 2, {first, defaultOfId3}},
        {"the next edge fails", 4, 3, {first, second, defaultOfId3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t id = reserved(2, c.to);
        programmer.clear();
        programmer.failWrite(c.failingWrite, -52018);
        nZQVELDS100::tStatus programmed;
        resources->programRoute(id, programmed);
        EXPECT_EQ(programmed.code, -52018);
        EXPECT_EQ(programmer.writes(), c.written);
        // A failed programming keeps the reservation, which is why the same id can be programmed
        // again below without a new one.
        EXPECT_EQ(resources->getRouteState(id), zqryn::kRouteReserved);
        // No edge may keep a count from the failed attempt, including the edge into id 3 that was
        // fully written before the route to id 4 failed.
        for (uint32_t e = 0; e < twoPairs::kEdgeCount; ++e) {
            EXPECT_EQ(resources->edge(e).programCount, 0u) << "edge " << e;
        }
        // Programmed again, every pair of the route is written.
        programmer.clear();
        nZQVELDS100::tStatus again;
        resources->programRoute(id, again);
        EXPECT_EQ(again.code, 0);
        Writes all = {first, second};
        // The route to id 4 passes through id 3, so it repeats the two pairs and adds one write
        // for its last edge.
        if (c.to == 4) {
            all.push_back(programCall(1, 103, 0x21));
        }
        EXPECT_EQ(programmer.writes(), all);
        // Each case starts at id 2 and crosses the same edge into id 3, so the route is given up
        // before the next case reserves its own.
        resources->destroyRoute(id);
    }
}

} // namespace
