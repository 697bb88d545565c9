// The solver's search against the reference procedure over the compiled topology: a sorted,
// doubly linked open list that starts with every terminal at infinite distance, where an entry
// goes before the first entry whose distance is not below its own. Every target's distance and
// chain of predecessor edges after the search must match: its route, cost and tie-break. When no
// target is one the solver knows it never reaches (so both settle the same terminals), every
// terminal's distance and predecessor edge must match too.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <random>
#include <vector>

#include "zqryn/dijkstraSolver.h"
#include "zqryn/heronTriggerRouting_3a/topologyData.h"

namespace {

using heronTriggerRouting_3a::kTopInfo;
using zqryn::EdgeRuntime;
using zqryn::kInfiniteDistance;
using zqryn::kTerminalEndpointOnly;
using zqryn::TerminalRuntime;

// One search, given to both procedures in the same form. The order of the seeds matters, because
// of two seeds with equal distance the one placed later is taken first. Seeds, targets and edges
// may repeat.
struct SearchCase {
    std::vector<std::pair<uint32_t, uint32_t>> seeds; // {index, start distance}
    std::vector<uint32_t> targets;                    // indices
    std::vector<uint32_t> unavailable;                // edge indices
    bool useUnavailable = false;
};

// Distance and predecessor edges, from the target back to the source, of every target in
// index order.
struct Outcome {
    std::vector<uint32_t> distance;
    std::vector<std::vector<uint32_t>> chain;
    // Left empty on both sides otherwise, so that they compare equal and only the targets decide.
    std::vector<uint32_t> everyDistance; // only when both settle the same terminals
    std::vector<uint32_t> everyPredecessorEdge;
    bool operator==(const Outcome&) const = default;
};

// Each terminal's distance, predecessor and predecessor edge (UINT32_MAX for none).
struct SearchState {
    std::vector<uint32_t> distance;
    std::vector<uint32_t> predecessor;
    std::vector<uint32_t> predecessorEdge;
};

// Both searches pass their final state through here, so the choice of what is compared is the same
// for each. Targets are sorted and stripped of repeats to give the two outcomes one common order.
Outcome outcomeOf(const SearchCase& search, const SearchState& state)
{
    std::vector<uint32_t> targets = search.targets;
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    Outcome out;
    for (uint32_t target : targets) {
        out.distance.push_back(state.distance[target]);
        std::vector<uint32_t> chain;
        // Walks back until a terminal without predecessor, normally a seed. The bound on the
        // length ends the walk even if faulty predecessors form a circle, so the test fails on a
        // mismatch instead of hanging.
        for (uint32_t at = target; state.predecessor[at] != UINT32_MAX && chain.size() <= 260;
             at = state.predecessor[at]) {
            chain.push_back(state.predecessorEdge[at]);
        }
        out.chain.push_back(chain);
    }
    // A target without incoming edges that is not a seed can never be found. The reference then
    // keeps settling terminals until nothing reachable is left, while the solver can stop sooner,
    // so the remaining terminals may rightly differ.
    bool sameSettling = std::none_of(targets.begin(), targets.end(), [&search](uint32_t t) {
        bool seed = std::any_of(search.seeds.begin(), search.seeds.end(),
                                [t](const auto& s) { return s.first == t; });
        return !seed && kTopInfo.terminals[t].incomingCount == 0;
    });
    if (sameSettling) {
        out.everyDistance = state.distance;
        out.everyPredecessorEdge = state.predecessorEdge;
    }
    return out;
}

// Adds in 64 bits, since 0xFFFFFF00 + 0x200 would wrap to 0x100 in 32 bits and look like a very
// short path. Sums from kInfiniteDistance upwards count as unreachable.
uint32_t saturatedSum(uint32_t distance, uint32_t cost)
{
    uint64_t sum = uint64_t{distance} + cost;
    return sum >= kInfiniteDistance ? kInfiniteDistance : static_cast<uint32_t>(sum);
}

Outcome referenceSearch(const SearchCase& search)
{
    const uint32_t n = kTopInfo.terminalCount;
    SearchState out{std::vector<uint32_t>(n, kInfiniteDistance),
                    std::vector<uint32_t>(n, UINT32_MAX), std::vector<uint32_t>(n, UINT32_MAX)};
    std::vector<uint8_t> seed(n, 0);
    std::vector<uint8_t> target(n, 0);
    std::vector<uint8_t> available(kTopInfo.edgeCount, 1);
    for (uint32_t e : search.unavailable) {
        available[e] = 0;
    }
    std::list<uint32_t> open;
    // Remembers where each terminal sits in the list. List iterators stay valid while other
    // entries come and go, so an entry can be removed without searching for it.
    std::vector<std::list<uint32_t>::iterator> at(n);
    for (uint32_t i = 0; i < n; ++i) {
        at[i] = open.insert(open.end(), i);
    }
    // Moves a terminal to its new position, and needs it to be in the list still. That holds
    // because all seeds are placed before the first removal, and a settled terminal never gets a
    // smaller distance: entries leave in rising order and costs are not negative.
    auto place = [&](uint32_t index, uint32_t distance) {
        open.erase(at[index]);
        out.distance[index] = distance;
        auto position = open.begin();
        // Stopping at the first distance that is not smaller puts the newcomer ahead of its
        // equals: a new 7 in 5, 7, 7 lands right after the 5.
        while (position != open.end() && out.distance[*position] < distance) {
            ++position;
        }
        at[index] = open.insert(position, index);
    };
    // A terminal seeded twice keeps the distance given last, even when it is the larger one.
    for (auto [index, start] : search.seeds) {
        place(index, start);
        seed[index] = 1;
    }
    uint64_t targetCount = 0;
    for (uint32_t index : search.targets) {
        // Repeated targets count once. Otherwise found could never reach targetCount and the
        // search would run on past the last target.
        if (target[index] == 0) {
            target[index] = 1;
            ++targetCount;
        }
    }
    auto endpointOnly = [](uint32_t index) {
        return (kTopInfo.terminals[index].flags & kTerminalEndpointOnly) != 0;
    };
    uint64_t found = 0;
    while (found < targetCount && !open.empty()) {
        uint32_t current = open.front();
        // The list is sorted, so an infinite distance at the head means that no terminal behind it
        // can be reached either.
        if (out.distance[current] == kInfiniteDistance) {
            break;
        }
        if (target[current] != 0) {
            ++found;
        }
        open.pop_front();
        // Stops before the edges of the last target are followed. Its neighbours keep the
        // distances they had, which shows when every terminal is compared.
        if (found == targetCount) {
            break;
        }
        // An endpoint-only terminal may start or end a route but not lie inside one, so its edges
        // are followed only when it is a seed.
        if (endpointOnly(current) && seed[current] == 0) {
            continue;
        }
        const zqryn::Terminal& record = kTopInfo.terminals[current];
        for (uint32_t e = record.firstOutEdge; e < record.firstOutEdge + record.outCount; ++e) {
            const zqryn::Edge& edge = kTopInfo.edges[e];
            uint32_t d = edge.destination;
            if (available[e] == 0 && !search.useUnavailable) {
                continue;
            }
            // Such a terminal is not even given a distance unless it is a target, so it stays
            // infinite in the compared state.
            if (endpointOnly(d) && target[d] == 0) {
                continue;
            }
            uint32_t distance = saturatedSum(out.distance[current], edge.cost);
            // Only a strictly shorter path replaces an earlier one. With 68 already recorded, a
            // second path of 68 changes neither the predecessor nor the place in the list.
            if (distance < out.distance[d]) {
                place(d, distance);
                out.predecessor[d] = current;
                out.predecessorEdge[d] = e;
            }
        }
    }
    return outcomeOf(search, out);
}

class SolverUnderTest : public zqwuv::DijkstraSolver {
public:
    // The solver gets the addresses of the predicate and the flag rather than their values, which
    // lets search() change the flag between runs through its own member.
    SolverUnderTest()
        : DijkstraSolver(&predicate_, &useUnavailable_), terminals_(kTopInfo.terminalCount),
          edges_(kTopInfo.edgeCount)
    {
        for (uint32_t i = 0; i < kTopInfo.terminalCount; ++i) {
            TerminalRuntime& terminal = terminals_[i];
            terminal = TerminalRuntime{};
            terminal.record = &kTopInfo.terminals[i];
            terminal.flags = terminal.record->flags;
            terminal.link.selfLink();
            terminal.distance = kInfiniteDistance;
        }
        for (uint32_t i = 0; i < kTopInfo.edgeCount; ++i) {
            edges_[i] = EdgeRuntime::start(kTopInfo.edges[i]);
        }
        // Both vectors have their final size by now and must keep it, since predecessor pointers
        // refer to their elements and a reallocation would leave them dangling.
        bind(terminals_.data(), terminals_.size(), edges_.data(), edges_.size());
    }

    Outcome search(const SearchCase& search)
    {
        // One solver serves thousands of searches, so the previous run's state is cleared first,
        // and every edge is made available again before this case's list is applied.
        reset();
        for (EdgeRuntime& edge : edges_) {
            edge.available = 1;
        }
        for (uint32_t e : search.unavailable) {
            edges_[e].available = 0;
        }
        useUnavailable_ = search.useUnavailable ? 1 : 0;
        // Seeds are placed in the order of the case, as in the reference; another order would
        // settle ties differently.
        for (auto [index, start] : search.seeds) {
            place(terminals_[index], start);
            markSeed(terminals_[index]);
        }
        for (uint32_t index : search.targets) {
            markTarget(terminals_[index]);
        }
        run();
        SearchState out;
        // Pointers become indices here, the form in which the reference holds its result.
        for (const TerminalRuntime& terminal : terminals_) {
            out.distance.push_back(terminal.distance);
            out.predecessor.push_back(terminal.predecessor == nullptr
                                          ? UINT32_MAX
                                          : uint32_t(terminal.predecessor - terminals_.data()));
            out.predecessorEdge.push_back(terminal.predecessorEdge == nullptr
                                              ? UINT32_MAX
                                              : uint32_t(terminal.predecessorEdge - edges_.data()));
        }
        return outcomeOf(search, out);
    }

private:
    const zqryn::RouteCalculationPredicateInterface* predicate_ = nullptr;
    uint8_t useUnavailable_ = 0;
    std::vector<TerminalRuntime> terminals_;
    std::vector<EdgeRuntime> edges_;
};

// A target in a group brings in the group's list A members, as the search's caller does.
std::vector<uint32_t> withGroupMembers(uint32_t index)
{
    std::vector<uint32_t> targets{index};
    uint32_t group = kTopInfo.terminals[index].group;
    // Group numbers start at 1 and 0 means no group, so group 3 is read from groups[2].
    if (group != 0) {
        const zqryn::TerminalGroup& record = kTopInfo.groups[group - 1];
        targets.insert(targets.end(), record.membersA, record.membersA + record.countA);
    }
    return targets;
}

TEST(ReferenceSearchTest, EveryTerminalPairMatchesTheSortedList)
{
    SolverUnderTest solver;
    uint32_t n = kTopInfo.terminalCount;
    for (uint32_t from = 0; from < n; ++from) {
        for (uint32_t to = 0; to < n; ++to) {
            SearchCase search{{{from, 0}}, withGroupMembers(to), {}, false};
            // The message shows ids, which are one above the indices used in the loops.
            ASSERT_EQ(solver.search(search), referenceSearch(search))
                << "from id " << from + 1 << " to id " << to + 1;
        }
    }
}

// Several seeds at equal and far-apart start distances, many targets and unavailable edges:
// the orders of equal distances decide the paths.
TEST(ReferenceSearchTest, RandomSearchesWithTiesMatchTheSortedList)
{
    SolverUnderTest solver;
    // A fixed seed makes every run produce the same cases, so a failure at search k can be
    // repeated.
    std::mt19937 random(0x5EA4C4);
    // Zero is listed three times to make ties among seeds frequent. The values at the end test
    // sums close to the limit and a seed that starts out infinite.
    const uint32_t starts[] = {0, 0, 0, 12, 68, 98, 164, 166, 1000, 0xFFFFFF00, kInfiniteDistance};
    for (int k = 0; k < 20000; ++k) {
        SearchCase search;
        uint32_t seeds = 1 + random() % 5;
        for (uint32_t s = 0; s < seeds; ++s) {
            search.seeds.push_back(
                {random() % kTopInfo.terminalCount, starts[random() % std::size(starts)]});
        }
        uint32_t targets = 1 + random() % 24;
        for (uint32_t t = 0; t < targets; ++t) {
            search.targets.push_back(random() % kTopInfo.terminalCount);
        }
        // Three searches in four leave all edges available; the others draw up to 599, possibly
        // with repeats.
        uint32_t unavailable = random() % 4 == 0 ? random() % 600 : 0;
        for (uint32_t u = 0; u < unavailable; ++u) {
            search.unavailable.push_back(random() % kTopInfo.edgeCount);
        }
        search.useUnavailable = random() % 8 == 0;
        ASSERT_EQ(solver.search(search), referenceSearch(search)) << "search " << k;
    }
}

} // namespace
