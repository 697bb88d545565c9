// One module's bring-up on the simulated module (the model's stored bitstream unpacked and
// downloaded through the board, then the primitives built and the module brought up) against its
// floor, measured in the same run: the same block's decompression alone plus as many bare BAR
// writes as the bring-up makes. The ratio says what the driver adds on top of the two costs no
// bring-up can avoid.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "countedRuns.h"
#include "module.h"
#include "moduleDeviceRecord.h"
#include "source/zqheronk/FpgaBitfiles.h"
#include "source/zqheronk/heronPrimitives/HeronPrimitives.h"
#include "source/zqheronk/heronPrimitives/SettlingTimer.h"
#include "source/zqheronk/kfpResources/HeronKfpResources.h"
#include "tok.h"
#include "tokstub.h"
#include "zqveld/quarks/pciDevice.h"

namespace {

using nZQVELDS100::tStatus;

constexpr sim::Model kModel = sim::Model::k7Z10;
constexpr uint64_t kScratch = 0x8000C; // the FPGA's scratch register

class DeviceSide : public zqheronk::IShutdownHandler, public zqheronk::IFpgaReloadHooks {
public:
    void handleShutdown(uint32_t, tStatus&) override {}
    void reservedShutdownOperation2(tStatus&) override {}
    void reservedShutdownOperation1(tStatus&) override {}
    void prepareForFpgaReload(tStatus&) override {}
    void completeFpgaReload(tStatus&) override {}
};

// The module with its device and board resources, as a device start has them before the
// download.
struct Bench {
    Bench()
    {
        tokstub::reset();
        tokstub::clock::setFrozen(true);
        module.attach();
        tStatus status;
        device =
            std::make_unique<nZQVELD000::tPCIDevice>(creationRecordFor(module, 0xBE0028), status);
        device->configureDMA(nZQVELD000::kDMAType64Bit, status);
        resources = std::make_unique<zqheronk::HeronKfpResources>(*device, side, side, status);
        bitfile = zqheronk::getFpgaBitfile(static_cast<uint16_t>(kModel), status);
        ok = status.code == 0;
    }
    ~Bench()
    {
        module.interruptLine().setAutomatic(false);
        resources.reset();
        device.reset();
        module.detach();
    }

    // The download and the primitives' bring-up; false when either failed.
    bool bringUp()
    {
        tStatus status;
        zqheronk::HeronBoard* board = resources->getBoard();
        board->downloadBitstream(bitfile.block, static_cast<uint32_t>(bitfile.packedSize),
                                 bitfile.unpackedSize, status);
        const zqkfp::MappedAddress* wholeBar = board->getWholeBarIoAccessor()->getMappedAddress();
        const zqkfp::MappedAddress* fpgaWindow = board->getFpgaIoAccessor()->getMappedAddress();
        zqheronk::SettlingTimer timer;
        zqheronk::HeronPrimitives primitives(wholeBar->kernelAddress, wholeBar, fpgaWindow,
                                             static_cast<uint32_t>(kModel), &timer, status);
        return status.code == 0;
    }
    // The floor: the block unpacked into a buffer, then the bare writes.
    bool floor(std::vector<uint8_t>& buffer, uint64_t writes)
    {
        tStatus status;
        zqheronk::unpackFpgaBitfile(bitfile.block, bitfile.packedSize, buffer.data(),
                                    bitfile.unpackedSize, status);
        volatile void* scratch = reinterpret_cast<uint8_t*>(module.bar0().base()) + kScratch;
        for (uint64_t i = 0; i < writes; ++i) {
            nZQTOK100_memoryWrite32(scratch, static_cast<uint32_t>(i));
        }
        return status.code == 0;
    }

    sim::Module module{kModel};
    std::unique_ptr<nZQVELD000::tPCIDevice> device;
    DeviceSide side;
    std::unique_ptr<zqheronk::HeronKfpResources> resources;
    zqheronk::FpgaBitfile bitfile{};
    bool ok = false;
};

void BM_ModuleBringUpAgainstItsFloor(benchmark::State& state)
{
    Bench bench;
    if (!bench.ok) {
        state.SkipWithError("no board resources or bitstream");
        return;
    }
    // One bring-up with the access log on, to count its writes.
    bench.module.bar0().clearAccessLog();
    if (!bench.bringUp()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    uint64_t writes = 0;
    for (const sim::Access& access : bench.module.bar0().accessLog()) {
        writes += access.write ? 1 : 0;
    }
    bench.module.bar0().setLogging(false);
    bench.module.bar0().clearAccessLog();
    std::vector<uint8_t> buffer(bench.bitfile.unpackedSize);
    if (zqbench::counting()) {
        zqbench::countRuns("download", writes, [&] { bench.bringUp(); });
        zqbench::skipTiming(state);
    }

    using Clock = std::chrono::steady_clock;
    double bringUpSeconds = 0;
    double floorSeconds = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        bool up = bench.bringUp();
        Clock::time_point middle = Clock::now();
        bool floored = bench.floor(buffer, writes);
        Clock::time_point end = Clock::now();
        if (!up || !floored) {
            state.SkipWithError("bring-up or floor failed");
            break;
        }
        double seconds = std::chrono::duration<double>(middle - start).count();
        bringUpSeconds += seconds;
        floorSeconds += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(seconds);
    }
    state.counters["barWrites"] = static_cast<double>(writes);
    state.counters["floor_ms"] =
        1000.0 * floorSeconds / static_cast<double>(state.iterations() ? state.iterations() : 1);
    state.counters["ratio"] = floorSeconds > 0 ? bringUpSeconds / floorSeconds : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bench.bitfile.unpackedSize));
}
BENCHMARK(BM_ModuleBringUpAgainstItsFloor)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
