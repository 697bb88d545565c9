// What a guard of the device is built with, taken from the device itself, and the shutdown
// interface's two reserved operations.
#include <gtest/gtest.h>

#include "asyncCall.h"
#include "moduleDevice.h"
#include "source/zqheronk/HeronAutoIoGate.h"

namespace {

using nZQVELDS100::tStatus;
using zqheronk::HeronAutoIoGate;
using zqheronk::methods::GuardKind;

// The inner cast to int32_t comes first, so a code with bit 31 set widens to a negative number,
// the form in which a status code is compared here.
constexpr int64_t kReservedElsewhere = static_cast<int32_t>(HeronAutoIoGate::kReservedElsewhere);

class GuardLocksTest : public ModuleDeviceTest {
protected:
    // The set refers to the caller's own status, checked by address, so a refusal by the gate's
    // constructor shows up in the caller's variable. Declare that status before the gate, so that
    // it outlives it.
    std::unique_ptr<HeronAutoIoGate> gateFromLocks(nZQVELD000::tSession* session, bool exclusive,
                                                   tStatus& status)
    {
        zqheronk::HeronDevice::GuardLocks locks = device().getGuardLocks(status);
        EXPECT_EQ(&locks.status, &status);
        return std::make_unique<HeronAutoIoGate>(device(), session, exclusive, locks.status,
                                                 locks.operationMutex, locks.reservationMutex,
                                                 locks.reservation);
    }
};

// A guard built from the set refuses what the device's own guard refuses and holds what it
// holds: the reservation another session took, and mutex A against a guarded method.
TEST_F(GuardLocksTest, AGuardBuiltFromTheSetIsTheDevicesGuard)
{
    ASSERT_EQ(addDevice(), 0);
    nZQVELD000::tSession* holder = open();
    nZQVELD000::tSession* other = open();
    tStatus reserved;
    // The reservation outlasts this guarded call, which is why the other session is refused below.
    guarded(device(), holder, GuardKind::kExclusive, reserved,
            [&](tStatus& s) { device().reserveHardware(nZQVELD000::tEventDescriptor{holder}, s); });
    ASSERT_EQ(reserved.code, 0);
    {
        // The refused gate ends with this block, before the holder's gate is built.
        tStatus status;
        auto gate = gateFromLocks(other, true, status);
        EXPECT_EQ(status.code, kReservedElsewhere);
    }

    tStatus status;
    auto gate = gateFromLocks(holder, false, status);
    ASSERT_EQ(status.code, 0);
    // The one reference is the holder's: the refused gate left none behind.
    EXPECT_EQ(device().ioReferenceCount(), 1u);
    // Counted before the thread starts, so that one more blocked thread means the guarded call has
    // reached its wait.
    size_t blocked = tokstub::blockedThreads();
    bool ran = false;
    AsyncCall waiting([&] {
        tStatus s;
        guarded(device(), other, GuardKind::kGuarded, s, [&](tStatus&) { ran = true; });
    });
    ASSERT_TRUE(tokstub::waitForBlockedThreads(blocked + 1));
    EXPECT_FALSE(ran);
    // Destroying the gate frees the waiting call. It must come before the join, which would
    // otherwise never return.
    gate.reset();
    waiting.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(device().ioReferenceCount(), 0u);
}

TEST_F(GuardLocksTest, TheReservedShutdownOperationsAreNotSupported)
{
    ASSERT_EQ(addDevice(), 0);
    zqheronk::IShutdownHandler& handler = device();
    using Operation = void (zqheronk::IShutdownHandler::*)(tStatus&);
    for (Operation operation : {&zqheronk::IShutdownHandler::reservedShutdownOperation1,
                                &zqheronk::IShutdownHandler::reservedShutdownOperation2}) {
        tStatus status;
        (handler.*operation)(status);
        EXPECT_EQ(status.code, nZQVELD000::kStatusNotSupported);
        // A status that already holds an error goes through the same operation, which must not
        // replace it with its own code.
        tStatus failed;
        failed.code = nZQVELD000::kStatusInvalidArgument;
        (handler.*operation)(failed);
        EXPECT_EQ(failed.code, nZQVELD000::kStatusInvalidArgument) << "the first error stays";
    }
    // Neither operation counts as a fault: the device keeps no sticky cause.
    EXPECT_EQ(device().stickyCode(), 0);
}

} // namespace
