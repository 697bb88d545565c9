// Drives the product object as a hostile client and an unreliable module would: each input is a
// script of opens, ioctls (listed methods with their exact sizes, or any code, header and sizes
// with user pointers inside, outside, overlapping and wrapping the client's memory), closes,
// resets and module faults. The module is added once; an input that faulted it removes and adds
// it again, so the next input starts on a module that is up (only with ZQ_FUZZ_FAULTS=1 in the
// environment: each costs a bring-up). After every input no file stays
// open and nothing but the device itself is outstanding.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "module.h"
#include "objects/codegen/zqheronk/heronMethodsTable.h"
#include "tokstub.h"
#include "trace.h"

namespace {

using zqheronk::methods::kMethodCount;
using zqheronk::methods::kMethodTable;

constexpr int kFiles = 4;
constexpr int kMaxSteps = 48;
constexpr uint64_t kDeviceHandle = 0xD1;
constexpr size_t kArenaBytes = 3 * 4096;
constexpr size_t kReadOnlyBytes = 4096;
constexpr uint8_t kFaultMark = 0xFA;

// Input fields whose value is a cost the client chooses: offset and width in the input record,
// and the largest value the script may put there.
struct BoundedField {
    const char* method;
    uint32_t offset;
    uint32_t width;
    uint32_t largest;
};
const BoundedField kBoundedFields[] = {
    {"commitDynamicDigitalDelay", 0, 2, 3},
    {"fetchAveragerAttributes", 0, 4, 3},
    {"qclksync_fetchSyncMeasurement", 0, 4, 3},
    {"qclksync_adjustQclkDivisors", 4, 4, 3},
    {"zqkfp_waitOnIrqs", 4, 4, 3},
    {"zqkfp_acquireFifoBytes", 24, 4, 3},
    // Root may have the kernel allocate gigabytes: a flash image copied before the board refuses
    // it, a block of a register read again and again (stride 0). Past the client's memory is
    // enough to reach every check.
    {"zqkfp_downloadToFlash", 8, 4, 0x3FFF},
    {"zqkfp_readBlock", 16, 4, 0x3FFF},
    {"zqkfp_writeBlock", 16, 4, 0x3FFF},
};

struct Harness {
    tokstub::Driver driver;
    std::unique_ptr<sim::Module> module;
    uint64_t context = 0;
    std::map<std::string, int64_t> baseline;

    void add()
    {
        module = std::make_unique<sim::Module>(sim::Model::k7Z10);
        module->attach();
        context = 0;
        if (driver.addDevice(module->pciRecord(), kDeviceHandle, context) != 0) {
            context = 0;
        }
    }

    void remove()
    {
        if (context != 0) {
            driver.removeDevice(context);
            driver.deleteDevice(context);
            context = 0;
        }
        module->detach();
        module.reset();
    }

    uint64_t interfaceHandle() const
    {
        for (const tokstub::DeviceInterface& registered : tokstub::deviceInterfaces()) {
            if (registered.name == zqheronk::methods::kInterfaceName) {
                return registered.handle;
            }
        }
        return 0;
    }
};

Harness* harness = nullptr;
// Faults cost a whole bring-up each (the module is added again), so a run asks for them.
bool faultsEnabled = false;
// ZQ_FUZZ_TRACE=1 prints every step, to read what a finding's input did.
bool traceSteps = false;
// Set once a root caller ran a root-only method: the debug and register-map methods reach any
// register as they are meant to, so what the module then calls a protocol violation is the
// caller's doing, not the driver's.
bool rootHardwareAccess = false;
uint32_t effectiveUser = 0;

const zqheronk::methods::MethodInfo* methodNamed(const char* name)
{
    for (const auto& method : kMethodTable) {
        if (std::strcmp(method.name, name) == 0) {
            return &method;
        }
    }
    return nullptr;
}

bool isBounded(uint32_t code)
{
    for (const auto& bounded : kBoundedFields) {
        const auto* method = methodNamed(bounded.method);
        if (method != nullptr && method->code == code) {
            return true;
        }
    }
    return false;
}

void putHeader(tokstub::UserMemory& arena, uint64_t at, uint64_t input, uint64_t output,
               uint32_t inputSize, uint32_t outputSize);

// What a script builds in the device on purpose (a multi-record acquisition control, reserved
// routes) lives until a reset: one reset on a file of its own, then the device holds only what
// a fresh start holds. A leak survives it.
void resetDevice(tokstub::UserMemory& arena)
{
    Harness& h = *harness;
    uint64_t handle = h.interfaceHandle();
    const auto* reset = methodNamed("reset");
    tokstub::Driver::File file;
    if (handle == 0 || reset == nullptr || h.driver.open(handle, file) != 0) {
        return;
    }
    std::memset(arena.data(), 0, 64 + reset->inputSize + reset->outputSize);
    putHeader(arena, 0, arena.address(64), arena.address(64 + reset->inputSize), reset->inputSize,
              reset->outputSize);
    h.driver.ioctl(file, reset->code, arena.address());
    h.driver.close(file);
}

bool isRootOnly(uint32_t code)
{
    for (const auto& method : kMethodTable) {
        if (method.code == code) {
            return (method.flags & zqheronk::methods::kMethodRootOnly) != 0;
        }
    }
    return false;
}

// Where a pointer of the script points: into the client's memory at an offset the script picks
// (possibly running past its end), into read-only memory, nowhere, or past the top of the
// address space so that address + size wraps.
uint64_t pickAddress(FuzzedDataProvider& in, const tokstub::UserMemory& arena,
                     const tokstub::UserMemory& readOnly)
{
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
        return 0;
    case 1:
        return readOnly.address(in.ConsumeIntegralInRange<uint64_t>(0, kReadOnlyBytes));
    case 2:
        return ~uint64_t{0} - in.ConsumeIntegralInRange<uint64_t>(0, 64);
    case 3:
        return 0xFFFF800000000000ull + in.ConsumeIntegral<uint32_t>();
    case 4:
        return in.ConsumeIntegral<uint64_t>();
    default:
        return arena.address(in.ConsumeIntegralInRange<uint64_t>(0, kArenaBytes + 64));
    }
}

void putHeader(tokstub::UserMemory& arena, uint64_t at, uint64_t input, uint64_t output,
               uint32_t inputSize, uint32_t outputSize)
{
    uint8_t header[32] = {};
    std::memcpy(header, &input, 8);
    std::memcpy(header + 8, &output, 8);
    std::memcpy(header + 16, &inputSize, 4);
    std::memcpy(header + 20, &outputSize, 4);
    std::memcpy(arena.data() + at, header, sizeof(header));
}

void step(FuzzedDataProvider& in, tokstub::Driver::File (&files)[kFiles], bool faults,
          bool& faulted, tokstub::UserMemory& arena, tokstub::UserMemory& readOnly)
{
    Harness& h = *harness;
    int k = in.ConsumeIntegralInRange<int>(0, kFiles - 1);
    tokstub::Driver::File& file = files[k];
    // Methods are the most of a script; faults are rare, since a faulted module is added again.
    int op = in.ConsumeIntegralInRange<int>(0, 31);
    enum { kOpen, kClose, kMethod, kAnyRequest, kMemory, kShutdownCause, kBoardFault };
    static const uint8_t kOps[32] = {
        kOpen,       kOpen,       kOpen,          kClose,      kClose,      kMethod, kMethod,
        kMethod,     kMethod,     kMethod,        kMethod,     kMethod,     kMethod, kMethod,
        kMethod,     kMethod,     kMethod,        kMethod,     kMethod,     kMethod, kMethod,
        kAnyRequest, kAnyRequest, kAnyRequest,    kAnyRequest, kAnyRequest, kMemory, kMemory,
        kMemory,     kMemory,     kShutdownCause, kBoardFault};
    switch (kOps[op]) {
    case kOpen: {
        uint64_t handle = h.interfaceHandle();
        if (file.context == nullptr && handle != 0 && h.driver.open(handle, file) != 0) {
            file.context = nullptr;
        }
        return;
    }
    case kClose:
        if (file.context != nullptr) {
            h.driver.close(file);
        }
        return;
    case kMethod: { // a listed method with its exact sizes and records the script fills
        if (file.context == nullptr) {
            return;
        }
        const auto& method = kMethodTable[in.ConsumeIntegralInRange<uint32_t>(0, kMethodCount - 1)];
        size_t inputAt = 64;
        size_t outputAt = 64 + 128;
        std::string bytes = in.ConsumeBytesAsString(method.inputSize);
        std::memset(arena.data() + inputAt, 0, method.inputSize);
        std::memcpy(arena.data() + inputAt, bytes.data(), bytes.size());
        // Costs the client chooses: a step count (one chip write a step), the time-outs of the
        // waits (polls paused on the clock, and a FIFO or interrupt wait nobody else can end in a
        // single-threaded script) and the sizes root may have the kernel allocate. A few steps,
        // a few time units and a few pages reach the same paths.
        for (const auto& bounded : kBoundedFields) {
            if (std::strcmp(method.name, bounded.method) == 0) {
                uint32_t value = 0;
                std::memcpy(&value, arena.data() + inputAt + bounded.offset, bounded.width);
                value %= bounded.largest + 1;
                std::memcpy(arena.data() + inputAt + bounded.offset, &value, bounded.width);
            }
        }
        if (method.inputStatusOffset >= 0 && in.ConsumeBool()) {
            std::memset(arena.data() + inputAt + method.inputStatusOffset, 0, 4);
        }
        putHeader(arena, 0, arena.address(inputAt), arena.address(outputAt), method.inputSize,
                  method.outputSize);
        bool root = in.ConsumeBool();
        effectiveUser = root ? 0 : 1000;
        tokstub::setEffectiveUserID(effectiveUser);
        rootHardwareAccess |= root && (method.flags & zqheronk::methods::kMethodRootOnly) != 0;
        if (traceSteps) {
            // Before the call too: a step that never returns is named.
            std::fprintf(stderr, "file %d: calls %s\n", k, method.name);
        }
        int32_t result = h.driver.ioctl(file, method.code, arena.address());
        if (traceSteps) {
            int32_t status = 0;
            if (method.outputStatusOffset >= 0) {
                std::memcpy(&status, arena.data() + outputAt + method.outputStatusOffset, 4);
            }
            std::fprintf(stderr, "file %d: %s%s -> %d, status %d\n", k, method.name,
                         root ? " as root" : "", result, status);
        }
        return;
    }
    case kAnyRequest: { // any code, any header, any pointers
        if (file.context == nullptr) {
            return;
        }
        uint32_t code =
            in.ConsumeBool()
                ? kMethodTable[in.ConsumeIntegralInRange<uint32_t>(0, kMethodCount - 1)].code ^
                      (1u << in.ConsumeIntegralInRange<int>(0, 31))
                : in.ConsumeIntegral<uint32_t>();
        uint64_t input = pickAddress(in, arena, readOnly);
        uint64_t output = pickAddress(in, arena, readOnly);
        uint32_t inputSize = in.ConsumeIntegralInRange<uint32_t>(0, 0x2000);
        uint32_t outputSize = in.ConsumeIntegralInRange<uint32_t>(0, 0x2000);
        size_t headerAt = in.ConsumeIntegralInRange<size_t>(0, kArenaBytes - 32);
        putHeader(arena, headerAt, input, output, inputSize, outputSize);
        uint64_t argument =
            in.ConsumeBool() ? arena.address(headerAt) : pickAddress(in, arena, readOnly);
        if (isBounded(code)) {
            return; // its cost field would be whatever the arena holds
        }
        rootHardwareAccess |= effectiveUser == 0 && isRootOnly(code);
        if (traceSteps) {
            std::fprintf(stderr, "file %d: requests 0x%08X\n", k, code);
        }
        int32_t result = h.driver.ioctl(file, code, argument);
        if (traceSteps) {
            std::fprintf(stderr, "file %d: request 0x%08X sizes %u/%u -> %d\n", k, code, inputSize,
                         outputSize, result);
        }
        return;
    }
    case kMemory: { // the client's memory changes under the driver
        std::string bytes = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 256));
        size_t at = in.ConsumeIntegralInRange<size_t>(0, kArenaBytes - bytes.size());
        std::memcpy(arena.data() + at, bytes.data(), bytes.size());
        return;
    }
    case kShutdownCause: // latched by the module's monitor
        if (h.module && faults) {
            h.module->board().fpga.setShutdownCauses(in.ConsumeIntegralInRange<uint32_t>(1, 3));
            faulted = true;
        }
        return;
    default: // the board reports a fault (kBoardFault)
        if (h.module && faults) {
            h.module->board().fpga.setBoardFault(in.ConsumeBool());
            faulted = true;
        }
        return;
    }
}

// At exit the module goes and the driver unloads, so the leak check sees only what leaked. On a
// thread of its own: the main thread's thread-local state in the stand-in is gone by then.
void tearDown()
{
    std::thread([] {
        harness->remove();
        harness->driver.unload();
    }).join();
    delete harness;
    harness = nullptr;
}

// Every artefact (crash-, leak-, timeout-, oom- and the like) goes to the build's findings
// folder, however the fuzzer is started, unless the command line names a place itself.
void keepArtefactsInTheBuild(int* argc, char*** argv)
{
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp((*argv)[i], "-artifact_prefix=", 17) == 0 ||
            std::strncmp((*argv)[i], "-exact_artifact_path=", 21) == 0) {
            return;
        }
    }
    mkdir(ZQ_FUZZ_FINDINGS_DIR, 0777);
    static std::vector<char*> arguments;
    static char prefix[] = "-artifact_prefix=" ZQ_FUZZ_FINDINGS_DIR "/";
    arguments.assign(*argv, *argv + *argc);
    arguments.push_back(prefix);
    arguments.push_back(nullptr);
    *argc += 1;
    *argv = arguments.data();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    keepArtefactsInTheBuild(argc, argv);
    const char* faults = std::getenv("ZQ_FUZZ_FAULTS");
    faultsEnabled = faults != nullptr && std::strcmp(faults, "1") == 0;
    const char* trace = std::getenv("ZQ_FUZZ_TRACE");
    traceSteps = trace != nullptr && std::strcmp(trace, "1") == 0;
    tokstub::reset();
    // Millions of inputs: the module keeps no record of what the driver did.
    sim::setTracing(false);
    harness = new Harness;
    if (harness->driver.load() < 0) {
        std::fprintf(stderr, "driverFuzzer: the driver object did not load\n");
        std::abort();
    }
    harness->add();
    harness->baseline = tokstub::outstanding();
    std::atexit(tearDown);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    tokstub::UserMemory arena(kArenaBytes);
    tokstub::UserMemory readOnly(kReadOnlyBytes, false);
    tokstub::Driver::File files[kFiles];
    // A faulted module is removed and added again, a whole bring-up: only inputs that begin
    // with the fault mark may fault it, and only in a run that asked for faults.
    bool faults = faultsEnabled && size > 0 && data[0] == kFaultMark;
    if (faults) {
        in.ConsumeIntegral<uint8_t>();
    }
    bool faulted = false;
    for (int steps = 0; steps < kMaxSteps && in.remaining_bytes() > 0; ++steps) {
        step(in, files, faults, faulted, arena, readOnly);
    }
    for (tokstub::Driver::File& file : files) {
        if (file.context != nullptr) {
            harness->driver.close(file);
        }
    }
    tokstub::setEffectiveUserID(0);
    effectiveUser = 0;
    tokstub::clearDebugLines();
    if (rootHardwareAccess && harness->module) {
        harness->module->eeprom().clearViolations();
        harness->module->chip().clearViolations();
        harness->module->fifos().clearViolations();
    }
    rootHardwareAccess = false;
    if (faulted) {
        harness->remove();
        harness->add();
    }
    // Every session the script opened is gone, and nothing else was left behind.
    if (tokstub::outstanding() != harness->baseline) {
        resetDevice(arena);
    }
    if (tokstub::outstanding() != harness->baseline) {
        std::fprintf(stderr, "driverFuzzer: outstanding after the input:\n%s",
                     tokstub::outstandingReport().c_str());
        std::abort();
    }
    return 0;
}
