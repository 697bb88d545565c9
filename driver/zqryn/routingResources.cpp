/*
 * Serves route requests by moving each record between the calculated, reserved and programmed
 * states, holding mutex_ while topography_ or database_ changes. A calculation searches in
 * topography_ with scratch memory from an arena bound to its solver, then copies the surviving
 * routes into database_, whose ids the later calls take. Reserving claims a route's edges,
 * programming writes them to the hardware, and destroying undoes both in reverse. A derived class
 * has to call bindRuntime before any request and releaseRuntime while its terminal and edge arrays
 * still exist.
 */
#include "zqryn/routingResources.h"

#include "tok.h"
#include "zqryn/growOnlyHeap.h"

namespace zqryn {

using nZQVELD000::tAutoLock;
using nZQVELD000::tMutex;
using nZQVELDS100::tSourcePlace;
using nZQVELDS100::tStatus;

namespace {

// These places go with the status codes: many refusals share one code, and the place tells which
// check it was.
constexpr const char kSource[] = "zqryn/routing-resources/RoutingResources";
constexpr const char kTopographySource[] = "zqryn/topography/Topography";
constexpr tSourcePlace kListNotGrown{kSource, 123};
constexpr tSourcePlace kResetTerminalUnknown{kSource, 140};
constexpr tSourcePlace kReserveRefused{kSource, 385};
constexpr tSourcePlace kProgramRefused{kSource, 413};
constexpr tSourcePlace kPathUnknown{kSource, 456};
constexpr tSourcePlace kSeedUnknown{kSource, 613};
constexpr tSourcePlace kTargetUnknown{kSource, 628};
constexpr tSourcePlace kNoSeeds{kTopographySource, 236};
constexpr tSourcePlace kReservationBlocked{kTopographySource, 318};
constexpr tSourcePlace kResetRouteTerminalUnknown{kTopographySource, 434};
constexpr tSourcePlace kResetRouteNotAllocated{kTopographySource, 600};

constexpr uint64_t kSearchArenaBlock = 2048;
// Scratch of a calculation on the stack before its first block: enough for a few targets with
// short routes, so most calculations take no block.
constexpr uint64_t kSearchArenaFirst = 384;
constexpr uint64_t kCheckArenaBlock = 512;
constexpr uint32_t kArenaAlignment = 8;

bool seedHasNoInversionConstraint(const RouteCalculationSeedBase& seed)
{
    return seed.inversionConstraint == 0;
}

// Fills the gaps of a route list by moving its last remaining route into each, from the front.
uint32_t compactFromBack(Route** routes, uint32_t count)
{
    // For A, null, B, C the last entry C moves into the gap, giving A, C, B and the count 3. The
    // order of the routes is therefore not kept, but each one moves at most once and no second
    // array is needed.
    uint32_t low = 0;
    uint32_t high = count;
    for (;;) {
        while (high > 0 && routes[high - 1] == nullptr) {
            --high;
        }
        while (low < high && routes[low] != nullptr) {
            ++low;
        }
        if (low >= high) {
            return high;
        }
        routes[low] = routes[high - 1];
        routes[high - 1] = nullptr;
        --high;
    }
}

int32_t seedIndexOf(const Route& route, const RouteCalculationSeedBase* seeds, uint32_t seedCount,
                    bool inverted)
{
    uint32_t source = route.source->record->id;
    for (uint32_t i = 0; i < seedCount; ++i) {
        // The same terminal can be listed twice, with and without the inversion constraint, so the
        // id alone does not settle which seed a route began at.
        if (seeds[i].terminalId == source && (seeds[i].inversionConstraint != 0) == inverted) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

bool usesEdge(const SegmentArray& segments, const EdgeRuntime* edge)
{
    for (uint64_t k = 0; k < segments.count; ++k) {
        if (segments.items[k].edge == edge) {
            return true;
        }
    }
    return false;
}

} // namespace

RoutingResources::RoutingResources(const TopInfo& topInfo, RouteProgrammerInterface& programmer,
                                   tStatus& status, ResizeFunction resize, void* context,
                                   const RouteCalculationPredicateInterface* predicate)
    : topography_(topInfo, programmer, predicate), database_(),
      valid_(0), allocHelper_{resize, context}, mutex_(status)
{
    // After a failed construction the object stays unusable: the public calls test this before
    // they lock and return without doing their work.
    valid_.store(status.isNotFatal() ? 1 : 0);
}

// Destroying database_ only frees the records and writes nothing to the hardware. Undoing routes
// needs the derived class's arrays, which are already gone here, so that belongs in
// releaseRuntime.
RoutingResources::~RoutingResources() = default;

void RoutingResources::bindRuntime(const TopInfo& topInfo, TerminalRuntime* terminals,
                                   EdgeRuntime* edges)
{
    for (uint32_t i = 0; i < topInfo.terminalCount; ++i) {
        TerminalRuntime& terminal = terminals[i];
        terminal.record = &topInfo.terminals[i];
        // A link to itself counts as not queued; the open queue tests this before it unlinks a
        // terminal.
        terminal.link.selfLink();
        terminal.predecessor = nullptr;
        terminal.predecessorEdge = nullptr;
        terminal.distance = kInfiniteDistance;
        terminal.flags = terminal.record->flags;
        terminal.seed = 0;
        terminal.target = 0;
        terminal.touched = 0;
        terminal.nextTouched = nullptr;
    }
    for (uint32_t i = 0; i < topInfo.edgeCount; ++i) {
        edges[i] = EdgeRuntime::start(topInfo.edges[i]);
    }
    runtimeTerminals_ = terminals;
    runtimeTerminalCount_ = topInfo.terminalCount;
    topography_.bindRuntime(terminals, topInfo.terminalCount, edges, topInfo.edgeCount);
}

void RoutingResources::releaseRuntime()
{
    topography_.solver().reset(); // no terminal stays in the solver's queue
    // Without validity no call could have added a route, so there is nothing to undo.
    if (valid()) {
        destroyAllRoutes();
    }
}

bool RoutingResources::seedHasInversionConstraint(const RouteCalculationSeedBase& seed)
{
    return seed.inversionConstraint != 0;
}

// ---- Route search ------------------------------------------------------------------------------

uint32_t RoutingResources::calculateRoute(uint64_t owner, const RouteCalculationSeedBase* seeds,
                                          uint32_t seedCount, const uint32_t* targetIds,
                                          uint32_t targetCount, uint32_t option,
                                          RoutePossibilityBase** possibilities, uint32_t* count,
                                          tStatus& status)
{
    if (!valid()) {
        return 0;
    }
    tAutoLock<tMutex> lock(mutex_);
    if (status.isFatal()) {
        return 0;
    }
    // Counts from outside never exceed what the topology can name.
    uint64_t limit = topography_.terminalCount();
    if (possibilities == nullptr || count == nullptr || seedCount > limit || targetCount > limit ||
        (seedCount != 0 && seeds == nullptr) || (targetCount != 0 && targetIds == nullptr)) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return 0;
    }
    for (uint32_t i = 0; i < seedCount; ++i) {
        if (topography_.findTerminal(seeds[i].terminalId) == nullptr) {
            ZQ_SET_CODE_AT(status, nZQVELD000::kStatusInvalidArgument, kSeedUnknown);
            return 0;
        }
    }
    for (uint32_t i = 0; i < targetCount; ++i) {
        if (topography_.findTerminal(targetIds[i]) == nullptr) {
            ZQ_SET_CODE_AT(status, nZQVELD000::kStatusInvalidArgument, kTargetUnknown);
            return 0;
        }
    }

    // These are destroyed in reverse order: the solver's binding first, then the arena, then the
    // stack bytes it started in.
    alignas(kArenaAlignment) uint8_t scratch[kSearchArenaFirst];
    GrowOnlyHeap arena(kSearchArenaBlock, kArenaAlignment, scratch, sizeof(scratch));
    ArenaBinding binding(topography_.solver(), arena);
    if (seedCount == 0) {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusInvalidArgument, kNoSeeds);
        return 0;
    }
    Route** first = nullptr;
    uint32_t firstCount = 0;
    // Plain and inverted seeds are searched apart, so every route of one search starts with the
    // same signal sense and one correction fits the whole list.
    uint32_t firstBlocked =
        topography_.calculateRoute(owner, seeds, seedCount, &seedHasNoInversionConstraint,
                                   targetIds, targetCount, option, &first, &firstCount, status);
    Route** second = nullptr;
    uint32_t secondCount = 0;
    uint32_t secondBlocked =
        topography_.calculateRoute(owner, seeds, seedCount, &seedHasInversionConstraint, targetIds,
                                   targetCount, option, &second, &secondCount, status);
    // The signal already starts inverted here, so the route's own parity is flipped: 1 becomes 0,
    // as two inversions cancel out.
    for (uint32_t i = 0; i < secondCount; ++i) {
        second[i]->parity ^= 1;
    }
    if (status.isFatal()) {
        return 0;
    }

    // The list is sized before duplicates go, so it may end up larger than the final count but
    // never too small. The caller's count is read as a capacity only when there is a list.
    uint32_t needed = firstCount + secondCount;
    uint64_t capacity = *possibilities == nullptr ? 0 : *count;
    if (capacity < needed) {
        auto* grown = static_cast<RoutePossibilityBase*>(allocHelper_.resize(
            *possibilities, needed * sizeof(RoutePossibilityBase), allocHelper_.context));
        if (grown == nullptr) {
            // A refused resize does not release the old list, so the caller still owns it and
            // finds it counted as empty.
            ZQ_SET_CODE_AT(status, nZQVELD000::kStatusMemoryFull, kListNotGrown);
            *count = 0;
            return 0;
        }
        *possibilities = grown;
    }
    *count = needed;

    // A route of each search to the same terminal with the same parity: the cheaper stays, the
    // first search's on a tie.
    for (uint32_t f = 0; f < firstCount; ++f) {
        for (uint32_t s = 0; s < secondCount; ++s) {
            if (second[s] == nullptr || second[s]->end() != first[f]->end() ||
                second[s]->parity != first[f]->parity) {
                continue;
            }
            // With costs 7 and 5 the second search's route stays, with 5 and 5 the first's. Routes
            // of different parity never compete, since they deliver different signals to the
            // terminal.
            if (second[s]->cost < first[f]->cost) {
                first[f] = nullptr;
            } else {
                second[s] = nullptr;
            }
            // first[f] may be null now, and another round would read through it.
            break;
        }
    }
    firstCount = compactFromBack(first, firstCount);
    secondCount = compactFromBack(second, secondCount);

    // New records are appended and the lock is held throughout, so this count is enough to take
    // all of them back if a later one fails.
    uint64_t before = database_.count();
    uint32_t written = 0;
    for (int search = 0; search < 2 && status.isNotFatal(); ++search) {
        Route** routes = search == 0 ? first : second;
        uint32_t routeCount = search == 0 ? firstCount : secondCount;
        for (uint32_t i = 0; i < routeCount; ++i) {
            uint32_t id = database_.add(*routes[i], status);
            if (id == 0) {
                // Only the inner loop ends here; the failed status ends the outer one.
                break;
            }
            RoutePossibilityBase& possibility = (*possibilities)[written++];
            // Every byte is written: the records are copied out to user space as they are.
            nZQTOK240_memSet(&possibility, 0, sizeof(possibility));
            possibility.routeId = id;
            possibility.endTerminalId = routes[i]->end()->record->id;
            possibility.cost = routes[i]->cost;
            // The second search began at inverted seeds, so only such a seed may match.
            possibility.seedIndex = seedIndexOf(*routes[i], seeds, seedCount, search == 1);
            possibility.parity = routes[i]->parity;
        }
    }
    if (status.isFatal()) {
        database_.truncate(before);
        *count = 0;
        return 0;
    }
    *count = written;
    // 1 means that no route was written and at least one search reported a block; 0 comes with
    // possibilities, with errors and with targets that have no route at all.
    return written == 0 && (firstBlocked != 0 || secondBlocked != 0) ? 1 : 0;
}

// ---- Route states ------------------------------------------------------------------------------

void RoutingResources::collectConflicts(EdgeRuntime* const* inUse, uint64_t inUseCount,
                                        RouteConflict** conflicts, uint32_t* conflictCount)
{
    *conflictCount = 0;
    for (uint64_t r = 0; r < database_.count(); ++r) {
        const RouteInDB& record = database_.at(r);
        // A merely calculated route claims no edges, so it cannot be in the way.
        if (record.state != kRouteReserved && record.state != kRouteProgrammed) {
            continue;
        }
        bool blocks = false;
        // One shared edge is enough: a record is listed once however many edges it shares.
        for (uint64_t e = 0; e < inUseCount && !blocks; ++e) {
            blocks = usesEdge(record.hops, inUse[e]) || usesEdge(record.groupEdges, inUse[e]);
        }
        if (!blocks) {
            continue;
        }
        uint32_t n = *conflictCount;
        if (n == UINT32_MAX) {
            return;
        }
        // The resize function does not keep old content, so a new block is asked for with no old
        // one, filled by hand, and only then is the old list released. A failure thus leaves the
        // earlier conflicts intact. Going from 3 conflicts to 4 asks for 64 bytes and copies 48; a
        // list the caller brought along is released at the first conflict with nothing copied.
        auto* grown = static_cast<RouteConflict*>(allocHelper_.resize(
            nullptr, (static_cast<uint64_t>(n) + 1) * sizeof(RouteConflict), allocHelper_.context));
        if (grown == nullptr) {
            return; // the conflicts found so far stand
        }
        if (*conflicts != nullptr) {
            nZQTOK180_memCpy(grown, *conflicts, n * sizeof(RouteConflict));
            allocHelper_.resize(*conflicts, 0, allocHelper_.context);
        }
        nZQTOK240_memSet(&grown[n], 0, sizeof(RouteConflict));
        grown[n].owner = record.owner;
        grown[n].routeId = record.id;
        *conflicts = grown;
        *conflictCount = n + 1;
    }
}

void RoutingResources::reserveRoute(uint32_t id, RouteConflict** conflicts, uint32_t* conflictCount,
                                    tStatus& status)
{
    if (!valid()) {
        return;
    }
    tAutoLock<tMutex> lock(mutex_);
    if (status.isFatal()) {
        return;
    }
    RouteInDB* route = database_.find(id);
    if (conflicts == nullptr || conflictCount == nullptr || route == nullptr ||
        route->state != kRouteCalculated) {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusInvalidArgument, kReserveRefused);
        return;
    }
    GrowOnlyHeap arena(kCheckArenaBlock, kArenaAlignment);
    ArenaBinding binding(topography_.solver(), arena);
    EdgeRuntime** inUse = nullptr;
    uint64_t inUseCount = 0;
    bool blocked = topography_.checkReservation(*route, &inUse, &inUseCount, status);
    if (status.isFatal()) {
        return;
    }
    if (blocked) {
        // The route stays calculated, so reserving it can be tried again once the conflicting
        // routes are gone.
        ZQ_SET_CODE_AT(status, kStatusReservationBlocked, kReservationBlocked);
    } else {
        topography_.reserve(*route);
        route->state = kRouteReserved;
    }
    if (inUseCount != 0) {
        collectConflicts(inUse, inUseCount, conflicts, conflictCount);
    }
}

void RoutingResources::programRoute(uint32_t id, tStatus& status)
{
    if (!valid()) {
        return;
    }
    tAutoLock<tMutex> lock(mutex_);
    if (status.isFatal()) {
        return;
    }
    RouteInDB* route = database_.find(id);
    if (route == nullptr || route->state != kRouteReserved) {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusInvalidArgument, kProgramRefused);
        return;
    }
    {
        // The source starts from its default; refused while another route drives it.
        tStatus own;
        // This status is separate and dropped, so a refused reset does not keep the route itself
        // from being programmed.
        topography_.resetTerminal(*route->source, 0, own);
    }
    topography_.programRoute(*route, status);
    if (status.isNotFatal()) {
        route->state = kRouteProgrammed;
    }
}

void RoutingResources::unprogramRoute(uint32_t id)
{
    if (!valid()) {
        return;
    }
    tAutoLock<tMutex> lock(mutex_);
    RouteInDB* route = database_.find(id);
    if (route == nullptr || route->state != kRouteProgrammed) {
        return;
    }
    topography_.unprogramRoute(*route);
    // The route keeps its reservation, so it can be programmed again without another check for
    // conflicts.
    route->state = kRouteReserved;
}

void RoutingResources::destroyRecord(RouteInDB& route)
{
    // The states are stepped down one at a time: a programmed route falls through both branches,
    // 300 to 200 to 100, while a calculated one passes untouched. The hardware is put back while
    // the edges are still reserved for the route.
    if (route.state == kRouteProgrammed) {
        topography_.unprogramRoute(route);
        route.state = kRouteReserved;
    }
    if (route.state == kRouteReserved) {
        topography_.unreserve(route);
        route.state = kRouteCalculated;
    }
}

void RoutingResources::unreserveRoute(uint32_t id)
{
    if (!valid()) {
        return;
    }
    tAutoLock<tMutex> lock(mutex_);
    RouteInDB* route = database_.find(id);
    if (route != nullptr) {
        // A programmed route is unprogrammed on the way. The record and its id remain, so the
        // route can be reserved again, which destroyRoute does not allow.
        destroyRecord(*route);
    }
}

void RoutingResources::destroyRoute(uint32_t id)
{
    if (!valid()) {
        return;
    }
    tAutoLock<tMutex> lock(mutex_);
    RouteInDB* route = database_.find(id);
    if (route != nullptr) {
        // The undo reads the record's segments, so it has to come before the removal that gives
        // them up; the pointer is stale afterwards.
        destroyRecord(*route);
        database_.remove(id);
    }
}

void RoutingResources::destroyAllRoutes()
{
    while (database_.count() != 0) {
        // Later routes are undone before earlier ones, and taking the last record moves no others.
        destroyRecord(database_.at(database_.count() - 1));
        database_.truncate(database_.count() - 1);
    }
}

void RoutingResources::getRouteTerminalPath(uint32_t id, uint32_t** path, uint32_t* count,
                                            tStatus& status)
{
    if (!valid()) {
        return;
    }
    tAutoLock<tMutex> lock(mutex_);
    if (status.isFatal()) {
        return;
    }
    RouteInDB* route = database_.find(id);
    if (path == nullptr || count == nullptr || route == nullptr) {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusInvalidArgument, kPathUnknown);
        return;
    }
    // The path holds the source and then the terminal of each hop, so 3 hops need 4 ids and a
    // route without hops still gives 1. A list that is large enough is reused; a resized one needs
    // no copy because every entry is written anew.
    uint64_t needed = route->hops.count + 1;
    uint64_t capacity = *path == nullptr ? 0 : *count;
    if (capacity < needed) {
        auto* grown = static_cast<uint32_t*>(
            allocHelper_.resize(*path, needed * sizeof(uint32_t), allocHelper_.context));
        if (grown == nullptr) {
            ZQ_SET_CODE_AT(status, nZQVELD000::kStatusMemoryFull, kListNotGrown);
            return;
        }
        *path = grown;
    }
    *count = static_cast<uint32_t>(needed);
    (*path)[0] = route->source->record->id;
    for (uint64_t k = 0; k < route->hops.count; ++k) {
        (*path)[k + 1] = route->hops.items[k].terminal->record->id;
    }
}

uint32_t RoutingResources::getRouteState(uint32_t id)
{
    if (!valid()) {
        return 0;
    }
    tAutoLock<tMutex> lock(mutex_);
    RouteInDB* route = database_.find(id);
    // 0 stands for an unknown id as well as for unusable resources; it is none of the route
    // states, which start at 100.
    return route == nullptr ? 0 : route->state;
}

// ---- Terminal resets ---------------------------------------------------------------------------

void RoutingResources::resetTerminal(uint32_t terminalId, uint32_t mode, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // The lookup comes before the validity test, so an unknown id is reported even when the
    // resources are unusable.
    TerminalRuntime* terminal = topography_.findTerminal(terminalId);
    if (terminal == nullptr) {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusInvalidArgument, kResetTerminalUnknown);
        return;
    }
    if (!valid()) {
        return;
    }
    tAutoLock<tMutex> lock(mutex_);
    topography_.resetTerminal(*terminal, mode, status);
}

uint32_t RoutingResources::calculateResetTerminal(uint64_t owner, uint32_t terminalId,
                                                  uint32_t mode, tStatus& status)
{
    if (!valid()) {
        return 0;
    }
    tAutoLock<tMutex> lock(mutex_);
    if (status.isFatal()) {
        return 0;
    }
    TerminalRuntime* terminal = topography_.findTerminal(terminalId);
    if (terminal == nullptr) {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusInvalidArgument, kResetRouteTerminalUnknown);
        return 0;
    }
    GrowOnlyHeap arena(kCheckArenaBlock, kArenaAlignment);
    ArenaBinding binding(topography_.solver(), arena);
    // The reset becomes an ordinary route that is only calculated here: the id returned has to go
    // through reserveRoute and programRoute before anything is written. The scratch route ends
    // with the arena, after database_ has made its copy.
    auto* route = static_cast<Route*>(topography_.solver().allocatorB.allocate(sizeof(Route)));
    if (route == nullptr) {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusMemoryFull, kResetRouteNotAllocated);
        return 0;
    }
    nZQTOK240_memSet(route, 0, sizeof(Route));
    route->owner = owner;
    route->state = kRouteCalculated;
    if (!topography_.buildResetRoute(*terminal, mode, *route, status)) {
        return 0;
    }
    return database_.add(*route, status);
}

void RoutingResources::resetAllTerminalsToDefault(tStatus& status)
{
    if (!valid()) {
        return;
    }
    tAutoLock<tMutex> lock(mutex_);
    if (status.isFatal()) {
        return;
    }
    TerminalRuntime* terminals = topography_.terminals();
    for (uint64_t i = 0; i < topography_.terminalCount(); ++i) {
        // A terminal without incoming edges has no input to choose.
        if (terminals[i].record->incomingCount == 0) {
            continue;
        }
        // Each terminal gets a fresh status, so a failure at one does not carry into the next; the
        // results are merged as the loop goes on.
        tStatus local;
        topography_.resetTerminal(terminals[i], 0, local);
        tStatus::merge(status, local);
    }
}

} // namespace zqryn
