// Real streaming: FIFO 0 toward the host and FIFO 1 from the host on 16 KiB user buffers at an
// unaligned offset, streamed at the same time with random acquire and release sizes, every byte
// checked: toward the host against the FPGA's pattern before it is released, from the host in
// what the FPGA took. Over 4096- and 64-byte descriptor links, with a stop and restart, an abort
// during an acquire and a host-memory error.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <sstream>
#include <thread>

#include "fifoFixture.h"

namespace {

using kittest::StreamBuffer;
using nZQVELDS100::tStatus;
using zqkfp::FpgaFifo;

constexpr uint64_t kBufferBytes = 16 * 1024;
constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kMostPerStep = 6000;
// Long enough never to pass on a loaded machine (virtual milliseconds), short enough that a
// stalled stream fails instead of hanging.
constexpr uint32_t kTimeoutMs = 60000;

uint8_t hostByte(uint64_t position)
{
    uint64_t x = position * 0x9E3779B97F4A7C15ull;
    return static_cast<uint8_t>((x >> 29) ^ (position >> 11));
}

// Reads the stream toward the host: acquire, check, release, in random steps.
class Reader {
public:
    Reader(FpgaFifo& fifo, const StreamBuffer& buffer, uint32_t seed)
        : fifo_(fifo), buffer_(buffer), random_(seed)
    {
    }

    // Streams total bytes from the FIFO's current start; "" or what went wrong.
    std::string stream(uint64_t total)
    {
        uint64_t acquired = 0;
        uint64_t released = 0;
        uint64_t size = buffer_.size();
        while (released < total) {
            uint64_t want =
                std::min({acquired + 1 + random_() % kMostPerStep, released + size, total});
            if (want > acquired) {
                tStatus status;
                uint8_t timedOut = 0;
                uint64_t count = fifo_.acquire(want, kTimeoutMs, timedOut, status);
                if (status.code != 0 || timedOut != 0 || count < want) {
                    return describe("acquire", want, count, status.code, timedOut);
                }
                for (uint64_t p = acquired; p < want; ++p) {
                    uint8_t expected = sim::FpgaFifos::patternByte(0, p);
                    if (buffer_.data()[p % size] != expected) {
                        return describe("byte", p, buffer_.data()[p % size], expected, 0);
                    }
                }
                acquired = want;
            }
            uint64_t bytes = 1 + random_() % (acquired - released);
            tStatus status;
            fifo_.release(bytes, status);
            if (status.code != 0) {
                return describe("release", bytes, released, status.code, 0);
            }
            released += bytes;
        }
        return "";
    }

private:
    static std::string describe(const char* what, uint64_t a, uint64_t b, int64_t c, int d)
    {
        std::ostringstream text;
        text << "toward the host: " << what << " " << a << " " << b << " " << c << " " << d;
        return text.str();
    }

    FpgaFifo& fifo_;
    const StreamBuffer& buffer_;
    std::mt19937_64 random_;
};

// Feeds the stream from the host: acquire space, fill it, release, in random steps; then waits
// until the FPGA has taken everything.
class Writer {
public:
    Writer(FpgaFifo& fifo, const StreamBuffer& buffer, uint32_t seed)
        : fifo_(fifo), buffer_(buffer), random_(seed)
    {
    }

    std::string stream(uint64_t total)
    {
        uint64_t filled = 0;
        uint64_t released = 0;
        uint64_t size = buffer_.size();
        while (released < total) {
            uint64_t want =
                std::min({filled + 1 + random_() % kMostPerStep, released + size, total});
            if (want > filled) {
                tStatus status;
                uint8_t timedOut = 0;
                uint64_t space = fifo_.acquire(want, kTimeoutMs, timedOut, status);
                if (status.code != 0 || timedOut != 0 || space < want) {
                    return describe("acquire", want, space, status.code, timedOut);
                }
                for (uint64_t p = filled; p < want; ++p) {
                    buffer_.data()[p % size] = hostByte(p);
                }
                filled = want;
            }
            uint64_t bytes = 1 + random_() % (filled - released);
            tStatus status;
            fifo_.release(bytes, status);
            if (status.code != 0) {
                return describe("release", bytes, released, status.code, 0);
            }
            released += bytes;
        }
        // Space for a whole buffer beyond the end: the channel has read all of it.
        tStatus status;
        uint8_t timedOut = 0;
        uint64_t space = fifo_.acquire(total + size, kTimeoutMs, timedOut, status);
        if (status.code != 0 || timedOut != 0 || space != total + size) {
            return describe("final acquire", total + size, space, status.code, timedOut);
        }
        return "";
    }

private:
    static std::string describe(const char* what, uint64_t a, uint64_t b, int64_t c, int d)
    {
        std::ostringstream text;
        text << "from the host: " << what << " " << a << " " << b << " " << c << " " << d;
        return text.str();
    }

    FpgaFifo& fifo_;
    const StreamBuffer& buffer_;
    std::mt19937_64 random_;
};

// The index of the first byte the FPGA took wrongly from the host, or -1.
int64_t firstWrongReceived(const std::vector<uint8_t>& received, uint64_t total)
{
    if (received.size() != total) {
        return static_cast<int64_t>(std::min<uint64_t>(received.size(), total));
    }
    for (uint64_t p = 0; p < total; ++p) {
        if (received[p] != hostByte(p)) {
            return static_cast<int64_t>(p);
        }
    }
    return -1;
}

struct Links {
    const char* name;
    unsigned linkLog2;
    uint64_t maxSegmentBytes; // 0: one segment per page
    size_t leastLinks;        // in the ring the channel walks
};

void PrintTo(const Links& links, std::ostream* out)
{
    *out << links.name;
}

class StreamingTest : public kittest::FifoTest, public ::testing::WithParamInterface<Links> {
protected:
    sim::ChipParameters chipParameters() const override
    {
        sim::ChipParameters chip;
        chip.linkLog2 = GetParam().linkLog2;
        return chip;
    }
    void SetUp() override
    {
        FifoTest::SetUp();
        // Every page of the buffers its own segment (and shorter ones where asked).
        tokstub::dma::setLayout(tokstub::dma::Layout::Scattered);
        tokstub::dma::setMaxSegmentBytes(GetParam().maxSegmentBytes);
        board->bar().setLogging(false);
        toHost = fifo(0);
        fromHost = fifo(1);
        tStatus status;
        toHost->deploy(kittest::caller(), toHostBuffer.settings(), status);
        fromHost->deploy(kittest::caller(), fromHostBuffer.settings(), status);
        ASSERT_EQ(status.code, 0);
        fpga().setAutomatic(true);
    }
    void TearDown() override
    {
        if (board) {
            fpga().setAutomatic(false);
        }
        FifoTest::TearDown();
    }

    void start()
    {
        tStatus status;
        toHost->start(status);
        fromHost->start(status);
        ASSERT_EQ(status.code, 0);
    }
    void stop()
    {
        tStatus status;
        toHost->stop(status);
        fromHost->stop(status);
        ASSERT_EQ(status.code, 0);
    }
    // Both directions at once, total bytes each; seeds vary the step sizes.
    void streamBothWays(uint64_t total, uint32_t seed)
    {
        std::string readError;
        std::string writeError;
        std::thread reader([&] { readError = Reader(*toHost, toHostBuffer, seed).stream(total); });
        std::thread writer(
            [&] { writeError = Writer(*fromHost, fromHostBuffer, seed + 1).stream(total); });
        reader.join();
        writer.join();
        EXPECT_EQ(readError, "");
        EXPECT_EQ(writeError, "");
        EXPECT_EQ(firstWrongReceived(fpga().received(1), total), -1);
    }

    // Unaligned: 16 KiB from these offsets touch five pages.
    StreamBuffer toHostBuffer{kBufferBytes, 0x234};
    StreamBuffer fromHostBuffer{kBufferBytes, 0x9A8};
    FpgaFifo* toHost = nullptr;
    FpgaFifo* fromHost = nullptr;
};

TEST_P(StreamingTest, SixtyFourMiBEachWayWithAStopAndRestart)
{
    start();
    // The rings the channels walk: five pages, or more segments where they are cut shorter.
    sim::WalkedList list = board->chip().walked(0);
    EXPECT_TRUE(list.ring);
    EXPECT_GE(list.descriptors.size(), 5u);
    EXPECT_GE(list.links.size(), GetParam().leastLinks);

    streamBothWays(24 * kMiB, 1);
    stop();
    start();
    streamBothWays(40 * kMiB, 3);
    stop();
}

TEST_P(StreamingTest, AnAbortDuringAnAcquireEndsItAndTheStreamGoesOnAfterARestart)
{
    start();
    streamBothWays(2 * kMiB, 5);
    // The FPGA fills the buffer and stops: more than a buffer beyond the reader never comes.
    tStatus waited;
    uint8_t timedOut = 0;
    std::thread stuck(
        [&] { toHost->acquire(2 * kMiB + kBufferBytes + 1, kTimeoutMs, timedOut, waited); });
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
    tStatus status;
    manager->abortAll(-50405, status);
    stuck.join();
    EXPECT_EQ(waited.code, -50405);
    EXPECT_EQ(timedOut, 0);
    EXPECT_EQ(toHost->state(), FpgaFifo::kConfigured);
    EXPECT_EQ(fromHost->state(), FpgaFifo::kConfigured);

    manager->clearAbortAll(status);
    start();
    streamBothWays(4 * kMiB, 7);
    stop();
}

TEST_P(StreamingTest, AHostMemoryErrorIsReportedWithItsMessage)
{
    // The channel fails when it reaches this point of the stream, beyond what is read first.
    fpga().failHostMemoryAt(0, kMiB + 5000);
    start();
    std::string error = Reader(*toHost, toHostBuffer, 9).stream(kMiB);
    EXPECT_EQ(error, "");
    ASSERT_TRUE(waitForHostMemoryError(0));
    tokstub::clearDebugLines();
    tStatus status;
    uint8_t timedOut = 0;
    uint64_t count = toHost->acquire(kMiB + 9000, 200, timedOut, status);
    EXPECT_EQ(count, kMiB + 5000) << "the count the channel reached";
    EXPECT_EQ(timedOut, 1);
    EXPECT_EQ(status.code, -63150);
    EXPECT_EQ(kittest::messages(),
              (std::vector<std::string>{"Error -63150 (StatusCode::HardwareFault): The FIFO "
                                        "reported an error accessing host memory"}));
    stop();
}

INSTANTIATE_TEST_SUITE_P(LinkSizes, StreamingTest,
                         ::testing::Values(Links{"4096_byte_links", 12, 0, 2},
                                           Links{"64_byte_links", 6, 0, 2},
                                           Links{"64_byte_links_short_segments", 6, 1536, 5}),
                         [](const ::testing::TestParamInfo<Links>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
