// Every allocation of a module's life fails in turn, one run each: the add with its bring-up, a
// client session (open, a reset that rebuilds the primitives, methods that allocate, close) and
// the removal. Every run must end with a code the client sees, and leave nothing behind once the
// module is removed and the driver unloaded.
//
// The personality object's creation runs on a status of its own, so a refused allocation there
// only leaves a control out; the client then meets it as -52006 from a method that needs the
// control (or as routing not supported), which the probes after the add and the reset look for.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "deviceFile.h"
#include "fixture.h"
#include "module.h"
#include "objects/codegen/zqheronk/heronMethods.h"
#include "personality/profiles.h"
#include "tokstub.h"

namespace {

namespace methods = zqheronk::methods;

constexpr uint64_t kDeviceHandle = 0xDE0320;
// Runs are spread over this many test cases (N modulo the count), so that each case stays short
// under the sanitizers.
constexpr uint64_t kShards = 8;

// What one life of the module saw: every step's code, and how many allocations it asked for.
struct Life {
    std::vector<std::pair<std::string, int32_t>> codes;
    uint64_t allocations = 0;
    std::string outstanding;

    // A refused allocation is reported when the client saw any step end otherwise than in the
    // clean life.
    bool differsFrom(const Life& clean) const { return codes != clean.codes; }
    std::string describe() const
    {
        std::string text;
        for (const auto& code : codes) {
            text += code.first + "=" + std::to_string(code.second) + " ";
        }
        return text;
    }
};

template <typename tOutput, typename tInput>
int32_t status(zqclient::DeviceFile& file, uint32_t code, const tInput& input)
{
    int32_t tokCode = 0;
    tOutput output = file.call<tOutput>(code, input, &tokCode);
    return tokCode != 0 ? tokCode : output.status;
}
template <typename tOutput> int32_t status(zqclient::DeviceFile& file, uint32_t code)
{
    int32_t input = 0;
    return status<tOutput>(file, code, input);
}

// Methods that need the personality's controls: each reports -52006 when its control is absent.
void probe(zqclient::DeviceFile& file, const std::string& when, Life& life)
{
    auto add = [&](const char* what, int32_t code) { life.codes.emplace_back(what + when, code); };
    add("datapath", status<methods::readDeviceTime_Output>(file, methods::kCode_readDeviceTime));
    add("trigger", status<methods::readTriggerCapabilities_Output>(
                       file, methods::kCode_readTriggerCapabilities));
    methods::qclksync_enableTdc_Input tdc{0, 0};
    add("sync",
        status<methods::qclksync_enableTdc_Output>(file, methods::kCode_qclksync_enableTdc, tdc));
    // Each of the full tree's two trigger synchronisers is found by its index.
    for (uint32_t index = 0; index < 2; ++index) {
        methods::qclksync_configureTriggerSynchronization_Input in{};
        in.index = index;
        add(index == 0 ? "triggerSync0" : "triggerSync1",
            status<methods::qclksync_configureTriggerSynchronization_Output>(
                file, methods::kCode_qclksync_configureTriggerSynchronization, in));
    }
}

// The session's part of a life: a reset, methods that allocate, and the probes.
void serve(sim::Module& module, zqclient::DeviceFile& file, Life& life)
{
    probe(file, "@add", life);
    // The personality serves its full tree from now on (the stored bitstream carries none); the
    // reset rebuilds the primitives and every control over it.
    module.registerPort().load(sim::profiles::full());
    life.codes.emplace_back("reset", status<methods::reset_Output>(file, methods::kCode_reset));
    probe(file, "@reset", life);
    methods::mra_initialize_Input initialize{0, 0};
    life.codes.emplace_back("mra_initialize", status<methods::mra_initialize_Output>(
                                                  file, methods::kCode_mra_initialize, initialize));
    methods::mra_getTraits_Input traits{0, 1};
    life.codes.emplace_back("mra_getTraits", status<methods::mra_getTraits_Output>(
                                                 file, methods::kCode_mra_getTraits, traits));
    life.codes.emplace_back("reserve", status<methods::reserveHardwareAndAcquisition_Output>(
                                           file, methods::kCode_reserveHardwareAndAcquisition));
    life.codes.emplace_back("unreserve", status<methods::unreserveHardwareAndAcquisition_Output>(
                                             file, methods::kCode_unreserveHardwareAndAcquisition));
}

// One life of a module with the failAt-th allocation after the driver's load refused (0: none).
Life live(uint64_t failAt)
{
    Life life;
    tokstub::reset();
    tokstub::setEffectiveUserID(0);
    sim::Module module;
    module.attach();
    tokstub::Driver driver;
    EXPECT_EQ(driver.load(), 0);
    const uint64_t before = tokstub::allocationCounts().allocations;
    tokstub::failAllocation(failAt);

    uint64_t context = kDeviceHandle;
    int32_t added = driver.addDevice(module.pciRecord(), kDeviceHandle, context);
    life.codes.emplace_back("add", added);
    if (added == 0) {
        EXPECT_NE(context, 0u);
        uint64_t interface = 0;
        for (const tokstub::DeviceInterface& registered : tokstub::deviceInterfaces()) {
            interface = registered.handle;
        }
        {
            zqclient::DeviceFile file(driver, interface);
            life.codes.emplace_back("open", file.openCode());
            if (file.openCode() == 0) {
                serve(module, file, life);
            }
        }
        driver.removeDevice(context);
        driver.deleteDevice(context);
    } else {
        EXPECT_EQ(context, 0u) << "a failed add leaves no device behind";
    }
    life.allocations = tokstub::allocationCounts().allocations - before;
    driver.unload();
    module.detach();
    life.outstanding = tokstub::outstandingReport();
    return life;
}

class AllocationSweepTest : public TokTest, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(AllocationSweepTest, EveryRefusedAllocationEndsWithACodeAndNothingLeft)
{
    const Life clean = live(0);
    for (const auto& step : clean.codes) {
        if (step.first.find("@add") == std::string::npos) {
            ASSERT_EQ(step.second, 0) << clean.describe();
        }
    }
    ASSERT_EQ(clean.outstanding, "");
    ASSERT_GT(clean.allocations, kShards);

    uint64_t failAt = GetParam();
    for (;; failAt += kShards) {
        const Life life = live(failAt);
        SCOPED_TRACE("allocation " + std::to_string(failAt) + ": " + life.describe());
        EXPECT_EQ(life.outstanding, "");
        if (life.allocations < failAt) {
            break; // this life never reached the refused allocation
        }
        EXPECT_TRUE(life.differsFrom(clean)) << "the refused allocation went unreported";
    }
    // Every allocation of the clean life that falls to this case was refused once.
    EXPECT_GT(failAt, clean.allocations);
}

INSTANTIATE_TEST_SUITE_P(Shards, AllocationSweepTest, ::testing::Range<uint64_t>(1, kShards + 1),
                         [](const auto& info) {
                             return "every" + std::to_string(kShards) + "thFrom" +
                                    std::to_string(info.param);
                         });

} // namespace
