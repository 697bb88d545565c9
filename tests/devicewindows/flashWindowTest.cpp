// The sector-cached flash window over a flash in RAM: 64 bytes in four sectors of 16.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "deviceWindow/FlashWindow.h"
#include "fixture.h"
#include "windowDoubles.h"

namespace {

using nZQVELDS100::tStatus;
using windowtest::RamFlash;

// Checks a write-back cache that holds a flash by whole sectors. Reads and writes load the sectors
// they touch, writes stay in the cache, and a flush carries a range to the flash by rewriting its
// sector. The RAM flash logs the sector offsets it is asked to read or write and can be told to
// fail, so the tests see both the data and the traffic. Much of this is about what must survive a
// failure: pending changes, the unchanged bytes of a sector, and the difference between loaded
// data and a zeroed buffer.
constexpr uint64_t kSize = 64;
constexpr uint64_t kSector = 16;

class FlashWindowTest : public TokTest {
protected:
    void SetUp() override
    {
        TokTest::SetUp();
        tStatus status;
        // The window keeps working on this flash object, so the flash is created first and
        // TearDown destroys it last.
        flash_ = std::make_unique<RamFlash>(kSize, kSector, status);
        window_ = std::make_unique<devicewindow::FlashWindow>(*flash_, status);
        ASSERT_EQ(status.code, 0);
    }
    void TearDown() override
    {
        window_.reset();
        flash_.reset();
        TokTest::TearDown();
    }

    // Looks at the flash itself, past the cache, to tell what has reached the device from what is
    // still pending.
    std::vector<uint8_t> flashBytes(uint64_t offset, uint64_t size)
    {
        return {flash_->bytes.begin() + offset, flash_->bytes.begin() + offset + size};
    }
    std::vector<uint8_t> read(uint64_t offset, uint64_t size)
    {
        // The filler 0x55 makes bytes that the window failed to deliver stand out.
        std::vector<uint8_t> bytes(size, 0x55);
        tStatus status;
        window_->read(offset, size, bytes.data(), status);
        EXPECT_EQ(status.code, 0);
        return bytes;
    }
    void write(uint64_t offset, std::vector<uint8_t> bytes)
    {
        tStatus status;
        window_->write(bytes.data(), offset, bytes.size(), status);
        EXPECT_EQ(status.code, 0);
    }

    std::unique_ptr<RamFlash> flash_;
    std::unique_ptr<devicewindow::FlashWindow> window_;
};

TEST_F(FlashWindowTest, GeometryIsCheckedAndIndexed)
{
    struct Case {
        uint64_t size;
        uint64_t sector;
        int64_t code;
    };
    // A size of 0 or 48 and a sector of 0 or 24 are refused because neither is a power of two. In
    // the last case both are, but the sector is larger than the flash.
    const Case cases[] = {
        {0x1000000, 0x10000, 0}, {0, 16, -240032},  {48, 16, -240032},
        {64, 0, -240033},        {64, 24, -240033}, {16, 64, -240030},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " / " << c.sector);
        tStatus status;
        RamFlash flash(c.size, c.sector, status);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(flash.getSize(), c.size) << "the geometry is kept in any case";
        EXPECT_EQ(flash.getSectorSize(), c.sector);
    }

    tStatus status;
    EXPECT_EQ(flash_->getNumberOfSectors(), 4u);
    EXPECT_EQ(flash_->getSectorIndex(31, status), 1u);
    // The end offset is accepted so that it can serve as an exclusive bound for a loop over
    // sectors. 64 / 16 gives 4, yet sector 4 itself has no offset, as checked below.
    EXPECT_EQ(flash_->getSectorIndex(64, status), 4u) << "the size itself gives the count";
    EXPECT_EQ(flash_->getSectorOffset(3, status), 48u);
    EXPECT_EQ(status.code, 0);
    // One past the end returns all ones along with the error. The status keeps that error, so the
    // checks after it use fresh ones.
    EXPECT_EQ(flash_->getSectorIndex(65, status), 0xFFFFFFFFu);
    EXPECT_EQ(status.code, -240029);
    tStatus beyond;
    EXPECT_EQ(flash_->getSectorOffset(4, beyond), 0xFFFFFFFFu);
    EXPECT_EQ(beyond.code, -240029);
    // 4 is not on a sector boundary. 64 is, but no sector starts there.
    for (uint64_t offset : {uint64_t{4}, uint64_t{64}}) {
        tStatus aligned;
        flash_->checkSectorAligned(offset, aligned);
        EXPECT_EQ(aligned.code, -240029) << offset;
    }
}

TEST_F(FlashWindowTest, ReadAcrossTwoSectorsLoadsBothAndNothingIsWritten)
{
    EXPECT_EQ(read(12, 8), flashBytes(12, 8)) << "the end of sector 0 and the start of sector 1";
    EXPECT_EQ(flash_->reads, (std::vector<uint64_t>{0, 16}));
    EXPECT_EQ(read(0, 32), flashBytes(0, 32));
    EXPECT_EQ(flash_->reads.size(), 2u) << "a sector is loaded once";
    EXPECT_TRUE(flash_->writes.empty());
}

TEST_F(FlashWindowTest, FlushWritesAWholeSectorOnlyWhenItsRangeChangedOrWhenForced)
{
    // Writing back what the flash already holds must not count as a change, which saves an erase
    // cycle.
    std::vector<uint8_t> same = flashBytes(20, 4);
    write(20, same);
    tStatus status;
    window_->flush(20, 4, false, status);
    EXPECT_TRUE(flash_->writes.empty()) << "the same bytes: nothing to write";
    window_->flush(20, 4, true, status);
    EXPECT_EQ(flash_->writes, std::vector<uint64_t>{16}) << "forced: the whole sector";

    // Bytes 17, 18 and 30 all lie in sector 1, which spans 16 to 31, but the flush below covers
    // just 16 to 19.
    write(17, {1, 2});
    write(30, {3});
    window_->flush(16, 4, false, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(flash_->writes.size(), 2u);
    EXPECT_EQ(flash_->bytes[17], 1u);
    EXPECT_EQ(flash_->bytes[18], 2u);
    // The whole sector is rewritten, so byte 30 must go out with its old flash value and not with
    // the pending one.
    EXPECT_NE(flash_->bytes[30], 3u) << "a change outside the flushed range is not carried";
    EXPECT_EQ(read(30, 1), std::vector<uint8_t>{3}) << "and stays in the cache";
}

TEST_F(FlashWindowTest, RefreshBringsTheFlashBackIntoTheRangeOnly)
{
    // The write covers bytes 2 to 5. The flash is then changed behind the cache at 2, inside the
    // range to be refreshed, and at 4, outside it.
    write(2, {9, 9, 9, 9});
    flash_->bytes[2] = 0x11;
    flash_->bytes[4] = 0x22;
    tStatus status;
    window_->refresh(2, 2, status);
    ASSERT_EQ(status.code, 0);
    // Bytes 2 and 3 now come from the flash, while 4 and 5 keep their pending 9s.
    EXPECT_EQ(read(2, 4), (std::vector<uint8_t>{0x11, flash_->bytes[3], 9, 9}));

    std::vector<uint8_t> fromDevice(4);
    window_->readFromDevice(2, 4, fromDevice.data(), status);
    EXPECT_EQ(fromDevice, flashBytes(2, 4));
    // Goes through to the flash in one call, with no separate flush. The range is the last four
    // bytes of sector 3.
    window_->writeToDevice(std::vector<uint8_t>{5, 6, 7, 8}.data(), 60, 4, false, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(flashBytes(60, 4), (std::vector<uint8_t>{5, 6, 7, 8}));
}

TEST_F(FlashWindowTest, RangeAndBufferChecks)
{
    uint8_t buffer[kSize + 1] = {};
    struct Case {
        const char* what;
        uint64_t offset;
        uint64_t size;
        bool nullBuffer;
        int64_t code;
    };
    // In the wrap case 8 + (2^64 - 5) comes out as 3, which a plain comparison of the sum with the
    // size would accept. Size 0 is fine at offset 64 but not at 65, and a null buffer is refused
    // even for size 0.
    const Case cases[] = {
        {"ends at the size", 60, 4, false, 0},
        {"one byte further", 60, 5, false, -240029},
        {"offset past the end", 65, 0, false, -240029},
        {"size wraps the offset", 8, UINT64_MAX - 4, false, -240029},
        {"null buffer", 0, 4, true, -240031},
        {"null buffer of size 0", 0, 0, true, -240031},
        {"size 0", 64, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t* data = c.nullBuffer ? nullptr : buffer;
        tStatus r;
        window_->read(c.offset, c.size, data, r);
        EXPECT_EQ(r.code, c.code);
        tStatus w;
        window_->write(data, c.offset, c.size, w);
        EXPECT_EQ(w.code, c.code);
        tStatus d;
        window_->writeToDevice(data, c.offset, c.size, true, d);
        EXPECT_EQ(d.code, c.code);
        // These two calls take no buffer, so the null cases have nothing to check in them.
        if (!c.nullBuffer) {
            tStatus f;
            window_->flush(c.offset, c.size, true, f);
            EXPECT_EQ(f.code, c.code);
            tStatus check;
            window_->checkRange(c.offset, c.size, check);
            EXPECT_EQ(check.code, c.code);
        }
    }
    tStatus failed;
    // A call that receives a status already in error must return without doing anything and leave
    // the code as it is.
    failed.code = -1;
    window_->read(0, 4, buffer, failed);
    EXPECT_EQ(failed.code, -1);
    // Sector 48 was loaded once by the accepted range and then served from the cache. The read
    // with the failed status would have added sector 0.
    EXPECT_EQ(flash_->reads, std::vector<uint64_t>{48}) << "only the accepted case loads";
}

TEST_F(FlashWindowTest, TheFormsWithoutTheMutexWalkLikeTheirLockedForms)
{
    std::vector<uint8_t> bytes(8, 0x55);
    tStatus status;
    window_->readUnlocked(12, 8, bytes.data(), status);
    EXPECT_EQ(bytes, flashBytes(12, 8));
    EXPECT_EQ(flash_->reads, (std::vector<uint64_t>{0, 16}));
    const uint8_t changed[2] = {0xA1, 0xA2};
    window_->writeUnlocked(changed, 14, 2, status);
    EXPECT_TRUE(flash_->writes.empty()) << "a write stays in the cache";
    // Both sectors 0 and 1 are loaded, but bytes 14 and 15 changed only the first.
    window_->flushUnlocked(0, kSize, false, status);
    EXPECT_EQ(flash_->writes, std::vector<uint64_t>{0}) << "only the changed sector";
    EXPECT_EQ(flash_->bytes[14], 0xA1u);
    // Sector 1 is cached by now, so the new value cannot be seen until the refresh fetches it.
    flash_->bytes[20] = 0x77;
    window_->refreshUnlocked(20, 1, status);
    window_->readUnlocked(20, 1, bytes.data(), status);
    EXPECT_EQ(bytes[0], 0x77u);
    EXPECT_EQ(status.code, 0);

    struct Case {
        const char* what;
        uint64_t offset;
        uint64_t size;
        bool nullBuffer;
        int64_t code;
    };
    const Case cases[] = {{"ends at the size", kSize - 4, 4, false, 0},
                          {"one byte beyond", kSize - 4, 5, false, -240029},
                          {"null buffer", 0, 0, true, -240031}};
    for (const Case& c : cases) {
        uint8_t* buffer = c.nullBuffer ? nullptr : bytes.data();
        tStatus readStatus;
        window_->readUnlocked(c.offset, c.size, buffer, readStatus);
        EXPECT_EQ(readStatus.code, c.code) << c.what;
        tStatus writeStatus;
        window_->writeUnlocked(buffer, c.offset, c.size, writeStatus);
        EXPECT_EQ(writeStatus.code, c.code) << c.what;
    }
    tStatus beyond;
    window_->refreshUnlocked(kSize, 1, beyond);
    EXPECT_EQ(beyond.code, -240029);
    flash_->writes.clear();
    tStatus failed;
    // A forced flush of the full range would otherwise write four sectors, so an empty log shows
    // that the earlier error stopped it.
    failed.code = -52000;
    window_->flushUnlocked(0, kSize, true, failed);
    EXPECT_TRUE(flash_->writes.empty()) << "nothing after an error";
}

TEST_F(FlashWindowTest, AFailedSectorWriteIsWrittenAgainByTheNextFlush)
{
    write(4, {1, 2, 3});
    // The failure strikes after the erase, so the cache now has the one good copy of the sector.
    flash_->failWrites = true;
    tStatus failed;
    window_->flush(0, 16, false, failed);
    EXPECT_EQ(failed.code, -52018);
    EXPECT_EQ(flash_->bytes[4], 0xFFu) << "the flash holds an erased sector now";

    flash_->failWrites = false;
    tStatus status;
    // Bytes 8 and 9 were not changed by the test. The sector is written because the window
    // remembers the failed attempt, not because of the range.
    window_->flush(8, 2, false, status);
    EXPECT_EQ(status.code, 0);
    // The log counts attempts: the first 0 is the failed write and the second is the repeat.
    EXPECT_EQ(flash_->writes, (std::vector<uint64_t>{0, 0}))
        << "an unforced flush of any range of the sector writes it again";
    EXPECT_EQ(flashBytes(4, 3), (std::vector<uint8_t>{1, 2, 3}));
    window_->flush(0, 16, false, status);
    EXPECT_EQ(flash_->writes.size(), 2u) << "once written, nothing more to write";
}

TEST_F(FlashWindowTest, ASectorThatFailedToLoadIsNeverWrittenBack)
{
    // A full copy of the flash, so that damage to bytes far from the write is caught too.
    std::vector<uint8_t> before = flash_->bytes;
    flash_->failReads = true;
    std::vector<uint8_t> bytes(4, 0x55);
    tStatus failed;
    window_->read(20, 4, bytes.data(), failed);
    EXPECT_EQ(failed.code, -52018);
    EXPECT_EQ(bytes, std::vector<uint8_t>(4, 0x55)) << "nothing of the zeroed copy is read";
    flash_->failReads = false;

    // Changing one byte needs the other 15 of its sector, so the write has to load the sector
    // before it can touch the copy.
    write(22, {0xE1});
    EXPECT_EQ(flash_->reads, (std::vector<uint64_t>{16, 16})) << "the next access loads it again";
    tStatus status;
    window_->flush(0, kSize, false, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(flash_->writes, std::vector<uint64_t>{16});
    before[22] = 0xE1;
    EXPECT_EQ(flash_->bytes, before) << "no zero of the failed load reaches the flash";
    // Forcing writes sectors this test has not read. Their contents must come from the flash
    // first, or they would be overwritten with something else.
    window_->flush(0, kSize, true, status);
    EXPECT_EQ(flash_->bytes, before) << "nor does a forced flush of every sector";
}

TEST_F(FlashWindowTest, AFailedRefreshKeepsBothCopies)
{
    // Loads sector 0 and leaves byte 0 pending, so there is a change that the failed refresh could
    // lose.
    write(0, {7});
    flash_->failReads = true;
    tStatus failed;
    window_->refresh(4, 4, failed);
    EXPECT_EQ(failed.code, -52018);
    flash_->failReads = false;

    tStatus status;
    // The range is one byte but the whole sector is written, so anything a failed refresh had left
    // in the window's copy would go out with it.
    window_->flush(0, 1, false, status);
    EXPECT_EQ(status.code, 0);
    std::vector<uint8_t> expected = flashBytes(0, 16);
    expected[0] = 7;
    EXPECT_EQ(flashBytes(0, 16), expected);
    EXPECT_NE(flash_->bytes[5], 0u) << "the zeros of the failed read never reach the flash";
}

} // namespace
