// Sessions on the product object: the hardware reservation between two sessions, a reset that
// invalidates every other session for good, and an incoming error that makes a method a no-op.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deviceClient.h"
#include "fixture.h"
#include "module.h"
#include "tokstub.h"

namespace {

constexpr uint64_t kDeviceHandle = 0xDE0290;
// Statuses are compared as int32_t, so the cast turns the unsigned literal into a negative number:
// 0xBFFA9181 becomes -1074097791.
constexpr int32_t kReservedElsewhere = static_cast<int32_t>(0xBFFA9181u);
constexpr int32_t kAlreadyReserved = static_cast<int32_t>(0xBFFA9144u);
constexpr int32_t kStaleSession = static_cast<int32_t>(0xBFFA9179u);

// An exclusive method and a guarded one, both of which succeed on a brought-up module.
constexpr const char* kExclusive = "deployAfeAiSettings";
constexpr const char* kGuarded = "readHardwareRevision";

class SessionTest : public TokTest {
protected:
    // The driver is loaded before the device is added, and the interface is looked up after the
    // add; at(0) throws if none is registered. A failed ASSERT here makes gtest skip the test body
    // but still run TearDown.
    void SetUp() override
    {
        TokTest::SetUp();
        ASSERT_EQ(client_.driver().load(), 0);
        module_.attach();
        context_ = kDeviceHandle;
        ASSERT_EQ(client_.driver().addDevice(module_.pciRecord(), kDeviceHandle, context_), 0);
        interface_ = tokstub::deviceInterfaces().at(0);
    }
    // Undoes SetUp in reverse, with the files first so that none is still open when the device is
    // removed. A null context marks a file that close() has already dealt with.
    void TearDown() override
    {
        for (auto& file : files_) {
            if (file.context != nullptr) {
                client_.driver().close(file);
            }
        }
        client_.driver().removeDevice(context_);
        client_.driver().deleteDevice(context_);
        client_.driver().unload();
        module_.detach();
        TokTest::TearDown();
    }

    // Returns an index, not a reference, because a later emplace_back may move the elements of
    // files_.
    size_t open()
    {
        files_.emplace_back();
        files_.back().context = interface_.object;
        EXPECT_EQ(client_.open(interface_.handle, files_.back()), 0);
        return files_.size() - 1;
    }
    // The entry stays in files_ so that the indices of other sessions remain valid.
    void close(size_t session)
    {
        client_.driver().close(files_[session]);
        files_[session].context = nullptr;
    }
    // A non-zero status goes in as an earlier error. The call's own code must be 0 even when the
    // method fails; the method's result is the return value.
    int32_t call(size_t session, const char* name, int32_t status = 0)
    {
        devicetest::MethodReply reply = client_.call(files_[session], name, status);
        EXPECT_EQ(reply.tokCode, 0) << name;
        return reply.status;
    }

    devicetest::DeviceClient client_;
    sim::Module module_;
    uint64_t context_ = 0;
    tokstub::DeviceInterface interface_{};
    std::vector<tokstub::Driver::File> files_;
};

struct Step {
    size_t session;
    const char* method;
    int32_t expected;
};

TEST_F(SessionTest, OneSessionHoldsTheReservationUntilItLetsGoOrCloses)
{
    size_t first = open();
    size_t second = open();
    // The order matters, as each row starts from the reservation the rows before it left.
    // Releasing twice gives 0 both times.
    const Step steps[] = {
        {first, "reserveHardwareAndAcquisition", 0},
        {second, kExclusive, kReservedElsewhere},
        {second, "reserveHardwareAndAcquisition", kReservedElsewhere},
        {second, kGuarded, 0},
        {first, kExclusive, 0},
        {first, "reserveHardwareAndAcquisition", kAlreadyReserved},
        {first, "unreserveHardwareAndAcquisition", 0},
        {first, "unreserveHardwareAndAcquisition", 0},
        {second, kExclusive, 0},
        {second, "reserveHardwareAndAcquisition", 0},
        {first, kExclusive, kReservedElsewhere},
    };
    for (const Step& step : steps) {
        // All rows share one EXPECT, so the trace tells which one failed.
        SCOPED_TRACE(std::string("session ") + std::to_string(step.session) + " " + step.method);
        EXPECT_EQ(call(step.session, step.method), step.expected);
    }
    // The last rows left the reservation with second, so only this close can free it for first.
    close(second);
    EXPECT_EQ(call(first, kExclusive), 0);
}

TEST_F(SessionTest, AResetInvalidatesEveryOtherSessionForGood)
{
    size_t resetter = open();
    size_t other = open();
    // Reserved by the session about to be invalidated: the reset must succeed despite it.
    ASSERT_EQ(call(other, "reserveHardwareAndAcquisition"), 0);
    EXPECT_EQ(call(resetter, "reset"), 0);
    EXPECT_EQ(call(resetter, kGuarded), 0);
    // The reset took the reservation away as well.
    EXPECT_EQ(call(resetter, kExclusive), 0);
    // kGuarded comes again after "reset" to show that a stale session cannot revive itself.
    for (const char* name : {kGuarded, kExclusive, "reset", kGuarded}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(other, name), kStaleSession);
    }
    size_t later = open();
    EXPECT_EQ(call(later, kGuarded), 0);
    // A second reset by the newest session invalidates the first resetter too.
    EXPECT_EQ(call(later, "reset"), 0);
    EXPECT_EQ(call(resetter, kGuarded), kStaleSession);
}

TEST_F(SessionTest, AnIncomingErrorComesBackUnchangedAndDoesNothing)
{
    size_t first = open();
    size_t second = open();
    // Had the reservation been taken despite -5, the next call would return kReservedElsewhere.
    EXPECT_EQ(call(first, "reserveHardwareAndAcquisition", -5), -5);
    EXPECT_EQ(call(second, kExclusive), 0);
    // Had this reset run, second would be stale below.
    EXPECT_EQ(call(first, "reset", -7), -7);
    EXPECT_EQ(call(second, kGuarded), 0);
}

} // namespace
