// One module's bring-up through the add callback (capabilities, board resources, the 7Z10's
// embedded bitstream unpacked and downloaded, the primitives' bring-up) and its removal, against,
// in the same iterations, the LZ4 decompression of the same block alone plus as many bare BAR 0
// writes as the bring-up makes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "atomickfpddk/kernel/ioaccessor/IoAccessorMappedLittleEndian.h"
#include "module.h"
#include "source/zqheronk/FpgaBitfiles.h"
#include "tokstub.h"
#include "zqveld/quarks/driverCallbacks.h"

namespace nZQVELD000 {

// The driver's sources without the object's entry: no descriptor was registered.
void* driverDescriptor()
{
    return nullptr;
}

} // namespace nZQVELD000

namespace {

using nZQVELDS100::tStatus;
using Clock = std::chrono::steady_clock;

constexpr uint16_t k7Z10 = 0x6C42;
constexpr uint64_t kPlainRegister = 0x800;

// Adds and removes the module once; the writes of the add when counting.
uint64_t bringUpOnce(sim::Module& module, bool count)
{
    module.bar0().clearAccessLog();
    module.bar0().setLogging(count);
    nZQTOK_tPCIRecord record = module.pciRecord();
    uint64_t context = 0xDE0BE0;
    if (zqheronk::deviceAdd(&record, 0, &context) != 0) {
        return 0;
    }
    uint64_t writes = 0;
    for (const sim::Access& access : module.bar0().accessLog()) {
        writes += access.write ? 1 : 0;
    }
    nZQVELD000::driverRemoveDevice(reinterpret_cast<void*>(context));
    nZQVELD000::driverDeleteDevice(reinterpret_cast<void*>(context));
    return count ? writes : 1;
}

void BM_ModuleBringUpAgainstUnpackAndBareWrites(benchmark::State& state)
{
    sim::Module module(sim::Model::k7Z10);
    module.attach();
    uint64_t writes = bringUpOnce(module, true);
    if (writes == 0) {
        state.SkipWithError("the add failed");
        module.detach();
        return;
    }
    // The baseline's BAR 0: another module's, reached as a kernel mapping of its own.
    sim::Module bare(sim::Model::k7Z10);
    bare.bar0().setLogging(false);
    tokstub::attachIoRegion(bare.bar0().base(), bare.bar0().size(), &bare.bar0());
    zqkfp::IoAccessorMappedLittleEndian window(
        bare.bar0().size(), 0, reinterpret_cast<uintptr_t>(bare.bar0().base()), false);
    tStatus lookup;
    zqheronk::FpgaBitfile bitfile = zqheronk::getFpgaBitfile(k7Z10, lookup);
    std::vector<uint8_t> unpacked(bitfile.unpackedSize);

    double bringUpNs = 0;
    double baselineNs = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        bringUpOnce(module, false);
        auto middle = Clock::now();
        tStatus status;
        zqheronk::unpackFpgaBitfile(bitfile.block, bitfile.packedSize, unpacked.data(),
                                    bitfile.unpackedSize, status);
        for (uint64_t i = 0; i < writes; ++i) {
            window.write32(kPlainRegister, static_cast<uint32_t>(i), status);
        }
        auto end = Clock::now();
        benchmark::DoNotOptimize(unpacked.data());
        bringUpNs += std::chrono::duration<double, std::nano>(middle - start).count();
        baselineNs += std::chrono::duration<double, std::nano>(end - middle).count();
    }
    tokstub::detachIoRegion(bare.bar0().base());
    module.detach();
    double iterations = static_cast<double>(state.iterations());
    state.counters["bar_writes"] = static_cast<double>(writes);
    state.counters["bringup_ms"] = bringUpNs / iterations / 1e6;
    state.counters["baseline_ms"] = baselineNs / iterations / 1e6;
    state.counters["ratio"] = baselineNs > 0 ? bringUpNs / baselineNs : 0;
}
BENCHMARK(BM_ModuleBringUpAgainstUnpackAndBareWrites)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
