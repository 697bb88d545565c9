// Streaming through a DMA FIFO toward the host over the simulated module, with large acquire
// sizes: host-side bytes per second, and the CPU time the calling thread spends in the driver per
// acquire/release pair (the waits for the FPGA's data do not count, the checks and register
// accesses do). A plain memcpy of the same bytes per iteration runs beside it as the baseline.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstring>
#include <memory>
#include <vector>

#include "kitBoard.h"
#include "tokstub.h"

namespace {

using nZQVELDS100::tStatus;

constexpr uint64_t kBufferBytes = 4 * 1024 * 1024;
constexpr uint32_t kRegisters = 0x1000;

uint64_t threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

void BM_BaselineMemcpy(benchmark::State& state)
{
    auto bytes = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> source(bytes, 0x5A);
    std::vector<uint8_t> destination(bytes);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), bytes);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_BaselineMemcpy)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20);

// Each iteration acquires range(0) more bytes of the stream and releases them.
void BM_FifoStreamToHost(benchmark::State& state)
{
    auto step = static_cast<uint64_t>(state.range(0));
    tokstub::reset();
    {
        kittest::KitBoard board;
        board.module().fifos().add(0, kRegisters, sim::Direction::ToHost);
        board.bar().setLogging(false);
        tStatus status;
        zqkfp::FpgaFifoManager manager(board.fifoFactory(), status);
        zqkfp::FifoList records;
        records.append(kittest::fifoRecord(0, zqkfp::kFifoKindToHost, kRegisters), status);
        manager.createFifos(records, status);
        zqkfp::FpgaFifo* fifo = manager.acquireFifo(0, 1, 1, status);
        kittest::StreamBuffer buffer(kBufferBytes, 0x234);
        if (!board.ok() || fifo == nullptr) {
            state.SkipWithError("the kit board could not be built");
            return;
        }
        fifo->deploy(kittest::caller(), buffer.settings(), status);
        board.deliverInterrupts();
        board.module().fifos().setBurstBytes(256 << 10);
        board.module().fifos().setAutomatic(true);
        fifo->start(status);
        uint64_t position = 0;
        uint64_t driverNs = 0;
        for (auto _ : state) {
            uint8_t timedOut = 0;
            uint64_t before = threadCpuNs();
            fifo->acquire(position + step, 0xFFFFFFFF, timedOut, status);
            fifo->release(step, status);
            driverNs += threadCpuNs() - before;
            position += step;
            benchmark::DoNotOptimize(buffer.data()[(position - 1) % kBufferBytes]);
        }
        if (status.code != 0) {
            state.SkipWithError("the stream failed");
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * step));
        state.counters["driver_cpu_ns_per_pair"] = benchmark::Counter(
            static_cast<double>(driverNs) / static_cast<double>(state.iterations()));
        board.module().fifos().setAutomatic(false);
        fifo->stop(status);
        manager.destroyAll();
    }
}
BENCHMARK(BM_FifoStreamToHost)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
