// Cost of a device method through the device's own guard, against a null ioctl in the same run,
// on the product object with a module brought up on the simulated module: a code the interface
// does not list (header copied in, the device's generic ioctl) beside readHardwareRevision, the
// guarded method with the smallest body (the guard's mutex and I/O reference, both records
// copied, one field read). Alternating rounds put the machine's load on both alike; the counter
// "ratio" is the guarded method's time over the null ioctl's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "countedRuns.h"
#include "deviceFile.h"
#include "module.h"
#include "objects/codegen/zqheronk/heronMethods.h"
#include "tokstub.h"

namespace {

namespace methods = zqheronk::methods;

constexpr uint32_t kNullCode = 0xC0207A7F;

void BM_GuardedMethodOverNullIoctlRatio(benchmark::State& state)
{
    constexpr int kRound = 256;
    tokstub::reset();
    tokstub::Driver driver;
    sim::Module module;
    uint64_t context = 0;
    if (driver.load() != 0) {
        state.SkipWithError("the object did not load");
        return;
    }
    module.attach();
    if (driver.addDevice(module.pciRecord(), 0xBE0001, context) != 0) {
        state.SkipWithError("the module was not added");
    } else {
        module.bar0().setLogging(false);
        tokstub::Driver::File file;
        driver.open(tokstub::deviceInterfaces().back().handle, file);
        // Records and headers in user memory once; each call copies them as a client's would.
        tokstub::UserMemory input(sizeof(methods::readHardwareRevision_Input));
        tokstub::UserMemory output(sizeof(methods::readHardwareRevision_Output));
        tokstub::UserMemory nullHeader(sizeof(zqclient::Header));
        tokstub::UserMemory methodHeader(sizeof(zqclient::Header));
        const zqclient::Header nullFields{0, 0, 0, 0, 0, 0};
        const zqclient::Header methodFields{input.address(),
                                            output.address(),
                                            uint32_t(input.size()),
                                            uint32_t(output.size()),
                                            0,
                                            0};
        std::memcpy(nullHeader.data(), &nullFields, sizeof(nullFields));
        std::memcpy(methodHeader.data(), &methodFields, sizeof(methodFields));
        if (zqbench::counting()) {
            zqbench::countRuns("nullIoctl", 1, [&] {
                benchmark::DoNotOptimize(driver.ioctl(file, kNullCode, nullHeader.address()));
            });
            zqbench::countRuns("guardedMethod", 1, [&] {
                benchmark::DoNotOptimize(driver.ioctl(file, methods::kCode_readHardwareRevision,
                                                      methodHeader.address()));
            });
            zqbench::skipTiming(state);
        }
        using Clock = std::chrono::steady_clock;
        double guardedSeconds = 0;
        double nullSeconds = 0;
        for (auto _ : state) {
            auto start = Clock::now();
            for (int i = 0; i < kRound; ++i) {
                benchmark::DoNotOptimize(driver.ioctl(file, kNullCode, nullHeader.address()));
            }
            auto middle = Clock::now();
            for (int i = 0; i < kRound; ++i) {
                benchmark::DoNotOptimize(driver.ioctl(file, methods::kCode_readHardwareRevision,
                                                      methodHeader.address()));
            }
            auto stop = Clock::now();
            nullSeconds += std::chrono::duration<double>(middle - start).count();
            guardedSeconds += std::chrono::duration<double>(stop - middle).count();
        }
        methods::readHardwareRevision_Output answer;
        std::memcpy(&answer, output.data(), sizeof(answer));
        if (answer.status != 0) {
            state.SkipWithError("the method failed");
        }
        double calls = double(state.iterations()) * kRound;
        state.counters["ratio"] = nullSeconds > 0 ? guardedSeconds / nullSeconds : 0;
        state.counters["null_ns"] = nullSeconds * 1e9 / calls;
        state.counters["guarded_ns"] = guardedSeconds * 1e9 / calls;
        driver.close(file);
        driver.removeDevice(context);
        driver.deleteDevice(context);
    }
    driver.unload();
    module.detach();
}
BENCHMARK(BM_GuardedMethodOverNullIoctlRatio);

} // namespace

BENCHMARK_MAIN();
