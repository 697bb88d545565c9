// The device-window methods through ioctls on a module brought up on the simulated module: the
// calibration flash for every caller, the EEPROM for root only, the writing forms yielding to
// another session's reservation, and every offset and size checked against the window.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clientMemory.h"
#include "deviceMethodsFixture.h"

namespace {

using namespace methodtest;

constexpr int32_t kInvalidArgument = -52005;
constexpr int32_t kNotRoot = -52026;
constexpr int32_t kReservedByAnother = static_cast<int32_t>(0xBFFA9181u);
constexpr int32_t kNameNotFound = -240024;
constexpr int32_t kFlashRange = -240029;
constexpr int32_t kMemoryRange = -240015;
constexpr uint64_t kFlashSize = 0x1000000;
constexpr uint64_t kEepromSize = 0x8000;

class WindowMethodsTest : public BroughtUpDeviceTest {
protected:
    methods::deviceWindow_getSizeInBytes_Output size(Session& session, const std::string& window)
    {
        auto [address, length] = names_.put(window);
        methods::deviceWindow_getSizeInBytes_Input in{address, length, 0};
        return call<methods::deviceWindow_getSizeInBytes_Output>(
            session, methods::kCode_deviceWindow_getSizeInBytes, in);
    }
    // The reading forms: get (the window's cache) or read (from the device).
    int32_t get(Session& session, const std::string& window, uint64_t offset, uint64_t bytes,
                bool fromDevice = false)
    {
        auto [address, length] = names_.put(window);
        methods::deviceWindow_get_Input in{address, length, offset, bytes, user.address(), 0};
        uint32_t code =
            fromDevice ? methods::kCode_deviceWindow_read : methods::kCode_deviceWindow_get;
        return call<methods::deviceWindow_get_Output>(session, code, in).status;
    }
    // The writing forms: set (into the cache) or write (through to the device).
    int32_t set(Session& session, const std::string& window, uint64_t offset, uint64_t bytes,
                bool toDevice = false)
    {
        auto [address, length] = names_.put(window);
        if (toDevice) {
            methods::deviceWindow_write_Input in{address, length, user.address(), offset, bytes,
                                                 0,       0};
            return call<methods::deviceWindow_write_Output>(session,
                                                            methods::kCode_deviceWindow_write, in)
                .status;
        }
        methods::deviceWindow_set_Input in{address, length, user.address(), offset, bytes, 0};
        return call<methods::deviceWindow_set_Output>(session, methods::kCode_deviceWindow_set, in)
            .status;
    }
    int32_t flush(Session& session, const std::string& window, uint64_t offset, uint64_t bytes)
    {
        auto [address, length] = names_.put(window);
        methods::deviceWindow_flush_Input in{address, length, offset, bytes, 0, 0};
        return call<methods::deviceWindow_flush_Output>(session, methods::kCode_deviceWindow_flush,
                                                        in)
            .status;
    }
    std::vector<uint8_t> userBytes(size_t count)
    {
        return std::vector<uint8_t>(user.data(), user.data() + count);
    }

    sim::FlashController& flash() { return module_.board().flash; }

    tokstub::UserMemory user{64};
    UserTexts names_;
};

// Two windows by name, each of its size; a name that is not registered has size 0 and the
// registry's code.
TEST_F(WindowMethodsTest, TheTwoWindowsAreListedWithTheirSizes)
{
    Session& session = open();
    auto count = call<methods::deviceWindow_getNumberOfRegistrations_Output>(
        session, methods::kCode_deviceWindow_getNumberOfRegistrations);
    EXPECT_EQ(count.status, 0);
    ASSERT_EQ(count.count, 2u);
    tokstub::UserMemory slots(2 * 64);
    methods::deviceWindow_getRegistrationNames_Input in{slots.address(), 0};
    EXPECT_EQ(call<methods::deviceWindow_getRegistrationNames_Output>(
                  session, methods::kCode_deviceWindow_getRegistrationNames, in)
                  .status,
              0);
    EXPECT_STREQ(reinterpret_cast<const char*>(slots.data()), "calFlash");
    EXPECT_STREQ(reinterpret_cast<const char*>(slots.data() + 64), "eepromWindow");

    struct Case {
        const char* window;
        int32_t status;
        uint64_t size;
    };
    const Case cases[] = {
        {"calFlash", 0, kFlashSize},
        {"eepromWindow", 0, kEepromSize},
        {"noSuchWindow", kNameNotFound, 0},
        {"calFlas", kNameNotFound, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        auto out = size(session, c.window);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(out.size, c.size);
    }
}

// The calibration flash is open to every caller; the EEPROM window is root's only, on every
// path, and a refused caller reaches no EEPROM byte.
TEST_F(WindowMethodsTest, TheEepromWindowIsRootsAndTheFlashEveryonesToRead)
{
    Session& session = open();
    flash().setWord(0x100, 0x44332211u);
    module_.eeprom().setByte(0x40, 0x90);
    tokstub::setEffectiveUserID(1000);
    EXPECT_EQ(get(session, "calFlash", 0x100, 4, true), 0);
    EXPECT_EQ(userBytes(4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
    auto refused = size(session, "eepromWindow");
    EXPECT_EQ(refused.status, kNotRoot);
    EXPECT_EQ(refused.size, 0u);
    std::memset(user.data(), 0xEE, 4);
    EXPECT_EQ(get(session, "eepromWindow", 0x40, 1), kNotRoot);
    EXPECT_EQ(get(session, "eepromWindow", 0x40, 1, true), kNotRoot);
    EXPECT_EQ(set(session, "eepromWindow", 0x40, 1, true), kNotRoot);
    EXPECT_EQ(user.data()[0], 0xEE);
    EXPECT_EQ(module_.eeprom().byte(0x40), 0x90u);

    tokstub::setEffectiveUserID(0);
    EXPECT_EQ(get(session, "eepromWindow", 0x40, 4, true), 0) << "whole words only";
    EXPECT_EQ(user.data()[0], 0x90);
}

// Under another session's reservation the writing forms are refused and change nothing; the
// reading forms still run. The holder's writes go through.
TEST_F(WindowMethodsTest, AnotherSessionsReservationStopsWritesButNotReads)
{
    Session& holder = open();
    Session& other = open();
    flash().setWord(0x200, 0x04030201u);
    ASSERT_EQ(reserveHardware(holder), 0);
    std::memcpy(user.data(), "\xAA\xBB", 2);
    EXPECT_EQ(set(other, "calFlash", 0x200, 2), kReservedByAnother);
    EXPECT_EQ(set(other, "calFlash", 0x200, 2, true), kReservedByAnother);
    EXPECT_EQ(flush(other, "calFlash", 0, kFlashSize), kReservedByAnother);
    EXPECT_EQ(get(other, "calFlash", 0x200, 2), 0);
    EXPECT_EQ(userBytes(2), (std::vector<uint8_t>{0x01, 0x02})) << "the cache is unchanged";
    EXPECT_EQ(flash().word(0x200), 0x04030201u);

    std::memcpy(user.data(), "\xAA\xBB", 2);
    EXPECT_EQ(set(holder, "calFlash", 0x200, 2), 0);
    EXPECT_EQ(flush(holder, "calFlash", 0x200, 2), 0);
    EXPECT_EQ(flash().word(0x200), 0x0403BBAAu);
}

// Offsets and sizes are checked against the window, overflow-safe, before a byte moves; sizes
// above 32 bits are refused before a buffer is allocated for them.
TEST_F(WindowMethodsTest, RangesOutsideAWindowAreRefused)
{
    Session& session = open();
    struct Case {
        const char* what;
        const char* window;
        uint64_t offset, bytes;
        int32_t status;
    };
    const Case cases[] = {
        {"the flash's last byte", "calFlash", kFlashSize - 1, 1, 0},
        {"one byte past the flash", "calFlash", kFlashSize - 1, 2, kFlashRange},
        {"an offset at the flash's end", "calFlash", kFlashSize, 1, kFlashRange},
        {"an offset that wraps", "calFlash", ~uint64_t(0), 2, kFlashRange},
        {"a size above 32 bits", "calFlash", 0, uint64_t(1) << 32, kInvalidArgument},
        {"the EEPROM's last word", "eepromWindow", kEepromSize - 4, 4, 0},
        {"a word past the EEPROM", "eepromWindow", kEepromSize - 2, 4, kMemoryRange},
        {"an EEPROM offset that wraps", "eepromWindow", ~uint64_t(0) - 3, 8, kMemoryRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(user.data(), 0xEE, 4);
        EXPECT_EQ(get(session, c.window, c.offset, c.bytes), c.status);
        EXPECT_EQ(set(session, c.window, c.offset, c.bytes), c.status);
        if (c.status != 0) {
            EXPECT_EQ(user.data()[0], 0xEE);
        }
    }
}

} // namespace
