// The device-window dispatcher through user memory on the stand-in, over a flash window and a
// memory window in RAM.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "deviceWindow/DeviceWindowDispatcher.h"
#include "deviceWindow/FlashWindow.h"
#include "deviceWindow/MemoryWindow.h"
#include "fixture.h"
#include "tokstub.h"
#include "windowDoubles.h"
#include "zqveld/quarks/deviceCore.h"

namespace {

using nZQVELDS100::tStatus;

// Checks how the dispatcher turns a request, a window name in user memory with an offset and a
// size, into work on the right window. The name is copied in and looked up, the range is checked,
// and only then is data moved between the user and the window. Under the windows are RAM doubles
// that record their calls, so a test can tell cached data from device data and prove that a
// refused request went no further. The allocation and user copy counters of tokstub show how far a
// request came.
constexpr uint64_t kFlashSize = 64;
constexpr uint64_t kMemorySize = 32;

// Builds the chain from the bottom up: device double, window over it, dispatcher over both
// windows. The fixture owns all of them; each layer refers to the one below.
class WindowDispatcherTest : public TokTest {
protected:
    void SetUp() override
    {
        TokTest::SetUp();
        tStatus status;
        // Four sectors of 16 bytes, filled with 0xA0 plus the offset, so the flash holds 0xA0 to
        // 0xDF.
        flash_ = std::make_unique<windowtest::RamFlash>(kFlashSize, 16, status);
        flashWindow_ = std::make_unique<devicewindow::FlashWindow>(*flash_, status);
        memory_ = std::make_unique<windowtest::LoggingMemory>(kMemorySize, status);
        memoryWindow_ = std::make_unique<devicewindow::MemoryWindow>(*memory_, status);
        dispatcher_ = std::make_unique<devicewindow::DeviceWindowDispatcher>();
        // The dispatcher is handed a plain pointer while the fixture keeps ownership, so the
        // window must outlive it.
        dispatcher_->add("flash", static_cast<devicewindow::DeviceWindow*>(flashWindow_.get()),
                         status);
        dispatcher_->add("memory", static_cast<devicewindow::DeviceWindow*>(memoryWindow_.get()),
                         status);
        ASSERT_EQ(status.code, 0);
    }
    void TearDown() override
    {
        // Taken down from the top, so no layer is left referring to one already destroyed, and all
        // before the base fixture's TearDown.
        dispatcher_.reset();
        memoryWindow_.reset();
        memory_.reset();
        flashWindow_.reset();
        flash_.reset();
        names_.clear();
        TokTest::TearDown();
    }

    // A name in user memory: {address, length}.
    std::pair<uint64_t, uint64_t> name(const std::string& text)
    {
        names_.push_back(std::make_unique<tokstub::UserMemory>(text.size() + 1));
        std::memcpy(names_.back()->data(), text.c_str(), text.size() + 1);
        return {names_.back()->address(), text.size()};
    }

    nZQVELD000::tEventDescriptor caller_{nullptr};
    std::unique_ptr<windowtest::RamFlash> flash_;
    std::unique_ptr<devicewindow::FlashWindow> flashWindow_;
    std::unique_ptr<windowtest::LoggingMemory> memory_;
    std::unique_ptr<devicewindow::MemoryWindow> memoryWindow_;
    std::unique_ptr<devicewindow::DeviceWindowDispatcher> dispatcher_;
    // Held by pointer, so adding a name leaves the addresses of earlier ones valid.
    std::vector<std::unique_ptr<tokstub::UserMemory>> names_;
};

TEST_F(WindowDispatcherTest, SetThenGetReturnsTheCacheAndRefreshBringsTheDeviceBack)
{
    auto [n, len] = name("flash");
    tokstub::UserMemory user(8);
    std::memcpy(user.data(), "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    tStatus status;
    // Bytes 14 to 21 cross a sector boundary: 14 and 15 are in the first sector, 16 to 21 in the
    // second, so the window must split the request.
    dispatcher_->writeFromUser(caller_, n, len, user.address(), 14, 8, status);
    // Cleared so that the values compared below can only come from the read.
    std::memset(user.data(), 0, 8);
    dispatcher_->readToUser(caller_, n, len, 14, 8, user.address(), status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(std::vector<uint8_t>(user.data(), user.data() + 8),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(flash_->writes.empty()) << "nothing was written to the device";

    dispatcher_->refresh(caller_, n, len, 14, 8, status);
    dispatcher_->readToUser(caller_, n, len, 14, 8, user.address(), status);
    ASSERT_EQ(status.code, 0);
    // The cached change is discarded in both sectors, and the device's 0xAE to 0xB5 come back.
    EXPECT_EQ(std::vector<uint8_t>(user.data(), user.data() + 8),
              std::vector<uint8_t>(flash_->bytes.begin() + 14, flash_->bytes.begin() + 22));
    EXPECT_EQ(dispatcher_->getSize(caller_, n, len, status), kFlashSize);

    auto [m, mlen] = name("memory");
    std::memcpy(user.data(), "\xAA\xBB", 2);
    // Offsets 30 and 31 are the last two bytes of the window, the upper edge of what is accepted.
    dispatcher_->writeToDeviceFromUser(caller_, m, mlen, user.address(), 30, 2, false, status);
    EXPECT_EQ(memory_->byteAt(30), 0xAAu);
    EXPECT_EQ(memory_->byteAt(31), 0xBBu);
    // Stays in the cache until the flush of the whole window on the next line.
    dispatcher_->writeFromUser(caller_, m, mlen, user.address(), 0, 1, status);
    dispatcher_->flush(caller_, m, mlen, 0, kMemorySize, false, status);
    EXPECT_EQ(memory_->byteAt(0), 0xAAu);
    // Changes the memory behind the window's back, so only a read that goes to the device can
    // return 0x77.
    memory_->setByte(5, 0x77);
    dispatcher_->readFromDeviceToUser(caller_, m, mlen, 5, 1, user.address(), status);
    EXPECT_EQ(user.data()[0], 0x77u);
    EXPECT_EQ(status.code, 0);
}

TEST_F(WindowDispatcherTest, RequestsAreCheckedBeforeABounceBufferIsAllocated)
{
    auto [f, flen] = name("flash");
    auto [m, mlen] = name("memory");
    tokstub::UserMemory user(kFlashSize);
    std::memset(user.data(), 0x5A, kFlashSize);
    struct Case {
        const char* what;
        uint64_t name;
        uint64_t nameLength;
        uint64_t offset;
        uint64_t size;
        int64_t code;
    };
    // The range cases end one byte too far: 63 + 2 is 65 of 64, and 31 + 2 is 33 of 32. UINT32_MAX
    // still fits a 32-bit count and fails the window's range check, while one more is refused as a
    // count. In the last case 8 + (UINT64_MAX - 4) wraps to 3, which a plain sum would accept as
    // in range.
    const Case cases[] = {
        {"size 0", f, flen, 0, 0, -240031},
        {"flash, one byte past the end", f, flen, kFlashSize - 1, 2, -240029},
        {"flash, the largest 32-bit count", f, flen, 0, UINT32_MAX, -240029},
        {"memory, one byte past the end", m, mlen, kMemorySize - 1, 2, -240015},
        {"a count above 32 bits", f, flen, 0, uint64_t{1} << 32, -52005},
        {"a count that wraps the offset", m, mlen, 8, UINT64_MAX - 4, -52005},
    };
    using Operation = std::function<void(const Case&, tStatus&)>;
    // The four calls that move data, each run against all six requests. The codes must agree
    // whichever direction the data takes.
    const std::pair<const char*, Operation> operations[] = {
        {"get",
         [&](const Case& c, tStatus& s) {
             dispatcher_->readToUser(caller_, c.name, c.nameLength, c.offset, c.size,
                                     user.address(), s);
         }},
        {"set",
         [&](const Case& c, tStatus& s) {
             dispatcher_->writeFromUser(caller_, c.name, c.nameLength, user.address(), c.offset,
                                        c.size, s);
         }},
        {"read",
         [&](const Case& c, tStatus& s) {
             dispatcher_->readFromDeviceToUser(caller_, c.name, c.nameLength, c.offset, c.size,
                                               user.address(), s);
         }},
        {"write",
         [&](const Case& c, tStatus& s) {
             dispatcher_->writeToDeviceFromUser(caller_, c.name, c.nameLength, user.address(),
                                                c.offset, c.size, true, s);
         }},
    };
    for (const auto& [operation, call] : operations) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << operation << ": " << c.what);
            // The counters run on across cases, so each call is judged by the difference.
            uint64_t before = tokstub::allocationCounts().allocations;
            tokstub::UserCopyCounts copiesBefore = tokstub::userCopyCounts();
            tStatus status;
            call(c, status);
            EXPECT_EQ(status.code, c.code);
            EXPECT_EQ(tokstub::allocationCounts().allocations - before, 1u)
                << "only the name's copy is allocated";
            EXPECT_EQ(tokstub::userCopyCounts().outbound, copiesBefore.outbound);
            EXPECT_EQ(tokstub::userCopyCounts().inbound - copiesBefore.inbound, 1u)
                << "only the name is copied in";
        }
    }
    // The fill is intact, so no refused read reached the caller's buffer.
    EXPECT_EQ(std::vector<uint8_t>(user.data(), user.data() + kFlashSize),
              std::vector<uint8_t>(kFlashSize, 0x5A));
    EXPECT_TRUE(flash_->reads.empty());
    EXPECT_TRUE(memory_->log.empty());
}

TEST_F(WindowDispatcherTest, LookupFailuresReachNoWindow)
{
    tokstub::UserMemory user(4);
    struct Case {
        std::string name;
        int64_t code;
    };
    // A name must match as a whole, so the prefix "flas" is unknown. A "_Ver" suffix with nothing
    // after it is accepted as the plain name, while one with a version is refused for a window
    // that has none.
    const Case cases[] = {
        {"flash_Ver1.0.0f0", -240022},    {"flash_Ver", 0}, {"nothing", -240024}, {"flas", -240024},
        {std::string(256, 'x'), -240031},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [n, len] = name(c.name);
        tStatus status;
        uint64_t size = dispatcher_->getSize(caller_, n, len, status);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(size, c.code == 0 ? kFlashSize : 0u);
        tStatus flush;
        // Forced, so it would write a sector even with nothing changed. Only "flash_Ver" gets that
        // far, which is the one write counted at the end.
        dispatcher_->flush(caller_, n, len, 0, 4, true, flush);
        EXPECT_EQ(flush.code, c.code);
    }
    // Fails the next user copy, the dispatcher's copy of the name. The helper fills user memory
    // with memcpy and so does not use up the fault.
    tokstub::failUserCopy(1);
    auto [n, len] = name("flash");
    tStatus copy;
    dispatcher_->readToUser(caller_, n, len, 0, 4, user.address(), copy);
    EXPECT_LT(copy.code, 0) << "the name could not be copied";
    EXPECT_EQ(flash_->writes.size(), 1u) << "from the one accepted forced flush";
}

TEST_F(WindowDispatcherTest, AFailedUserCopyLeavesTheWindowAlone)
{
    auto [n, len] = name("memory");
    tokstub::UserMemory readOnly(4, false);
    tStatus status;
    dispatcher_->readToUser(caller_, n, len, 0, 4, readOnly.address(), status);
    EXPECT_LT(status.code, 0) << "the copy out is refused";
    // The refused read may already have reached the memory, so its calls are dropped before the
    // write is judged.
    memory_->log.clear();
    tokstub::failUserCopy(2); // the name's copy succeeds, the data's fails
    tStatus in;
    // Read-only memory is still a valid source, so the injected fault is what stops this write.
    dispatcher_->writeToDeviceFromUser(caller_, n, len, readOnly.address(), 0, 4, true, in);
    EXPECT_NE(in.code, 0);
    EXPECT_TRUE(memory_->log.empty()) << "no data, no device write";
}

TEST_F(WindowDispatcherTest, RegistrationNamesFillOneZeroedSlotEach)
{
    // Two slots of 64 bytes and one guard byte behind them.
    tokstub::UserMemory slots(2 * 64 + 1);
    // A fill other than zero shows both that the rest of each slot is cleared and that the guard
    // byte is left alone.
    std::memset(slots.data(), 0x33, slots.size());
    tStatus status;
    EXPECT_EQ(dispatcher_->getNumberOfRegistrations(), 2u);
    dispatcher_->getRegistrationNames(caller_, slots.address(), status);
    ASSERT_EQ(status.code, 0);
    // "flash" takes 5 bytes of its slot and the other 59 must be zero; "memory" starts at byte 64.
    std::vector<uint8_t> expected(2 * 64, 0);
    std::memcpy(expected.data(), "flash", 5);
    std::memcpy(expected.data() + 64, "memory", 6);
    EXPECT_EQ(std::vector<uint8_t>(slots.data(), slots.data() + 128), expected);
    EXPECT_EQ(slots.data()[128], 0x33u) << "nothing past the slots";
}

} // namespace
