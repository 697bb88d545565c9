// Cost of the FPGA lock's shared path against a plain atomic reader count, and of an image
// download through the simulated configuration engine against the same number of bare register
// writes, measured in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

#include "atomickfpddk/kernel/configuration/DownloadPyx2.h"
#include "atomickfpddk/kernel/lock/ReaderWriterLock.h"
#include "fpga/fpgaImage.h"
#include "module.h"
#include "source/zqheronk/HeronConfiguration.h"
#include "tokstub.h"

namespace {

using nZQVELDS100::tStatus;

void BM_BaselineAtomicReaderCount(benchmark::State& state)
{
    // Starting at 1 means the count moves 1, 2, 1 in each iteration and never touches zero.
    std::atomic<uint32_t> count{1};
    for (auto _ : state) {
        count.fetch_add(1);
        benchmark::DoNotOptimize(count.load());
        count.fetch_sub(1);
    }
}
BENCHMARK(BM_BaselineAtomicReaderCount);

void BM_FpgaLockShared(benchmark::State& state)
{
    tStatus status;
    // Built once, ahead of the loop, so its set-up is not timed. A single thread takes and
    // releases it, so the figure is the cost without contention.
    zqkfp::ReaderWriterLock lock(status);
    for (auto _ : state) {
        lock.lockShared();
        lock.unlockShared();
    }
}
BENCHMARK(BM_FpgaLockShared);

void BM_FpgaLockExclusive(benchmark::State& state)
{
    tStatus status;
    zqkfp::ReaderWriterLock lock(status);
    for (auto _ : state) {
        // No shared holder exists here, so the exclusive path never has readers to wait for.
        lock.lockExclusive();
        lock.unlockExclusive();
    }
}
BENCHMARK(BM_FpgaLockExclusive);

// A simulated module whose BAR 0 is reached as a kernel mapping.
struct Bench {
    Bench()
    {
        tokstub::attachIoRegion(module.bar0().base(), module.bar0().size(), &module.bar0());
        // With logging on, the register writes of the timed loops would be recorded as well,
        // adding cost to what is measured.
        module.bar0().setLogging(false);
    }
    // The destructor body runs before the members are destroyed, so the region is detached while
    // the module's BAR still exists.
    ~Bench() { tokstub::detachIoRegion(module.bar0().base()); }
    // Must stay declared ahead of bridge: members are built in declaration order, and bridge's
    // initializer reads this module's BAR size and base.
    sim::Module module;
    zqkfp::IoAccessorMappedLittleEndian bridge{
        module.bar0().size(), 0, reinterpret_cast<uintptr_t>(module.bar0().base()), false};
};

void BM_BaselineRegisterWrites(benchmark::State& state)
{
    Bench bench;
    // The argument is in bytes and each write carries four, so 1 << 16 gives 16384 writes.
    uint32_t words = static_cast<uint32_t>(state.range(0) / 4);
    for (auto _ : state) {
        tStatus status;
        for (uint32_t i = 0; i < words; ++i) {
            bench.bridge.write32(0x800, i, status);
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BaselineRegisterWrites)->Arg(1 << 16)->Arg(1 << 20);

void BM_DownloadImage(benchmark::State& state)
{
    Bench bench;
    zqheronk::HeronConfiguration configuration(bench.bridge);
    zqkfp::DownloadPyx2 download(bench.bridge, configuration);
    sim::image::Personality personality;
    // Built before the loop, so only the download is timed; every iteration sends this same image.
    std::vector<uint8_t> image =
        sim::image::build(personality, static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        tStatus status;
        download.download(image.data(), static_cast<uint32_t>(image.size()), status);
        if (status.code != 0) {
            state.SkipWithError("download failed");
        }
    }
    // Credits range(0) bytes per iteration, as BM_BaselineRegisterWrites does, so the two byte
    // rates compare directly.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DownloadImage)->Arg(1 << 16)->Arg(1 << 20);

} // namespace

BENCHMARK_MAIN();
