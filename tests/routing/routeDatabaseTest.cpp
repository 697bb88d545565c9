// The route database: copies of the routes, ids that are never 0 and never in use twice, order
// kept on removal, and an add that fails leaves everything as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fixture.h"
#include "zqryn/records.h"
#include "zqryn/routeDatabase.h"

namespace {

// Reaches the id counter, which only runs past the top after four billion routes.
class CounterDatabase : public zqryn::RouteDatabase {
public:
    void setNextId(uint32_t id) { nextId_ = id; }
    uint64_t capacity() const { return capacity_; }
};

class RouteDatabaseTest : public TokTest {
protected:
    zqryn::TerminalRuntime terminals[4]{};
    zqryn::EdgeRuntime edges[4]{};
    // Each hop pairs an edge with the terminal it arrives at, so the source, terminals[0], is not
    // among them.
    zqwuv::PathSegment hops[3] = {
        {&edges[0], &terminals[1]}, {&edges[1], &terminals[2]}, {&edges[2], &terminals[3]}};

    // The route points at the fixture's hops rather than owning any, so hopCount must not exceed
    // 3.
    zqryn::Route route(uint32_t hopCount, uint32_t cost = 7)
    {
        zqryn::Route r{};
        r.source = &terminals[0];
        r.hops = hopCount == 0 ? nullptr : hops;
        r.hopCount = hopCount;
        r.cost = cost;
        r.owner = 0xABCD;
        r.state = zqryn::kRouteCalculated;
        r.parity = 1;
        return r;
    }

    std::vector<uint32_t> ids(zqryn::RouteDatabase& database)
    {
        std::vector<uint32_t> result;
        for (uint64_t i = 0; i < database.count(); ++i) {
            result.push_back(database.at(i).id);
        }
        return result;
    }
};

TEST_F(RouteDatabaseTest, RecordsCopyTheRoute)
{
    zqryn::RouteDatabase database;
    nZQVELDS100::tStatus status;
    zqryn::Route original = route(3, 99);
    uint32_t id = database.add(original, status);
    ASSERT_EQ(id, 1u);
    hops[1].terminal = nullptr; // the record keeps its own copy
    zqryn::RouteInDB* record = database.find(id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->hops.count, 3u);
    EXPECT_EQ(record->hops.capacity, 3u);
    // Still the terminal from before the change, which proves that the hops were copied and not
    // just the pointer to them.
    EXPECT_EQ(record->hops.items[1].terminal, &terminals[2]);
    EXPECT_EQ(record->end(), &terminals[3]);
    EXPECT_EQ(record->groupEdges.count, 0u);
    EXPECT_EQ(record->source, &terminals[0]);
    EXPECT_EQ(record->cost, 99u);
    EXPECT_EQ(record->owner, 0xABCDu);
    EXPECT_EQ(record->state, zqryn::kRouteCalculated);
    // The route's parity of 1 is held in the record as inverted.
    EXPECT_EQ(record->inverted, 1);

    uint32_t bare = database.add(route(0), status);
    EXPECT_EQ(database.find(bare)->end(), &terminals[0])
        << "a route without hops ends at its source";
    // No record has the id 0, which add returns for a failure, so looking it up finds nothing.
    EXPECT_EQ(database.find(0), nullptr);
}

TEST_F(RouteDatabaseTest, IdsCountUpAndRemovalKeepsOrder)
{
    CounterDatabase database;
    nZQVELDS100::tStatus status;
    for (int i = 0; i < 3; ++i) {
        database.add(route(1), status);
    }
    EXPECT_EQ(ids(database), (std::vector<uint32_t>{1, 2, 3}));
    database.remove(2);
    EXPECT_EQ(ids(database), (std::vector<uint32_t>{1, 3}));
    // Ids come from a running counter, not from gaps, so the freed 2 is passed over and 4 follows.
    EXPECT_EQ(database.add(route(1), status), 4u) << "an id is not handed out again";
    // Removing an id that is not there changes nothing.
    database.remove(77);
    EXPECT_EQ(ids(database), (std::vector<uint32_t>{1, 3, 4}));
    // Keeps the first record and drops those behind it.
    database.truncate(1);
    EXPECT_EQ(ids(database), (std::vector<uint32_t>{1}));
    EXPECT_EQ(status.code, 0);
}

TEST_F(RouteDatabaseTest, AfterTheCounterWrapsIdsSkipThoseInUse)
{
    CounterDatabase database;
    nZQVELDS100::tStatus status;
    for (int i = 0; i < 4; ++i) {
        database.add(route(1), status); // 1, 2, 3, 4
    }
    database.remove(2);
    // Puts the counter on the last possible id, so the next add uses it and the one after has to
    // wrap.
    database.setNextId(0xFFFFFFFF);
    EXPECT_EQ(database.add(route(1), status), 0xFFFFFFFFu);
    // After the wrap, 0 is skipped and 1 is in use, which leaves 2, freed above. The following add
    // finds 3 and 4 taken and gets 5.
    EXPECT_EQ(database.add(route(1), status), 2u) << "the lowest free id from 1";
    EXPECT_EQ(database.add(route(1), status), 5u) << "3 and 4 are still in use";
    // 0xFFFFFFFF still taken: the next candidate is not 0.
    database.setNextId(0xFFFFFFFF);
    // The search passes the taken 0xFFFFFFFF, skips 0, finds 1 to 5 in use and ends at 6.
    EXPECT_EQ(database.add(route(1), status), 6u);
    // Records stand in the order they were added, not by id: the new 2 comes after 0xFFFFFFFF, and
    // 3 and 4 kept their order when the old 2 was removed.
    EXPECT_EQ(ids(database), (std::vector<uint32_t>{1, 3, 4, 0xFFFFFFFF, 2, 5, 6}));
    EXPECT_EQ(status.code, 0);
}

TEST_F(RouteDatabaseTest, GrowsByHalfFromEight)
{
    CounterDatabase database;
    nZQVELDS100::tStatus status;
    std::vector<uint64_t> capacities;
    for (int i = 0; i < 19; ++i) {
        database.add(route(0), status);
        // Notes the capacity only when it changes, so the list holds one entry for each growth.
        if (capacities.empty() || capacities.back() != database.capacity()) {
            capacities.push_back(database.capacity());
        }
    }
    // Each step adds half of the current size: 8 + 4 = 12, 12 + 6 = 18, 18 + 9 = 27. The
    // nineteenth add is the first that no longer fits into 18, hence the loop count.
    EXPECT_EQ(capacities, (std::vector<uint64_t>{8, 12, 18, 27}));
}

// A client that calculates without destroying makes the kernel hold its routes: the count each
// owner may hold is bounded, and other owners are not held back by it.
TEST_F(RouteDatabaseTest, AnOwnerHoldsAtMostItsBoundOfRoutes)
{
    zqryn::RouteDatabase database;
    nZQVELDS100::tStatus status;
    zqryn::Route mine = route(1);
    for (uint64_t i = 0; i < zqryn::kMaxRoutesPerOwner; ++i) {
        database.add(mine, status);
    }
    ASSERT_EQ(status.code, 0);
    // A separate status takes the refusal, because an add does nothing on a failed one and the
    // later adds still need a good status.
    nZQVELDS100::tStatus refused;
    EXPECT_EQ(database.add(mine, refused), 0u);
    EXPECT_EQ(refused.code, -52000);
    EXPECT_EQ(database.count(), zqryn::kMaxRoutesPerOwner);

    zqryn::Route other = route(1);
    other.owner = 0x1234;
    EXPECT_NE(database.add(other, status), 0u);
    // Id 1 belongs to the full owner, as the first route added to a new database, so removing it
    // frees a place for that owner.
    database.remove(1);
    EXPECT_NE(database.add(mine, status), 0u) << "a destroyed route makes room";
    EXPECT_EQ(status.code, 0);
}

TEST_F(RouteDatabaseTest, FailedAddLeavesTheDatabaseAsItWas)
{
    struct Case {
        const char* what;
        uint64_t failingAllocation; // counted from the add
    };
    // An add into a full database allocates twice, first the larger record array and then the copy
    // of the hops. The second case therefore fails after the array has already been obtained, and
    // the records must still be intact.
    const Case cases[] = {{"record array", 1}, {"hop array", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CounterDatabase database;
        nZQVELDS100::tStatus ok;
        // Eight records fill the first capacity. With room to spare, the first allocation would be
        // the hop array and the record array case would test the wrong step.
        for (int i = 0; i < 8; ++i) {
            database.add(route(2), ok); // full: the next add grows the array
        }
        tokstub::failAllocation(c.failingAllocation);
        // This kind of status also carries the file and line of the error, which are checked
        // below.
        nZQVELDS100::tStatusLong status;
        EXPECT_EQ(database.add(route(2), status), 0u);
        EXPECT_EQ(status.code, -52000);
        EXPECT_STREQ(status.file, "zqveld/quarks/memory");
        EXPECT_EQ(status.line, 594u);
        EXPECT_EQ(database.count(), 8u);
        EXPECT_EQ(ids(database), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));

        nZQVELDS100::tStatus failed;
        // The injected failure was used up by the add above, so the 0 returned here is due to the
        // status alone. The earlier code must survive and not be replaced by -52000.
        failed.code = -52005;
        EXPECT_EQ(database.add(route(2), failed), 0u) << "nothing on a failed status";
        EXPECT_EQ(failed.code, -52005);
        EXPECT_EQ(database.count(), 8u);
    }
}

} // namespace
