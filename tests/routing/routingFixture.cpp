/*
 * Drives the routing resources for the tests and turns their raw output arrays into standard
 * containers. SetUp builds the resources over the recording programmer, with the allocation helper
 * as the resize callback. A test gets route ids from calculate or route, then passes them to
 * reserve, program, path or hopEdges. Each call into the resources starts with a fresh status, and
 * arrays handed back are copied and then freed through the same helper. Calculating, reserving,
 * programming and resetting also keep the place where the status was recorded.
 */
#include "routingFixture.h"

#include "zqveld/quarks/memory.h"

// Unlike realloc, this copies nothing: a new block starts uninitialised, and a caller that needs
// the old contents must fill it again.
void* TestAllocHelper::resize(void* old, uint64_t size, void* context)
{
    auto* helper = static_cast<TestAllocHelper*>(context);
    if (size == 0) {
        delete[] static_cast<uint8_t*>(old);
        return nullptr;
    }
    // Only requests with a size and a helper are counted. After 7 calls, failCall(1) sets the mark
    // to 8 and the next request is refused; a mark of 0 never matches, as the count is at least 1
    // here.
    if (helper != nullptr && ++helper->calls_ == helper->failAt_) {
        return nullptr;
    }
    // The allocation's own status is dropped, so the caller learns of a failure from the null
    // result alone.
    nZQVELDS100::tStatus own;
    auto* block = new (own, 0) uint8_t[size];
    if (block == nullptr) {
        return nullptr;
    }
    // Freed only now that the new block exists; on the null returns above, old still belongs to
    // the caller.
    delete[] static_cast<uint8_t*>(old);
    return block;
}

zqryn::RouteCalculationSeedBase seed(uint32_t id, uint32_t startDistance, uint8_t inversion)
{
    return zqryn::RouteCalculationSeedBase{id, startDistance, inversion, {0, 0, 0}};
}

std::ostream& operator<<(std::ostream& out, const Possibility& possibility)
{
    // Without the cast to int the uint8_t parity would be printed as a character.
    return out << "{end " << possibility.end << ", cost " << possibility.cost << ", seed "
               << possibility.seedIndex << ", parity " << int(possibility.parity) << "}";
}

void RoutingTest::SetUp()
{
    TokTest::SetUp();
    nZQVELDS100::tStatus status;
    resources = new (status, 1)
        InspectableResources(programmer, status, &TestAllocHelper::resize, &helper, nullptr);
    ASSERT_NE(resources, nullptr);
    ASSERT_EQ(status.code, 0);
}

void RoutingTest::destroyResources()
{
    delete resources;
    // Lets a test destroy the resources early: TearDown calls this again, and deleting null does
    // nothing.
    resources = nullptr;
}

void RoutingTest::TearDown()
{
    destroyResources();
    TokTest::TearDown();
}

Calculation RoutingTest::calculate(const std::vector<zqryn::RouteCalculationSeedBase>& seeds,
                                   const std::vector<uint32_t>& targets, uint32_t option,
                                   uint64_t owner)
{
    Calculation calculation;
    nZQVELDS100::tStatusLong status;
    // A null array with count 0 offers no room for reuse, so any result has to come from the
    // helper.
    zqryn::RoutePossibilityBase* possibilities = nullptr;
    uint32_t count = 0;
    calculation.result = resources->calculateRoute(
        owner, seeds.data(), static_cast<uint32_t>(seeds.size()), targets.data(),
        static_cast<uint32_t>(targets.size()), option, &possibilities, &count, status);
    calculation.code = status.code;
    keepPlace(status);
    for (uint32_t i = 0; i < count; ++i) {
        const zqryn::RoutePossibilityBase& p = possibilities[i];
        // Entry i of ids belongs to entry i of possibilities.
        calculation.ids.push_back(p.routeId);
        calculation.possibilities.push_back(
            Possibility{p.endTerminalId, p.cost, p.seedIndex, p.parity});
        EXPECT_EQ(p.padding[0] | p.padding[1] | p.padding[2], 0) << "padding reaches user space";
    }
    resources->getAllocHelper().resize(possibilities, 0, resources->getAllocHelper().context);
    return calculation;
}

uint32_t RoutingTest::route(uint32_t from, uint32_t to, uint64_t owner, uint32_t option)
{
    Calculation calculation = calculate({seed(from)}, {to}, option, owner);
    EXPECT_EQ(calculation.code, 0);
    EXPECT_EQ(calculation.ids.size(), 1u) << "routes from " << from << " to " << to;
    // Returns 0 when there is no route; the expectation above has then already failed the test.
    return calculation.ids.empty() ? 0 : calculation.ids[0];
}

std::vector<uint32_t> RoutingTest::path(uint32_t id)
{
    nZQVELDS100::tStatus status;
    uint32_t* ids = nullptr;
    uint32_t count = 0;
    resources->getRouteTerminalPath(id, &ids, &count, status);
    EXPECT_EQ(status.code, 0);
    // A null array gives an empty path whatever the count says.
    std::vector<uint32_t> result(ids, ids + (ids == nullptr ? 0 : count));
    resources->getAllocHelper().resize(ids, 0, resources->getAllocHelper().context);
    return result;
}

// An unknown id and a route without hops both give an empty list.
std::vector<uint32_t> RoutingTest::hopEdges(uint32_t id)
{
    std::vector<uint32_t> edges;
    const zqryn::RouteInDB* record = resources->record(id);
    if (record != nullptr) {
        for (uint64_t k = 0; k < record->hops.count; ++k) {
            // The record holds a pointer into the runtime edge array; its offset there is the edge
            // index.
            edges.push_back(resources->indexOf(record->hops.items[k].edge));
        }
    }
    return edges;
}

Reservation RoutingTest::reserve(uint32_t id)
{
    Reservation reservation;
    nZQVELDS100::tStatusLong status;
    zqryn::RouteConflict* conflicts = nullptr;
    uint32_t count = 0;
    resources->reserveRoute(id, &conflicts, &count, status);
    reservation.code = status.code;
    keepPlace(status);
    // Conflicts are copied whatever the code, because a refused reservation is the case that names
    // the routes in its way.
    for (uint32_t i = 0; i < count; ++i) {
        reservation.conflicts.emplace_back(conflicts[i].owner, conflicts[i].routeId);
        EXPECT_EQ(conflicts[i].padding, 0u) << "padding reaches user space";
    }
    resources->getAllocHelper().resize(conflicts, 0, resources->getAllocHelper().context);
    return reservation;
}

int64_t RoutingTest::program(uint32_t id)
{
    nZQVELDS100::tStatusLong status;
    resources->programRoute(id, status);
    keepPlace(status);
    return status.code;
}

int64_t RoutingTest::resetTerminal(uint32_t terminalId, uint32_t mode)
{
    nZQVELDS100::tStatusLong status;
    resources->resetTerminal(terminalId, mode, status);
    keepPlace(status);
    return status.code;
}
