#include "zqryn/dijkstraSolver.h"

#include "zqryn/growOnlyHeap.h"

namespace zqwuv {

using zqryn::EdgeRuntime;
using zqryn::kInfiniteDistance;
using zqryn::ListLink;
using zqryn::TerminalRuntime;

namespace {

constexpr const char kSource[] = "zqwuv/algorithms/DijkstraSolver";
constexpr nZQVELDS100::tSourcePlace kHopsNotGrown{kSource, 332};
constexpr nZQVELDS100::tSourcePlace kTargetUnreachable{kSource, 357};

} // namespace

DijkstraSolver::DijkstraSolver(const zqryn::RouteCalculationPredicateInterface* const* predicate,
                               const uint8_t* useUnavailable)
    : allocatorA{&zqryn::growOnlyHeapResizeFn, nullptr}, allocatorB{&zqryn::growOnlyHeapResizeFn,
                                                                    nullptr},
      terminals_(nullptr), terminalCount_(0), edges_(nullptr), edgeCount_(0), predicate_(predicate),
      useUnavailable_(useUnavailable), current_(nullptr), targetCount_(0), foundCount_(0),
      neverReached_(0), touched_(nullptr), listed_{}
{
}

void DijkstraSolver::bind(TerminalRuntime* terminals, uint64_t terminalCount, EdgeRuntime* edges,
                          uint64_t edgeCount)
{
    terminals_ = terminals;
    terminalCount_ = terminalCount;
    edges_ = edges;
    edgeCount_ = edgeCount;
}

void DijkstraSolver::reset()
{
    // Only the terminals the last search changed differ from the reset state. Unreached
    // terminals stay out of the open queue: they would come after every reached one and the
    // search stops before it takes one, so the queue orders all it can take the same way.
    open_.clear();
    while (touched_ != nullptr) {
        TerminalRuntime& terminal = *touched_;
        touched_ = terminal.nextTouched;
        terminal.link.selfLink(); // the queue's buckets are cleared as a whole
        terminal.predecessor = nullptr;
        terminal.predecessorEdge = nullptr;
        terminal.distance = kInfiniteDistance;
        terminal.seed = 0;
        terminal.target = 0;
        terminal.touched = 0;
        terminal.nextTouched = nullptr;
    }
    current_ = nullptr;
    targetCount_ = 0;
    foundCount_ = 0;
    neverReached_ = 0;
}

bool DijkstraSolver::neverReached(const TerminalRuntime& terminal)
{
    return terminal.seed == 0 && terminal.record->incomingCount == 0;
}

void DijkstraSolver::markSeed(TerminalRuntime& terminal)
{
    if (terminal.target != 0 && neverReached(terminal)) {
        --neverReached_;
    }
    touch(terminal);
    terminal.seed = 1;
}

void DijkstraSolver::markTarget(TerminalRuntime& terminal)
{
    if (terminal.target == 0) {
        touch(terminal);
        terminal.target = 1;
        if (targetCount_ < kListedTargets) {
            listed_[targetCount_] = &terminal;
        }
        ++targetCount_;
        if (neverReached(terminal)) {
            ++neverReached_;
        }
    }
}

void DijkstraSolver::run()
{
    // Fixed for the whole search.
    const bool useUnavailable = *useUnavailable_ != 0;
    const zqryn::RouteCalculationPredicateInterface* predicate = *predicate_;
    // A target without incoming edge that is no seed is never found; once every other one is,
    // the rest of the search changes no target's route.
    const uint64_t reachable = targetCount_ - neverReached_;
    while (foundCount_ < reachable) {
        TerminalRuntime* taken = open_.takeFirst();
        if (taken == nullptr) {
            break;
        }
        TerminalRuntime& current = *taken;
        current_ = &current;
        if (current.distance == kInfiniteDistance) {
            break;
        }
        if (current.target != 0) {
            ++foundCount_;
            if (foundCount_ == reachable) {
                break;
            }
        }
        if (current.hasFlag(zqryn::kTerminalEndpointOnly) && current.seed == 0) {
            continue; // passes no edge on
        }
        // The rules of usable(); the current terminal's own one has just passed.
        const zqryn::Terminal& record = *current.record;
        EdgeRuntime* edge = edges_ + record.firstOutEdge;
        EdgeRuntime* last = edge + record.outCount;
        TerminalRuntime* terminals = terminals_;
        const uint64_t base = current.distance;
        for (; edge != last; ++edge) {
            TerminalRuntime& destination = terminals[edge->destination];
            if (edge->available == 0 && !useUnavailable) {
                continue;
            }
            if (destination.hasFlag(zqryn::kTerminalEndpointOnly) && destination.target == 0) {
                continue;
            }
            if (predicate != nullptr && !predicate->accept(current, *edge, destination)) {
                continue;
            }
            // Saturates: a sum past the top is no cheaper than unreachable.
            uint64_t sum = base + edge->cost;
            uint32_t distance =
                sum >= kInfiniteDistance ? kInfiniteDistance : static_cast<uint32_t>(sum);
            if (distance < destination.distance) {
                place(destination, distance);
                destination.predecessor = &current;
                destination.predecessorEdge = edge;
            }
        }
    }
}

void DijkstraSolver::extractRoute(TerminalRuntime& target, zqryn::Route& route,
                                  nZQVELDS100::tStatus& status)
{
    route.cost = target.distance;
    route.hopCount = 0;
    route.hops = nullptr;
    if (target.predecessor == nullptr) {
        if (target.seed != 0) {
            route.source = &target;
        } else {
            ZQ_SET_CODE_AT(status, zqryn::kStatusUnreachable, kTargetUnreachable);
        }
        return;
    }
    // A seed reached more cheaply from another seed takes that path: the cost is the path's.
    uint32_t hops = 0;
    TerminalRuntime* source = &target;
    for (; source->predecessor != nullptr; source = source->predecessor) {
        ++hops;
    }
    auto* items = static_cast<PathSegment*>(allocatorA.allocate(hops * sizeof(PathSegment)));
    if (items == nullptr) {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusMemoryFull, kHopsNotGrown);
        return;
    }
    uint32_t k = hops;
    for (TerminalRuntime* at = &target; at->predecessor != nullptr; at = at->predecessor) {
        items[--k] = PathSegment{at->predecessorEdge, at};
    }
    route.source = source;
    route.hops = items;
    route.hopCount = hops;
}

} // namespace zqwuv
