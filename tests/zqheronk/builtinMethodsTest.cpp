// The methods the dispatcher answers itself, through the ioctl callback of the host library: the
// debug print threshold and the two refused EEPROM debug methods.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "fixture.h"
#include "objects/codegen/zqheronk/heronInterface.h"
#include "testDevice.h"
#include "zqveld/quarks/debug.h"
#include "zqveld/quarks/driverCallbacks.h"
#include "zqveld/quarks/ioControl.h"

namespace {

namespace methods = zqheronk::methods;
using nZQVELDS100::tStatus;

class PassGuard : public zqheronk::tMethodGuard {
public:
    void guard(const nZQVELD000::tEventDescriptor&, methods::GuardKind, tStatus& status,
               tGuardedCall& call) override
    {
        call.run(status);
    }
};

// A session on the interface of a small device, with no bodies and a guard that only runs them.
struct Rig {
    tStatus status;
    TestDevice device{status};
    methods::tMethodBodies bodies;
    PassGuard guard;
    zqheronk::tInterfaceTemplate_heron interface {
        &device, bodies, guard
    };
    nZQVELD000::tSession session{&interface, status};
};

class BuiltinMethodsTest : public TokTest {
protected:
    void SetUp() override
    {
        TokTest::SetUp();
        rig_ = std::make_unique<Rig>();
    }

    void TearDown() override
    {
        rig_.reset();
        zqxdbg_setThreshold(kZqxdbgLevelThresholdAtLoad);
        TokTest::TearDown();
    }

    // Calls code with a record of inputSize bytes holding value at 0 and status at statusOffset;
    // answers the output record's status.
    int32_t call(uint32_t code, uint32_t inputSize, uint32_t value, int32_t statusOffset,
                 int32_t status)
    {
        tokstub::UserMemory input(inputSize);
        tokstub::UserMemory output(4);
        tokstub::UserMemory header(sizeof(nZQVELD000::tIOControlHeader));
        std::memcpy(input.data(), &value, sizeof(value));
        std::memcpy(input.data() + statusOffset, &status, sizeof(status));
        nZQVELD000::tIOControlHeader fields{input.address(), output.address(), inputSize, 4, 0, 0};
        std::memcpy(header.data(), &fields, sizeof(fields));
        EXPECT_EQ(nZQVELD000::driverIOControl(&rig_->session, code, header.address()), 0);
        int32_t result;
        std::memcpy(&result, output.data(), sizeof(result));
        return result;
    }

    std::unique_ptr<Rig> rig_;
};

// The level becomes the threshold whatever the caller's status holds, and the status comes back.
TEST_F(BuiltinMethodsTest, SetTraceLevelStoresTheLevelAndEchoesTheStatus)
{
    struct Case {
        int32_t status;
        uint32_t level;
    };
    for (const Case& c : {Case{0, 20000}, Case{-5, 1}, Case{7, 4096}, Case{0, 0xFFFFFFFF}}) {
        SCOPED_TRACE(testing::Message() << "status " << c.status << " level " << c.level);
        EXPECT_EQ(call(methods::kCode_setTraceLevel, 8, c.level, 4, c.status), c.status);
        EXPECT_EQ(zqxdbg_getThreshold(), int32_t(c.level));
    }
}

// The EEPROM debug methods answer -52002 on a status that starts as the caller's: an error stays,
// anything else becomes -52002.
TEST_F(BuiltinMethodsTest, DebugEepromMethodsAreRefused)
{
    for (uint32_t code : {methods::kCode_debugReadEeprom, methods::kCode_debugWriteEeprom}) {
        for (int32_t status : {0, 7, -5}) {
            SCOPED_TRACE(testing::Message()
                         << std::hex << "code 0x" << code << std::dec << " status " << status);
            EXPECT_EQ(call(code, 24, 0, 20, status), status < 0 ? status : -52002);
        }
    }
}

} // namespace
