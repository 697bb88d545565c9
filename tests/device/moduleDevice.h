// A module added through the add callback of the driver's sources (the host library, so the test
// reaches the device object behind the context word), files opened on its interface through the
// file callbacks, and removal and deletion through the device callbacks.
#ifndef ZQ_TESTS_DEVICE_MODULE_DEVICE_H
#define ZQ_TESTS_DEVICE_MODULE_DEVICE_H

#include <gtest/gtest.h>

#include <cstdint>

#include "fixture.h"
#include "module.h"
#include "source/zqheronk/HeronDevice.h"
#include "source/zqheronk/HeronSession.h"
#include "tokstub.h"
#include "zqveld/quarks/driverCallbacks.h"

class ModuleDeviceTest : public TokTest {
protected:
    static constexpr uint64_t kDeviceHandle = 0xDE0290;

    void TearDown() override
    {
        for (void* session : sessions_) {
            nZQVELD000::driverClose(session);
        }
        removeDevice();
        if (module_.attached()) {
            module_.detach();
        }
        TokTest::TearDown();
    }

    int32_t addDevice()
    {
        if (!module_.attached()) {
            module_.attach();
        }
        nZQTOK_tPCIRecord record = module_.pciRecord();
        context_ = kDeviceHandle;
        return zqheronk::deviceAdd(&record, 0, &context_);
    }
    zqheronk::HeronDevice& device()
    {
        return *static_cast<zqheronk::HeronDevice*>(
            reinterpret_cast<nZQVELD000::tDevice*>(context_));
    }
    // A session opened on the device's interface, closed at the end unless closed before.
    nZQVELD000::tSession* open()
    {
        void* context = device().getDeviceInterfaces()[0];
        EXPECT_EQ(nZQVELD000::driverOpen(0, &context), 0);
        sessions_.push_back(context);
        return static_cast<nZQVELD000::tSession*>(context);
    }
    void close(nZQVELD000::tSession* session)
    {
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
            if (*it == session) {
                sessions_.erase(it);
                break;
            }
        }
        nZQVELD000::driverClose(session);
    }
    static zqheronk::HeronSession& heron(nZQVELD000::tSession* session)
    {
        return *static_cast<zqheronk::HeronSession*>(session);
    }
    void removeDevice()
    {
        if (context_ != 0) {
            nZQVELD000::driverRemoveDevice(reinterpret_cast<void*>(context_));
            nZQVELD000::driverDeleteDevice(reinterpret_cast<void*>(context_));
            context_ = 0;
        }
    }

    sim::Module module_;
    uint64_t context_ = 0;
    std::vector<void*> sessions_;
};

// A body run under the device's guard of the given kind, as the method interface runs one.
template <typename Body>
void guarded(zqheronk::HeronDevice& device, nZQVELD000::tSession* session,
             zqheronk::methods::GuardKind kind, nZQVELDS100::tStatus& status, Body body)
{
    struct Call : zqheronk::tMethodGuard::tGuardedCall {
        explicit Call(Body& run) : run_(run) {}
        void run(nZQVELDS100::tStatus& status) override { run_(status); }
        Body& run_;
    } call(body);
    device.guard(nZQVELD000::tEventDescriptor{session}, kind, status, call);
}

#endif
