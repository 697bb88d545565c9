// The route search over the compiled topology: the worked searches, the tie-breaks, group
// targets, unreachable targets, inversion, refusals, costs that must not wrap, failures.
#include <gtest/gtest.h>

#include <vector>

#include "routingFixture.h"
#include "zqryn/dijkstraSolver.h"

namespace {

using zqryn::RouteCalculationSeedBase;

class RouteSearchTest : public RoutingTest {};

void* refuseEveryBlock(void*, uint64_t, void*)
{
    return nullptr;
}

// The solver's own failures stay in the search's local status, at the solver's places.
TEST(RouteExtractionTest, UnreachableTargetsAndUngrownHopArraysAreRecordedAtTheirPlaces)
{
    zqwuv::DijkstraSolver solver(nullptr, nullptr);
    solver.allocatorA = {&refuseEveryBlock, nullptr};
    zqryn::TerminalRuntime seed{};
    seed.seed = 1;
    zqryn::EdgeRuntime edge{};
    zqryn::TerminalRuntime reached{};
    reached.predecessor = &seed;
    reached.predecessorEdge = &edge;
    zqryn::TerminalRuntime unreached{};
    struct Case {
        const char* what;
        zqryn::TerminalRuntime* target;
        uint64_t line;
    };
    const Case cases[] = {
        {"never reached", &unreached, 357},
        {"no room for the hops", &reached, 332},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zqryn::Route route{};
        nZQVELDS100::tStatusLong status;
        solver.extractRoute(*c.target, route, status);
        EXPECT_LT(status.code, 0);
        EXPECT_STREQ(status.file, "zqwuv/algorithms/DijkstraSolver");
        EXPECT_EQ(status.line, c.line);
        EXPECT_EQ(route.hopCount, 0u);
    }
}

TEST_F(RouteSearchTest, LaterOfTwoEqualSeedsWins)
{
    // Ids 14 and 191 both carry group 9's edge to id 255.
    Calculation c = calculate({seed(14), seed(191)}, {255});
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(c.result, 0u);
    ASSERT_EQ(c.possibilities, (std::vector<Possibility>{{255, 12, 1, 0}}));
    EXPECT_EQ(c.ids, (std::vector<uint32_t>{1}));
    EXPECT_EQ(hopEdges(1), (std::vector<uint32_t>{6689}));
    EXPECT_EQ(path(1), (std::vector<uint32_t>{191, 255}));
    EXPECT_EQ(state(1), zqryn::kRouteCalculated);
    EXPECT_EQ(resources->record(1)->owner, kOwner);

    // In the other order the other seed heads the list.
    Calculation swapped = calculate({seed(191), seed(14)}, {255});
    ASSERT_EQ(swapped.possibilities, (std::vector<Possibility>{{255, 12, 1, 0}}));
    EXPECT_EQ(path(swapped.ids[0]), (std::vector<uint32_t>{14, 255}));
}

TEST_F(RouteSearchTest, SingleRoutes)
{
    struct Case {
        uint32_t from, to;
        Possibility expected;
        std::vector<uint32_t> path;
        std::vector<uint32_t> edges;
    };
    const Case cases[] = {
        // Matrix source id 143 to id 47 over the last edge of its third segment.
        {143, 47, {47, 98, 0, 0}, {143, 47}, {1888}},
        {143, 111, {111, 98, 0, 0}, {143, 111}, {1856}},
        {143, 189, {189, 164, 0, 0}, {143, 189}, {1824}},
        // Two hops: id 27 to id 221 (68), then on to id 189 (164).
        {27, 189, {189, 232, 0, 0}, {27, 221, 189}, {160, 6209}},
        // A list-B member of group 10 reaches id 255 over the group's last edge.
        {10, 255, {255, 12, 0, 0}, {10, 255}, {6722}},
        // Id 1 drives every terminal with incoming edges at no cost.
        {1, 47, {47, 0, 0, 0}, {1, 47}, {128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
        Calculation calculation = calculate({seed(c.from)}, {c.to});
        EXPECT_EQ(calculation.code, 0);
        ASSERT_EQ(calculation.possibilities, std::vector<Possibility>{c.expected});
        EXPECT_EQ(path(calculation.ids[0]), c.path);
        EXPECT_EQ(hopEdges(calculation.ids[0]), c.edges);
    }
}

TEST_F(RouteSearchTest, UnreachableTargetsGiveNoPossibilityAndNoError)
{
    struct Case {
        const char* what;
        std::vector<uint32_t> seeds;
        std::vector<uint32_t> targets;
        size_t possibilities;
        uint32_t result;
    };
    const Case cases[] = {
        {"id 1 has no incoming edge", {143}, {1}, 0, 1},
        {"no way back from a matrix destination", {47}, {143}, 0, 1},
        // Id 47 is endpoint only: a route may end there but not pass through to id 221.
        {"endpoint-only terminals are not passed", {143}, {221}, 0, 1},
        {"one of two targets reachable", {143}, {1, 47}, 1, 0},
        {"no target ids", {143}, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<RouteCalculationSeedBase> seeds;
        for (uint32_t id : c.seeds) {
            seeds.push_back(seed(id));
        }
        Calculation calculation = calculate(seeds, c.targets);
        EXPECT_EQ(calculation.code, 0);
        EXPECT_EQ(calculation.possibilities.size(), c.possibilities);
        EXPECT_EQ(calculation.result, c.result);
    }
    EXPECT_EQ(resources->routeCount(), 1u);
}

TEST_F(RouteSearchTest, EndpointOnlyTerminalPassesOnWhenItIsASeed)
{
    Calculation c = calculate({seed(47)}, {221});
    ASSERT_EQ(c.possibilities, (std::vector<Possibility>{{221, 68, 0, 0}}));
    EXPECT_EQ(path(c.ids[0]), (std::vector<uint32_t>{47, 221}));
}

TEST_F(RouteSearchTest, GroupTargetBringsInItsListAMember)
{
    // Id 2 is a list-B member of group 1, whose A member is id 47.
    Calculation c = calculate({seed(143)}, {2});
    EXPECT_EQ(c.code, 0);
    ASSERT_EQ(c.possibilities, (std::vector<Possibility>{{47, 98, 0, 0}}));

    // A route to id 2 itself exists only when id 2 is a seed; the cheaper of the two stays.
    Calculation both = calculate({seed(143), seed(2, 50)}, {2});
    ASSERT_EQ(both.possibilities, (std::vector<Possibility>{{2, 50, 1, 0}}));
    Calculation cheaper = calculate({seed(143), seed(2, 200)}, {2});
    ASSERT_EQ(cheaper.possibilities, (std::vector<Possibility>{{47, 98, 0, 0}}));
}

TEST_F(RouteSearchTest, RepeatedSeedsAndTargets)
{
    // The later entry's start distance holds, larger or smaller; the seed index names the first.
    Calculation larger = calculate({seed(143, 0), seed(143, 50)}, {47});
    ASSERT_EQ(larger.possibilities, (std::vector<Possibility>{{47, 148, 0, 0}}));
    Calculation smaller = calculate({seed(143, 50), seed(143, 5)}, {47});
    ASSERT_EQ(smaller.possibilities, (std::vector<Possibility>{{47, 103, 0, 0}}));
    Calculation twice = calculate({seed(143)}, {47, 47});
    ASSERT_EQ(twice.possibilities, (std::vector<Possibility>{{47, 98, 0, 0}}));
}

TEST_F(RouteSearchTest, SeedThatIsATarget)
{
    Calculation alone = calculate({seed(221, 500)}, {221});
    ASSERT_EQ(alone.possibilities, (std::vector<Possibility>{{221, 500, 0, 0}}));
    EXPECT_EQ(path(alone.ids[0]), (std::vector<uint32_t>{221}));

    // Another seed reaches it more cheaply: the route is that path, and its cost is the path's.
    Calculation reached = calculate({seed(221, 500), seed(27, 10)}, {221});
    ASSERT_EQ(reached.possibilities, (std::vector<Possibility>{{221, 78, 1, 0}}));
    EXPECT_EQ(path(reached.ids[0]), (std::vector<uint32_t>{27, 221}));
}

TEST_F(RouteSearchTest, SeedsWithTheInversionConstraint)
{
    // Searched by the second search only; their routes come back with parity 1.
    Calculation inverted = calculate({seed(143, 0, 1)}, {47, 111});
    EXPECT_EQ(inverted.code, 0);
    ASSERT_EQ(inverted.possibilities, (std::vector<Possibility>{{47, 98, 0, 1}, {111, 98, 0, 1}}));

    // Both kinds: the first search's routes come first; the seed index matches the search.
    Calculation mixed = calculate({seed(143, 0, 1), seed(144, 0, 0)}, {47});
    ASSERT_EQ(mixed.possibilities, (std::vector<Possibility>{{47, 98, 1, 0}, {47, 98, 0, 1}}));
    EXPECT_EQ(path(mixed.ids[0]), (std::vector<uint32_t>{144, 47}));
    EXPECT_EQ(path(mixed.ids[1]), (std::vector<uint32_t>{143, 47}));

    // The seed index is the first seed of the route's source of the search's kind.
    Calculation unmatched = calculate({seed(47, 0, 1), seed(47, 0, 0)}, {221});
    ASSERT_EQ(unmatched.possibilities.size(), 2u);
    EXPECT_EQ(unmatched.possibilities[0].seedIndex, 1);
    EXPECT_EQ(unmatched.possibilities[1].seedIndex, 0);
}

TEST_F(RouteSearchTest, RouteIdsCountUpAcrossCalls)
{
    EXPECT_EQ(route(143, 47), 1u);
    EXPECT_EQ(route(143, 111), 2u);
    EXPECT_EQ(route(143, 189), 3u);
    resources->destroyRoute(2);
    EXPECT_EQ(state(2), 0u);
    EXPECT_EQ(route(143, 111), 4u);
}

TEST_F(RouteSearchTest, CostsNeverWrap)
{
    struct Case {
        const char* what;
        std::vector<RouteCalculationSeedBase> seeds;
        std::vector<uint32_t> targets;
        std::vector<Possibility> expected;
        uint32_t result;
    };
    const Case cases[] = {
        // 0xFFFFFFA0 + 98 would wrap to 2.
        {"sum past the top is unreachable", {seed(143, 0xFFFFFFA0)}, {47}, {}, 1},
        {"largest representable sum",
         {seed(143, 0xFFFFFFFE - 98)},
         {47},
         {{47, 0xFFFFFFFE, 0, 0}},
         0},
        // The expensive seed is expanded while the search still looks for id 47.
        {"a wrapped sum does not make a route",
         {seed(143, 0xFFFFFFA0), seed(27, 10)},
         {47, 189},
         {{189, 242, 1, 0}},
         0},
        {"an infinite start is never expanded", {seed(143, 0xFFFFFFFF)}, {47}, {}, 1},
        {"two hops past the top", {seed(27, 0xFFFFFFFF - 200)}, {189}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Calculation calculation = calculate(c.seeds, c.targets);
        EXPECT_EQ(calculation.code, 0);
        EXPECT_EQ(calculation.possibilities, c.expected);
        EXPECT_EQ(calculation.result, c.result);
    }
}

TEST_F(RouteSearchTest, UnknownIdsAndBadCountsAreRefusedWithNoChange)
{
    struct Case {
        const char* what;
        std::vector<RouteCalculationSeedBase> seeds;
        std::vector<uint32_t> targets;
    };
    const Case cases[] = {
        {"seed id 0", {seed(0)}, {47}},
        {"seed id 261", {seed(143), seed(261)}, {47}},
        {"target id 0", {seed(143)}, {47, 0}},
        {"target id 261", {seed(143)}, {261}},
        {"no seeds", {}, {47}},
        {"more seeds than terminals", std::vector<RouteCalculationSeedBase>(261, seed(143)), {47}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Calculation calculation = calculate(c.seeds, c.targets);
        EXPECT_EQ(calculation.code, -52005);
        EXPECT_EQ(calculation.result, 0u);
        EXPECT_TRUE(calculation.possibilities.empty());
        EXPECT_EQ(resources->routeCount(), 0u);
    }
    EXPECT_EQ(calculate({seed(143)}, std::vector<uint32_t>(261, 47)).code, -52005)
        << "more targets than terminals";
    std::vector<RouteCalculationSeedBase> all;
    std::vector<uint32_t> every;
    for (uint32_t id = 1; id <= 260; ++id) {
        all.push_back(seed(id, 1000));
        every.push_back(id);
    }
    Calculation full = calculate(all, every);
    EXPECT_EQ(full.code, 0) << "as many as there are terminals is fine";
    // Every terminal is a zero-hop route; a group's A member yields to an earlier member of its
    // group at equal cost.
    EXPECT_EQ(full.possibilities.size(), 260u - 13u);

    nZQVELDS100::tStatus status;
    zqryn::RoutePossibilityBase* possibilities = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(resources->calculateRoute(kOwner, nullptr, 1, every.data(), 1, 0, &possibilities,
                                        &count, status),
              0u);
    EXPECT_EQ(status.code, -52005) << "a count without its array";

    nZQVELDS100::tStatus failed;
    failed.code = -52007;
    RouteCalculationSeedBase one = seed(143);
    uint32_t target = 47;
    EXPECT_EQ(
        resources->calculateRoute(kOwner, &one, 1, &target, 1, 0, &possibilities, &count, failed),
        0u);
    EXPECT_EQ(failed.code, -52007);
    EXPECT_EQ(count, 0u);
}

TEST_F(RouteSearchTest, ReservedRoutesMakeOtherEdgesIntoTheirDestinationsUnavailable)
{
    uint32_t first = route(143, 47, 11);
    ASSERT_EQ(reserve(first).code, 0);
    // Id 144's only way to id 47 is its own edge into it, now unavailable.
    Calculation blocked = calculate({seed(144)}, {47});
    EXPECT_EQ(blocked.code, 0);
    EXPECT_TRUE(blocked.possibilities.empty());
    EXPECT_EQ(blocked.result, 1u);
    // The reserved edge itself stays available to others.
    EXPECT_EQ(route(143, 47), 2u);

    Calculation anyway = calculate({seed(144)}, {47}, zqryn::kOptionUseUnavailableEdges, 22);
    ASSERT_EQ(anyway.possibilities, (std::vector<Possibility>{{47, 98, 0, 0}}));
    Reservation refused = reserve(anyway.ids[0]);
    EXPECT_EQ(refused.code, -89137);
    EXPECT_EQ(refused.conflicts, (std::vector<std::pair<uint64_t, uint32_t>>{{11, first}}));
    EXPECT_EQ(state(anyway.ids[0]), zqryn::kRouteCalculated);
}

TEST_F(RouteSearchTest, ExclusiveTargetInUseIsSkipped)
{
    // Id 253 is exclusive; a reserved route leaving it takes it out of the search.
    Calculation free = calculate({seed(253, 7)}, {253});
    ASSERT_EQ(free.possibilities, (std::vector<Possibility>{{253, 7, 0, 0}}));
    uint32_t leaving = route(253, 47, 33);
    ASSERT_EQ(reserve(leaving).code, 0);
    Calculation skipped = calculate({seed(253, 7)}, {253});
    EXPECT_EQ(skipped.code, 0);
    EXPECT_TRUE(skipped.possibilities.empty());
    EXPECT_EQ(skipped.result, 0u) << "no target was accepted, which is not a blocked search";

    // The route calculated while it was free now fails to reserve, naming the route in its way.
    Reservation refused = reserve(free.ids[0]);
    EXPECT_EQ(refused.code, -89137);
    EXPECT_EQ(refused.conflicts, (std::vector<std::pair<uint64_t, uint32_t>>{{33, leaving}}));
}

TEST_F(RouteSearchTest, AllocationFailureStoresNoRoute)
{
    struct Case {
        const char* what;
        uint64_t tokAllocation; // 0: none
        uint64_t helperCall;    // 0: none
    };
    // The scratch of two short routes fits on the stack: the first block TOK gives is the
    // possibility array's.
    const Case cases[] = {
        {"possibility array refused by the helper", 0, 1},
        {"possibility array refused by TOK", 1, 0},
        {"route database", 2, 0},
        {"hop copy of the second route, after the first was stored", 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.tokAllocation != 0) {
            tokstub::failAllocation(c.tokAllocation);
        }
        if (c.helperCall != 0) {
            helper.failCall(c.helperCall);
        }
        Calculation failed = calculate({seed(143)}, {47, 111});
        EXPECT_EQ(failed.code, -52000);
        EXPECT_EQ(failed.result, 0u);
        EXPECT_TRUE(failed.possibilities.empty());
        EXPECT_EQ(resources->routeCount(), 0u);
        tokstub::failAllocation(0);
        helper.failCall(0);
    }
    Calculation works = calculate({seed(143)}, {47, 111});
    EXPECT_EQ(works.code, 0);
    EXPECT_EQ(works.possibilities.size(), 2u);

    // Forty targets need more scratch than the stack part holds: an arena block comes first.
    std::vector<uint32_t> many;
    for (uint32_t id = 47; id < 87; ++id) {
        many.push_back(id);
    }
    uint64_t before = resources->routeCount();
    tokstub::failAllocation(1);
    Calculation blockRefused = calculate({seed(143)}, many);
    tokstub::failAllocation(0);
    EXPECT_EQ(blockRefused.code, -52000);
    EXPECT_EQ(blockRefused.result, 0u);
    EXPECT_TRUE(blockRefused.possibilities.empty());
    EXPECT_EQ(resources->routeCount(), before);
    EXPECT_FALSE(calculate({seed(143)}, many).possibilities.empty());
}

TEST_F(RouteSearchTest, CallerArrayIsReusedWhenLargeEnoughAndReplacedOtherwise)
{
    RouteCalculationSeedBase one = seed(143);
    uint32_t targets[] = {47, 111};
    nZQVELDS100::tStatus status;
    zqryn::AllocHelper allocator = resources->getAllocHelper();
    auto* mine = static_cast<zqryn::RoutePossibilityBase*>(
        allocator.resize(nullptr, 4 * sizeof(zqryn::RoutePossibilityBase), allocator.context));
    zqryn::RoutePossibilityBase* possibilities = mine;
    uint32_t count = 4;
    resources->calculateRoute(kOwner, &one, 1, targets, 2, 0, &possibilities, &count, status);
    EXPECT_EQ(possibilities, mine);
    EXPECT_EQ(count, 2u);
    count = 1;
    resources->calculateRoute(kOwner, &one, 1, targets, 2, 0, &possibilities, &count, status);
    EXPECT_NE(possibilities, mine) << "too small: replaced through the helper";
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(status.code, 0);
    allocator.resize(possibilities, 0, allocator.context);
}

} // namespace
