// The test board with the simulated module under it, for tests that start from a clean stand-in.
#ifndef ZQ_TESTS_KIT_BOARDTEST_H
#define ZQ_TESTS_KIT_BOARDTEST_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../kitTestHelpers.h"
#include "fixture.h"
#include "testBoard.h"

// The kit's streaming parts over the simulated module, and the board resources over them.
class BoardTest : public TokTest {
protected:
    void SetUp() override
    {
        TokTest::SetUp();
        // Time passes only by what the driver does (sleeps, yields, clock reads), so waits and
        // time-outs do not depend on how busy the machine is.
        tokstub::clock::setFrozen(true);
        kit = std::make_unique<kittest::KitBoard>();
        ASSERT_TRUE(kit->ok());
        nZQVELDS100::tStatus built;
        resources = std::make_unique<TestBoardResources>(*kit, built);
        ASSERT_EQ(built.code, 0);
        bar().clearAccessLog();
    }
    void TearDown() override
    {
        resources.reset();
        if (kit) {
            EXPECT_EQ(engine().violations(), std::vector<std::string>()) << "configuration engine";
        }
        kit.reset();
        TokTest::TearDown();
    }

    sim::Module& module() { return kit->module(); }
    sim::Bar0& bar() { return kit->bar(); }
    sim::FpgaFabric& fabric() { return module().fpga(); }
    sim::ConfigurationEngine& engine() { return module().configuration(); }
    zqkfp::kernel::Fpga& fpga() { return resources->fpgaObject; }

    // Accesses of the log inside the FPGA window, as (write, offset in the window, value).
    struct WindowAccess {
        bool write;
        uint32_t offset;
        uint64_t value;
        bool operator==(const WindowAccess& other) const
        {
            return write == other.write && offset == other.offset && value == other.value;
        }
    };
    std::vector<WindowAccess> windowAccesses(int64_t only = -1)
    {
        std::vector<WindowAccess> result;
        for (const sim::Access& access : bar().accessLog()) {
            if (access.offset >= kFpgaWindowOffset &&
                (only < 0 || access.offset == kFpgaWindowOffset + static_cast<uint64_t>(only))) {
                result.push_back({access.write,
                                  static_cast<uint32_t>(access.offset - kFpgaWindowOffset),
                                  access.value});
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

    std::unique_ptr<kittest::KitBoard> kit;
    std::unique_ptr<TestBoardResources> resources;
};

#endif
