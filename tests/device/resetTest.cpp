// The reset method waits until no other request holds an I/O reference before it rebuilds the
// instrument, and the other sessions stay invalid afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "asyncCall.h"
#include "moduleDevice.h"

namespace {

using nZQVELDS100::tStatus;
using zqheronk::methods::GuardKind;

constexpr int64_t kStaleSession = static_cast<int32_t>(0xBFFA9179u);

// Real time only as a bound on something that happens within microseconds.
template <typename Condition> bool eventually(Condition condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

class ResetTest : public ModuleDeviceTest {};

TEST_F(ResetTest, WaitsForAnIoReferenceInFlightThenInvalidatesTheOtherSessions)
{
    ASSERT_EQ(addDevice(), 0);
    nZQVELD000::tSession* resetter = open();
    nZQVELD000::tSession* other = open();

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> inside{false};
    tStatus held;
    AsyncCall holder([&] {
        guarded(device(), other, GuardKind::kIoReference, held, [&](tStatus&) {
            inside = true;
            released.wait();
        });
    });
    ASSERT_TRUE(eventually([&] { return inside.load(); }));

    tStatus resetStatus;
    AsyncCall resetting([&] {
        guarded(device(), resetter, GuardKind::kGuarded, resetStatus,
                [&](tStatus& s) { device().reset(nZQVELD000::tEventDescriptor{resetter}, s); });
    });
    ASSERT_TRUE(eventually([&] { return device().ioGate() == nZQVELD000::kIOGateClosed; }));
    // The other request still holds its reference: nothing has been rebuilt.
    EXPECT_EQ(device().resetCount(), 0u);
    EXPECT_FALSE(resetting.done());

    release.set_value();
    holder.join();
    resetting.join();
    EXPECT_EQ(held.code, 0);
    EXPECT_EQ(resetStatus.code, 0);
    EXPECT_EQ(device().resetCount(), 1u);
    EXPECT_EQ(device().ioGate(), nZQVELD000::kIOGateOpen);
    EXPECT_NE(device().primitives(), nullptr);

    tStatus stale;
    guarded(device(), other, GuardKind::kGuarded, stale, [](tStatus&) {});
    EXPECT_EQ(stale.code, kStaleSession);
    tStatus fresh;
    guarded(device(), resetter, GuardKind::kGuarded, fresh, [](tStatus&) {});
    EXPECT_EQ(fresh.code, 0);
}

// A removal that shuts the gate while a reset drains keeps it shut: the reset gives back only
// what it took, and nothing enters the device that the removal goes on to stop.
TEST_F(ResetTest, ARemovalDuringTheDrainKeepsTheGateShutAfterTheReset)
{
    ASSERT_EQ(addDevice(), 0);
    nZQVELD000::tSession* resetter = open();
    nZQVELD000::tSession* other = open();

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> inside{false};
    tStatus held;
    AsyncCall holder([&] {
        guarded(device(), other, GuardKind::kIoReference, held, [&](tStatus&) {
            inside = true;
            released.wait();
        });
    });
    ASSERT_TRUE(eventually([&] { return inside.load(); }));
    tStatus resetStatus;
    AsyncCall resetting([&] {
        guarded(device(), resetter, GuardKind::kGuarded, resetStatus,
                [&](tStatus& s) { device().reset(nZQVELD000::tEventDescriptor{resetter}, s); });
    });
    ASSERT_TRUE(eventually([&] { return device().ioGate() == nZQVELD000::kIOGateClosed; }));

    // The removal's first step: it shuts the gate, then waits for the operation mutex the reset
    // holds.
    size_t blocked = tokstub::blockedThreads();
    bool suspended = false;
    AsyncCall removal([&] {
        tStatus status;
        suspended = device().transitionPnPState(nZQVELD000::tEventDescriptor{nullptr},
                                                nZQVELD000::kPnPStateIOSuspended, 1, false, status);
    });
    ASSERT_TRUE(tokstub::waitForBlockedThreads(blocked + 1));

    release.set_value();
    holder.join();
    resetting.join();
    removal.join();
    EXPECT_EQ(resetStatus.code, 0);
    EXPECT_EQ(device().resetCount(), 1u);
    EXPECT_TRUE(suspended);
    EXPECT_EQ(device().ioGate(), nZQVELD000::kIOGateClosed);
    for (GuardKind kind : {GuardKind::kGuarded, GuardKind::kExclusive, GuardKind::kIoReference}) {
        tStatus status;
        bool ran = false;
        guarded(device(), resetter, kind, status, [&](tStatus&) { ran = true; });
        EXPECT_FALSE(ran);
        EXPECT_EQ(status.code, nZQVELD000::kStatusIODisabled);
    }
}

} // namespace
