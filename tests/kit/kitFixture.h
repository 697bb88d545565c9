// The simulated module's BAR 0 with its configuration engine and FPGA, and the kit's two windows
// over it (reached as a kernel mapping, without the PCI function).
#ifndef ZQ_TESTS_KIT_FIXTURE_H
#define ZQ_TESTS_KIT_FIXTURE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "atomickfpddk/kernel/ioaccessor/IoAccessorMappedLittleEndian.h"
#include "bar/bar0.h"
#include "fixture.h"
#include "fpga/configurationEngine.h"
#include "fpga/fpgaFabric.h"
#include "fpga/fpgaImage.h"
#include "kitTestHelpers.h"
#include "module.h"

class KitTest : public TokTest {
protected:
    static constexpr uint64_t kPhysical = 0xF7000000;
    static constexpr uint32_t kFpgaOffset = 0x80000;
    static constexpr uint32_t kFpgaSize = 0x80000;

    void SetUp() override
    {
        TokTest::SetUp();
        // Register accesses through the mapped address are routed to the simulated BAR from here
        // on, so a test may use the windows only after this.
        tokstub::attachIoRegion(bar.base(), bar.size(), &bar);
    }
    void TearDown() override
    {
        tokstub::detachIoRegion(bar.base());
        // Checked after every test, so any test that drives the configuration engine also fails on
        // a protocol violation, without asserting it itself.
        EXPECT_EQ(engine.violations(), std::vector<std::string>())
            << "the driver broke the protocol";
        TokTest::TearDown();
    }

    uint64_t kernelAddress() { return reinterpret_cast<uintptr_t>(bar.base()); }

    // Register accesses of the log, optionally only those at one offset.
    std::vector<sim::Access> accesses(bool write, int64_t offset = -1) const
    {
        std::vector<sim::Access> result;
        // The log holds offsets from the start of BAR 0, not from a window. A negative offset
        // turns the filter off.
        for (const sim::Access& access : bar.accessLog()) {
            if (access.write == write &&
                (offset < 0 || access.offset == static_cast<uint64_t>(offset))) {
                result.push_back(access);
            }
        }
        return result;
    }

    static std::vector<std::string> messages() { return kittest::debugMessages(); }
    static sim::image::Personality personality(uint32_t id, uint32_t s0, uint32_t s1, uint32_t s2,
                                               uint32_t s3)
    {
        return kittest::testPersonality(id, s0, s1, s2, s3);
    }

    // The order of these members matters. The references are bound into the module, and both
    // accessors are built from bar, directly and through kernelAddress(), so they must come after
    // it.
    sim::Module module;
    sim::Bar0& bar = module.bar0();
    sim::FpgaFabric& fabric = module.fpga();
    sim::ConfigurationEngine& engine = module.configuration();
    zqkfp::IoAccessorMappedLittleEndian bridge{bar.size(), kPhysical, kernelAddress(), false};
    // Starts 0x80000 into the BAR and is 0x80000 long. Offset 0x20 in this window therefore
    // appears in the access log as 0x80020.
    zqkfp::IoAccessorMappedLittleEndian fpgaWindow{kFpgaSize, kPhysical + kFpgaOffset,
                                                   kernelAddress() + kFpgaOffset, true};
};

#endif
