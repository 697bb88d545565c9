// The register-map methods through ioctls on a module brought up on the simulated module: maps
// reached by name and version from the caller's memory, for root only, the writing forms
// yielding to another session's reservation, and the Ex index bounded to 24 bits.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clientMemory.h"
#include "deviceMethodsFixture.h"

namespace {

using namespace methodtest;

constexpr int32_t kNotSupported = -52002;
constexpr int32_t kNotRoot = -52026;
constexpr int32_t kReservedByAnother = static_cast<int32_t>(0xBFFA9181u);
constexpr int32_t kInvalidName = -240031;
constexpr int32_t kVersionRequired = -240023;

// The clock chip's product identity (chip register 0x004) and a DAC word of the second DAC.
constexpr const char* kClockChip = "Lmk04828RegMap_Ver21.0.0f128";
constexpr uint32_t kClockChipIdentity = 0xC0000010u;
constexpr uint32_t kClockChipIdentityValue = 0xD0u;
constexpr const char* kSecondDac = "Ad5686RegMap1_Ver21.0.0f128";
constexpr uint32_t kDacChannelA = 0x80000004u;
constexpr uint32_t kDacValue = 0x18000u;
constexpr uint32_t kDacCommandWord = 0x348000u;

class RegisterMapMethodsTest : public BroughtUpDeviceTest {
protected:
    void SetUp() override
    {
        BroughtUpDeviceTest::SetUp();
        chips().bus().clearLog();
    }

    methods::bex_read_Output read(Session& session, const std::string& map, uint32_t id)
    {
        auto [address, length] = names_.put(map);
        methods::bex_read_Input in{address, length, id, 0};
        return call<methods::bex_read_Output>(session, methods::kCode_bex_read, in);
    }
    int32_t write(Session& session, const std::string& map, uint32_t id, uint32_t value)
    {
        auto [address, length] = names_.put(map);
        methods::bex_write_Input in{};
        in.nameAddress = address;
        in.nameLength = length;
        in.registerId = id;
        in.value = value;
        return call<methods::bex_write_Output>(session, methods::kCode_bex_write, in).status;
    }
    int32_t writeEx(Session& session, const std::string& map, uint32_t id, uint64_t index,
                    uint64_t value)
    {
        auto [address, length] = names_.put(map);
        methods::bex_writeEx_Input in{};
        in.nameAddress = address;
        in.nameLength = length;
        in.registerId = id;
        in.index = index;
        in.value = value;
        return call<methods::bex_writeEx_Output>(session, methods::kCode_bex_writeEx, in).status;
    }
    methods::bex_readEx_Output readEx(Session& session, const std::string& map, uint32_t id,
                                      uint64_t index)
    {
        auto [address, length] = names_.put(map);
        methods::bex_readEx_Input in{address, length, id, index, 0};
        return call<methods::bex_readEx_Output>(session, methods::kCode_bex_readEx, in);
    }

    sim::ModuleChips& chips() { return module_.board().chips; }
    std::vector<uint32_t> dacWords() { return chips().dac(1).words(); }

    UserTexts names_;
};

// A register is read from and written to its chip by the map's name and version.
TEST_F(RegisterMapMethodsTest, RootReadsAndWritesAChipRegisterByName)
{
    Session& session = open();
    auto value = read(session, kClockChip, kClockChipIdentity);
    EXPECT_EQ(value.status, 0);
    EXPECT_EQ(value.value, kClockChipIdentityValue);
    EXPECT_EQ(write(session, kSecondDac, kDacChannelA, kDacValue), 0);
    EXPECT_EQ(dacWords(), std::vector<uint32_t>{kDacCommandWord});
    auto wide = readEx(session, kClockChip, kClockChipIdentity, 0);
    EXPECT_EQ(wide.status, 0);
    EXPECT_EQ(wide.value, kClockChipIdentityValue);
}

// A caller who is not root reaches no map: -52026, nothing read from or written to a chip.
TEST_F(RegisterMapMethodsTest, ACallerWhoIsNotRootTouchesNoMap)
{
    Session& session = open();
    tokstub::setEffectiveUserID(1000);
    auto value = read(session, kClockChip, kClockChipIdentity);
    EXPECT_EQ(value.status, kNotRoot);
    EXPECT_EQ(value.value, 0u);
    EXPECT_EQ(write(session, kSecondDac, kDacChannelA, kDacValue), kNotRoot);
    EXPECT_EQ(writeEx(session, kSecondDac, kDacChannelA, 0, kDacValue), kNotRoot);
    auto count = call<methods::bex_getNumberOfRegistrations_Output>(
        session, methods::kCode_bex_getNumberOfRegistrations);
    EXPECT_EQ(count.status, kNotRoot);
    EXPECT_EQ(count.count, 0u);
    tokstub::setEffectiveUserID(0);
    EXPECT_TRUE(chips().bus().log().empty());
}

// The Ex forms take an index of at most 24 bits; a larger one is not supported and reaches no
// chip. Names are bounded before they are copied in.
TEST_F(RegisterMapMethodsTest, IndicesAndNamesFromTheCallerAreBounded)
{
    Session& session = open();
    EXPECT_EQ(writeEx(session, kSecondDac, kDacChannelA, 0x1000000, kDacValue), kNotSupported);
    EXPECT_EQ(writeEx(session, kSecondDac, kDacChannelA, ~uint64_t(0), kDacValue), kNotSupported);
    EXPECT_EQ(readEx(session, kClockChip, kClockChipIdentity, 0x1000000).status, kNotSupported);
    EXPECT_TRUE(chips().bus().log().empty());

    auto [address, length] = names_.put(kClockChip);
    struct Case {
        const char* what;
        uint64_t length;
        int32_t status;
    };
    const Case cases[] = {
        {"a length beyond any name", uint64_t(1) << 40, kInvalidName},
        {"one beyond the longest name", 256, kInvalidName},
        {"the name without its version", length - 14, kVersionRequired},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        methods::bex_read_Input in{address, c.length, kClockChipIdentity, 0};
        auto out = call<methods::bex_read_Output>(session, methods::kCode_bex_read, in);
        EXPECT_EQ(out.status, c.status);
    }
    EXPECT_TRUE(chips().bus().log().empty());
}

// While another session holds the hardware reservation its writes are refused; reads still run.
TEST_F(RegisterMapMethodsTest, AnotherSessionsReservationStopsWritesButNotReads)
{
    Session& holder = open();
    Session& other = open();
    ASSERT_EQ(reserveHardware(holder), 0);
    EXPECT_EQ(write(other, kSecondDac, kDacChannelA, kDacValue), kReservedByAnother);
    EXPECT_EQ(writeEx(other, kSecondDac, kDacChannelA, 0, kDacValue), kReservedByAnother);
    EXPECT_TRUE(dacWords().empty());
    auto value = read(other, kClockChip, kClockChipIdentity);
    EXPECT_EQ(value.status, 0);
    EXPECT_EQ(value.value, kClockChipIdentityValue);
    EXPECT_EQ(write(holder, kSecondDac, kDacChannelA, kDacValue), 0);
    EXPECT_EQ(dacWords(), std::vector<uint32_t>{kDacCommandWord});
}

// The registration names, one 64-byte slot each, and the tab-separated list agree with the
// count and the size the device reports.
TEST_F(RegisterMapMethodsTest, TheRegistrationsAreListedTwoWays)
{
    Session& session = open();
    auto count = call<methods::bex_getNumberOfRegistrations_Output>(
        session, methods::kCode_bex_getNumberOfRegistrations);
    ASSERT_EQ(count.status, 0);
    ASSERT_GE(count.count, 11u);
    tokstub::UserMemory slots(count.count * 64);
    methods::bex_getRegistrationNames_Input namesIn{slots.address(), 0};
    ASSERT_EQ(call<methods::bex_getRegistrationNames_Output>(
                  session, methods::kCode_bex_getRegistrationNames, namesIn)
                  .status,
              0);
    std::vector<std::string> names;
    for (uint64_t i = 0; i < count.count; ++i) {
        const char* slot = reinterpret_cast<const char*>(slots.data() + i * 64);
        names.emplace_back(slot, strnlen(slot, 64));
    }
    EXPECT_EQ(names[0], "HeronRegMap");

    auto size = call<methods::bex_getSizeOfRegistrationList_Output>(
        session, methods::kCode_bex_getSizeOfRegistrationList);
    ASSERT_EQ(size.status, 0);
    tokstub::UserMemory list(size.size);
    methods::bex_getRegistrationList_Input listIn{list.address(), 0};
    ASSERT_EQ(call<methods::bex_getRegistrationList_Output>(
                  session, methods::kCode_bex_getRegistrationList, listIn)
                  .status,
              0);
    std::string joined;
    for (const std::string& each : names) {
        joined += (joined.empty() ? "" : "\t") + each;
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(list.data()), size.size - 1), joined);
}

} // namespace
