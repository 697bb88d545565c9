// The simulated module with its records switched off, as a long fuzzer run uses it: the device
// comes up and serves its methods as it does with them on, and no block keeps a record.
#include <gtest/gtest.h>

#include "moduleDevice.h"
#include "trace.h"

namespace {

using nZQVELDS100::tStatus;
using zqheronk::methods::GuardKind;

class TracingTest : public ModuleDeviceTest {
protected:
    void TearDown() override
    {
        sim::setTracing(true);
        ModuleDeviceTest::TearDown();
    }
    // What the device did that a client sees: the add, the personality's download, a reset
    // (primitives and every control rebuilt) and a guarded body.
    struct Seen {
        int32_t added = -1;
        uint64_t cycles = 0;
        bool primitives = false;
        int64_t reset = -1;
        int64_t guarded = -1;
    };
    Seen live()
    {
        Seen seen;
        seen.added = addDevice();
        seen.cycles = module_.configuration().configurationCycles();
        seen.primitives = device().primitives() != nullptr;
        nZQVELD000::tSession* session = open();
        seen.reset = resetCall(session);
        tStatus status;
        guarded(device(), session, GuardKind::kGuarded, status, [](tStatus&) {});
        seen.guarded = status.code;
        return seen;
    }
    // The reset method's body under the guard it runs under.
    int64_t resetCall(nZQVELD000::tSession* session)
    {
        tStatus status;
        guarded(device(), session, GuardKind::kGuarded, status,
                [&](tStatus& s) { device().reset(nZQVELD000::tEventDescriptor{session}, s); });
        return status.code;
    }
    size_t records()
    {
        return module_.bar0().accessLog().size() + module_.board().chips.bus().log().size() +
               module_.registerPort().instructions().size() +
               module_.board().flash.commands().size() + module_.eeprom().transactions().size() +
               module_.config().writes().size();
    }
};

TEST_F(TracingTest, WithoutRecordsTheDeviceComesUpAndServesAsWithThem)
{
    sim::setTracing(false);
    Seen off = live();
    EXPECT_EQ(off.added, 0);
    EXPECT_EQ(off.cycles, 1u);
    EXPECT_TRUE(off.primitives);
    EXPECT_EQ(off.reset, 0);
    EXPECT_EQ(off.guarded, 0);
    EXPECT_EQ(records(), 0u);

    // Switched on again, the same module records what the driver does next.
    sim::setTracing(true);
    EXPECT_EQ(resetCall(open()), 0);
    EXPECT_GT(module_.bar0().accessLog().size(), 0u);
    EXPECT_GT(module_.registerPort().instructions().size(), 0u);
}

} // namespace
