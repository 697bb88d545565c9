// Removal of a module never waits for ever: a request blocked without a time-out in an FPGA
// interrupt wait, holding the operation mutex, is ended before the removal takes that mutex.
#include <gtest/gtest.h>

#include "asyncCall.h"
#include "description.h"
#include "moduleDevice.h"

namespace {

using nZQVELDS100::tStatus;
using zqheronk::methods::GuardKind;

class RemovalTest : public ModuleDeviceTest {};

TEST_F(RemovalTest, EndsASessionWaitingForeverForAnFpgaInterrupt)
{
    module_.interruptLine().setAutomatic(true);
    ASSERT_EQ(addDevice(), 0);
    nZQVELD000::tSession* session = open();
    zqkfp::Session& kit = heron(session).kitSession();

    // The session takes the personality the device downloaded, with its interrupts. The FPGA
    // already runs it: the bitfile is never read.
    UserDescription description(describedHeader(*module_.fpga().personality()), {},
                                std::vector<uint8_t>(64, 0));
    tStatus status;
    uint8_t downloaded = 1;
    description.configure(kit, downloaded, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(downloaded, 0);
    kit.irqNodeReserve(status);
    ASSERT_EQ(status.code, 0);

    size_t blocked = tokstub::blockedThreads();
    tStatus waited;
    uint32_t fired = 0;
    AsyncCall waiter([&] {
        guarded(device(), session, GuardKind::kGuarded, waited, [&](tStatus& s) {
            uint8_t timedOut = 1;
            fired = kit.waitOnIrqs(0x1, 0xFFFFFFFF, timedOut, s);
        });
    });
    ASSERT_TRUE(tokstub::waitForBlockedThreads(blocked + 1));

    nZQVELD000::driverRemoveDevice(reinterpret_cast<void*>(context_));
    waiter.join();
    EXPECT_EQ(waited.code, zqheronk::HeronDevice::kFpgaGoneCode);
    EXPECT_EQ(fired, 0xFFFFFFFFu);
    EXPECT_EQ(device().boardResources(), nullptr);
    EXPECT_EQ(device().bar0(), nullptr);
    EXPECT_FALSE(device().routingBound());
}

} // namespace
