// Fixed-count runs of a benchmarked operation for scripts/count-instructions.sh, which runs a
// benchmark program under callgrind with collection on only inside countedRunsOf. With
// ZQ_COUNT_PATH naming a path, the benchmark holding that path runs its operation ZQ_COUNT_RUNS
// times instead of its timed loop and prints how many operations that was, so the script divides
// the collected instructions by a count that does not depend on the machine.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zqbench {

// True when the program runs for an instruction count: benchmarks then skip their timed loops.
inline bool counting()
{
    return std::getenv("ZQ_COUNT_PATH") != nullptr;
}

// The one function callgrind collects in: everything it runs counts, its own loop as harness.
template <typename Operation>
__attribute__((noinline)) void countedRunsOf(Operation& operation, uint64_t runs)
{
    for (uint64_t i = 0; i < runs; ++i) {
        operation();
        benchmark::ClobberMemory();
    }
}

// Runs `operation` ZQ_COUNT_RUNS times (default 1) when `path` is the path asked for;
// `operationsPerRun` is how many operations one run makes (pages of a list, words of a download).
template <typename Operation>
void countRuns(const char* path, uint64_t operationsPerRun, Operation operation)
{
    const char* wanted = std::getenv("ZQ_COUNT_PATH");
    if (wanted == nullptr || std::strcmp(wanted, path) != 0) {
        return;
    }
    const char* text = std::getenv("ZQ_COUNT_RUNS");
    uint64_t runs = text != nullptr ? std::strtoull(text, nullptr, 10) : 1;
    countedRunsOf(operation, runs);
    std::printf("zqcount %s operations %llu\n", path,
                static_cast<unsigned long long>(runs * operationsPerRun));
    std::fflush(stdout);
}

// Ends a benchmark that ran for a count instead of a timing.
inline void skipTiming(benchmark::State& state)
{
    state.SkipWithError("counted instructions instead of timing");
}

} // namespace zqbench
