// Cost of the FPGA-kit session and the FPGA object over the simulated module, each against the
// bare window access it ends in, measured in the same run: a register read through a session
// (validity check and shared FPGA lock) against the window's read, a 100-byte block write in
// chunks of ten elements against one block write, and a host-memory-buffer register read by
// identifier against the map's nested class.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "atomickfpddk/kernel/hmb/Dram2DP.h"
#include "atomickfpddk/kernel/hmb/HMBManager.h"
#include "fpga/fpgaImage.h"
#include "testBoard.h"
#include "tokstub.h"

namespace {

using nZQVELDS100::tStatus;

constexpr uint32_t kRegister = 0x200;
constexpr uint32_t kReset = 0x14;
constexpr uint32_t kHmbBase = 0x4000;

// Every benchmark builds one of these before its timed loop, so set-up stays out of the
// measurement. The library may call a benchmark function several times while it settles the
// iteration count, and each call then starts with a new board.
struct Bench {
    Bench()
    {
        tokstub::reset();
        tokstub::clock::setFrozen(true);
        kit = std::make_unique<kittest::KitBoard>();
        resources = std::make_unique<TestBoardResources>(*kit, status);
        // These offsets have to agree with the ones given to commonRegisters() below: control
        // 0x10, reset 0x14, signature 0x20 and host memory buffer base 0x4000 appear on both
        // sides, once for the simulated image and once for the driver.
        sim::image::Personality p;
        p.signatureOffset = 0x20;
        p.resetOffset = kReset;
        p.controlOffset = 0x10;
        p.hostMemoryBuffer = sim::image::HostMemoryBuffer{kHmbBase, 0xDEBBB0FF, 0x00140C03, 0};
        kit->module().configuration().powerUpProgrammed(p);
        tokstub::clock::advanceNs(10000000);
        resources->fpgaObject.setCommonRegisters(
            commonRegisters(0x10, kReset, 0x40, 0x20, kHmbBase));
        // Turned off once set-up is done, so that the timed window accesses do not also pay for
        // logging.
        kit->bar().setLogging(false);
        session = resources->openSession();
    }
    ~Bench()
    {
        // Torn down from the last built to the first: the session was opened by the resources,
        // which were constructed on the kit.
        session.reset();
        resources.reset();
        kit.reset();
    }

    tStatus status;
    std::unique_ptr<kittest::KitBoard> kit;
    std::unique_ptr<TestBoardResources> resources;
    std::unique_ptr<zqkfp::Session> session;
};

void BM_BaselineWindowRead32(benchmark::State& state)
{
    Bench bench;
    zqkfp::IoAccessorMappedLittleEndian& window = bench.kit->fpgaWindow();
    for (auto _ : state) {
        benchmark::DoNotOptimize(window.read32(kRegister, bench.status));
    }
}
BENCHMARK(BM_BaselineWindowRead32);

void BM_SessionRead32(benchmark::State& state)
{
    Bench bench;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench.session->read32(kRegister, bench.status));
    }
}
BENCHMARK(BM_SessionRead32);

void BM_BaselineWindowWriteBlock100(benchmark::State& state)
{
    Bench bench;
    // 25 words of 4 bytes make the 100 bytes passed below; the chunked benchmark writes the same
    // data to the same register.
    std::vector<uint32_t> words(25, 0x5A5A5A5A);
    zqkfp::IoAccessorMappedLittleEndian& window = bench.kit->fpgaWindow();
    for (auto _ : state) {
        window.writeBlock(kRegister, words.data(), 100, 4, 0, bench.status);
    }
}
BENCHMARK(BM_BaselineWindowWriteBlock100);

void BM_FpgaWriteBlock100InChunks(benchmark::State& state)
{
    Bench bench;
    std::vector<uint32_t> words(25, 0x5A5A5A5A);
    for (auto _ : state) {
        bench.resources->fpgaObject.writeBlock(kRegister, words.data(), 100, 4, 0, bench.status);
    }
}
BENCHMARK(BM_FpgaWriteBlock100InChunks);

void BM_BaselineHostMemoryBufferNestedRead(benchmark::State& state)
{
    Bench bench;
    zqkfp::FpgaWindowRegisterAccessor accessor(bench.kit->fpgaWindow());
    // The map is handed the accessor's address, so the accessor is declared first and outlives it.
    // The base is assigned after construction, hence reinitialize() before the first read.
    nDram2DP::tDram2DP map(&accessor);
    map.access.base = kHmbBase;
    map.reinitialize();
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.entryAddressHigh[3].read(bench.status));
    }
}
BENCHMARK(BM_BaselineHostMemoryBufferNestedRead);

void BM_HostMemoryBufferReadByIdentifier(benchmark::State& state)
{
    Bench bench;
    zqkfp::FpgaWindowRegisterAccessor accessor(bench.kit->fpgaWindow());
    nDram2DP::tDram2DP map(&accessor);
    map.access.base = kHmbBase;
    map.reinitialize();
    // Calling through the base class takes the by-identifier route; the last argument of read(),
    // 3, is the index the nested baseline uses.
    bex::DynamicAccessInterfaceBase<tStatus>& byName = map;
    uint64_t value = 0;
    for (auto _ : state) {
        byName.read(0x80000104, value, bench.status, 3);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_HostMemoryBufferReadByIdentifier);

} // namespace

BENCHMARK_MAIN();
