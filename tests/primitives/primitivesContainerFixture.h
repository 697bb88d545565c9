// The primitives container over one whole simulated module (BAR 0 reached through TOK's memory
// path, the clock frozen), built the way the device builds it at start.
#ifndef ZQ_TESTS_PRIMITIVESCONTAINERFIXTURE_H
#define ZQ_TESTS_PRIMITIVESCONTAINERFIXTURE_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "fixture.h"
#include "module.h"
#include "primitivesFixture.h"
#include "source/zqheronk/heronPrimitives/HeronPrimitives.h"
#include "source/zqheronk/heronPrimitives/SettlingTimer.h"
#include "tokstub.h"

namespace primtest {

// One access a sequence expects: read or write, BAR 0 offset, and for writes the value under a
// mask (mask 0: any value).
struct Expected {
    bool write;
    uint64_t offset;
    uint32_t value;
    uint32_t mask;
};

inline Expected read(uint64_t offset)
{
    return {false, offset, 0, 0};
}
inline Expected write(uint64_t offset, uint32_t value)
{
    return {true, offset, value, 0xFFFFFFFF};
}
// The start of one chip-bus transfer on the chip select.
inline Expected transferTo(unsigned chipSelect)
{
    return {true, kCpldWindow + 0x20C, (chipSelect << 28) | 1, 0xF0000001};
}

inline std::ostream& operator<<(std::ostream& out, const Expected& step)
{
    return out << (step.write ? "W 0x" : "R 0x") << std::hex << step.offset << " = 0x" << step.value
               << "/0x" << step.mask << std::dec;
}

class PrimitivesContainerTest : public TokTest {
protected:
    explicit PrimitivesContainerTest(sim::Model model = sim::Model::k7Z11)
        : modelOf_(model), module(model)
    {
    }

    void SetUp() override
    {
        TokTest::SetUp();
        tokstub::clock::setFrozen(true);
        tokstub::attachIoRegion(module.bar0().base(), module.bar0().size(), &module.bar0());
        clearLogs();
    }
    void TearDown() override
    {
        primitives.reset();
        tokstub::detachIoRegion(module.bar0().base());
        TokTest::TearDown();
    }

    // Builds the container (the device's start) with the model's subsystem ID unless given.
    nZQVELDS100::tStatusLong build(uint32_t subsystemId = 0)
    {
        if (subsystemId == 0) {
            subsystemId = static_cast<uint32_t>(model());
        }
        nZQVELDS100::tStatusLong status;
        primitives = std::make_unique<zqheronk::HeronPrimitives>(bar0, &wholeBar, &fpgaWindow,
                                                                 subsystemId, &timer, status);
        return status;
    }
    sim::Model model() const { return modelOf_; }

    void clearLogs()
    {
        module.bar0().clearAccessLog();
        module.board().chips.bus().clearLog();
    }
    // The position after the last access matched, or -1 with the first step that was missing.
    ::testing::AssertionResult inOrder(const std::vector<Expected>& steps)
    {
        const auto& log = module.bar0().accessLog();
        size_t at = 0;
        for (size_t i = 0; i < steps.size(); ++i) {
            const Expected& step = steps[i];
            while (
                at < log.size() &&
                !(log[at].write == step.write && log[at].offset == step.offset &&
                  (static_cast<uint32_t>(log[at].value) & step.mask) == (step.value & step.mask))) {
                ++at;
            }
            if (at == log.size()) {
                return ::testing::AssertionFailure()
                       << "step " << i << " (" << step << ") not found in order";
            }
            ++at;
        }
        return ::testing::AssertionSuccess();
    }
    std::vector<sim::Access> writesIn(uint64_t from, uint64_t length)
    {
        std::vector<sim::Access> result;
        for (const sim::Access& access : module.bar0().accessLog()) {
            if (access.write && access.offset >= from && access.offset - from < length) {
                result.push_back(access);
            }
        }
        return result;
    }
    size_t writeCount() { return writesIn(0, UINT64_MAX).size(); }

    sim::Model modelOf_ = sim::Model::k7Z11;
    sim::Module module;
    uint64_t bar0 = reinterpret_cast<uint64_t>(module.bar0().base());
    zqkfp::MappedAddress wholeBar{bar0, module.bar0().size()};
    zqkfp::MappedAddress fpgaWindow{bar0 + kFpgaBlock, 0x80000};
    zqheronk::SettlingTimer timer;
    std::unique_ptr<zqheronk::HeronPrimitives> primitives;
};

} // namespace primtest

#endif
