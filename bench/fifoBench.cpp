// Streaming through a DMA FIFO toward the host over the simulated module, with large acquire
// sizes: host-side bytes per second, and the CPU time the calling thread spends in the driver per
// acquire/release pair (the waits for the FPGA's data do not count, the checks and register
// accesses do). A plain memcpy of the same bytes per iteration runs beside it as the baseline.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstring>
#include <memory>
#include <vector>

#include "countedRuns.h"
#include "kitBoard.h"
#include "tokstub.h"
#include "zqveld/quarks/mmio.h"
#include "zqveld/quarks/vornex.h"

namespace {

using nZQVELDS100::tStatus;

constexpr uint64_t kBufferBytes = 4 * 1024 * 1024;
constexpr uint32_t kRegisters = 0x3100;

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

// The FPGA runs a personality whose FIFO 0 streams toward the host.
void programFifo0(kittest::KitBoard& board)
{
    sim::image::Personality personality;
    personality.fifos = {{0, kRegisters, sim::image::FifoDirection::ToHost}};
    board.module().configuration().powerUpProgrammed(personality);
}

// Each iteration acquires range(0) more bytes of the stream and releases them.
void BM_FifoStreamToHost(benchmark::State& state)
{
    auto step = static_cast<uint64_t>(state.range(0));
    tokstub::reset();
    {
        kittest::KitBoard board;
        programFifo0(board);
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

// With the data already in the buffer, one acquire and release pair against the register accesses
// it must make, done bare through the same BAR mapping in the same run. The FIFO's buffer is
// filled by the simulated module outside the timed part, so no pair ever waits.
void BM_FifoPairWithDataThere(benchmark::State& state)
{
    constexpr uint64_t kStep = 4096;
    tokstub::reset();
    kittest::KitBoard board;
    programFifo0(board);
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
    fifo->start(status);
    board.module().fifos().pump(0);
    uint64_t position = 0;
    uint8_t timedOut = 0;
    // One pair on the log gives the register accesses it makes.
    board.bar().setLogging(true);
    board.bar().clearAccessLog();
    fifo->acquire(position + kStep, 0, timedOut, status);
    fifo->release(kStep, status);
    position += kStep;
    size_t accesses = board.bar().accessLog().size();
    board.bar().setLogging(false);
    uint64_t inBuffer = kBufferBytes;
    if (zqbench::counting()) {
        // Fewer runs than the buffer holds, so no pair waits or needs a refill.
        zqbench::countRuns("fifoPair", 1, [&] {
            fifo->acquire(position + kStep, 0, timedOut, status);
            fifo->release(kStep, status);
            position += kStep;
        });
        zqbench::skipTiming(state);
    }
    for (auto _ : state) {
        if (position + kStep > inBuffer) {
            state.PauseTiming();
            inBuffer = position + board.module().fifos().pump(0);
            state.ResumeTiming();
        }
        fifo->acquire(position + kStep, 0, timedOut, status);
        fifo->release(kStep, status);
        position += kStep;
    }
    if (status.code != 0 || timedOut != 0) {
        state.SkipWithError("a pair failed or waited");
    }
    state.counters["register_accesses"] = static_cast<double>(accesses);
    fifo->stop(status);
    manager.destroyAll();
}
BENCHMARK(BM_FifoPairWithDataThere);

// The two register accesses a pair must make, bare, in the same run: the channel's transfer
// count read and the FIFO's credit write (the simulated module takes the credit as it would).
void BM_BareRegisterAccessesOfAPair(benchmark::State& state)
{
    tokstub::reset();
    kittest::KitBoard board;
    programFifo0(board);
    board.bar().setLogging(false);
    auto* credit = reinterpret_cast<volatile uint8_t*>(
        static_cast<uintptr_t>(board.fpgaWindow().getMappedAddress()->kernelAddress + kRegisters +
                               sim::FpgaFifos::kCredit));
    // Channel 0's transfer count, at the block the chip's parameters name.
    uint64_t chip = board.bridge().getMappedAddress()->kernelAddress;
    uint32_t blocks = nZQTOK100_memoryRead32(reinterpret_cast<volatile void*>(
        static_cast<uintptr_t>(chip + nZQVELD000::nVornexRegister::kChannelBlocks)));
    auto* count = reinterpret_cast<volatile uint8_t*>(
        static_cast<uintptr_t>(chip + blocks + nZQVELD000::nVornexRegister::kTransferCount));
    for (auto _ : state) {
        benchmark::DoNotOptimize(nZQVELD000::readRegister64(count));
        nZQTOK100_memoryWrite32(credit, 4096);
    }
}
BENCHMARK(BM_BareRegisterAccessesOfAPair);

} // namespace

BENCHMARK_MAIN();
