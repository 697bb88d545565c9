// The byte-cached memory window over a byte memory in RAM that logs every call the window makes.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "deviceWindow/MemoryWindow.h"
#include "fixture.h"
#include "windowDoubles.h"

namespace {

using nZQVELDS100::tStatus;
using Log = std::vector<std::string>;
using windowtest::LoggingMemory;

// Checks a cache that tracks each byte of a device memory as unknown, clean or dirty. Reads fetch
// the unknown bytes, writes change the cache alone, and a flush sends the dirty runs. The RAM
// memory behind it logs each call as text, such as "read 4+4" for four bytes at offset 4, with
// begin and end entries around a group. The tests compare these logs with the calls they expect,
// so they fix the amount and order of device traffic as well as the data.
constexpr uint64_t kSize = 32;

class MemoryWindowTest : public TokTest {
protected:
    void SetUp() override
    {
        TokTest::SetUp();
        tStatus status;
        memory_ = std::make_unique<LoggingMemory>(kSize, status);
        // Byte i holds 0x40 + i, so an expected value can be worked out from its offset.
        for (uint64_t i = 0; i < kSize; ++i) {
            memory_->setByte(i, static_cast<uint8_t>(0x40 + i));
        }
        window_ = std::make_unique<devicewindow::MemoryWindow>(*memory_, status);
        ASSERT_EQ(status.code, 0);
    }
    void TearDown() override
    {
        // The window refers to the memory and is destroyed before it.
        window_.reset();
        memory_.reset();
        TokTest::TearDown();
    }

    // Takes the expected code so that failing reads can use it too. The filler 0x55 stays where
    // nothing was delivered.
    std::vector<uint8_t> read(uint64_t offset, uint64_t size, int64_t code = 0)
    {
        std::vector<uint8_t> bytes(size, 0x55);
        tStatus status;
        window_->read(offset, size, bytes.data(), status);
        EXPECT_EQ(status.code, code);
        return bytes;
    }
    void write(uint64_t offset, std::vector<uint8_t> bytes)
    {
        tStatus status;
        window_->write(bytes.data(), offset, bytes.size(), status);
        EXPECT_EQ(status.code, 0);
    }
    void flush(uint64_t offset, uint64_t size, bool force, int64_t code = 0)
    {
        tStatus status;
        window_->flush(offset, size, force, status);
        EXPECT_EQ(status.code, code);
    }
    // The calls since the last look.
    Log calls()
    {
        // Taking the log also empties it, so a comparison sees just the calls made since the last
        // one. Some tests call this merely to drop what the preparation caused.
        Log log = memory_->log;
        memory_->log.clear();
        return log;
    }

    std::unique_ptr<LoggingMemory> memory_;
    std::unique_ptr<devicewindow::MemoryWindow> window_;
};

// Each invalid run is loaded as the aligned 4-byte words around it.
TEST_F(MemoryWindowTest, ReadsLoadOnlyTheWordsAroundTheInvalidRunsInsideOneBracket)
{
    EXPECT_EQ(read(5, 2), (std::vector<uint8_t>{0x45, 0x46}));
    EXPECT_EQ(calls(), (Log{"beginRead", "read 4+4", "endRead"}));
    // Loads the word at 8, so bytes 4 to 11 are known before the next read.
    EXPECT_EQ(read(10, 2), (std::vector<uint8_t>{0x4A, 0x4B}));
    calls();
    // Of bytes 2 to 15 the runs 2 to 3 and 12 to 15 are still unknown. They widen to the words at
    // 0 and 12, and the known middle is not fetched again.
    EXPECT_EQ(read(2, 14).front(), 0x42u);
    EXPECT_EQ(calls(), (Log{"beginRead", "read 0+4", "read 12+4", "endRead"}));
    read(2, 12);
    EXPECT_EQ(calls(), Log{}) << "everything known: no device access";
}

TEST_F(MemoryWindowTest, FlushWritesEachDirtyRunWithOneCallInsideOneBracket)
{
    // With everything known, the flushes below have nothing to load and their logs show writes
    // alone.
    read(0, kSize);
    calls();
    write(3, {1, 2});
    write(9, {3});
    // 0x54 is 0x40 + 20, the value already held. A byte is compared before it is marked dirty.
    write(20, {0x54, 0x55}); // the values it holds: stays clean
    EXPECT_EQ(calls(), Log{}) << "write touches no device";
    flush(0, kSize, false);
    EXPECT_EQ(calls(), (Log{"beginWrite", "write 3+2", "write 9+1", "endWrite"}));
    EXPECT_EQ(memory_->byteAt(3), 1u);
    EXPECT_EQ(memory_->byteAt(9), 3u);
    flush(0, kSize, false);
    EXPECT_EQ(calls(), Log{}) << "nothing dirty is left";
    // Bytes 4 to 11 are clean by now. Forcing sends them as one run all the same.
    flush(4, 8, true);
    EXPECT_EQ(calls(), (Log{"beginWrite", "write 4+8", "endWrite"})) << "forced: the whole range";
}

TEST_F(MemoryWindowTest, FlushLoadsInvalidBytesBeforeItWrites)
{
    // The byte is written without loading its word, so bytes 4 and 6 next to it are still unknown.
    write(5, {9});
    flush(4, 3, true);
    // One word loads both unknown bytes and leaves the changed one between them as it is.
    EXPECT_EQ(calls(),
              (Log{"beginRead", "read 4+4", "endRead", "beginWrite", "write 4+3", "endWrite"}));
    EXPECT_EQ(memory_->byteAt(4), 0x44u) << "unknown bytes are written with the device's values";
    EXPECT_EQ(memory_->byteAt(5), 9u);
    EXPECT_EQ(memory_->byteAt(6), 0x46u);
}

TEST_F(MemoryWindowTest, AFailedWriteMakesTheNextReadGoToTheDevice)
{
    read(0, 8);
    write(2, {7, 8});
    memory_->failWrites = true;
    flush(0, 8, false, -52007);
    memory_->failWrites = false;
    calls();
    // The pending 7 and 8 are gone: after a failed write the state of the device is uncertain, so
    // those bytes become unknown. Only their word is fetched, since bytes 4 to 7 were not part of
    // the write.
    EXPECT_EQ(read(0, 8), (std::vector<uint8_t>{0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47}));
    EXPECT_EQ(calls(), (Log{"beginRead", "read 0+4", "endRead"}));

    memory_->failReads = true;
    // The bytes must stay unknown after the failure, or the read further down would be answered
    // from the cache.
    read(16, 4, -52007);
    memory_->failReads = false;
    calls();
    read(16, 4);
    EXPECT_EQ(calls(), (Log{"beginRead", "read 16+4", "endRead"})) << "a failed read loads nothing";
}

TEST_F(MemoryWindowTest, ReadFromDeviceDiscardsPendingChangesAndWriteToDeviceWritesThem)
{
    read(0, 8);
    write(1, {0xEE});
    calls();
    std::vector<uint8_t> bytes(3);
    tStatus status;
    // Fetches the range even though its bytes are known, which replaces the pending 0xEE at offset
    // 1.
    window_->readFromDevice(0, 3, bytes.data(), status);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x40, 0x41, 0x42}));
    EXPECT_EQ(calls(), (Log{"beginRead", "read 0+4", "endRead"})) << "the range's words, once";
    flush(0, 8, false);
    EXPECT_EQ(calls(), Log{}) << "the pending byte was discarded";

    // Byte 2 already holds 0x42, so just byte 3 differs and is sent.
    window_->writeToDevice(std::vector<uint8_t>{0x42, 0x01}.data(), 2, 2, false, status);
    EXPECT_EQ(calls(), (Log{"beginWrite", "write 3+1", "endWrite"}));
    // The word is known and clean, yet a refresh reads it from the device again.
    window_->refresh(0, 4, status);
    EXPECT_EQ(calls(), (Log{"beginRead", "read 0+4", "endRead"}));
    EXPECT_EQ(status.code, 0);
}

TEST_F(MemoryWindowTest, RangesOfSoftBytes)
{
    read(0, 8);
    write(2, {1, 2, 3});
    // Bytes 2 to 4 are dirty. Marking two of them clean takes them out of the next flush without
    // sending their values.
    EXPECT_TRUE(window_->markRangeClean(2, 2));
    calls();
    flush(0, 8, false);
    EXPECT_EQ(calls(), (Log{"beginWrite", "write 4+1", "endWrite"})) << "bytes 2 and 3 are clean";
    EXPECT_TRUE(window_->invalidateRange(6, 2));
    // An invalidated byte gives up its value and holds 0xFF until it is loaded again.
    EXPECT_EQ(window_->softByte(6)->value, 0xFFu);
    read(0, 8);
    EXPECT_EQ(calls(), (Log{"beginRead", "read 4+4", "endRead"}))
        << "the word around bytes 6 and 7";
    EXPECT_FALSE(window_->markRangeClean(kSize - 1, 2));
    // UINT64_MAX + 2 wraps to 1, so the check must not compare the sum with the size.
    EXPECT_FALSE(window_->invalidateRange(UINT64_MAX, 2)) << "no wrap past the end";

    const devicewindow::SoftCopyByte* first = window_->softByte(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(window_->indexOf(first + 5), 5u);
    EXPECT_EQ(window_->indexOf(first + kSize), kSize) << "one past the end is not a soft byte";
    EXPECT_EQ(window_->indexOf(nullptr), kSize);
    EXPECT_EQ(window_->softByte(kSize), nullptr);
    EXPECT_EQ(devicewindow::MemoryWindow::rangeLength(3, 9), 6u);
    // Reversed bounds give 0, not the huge number an unsigned subtraction would produce.
    EXPECT_EQ(devicewindow::MemoryWindow::rangeLength(9, 3), 0u);

    uint8_t bytes[4] = {};
    tStatus status;
    // Goes straight to the device: the range is neither widened to whole words nor answered from
    // the cache.
    window_->accessorRead(10, 4, bytes, status);
    EXPECT_EQ(bytes[0], 0x4Au);
    const uint8_t out[2] = {0xC1, 0xC2};
    window_->accessorWrite(out, 30, 2, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(calls(), (Log{"read 10+4", "write 30+2"})) << "no bracket, one call each";
    EXPECT_EQ(memory_->byteAt(31), 0xC2u);
    tStatus beyond;
    window_->accessorWrite(out, 31, 2, beyond);
    EXPECT_EQ(beyond.code, -240015);
    tStatus null;
    window_->accessorRead(0, 1, nullptr, null);
    EXPECT_EQ(null.code, -240031);
    // Both refusals came before the device was called.
    EXPECT_EQ(calls(), Log{});
}

TEST_F(MemoryWindowTest, RangeAndBufferChecks)
{
    uint8_t buffer[kSize + 1] = {};
    struct Case {
        const char* what;
        uint64_t offset;
        uint64_t size;
        bool nullBuffer;
        int64_t code;
    };
    // 1 + UINT64_MAX wraps to 0 and must still be refused. The null buffer at 40 lies beyond the
    // 32 bytes as well but reports the buffer's code, so that check comes first.
    const Case cases[] = {
        {"ends at the size", 28, 4, false, 0},
        {"one byte further", 28, 5, false, -240015},
        {"size wraps the offset", 1, UINT64_MAX, false, -240015},
        {"null buffer, also beyond the end", 40, 4, true, -240031},
        {"null buffer of size 0", 0, 0, true, -240031},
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
        window_->readFromDevice(c.offset, c.size, data, d);
        EXPECT_EQ(d.code, c.code);
        // A refresh takes no buffer, so the null cases do not apply to it.
        if (!c.nullBuffer) {
            tStatus f;
            window_->refresh(c.offset, c.size, f);
            EXPECT_EQ(f.code, c.code);
        }
    }
    EXPECT_EQ(window_->getSize(), kSize);
}

TEST_F(MemoryWindowTest, TheRamMemoryRefusesRangesBeyondItsEnd)
{
    tStatus status;
    devicewindow::MemoryAccessor ram(8, status);
    uint8_t bytes[9] = {};
    ram.read(0, 8, bytes, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(bytes[7], 0xFFu) << "a new memory holds 0xFF";
    // 1 + 8 is one more than the memory holds. This class reports its own code, not the -240015 of
    // the window.
    ram.read(1, 8, bytes, status);
    EXPECT_EQ(status.code, -52005);
    // The earlier status already carries an error, so the write gets a fresh one to show its own
    // result.
    tStatus write;
    ram.write(bytes, 8, 1, write);
    EXPECT_EQ(write.code, -52005);
}

} // namespace
