// Cost of the method interface's framing through the ioctl callback, against a null ioctl in the
// same run: a code the interface does not list (header copied in, the device's generic ioctl,
// nothing written back) beside routing_queryVersion, a guarded method whose body only answers
// its version (header, both records copied, status installed and echoed, the result written
// back). The guard here only runs the body; the device's guard adds its locks to the second.
#include <benchmark/benchmark.h>

#include <cstring>

#include "objects/codegen/zqheronk/heronInterface.h"
#include "testDevice.h"
#include "tokstub.h"
#include "zqveld/quarks/driverCallbacks.h"
#include "zqveld/quarks/ioControl.h"

namespace {

using nZQVELDS100::tStatus;
namespace methods = zqheronk::methods;

class VersionBodies : public methods::tMethodBodies {
public:
    void routing_queryVersion(const nZQVELD000::tEventDescriptor&,
                              const methods::routing_queryVersion_Input&,
                              methods::routing_queryVersion_Output& output, tStatus&) override
    {
        output.version = 1;
    }
};

class PassGuard : public zqheronk::tMethodGuard {
public:
    void guard(const nZQVELD000::tEventDescriptor&, methods::GuardKind, tStatus& status,
               tGuardedCall& call) override
    {
        call.run(status);
    }
};

struct Bench {
    Bench()
        : device(status), interface(&device, bodies, guard), session(&interface, status),
          header(sizeof(nZQVELD000::tIOControlHeader)), input(4), output(8)
    {
        tokstub::reset();
    }

    int32_t call(uint32_t code, uint32_t inputSize, uint32_t outputSize)
    {
        nZQVELD000::tIOControlHeader fields{
            input.address(), output.address(), inputSize, outputSize, 0, 0};
        std::memcpy(header.data(), &fields, sizeof(fields));
        return nZQVELD000::driverIOControl(&session, code, header.address());
    }

    tStatus status;
    TestDevice device;
    VersionBodies bodies;
    PassGuard guard;
    zqheronk::tInterfaceTemplate_heron interface;
    nZQVELD000::tSession session;
    tokstub::UserMemory header;
    tokstub::UserMemory input;
    tokstub::UserMemory output;
};

void BM_BaselineNullIoctl(benchmark::State& state)
{
    Bench bench;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench.call(0xC0207A7F, 0, 0));
    }
}
BENCHMARK(BM_BaselineNullIoctl);

void BM_QueryVersionIoctl(benchmark::State& state)
{
    Bench bench;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench.call(methods::kCode_routing_queryVersion, 4, 8));
    }
    uint32_t version;
    std::memcpy(&version, bench.output.data(), sizeof(version));
    if (version != 1) {
        state.SkipWithError("the body did not answer");
    }
}
BENCHMARK(BM_QueryVersionIoctl);

} // namespace

BENCHMARK_MAIN();
