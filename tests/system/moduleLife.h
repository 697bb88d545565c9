// One life of a simulated module on the product object, as TOK and a client live it: the driver
// loaded, the module added and brought up, a session that probes the personality's controls,
// resets the device and calls methods that allocate, then removal and unload. What each step
// answered is kept, so a life under a fault can be compared with a clean one.
#ifndef ZQ_TESTS_SYSTEM_MODULE_LIFE_H
#define ZQ_TESTS_SYSTEM_MODULE_LIFE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "deviceFile.h"
#include "fpga/fpgaImage.h"
#include "kfpDescription.h"
#include "module.h"
#include "objects/codegen/zqheronk/heronMethods.h"
#include "personality/profiles.h"
#include "tokstub.h"

namespace systemtest {

namespace methods = zqheronk::methods;

constexpr uint64_t kDeviceHandle = 0xDE0320;
// What one life of the module saw: every step's code, and how many allocations it asked for.
struct Life {
    std::vector<std::pair<std::string, int32_t>> codes;
    uint64_t allocations = 0;
    std::string outstanding;

    // A refused allocation is reported when the client saw any step end otherwise than in the
    // clean life.
    bool differsFrom(const Life& clean) const { return codes != clean.codes; }
    // The first step that ended otherwise than in the clean life (or that the clean life had
    // and this one never reached, with code 0), as "step=code"; "" when none did.
    std::string firstDifference(const Life& clean) const
    {
        for (size_t i = 0; i < clean.codes.size(); ++i) {
            if (i >= codes.size()) {
                return clean.codes[i].first + " never reached";
            }
            if (codes[i] != clean.codes[i]) {
                return codes[i].first + "=" + std::to_string(codes[i].second);
            }
        }
        return "";
    }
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
inline int32_t status(zqclient::DeviceFile& file, uint32_t code, const tInput& input)
{
    int32_t tokCode = 0;
    tOutput output = file.call<tOutput>(code, input, &tokCode);
    return tokCode != 0 ? tokCode : output.status;
}
template <typename tOutput> inline int32_t status(zqclient::DeviceFile& file, uint32_t code)
{
    int32_t input = 0;
    return status<tOutput>(file, code, input);
}

// Methods that need the personality's controls: each reports -52006 when its control is absent.
inline void probe(zqclient::DeviceFile& file, const std::string& when, Life& life)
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

// A word written through to the calibration flash: an erase, programs and their waits.
inline int32_t writeFlash(zqclient::DeviceFile& file)
{
    static const char kName[] = "calFlash";
    tokstub::UserMemory memory(64);
    std::memcpy(memory.data(), kName, sizeof(kName) - 1);
    const uint32_t word = 0x5AA5C33C;
    std::memcpy(memory.data() + 32, &word, sizeof(word));
    methods::deviceWindow_write_Input in{
        memory.address(), sizeof(kName) - 1, memory.address(32), 0x100, sizeof(word), 0, 0};
    return status<methods::deviceWindow_write_Output>(file, methods::kCode_deviceWindow_write, in);
}

// The client's own personality, with a reset register: downloaded by the configure, then reset.
inline sim::image::Personality clientPersonality()
{
    sim::image::Personality p;
    p.id = 0x52;
    const uint32_t signature[4] = {0x11FE0001, 0x11FE0002, 0x11FE0003, 0x11FE0004};
    std::copy(signature, signature + 4, p.signature);
    p.signatureOffset = 0x20;
    p.resetOffset = 0x14;
    p.controlOffset = 0x10;
    return p;
}

// The session's part of a life: a reset, methods that allocate, and the probes; then the
// calibration flash, and an FPGA session that downloads a personality of its own and resets it
// (beforeKfpReset runs between the two).
inline void serve(sim::Module& module, zqclient::DeviceFile& file, Life& life,
                  const std::function<void(sim::Module&)>& midway,
                  const std::function<void(sim::Module&)>& beforeKfpReset)
{
    probe(file, "@add", life);
    // The personality serves its full tree from now on (a fault switched on before the add
    // stays on); the reset rebuilds the primitives and every control over it.
    module.registerPort().load(sim::profiles::full());
    life.codes.emplace_back("reset", status<methods::reset_Output>(file, methods::kCode_reset));
    probe(file, "@reset", life);
    if (midway) {
        midway(module);
    }
    life.codes.emplace_back(
        "calibrateAdc", status<methods::calibrateAdc_Output>(file, methods::kCode_calibrateAdc));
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
    life.codes.emplace_back("flashWrite", writeFlash(file));

    const sim::image::Personality personality = clientPersonality();
    zqclient::KfpHeader header;
    std::copy(personality.signature, personality.signature + 4, header.signature);
    zqclient::KfpDescription description(header, {}, sim::image::build(personality, 4096));
    life.codes.emplace_back(
        "kfpConfigure",
        status<methods::zqkfp_configurePersonalityCommon_Output>(
            file, methods::kCode_zqkfp_configurePersonalityCommon, description.configureInput()));
    if (beforeKfpReset) {
        beforeKfpReset(module);
    }
    life.codes.emplace_back("kfpReset",
                            status<methods::zqkfp_reset_Output>(file, methods::kCode_zqkfp_reset));
    methods::zqkfp_releasePersonality_Input released{0, 1};
    life.codes.emplace_back(
        "kfpRelease",
        file.raw(methods::kCode_zqkfp_releasePersonality, &released, sizeof(released), 0).tokCode);
}

// One life of a module: shape switches faults on before the add, midway once the reset's probes
// ran, beforeKfpReset between the FPGA session's configure and its reset; the failAt-th allocation
// after the driver's load is refused (0: none).
inline Life live(uint64_t failAt, const std::function<void(sim::Module&)>& shape = {},
                 const std::function<void(sim::Module&)>& midway = {},
                 const std::function<void(sim::Module&)>& beforeKfpReset = {})
{
    Life life;
    tokstub::reset();
    tokstub::setEffectiveUserID(0);
    sim::Module module;
    if (shape) {
        shape(module);
    }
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
                serve(module, file, life, midway, beforeKfpReset);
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

} // namespace systemtest

#endif
