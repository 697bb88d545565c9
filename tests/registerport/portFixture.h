// The register port's block of the simulated personality over BAR 0, reached through TOK's
// memory path, with the personality's profile loaded the way a download loads it.
#ifndef ZQ_TESTS_REGISTERPORT_PORTFIXTURE_H
#define ZQ_TESTS_REGISTERPORT_PORTFIXTURE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bar/bar0.h"
#include "fixture.h"
#include "fpga/fpgaFabric.h"
#include "personality/profiles.h"
#include "zqregport/RegisterPort.h"

// Runs tests against a simulated register-port block placed inside a simulated BAR. SetUp attaches
// the BAR as an I/O region and loads a full profile. Each test then adjusts the block and calls
// port() for the port under test. Traffic goes from the port through the accessor into the BAR,
// whose access log is narrowed to this block by accesses() and its filters. TearDown fails the
// test if the block recorded a protocol violation.
class PortTest : public TokTest {
protected:
    static constexpr uint64_t kBlock = sim::RegisterPortBlock::kOffset;
    static constexpr int32_t kTimeoutMs = 1000;

    void SetUp() override
    {
        TokTest::SetUp();
        tokstub::clock::setFrozen(true);
        tokstub::attachIoRegion(bar.base(), bar.size(), &bar);
        load(sim::profiles::full());
    }
    void TearDown() override
    {
        // The port is destroyed while the region is still attached and before the violations are
        // read, so anything its destructor does stays mapped and checked.
        port_.reset();
        EXPECT_EQ(block().violations(), std::vector<std::string>()) << "register-port protocol";
        tokstub::detachIoRegion(bar.base());
        TokTest::TearDown();
    }

    // The FPGA programmed with a personality that carries this profile (or no register port).
    void load(const std::optional<sim::image::Profile>& profile)
    {
        sim::image::Personality personality;
        personality.profile = profile;
        fabric.load(personality);
        // Drops whatever loading put in the log, so a test sees only later traffic.
        bar.clearAccessLog();
    }

    sim::RegisterPortBlock& block() { return fabric.registerPort(); }

    // A port built over the block; the log starts after its construction.
    zqregport::RegisterPort& port()
    {
        // Built on first use, because construction resets the block: a test must configure
        // capacity and the like before its first call. Later calls return the same port and leave
        // the log alone.
        if (!port_) {
            nZQVELDS100::tStatus status;
            port_ = std::make_unique<zqregport::RegisterPort>(accessor, status);
            EXPECT_EQ(status.code, 0) << "port construction";
            bar.clearAccessLog();
            block().clearInstructions();
        }
        return *port_;
    }

    // Accesses of the block's registers, as (write, register, value).
    struct PortAccess {
        bool write;
        uint32_t reg;
        uint32_t value;
        bool operator==(const PortAccess& other) const
        {
            return write == other.write && reg == other.reg && value == other.value;
        }
    };
    std::vector<PortAccess> accesses()
    {
        std::vector<PortAccess> result;
        for (const sim::Access& access : bar.accessLog()) {
            if (access.offset >= kBlock && access.offset < kBlock + sim::RegisterPortBlock::kSize) {
                // Offsets become relative to the block, so an access at kBlock + 0x1C is reported
                // as register 0x1C.
                result.push_back({access.write, static_cast<uint32_t>(access.offset - kBlock),
                                  static_cast<uint32_t>(access.value)});
            }
        }
        return result;
    }
    std::vector<PortAccess> writes()
    {
        std::vector<PortAccess> result;
        for (const PortAccess& access : accesses()) {
            if (access.write) {
                result.push_back(access);
            }
        }
        return result;
    }
    size_t readsOf(uint32_t reg)
    {
        size_t count = 0;
        for (const PortAccess& access : accesses()) {
            count += !access.write && access.reg == reg ? 1 : 0;
        }
        return count;
    }

    // Declaration order matters: later members take references or addresses from earlier ones, and
    // port_, declared last, is destroyed first.
    sim::Bar0 bar;
    sim::BusInterfaceChip chip{bar};
    sim::BoardFpga board{bar};
    sim::FpgaFabric fabric{bar, chip, board};
    zqregport::PCIRegisterAccessor accessor{reinterpret_cast<uint64_t>(bar.base()) + kBlock,
                                            sim::RegisterPortBlock::kSize};
    std::unique_ptr<zqregport::RegisterPort> port_;
};

#endif
