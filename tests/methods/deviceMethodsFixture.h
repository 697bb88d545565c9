// A module brought up on the simulated module through the product object, and the sessions a
// client opens on its device file: every method is called as user space calls it, an ioctl with
// the 32-byte header and the two records in user memory.
#ifndef ZQ_TESTS_METHODS_DEVICE_METHODS_FIXTURE_H
#define ZQ_TESTS_METHODS_DEVICE_METHODS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "deviceFile.h"
#include "fixture.h"
#include "module.h"
#include "objects/codegen/zqheronk/heronMethods.h"
#include "objects/codegen/zqheronk/heronMethodsTable.h"
#include "personality/profiles.h"
#include "tokstub.h"

namespace methodtest {

namespace methods = zqheronk::methods;

using zqclient::findMethod;
using zqclient::kUntouchedResult;
using zqclient::Reply;
using Session = zqclient::DeviceFile;

// A method with its typed records, which the framing must accept.
template <typename tOutput, typename tInput>
tOutput call(Session& session, uint32_t code, const tInput& input)
{
    const methods::MethodInfo* method = findMethod(code);
    EXPECT_NE(method, nullptr);
    EXPECT_EQ(sizeof(tInput), method->inputSize) << method->name;
    EXPECT_EQ(sizeof(tOutput), method->outputSize) << method->name;
    int32_t tokCode = -1;
    tOutput output = session.call<tOutput>(code, input, &tokCode);
    EXPECT_EQ(tokCode, 0) << method->name;
    return output;
}

// A method whose input holds only the caller's status (0); its output status.
template <typename tOutput> tOutput call(Session& session, uint32_t code)
{
    int32_t status = 0;
    return call<tOutput>(session, code, status);
}

// The product object loaded, one module of the given model added and started.
class DeviceMethodsTest : public TokTest {
protected:
    void SetUp() override
    {
        TokTest::SetUp();
        tokstub::setEffectiveUserID(0);
        ASSERT_EQ(driver_.load(), 0);
    }

    void TearDown() override
    {
        restoreTraceLevel();
        sessions_.clear();
        if (context_ != 0) {
            driver_.removeDevice(context_);
            driver_.deleteDevice(context_);
            context_ = 0;
        }
        driver_.unload();
        if (module_.attached()) {
            module_.detach();
        }
        TokTest::TearDown();
    }

    // A table sweep runs setTraceLevel with level 0; the object's threshold outlives the test.
    void restoreTraceLevel()
    {
        if (interface_ == 0) {
            return;
        }
        Session session(driver_, interface_);
        methods::setTraceLevel_Input in{kDefaultTraceLevel, 0};
        call<methods::setTraceLevel_Output>(session, methods::kCode_setTraceLevel, in);
    }
    static constexpr uint32_t kDefaultTraceLevel = 8192;

    // Shape module_ before; the add must succeed.
    void bringUp()
    {
        module_.attach();
        ASSERT_EQ(driver_.addDevice(module_.pciRecord(), 0xDE0030, context_), 0);
        ASSERT_NE(context_, 0u);
        for (const tokstub::DeviceInterface& registered : tokstub::deviceInterfaces()) {
            interface_ = registered.handle;
        }
        ASSERT_NE(interface_, 0u);
    }

    // A new session on the device's file.
    Session& open()
    {
        sessions_.push_back(std::make_unique<Session>(driver_, interface_));
        EXPECT_EQ(sessions_.back()->openCode(), 0);
        return *sessions_.back();
    }

    // The module's personality serves the profile's subsystem tree from now on (the models'
    // stored bitstreams carry none); a reset of the device through the session builds the
    // personality's controls over it. Other sessions are stale afterwards.
    void servePersonality(Session& session,
                          const sim::image::Profile& profile = sim::profiles::full())
    {
        module_.registerPort().load(profile);
        ASSERT_EQ(call<methods::reset_Output>(session, methods::kCode_reset).status, 0);
    }

    // A new session whose reset gave the personality the full subsystem tree.
    Session& openWithPersonality()
    {
        Session& session = open();
        servePersonality(session);
        return session;
    }

    // Accesses (or only writes) of the personality's register port since the log was cleared.
    size_t registerPortAccesses(bool writesOnly = false)
    {
        size_t count = 0;
        for (const sim::Access& access : module_.bar0().accessLog()) {
            count += (access.write || !writesOnly) && access.offset >= kRegisterPort &&
                     access.offset < kRegisterPort + kRegisterPortSize;
        }
        return count;
    }
    static constexpr uint64_t kRegisterPort = 0x82000;
    static constexpr uint64_t kRegisterPortSize = 0x1000;

    // The personality's status word reports a fault from now on, so that a reset of the device
    // through the session leaves it without a personality object.
    void dropPersonality(Session& session)
    {
        module_.fpga().setStatusWords({1u << 6});
        ASSERT_EQ(call<methods::reset_Output>(session, methods::kCode_reset).status, 0);
    }

    // The two notifier ioctls on the session's file; their TOK codes.
    int32_t createNotifier(Session& session, uint32_t kind, uint16_t port)
    {
        tokstub::UserMemory record(16);
        const uint64_t context = 0xC0FFEE;
        const uint32_t portAndKind[2] = {port, kind};
        std::memcpy(record.data(), &context, 8);
        std::memcpy(record.data() + 8, portAndKind, 8);
        return driver_.ioctl(session.file(), kCreateNotifier, record.address());
    }
    int32_t destroyNotifier(Session& session, uint32_t kind)
    {
        return driver_.ioctl(session.file(), kDestroyNotifier, kind);
    }
    static constexpr uint32_t kCreateNotifier = 0x4010FF00;
    static constexpr uint32_t kDestroyNotifier = 0xFF01;
    static constexpr uint32_t kNotifierKind = 0x80000000;

    sim::Module module_;
    tokstub::Driver driver_;
    uint64_t context_ = 0;
    uint64_t interface_ = 0;
    std::vector<std::unique_ptr<Session>> sessions_;
};

// The same with the module added and started before the test.
class BroughtUpDeviceTest : public DeviceMethodsTest {
protected:
    void SetUp() override
    {
        DeviceMethodsTest::SetUp();
        bringUp();
    }
};

} // namespace methodtest

#endif
