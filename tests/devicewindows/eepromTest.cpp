// The EEPROM driver on the simulated module: the bus-interface chip's window and SPI engine with
// the EEPROM behind them, reached through TOK's memory path.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "moduleFixture.h"
#include "source/zqheronk/AT25256B/AT25256B.h"
#include "zqveld/quarks/firmwareCapability.h"

namespace {

using nZQVELDS100::tStatus;
using nZQVELDS100::tStatusLong;
using sim::SerialEeprom;
using zqheronk::AT25256B;

// Drives the EEPROM driver's static read and write against a simulated module and judges them by
// what the simulation recorded: BAR 0 accesses, SPI transactions, page-select writes and the
// EEPROM's bytes. The fixture fills the EEPROM with a known pattern before a test and checks for
// protocol violations after it. A request first passes the driver's checks, then the window
// descriptor is read, a page is selected, and data moves through the window. Expected line numbers
// and the source name are part of the error contract, so moving lines in the driver changes the
// expectations here.
constexpr uint64_t kWindow = sim::Module::kApertureOffset; // 256 bytes by default
constexpr char kSource[] = "zqheronk/AT25256B/AT25256B";

class EepromTest : public ModuleTest {
protected:
    // The pattern gives the same column of different pages different values: byte 0x005 is 0x23,
    // byte 0x105 is 0x24. A driver that selects the wrong page therefore reads visibly wrong data.
    void SetUp() override
    {
        ModuleTest::SetUp();
        for (uint32_t i = 0; i < SerialEeprom::kSize; ++i) {
            eeprom().setByte(i, static_cast<uint8_t>(i * 7 + (i >> 8)));
        }
    }
    void TearDown() override
    {
        // Makes a breach of the SPI protocol fail whichever test caused it, even when the data
        // came out right. It has to run before the base class takes the module down.
        EXPECT_EQ(eeprom().violations(), std::vector<std::string>{});
        ModuleTest::TearDown();
    }

    SerialEeprom& eeprom() { return module_.eeprom(); }
    // Reads the simulated memory directly, past the driver, so a driver error cannot hide itself
    // by affecting both sides of a comparison.
    std::vector<uint8_t> held(uint32_t offset, uint32_t size)
    {
        std::vector<uint8_t> bytes;
        for (uint32_t i = 0; i < size; ++i) {
            bytes.push_back(eeprom().byte(offset + i));
        }
        return bytes;
    }
    // The transactions of the given instructions only.
    std::vector<SerialEeprom::Transaction> transactionsOf(std::vector<uint8_t> instructions)
    {
        // The matches keep their order in the log, which lets callers compare whole sequences.
        std::vector<SerialEeprom::Transaction> found;
        for (const auto& t : eeprom().transactions()) {
            for (uint8_t instruction : instructions) {
                if (t.instruction == instruction) {
                    found.push_back(t);
                }
            }
        }
        return found;
    }
};

TEST_F(EepromTest, RefusedRequestsReportTheirLineAndTouchNothing)
{
    struct Case {
        const char* what;
        bool write;
        uint32_t windowControl; // 0: as the module starts
        uint32_t offset;
        uint64_t size;
        int64_t code;
        uint64_t line;
        bool readsDescriptor;
    };
    // The limit is 0x8000 bytes: 4 at 0x7FFC end exactly there, 4 at 0x7FFD end at 0x8001 and are
    // refused. Size 0 succeeds even past the end, and neither it nor the 6-byte read costs a bus
    // access. The low bits of windowControl are the log2 of the window size: 0x10 gives 64 KiB,
    // 0x1F gives 2 GiB and 0x07 gives 128 bytes.
    const Case cases[] = {
        {"read of 6 bytes", false, 0, 0, 6, -52005, 90, false},
        {"read of 0 bytes", false, 0, 0, 0, 0, 0, false},
        {"read of 4 at the last word", false, 0, 0x7FFC, 4, 0, 0, true},
        {"read of 4 one byte later", false, 0, 0x7FFD, 4, -52005, 105, true},
        {"read of more than the EEPROM", false, 0, 0, 0x8004, -52005, 105, true},
        {"read at an offset past the end", false, 0, 0x8000, 0, 0, 0, false},
        {"write of 1 at the last byte", true, 0, 0x7FFF, 1, 0, 0, true},
        {"write of 2 at the last byte", true, 0, 0x7FFF, 2, -52005, 147, true},
        {"write past the end", true, 0, 0x8000, 1, -52005, 147, true},
        {"write of 0 bytes", true, 0, 0x9000, 0, 0, 0, false},
        {"window of 64 KiB, read", false, 0x1010, 0, 4, -52018, 234, true},
        {"window of 64 KiB, write", true, 0x1010, 0, 1, -52018, 234, true},
        {"window of 2 GiB", false, 0x101F, 0, 4, -52018, 234, true},
        {"window of 128 bytes: pages would alias", true, 0x1007, 0, 1, -52018, 234, true},
        {"window reaching past BAR 0", false, 0xFFF0F, 0, 4, -52018, 234, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case may have replaced the control value, so the default window is restored
        // first.
        module_.capabilities().setWindow(sim::Module::kApertureOffset, sim::Module::kWindowBits);
        if (c.windowControl != 0) {
            module_.capabilities().setWindowControlValue(c.windowControl);
        }
        // Cleared after the window is set up, so that the logs hold nothing but what the driver
        // call below does.
        module_.bar0().clearAccessLog();
        eeprom().clearTransactions();
        tStatusLong status;
        // As large as the biggest size in the table, so a request accepted by mistake would still
        // stay inside the buffer.
        uint8_t buffer[0x8004] = {};
        if (c.write) {
            AT25256B::write(&wholeBar_, c.offset, c.size, buffer, status);
        } else {
            AT25256B::read(&wholeBar_, c.offset, c.size, buffer, status);
        }
        EXPECT_EQ(status.code, c.code);
        if (c.code != 0) {
            EXPECT_EQ(status.line, c.line);
            EXPECT_STREQ(status.file, kSource);
            EXPECT_TRUE(eeprom().transactions().empty()) << "no SPI traffic";
            std::vector<sim::Access> log = module_.bar0().accessLog();
            // A refusal costs at most the one descriptor read. The assertion also guards the
            // log[0] accesses below against an empty log.
            ASSERT_EQ(log.size(), c.readsDescriptor ? 1u : 0u);
            if (c.readsDescriptor) {
                EXPECT_EQ(log[0].offset, 0xC0u);
                EXPECT_FALSE(log[0].write);
            }
        } else if (!c.readsDescriptor) {
            EXPECT_TRUE(module_.bar0().accessLog().empty());
        }
    }
}

// With 256-byte pages, 0x123 lies in the page at 0x100, at window offset 0x23.
TEST_F(EepromTest, AThreeByteWriteIsThreeWriteEnableAndDataPairsInAscendingOrder)
{
    const uint8_t bytes[] = {0x11, 0x22, 0x33};
    tStatus status;
    AT25256B::write(&wholeBar_, 0x123, 3, bytes, status);
    ASSERT_EQ(status.code, 0);
    using T = SerialEeprom::Transaction;
    // The write-enable entries carry 0x100 because that command goes through the first byte of the
    // selected page, while the data entries carry the byte's full address.
    EXPECT_EQ(
        transactionsOf({SerialEeprom::kInstructionWriteEnable, SerialEeprom::kInstructionWrite}),
        (std::vector<T>{{0x06, 0x100, 1, 0},
                        {0x02, 0x123, 1, 0x11},
                        {0x06, 0x100, 1, 0},
                        {0x02, 0x124, 1, 0x22},
                        {0x06, 0x100, 1, 0},
                        {0x02, 0x125, 1, 0x33}}))
        << "write enable at the window's first byte, data at the byte's own place";
    EXPECT_EQ(held(0x123, 3), (std::vector<uint8_t>{0x11, 0x22, 0x33}));
    // Every transaction after a byte write reads the status until the write cycle is over.
    std::vector<T> all = eeprom().transactions();
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].instruction == SerialEeprom::kInstructionWrite) {
            // A write as the last transaction would mean its status was not polled. Stopping here
            // also keeps the index i + 1 below inside the vector.
            ASSERT_LT(i + 1, all.size());
            EXPECT_EQ(all[i + 1].instruction, SerialEeprom::kInstructionReadStatus);
        }
    }
    EXPECT_EQ(all.back().instruction, SerialEeprom::kInstructionReadStatus);
    EXPECT_EQ(all.back().data & SerialEeprom::kStatusWriteInProgress, 0u);
    // The page is selected once for the three bytes, not once per byte.
    EXPECT_EQ(module_.capabilities().selectWrites(), std::vector<uint32_t>{0x100});
}

TEST_F(EepromTest, AWindowOf32KiBIsOnePageSelectedWithZero)
{
    // 2^15 is 32768, the size of the whole EEPROM, so each offset up to 0x7FFF lies in page 0.
    module_.capabilities().setWindow(sim::Module::kApertureOffset, 15);
    std::vector<uint8_t> all(SerialEeprom::kSize);
    tStatus status;
    AT25256B::read(&wholeBar_, 0, all.size(), all.data(), status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(all, held(0, SerialEeprom::kSize));
    const uint8_t last = 0x5C;
    AT25256B::write(&wholeBar_, 0x7FFF, 1, &last, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(eeprom().byte(0x7FFF), last);
    // One zero comes from the read and one from the write: the driver selects the page anew in
    // each call, even if the value is the same.
    EXPECT_EQ(module_.capabilities().selectWrites(), (std::vector<uint32_t>{0, 0}));
}

TEST_F(EepromTest, AnUnalignedWalkOverSeveralPagesStaysInsideTheBufferAndTheWindow)
{
    // 256-byte pages; the read starts two bytes into page 0 and ends two bytes into page 2.
    constexpr uint32_t kOffset = 2;
    // Bytes 2 to 513 split into 254 in page 0, 256 in page 1 and 2 in page 2.
    constexpr uint32_t kBytes = 512;
    std::unique_ptr<uint8_t[]> exact(new uint8_t[kBytes]); // an overrun shows under ASan
    tStatus status;
    AT25256B::read(&wholeBar_, kOffset, kBytes, exact.get(), status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(std::vector<uint8_t>(exact.get(), exact.get() + kBytes), held(kOffset, kBytes));
    EXPECT_EQ(module_.capabilities().selectWrites(), (std::vector<uint32_t>{0, 0x100, 0x200}));
    EXPECT_TRUE(accessesIn(kWindow + 256, kWindow + 0x1000).empty()) << "nothing past the window";
    uint64_t wordReads = 0;
    uint64_t byteReads = 0;
    for (const sim::Access& access : accessesIn(kWindow, kWindow + 256)) {
        ASSERT_FALSE(access.write);
        // An access may end at the window's last byte but not run over it, because the bytes
        // behind it belong to no selected page.
        ASSERT_LE(access.offset - kWindow + access.width, 256u) << "no access crosses the page";
        (access.width == 4 ? wordReads : byteReads) += 1;
    }
    // The sum shows that no byte was fetched twice or skipped. Page 0 gives 63 words and 2 bytes,
    // page 1 gives 64 words, page 2 gives 2 bytes: 127 * 4 + 4 = 512.
    EXPECT_EQ(wordReads * 4 + byteReads, uint64_t{kBytes});
    EXPECT_EQ(byteReads, 4u) << "the two words that cross a page end";

    std::vector<uint8_t> source(300);
    for (size_t i = 0; i < source.size(); ++i) {
        source[i] = static_cast<uint8_t>(0xC0 ^ i);
    }
    // Taken before the write so that the bytes right behind the range can be compared afterwards.
    std::vector<uint8_t> after = held(0xF0 + 300, 8);
    // From 0xF0 the 300 bytes take 16 in page 0, 256 in page 1 and 28 in page 2, so the write
    // crosses two page ends.
    AT25256B::write(&wholeBar_, 0xF0, source.size(), source.data(), status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(held(0xF0, 300), source);
    EXPECT_EQ(held(0xF0 + 300, 8), after) << "nothing after the range";
    EXPECT_TRUE(accessesIn(kWindow + 256, kWindow + 0x1000).empty());
}

TEST_F(EepromTest, AWriteCycleThatNeverEndsTimesOutAfterOneSecond)
{
    eeprom().setWriteNeverFinishes(true);
    const uint8_t bytes[] = {1, 2};
    // Elapsed time is taken from the stub's clock, the same one the limits below are measured on.
    uint64_t start = tokstub::clock::nowNs();
    tStatusLong status;
    AT25256B::write(&wholeBar_, 0x40, 2, bytes, status);
    EXPECT_EQ(status.code, -52007);
    EXPECT_EQ(status.line, 220u);
    EXPECT_GE(elapsedMsSince(start), 1000u);
    EXPECT_LT(elapsedMsSince(start), 1100u);
    // The first byte was sent before its write cycle hung. The second must not be sent, since the
    // device is still reported as busy.
    EXPECT_EQ(transactionsOf({SerialEeprom::kInstructionWrite}).size(), 1u)
        << "the write stops at the byte that timed out";
}

TEST_F(EepromTest, TheCapabilityReaderAndTheEepromShareTheWindowInOneSession)
{
    using Accessor = nZQVELD000::tZQCapabilityPCIAccessor<nZQVELD000::tVornex>;
    // Builds a new accessor for each call, so the serial number is read from the device again and
    // not taken from an earlier walk.
    auto readSerial = [this]() {
        tStatus status;
        Accessor accessor(module_.bar0().base(), module_.bar0().size(), status);
        nZQVELD000::tSerialNumber<nZQVELD000::tVornex> serial;
        accessor.readCapability(serial, status);
        EXPECT_EQ(status.code, 0);
        return serial.serialNumber();
    };
    EXPECT_EQ(readSerial(), sim::Module::kSerialNumber);
    const uint8_t bytes[] = {0xDE, 0xAD, 0xBE, 0xEF};
    tStatus status;
    // 0x2FE to 0x301 straddles a page end, two bytes on either side, so the select register has
    // changed by the time the capabilities are read again.
    AT25256B::write(&wholeBar_, 0x2FE, 4, bytes, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(readSerial(), sim::Module::kSerialNumber)
        << "after an EEPROM write the engine is left on status reads: the capabilities do not care";
    std::vector<uint8_t> back(4);
    AT25256B::read(&wholeBar_, 0x2FE, 4, back.data(), status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(back, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}))
        << "after a capability walk the EEPROM is reached again";
    // Bit 7 of the window control must read as zero once both users are done with the window.
    EXPECT_EQ(module_.capabilities().windowControl() & 0x80, 0u);
}

} // namespace
