// Shortest paths over the run-time terminals: Dijkstra's search over an open queue in the order
// of a sorted list, the latest placed of equal distances first.
#ifndef ZQWUV_DIJKSTRASOLVER_H
#define ZQWUV_DIJKSTRASOLVER_H

#include <stdint.h>

#include "zqryn/openQueue.h"
#include "zqryn/records.h"
#include "zqryn/routeCalculationPredicate.h"
#include "zqryn/routeDatabase.h"
#include "zqryn/runtime.h"
#include "zqveld/quarks/status.h"

namespace zqwuv {

class DijkstraSolver {
public:
    // Scratch memory of a search; outside a search its context is none.
    struct Allocator {
        zqryn::ResizeFunction resize;
        void* context;

        void* allocate(uint64_t size) const { return resize(nullptr, size, context); }
    };

    DijkstraSolver(const zqryn::RouteCalculationPredicateInterface* const* predicate,
                   const uint8_t* useUnavailable);
    DijkstraSolver(const DijkstraSolver&) = delete;
    DijkstraSolver& operator=(const DijkstraSolver&) = delete;

    void bind(zqryn::TerminalRuntime* terminals, uint64_t terminalCount, zqryn::EdgeRuntime* edges,
              uint64_t edgeCount);

    // Every terminal unreached and in no role, the open queue empty.
    void reset();
    // Gives the terminal its distance and moves it to its place in the open queue: before every
    // entry whose distance is not below it, so the latest of equal distances comes first.
    void place(zqryn::TerminalRuntime& terminal, uint32_t distance)
    {
        touch(terminal);
        open_.place(terminal, distance);
    }
    // Settles terminals cheapest first until every target that can be reached is found or the
    // rest is unreachable.
    void run();
    // May the search go from the current terminal over the edge to the destination?
    bool usable(const zqryn::TerminalRuntime& current, const zqryn::EdgeRuntime& edge,
                const zqryn::TerminalRuntime& destination) const
    {
        if (edge.available == 0 && *useUnavailable_ == 0) {
            return false;
        }
        if (destination.hasFlag(zqryn::kTerminalEndpointOnly) && destination.target == 0) {
            return false;
        }
        if (current.hasFlag(zqryn::kTerminalEndpointOnly) && current.seed == 0) {
            return false;
        }
        const zqryn::RouteCalculationPredicateInterface* predicate = *predicate_;
        return predicate == nullptr || predicate->accept(current, edge, destination);
    }
    // The target's path after run(): hops from allocator A, -89124 when the target was not
    // reached.
    void extractRoute(zqryn::TerminalRuntime& target, zqryn::Route& route,
                      nZQVELDS100::tStatus& status);

    void markSeed(zqryn::TerminalRuntime& terminal);
    // Flags and counts a target once.
    void markTarget(zqryn::TerminalRuntime& terminal);
    uint64_t targetCount() const { return targetCount_; }
    uint64_t foundCount() const { return foundCount_; }
    // The targets in index order; visit(terminal) for each until it answers false.
    template <typename Visit> void forEachTarget(Visit visit);

    Allocator allocatorA; // hop arrays
    Allocator allocatorB; // route objects and scratch arrays

protected:
    // Up to this many targets are listed as they are marked; more are found by a scan.
    static constexpr uint32_t kListedTargets = 16;

    // No edge leads to it and the search does not start there.
    static bool neverReached(const zqryn::TerminalRuntime& terminal);
    void touch(zqryn::TerminalRuntime& terminal)
    {
        if (terminal.touched == 0) {
            terminal.touched = 1;
            terminal.nextTouched = touched_;
            touched_ = &terminal;
        }
    }

    zqryn::TerminalRuntime* terminals_;
    uint64_t terminalCount_;
    zqryn::EdgeRuntime* edges_;
    uint64_t edgeCount_;
    const zqryn::RouteCalculationPredicateInterface* const* predicate_;
    const uint8_t* useUnavailable_;
    zqryn::TerminalRuntime* current_;
    OpenQueue open_;
    uint64_t targetCount_;
    uint64_t foundCount_;
    uint64_t neverReached_;                          // targets neverReached() holds for
    zqryn::TerminalRuntime* touched_;                // what the next reset restores
    zqryn::TerminalRuntime* listed_[kListedTargets]; // the first targets, in marking order
};

template <typename Visit> void DijkstraSolver::forEachTarget(Visit visit)
{
    if (targetCount_ > kListedTargets) {
        uint64_t visited = 0;
        for (uint64_t i = 0; i < terminalCount_ && visited < targetCount_; ++i) {
            if (terminals_[i].target != 0) {
                ++visited;
                if (!visit(terminals_[i])) {
                    return;
                }
            }
        }
        return;
    }
    // Index order is address order in the run-time array.
    uint32_t count = static_cast<uint32_t>(targetCount_);
    for (uint32_t i = 1; i < count; ++i) {
        zqryn::TerminalRuntime* terminal = listed_[i];
        uint32_t k = i;
        for (; k > 0 && listed_[k - 1] > terminal; --k) {
            listed_[k] = listed_[k - 1];
        }
        listed_[k] = terminal;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (!visit(*listed_[i])) {
            return;
        }
    }
}

} // namespace zqwuv

#endif
