// A small device over the device core: counts its hooks, can fail its start, and makes plain
// sessions; the bus operations a PCI device would provide are empty.
#ifndef ZQ_TESTS_TESTDEVICE_H
#define ZQ_TESTS_TESTDEVICE_H

#include <atomic>
#include <functional>

#include "zqveld/quarks/deviceCore.h"
#include "zqveld/quarks/deviceInterface.h"
#include "zqveld/quarks/memory.h"

// The device core's hooks are answered here from plain fields, so a test can steer a device and
// see what the core did with it. The test sets the input fields first, lets the core call the
// overrides, then reads the counters and the values captured at stop. Sessions are made and
// deleted here unless sessionsSupported is false, when the core's own createSession decides. The
// counters are atomic, so they can be read while another thread runs the hooks.
class TestInterface : public nZQVELD000::tDeviceInterface {
public:
    using tDeviceInterface::tDeviceInterface;
    uint64_t decodeIOControl(const nZQVELD000::tEventDescriptor&, uint32_t, uint64_t, uint32_t,
                             uint64_t, uint32_t, nZQVELDS100::tStatus&) override
    {
        return 0;
    }
};

class TestDevice : public nZQVELD000::tDevice {
public:
    explicit TestDevice(nZQVELDS100::tStatus& status) : tDevice(status) {}

    // ---- What the test controls -------------------------------------------------------------
    int64_t startFailure = 0;      // recorded by onStart when not 0
    bool sessionsSupported = true; // false: the core's default createSession
    nZQVELD000::tProperty** deviceProperties = nullptr;
    nZQVELD000::tProperty** busProperties = nullptr;
    nZQVELD000::tDeviceInterface** interfaces = nullptr;
    std::function<void()> duringStop; // runs inside onStop

    // ---- What the test observes -------------------------------------------------------------
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> sessionsDestroyed{0};
    // All ones until onStop has run, so a captured count of 0 can be told from a stop that has not
    // happened.
    std::atomic<uint32_t> referencesAtStop{0xFFFFFFFFu};
    std::atomic<uint32_t> gateAtStop{0xFFFFFFFFu};

    void openGate() { resumeIO(nZQVELD000::tEventDescriptor{nullptr}); }
    void suspendGate() { suspendIO(nZQVELD000::tEventDescriptor{nullptr}, 2, false); }

    void onStart(const nZQVELD000::tEventDescriptor&, nZQVELDS100::tStatus& status) override
    {
        ++starts;
        if (startFailure != 0) {
            // The start was counted above first, so a failed one shows in starts too.
            ZQ_SET_CODE(status, startFailure);
        }
    }
    void onStop(const nZQVELD000::tEventDescriptor&) override
    {
        ++stops;
        // Both values are captured before duringStop runs, so nothing it does can change what the
        // test reads.
        referencesAtStop.store(ioReferenceCount());
        gateAtStop.store(ioGate());
        if (duringStop) {
            duringStop();
        }
    }
    nZQVELD000::tSession* createSession(const nZQVELD000::tEventDescriptor& descriptor,
                                        nZQVELD000::tDeviceInterface* deviceInterface,
                                        nZQVELDS100::tStatus& status) override
    {
        if (!sessionsSupported) {
            return tDevice::createSession(descriptor, deviceInterface, status);
        }
        auto* session = new (status, 1) nZQVELD000::tSession(deviceInterface, status);
        // The constructor reports failure through status and leaves a built object behind; it is
        // deleted so the caller gets null with the failed status.
        if (session != nullptr && status.isFatal()) {
            delete session;
            session = nullptr;
        }
        return session;
    }
    void destroySession(const nZQVELD000::tEventDescriptor&, nZQVELD000::tSession* session) override
    {
        ++sessionsDestroyed;
        delete session;
    }
    nZQVELD000::tDeviceInterface** getDeviceInterfaces() override { return interfaces; }
    nZQVELD000::tProperty** getDeviceProperties(nZQVELDS100::tStatus&) override
    {
        return deviceProperties;
    }
    void initializeBusInfo(nZQVELDS100::tStatus&) override {}
    void releaseBusInfo() override {}
    void buildBusProperties() override {}
    nZQVELD000::tProperty** getBusProperties() override { return busProperties; }
};

#endif
