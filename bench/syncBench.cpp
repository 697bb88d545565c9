// Cost of the platform's locks and events over the stand-in, with its lock-order validator,
// against plain C++ primitives measured in the same run.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <vector>

#include "tok.h"
#include "tokstub.h"
#include "zqveld/quarks/event.h"
#include "zqveld/quarks/mutex.h"

namespace {

using nZQVELD000::tEvent;
using nZQVELD000::tMutex;
using nZQVELDS100::tStatus;

void BM_BaselineStdMutex(benchmark::State& state)
{
    std::mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        mutex.unlock();
    }
}
BENCHMARK(BM_BaselineStdMutex);

// Taking one mutex while range(0) others are held: the validator's check of known pairs.
void BM_MutexWhileHoldingOthers(benchmark::State& state)
{
    tStatus status;
    std::vector<std::unique_ptr<tMutex>> outer;
    for (int64_t i = 0; i < state.range(0); ++i) {
        outer.push_back(std::make_unique<tMutex>(status));
        outer.back()->acquire();
    }
    tMutex inner(status);
    for (auto _ : state) {
        inner.acquire();
        inner.release();
    }
    for (auto it = outer.rbegin(); it != outer.rend(); ++it) {
        (*it)->release();
    }
}
BENCHMARK(BM_MutexWhileHoldingOthers)->Arg(0)->Arg(1)->Arg(3)->Arg(8);

void BM_MutexNested(benchmark::State& state)
{
    tStatus status;
    tMutex mutex(status);
    mutex.acquire();
    for (auto _ : state) {
        mutex.acquire();
        mutex.release();
    }
    mutex.release();
}
BENCHMARK(BM_MutexNested);

// One TOK spin-lock pair at interrupt level, uncontended.
void BM_SpinLockInterruptPair(benchmark::State& state)
{
    uint64_t lock = nZQTOK100_createSpinLock();
    for (auto _ : state) {
        uint64_t saved = nZQTOK110_acquireSpinLockInterrupt(lock);
        nZQTOK110_releaseSpinLockInterrupt(lock, saved);
    }
    nZQTOK100_destroySpinLock(lock);
}
BENCHMARK(BM_SpinLockInterruptPair);

void BM_EventSetThenSignalledWait(benchmark::State& state)
{
    tStatus status;
    tEvent event(true, false, status);
    for (auto _ : state) {
        event.set();
        benchmark::DoNotOptimize(event.wait(0, false, status));
    }
}
BENCHMARK(BM_EventSetThenSignalledWait);

} // namespace

BENCHMARK_MAIN();
