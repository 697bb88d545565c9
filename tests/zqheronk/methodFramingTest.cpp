// The framing of every method of the generated method interface, driven through the ioctl callback
// of the test build of the object. Its test device serves the interface with a recording guard and
// no bodies, so every method that reaches its body answers -52002 there.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "module.h"
#include "objects/codegen/zqheronk/heronMethodsTable.h"
#include "testDevice.h"

namespace {

using zqheronk::methods::GuardKind;
using zqheronk::methods::kMethodTable;
using zqheronk::methods::MethodInfo;

constexpr int32_t kNotSupported = -52002;
constexpr int32_t kNotRoot = -52026;
constexpr int32_t kTOKInvalid = -51009;
constexpr int32_t kTOKNotSupported = -51256;
// What the caller leaves in the header's result field and in output bytes nothing may write.
constexpr int32_t kUntouchedResult = 0x5A5A5A5A;
constexpr uint8_t kUntouchedByte = 0xEE;

struct Header {
    uint64_t input;
    uint64_t output;
    uint32_t inputSize;
    uint32_t outputSize;
    int32_t result;
    uint32_t padding;
};
static_assert(sizeof(Header) == 32);

// One ioctl as user space makes it, and what came back.
struct Reply {
    int32_t tokCode;
    int32_t headerResult;
    std::vector<uint8_t> output;
    testdevice::MethodLog log; // what the guard and the bodies saw during the call
};

bool isGuarded(const MethodInfo& method)
{
    return method.guard == GuardKind::kExclusive || method.guard == GuardKind::kGuarded;
}

bool hasStatus(const MethodInfo& method)
{
    return method.inputStatusOffset >= 0;
}

int32_t statusOf(const MethodInfo& method, const Reply& reply)
{
    int32_t status;
    std::memcpy(&status, reply.output.data() + method.outputStatusOffset, sizeof(status));
    return status;
}

std::string methodName(const MethodInfo& method)
{
    return method.name;
}

class MethodFramingTest : public TokTest {
protected:
    void SetUp() override
    {
        TokTest::SetUp();
        tokstub::setEffectiveUserID(0);
        ASSERT_EQ(driver_.load(), 0);
        module_.attach();
        ASSERT_EQ(driver_.addDevice(module_.pciRecord(), 0xDE0042, context_), 0);
        uint64_t handle = 0;
        for (const tokstub::DeviceInterface& registered : tokstub::deviceInterfaces()) {
            handle = registered.handle;
        }
        ASSERT_EQ(driver_.open(handle, file_), 0);
        probe(0);
    }

    void TearDown() override
    {
        if (file_.context != nullptr) {
            restoreTraceLevel();
            driver_.close(file_);
        }
        if (context_ != 0) {
            driver_.removeDevice(context_);
            driver_.deleteDevice(context_);
        }
        driver_.unload();
        module_.detach();
        TokTest::TearDown();
    }

    // The log since the last probe; guardRefusal is what the guard records from now on.
    testdevice::MethodLog probe(int64_t guardRefusal)
    {
        tokstub::UserMemory input(sizeof(testdevice::MethodProbeInput));
        tokstub::UserMemory output(sizeof(testdevice::MethodLog));
        testdevice::MethodProbeInput request{guardRefusal};
        std::memcpy(input.data(), &request, sizeof(request));
        EXPECT_EQ(ioctl(testdevice::kCodeMethodProbe, input, output), 0);
        testdevice::MethodLog log;
        std::memcpy(&log, output.data(), sizeof(log));
        return log;
    }

    // Input of inputSize bytes with status at statusOffset (when it fits), output of outputSize
    // bytes preset to kUntouchedByte.
    Reply call(uint32_t code, uint32_t inputSize, uint32_t outputSize, int32_t statusOffset,
               int32_t status, bool writableOutput = true)
    {
        tokstub::UserMemory input(inputSize);
        tokstub::UserMemory output(outputSize, writableOutput);
        if (statusOffset >= 0 && uint32_t(statusOffset) + 4 <= inputSize) {
            std::memcpy(input.data() + statusOffset, &status, sizeof(status));
        }
        if (outputSize != 0) {
            std::memset(output.data(), kUntouchedByte, outputSize);
        }
        Reply reply;
        reply.tokCode = ioctl(code, input, output);
        std::memcpy(&reply.headerResult, header_.data() + 24, sizeof(reply.headerResult));
        reply.output.assign(output.data(), output.data() + outputSize);
        reply.log = probe(refusal_);
        return reply;
    }

    Reply call(const MethodInfo& method, int32_t status, bool writableOutput = true)
    {
        return call(method.code, method.inputSize, method.outputSize, method.inputStatusOffset,
                    status, writableOutput);
    }

    int32_t ioctl(uint32_t code, tokstub::UserMemory& input, tokstub::UserMemory& output)
    {
        Header fields{input.address(),         output.address(), uint32_t(input.size()),
                      uint32_t(output.size()), kUntouchedResult, 0};
        std::memcpy(header_.data(), &fields, sizeof(fields));
        return driver_.ioctl(file_, code, header_.address());
    }

    // setTraceLevel ran with level 0; the object's threshold outlives the test.
    void restoreTraceLevel()
    {
        tokstub::UserMemory input(8);
        tokstub::UserMemory output(4);
        uint32_t level = 8192;
        std::memcpy(input.data(), &level, sizeof(level));
        ioctl(0xC020015D, input, output);
    }

    void refuseInGuard(int64_t code)
    {
        refusal_ = code;
        probe(code);
    }

    sim::Module module_;
    tokstub::Driver driver_;
    tokstub::Driver::File file_;
    tokstub::UserMemory header_{sizeof(Header)};
    uint64_t context_ = 0;
    int64_t refusal_ = 0;
};

// The counts the method interface states, and a few rows as the method catalogue gives them.
TEST_F(MethodFramingTest, TheTableHoldsTheCataloguedMethods)
{
    std::map<GuardKind, int> kinds;
    std::map<uint32_t, int> families;
    std::set<std::string> rootOnly;
    for (const MethodInfo& method : kMethodTable) {
        ++kinds[method.guard];
        ++families[(method.code >> 8) & 0xFF];
        if ((method.flags & zqheronk::methods::kMethodRootOnly) != 0) {
            rootOnly.insert(method.name);
        }
    }
    EXPECT_EQ(kinds[GuardKind::kExclusive], 75);
    EXPECT_EQ(kinds[GuardKind::kGuarded], 81);
    EXPECT_EQ(kinds[GuardKind::kIoReference], 3);
    EXPECT_EQ(kinds[GuardKind::kNone], 3);
    EXPECT_EQ(families, (std::map<uint32_t, int>{{0x01, 94}, {0x80, 11}, {0x81, 27}, {0x83, 30}}));
    // debug_readBar32, debug_writeBar32 and every bex_ method.
    for (const std::string& name : rootOnly) {
        EXPECT_TRUE(name.rfind("bex_", 0) == 0 || name == "debug_readBar32" ||
                    name == "debug_writeBar32")
            << name;
    }
    EXPECT_EQ(rootOnly.size(), 20u);

    struct Row {
        uint32_t code;
        const char* name;
        GuardKind guard;
        uint32_t inputSize, outputSize;
        int32_t inputStatus, outputStatus;
    };
    const Row rows[] = {
        {0xC0200104, "commit", GuardKind::kExclusive, 4, 4, 0, 0},
        {0x80200112, "readDatapathSettings", GuardKind::kExclusive, 4, 12, 0, 8},
        {0xC0200116, "mra_getTraits", GuardKind::kGuarded, 8, 72, 0, 64},
        {0xC0200120, "mra_commit", GuardKind::kExclusive, 8, 4, 0, 0},
        {0xC0200148, "deployDataTriggerConfigSettings", GuardKind::kExclusive, 12, 4, 8, 0},
        {0x80200142, "readTriggerCapabilities", GuardKind::kGuarded, 4, 32, 0, 28},
        {0xC0200159, "reset", GuardKind::kGuarded, 4, 4, 0, 0},
        {0x8020010C, "debugReadEeprom", GuardKind::kNone, 24, 4, 20, 0},
        {0x00208001, "routing_calculateRoute", GuardKind::kGuarded, 56, 12, 52, 8},
        {0x0020810B, "bex_writeEx", GuardKind::kExclusive, 48, 4, 44, 0},
        {0x4020830B, "zqkfp_releasePersonality", GuardKind::kIoReference, 16, 0, -1, -1},
        {0x4020832E, "zqkfp_deployFifoSettings", GuardKind::kGuarded, 56, 4, 48, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const MethodInfo* found = nullptr;
        for (const MethodInfo& method : kMethodTable) {
            if (method.code == row.code) {
                found = &method;
            }
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(methodName(*found), row.name);
        EXPECT_EQ(found->guard, row.guard);
        EXPECT_EQ(found->inputSize, row.inputSize);
        EXPECT_EQ(found->outputSize, row.outputSize);
        EXPECT_EQ(found->inputStatusOffset, row.inputStatus);
        EXPECT_EQ(found->outputStatusOffset, row.outputStatus);
    }
}

// Exact sizes reach the body inside the guard of the method's kind; without a bound body every
// method answers -52002 in its output record with TOK code 0 and its output size as result.
TEST_F(MethodFramingTest, ExactSizesReachTheBodyInsideTheGuardOfItsKind)
{
    for (const MethodInfo& method : kMethodTable) {
        SCOPED_TRACE(methodName(method));
        Reply reply = call(method, 0);
        EXPECT_EQ(reply.tokCode, 0);
        const std::string name = method.name;
        if (method.outputSize == 0) {
            EXPECT_EQ(reply.headerResult, kUntouchedResult) << "a result of 0 is not written";
        } else {
            EXPECT_EQ(reply.headerResult, int32_t(method.outputSize));
            for (uint32_t i = 0; i < method.outputSize; ++i) {
                if (int32_t(i) < method.outputStatusOffset ||
                    int32_t(i) >= method.outputStatusOffset + 4) {
                    ASSERT_EQ(reply.output[i], 0) << "byte " << i << " of the cleared record";
                }
            }
        }
        bool builtin =
            name == "setTraceLevel" || name == "debugReadEeprom" || name == "debugWriteEeprom";
        if (hasStatus(method)) {
            EXPECT_EQ(statusOf(method, reply), name == "setTraceLevel" ? 0 : kNotSupported);
        }
        EXPECT_EQ(reply.log.bodyCalls, builtin ? 0u : 1u);
        if (!builtin) {
            EXPECT_EQ(reply.log.bodyCode, method.code);
            EXPECT_EQ(reply.log.statusAtBody, 0);
        }
        if (isGuarded(method)) {
            EXPECT_EQ(reply.log.guardCalls, 1u);
            EXPECT_EQ(reply.log.guardKind, uint32_t(method.guard));
            EXPECT_EQ(reply.log.bodiesInGuard, 1u);
        } else {
            EXPECT_EQ(reply.log.guardCalls, 0u) << "I/O-reference and unguarded methods";
        }
    }
}

// One byte more or less on either record is refused before anything runs: -52005 (TOK -51009),
// the header's result and the output record untouched.
TEST_F(MethodFramingTest, OneByteMoreOrLessIsRefusedBeforeAnythingRuns)
{
    struct Case {
        uint32_t code;
        uint32_t inputSize, outputSize;
        std::string what;
    };
    std::vector<Case> cases = {
        {0xC0200104, 8, 4, "commit with an input of 8 bytes"},
        {0x4020830B, 16, 4, "zqkfp_releasePersonality with an output of 4 bytes"},
    };
    for (const MethodInfo& method : kMethodTable) {
        std::string name = method.name;
        cases.push_back({method.code, method.inputSize + 1, method.outputSize, name + " input+1"});
        cases.push_back({method.code, method.inputSize - 1, method.outputSize, name + " input-1"});
        cases.push_back({method.code, method.inputSize, method.outputSize + 1, name + " output+1"});
        if (method.outputSize != 0) {
            cases.push_back(
                {method.code, method.inputSize, method.outputSize - 1, name + " output-1"});
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reply reply = call(c.code, c.inputSize, c.outputSize, -1, 0);
        EXPECT_EQ(reply.tokCode, kTOKInvalid);
        EXPECT_EQ(reply.headerResult, kUntouchedResult);
        EXPECT_EQ(reply.output, std::vector<uint8_t>(c.outputSize, kUntouchedByte));
        EXPECT_EQ(reply.log.guardCalls, 0u);
        EXPECT_EQ(reply.log.bodyCalls, 0u);
    }
}

// A code the table does not list, to all 32 bits, is the device's generic ioctl: -52002
// (TOK -51256) with the header's result untouched.
TEST_F(MethodFramingTest, CodesOutsideTheTableAreNotSupported)
{
    std::vector<uint32_t> codes = {
        0xC0200103, 0xC0200136, 0xC020014D,             // unassigned numbers of family 0x01
        0x00208009,                                     // of family 0x80
        0x00208106, 0x00208107, 0x00208114, 0x00208149, // of family 0x81
        0x40208303, 0x0020833D,                         // of family 0x83
        0xC0280104,                                     // commit with the size field 0x28
        0xC0200204,                                     // commit's number in family 0x02
    };
    std::set<uint32_t> listed;
    for (const MethodInfo& method : kMethodTable) {
        listed.insert(method.code);
    }
    for (const MethodInfo& method : kMethodTable) {
        codes.push_back((method.code & ~0x3FFF0000u) | (0x21u << 16)); // size field changed
        uint32_t otherDirection = method.code ^ 0x40000000u;
        if (listed.count(otherDirection) == 0) {
            codes.push_back(otherDirection);
        }
    }
    for (uint32_t code : codes) {
        SCOPED_TRACE(testing::Message() << std::hex << "code 0x" << code);
        ASSERT_EQ(listed.count(code), 0u);
        Reply reply = call(code, 4, 4, 0, 0);
        EXPECT_EQ(reply.tokCode, kTOKNotSupported);
        EXPECT_EQ(reply.headerResult, kUntouchedResult);
        EXPECT_EQ(reply.output, std::vector<uint8_t>(4, kUntouchedByte));
        EXPECT_EQ(reply.log.guardCalls + reply.log.bodyCalls, 0u);
    }
}

// A caller's error makes the method a no-op that returns the caller's code (only its low 32 bits
// travel); the guard is still taken and given back. setTraceLevel acts whatever the status holds
// and zqkfp_getAttribute32 answers its value for an error too.
TEST_F(MethodFramingTest, ACallersErrorComesBackWithoutTheBody)
{
    for (const MethodInfo& method : kMethodTable) {
        if (!hasStatus(method)) {
            continue;
        }
        SCOPED_TRACE(methodName(method));
        Reply reply = call(method, -5);
        EXPECT_EQ(reply.tokCode, 0);
        EXPECT_EQ(reply.headerResult, int32_t(method.outputSize));
        uint32_t travelled;
        std::memcpy(&travelled, reply.output.data() + method.outputStatusOffset, 4);
        EXPECT_EQ(travelled, 0xFFFFFFFBu);
        bool runsAlways = methodName(method) == "zqkfp_getAttribute32";
        EXPECT_EQ(reply.log.bodyCalls, runsAlways ? 1u : 0u);
        if (runsAlways) {
            EXPECT_EQ(reply.log.statusAtBody, -5);
        }
        EXPECT_EQ(reply.log.guardCalls, isGuarded(method) ? 1u : 0u);
    }
}

// Root-only methods refuse a caller whose effective user ID is not 0 inside the guard, before
// the body; a refusal of the guard itself comes first.
TEST_F(MethodFramingTest, RootOnlyMethodsRefuseOtherUsersInsideTheGuard)
{
    constexpr int64_t kReserved = int32_t(0xBFFA9181);
    struct Case {
        std::string what;
        int64_t guardRefusal;
    };
    for (const Case& c : {Case{"guard lets through", 0}, Case{"guard refuses", kReserved}}) {
        refuseInGuard(c.guardRefusal);
        tokstub::setEffectiveUserID(1000);
        int refusedForRoot = 0;
        for (const MethodInfo& method : kMethodTable) {
            if (!isGuarded(method)) {
                continue;
            }
            SCOPED_TRACE(c.what + ": " + methodName(method));
            Reply reply = call(method, 0);
            bool rootOnly = (method.flags & zqheronk::methods::kMethodRootOnly) != 0;
            EXPECT_EQ(reply.log.guardCalls, 1u);
            if (c.guardRefusal != 0) {
                EXPECT_EQ(statusOf(method, reply), int32_t(c.guardRefusal));
                EXPECT_EQ(reply.log.bodyCalls, 0u);
            } else if (rootOnly) {
                EXPECT_EQ(statusOf(method, reply), kNotRoot);
                EXPECT_EQ(reply.log.bodyCalls, 0u);
                ++refusedForRoot;
            } else {
                EXPECT_EQ(statusOf(method, reply), kNotSupported);
                EXPECT_EQ(reply.log.bodyCalls, 1u);
            }
        }
        EXPECT_EQ(refusedForRoot, c.guardRefusal == 0 ? 20 : 0);
    }
}

// A refused input copy ends the call with TOK's code translated and nothing run; a refused output
// copy is -52005 before the body runs (its zeroed record goes out first), with the output size as
// the header's result.
TEST_F(MethodFramingTest, RefusedCopiesAreFramingFailures)
{
    for (const MethodInfo& method : kMethodTable) {
        SCOPED_TRACE(methodName(method));
        tokstub::failUserCopy(2, -51352); // the header's copy is the first
        Reply refusedIn = call(method, 0);
        EXPECT_EQ(refusedIn.tokCode, -51352);
        EXPECT_EQ(refusedIn.headerResult, kUntouchedResult);
        EXPECT_EQ(refusedIn.log.guardCalls + refusedIn.log.bodyCalls, 0u);
        if (method.outputSize == 0) {
            continue;
        }
        Reply refusedOut = call(method, 0, false);
        EXPECT_EQ(refusedOut.tokCode, kTOKInvalid);
        EXPECT_EQ(refusedOut.headerResult, int32_t(method.outputSize));
        EXPECT_EQ(refusedOut.output, std::vector<uint8_t>(method.outputSize, kUntouchedByte));
        EXPECT_EQ(refusedOut.log.guardCalls + refusedOut.log.bodyCalls, 0u)
            << "a method runs only for a caller who can take its results";
    }
}

} // namespace
