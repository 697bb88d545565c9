#include "zqryn/dijkstraSolver.h"

#include "zqryn/growOnlyHeap.h"

namespace zqwuv {

using zqryn::EdgeRuntime;
using zqryn::kInfiniteDistance;
using zqryn::ListLink;
using zqryn::TerminalRuntime;

DijkstraSolver::DijkstraSolver(const zqryn::RouteCalculationPredicateInterface* const* predicate,
                               const uint8_t* useUnavailable)
    : allocatorA{&zqryn::growOnlyHeapResizeFn, nullptr}, allocatorB{&zqryn::growOnlyHeapResizeFn,
                                                                    nullptr},
      terminals_(nullptr), terminalCount_(0), edges_(nullptr), edgeCount_(0), predicate_(predicate),
      useUnavailable_(useUnavailable), current_(nullptr), targetCount_(0), foundCount_(0),
      touched_(nullptr)
{
    open_.selfLink();
    runs_.selfLink();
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
    // terminals stay out of the open list: they would sit behind every reached one and the
    // search stops before it takes one, so the list orders all it can take the same way.
    while (touched_ != nullptr) {
        TerminalRuntime& terminal = *touched_;
        touched_ = terminal.nextTouched;
        if (terminal.runLink.linked()) {
            terminal.runLink.unlink();
        }
        if (terminal.link.linked()) {
            terminal.link.unlink();
        }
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
}

void DijkstraSolver::touch(TerminalRuntime& terminal)
{
    if (terminal.touched == 0) {
        terminal.touched = 1;
        terminal.nextTouched = touched_;
        touched_ = &terminal;
    }
}

void DijkstraSolver::markSeed(TerminalRuntime& terminal)
{
    touch(terminal);
    terminal.seed = 1;
}

void DijkstraSolver::markTarget(TerminalRuntime& terminal)
{
    if (terminal.target == 0) {
        touch(terminal);
        terminal.target = 1;
        ++targetCount_;
    }
}

void DijkstraSolver::take(TerminalRuntime& terminal)
{
    if (terminal.runLink.linked()) {
        ListLink* next = terminal.link.next;
        if (next != &open_ && TerminalRuntime::fromLink(next)->distance == terminal.distance) {
            TerminalRuntime::fromLink(next)->runLink.insertBefore(&terminal.runLink);
        }
        terminal.runLink.unlink();
    }
    terminal.link.unlink();
}

void DijkstraSolver::place(TerminalRuntime& terminal, uint32_t distance)
{
    if (terminal.link.linked()) {
        take(terminal);
    }
    touch(terminal);
    terminal.distance = distance;
    ListLink* run = runs_.next;
    while (run != &runs_ && TerminalRuntime::fromRunLink(run)->distance < distance) {
        run = run->next;
    }
    if (run == &runs_) {
        terminal.link.insertBefore(&open_);
        terminal.runLink.insertBefore(&runs_);
        return;
    }
    TerminalRuntime& first = *TerminalRuntime::fromRunLink(run);
    terminal.link.insertBefore(&first.link);
    terminal.runLink.insertBefore(run);
    if (first.distance == distance) {
        first.runLink.unlink();
    }
}

void DijkstraSolver::run()
{
    while (foundCount_ < targetCount_ && open_.linked()) {
        TerminalRuntime& current = *TerminalRuntime::fromLink(open_.next);
        current_ = &current;
        if (current.distance == kInfiniteDistance) {
            break;
        }
        if (current.target != 0) {
            ++foundCount_;
        }
        take(current);
        if (foundCount_ == targetCount_) {
            break;
        }
        if (current.hasFlag(zqryn::kTerminalEndpointOnly) && current.seed == 0) {
            continue; // passes no edge on
        }
        const zqryn::Terminal& record = *current.record;
        EdgeRuntime* edge = edges_ + record.firstOutEdge;
        EdgeRuntime* last = edge + record.outCount;
        for (; edge != last; ++edge) {
            TerminalRuntime& destination = terminals_[edge->record->destination];
            if (!usable(current, *edge, destination)) {
                continue;
            }
            // Saturates: a sum past the top is no cheaper than unreachable.
            uint64_t sum = static_cast<uint64_t>(current.distance) + edge->record->cost;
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
            ZQ_SET_CODE(status, zqryn::kStatusUnreachable);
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
        ZQ_SET_CODE(status, nZQVELD000::kStatusMemoryFull);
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
