/*
 * Finds routes over the topology's terminals and edges, keeps the counts that decide which edges a
 * route may take, and writes the edges' pairs through a RouteProgrammerInterface. bindRuntime has
 * to come first, because the searches and checks index the tables it binds. calculateRoute marks
 * seeds and targets in the solver, runs it and lets collect turn the result into routes held in
 * arena memory. checkReservation has to pass before reserve, which does no checking itself.
 * Reservation and programming share the edges' reserveCount, available and programCount, and a
 * PairWriter gives each writing operation at most one begin and one end.
 */
#include "zqryn/topography.h"

#include "tok.h"

namespace zqryn {

using nZQVELDS100::tSourcePlace;
using nZQVELDS100::tStatus;
using zqwuv::PathSegment;

namespace {

constexpr const char kSource[] = "zqryn/topography/Topography";
// The places tell apart failures that share a code: an unknown seed and an unknown target both set
// kStatusInvalidArgument and differ in the place alone.
constexpr tSourcePlace kSeedUnknown{kSource, 127};
constexpr tSourcePlace kTargetUnknown{kSource, 155};
constexpr tSourcePlace kResetTerminalDriven{kSource, 372};
constexpr tSourcePlace kResetRouteModeUnknown{kSource, 501};
constexpr tSourcePlace kResetRouteNoEdge{kSource, 512};
constexpr tSourcePlace kRouteNotAllocated{kSource, 600};
constexpr tSourcePlace kSlotsNotAllocated{kSource, 618};
constexpr tSourcePlace kResetModeUnknown{kSource, 794};
constexpr tSourcePlace kNoIncomingEdge{kSource, 803};
constexpr tSourcePlace kCopyHopsNotAllocated{kSource, 1021};

} // namespace

// Brackets the writes of one operation: begin before its first pair, end after its last.
class Topography::PairWriter {
public:
    // Nothing is sent to the programmer here. begin waits for the first pair, so an operation
    // whose edges are already programmed, or have no pairs, makes no call at all.
    PairWriter(const TopInfo& topInfo, const TerminalRuntime* terminals,
               RouteProgrammerInterface& programmer)
        : topInfo_(topInfo), terminals_(terminals), programmer_(programmer), begun_(false)
    {
    }

    // Every pair of the edge with the status, up to the first error; the pairs written.
    uint32_t write(const EdgeRuntime& edge, tStatus& status)
    {
        const Edge& record = *edge.record;
        // The kind belongs to the terminal the edge drives, not to the edge, and
        // record.destination is an index into the terminal table rather than a terminal id.
        uint32_t kind = terminals_[record.destination].record->programmerKind;
        uint32_t written = 0;
        for (uint32_t k = 0; k < record.programmingPairCount && status.isNotFatal(); ++k) {
            if (!begun_) {
                // Set before the call, so a begin that fails still gets its end from finish.
                begun_ = true;
                programmer_.begin(status);
                if (status.isFatal()) {
                    break;
                }
            }
            const EdgeProgrammingPair& pair =
                topInfo_.programmingPairs[record.firstProgrammingPair + k];
            programmer_.program(kind, pair.a, pair.b, status);
            // Counts successes only. With three pairs and an error on the second, the result is 1,
            // which tells programRoute that the destination was partly changed and has to be put
            // back.
            if (status.isNotFatal()) {
                ++written;
            }
        }
        return written;
    }

    // Every pair, each with a status of its own merged into the given one.
    void writeEach(const EdgeRuntime& edge, tStatus& status)
    {
        // Unlike write, this goes on after an error, since restoring or resetting a line should
        // get as far as it can. It also starts when the given status is already fatal, which the
        // rollback in programRoute relies on.
        const Edge& record = *edge.record;
        uint32_t kind = terminals_[record.destination].record->programmerKind;
        for (uint32_t k = 0; k < record.programmingPairCount; ++k) {
            tStatus own;
            if (!begun_) {
                begun_ = true;
                programmer_.begin(own);
            }
            const EdgeProgrammingPair& pair =
                topInfo_.programmingPairs[record.firstProgrammingPair + k];
            // A failed begin costs only the pair it came with; begun_ stays set, so the later
            // pairs are tried without a second begin.
            if (own.isNotFatal()) {
                programmer_.program(kind, pair.a, pair.b, own);
            }
            tStatus::merge(status, own);
        }
    }

    // end reaches the programmer even after a failed write, so every begin has its end.
    void finish(tStatus& status)
    {
        if (begun_) {
            // Cleared first, so a second finish does nothing and a later write would open a new
            // bracket.
            begun_ = false;
            // end gets a fresh status, so an error already held by the caller's status cannot keep
            // it from running.
            tStatus own;
            programmer_.end(own);
            tStatus::merge(status, own);
        }
    }

private:
    const TopInfo& topInfo_;
    const TerminalRuntime* terminals_;
    RouteProgrammerInterface& programmer_;
    // True from just before begin until finish calls end.
    bool begun_;
};

// The solver is given the addresses of predicate_ and useUnavailable_, not their values, so the
// option calculateRoute stores before a search can reach it without another call.
Topography::Topography(const TopInfo& topInfo, RouteProgrammerInterface& programmer,
                       const RouteCalculationPredicateInterface* predicate)
    : terminals_(nullptr), edges_(nullptr), terminalCount_(0), edgeCount_(0), predicate_(predicate),
      useUnavailable_(0), anyInvertingEdge_(false), solver_(&predicate_, &useUnavailable_),
      topInfo_(&topInfo), programmer_(&programmer)
{
}

// The tables are borrowed, not copied, and must be in the same order as the topology's records,
// because edge destinations, group members and incomingIndex entries are used as positions in
// them.
void Topography::bindRuntime(TerminalRuntime* terminals, uint64_t terminalCount, EdgeRuntime* edges,
                             uint64_t edgeCount)
{
    terminals_ = terminals;
    terminalCount_ = terminalCount;
    edges_ = edges;
    edgeCount_ = edgeCount;
    solver_.bind(terminals, terminalCount, edges, edgeCount);
    // Worked out once per binding, so collect can skip the search for inversion alternatives in a
    // topology where no edge could change the polarity. The loop stops at the first inverting
    // edge.
    anyInvertingEdge_ = false;
    for (uint64_t e = 0; e < edgeCount && !anyInvertingEdge_; ++e) {
        anyInvertingEdge_ = edges[e].inverting();
    }
}

TerminalRuntime* Topography::findTerminal(uint32_t id)
{
    // Tries the place a densely numbered table would give: id 5 is looked for at index 4. Id 0
    // wraps to 0xFFFFFFFF and normally fails the bound check. If the entry there has another id,
    // the scan below finds the terminal wherever it is.
    uint64_t index = static_cast<uint32_t>(id - 1);
    if (index < terminalCount_ && terminals_[index].record->id == id) {
        return &terminals_[index];
    }
    for (uint64_t i = 0; i < terminalCount_; ++i) {
        if (terminals_[i].record->id == id) {
            return &terminals_[i];
        }
    }
    return nullptr;
}

// Lets callers loop over members the same way for grouped and single terminals: an ungrouped one
// yields a count of 1 and its own table index in place of a list.
TerminalMembers Topography::membersOf(const TerminalRuntime& terminal) const
{
    uint32_t group = terminal.record->group;
    if (group == 0) {
        return TerminalMembers{nullptr, 1, static_cast<uint32_t>(&terminal - terminals_)};
    }
    // Group numbers start at 1 because 0 means no group, so group 3 is read from groups[2].
    const TerminalGroup& record = topInfo_->groups[group - 1];
    return TerminalMembers{record.membersA, record.countA, 0};
}

// Incoming edges are reached through an index table: with firstIncoming 10 and k 2,
// incomingIndex[12] holds the edge's position. Outgoing edges need no such step, as they lie side
// by side from firstOutEdge. k must be below incomingCount; it is not checked here.
EdgeRuntime& Topography::incomingEdge(const TerminalRuntime& terminal, uint32_t k)
{
    return edges_[topInfo_->incomingIndex[terminal.record->firstIncoming + k]];
}

// The first incoming edge is the one written back when a route lets go of a terminal. It may
// differ from the default edge, which is found by its flag, and the reset code depends on that
// difference.
EdgeRuntime* Topography::firstIncomingEdge(const TerminalRuntime& terminal)
{
    return terminal.record->incomingCount == 0 ? nullptr : &incomingEdge(terminal, 0);
}

EdgeRuntime* Topography::defaultEdge(const TerminalRuntime& terminal)
{
    for (uint32_t k = 0; k < terminal.record->incomingCount; ++k) {
        EdgeRuntime& edge = incomingEdge(terminal, k);
        if (edge.isDefault()) {
            return &edge;
        }
    }
    return nullptr;
}

// A grouped terminal counts as driven when any list A member has a reserved incoming edge, even if
// its own incoming edges are all free.
bool Topography::membersDriven(const TerminalRuntime& terminal)
{
    TerminalMembers members = membersOf(terminal);
    for (uint32_t m = 0; m < members.count; ++m) {
        const TerminalRuntime& member = terminals_[members.at(m)];
        for (uint32_t k = 0; k < member.record->incomingCount; ++k) {
            if (incomingEdge(member, k).reserveCount != 0) {
                return true;
            }
        }
    }
    return false;
}

// Looks at the terminal's own outgoing edges alone; its group plays no part here, unlike in
// membersDriven.
bool Topography::outRangeReserved(const TerminalRuntime& terminal)
{
    const Terminal& record = *terminal.record;
    for (uint32_t k = 0; k < record.outCount; ++k) {
        if (edges_[record.firstOutEdge + k].reserveCount != 0) {
            return true;
        }
    }
    return false;
}

// ---- Route search ------------------------------------------------------------------------------

uint32_t Topography::calculateRoute(uint64_t owner, const RouteCalculationSeedBase* seeds,
                                    uint32_t seedCount, SeedFilter filter,
                                    const uint32_t* targetIds, uint32_t targetCount,
                                    uint32_t option, Route*** routes, uint32_t* count,
                                    tStatus& status)
{
    *routes = nullptr;
    *count = 0;
    if (status.isFatal()) {
        return 0;
    }
    // A search without seeds ends as one whose seeds were all refused; skip its set-up.
    bool anySeed = false;
    for (uint32_t i = 0; i < seedCount && !anySeed; ++i) {
        anySeed = filter(seeds[i]);
    }
    if (!anySeed) {
        return 0;
    }

    // Has to come before the first place or markSeed, so that marks and distances of an earlier
    // search do not leak into this one.
    solver_.reset();
    useUnavailable_ = (option & kOptionUseUnavailableEdges) != 0 ? 1 : 0;
    bool seedAccepted = false;
    for (uint32_t i = 0; i < seedCount; ++i) {
        // A refused seed is skipped before its id is looked up, so an unknown id is an error only
        // for a seed the filter accepts.
        if (!filter(seeds[i])) {
            continue;
        }
        TerminalRuntime* terminal = findTerminal(seeds[i].terminalId);
        if (terminal == nullptr) {
            ZQ_SET_CODE_AT(status, nZQVELD000::kStatusInvalidArgument, kSeedUnknown);
            return 0;
        }
        // An exclusive terminal that a reserved edge already drives cannot start a route. It is
        // left out without an error, and the search goes on with the other seeds.
        if (terminal->hasFlag(kTerminalExclusive) && membersDriven(*terminal)) {
            continue;
        }
        solver_.place(*terminal, seeds[i].startDistance);
        solver_.markSeed(*terminal);
        seedAccepted = true;
    }
    // Tested after the seed loop, so an unknown seed is reported even when there are no targets.
    if (!seedAccepted || targetCount == 0 || status.isFatal()) {
        return 0;
    }

    bool targetAccepted = false;
    for (uint32_t i = 0; i < targetCount; ++i) {
        TerminalRuntime* terminal = findTerminal(targetIds[i]);
        if (terminal == nullptr) {
            ZQ_SET_CODE_AT(status, nZQVELD000::kStatusInvalidArgument, kTargetUnknown);
            return 0;
        }
        // An exclusive target must not already feed a reserved edge. This mirrors the seed test,
        // looking at outgoing instead of incoming edges.
        if (terminal->hasFlag(kTerminalExclusive) && outRangeReserved(*terminal)) {
            continue;
        }
        targetAccepted = true;
        solver_.markTarget(*terminal);
    }
    if (!targetAccepted) {
        return 0;
    }
    // A group target brings in the group's list A members, skipped targets included.
    for (uint32_t i = 0; i < targetCount; ++i) {
        // Not checked for null: the loop above has returned already if any target id was unknown.
        TerminalRuntime* terminal = findTerminal(targetIds[i]);
        if (terminal->record->group == 0) {
            continue;
        }
        TerminalMembers members = membersOf(*terminal);
        for (uint32_t m = 0; m < members.count; ++m) {
            TerminalRuntime& member = terminals_[members.at(m)];
            if (&member != terminal) {
                solver_.markTarget(member);
            }
        }
    }

    solver_.run();
    // Returns 1 when the search reached no target, and 0 both for routes found and for an error,
    // so the caller has to read the status and *count as well.
    return collect(owner, routes, count, status);
}

// Gives the zeroed Route at the index, allocating it on first use; null means the arena is full.
// The index must be below the slot count chosen in collect.
Route* Topography::takeSlot(Route** slots, uint64_t index)
{
    if (slots[index] == nullptr) {
        slots[index] = static_cast<Route*>(solver_.allocatorB.allocate(sizeof(Route)));
        if (slots[index] == nullptr) {
            return nullptr;
        }
    }
    // A slot may still hold what was extracted for a dropped target. Zeroing also leaves
    // groupEdges null and its count 0 for addGroupEdges.
    nZQTOK240_memSet(slots[index], 0, sizeof(Route));
    return slots[index];
}

uint32_t Topography::collect(uint64_t owner, Route*** routes, uint32_t* count, tStatus& status)
{
    // Every target gives at most one route and one inversion alternative.
    uint64_t slotCount = 2 * solver_.targetCount();
    // Three targets need six slots: up to three routes, then up to three alternatives. The array
    // never grows, so takeSlot can use the running count as index without a bound check.
    auto** slots = static_cast<Route**>(solver_.allocatorB.allocate(slotCount * sizeof(Route*)));
    if (slots == nullptr) {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusMemoryFull, kSlotsNotAllocated);
        return 0;
    }
    nZQTOK240_memSet(slots, 0, slotCount * sizeof(Route*));

    uint64_t used = 0;
    bool failed = false;
    solver_.forEachTarget([this, slots, &used, &failed, &status](TerminalRuntime& terminal) {
        if (terminal.predecessor == nullptr && terminal.seed == 0) {
            return true; // unreached: dropped silently, as extractRoute would
        }
        Route* route = takeSlot(slots, used);
        if (route == nullptr) {
            ZQ_SET_CODE_AT(status, nZQVELD000::kStatusMemoryFull, kRouteNotAllocated);
            failed = true;
            return false;
        }
        // A status of its own keeps kStatusUnreachable away from the caller, for whom a missed
        // target is no failure.
        tStatus local;
        solver_.extractRoute(terminal, *route, local);
        if (local.code == kStatusUnreachable) {
            return true; // dropped silently; the slot serves the next target
        }
        tStatus::merge(status, local);
        if (status.isFatal()) {
            failed = true;
            return false;
        }
        // Moves on only after a complete route, so the slots below used have no gaps.
        ++used;
        return true;
    });
    if (failed) {
        return 0;
    }
    // No route was found. *routes and *count keep the null and 0 set by calculateRoute.
    if (used == 0) {
        return 1;
    }

    // Parity, then one inversion alternative per route where a hop can change.
    uint64_t collected = used;
    for (uint64_t r = 0; r < collected; ++r) {
        Route& route = *slots[r];
        uint8_t parity = 0;
        for (uint32_t k = 0; k < route.hopCount; ++k) {
            // The result is 1 for an odd number of inverting hops: three of them give 1 ^ 1 ^ 1 =
            // 1, two give 0.
            parity ^= route.hops[k].edge->inverting() ? 1 : 0;
        }
        route.parity = parity;
    }
    // Runs to collected, not used, because used grows with each alternative and an alternative
    // must not get one of its own.
    for (uint64_t r = 0; r < collected && anyInvertingEdge_; ++r) {
        if (!addInversionAlternative(slots, r, used, status)) {
            return 0;
        }
    }
    for (uint64_t r = used; r < slotCount; ++r) {
        slots[r] = nullptr; // unused slots are arena memory, released with it
    }

    // Two routes to different terminals of one group: the cheaper stays.
    for (uint64_t i = 0; i < used; ++i) {
        if (slots[i] == nullptr) {
            continue;
        }
        // The comparison stays tied to this route's end terminal even after another route becomes
        // the survivor.
        const TerminalRuntime* reference = slots[i]->end();
        uint32_t group = reference->record->group;
        if (group == 0) {
            continue;
        }
        uint64_t survivor = i;
        for (uint64_t j = i + 1; j < used; ++j) {
            if (slots[j] == nullptr) {
                continue;
            }
            const TerminalRuntime* end = slots[j]->end();
            // Routes of different parity both stay, since one inverts the signal and the other
            // does not. An end terminal without incoming edges is left out of the comparison too.
            if (end == reference || end->record->group != group ||
                end->record->incomingCount == 0 || slots[j]->parity != slots[survivor]->parity) {
                continue;
            }
            // For costs 7, 5 and 6 with equal parity, 5 displaces 7 and then 6 is dropped against
            // 5. On a tie the earlier route stays.
            if (slots[j]->cost < slots[survivor]->cost) {
                slots[survivor] = nullptr;
                survivor = j;
            } else {
                slots[j] = nullptr;
            }
        }
    }
    uint64_t kept = 0;
    for (uint64_t i = 0; i < used; ++i) {
        if (slots[i] != nullptr) {
            // Closes the gaps in place and keeps the order; kept never passes i, so no unread slot
            // is overwritten.
            slots[kept++] = slots[i];
        }
    }

    for (uint64_t i = 0; i < kept; ++i) {
        // Done after the duplicates are gone, so group edges are allocated for surviving routes
        // alone. A failure here leaves the caller with no routes, because *routes and *count are
        // set after the loop.
        if (!addGroupEdges(*slots[i], status)) {
            return 0;
        }
        slots[i]->owner = owner;
        slots[i]->state = kRouteCalculated;
    }
    *routes = slots;
    *count = static_cast<uint32_t>(kept);
    return 0;
}

bool Topography::addInversionAlternative(Route** slots, uint64_t index, uint64_t& used,
                                         tStatus& status)
{
    // Returns false only when memory runs out; a route without a possible alternative gives true
    // and leaves used as it was. The reference stays good because takeSlot fills a different slot.
    const Route& route = *slots[index];
    // The last hop that can take an edge of the other polarity changes; no other hop does.
    for (uint32_t k = route.hopCount; k-- > 0;) {
        EdgeRuntime& edge = *route.hops[k].edge;
        TerminalRuntime& to = *route.hops[k].terminal;
        // A hop stores only the terminal it reaches, so the start of hop k is the end of hop k -
        // 1, or the route's source for the first.
        TerminalRuntime& from = k == 0 ? *route.source : *route.hops[k - 1].terminal;
        // An edge that is already reserved is not swapped, because another edge into the same
        // destination would then be unavailable for reservation.
        if (edge.reserveCount != 0 || from.record->outCount == 0) {
            continue;
        }
        uint32_t toIndex = static_cast<uint32_t>(&to - terminals_);
        for (uint32_t e = 0; e < from.record->outCount; ++e) {
            EdgeRuntime& other = edges_[from.record->firstOutEdge + e];
            if (other.record->destination != toIndex || other.inverting() == edge.inverting() ||
                !solver_.usable(from, other, to)) {
                continue;
            }
            // Computed in 64 bits so a large sum cannot wrap to a small cost: 10 - 3 + 5 gives 12.
            // A sum of kInfiniteDistance or more would read as not reached, so that edge is passed
            // over.
            uint64_t cost =
                static_cast<uint64_t>(route.cost) - edge.record->cost + other.record->cost;
            if (cost >= kInfiniteDistance) {
                continue;
            }
            Route* copy = takeSlot(slots, used);
            auto* hops = static_cast<PathSegment*>(
                solver_.allocatorB.allocate(route.hopCount * sizeof(PathSegment)));
            if (copy == nullptr || hops == nullptr) {
                ZQ_SET_CODE_AT(status, nZQVELD000::kStatusMemoryFull,
                               copy == nullptr ? kRouteNotAllocated : kCopyHopsNotAllocated);
                return false;
            }
            // The copy needs hops of its own; changing the shared array would change the original
            // route as well.
            nZQTOK180_memCpy(hops, route.hops, route.hopCount * sizeof(PathSegment));
            *copy = route;
            copy->hops = hops;
            copy->hops[k].edge = &other;
            copy->cost = static_cast<uint32_t>(cost);
            // Swapping one hop for an edge of the other polarity flips the parity of the whole
            // route, so it need not be counted again.
            copy->parity = route.parity ^ 1;
            ++used;
            return true;
        }
    }
    return true;
}

bool Topography::addGroupEdges(Route& route, tStatus& status)
{
    // Every other list A member of a hop's group is driven from its default source.
    uint64_t count = 0;
    // The first pass counts and the second fills, so the array is allocated once at its exact
    // size. Both passes must pick the same members. A hop in a group of three whose other two
    // members have default edges adds 2.
    for (int pass = 0; pass < 2; ++pass) {
        uint64_t at = 0;
        for (uint32_t k = 0; k < route.hopCount; ++k) {
            TerminalRuntime* terminal = route.hops[k].terminal;
            if (terminal->record->group == 0) {
                continue;
            }
            TerminalMembers members = membersOf(*terminal);
            if (members.count <= 1) {
                continue;
            }
            for (uint32_t m = 0; m < members.count; ++m) {
                TerminalRuntime& member = terminals_[members.at(m)];
                EdgeRuntime* edge = &member == terminal ? nullptr : defaultEdge(member);
                if (edge == nullptr) {
                    continue; // no source to drive it from
                }
                if (pass == 1) {
                    route.groupEdges[at] = PathSegment{edge, &member};
                }
                ++at;
            }
        }
        if (pass == 0) {
            count = at;
            // Without any group edges the route keeps its null list and zero count, and the second
            // pass is skipped.
            if (count == 0) {
                return true;
            }
            route.groupEdges =
                static_cast<PathSegment*>(solver_.allocatorB.allocate(count * sizeof(PathSegment)));
            if (route.groupEdges == nullptr) {
                ZQ_SET_CODE(status, nZQVELD000::kStatusMemoryFull);
                return false;
            }
        }
    }
    route.groupEdgeCount = static_cast<uint32_t>(count);
    return true;
}

// ---- Reservation -------------------------------------------------------------------------------

bool Topography::appendEdge(EdgeRuntime*** list, uint64_t* count, EdgeRuntime* edge,
                            tStatus& status)
{
    // Arena memory does not keep its content, so the list is copied as it grows.
    auto** grown = static_cast<EdgeRuntime**>(solver_.allocatorB.resize(
        *list, (*count + 1) * sizeof(EdgeRuntime*), solver_.allocatorB.context));
    // On failure *list and *count still describe the old list; only the status tells the caller
    // that an edge is missing.
    if (grown == nullptr) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusMemoryFull);
        return false;
    }
    for (uint64_t i = 0; i < *count; ++i) {
        grown[i] = (*list)[i];
    }
    grown[*count] = edge;
    *list = grown;
    ++*count;
    return true;
}

// Adds the reserved incoming edges of the terminal or of its group to the list. Duplicates are not
// removed, so one edge can appear more than once. The result is true once a reserved edge was
// seen, even if there was no memory to record it.
bool Topography::collectDriven(const TerminalRuntime& terminal, EdgeRuntime*** inUse,
                               uint64_t* inUseCount, tStatus& status)
{
    bool found = false;
    TerminalMembers members = membersOf(terminal);
    for (uint32_t m = 0; m < members.count; ++m) {
        const TerminalRuntime& member = terminals_[members.at(m)];
        for (uint32_t k = 0; k < member.record->incomingCount; ++k) {
            EdgeRuntime& edge = incomingEdge(member, k);
            if (edge.reserveCount != 0) {
                found = true;
                if (!appendEdge(inUse, inUseCount, &edge, status)) {
                    return found;
                }
            }
        }
    }
    return found;
}

bool Topography::checkReservation(const RouteInDB& route, EdgeRuntime*** inUse,
                                  uint64_t* inUseCount, tStatus& status)
{
    bool blocked = false;
    // The same two rules as in the search are tested again, since other routes may have been
    // reserved after this one was calculated.
    if (route.source->hasFlag(kTerminalExclusive)) {
        blocked |= collectDriven(*route.source, inUse, inUseCount, status);
    }
    const TerminalRuntime& end = *route.end();
    if (end.hasFlag(kTerminalExclusive)) {
        const Terminal& record = *end.record;
        for (uint32_t k = 0; k < record.outCount && status.isNotFatal(); ++k) {
            EdgeRuntime& edge = edges_[record.firstOutEdge + k];
            if (edge.reserveCount != 0) {
                blocked = true;
                appendEdge(inUse, inUseCount, &edge, status);
            }
        }
    }
    // Every blocked edge is looked at, so the conflicts name every route in the way.
    const SegmentArray* lists[2] = {&route.groupEdges, &route.hops};
    for (const SegmentArray* list : lists) {
        for (uint64_t k = 0; k < list->count && status.isNotFatal(); ++k) {
            const EdgeRuntime& edge = *list->items[k].edge;
            // An edge this or another route has reserved stays available itself, so routes that
            // share the edge do not conflict. Only a different reserved edge into the same
            // destination blocks, and collectDriven finds it through that destination.
            if (edge.available == 0) {
                blocked = true;
                collectDriven(terminals_[edge.record->destination], inUse, inUseCount, status);
            }
        }
    }
    return blocked;
}

// Touches all edges into the destination, so a caller that wants one of them treated differently
// has to set it afterwards.
void Topography::setAvailability(const TerminalRuntime& destination, uint8_t available)
{
    for (uint32_t k = 0; k < destination.record->incomingCount; ++k) {
        incomingEdge(destination, k).available = available;
    }
}

void Topography::reserve(const RouteInDB& route)
{
    const SegmentArray* lists[2] = {&route.groupEdges, &route.hops};
    for (const SegmentArray* list : lists) {
        for (uint64_t k = 0; k < list->count; ++k) {
            EdgeRuntime& edge = *list->items[k].edge;
            // The first reservation alone changes availability; a second route over the same edge
            // just raises the count to 2.
            if (++edge.reserveCount == 1) {
                // No other edge may drive the destination while this one is reserved.
                setAvailability(terminals_[edge.record->destination], 0);
                // Must follow setAvailability, which has just closed this edge too. With edges A,
                // B and C into one terminal, reserving A leaves A at 1 and B and C at 0, so a
                // further route may still share A.
                edge.available = 1;
            }
        }
    }
}

void Topography::unreserve(const RouteInDB& route)
{
    const SegmentArray* lists[2] = {&route.hops, &route.groupEdges};
    for (const SegmentArray* list : lists) {
        for (uint64_t k = 0; k < list->count; ++k) {
            EdgeRuntime& edge = *list->items[k].edge;
            // The zero test keeps a release without a matching reservation from wrapping the
            // count.
            if (edge.reserveCount != 0 && --edge.reserveCount == 0) {
                // All incoming edges can open again because checkReservation lets just one edge
                // into a destination be reserved at a time. While the count is above 0 the others
                // stay closed.
                setAvailability(terminals_[edge.record->destination], 1);
            }
        }
    }
}

// ---- Programming -------------------------------------------------------------------------------

void Topography::programRoute(const RouteInDB& route, tStatus& status)
{
    PairWriter writer(*topInfo_, terminals_, *programmer_);
    uint64_t total = route.groupEdges.count + route.hops.count;
    // Treats both lists as one sequence, group edges first. With two group edges and three hops, k
    // = 3 is hops.items[1]. The rollback below walks the same numbering backwards.
    auto segmentAt = [&route](uint64_t k) -> const PathSegment& {
        return k < route.groupEdges.count ? route.groupEdges.items[k]
                                          : route.hops.items[k - route.groupEdges.count];
    };
    uint64_t done = 0;
    bool partlyWritten = false;
    for (; done < total && status.isNotFatal(); ++done) {
        EdgeRuntime& edge = *segmentAt(done).edge;
        // The pairs were written for another route already, so the edge gains a user and the
        // hardware is left alone.
        if (edge.programCount != 0) {
            ++edge.programCount;
            continue;
        }
        uint32_t written = writer.write(edge, status);
        if (status.isFatal()) {
            // The failing edge has no programCount yet, so the rollback loop will not see it; this
            // flag has it restored separately if at least one of its pairs got through.
            partlyWritten = written != 0;
            break;
        }
        edge.programCount = 1;
    }
    if (status.isFatal()) {
        // No trigger line stays driven by a route that never became programmed.
        auto restoreDefault = [this, &writer](const EdgeRuntime& edge) {
            EdgeRuntime* first = firstIncomingEdge(terminals_[edge.record->destination]);
            if (first != nullptr) {
                // This status is dropped on purpose of the control flow: the error that started
                // the rollback is the one the caller receives.
                tStatus own;
                writer.writeEach(*first, own);
            }
        };
        if (partlyWritten) {
            restoreDefault(*segmentAt(done).edge);
        }
        // Starts one below the failing segment, so just the segments counted by this call are
        // undone. An edge shared with another route falls back to its earlier count and keeps its
        // pairs.
        while (done-- > 0) {
            EdgeRuntime& edge = *segmentAt(done).edge;
            if (--edge.programCount == 0) {
                restoreDefault(edge);
            }
        }
    }
    writer.finish(status);
}

void Topography::releaseSegment(const PathSegment& segment, PairWriter& writer)
{
    EdgeRuntime& edge = *segment.edge;
    // A count of 0 means the edge was not programmed, and a count going from 2 to 1 means another
    // route still needs it. Only a step from 1 to 0 goes on.
    if (edge.programCount == 0 || --edge.programCount != 0) {
        return;
    }
    const TerminalRuntime& terminal = terminals_[edge.record->destination];
    // Such a terminal keeps its last setting, but the edge's count has already been lowered.
    if (terminal.hasFlag(kTerminalKeepOnRelease)) {
        return;
    }
    // Writing the first incoming edge replaces the released source. A terminal without incoming
    // edges has nothing to write and stays as it is.
    EdgeRuntime* first = firstIncomingEdge(terminal);
    if (first != nullptr) {
        tStatus own;
        writer.writeEach(*first, own);
    }
}

void Topography::unprogramRoute(const RouteInDB& route)
{
    PairWriter writer(*topInfo_, terminals_, *programmer_);
    // Undoes programming in reverse: hops from the end back to the source, then the group edges
    // that were written first.
    for (uint64_t k = route.hops.count; k-- > 0;) {
        releaseSegment(route.hops.items[k], writer);
    }
    for (uint64_t k = route.groupEdges.count; k-- > 0;) {
        releaseSegment(route.groupEdges.items[k], writer);
    }
    // There is no way to report a failure from here, so the outcome of end is dropped and the
    // counts are lowered regardless.
    tStatus own;
    writer.finish(own);
}

void Topography::resetTerminal(TerminalRuntime& terminal, uint32_t mode, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    TerminalMembers members = membersOf(terminal);
    if (members.count == 0) {
        return;
    }
    // Checked before any write, because a reset would otherwise replace the source of a line that
    // a reserved route is using.
    if (membersDriven(terminal)) {
        ZQ_SET_CODE_AT(status, kStatusTerminalDriven, kResetTerminalDriven);
        return;
    }
    PairWriter writer(*topInfo_, terminals_, *programmer_);
    // Mode 0 takes the first incoming edge and mode 1 the flagged default edge. An unknown mode or
    // a missing edge sets the status and writes nothing.
    auto writeByMode = [this, &writer, mode, &status](TerminalRuntime& target) {
        EdgeRuntime* edge = nullptr;
        if (mode == 0) {
            edge = firstIncomingEdge(target);
        } else if (mode == 1) {
            edge = defaultEdge(target);
        } else {
            ZQ_SET_CODE_AT(status, nZQVELD000::kStatusInvalidArgument, kResetModeUnknown);
            return;
        }
        if (edge == nullptr) {
            ZQ_SET_CODE_AT(status, kStatusNoDefaultEdge, kNoIncomingEdge);
            return;
        }
        writer.writeEach(*edge, status);
    };
    if (terminal.record->group == 0) {
        writeByMode(terminal);
        writer.finish(status);
        return;
    }
    TerminalRuntime* last = nullptr;
    // Gathers the members' errors apart from the caller's status, so that a failure on one member
    // does not stop the writes for the rest.
    tStatus local;
    for (uint32_t m = 0; m < members.count; ++m) {
        TerminalRuntime& member = terminals_[members.at(m)];
        EdgeRuntime* first = firstIncomingEdge(member);
        EdgeRuntime* byDefault = defaultEdge(member);
        // This member has a real choice between its first edge and its default. Just the last such
        // member follows the mode; earlier ones get no write in this loop or after it.
        if (first != nullptr && first != byDefault) {
            last = &member;
            continue;
        }
        // Reached only by a member without incoming edges: if it had one but no default, the test
        // above would have taken it.
        if (byDefault == nullptr) {
            ZQ_SET_CODE_AT(local, kStatusNoDefaultEdge, kNoIncomingEdge);
        } else {
            writer.writeEach(*byDefault, local);
        }
    }
    tStatus::merge(status, local);
    // The mode is applied after the default writes, and not at all if one of those failed fatally.
    if (last != nullptr && status.isNotFatal()) {
        writeByMode(*last);
    }
    writer.finish(status);
}

bool Topography::buildResetRoute(TerminalRuntime& terminal, uint32_t mode, Route& route,
                                 tStatus& status)
{
    // Describes a reset as a one-hop route in arena memory and writes nothing itself. The route
    // must arrive zeroed, since groupEdgeCount is counted up from its present value.
    TerminalRuntime* hop = nullptr;
    TerminalMembers members = membersOf(terminal);
    if (terminal.record->group == 0) {
        hop = &terminal;
    } else {
        for (uint32_t m = 0; m < members.count; ++m) {
            TerminalRuntime& member = terminals_[members.at(m)];
            EdgeRuntime* first = firstIncomingEdge(member);
            if (first != nullptr && first != defaultEdge(member)) {
                // No break, so the last member whose first edge differs from its default wins, as
                // in resetTerminal.
                hop = &member;
            }
        }
        // When the first edge is the default for all members, or they have no incoming edges, the
        // last member becomes the hop. An empty group leaves hop null and fails below.
        if (hop == nullptr && members.count != 0) {
            hop = &terminals_[members.at(members.count - 1)];
        }
        if (hop == nullptr) {
            ZQ_SET_CODE(status, kStatusNoDefaultEdge);
            return false;
        }
        // The other members keep their default source while the route holds the group.
        uint32_t groupEdges = 0;
        for (uint32_t m = 0; m < members.count; ++m) {
            TerminalRuntime& member = terminals_[members.at(m)];
            EdgeRuntime* first = firstIncomingEdge(member);
            EdgeRuntime* byDefault = defaultEdge(member);
            if (&member != hop && byDefault != nullptr &&
                (first == nullptr || first == byDefault)) {
                ++groupEdges;
            }
        }
        if (groupEdges != 0) {
            route.groupEdges = static_cast<PathSegment*>(
                solver_.allocatorB.allocate(groupEdges * sizeof(PathSegment)));
            if (route.groupEdges == nullptr) {
                ZQ_SET_CODE(status, nZQVELD000::kStatusMemoryFull);
                return false;
            }
            // Repeats the test of the counting loop exactly; a looser test here would write past
            // the array.
            for (uint32_t m = 0; m < members.count; ++m) {
                TerminalRuntime& member = terminals_[members.at(m)];
                EdgeRuntime* first = firstIncomingEdge(member);
                EdgeRuntime* byDefault = defaultEdge(member);
                if (&member != hop && byDefault != nullptr &&
                    (first == nullptr || first == byDefault)) {
                    route.groupEdges[route.groupEdgeCount++] = PathSegment{byDefault, &member};
                }
            }
        }
    }
    EdgeRuntime* edge = nullptr;
    if (mode == 0) {
        edge = firstIncomingEdge(*hop);
    } else if (mode == 1) {
        edge = defaultEdge(*hop);
    } else {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusInvalidArgument, kResetRouteModeUnknown);
        return false;
    }
    // Covers a terminal without incoming edges in mode 0 and one without a flagged default in mode
    // 1.
    if (edge == nullptr) {
        ZQ_SET_CODE_AT(status, kStatusNoDefaultEdge, kResetRouteNoEdge);
        return false;
    }
    route.hops = static_cast<PathSegment*>(solver_.allocatorB.allocate(sizeof(PathSegment)));
    if (route.hops == nullptr) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusMemoryFull);
        return false;
    }
    route.hops[0] = PathSegment{edge, hop};
    route.hopCount = 1;
    // No search led here, so the hop serves as both source and end. Cost and parity are fixed
    // values, not taken from the edge.
    route.source = hop;
    route.cost = 1;
    route.parity = 0;
    route.state = kRouteCalculated;
    return true;
}

// ---- Arena binding -----------------------------------------------------------------------------

ArenaBinding::ArenaBinding(zqwuv::DijkstraSolver& solver, GrowOnlyHeap& arena) : solver_(solver)
{
    // Both allocators work on the arena for as long as this object lives. Calculating routes,
    // building a reset route and collecting conflicts allocate through allocatorB, so they belong
    // inside that span, and their results must be used or copied before the arena's memory is
    // reused.
    solver_.allocatorA.context = &arena;
    solver_.allocatorB.context = &arena;
}

ArenaBinding::~ArenaBinding()
{
    // Sets null rather than the earlier context, so bindings on one solver must not be nested: the
    // inner one would leave the outer without its arena.
    solver_.allocatorA.context = nullptr;
    solver_.allocatorB.context = nullptr;
}

} // namespace zqryn
