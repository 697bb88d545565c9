// Every method of the generated table through the ioctl callback of the product object, on a
// module brought up on the simulated module: the framing's sizes and codes, the caller's status,
// the root rule and the guard kinds, with the device's own guard and bodies.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "deviceMethodsFixture.h"

namespace {

using namespace methodtest;
using zqheronk::methods::GuardKind;
using zqheronk::methods::kMethodTable;
using zqheronk::methods::MethodInfo;

constexpr int32_t kNotRoot = -52026;
constexpr int32_t kReservedByAnother = static_cast<int32_t>(0xBFFA9181u);

bool hasStatus(const MethodInfo& method)
{
    return method.inputStatusOffset >= 0;
}

// The input record of a method: zero, with the caller's status at its place.
std::vector<uint8_t> inputOf(const MethodInfo& method, int32_t status, int32_t sizeChange = 0)
{
    std::vector<uint8_t> input(method.inputSize + sizeChange, 0);
    if (hasStatus(method) && uint32_t(method.inputStatusOffset) + 4 <= input.size()) {
        std::memcpy(input.data() + method.inputStatusOffset, &status, sizeof(status));
    }
    return input;
}

Reply callMethod(Session& session, const MethodInfo& method, int32_t status,
                 int32_t inputChange = 0, int32_t outputChange = 0)
{
    std::vector<uint8_t> input = inputOf(method, status, inputChange);
    return session.raw(method.code, input.data(), uint32_t(input.size()),
                       uint32_t(int32_t(method.outputSize) + outputChange));
}

class MethodTableTest : public BroughtUpDeviceTest {
protected:
    // No access of BAR 0 since the last clear.
    bool barUntouched() { return module_.bar0().accessLog().empty(); }
};

// One byte more or less on either record is refused before anything is copied: -52005 in the
// callback's status (TOK -51009), and the header's result stays as the caller set it.
TEST_F(MethodTableTest, EveryRecordSizeButTheExactOneIsRefused)
{
    Session& session = open();
    const int32_t changes[][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const MethodInfo& method : kMethodTable) {
        for (const auto& change : changes) {
            if (int32_t(method.inputSize) + change[0] < 0 ||
                int32_t(method.outputSize) + change[1] < 0) {
                continue;
            }
            SCOPED_TRACE(std::string(method.name) + " input " + std::to_string(change[0]) +
                         " output " + std::to_string(change[1]));
            module_.bar0().clearAccessLog();
            Reply reply = callMethod(session, method, 0, change[0], change[1]);
            EXPECT_EQ(reply.tokCode, kTOKInvalidArgument);
            EXPECT_EQ(reply.headerResult, kUntouchedResult);
            EXPECT_TRUE(barUntouched());
        }
    }
}

// Codes in the gaps of the families, and every method's code with its size field or its
// direction bits changed, are no method: the device's generic ioctl answers -52002 (TOK
// -51256) and the header's result stays.
TEST_F(MethodTableTest, CodesOutsideTheTableAreNotMethods)
{
    Session& session = open();
    std::set<uint32_t> listed;
    for (const MethodInfo& method : kMethodTable) {
        listed.insert(method.code);
    }
    std::vector<uint32_t> codes = {0xC0200103, 0xC0200136, 0xC020014D, 0x00208009, 0x00208106,
                                   0x00208114, 0x00208149, 0x40208303, 0x00207FFF, 0xC0200000};
    for (const MethodInfo& method : kMethodTable) {
        codes.push_back((method.code & ~0x3FFF0000u) | (0x28u << 16));
        codes.push_back(method.code ^ 0x40000000u);
    }
    for (uint32_t code : codes) {
        if (listed.count(code) != 0) {
            continue;
        }
        SCOPED_TRACE(code);
        uint8_t input[8] = {};
        Reply reply = session.raw(code, input, sizeof(input), 8);
        EXPECT_EQ(reply.tokCode, kTOKNotSupported);
        EXPECT_EQ(reply.headerResult, kUntouchedResult);
    }
}

// A caller's error comes back as its own 32-bit code and the body never runs: nothing of the
// module is touched. setTraceLevel, which acts whatever the status holds, touches no hardware
// either.
TEST_F(MethodTableTest, AnIncomingErrorComesBackUnchangedAndTouchesNothing)
{
    Session& session = open();
    for (const MethodInfo& method : kMethodTable) {
        if (!hasStatus(method)) {
            continue;
        }
        SCOPED_TRACE(method.name);
        module_.bar0().clearAccessLog();
        Reply reply = callMethod(session, method, -5);
        EXPECT_EQ(reply.tokCode, 0);
        EXPECT_EQ(reply.headerResult, int32_t(method.outputSize));
        EXPECT_EQ(uint32_t(reply.statusAt(method.outputStatusOffset)), 0xFFFFFFFBu);
        EXPECT_TRUE(barUntouched());
    }
}

// The root-only methods refuse any other caller inside the guard, before their body.
TEST_F(MethodTableTest, RootOnlyMethodsRefuseOtherCallers)
{
    Session& session = open();
    tokstub::setEffectiveUserID(1000);
    int rootOnly = 0;
    for (const MethodInfo& method : kMethodTable) {
        if ((method.flags & methods::kMethodRootOnly) == 0) {
            continue;
        }
        ++rootOnly;
        SCOPED_TRACE(method.name);
        module_.bar0().clearAccessLog();
        Reply reply = callMethod(session, method, 0);
        EXPECT_EQ(reply.tokCode, 0);
        EXPECT_EQ(reply.statusAt(method.outputStatusOffset), kNotRoot);
        EXPECT_TRUE(barUntouched());
    }
    tokstub::setEffectiveUserID(0);
    EXPECT_EQ(rootOnly, 20);
}

// While another session holds the hardware reservation, exactly the exclusive methods are
// refused (0xBFFA9181, before their body); every other method runs. All of them accept their
// exact sizes. The reset method is left out: it would clear the reservation.
TEST_F(MethodTableTest, OnlyExclusiveMethodsYieldToAnotherSessionsReservation)
{
    Session& holder = open();
    Session& other = open();
    ASSERT_EQ(call<methods::reserveHardwareAndAcquisition_Output>(
                  holder, methods::kCode_reserveHardwareAndAcquisition)
                  .status,
              0);
    int exclusive = 0;
    for (const MethodInfo& method : kMethodTable) {
        if (method.code == methods::kCode_reset) {
            continue;
        }
        SCOPED_TRACE(method.name);
        module_.bar0().clearAccessLog();
        Reply reply = callMethod(other, method, 0);
        EXPECT_EQ(reply.tokCode, 0);
        if (method.outputSize == 0) {
            EXPECT_EQ(reply.headerResult, kUntouchedResult);
            continue;
        }
        EXPECT_EQ(reply.headerResult, int32_t(method.outputSize));
        int32_t status = reply.statusAt(method.outputStatusOffset);
        if (method.guard == GuardKind::kExclusive) {
            ++exclusive;
            EXPECT_EQ(status, kReservedByAnother);
            EXPECT_TRUE(barUntouched());
        } else {
            EXPECT_NE(status, kReservedByAnother);
        }
    }
    EXPECT_EQ(exclusive, 75);
}

} // namespace

namespace {

constexpr int32_t kStickyTooNew = static_cast<int32_t>(0xBFFA902Du);
constexpr int32_t kNotSupported = -52002;

// A module whose capability the driver does not accept is published with a sticky status and
// bare sessions: every guarded and exclusive method reports the sticky code before anything,
// and the methods without a guard still run as theirs.
TEST_F(DeviceMethodsTest, OnAStickyDeviceOnlyTheUnguardedMethodsRun)
{
    module_.capabilities().addDeviceSpecific(sim::Module::kDeviceSpecificAt,
                                             {1, 0, 1, 0, 2, 0, 2, 0, 3, 0, 1, 0, 4, 0, 2, 0}, 0);
    bringUp();
    Session& session = open();
    for (const MethodInfo& method : kMethodTable) {
        if (!hasStatus(method) || method.guard == GuardKind::kIoReference) {
            continue;
        }
        SCOPED_TRACE(method.name);
        Reply reply = callMethod(session, method, 0);
        EXPECT_EQ(reply.tokCode, 0);
        int32_t status = reply.statusAt(method.outputStatusOffset);
        if (method.guard == GuardKind::kNone) {
            EXPECT_EQ(status, method.code == methods::kCode_setTraceLevel ? 0 : kNotSupported);
        } else {
            EXPECT_EQ(status, kStickyTooNew);
        }
    }
}

} // namespace
