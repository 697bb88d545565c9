// The solver's search against the reference procedure over the compiled topology: a sorted,
// doubly linked open list that starts with every terminal at infinite distance, where an entry
// goes before the first entry whose distance is not below its own. Every terminal's distance and
// predecessor edge after the search must match, so every route, cost and tie-break does.
#include <gtest/gtest.h>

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

struct SearchCase {
    std::vector<std::pair<uint32_t, uint32_t>> seeds; // {index, start distance}
    std::vector<uint32_t> targets;                    // indices
    std::vector<uint32_t> unavailable;                // edge indices
    bool useUnavailable = false;
};

// Distance and predecessor edge (UINT32_MAX for none) of every terminal.
struct Outcome {
    std::vector<uint32_t> distance;
    std::vector<uint32_t> predecessorEdge;
    bool operator==(const Outcome&) const = default;
};

uint32_t saturatedSum(uint32_t distance, uint32_t cost)
{
    uint64_t sum = uint64_t{distance} + cost;
    return sum >= kInfiniteDistance ? kInfiniteDistance : static_cast<uint32_t>(sum);
}

Outcome referenceSearch(const SearchCase& search)
{
    const uint32_t n = kTopInfo.terminalCount;
    Outcome out{std::vector<uint32_t>(n, kInfiniteDistance), std::vector<uint32_t>(n, UINT32_MAX)};
    std::vector<uint8_t> seed(n, 0);
    std::vector<uint8_t> target(n, 0);
    std::vector<uint8_t> available(kTopInfo.edgeCount, 1);
    for (uint32_t e : search.unavailable) {
        available[e] = 0;
    }
    std::list<uint32_t> open;
    std::vector<std::list<uint32_t>::iterator> at(n);
    for (uint32_t i = 0; i < n; ++i) {
        at[i] = open.insert(open.end(), i);
    }
    auto place = [&](uint32_t index, uint32_t distance) {
        open.erase(at[index]);
        out.distance[index] = distance;
        auto position = open.begin();
        while (position != open.end() && out.distance[*position] < distance) {
            ++position;
        }
        at[index] = open.insert(position, index);
    };
    for (auto [index, start] : search.seeds) {
        place(index, start);
        seed[index] = 1;
    }
    uint64_t targetCount = 0;
    for (uint32_t index : search.targets) {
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
        if (out.distance[current] == kInfiniteDistance) {
            break;
        }
        if (target[current] != 0) {
            ++found;
        }
        open.pop_front();
        if (found == targetCount) {
            break;
        }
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
            if (endpointOnly(d) && target[d] == 0) {
                continue;
            }
            uint32_t distance = saturatedSum(out.distance[current], edge.cost);
            if (distance < out.distance[d]) {
                place(d, distance);
                out.predecessorEdge[d] = e;
            }
        }
    }
    return out;
}

class SolverUnderTest : public zqwuv::DijkstraSolver {
public:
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
        bind(terminals_.data(), terminals_.size(), edges_.data(), edges_.size());
    }

    Outcome search(const SearchCase& search)
    {
        reset();
        for (EdgeRuntime& edge : edges_) {
            edge.available = 1;
        }
        for (uint32_t e : search.unavailable) {
            edges_[e].available = 0;
        }
        useUnavailable_ = search.useUnavailable ? 1 : 0;
        for (auto [index, start] : search.seeds) {
            place(terminals_[index], start);
            markSeed(terminals_[index]);
        }
        for (uint32_t index : search.targets) {
            markTarget(terminals_[index]);
        }
        run();
        Outcome out;
        for (const TerminalRuntime& terminal : terminals_) {
            out.distance.push_back(terminal.distance);
            out.predecessorEdge.push_back(terminal.predecessorEdge == nullptr
                                              ? UINT32_MAX
                                              : uint32_t(terminal.predecessorEdge - edges_.data()));
        }
        return out;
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
    std::mt19937 random(0x5EA4C4);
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
        uint32_t unavailable = random() % 4 == 0 ? random() % 600 : 0;
        for (uint32_t u = 0; u < unavailable; ++u) {
            search.unavailable.push_back(random() % kTopInfo.edgeCount);
        }
        search.useUnavailable = random() % 8 == 0;
        ASSERT_EQ(solver.search(search), referenceSearch(search)) << "search " << k;
    }
}

} // namespace
