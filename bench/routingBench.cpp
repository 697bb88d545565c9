// Route calculation over the compiled topology, beside a plain textbook Dijkstra search with a
// binary heap over the same graph in the same run. Each driver benchmark times the textbook
// search on the same work and reports driver time / textbook time as the counter "ratio", beside
// its target as the counter "bound".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <queue>
#include <vector>

#include "countedRuns.h"
#include "tok.h"
#include "zqryn/heronTriggerRouting_3a/routingResources.h"
#include "zqveld/quarks/memory.h"
#include "zqveld/quarks/mutex.h"

namespace {

using heronTriggerRouting_3a::kTopInfo;
using zqryn::RouteCalculationSeedBase;

class NullProgrammer : public zqryn::RouteProgrammerInterface {
public:
    void begin(nZQVELDS100::tStatus&) override {}
    void program(uint32_t, uint32_t, uint32_t, nZQVELDS100::tStatus&) override {}
    void end(nZQVELDS100::tStatus&) override {}
};

// The device's block allocation contract over TOK.
void* resizeBlock(void* old, uint64_t size, void*)
{
    if (size == 0) {
        delete[] static_cast<uint8_t*>(old);
        return nullptr;
    }
    nZQVELDS100::tStatus own;
    auto* block = new (own, 0) uint8_t[size];
    if (block != nullptr) {
        delete[] static_cast<uint8_t*>(old);
    }
    return block;
}

// ---- The baseline ------------------------------------------------------------------------------

// Dijkstra with std::priority_queue and lazy deletion over the same terminals and edges, with
// the same endpoint-only rule; stops when the target is settled.
class TextbookDijkstra {
public:
    TextbookDijkstra() : distance_(kTopInfo.terminalCount), previous_(kTopInfo.terminalCount) {}

    // The cost to the target and its path (terminal ids), or false when unreachable.
    bool run(const std::vector<std::pair<uint32_t, uint32_t>>& seeds, uint32_t targetId,
             uint64_t& cost, std::vector<uint32_t>& path)
    {
        constexpr uint64_t kInfinite = UINT64_MAX;
        std::fill(distance_.begin(), distance_.end(), kInfinite);
        std::fill(previous_.begin(), previous_.end(), UINT32_MAX);
        seedFlags_.assign(kTopInfo.terminalCount, 0);
        Heap heap;
        for (auto [id, start] : seeds) {
            distance_[id - 1] = start;
            seedFlags_[id - 1] = 1;
            heap.push({start, id - 1});
        }
        uint32_t target = targetId - 1;
        while (!heap.empty()) {
            auto [d, u] = heap.top();
            heap.pop();
            if (d != distance_[u]) {
                continue;
            }
            if (u == target) {
                break;
            }
            const zqryn::Terminal& from = kTopInfo.terminals[u];
            if ((from.flags & zqryn::kTerminalEndpointOnly) != 0 && seedFlags_[u] == 0) {
                continue;
            }
            for (uint32_t e = from.firstOutEdge; e < from.firstOutEdge + from.outCount; ++e) {
                const zqryn::Edge& edge = kTopInfo.edges[e];
                uint32_t v = edge.destination;
                if ((kTopInfo.terminals[v].flags & zqryn::kTerminalEndpointOnly) != 0 &&
                    v != target) {
                    continue;
                }
                uint64_t candidate = d + edge.cost;
                if (candidate < distance_[v]) {
                    distance_[v] = candidate;
                    previous_[v] = u;
                    heap.push({candidate, v});
                }
            }
        }
        if (distance_[target] == kInfinite) {
            return false;
        }
        cost = distance_[target];
        path.clear();
        for (uint32_t at = target; at != UINT32_MAX; at = previous_[at]) {
            path.push_back(at + 1);
        }
        return true;
    }

private:
    using Entry = std::pair<uint64_t, uint32_t>;
    using Heap = std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>>;
    std::vector<uint64_t> distance_;
    std::vector<uint32_t> previous_;
    std::vector<uint8_t> seedFlags_;
};

// ---- Workloads ---------------------------------------------------------------------------------

struct Search {
    std::vector<RouteCalculationSeedBase> seeds;
    std::vector<uint32_t> targets;
    uint32_t textbookTarget; // a group target stands for its list A member
};

RouteCalculationSeedBase seedAt(uint32_t id, uint32_t start = 0)
{
    return RouteCalculationSeedBase{id, start, 0, {0, 0, 0}};
}

std::vector<Search> exampleRoutes()
{
    return {
        {{seedAt(14), seedAt(191)}, {255}, 255}, // the later of two equal seeds
        {{seedAt(143)}, {47}, 47},
        {{seedAt(143)}, {111}, 111},
        {{seedAt(143)}, {2}, 47},   // a group target
        {{seedAt(27)}, {189}, 189}, // two hops
        {{seedAt(221)}, {189}, 189},
        {{seedAt(143)}, {55}, 55},
        {{seedAt(143)}, {1}, 1}, // unreachable
    };
}

std::vector<Search> everyTerminalPair()
{
    std::vector<Search> searches;
    for (uint32_t from = 1; from <= kTopInfo.terminalCount; ++from) {
        for (uint32_t to = 1; to <= kTopInfo.terminalCount; ++to) {
            searches.push_back({{seedAt(from)}, {to}, to});
        }
    }
    return searches;
}

struct Bench {
    NullProgrammer programmer;
    heronTriggerRouting_3a::RoutingResources* resources = nullptr;
    TextbookDijkstra textbook;
    std::vector<uint32_t> path;

    Bench()
    {
        nZQVELDS100::tStatus status;
        resources = new (status, 1) heronTriggerRouting_3a::RoutingResources(
            programmer, status, &resizeBlock, nullptr, nullptr);
        if (resources == nullptr || status.code != 0) {
            std::fprintf(stderr, "routing resources could not be built: %lld\n",
                         static_cast<long long>(status.code));
            std::abort();
        }
    }
    ~Bench() { delete resources; }

    // One calculation as a session makes it: the possibilities are read, then the routes go.
    uint32_t driver(const Search& search, uint64_t* costSum)
    {
        nZQVELDS100::tStatus status;
        zqryn::RoutePossibilityBase* possibilities = nullptr;
        uint32_t count = 0;
        resources->calculateRoute(1, search.seeds.data(), uint32_t(search.seeds.size()),
                                  search.targets.data(), uint32_t(search.targets.size()), 0,
                                  &possibilities, &count, status);
        for (uint32_t i = 0; i < count; ++i) {
            *costSum += possibilities[i].cost;
            resources->destroyRoute(possibilities[i].routeId);
        }
        resizeBlock(possibilities, 0, nullptr);
        return count;
    }

    uint32_t baseline(const Search& search, uint64_t* costSum)
    {
        std::vector<std::pair<uint32_t, uint32_t>> seeds;
        seeds.reserve(search.seeds.size());
        for (const RouteCalculationSeedBase& s : search.seeds) {
            seeds.emplace_back(s.terminalId, s.startDistance);
        }
        uint64_t cost = 0;
        if (!textbook.run(seeds, search.textbookTarget, cost, path)) {
            return 0;
        }
        *costSum += cost;
        return 1;
    }
};

Bench& bench()
{
    static Bench instance;
    return instance;
}

// Both searches must agree on the routes they find, or the comparison means nothing.
bool sameResults(const std::vector<Search>& searches)
{
    for (const Search& search : searches) {
        const zqryn::Terminal& target = kTopInfo.terminals[search.targets[0] - 1];
        if (target.group != 0 && target.incomingCount == 0 && search.textbookTarget == target.id) {
            continue; // a list-B member: the driver routes to its group's A member
        }
        uint64_t driverCost = 0;
        uint64_t textbookCost = 0;
        uint32_t found = bench().driver(search, &driverCost);
        uint32_t baselineFound = bench().baseline(search, &textbookCost);
        if (found != baselineFound || driverCost != textbookCost) {
            std::fprintf(stderr, "searches disagree from %u to %u: %u/%llu against %u/%llu\n",
                         search.seeds.back().terminalId, search.targets[0], found,
                         static_cast<unsigned long long>(driverCost), baselineFound,
                         static_cast<unsigned long long>(textbookCost));
            return false;
        }
    }
    return true;
}

void runComparison(benchmark::State& state, const std::vector<Search>& searches)
{
    if (!sameResults(searches)) {
        state.SkipWithError("the driver and the textbook search disagree");
        return;
    }
    using Clock = std::chrono::steady_clock;
    double driverSeconds = 0;
    double textbookSeconds = 0;
    uint64_t driverCosts = 0;
    uint64_t textbookCosts = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (const Search& search : searches) {
            bench().driver(search, &driverCosts);
        }
        auto middle = Clock::now();
        for (const Search& search : searches) {
            bench().baseline(search, &textbookCosts);
        }
        auto stop = Clock::now();
        double driver = std::chrono::duration<double>(middle - start).count();
        driverSeconds += driver;
        textbookSeconds += std::chrono::duration<double>(stop - middle).count();
        state.SetIterationTime(driver);
    }
    benchmark::DoNotOptimize(driverCosts);
    benchmark::DoNotOptimize(textbookCosts);
    double calculations = double(state.iterations()) * double(searches.size());
    state.counters["ratio"] = textbookSeconds > 0 ? driverSeconds / textbookSeconds : 0;
    state.counters["bound"] = 0.5; // the target: half the textbook search's time
    state.counters["driver_ns"] = driverSeconds * 1e9 / calculations;
    state.counters["textbook_ns"] = textbookSeconds * 1e9 / calculations;
    state.SetItemsProcessed(int64_t(calculations));
}

void BM_ExampleRoutes(benchmark::State& state)
{
    static const std::vector<Search> searches = exampleRoutes();
    if (zqbench::counting()) {
        uint64_t costs = 0;
        zqbench::countRuns("routeSearch", searches.size(), [&] {
            for (const Search& search : searches) {
                bench().driver(search, &costs);
            }
        });
        zqbench::skipTiming(state);
        return;
    }
    runComparison(state, searches);
}
BENCHMARK(BM_ExampleRoutes)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_EveryTerminalPair(benchmark::State& state)
{
    static const std::vector<Search> searches = everyTerminalPair();
    runComparison(state, searches);
}
BENCHMARK(BM_EveryTerminalPair)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor of a calculation: a search that settles its seed alone and finds no route, beside
// the two costs of the platform every calculation pays, timed in the same run: a pair of mutex
// acquire and release (a calculation and the destruction of each of its routes take one) and a
// pair of block allocation and release (the possibility array).
void BM_CalculationFloor(benchmark::State& state)
{
    static const std::vector<Search> searches = {{{seedAt(111)}, {112}, 112}};
    runComparison(state, searches);
    using Clock = std::chrono::steady_clock;
    constexpr int kPairs = 100000;
    nZQVELDS100::tStatus status;
    nZQVELD000::tMutex mutex(status);
    auto start = Clock::now();
    for (int i = 0; i < kPairs; ++i) {
        nZQVELD000::tAutoLock<nZQVELD000::tMutex> lock(mutex);
    }
    auto middle = Clock::now();
    for (int i = 0; i < kPairs; ++i) {
        void* block = nZQTOK100_malloc(20);
        benchmark::DoNotOptimize(block);
        nZQTOK100_free(block);
    }
    auto stop = Clock::now();
    state.counters["mutex_pair_ns"] =
        std::chrono::duration<double>(middle - start).count() * 1e9 / kPairs;
    state.counters["block_pair_ns"] =
        std::chrono::duration<double>(stop - middle).count() * 1e9 / kPairs;
}
BENCHMARK(BM_CalculationFloor)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The textbook search alone, for its own line in the report.
void BM_TextbookEveryTerminalPair(benchmark::State& state)
{
    static const std::vector<Search> searches = everyTerminalPair();
    uint64_t costs = 0;
    for (auto _ : state) {
        for (const Search& search : searches) {
            bench().baseline(search, &costs);
        }
    }
    benchmark::DoNotOptimize(costs);
    state.SetItemsProcessed(int64_t(state.iterations() * searches.size()));
}
BENCHMARK(BM_TextbookEveryTerminalPair)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
