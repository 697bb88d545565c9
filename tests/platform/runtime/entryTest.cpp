// The real driver object, entered only through its entry and the callbacks it registers.
#include <gtest/gtest.h>

#include <cstring>

#include "fixture.h"

namespace {

class EntryTest : public TokTest {};

TEST_F(EntryTest, EntryNamesTheDriverFillsElevenCallbacksAndRegisters)
{
    EXPECT_EQ(tokstub::allocationCounts().allocations, 0u) << "nothing runs before the entry";
    tokstub::Driver driver;
    ASSERT_EQ(driver.load(), 0);
    const auto* raw = reinterpret_cast<const uint8_t*>(&driver.descriptor());
    const char* name = nullptr;
    // The name and the callbacks are read at byte offsets, not through members, so the test also
    // pins the descriptor's layout.
    std::memcpy(&name, raw + 24, sizeof(name));
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "zq7Z10k");
    // Eleven consecutive 8-byte pointers start at offset 40; the last one, i = 10, lies at 120.
    for (int i = 0; i < 11; ++i) {
        void* callback = nullptr;
        std::memcpy(&callback, raw + 40 + 8 * i, sizeof(callback));
        EXPECT_NE(callback, nullptr) << "callback " << i;
    }
    EXPECT_TRUE(tokstub::driverRegistered());
    // The three static objects registered their destructors: three exit nodes, nothing else.
    EXPECT_EQ(tokstub::allocationCounts().liveBlocks, 3u);
    // Each exit node takes 24 bytes plus the 16-byte block header: 3 * 40 = 120.
    EXPECT_EQ(tokstub::allocationCounts().liveBytes, 120u);

    driver.unload();
    EXPECT_FALSE(tokstub::driverRegistered());
    EXPECT_EQ(tokstub::allocationCounts().liveBlocks, 0u);
}

TEST_F(EntryTest, RefusedRegistrationReturnsTOKCodeUnchangedWithEverythingDestroyed)
{
    // No unload follows a refused load: the zero block count shows that the entry has already
    // released the exit nodes itself.
    for (int32_t refusal : {-51202, -1, -51009}) {
        tokstub::setRegisterDriverResult(refusal);
        tokstub::Driver driver;
        EXPECT_EQ(driver.load(), refusal);
        EXPECT_FALSE(tokstub::driverRegistered());
        EXPECT_EQ(tokstub::allocationCounts().liveBlocks, 0u);
    }
    tokstub::setRegisterDriverResult(7);
    tokstub::Driver driver;
    EXPECT_EQ(driver.load(), 7) << "a positive result is returned unchanged too";
    driver.unload();
}

TEST_F(EntryTest, ReloadAfterUnloadConstructsAgain)
{
    // The second round counts three blocks again only if unload reset the run-time state; a
    // leftover initialization count would skip the constructors.
    for (int round = 0; round < 2; ++round) {
        tokstub::Driver driver;
        ASSERT_EQ(driver.load(), 0);
        EXPECT_EQ(tokstub::allocationCounts().liveBlocks, 3u);
        driver.unload();
        EXPECT_EQ(tokstub::allocationCounts().liveBlocks, 0u);
    }
}

TEST_F(EntryTest, ExitNodeWithoutMemoryLeavesThatDestructorUnregistered)
{
    // The second of three node allocations fails. The load still succeeds, with two nodes left to
    // run at unload and one object whose destructor is not called.
    tokstub::failAllocation(2);
    tokstub::Driver driver;
    ASSERT_EQ(driver.load(), 0);
    EXPECT_EQ(tokstub::allocationCounts().liveBlocks, 2u);
    driver.unload();
}

TEST_F(EntryTest, FileRequestsAreNotSupportedWithoutADevice)
{
    tokstub::Driver driver;
    ASSERT_EQ(driver.load(), 0);
    auto read = reinterpret_cast<nZQTOK_tReadWriteCallback>(driver.callback(kTOKCallbackRead));
    uint64_t transferred = 99;
    EXPECT_EQ(read(nullptr, 0, 0, 0, &transferred), -51256);
    driver.unload();
}

} // namespace
