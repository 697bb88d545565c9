// Building the descriptor list of a locked buffer over scattered pages (one segment per page),
// per page, beside writing the same number of descriptor bytes with memcpy in the same run. The
// two differ by orders of magnitude, so both report in microseconds (a memcpy of 16 bytes a page
// is a fraction of a millisecond even for 1 GiB) and per page (`per_page`, seconds per page).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "countedRuns.h"
#include "tokstub.h"
#include "zqveld/quarks/dma.h"
#include "zqveld/quarks/pciDevice.h"
#include "zqveld/quarks/vornexSGL.h"

namespace {

constexpr uint64_t kPageSize = 4096;
constexpr uint32_t kLinkSize = 4096;
constexpr uint64_t kDescriptorBytes = 16;

// Locked user pages that nobody touches: only their bus addresses matter here.
class LockedBuffer {
public:
    explicit LockedBuffer(uint64_t bytes)
        : bytes_(bytes), memory_(bytes),
          handle_(nZQTOK220_tPageList_createFromUser(memory_.address(), bytes / kPageSize, 16))
    {
    }
    ~LockedBuffer() { nZQTOK220_tPageList_destroy(handle_); }
    nZQVELD000::tPageList pageList() const { return {bytes_, 0, handle_}; }

private:
    uint64_t bytes_;
    tokstub::UserMemory memory_;
    nZQTOK_tPageList handle_;
};

void perPage(benchmark::State& state, uint64_t pages)
{
    state.counters["per_page"] = benchmark::Counter(static_cast<double>(pages),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
    state.counters["pages"] = static_cast<double>(pages);
}

void BuildRingOfScatteredBuffer(benchmark::State& state)
{
    tokstub::reset();
    tokstub::dma::setLayout(tokstub::dma::Layout::Scattered);
    uint64_t bytes = static_cast<uint64_t>(state.range(0));
    // A creation record with a TOK PCI handle and no NUMA node.
    tokstub::BarePciFunction function;
    nZQVELD000::tDeviceCreationRecord record{};
    record.tokPCIHandle = function.handle();
    record.numaNode = 0xFFFFFFFFu;
    nZQVELD000::tDMAConfiguration configuration;
    configuration.type = nZQVELD000::kDMAType64Bit;
    configuration.deviceRecord = &record;
    LockedBuffer buffer(bytes);
    nZQVELD000::tStandardDMAMap map(configuration);
    nZQVELD000::tVornexSGL list;
    nZQVELDS100::tStatus status;
    map.map(buffer.pageList(), 0, bytes, 1, status);
    list.initialize(configuration, kLinkSize, status);
    if (status.isFatal() || map.numSGLSegments() != bytes / kPageSize) {
        state.SkipWithError("the buffer could not be mapped page by page");
        return;
    }
    if (zqbench::counting()) {
        zqbench::countRuns("scatterGather", bytes / kPageSize, [&] {
            list.reset();
            list.addDMAMap(map, status);
            list.finalizeRing(status);
        });
        zqbench::skipTiming(state);
    }
    for (auto _ : state) {
        list.reset();
        list.addDMAMap(map, status);
        list.finalizeRing(status);
    }
    if (status.isFatal()) {
        state.SkipWithError("building the list failed");
    }
    perPage(state, bytes / kPageSize);
}

void MemcpyOfTheDescriptorBytes(benchmark::State& state)
{
    uint64_t pages = static_cast<uint64_t>(state.range(0)) / kPageSize;
    std::vector<uint8_t> source(pages * kDescriptorBytes, 0x5A);
    std::vector<uint8_t> destination(pages * kDescriptorBytes);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    perPage(state, pages);
}

} // namespace

BENCHMARK(BuildRingOfScatteredBuffer)
    ->Arg(1 << 20)
    ->Arg(64 << 20)
    ->Arg(1 << 30)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(MemcpyOfTheDescriptorBytes)
    ->Arg(1 << 20)
    ->Arg(64 << 20)
    ->Arg(1 << 30)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
