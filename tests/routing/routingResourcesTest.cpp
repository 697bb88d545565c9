// Routes through their states: reservation with conflicts, reference-counted edge writes,
// release to the default source (or not), terminal resets, failures and the destructor.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "routingFixture.h"
#include "zqveld/quarks/memory.h"

namespace {

// The two constants hold the source name stored in a status when a call is refused: the first for
// checks made in the resources, the second for checks made in the topography. Comparing the name
// as well as the code shows which of the two layers turned a call down, since both use -52005.
constexpr const char kResources[] = "zqryn/routing-resources/RoutingResources";
constexpr const char kTopography[] = "zqryn/topography/Topography";

using Writes = std::vector<ProgrammerCall>;
using Conflicts = std::vector<std::pair<uint64_t, uint32_t>>;

// The helpers build on one another: reserved() calculates a route and reserves it, programmed()
// takes that result one state further. They check with EXPECT, not ASSERT, so a failed step is
// reported but the id is still returned and the test goes on.
class RoutingResourcesTest : public RoutingTest {
protected:
    uint32_t reserved(uint32_t from, uint32_t to, uint64_t owner = kOwner)
    {
        uint32_t id = route(from, to, owner);
        EXPECT_EQ(reserve(id).code, 0);
        return id;
    }
    uint32_t programmed(uint32_t from, uint32_t to, uint64_t owner = kOwner)
    {
        uint32_t id = reserved(from, to, owner);
        EXPECT_EQ(program(id), 0);
        return id;
    }
    // Counts are looked up by edge index, not by terminal id. In these tests 1888 is the edge 143
    // to 47, 1984 is 144 to 47, 1856 is 143 to 111, 160 is 27 to 221 and 6209 is 221 to 189.
    const zqryn::EdgeRuntime& edge(uint32_t index) { return resources->edge(index); }
};

// Each row takes a fresh route up to programmed and back down to reserved, comparing the exact
// writes of both directions. The state after unprogramming is reserved, not calculated: the route
// gives up the hardware setting but keeps its hold on the edges.
TEST_F(RoutingResourcesTest, ProgrammingWritesTheHopsAndReleaseTheDefaultsUnlessKept)
{
    struct Case {
        uint32_t from, to;
        Writes program;
        // An empty list means the programmed value must stay in place when the route is released.
        Writes release;
    };
    // For the targets 47, 54 and 55 the second argument moves with the id: 512 + (54 - 47) = 519
    // and 512 + (55 - 47) = 520. Neighbours 54 and 55 still differ on release, so keeping a value
    // is a matter of the single edge and not of the source, which is 143 for both.
    const Case cases[] = {
        {143, 47, {programCall(1, 512, 0x80000004)}, {programCall(1, 512, 0)}},
        {143, 54, {programCall(1, 519, 0x80000004)}, {programCall(1, 519, 0)}},
        {143, 55, {programCall(1, 520, 0x80000004)}, {}}, // keep on release
        {143, 111, {programCall(1, 768, 0x80000004)}, {}},
        {27, 221, {programCall(1, 1536, 0x0C02)}, {programCall(1, 1536, 0)}},
        // The source id 191 starts from its default; the multiplexer selects group 9.
        {191, 255, {programCall(1, 1026, 0), programCall(2, 0, 1)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
        uint32_t id = reserved(c.from, c.to);
        // Recorded calls are dropped here and again before the release, so that each comparison
        // sees the writes of one operation.
        programmer.clear();
        EXPECT_EQ(program(id), 0);
        EXPECT_EQ(programmer.writes(), c.program);
        EXPECT_EQ(state(id), zqryn::kRouteProgrammed);
        programmer.clear();
        // Unprogramming takes no status, so its outcome can be seen only in the writes and in the
        // state.
        resources->unprogramRoute(id);
        EXPECT_EQ(programmer.writes(), c.release);
        EXPECT_EQ(state(id), zqryn::kRouteReserved);
        // Destroying the route gives back its reservation, so no row starts with edges held by the
        // one before.
        resources->destroyRoute(id);
    }
}

// Compares the full call list, begin and end included, where writes() would show the programming
// calls alone. Programming 191 to 255 gives two brackets: one for the reset of the source, then
// one for the route's own edge.
TEST_F(RoutingResourcesTest, EachOperationBracketsItsWrites)
{
    uint32_t id = reserved(191, 255);
    programmer.clear();
    ASSERT_EQ(program(id), 0);
    EXPECT_EQ(programmer.calls, (Writes{beginCall(), programCall(1, 1026, 0), endCall(),
                                        beginCall(), programCall(2, 0, 1), endCall()}));
    programmer.clear();
    // This reservation comes after the clear, yet the expected list holds nothing for it, which
    // also shows that reserving does not touch the hardware.
    uint32_t other = reserved(143, 47);
    ASSERT_EQ(program(other), 0);
    resources->unprogramRoute(other);
    EXPECT_EQ(programmer.calls, (Writes{beginCall(), programCall(1, 512, 0x80000004), endCall(),
                                        beginCall(), programCall(1, 512, 0), endCall()}));
}

// Both routes start at 143 but end at different terminals, so they share no edge. Releasing the
// one to 47 must write its default alone and leave edge 1856, which leads to 111, with its program
// count of 1.
TEST_F(RoutingResourcesTest, DisjointRoutesReleaseOnlyTheirOwnDestination)
{
    uint32_t to47 = programmed(143, 47);
    uint32_t to111 = programmed(143, 111);
    programmer.clear();
    resources->unprogramRoute(to47);
    EXPECT_EQ(programmer.writes(), (Writes{programCall(1, 512, 0)}));
    EXPECT_EQ(state(to111), zqryn::kRouteProgrammed);
    EXPECT_EQ(edge(1856).programCount, 1u);
}

// Follows the two counts of edge 1888 through two identical routes. The hardware is written when
// the program count goes from 0 to 1 and again when it returns from 1 to 0; the steps between 1
// and 2 write nothing.
TEST_F(RoutingResourcesTest, SharedEdgeIsWrittenOnceAndReleasedByTheLastRoute)
{
    uint32_t first = reserved(143, 47);
    uint32_t second = reserved(143, 47);
    // Two routes over the same edge do not conflict, they add up. A conflict arises when different
    // edges lead into the same terminal, as 1888 and 1984 do for id 47.
    EXPECT_EQ(edge(1888).reserveCount, 2u);
    programmer.clear();
    ASSERT_EQ(program(first), 0);
    ASSERT_EQ(program(second), 0);
    EXPECT_EQ(programmer.writes(), (Writes{programCall(1, 512, 0x80000004)}));
    EXPECT_EQ(edge(1888).programCount, 2u);

    programmer.clear();
    resources->unprogramRoute(first);
    // The complete call list is empty, so a release that leaves another user on the edge does not
    // even open a bracket.
    EXPECT_TRUE(programmer.calls.empty());
    resources->unprogramRoute(second);
    EXPECT_EQ(programmer.writes(), (Writes{programCall(1, 512, 0)}));

    // Id 144's edge into id 47 (edge 1984) is usable again once neither route holds id 47.
    resources->unreserveRoute(first);
    // One reservation of edge 1888 is left at this point, which is enough to keep the competing
    // edge unavailable.
    EXPECT_EQ(edge(1984).available, 0);
    resources->unreserveRoute(second);
    EXPECT_EQ(edge(1888).reserveCount, 0u);
    EXPECT_EQ(edge(1984).available, 1);
    EXPECT_EQ(state(first), zqryn::kRouteCalculated);
}

// Three routes lead from 143 to 47, in the states reserved, programmed and calculated. A fourth
// comes from 144 and needs edge 1984 into the same terminal, so reserving it must fail and list
// the holders.
TEST_F(RoutingResourcesTest, BlockedReservationNamesEveryRouteInTheWayOnce)
{
    uint32_t reservedFirst = reserved(143, 47, 11);
    uint32_t programmedSecond = programmed(143, 47, 22);
    uint32_t calculatedOnly = route(143, 47, 44);
    // The option lets the search return a route over edge 1984, although the reservations above
    // have made that edge unavailable. The refusal is thereby left to the reserve call, which is
    // what this test is about.
    Calculation blocked = calculate({seed(144)}, {47}, zqryn::kOptionUseUnavailableEdges, 33);
    ASSERT_EQ(blocked.ids.size(), 1u);
    programmer.clear();

    Reservation refused = reserve(blocked.ids[0]);
    EXPECT_EQ(refused.code, -89137);
    EXPECT_EQ(lastFile, "zqryn/topography/Topography");
    EXPECT_EQ(lastLine, 318u);
    // Pairs are owner and route id, in the order in which the routes were made. Owner 44 is
    // missing because a route that is merely calculated holds no edge.
    EXPECT_EQ(refused.conflicts, (Conflicts{{11, reservedFirst}, {22, programmedSecond}}));
    // A refused reservation leaves nothing behind: the state is unchanged, the edge is not counted
    // and the hardware is not called.
    EXPECT_EQ(state(blocked.ids[0]), zqryn::kRouteCalculated);
    EXPECT_EQ(edge(1984).reserveCount, 0u);
    EXPECT_TRUE(programmer.calls.empty());
    (void)calculatedOnly;

    // When the helper cannot grow the list, the conflicts found so far stand.
    helper.failCall(2);
    // The second call of the helper fails, so the entry for owner 11 is kept and the one for owner
    // 22 is lost. The code is still that of the conflict and not of the failed allocation, so a
    // caller cannot take the list as complete.
    Reservation partial = reserve(blocked.ids[0]);
    EXPECT_EQ(partial.code, -89137);
    EXPECT_EQ(partial.conflicts, (Conflicts{{11, reservedFirst}}));
}

// Each refusal of the resources is recorded at its own place, which the debug log prints.
TEST_F(RoutingResourcesTest, EachRefusalIsRecordedAtItsPlace)
{
    // Serves the row that reserves a route twice. That row and the one with an unknown id expect
    // the same line, 385, so one check covers both the missing route and the wrong state.
    uint32_t reservedId = reserved(143, 111);
    // The call is stored as a function and run in the loop, because the recorded place is that of
    // the latest call and has to be compared before the next one replaces it.
    struct Case {
        const char* what;
        std::function<int64_t()> call;
        int64_t code;
        const char* file;
        uint64_t line;
    };
    // The rows also fix the order of the checks. Seeds are looked at before targets, so with both
    // unknown the line is 613 and not 628. An empty seed list gets past the resources and is
    // refused by the topography.
    const Case cases[] = {
        {"unknown seed",
         [&] {
             // A known seed stands in front of the unknown one, so a check of the first entry
             // alone would not be enough.
             return calculate({seed(143), seed(0)}, {47}).code;
         },
         -52005, kResources, 613},
        {"unknown target",
         [&] {
             return calculate({seed(143)}, {47, 0}).code;
         },
         -52005, kResources, 628},
        {"an unknown seed before an unknown target", [&] { return calculate({seed(0)}, {0}).code; },
         -52005, kResources, 613},
        {"no seed", [&] { return calculate({}, {47}).code; }, -52005, kTopography, 236},
        {"reserve an unknown id", [&] { return reserve(99).code; }, -52005, kResources, 385},
        {"reserve a reserved route", [&] { return reserve(reservedId).code; }, -52005, kResources,
         385},
        {"program an unknown id", [&] { return program(99); }, -52005, kResources, 413},
        {"reset an unknown terminal", [&] { return resetTerminal(0, 0); }, -52005, kResources, 140},
        {"path of an unknown id",
         [&] {
             // The resources are called directly here, so the place has to be handed on with
             // keepPlace() for the comparison in the loop to see it.
             nZQVELDS100::tStatusLong status;
             uint32_t* ids = nullptr;
             uint32_t count = 0;
             resources->getRouteTerminalPath(99, &ids, &count, status);
             keepPlace(status);
             return status.code;
         },
         -52005, kResources, 456},
        {"reset route of an unknown terminal",
         [&] {
             nZQVELDS100::tStatusLong status;
             // Route id 0 is the answer when no route was made.
             EXPECT_EQ(resources->calculateResetTerminal(kOwner, 0, 0, status), 0u);
             keepPlace(status);
             return status.code;
         },
         -52005, kTopography, 434},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.code);
        EXPECT_EQ(lastFile, c.file);
        EXPECT_EQ(lastLine, c.line);
    }
}

// Sets up one route per state, with the different targets 47, 111 and 189 so that none blocks
// another. It then applies operations that do not fit the state and checks that nothing moves.
TEST_F(RoutingResourcesTest, WrongStatesAndUnknownIdsAreRefusedWithoutWrites)
{
    uint32_t calculated = route(143, 47);
    uint32_t reservedId = reserved(143, 111);
    uint32_t programmedId = programmed(143, 189);
    programmer.clear();
    struct Case {
        const char* what;
        int64_t code;
    };
    // The calls run while the list is being filled, so all of them have been made before the first
    // code is compared.
    std::vector<Case> cases;
    cases.push_back({"reserve a reserved route", reserve(reservedId).code});
    cases.push_back({"reserve a programmed route", reserve(programmedId).code});
    cases.push_back({"reserve an unknown id", reserve(99).code});
    cases.push_back({"program a calculated route", program(calculated)});
    cases.push_back({"program a programmed route", program(programmedId)});
    cases.push_back({"program an unknown id", program(99)});
    nZQVELDS100::tStatus status;
    uint32_t* ids = nullptr;
    uint32_t count = 0;
    resources->getRouteTerminalPath(99, &ids, &count, status);
    cases.push_back({"path of an unknown id", status.code});
    for (const Case& c : cases) {
        EXPECT_EQ(c.code, -52005) << c.what;
    }
    // The path call for an unknown id must not have allocated an array, otherwise it would have no
    // owner here.
    EXPECT_EQ(ids, nullptr);
    // These operations have no status to report through. With a wrong state or an unknown id they
    // must simply do nothing, which the checks on calls, states and route count confirm.
    resources->unprogramRoute(reservedId);
    resources->unreserveRoute(calculated);
    resources->unprogramRoute(99);
    resources->unreserveRoute(99);
    resources->destroyRoute(99);
    EXPECT_TRUE(programmer.calls.empty());
    EXPECT_EQ(state(calculated), zqryn::kRouteCalculated);
    EXPECT_EQ(state(reservedId), zqryn::kRouteReserved);
    EXPECT_EQ(state(programmedId), zqryn::kRouteProgrammed);
    EXPECT_EQ(resources->routeCount(), 3u);
}

// Programming a route first puts its source terminal back to its default, unless another route
// drives that source. Both the default of 221 and the edge 27 to 221 are written at (1, 1536), so
// a reset would overwrite what the other route selects.
TEST_F(RoutingResourcesTest, SourceDrivenByAReservedRouteIsNotReset)
{
    uint32_t alone = reserved(221, 189);
    programmer.clear();
    ASSERT_EQ(program(alone), 0);
    EXPECT_EQ(programmer.writes(), (Writes{programCall(1, 1536, 0), programCall(1, 1024, 2)}));
    resources->destroyRoute(alone);

    // Being reserved is enough to protect the source; the route into 221 is never programmed in
    // this test.
    reserved(27, 221); // drives id 221
    uint32_t onward = reserved(221, 189);
    programmer.clear();
    EXPECT_EQ(program(onward), 0) << "the refused reset is not reported";
    EXPECT_EQ(programmer.writes(), (Writes{programCall(1, 1024, 2)}));
    EXPECT_EQ(state(onward), zqryn::kRouteProgrammed);
}

// A failing write must take the route back to reserved, with every edge it had already programmed
// returned to its default. The route has two hops and its source 27 adds no write of its own, so
// write 1 is edge 160 and write 2 is edge 6209.
TEST_F(RoutingResourcesTest, FailedWriteReturnsTheRouteToItsPreviousState)
{
    struct Case {
        // Counted from 1. If the first write fails there is nothing to undo; if the second fails,
        // the first has to be followed by its default.
        uint64_t failingWrite;
        Writes written; // what reached the hardware, rollback included
    };
    // Id 27 to id 189: edge 160 into id 221, then edge 6209 into id 189.
    const Case cases[] = {
        {1, {}},
        {2, {programCall(1, 1536, 0x0C02), programCall(1, 1536, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "write " << c.failingWrite << " fails");
        uint32_t id = reserved(27, 189);
        programmer.clear();
        programmer.failWrite(c.failingWrite, -52018);
        EXPECT_EQ(program(id), -52018);
        EXPECT_EQ(programmer.writes(), c.written);
        // The bracket must be closed on the failure path too, so the last call is an end even
        // though the operation was cut short.
        EXPECT_EQ(programmer.calls.front(), beginCall());
        EXPECT_EQ(programmer.calls.back(), endCall());
        EXPECT_EQ(state(id), zqryn::kRouteReserved);
        // Programming is undone completely but the reservation is not: program counts are back at
        // 0 while the reserve count stays at 1.
        EXPECT_EQ(edge(160).programCount, 0u);
        EXPECT_EQ(edge(6209).programCount, 0u);
        EXPECT_EQ(edge(160).reserveCount, 1u);

        // Nothing is left half counted: programming again writes both edges.
        programmer.clear();
        // The injected failure applies once, so the same route can be programmed now without
        // reserving it again. An edge with a leftover count would be skipped and its write would
        // be missing from the list.
        EXPECT_EQ(program(id), 0);
        EXPECT_EQ(programmer.writes(),
                  (Writes{programCall(1, 1536, 0x0C02), programCall(1, 1024, 2)}));
        resources->destroyRoute(id);
    }
}

// The two routes share edge 160, which is already programmed by the first. Programming the second
// writes nothing for it, so the first write, the one that fails, belongs to edge 6209.
TEST_F(RoutingResourcesTest, FailedWriteKeepsTheCountsOfEdgesOtherRoutesProgrammed)
{
    uint32_t toward = programmed(27, 221); // edge 160
    uint32_t onward = reserved(27, 189);   // edges 160 and 6209
    programmer.clear();
    programmer.failWrite(1, -52018);
    EXPECT_EQ(program(onward), -52018);
    EXPECT_TRUE(programmer.writes().empty()) << "edge 160 was already written";
    // The rollback may take back the failed route's own count and no more. It must not write the
    // default of edge 160 either, because the first route still depends on it.
    EXPECT_EQ(edge(160).programCount, 1u);
    programmer.clear();
    resources->unprogramRoute(toward);
    // The default appears here only if the count was exactly 1. With a count left over from the
    // failed route this release would write nothing.
    EXPECT_EQ(programmer.writes(), (Writes{programCall(1, 1536, 0)}));
    EXPECT_EQ(edge(160).programCount, 0u);
}

// Unreserving a programmed route goes down two states in one call. The default has to be written
// on the way, or the hardware would keep a setting that no route accounts for.
TEST_F(RoutingResourcesTest, UnreservingAProgrammedRouteUnprogramsItFirst)
{
    uint32_t id = programmed(143, 47);
    programmer.clear();
    resources->unreserveRoute(id);
    EXPECT_EQ(programmer.writes(), (Writes{programCall(1, 512, 0)}));
    EXPECT_EQ(state(id), zqryn::kRouteCalculated);
    EXPECT_EQ(edge(1888).reserveCount, 0u);
    EXPECT_EQ(edge(1888).programCount, 0u);
    // Ids are handed out in sequence, so 2 is the second route of this test. Getting an id at all
    // shows that the search found edge 1984 available without the option for unavailable edges.
    EXPECT_EQ(route(144, 47), 2u) << "id 47 is free again";
    EXPECT_EQ(reserve(id).code, 0) << "and the route can be reserved again";
}

// Brings a route to each of the three states in turn and destroys it there. The counts must end at
// 0 whichever state it was in.
TEST_F(RoutingResourcesTest, DestroyingARouteInAnyStateLeavesNoCount)
{
    for (uint32_t target :
         {zqryn::kRouteCalculated, zqryn::kRouteReserved, zqryn::kRouteProgrammed}) {
        SCOPED_TRACE(target);
        uint32_t id = route(143, 47);
        // Relies on the order of the state values, calculated below reserved below programmed: a
        // route that is to be programmed must pass through the reservation first.
        if (target >= zqryn::kRouteReserved) {
            ASSERT_EQ(reserve(id).code, 0);
        }
        if (target == zqryn::kRouteProgrammed) {
            ASSERT_EQ(program(id), 0);
        }
        ASSERT_EQ(state(id), target);
        resources->destroyRoute(id);
        // State 0 means that there is no route with this id.
        EXPECT_EQ(state(id), 0u);
        EXPECT_EQ(resources->routeCount(), 0u);
        EXPECT_EQ(edge(1888).reserveCount, 0u);
        EXPECT_EQ(edge(1888).programCount, 0u);
        EXPECT_EQ(edge(1984).available, 1);
    }
}

// Resets single terminals without any route. For a member of a group the reset may land on another
// terminal: ids 2 and 47 give the same write, and id 14 gives the one for id 191.
TEST_F(RoutingResourcesTest, ResetTerminal)
{
    struct Case {
        const char* what;
        uint32_t id, mode;
        int64_t code;
        Writes writes;
        // Rows that succeed leave both members at their defaults, so the loop also checks that no
        // place was recorded for them.
        const char* file = ""; // where a refusal is recorded
        uint64_t line = 0;
    };
    // An unknown id is refused by the resources before the topography looks at the mode or at the
    // edges. Ids 0 and 261 test the two ends of the range.
    const Case cases[] = {
        {"list-B member of group 1: the default of id 47", 2, 0, 0, {programCall(1, 512, 0)}},
        {"list-A member, default mode", 47, 1, 0, {programCall(1, 512, 0)}},
        {"list-B member of group 9: the default of id 191", 14, 0, 0, {programCall(1, 1026, 0)}},
        {"a terminal without group", 221, 0, 0, {programCall(1, 1536, 0)}},
        {"the multiplexer", 255, 1, 0, {programCall(2, 0, 0)}},
        {"no incoming edge", 143, 0, -89128, {}, kTopography, 803},
        {"unknown mode", 221, 2, -52005, {}, kTopography, 794},
        {"id 0", 0, 0, -52005, {}, kResources, 140},
        {"id 261", 261, 0, -52005, {}, kResources, 140},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        programmer.clear();
        EXPECT_EQ(resetTerminal(c.id, c.mode), c.code);
        EXPECT_EQ(lastFile, c.file);
        EXPECT_EQ(lastLine, c.line);
        EXPECT_EQ(programmer.writes(), c.writes);
        // Refused rows make no writes, and front() and back() must not be called on an empty
        // vector.
        if (!c.writes.empty()) {
            EXPECT_EQ(programmer.calls.front(), beginCall());
            EXPECT_EQ(programmer.calls.back(), endCall());
        }
    }

    // A reservation is enough to block the reset, no programming is needed. Id 2 is refused along
    // with id 47, because its reset would act on 47.
    reserved(143, 47);
    programmer.clear();
    EXPECT_EQ(resetTerminal(2, 0), -89127) << "driven through its group";
    EXPECT_EQ(lastFile, kTopography);
    EXPECT_EQ(lastLine, 372u);
    EXPECT_EQ(resetTerminal(47, 0), -89127);
    EXPECT_TRUE(programmer.calls.empty());
}

// Here the reset is itself a route, from the terminal to itself over one edge, and it goes through
// the same states as other routes. Calculating it reserves nothing; the terminal is held from the
// reserve call on.
TEST_F(RoutingResourcesTest, ResetRoute)
{
    nZQVELDS100::tStatus status;
    uint32_t id = resources->calculateResetTerminal(0x77, 221, 0, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(path(id), (std::vector<uint32_t>{221, 221}));
    EXPECT_EQ(resources->record(id)->cost, 1u);
    EXPECT_EQ(resources->record(id)->owner, 0x77u);
    EXPECT_EQ(hopEdges(id), (std::vector<uint32_t>{32}));
    EXPECT_EQ(state(id), zqryn::kRouteCalculated);

    // Reserving it holds id 221; programming writes its default source (once: the reset of the
    // source is refused, the route itself drives it).
    ASSERT_EQ(reserve(id).code, 0);
    // Edge 160 comes from 27 and leads into 221 as well, so it is unavailable while the reset
    // route holds that terminal.
    EXPECT_EQ(edge(160).available, 0);
    programmer.clear();
    ASSERT_EQ(program(id), 0);
    EXPECT_EQ(programmer.writes(), (Writes{programCall(1, 1536, 0)}));

    nZQVELDS100::tStatus group;
    uint32_t member = resources->calculateResetTerminal(0x77, 2, 1, group);
    EXPECT_EQ(group.code, 0);
    EXPECT_EQ(path(member), (std::vector<uint32_t>{47, 47})) << "a group resets its A member";

    struct Refusal {
        uint32_t id, mode;
        int64_t code;
        // Unlike a direct reset, where id 0 is refused in the resources, these refusals all come
        // from the topography.
        uint64_t line; // of the topography's source
    };
    for (const Refusal& r :
         {Refusal{221, 2, -52005, 501}, Refusal{0, 0, -52005, 434}, Refusal{143, 0, -89128, 512}}) {
        nZQVELDS100::tStatusLong refused;
        EXPECT_EQ(resources->calculateResetTerminal(0x77, r.id, r.mode, refused), 0u);
        EXPECT_EQ(refused.code, r.code) << r.id << " mode " << r.mode;
        EXPECT_STREQ(refused.file, kTopography) << r.id << " mode " << r.mode;
        EXPECT_EQ(refused.line, r.line) << r.id << " mode " << r.mode;
    }
    // The two successful calls each left a route; the three refusals left none.
    EXPECT_EQ(resources->routeCount(), 2u);
}

// Each terminal takes three calls, begin, write and end, which makes 387 for 129 terminals.
TEST_F(RoutingResourcesTest, ResetAllTerminalsToDefault)
{
    nZQVELDS100::tStatus status;
    resources->resetAllTerminalsToDefault(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(programmer.writes().size(), 129u);
    EXPECT_EQ(programmer.calls.size(), 3u * 129u) << "each terminal in its own bracket";
    EXPECT_EQ(programmer.writes().front(), programCall(1, 512, 0)) << "id 47 is the lowest";
    EXPECT_EQ(programmer.writes().back(), programCall(2, 0, 0)) << "id 255 the highest";

    reserved(143, 47);
    programmer.clear();
    nZQVELDS100::tStatus driven;
    resources->resetAllTerminalsToDefault(driven);
    EXPECT_EQ(driven.code, -89127);
    // One terminal fewer than before: the driven id 47 is skipped and its error reported, but the
    // remaining terminals are still reset.
    EXPECT_EQ(programmer.writes().size(), 128u);
}

// The caller passes an array with its capacity in the count and gets back the number of entries.
// The path 27, 221, 189 has three entries, so a capacity of 4 is enough and the pointer stays the
// same.
TEST_F(RoutingResourcesTest, TerminalPathUsesTheCallersArrayWhenLargeEnough)
{
    uint32_t id = route(27, 189);
    zqryn::AllocHelper allocator = resources->getAllocHelper();
    // Sixteen bytes are four ids. The array comes from the resources' own allocator because the
    // path call may have to resize it.
    auto* mine = static_cast<uint32_t*>(allocator.resize(nullptr, 16, allocator.context));
    uint32_t* ids = mine;
    uint32_t count = 4;
    nZQVELDS100::tStatus status;
    resources->getRouteTerminalPath(id, &ids, &count, status);
    EXPECT_EQ(ids, mine);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(std::vector<uint32_t>(ids, ids + 3), (std::vector<uint32_t>{27, 221, 189}));

    // A capacity of 2 is too small for three entries, so the call has to grow the array, and that
    // growth is made to fail. Pointer and count must keep their values, since the caller still
    // owns the old array and releases it below.
    count = 2;
    helper.failCall(1);
    resources->getRouteTerminalPath(id, &ids, &count, status);
    EXPECT_EQ(status.code, -52000);
    EXPECT_EQ(ids, mine) << "nothing changes";
    EXPECT_EQ(count, 2u);
    allocator.resize(ids, 0, allocator.context);
}

// Five routes are left in mixed states for the destructor. Only those to 47 and 54 are both
// programmed and not kept on release, so two writes are expected, with the later route first.
TEST_F(RoutingResourcesTest, DestructorWritesTheDefaultsOfProgrammedRoutes)
{
    programmed(143, 47);
    reserved(27, 221);
    programmed(143, 111); // keep on release
    programmed(143, 54);
    route(143, 189);
    programmer.clear();
    destroyResources();
    EXPECT_EQ(programmer.writes(), (Writes{programCall(1, 519, 0), programCall(1, 512, 0)}))
        << "last route first";
}

// Makes the mutex fail during construction and then uses the object anyway. The operations must do
// nothing and must not report success through a result: the route id is 0 and the list of
// possibilities is empty.
TEST_F(RoutingResourcesTest, ResourcesThatFailedToConstructDoNothing)
{
    // The fixture's own resources have to go first, so that the failure set next hits the mutex of
    // the new object.
    destroyResources();
    tokstub::failMutexCreation(1);
    nZQVELDS100::tStatus status;
    resources = new (status, 1)
        InspectableResources(programmer, status, &TestAllocHelper::resize, &helper, nullptr);
    // A failed construction still yields an object; the failure is known from the status alone.
    ASSERT_NE(resources, nullptr);
    EXPECT_EQ(status.code, -52000);

    Calculation none = calculate({seed(143)}, {47});
    EXPECT_EQ(none.code, 0);
    EXPECT_EQ(none.result, 0u);
    EXPECT_TRUE(none.possibilities.empty());
    EXPECT_EQ(resetTerminal(47, 0), 0);
    EXPECT_EQ(resetTerminal(0, 0), -52005) << "the id is checked first";
    nZQVELDS100::tStatus reset;
    EXPECT_EQ(resources->calculateResetTerminal(1, 221, 0, reset), 0u);
    EXPECT_EQ(reset.code, 0);
    // The topography's description can be read even though the resources have no mutex.
    EXPECT_STREQ(resources->getTopInfo().name, "heronTriggerRouting_3a");
    destroyResources();
    EXPECT_TRUE(programmer.calls.empty());
}

} // namespace
