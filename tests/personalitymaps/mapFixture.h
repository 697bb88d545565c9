// The full simulated personality discovered through the register port, with a register accessor
// for any of its components, as the personality's controls build them.
#ifndef ZQ_TESTS_PERSONALITYMAPS_MAPFIXTURE_H
#define ZQ_TESTS_PERSONALITYMAPS_MAPFIXTURE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "heronRegMaps/mechanism/dynamicAccessInterface.h"
#include "portFixture.h"
#include "zqkbo/RegisterAccessor.h"
#include "zqkbo/SubsystemMap.h"

using tRegMap = bex::DynamicAccessInterfaceBase<nZQVELDS100::tStatus>;

// One register access of a component: read or write, its index, the data moved.
struct Touch {
    bool read;
    uint64_t index;
    uint64_t data;
    bool operator==(const Touch& other) const
    {
        return read == other.read && index == other.index && data == other.data;
    }
};

inline void PrintTo(const Touch& t, std::ostream* out)
{
    *out << (t.read ? "R" : "W") << t.index << "=0x" << std::hex << t.data;
}

class PersonalityMapTest : public PortTest {
protected:
    void SetUp() override
    {
        PortTest::SetUp();
        nZQVELDS100::tStatus status;
        directory = std::make_unique<zqkbo::SubsystemMap>(port(), status);
        ASSERT_EQ(status.code, 0);
        block().clearInstructions();
    }
    void TearDown() override
    {
        accessors.clear();
        directory.reset();
        PortTest::TearDown();
    }

    // The personality downloaded again with one node of the full profile changed, and discovered.
    void reloadWith(uint16_t uid, const std::function<void(sim::image::ProfileNode&)>& change)
    {
        accessors.clear();
        directory.reset();
        port_.reset();
        sim::image::Profile profile = sim::profiles::full();
        change(*sim::profiles::find(profile, uid));
        load(profile);
        nZQVELDS100::tStatus status;
        directory = std::make_unique<zqkbo::SubsystemMap>(port(), status);
        ASSERT_EQ(status.code, 0);
        block().clearInstructions();
    }

    // The nth context (in the directory's order) with that UID and instance.
    zqkbo::ContextInterface* contextOf(uint16_t uid, uint8_t instance = 0, unsigned nth = 0)
    {
        nZQVELDS100::tStatus status;
        for (uint32_t i = 0; i < directory->size(); ++i) {
            zqkbo::ContextInterface* context = directory->getContext(i, status);
            uint64_t info = context->getInfo(status);
            if ((info & 0xFFFF) == uid && ((info >> 16) & 0xFF) == instance && nth-- == 0) {
                return context;
            }
        }
        ADD_FAILURE() << "no component " << uid << " instance " << int(instance);
        return nullptr;
    }
    // An accessor with acknowledge on, as every control makes them.
    zqkbo::RegisterAccessor* accessorOf(uint16_t uid, uint8_t instance = 0, unsigned nth = 0)
    {
        accessors.push_back(std::make_unique<zqkbo::RegisterAccessor>(
            &port(), contextOf(uid, instance, nth), true));
        return accessors.back().get();
    }

    // The simulated component (the first with that UID and instance).
    sim::Component& component(uint16_t uid, uint8_t instance = 0)
    {
        return *block().subsystems().component(uid, instance);
    }

    // The component's register accesses since the log was cleared.
    std::vector<Touch> touches(zqkbo::ContextInterface* context)
    {
        nZQVELDS100::tStatus status;
        uint64_t base = 0;
        context->getSubsystemAndOffset(nullptr, &base, status);
        std::vector<Touch> result;
        for (const auto& instruction : block().instructions()) {
            if (instruction.address >= base && instruction.address - base < 0x1000) {
                result.push_back({instruction.read, instruction.address - base,
                                  instruction.read ? instruction.response : instruction.data});
            }
        }
        return result;
    }
    static std::vector<uint64_t> indices(const std::vector<Touch>& list, bool reads)
    {
        std::vector<uint64_t> result;
        for (const Touch& touch : list) {
            if (touch.read == reads) {
                result.push_back(touch.index);
            }
        }
        return result;
    }

    std::unique_ptr<zqkbo::SubsystemMap> directory;
    std::vector<std::unique_ptr<zqkbo::RegisterAccessor>> accessors;
};

#endif
