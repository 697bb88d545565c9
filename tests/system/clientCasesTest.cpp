// Three cases a client meets where peer drivers fail, on a module added through the add callback,
// with the FPGA-kit session each device session carries, called under the device's guard as the
// FPGA-session methods call it: a FIFO acquire that ends without its data (signal or time-out)
// and the next acquire on the same FIFO; an interrupt wait ended by a signal; removal while a
// transfer waits; an abort from another thread while the interrupt path services the FIFO.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "asyncCall.h"
#include "description.h"
#include "kitBoard.h"
#include "moduleDevice.h"

namespace {

using nZQVELDS100::tStatus;
using zqheronk::methods::GuardKind;

constexpr uint64_t kToken = 0xA0;
constexpr uint64_t kBufferSize = 16 * 1024;
constexpr uint64_t kChunk = 4096;
constexpr uint32_t kForever = 0xFFFFFFFF;
// For data or an interrupt that comes: long enough that only a lost one, not a loaded machine
// starving the simulated module's threads, reaches it.
constexpr uint32_t kDataThere = 600000;
constexpr int32_t kInterrupted = -52025; // a wait ended by a signal to the waiting thread

class ClientCasesTest : public ModuleDeviceTest {
protected:
    // A module whose FIFO 0 streams toward the host while the source has bytes, served by the
    // interrupt line's own thread; one session holds the personality the device downloaded.
    void SetUp() override
    {
        ModuleDeviceTest::SetUp();
        module_.fifos().setSourceLimit(0, kChunk);
        module_.fifos().setAutomatic(true);
        module_.interruptLine().setAutomatic(true);
        ASSERT_EQ(addDevice(), 0);
        session_ = open();
        // The personality's own FIFO 0 toward the host, as the model's image names it.
        sim::image::Personality running = *module_.fpga().personality();
        UserDescription description(describedHeader(running), {describedFifos(running).at(0)},
                                    std::vector<uint8_t>(64, 0));
        tStatus status;
        uint8_t downloaded = 1;
        description.configure(kit(), downloaded, status);
        kit().irqNodeReserve(status);
        ASSERT_EQ(status.code, 0);
        startStreaming();
    }
    zqkfp::Session& kit() { return heron(session_).kitSession(); }

    void startStreaming()
    {
        tStatus status;
        kit().deployFifoSettings(kittest::caller(), kToken, 0, buffer_.settings(), status);
        kit().startFifo(kToken, 0, status);
        ASSERT_EQ(status.code, 0);
    }

    // The acquire and release methods' bodies under the guard they run under. An acquire toward
    // the host names the stream position to wait for (bytes since the FIFO started) and answers
    // the position reached; a release grants the module that many more bytes of the buffer.
    struct Acquired {
        uint64_t bytes = 0;
        uint8_t timedOut = 0;
        int64_t code = 0;
    };
    Acquired acquire(uint64_t position, uint32_t timeoutMs)
    {
        Acquired acquired;
        tStatus status;
        guarded(device(), session_, GuardKind::kGuarded, status, [&](tStatus& s) {
            acquired.bytes =
                kit().acquireFifoBytes(kToken, 0, position, timeoutMs, acquired.timedOut, s);
        });
        acquired.code = status.code;
        return acquired;
    }
    int64_t release(uint64_t bytes)
    {
        tStatus status;
        guarded(device(), session_, GuardKind::kGuarded, status,
                [&](tStatus& s) { kit().releaseFifoBytes(kToken, 0, bytes, s); });
        return status.code;
    }
    // The chunk after position acquired, checked against the module's pattern, and released.
    void streamChunk(uint64_t position)
    {
        Acquired acquired = acquire(position + kChunk, kDataThere);
        ASSERT_EQ(acquired.code, 0);
        // The position reached: at least the one asked for, never past the buffer's credit.
        ASSERT_GE(acquired.bytes, position + kChunk);
        ASSERT_LE(acquired.bytes, position + kBufferSize);
        for (uint64_t i = 0; i < kChunk; i += 509) {
            uint64_t at = position + i;
            ASSERT_EQ(buffer_.data()[at % kBufferSize], sim::FpgaFifos::patternByte(0, at)) << at;
        }
        ASSERT_EQ(release(kChunk), 0);
    }

    nZQVELD000::tSession* session_ = nullptr;
    kittest::StreamBuffer buffer_{kBufferSize, 0x321};
};

enum class Ending { Signal, TimeOut };
void PrintTo(Ending ending, std::ostream* os)
{
    *os << (ending == Ending::Signal ? "signal" : "timeOut");
}

class EndedAcquireTest : public ClientCasesTest, public ::testing::WithParamInterface<Ending> {};

// The acquire waits for bytes the module has not sent; it ends without them, and once the module
// sends more the next acquire on the same FIFO gets them, in order.
TEST_P(EndedAcquireTest, TheNextAcquireOnTheSameFifoStreamsAgain)
{
    streamChunk(0);
    Acquired ended;
    if (GetParam() == Ending::TimeOut) {
        ended = acquire(2 * kChunk, 50);
        EXPECT_EQ(ended.timedOut, 1);
    } else {
        size_t blocked = tokstub::blockedThreads();
        AsyncCall waiter([&] { ended = acquire(2 * kChunk, kForever); });
        ASSERT_TRUE(tokstub::waitForBlockedThreads(blocked + 1));
        tokstub::signalThread(waiter.tokHandle());
        waiter.join();
        EXPECT_EQ(ended.code, kInterrupted);
    }
    EXPECT_NE(ended.code == 0 ? ended.bytes : 0, 2 * kChunk);

    module_.fifos().setSourceLimit(0, 3 * kChunk);
    streamChunk(kChunk);
    streamChunk(2 * kChunk);
}

INSTANTIATE_TEST_SUITE_P(Endings, EndedAcquireTest,
                         ::testing::Values(Ending::Signal, Ending::TimeOut), [](const auto& info) {
                             return std::string(info.param == Ending::Signal ? "signal"
                                                                             : "timeOut");
                         });

// An interrupt wait for ever, for an interrupt that never comes, holds the device's operation
// mutex: a signal ends it, and the next wait on the same bit sees the interrupt when it comes.
TEST_F(ClientCasesTest, ASignalEndsAnInterruptWaitAndTheNextWaitSeesItsInterrupt)
{
    auto wait = [&](uint32_t timeoutMs, uint8_t& timedOut, int64_t& code) {
        uint32_t fired = 0;
        tStatus status;
        guarded(device(), session_, GuardKind::kGuarded, status,
                [&](tStatus& s) { fired = kit().waitOnIrqs(0x4, timeoutMs, timedOut, s); });
        code = status.code;
        return fired;
    };
    uint8_t timedOut = 1;
    int64_t code = 0;
    uint32_t fired = 0xFFu;
    size_t blocked = tokstub::blockedThreads();
    AsyncCall waiter([&] { fired = wait(kForever, timedOut, code); });
    ASSERT_TRUE(tokstub::waitForBlockedThreads(blocked + 1));
    tokstub::signalThread(waiter.tokHandle());
    waiter.join();
    EXPECT_EQ(code, kInterrupted);
    EXPECT_EQ(fired, 0xFFFFFFFFu) << "a failed wait answers all ones";

    AsyncCall next([&] { fired = wait(kDataThere, timedOut, code); });
    ASSERT_TRUE(tokstub::waitForBlockedThreads(blocked + 1));
    module_.userInterrupts().raise(0x4);
    next.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(fired, 0x4u);
    EXPECT_EQ(timedOut, 0);
}

// A transfer waits for ever for bytes that never come; removal ends it and leaves no page locked,
// no thread and no mapping once the device is deleted.
TEST_F(ClientCasesTest, RemovalWhileATransferWaitsEndsItWithNothingLeft)
{
    streamChunk(0);
    size_t blocked = tokstub::blockedThreads();
    Acquired pending;
    AsyncCall waiter([&] { pending = acquire(2 * kChunk, kForever); });
    ASSERT_TRUE(tokstub::waitForBlockedThreads(blocked + 1));

    nZQVELD000::driverRemoveDevice(reinterpret_cast<void*>(context_));
    waiter.join();
    EXPECT_EQ(pending.code, zqheronk::HeronDevice::kFpgaGoneCode);
    EXPECT_EQ(device().boardResources(), nullptr);
    close(session_);
    removeDevice();
    EXPECT_EQ(tokstub::outstandingReport(), "");
}

// One thread streams chunk after chunk, each acquire served by the interrupt line's thread;
// another aborts the session's FPGA work in between. The streamer's next call fails with a code
// (never a crash or a hang), and the FIFO deployed and started again streams.
TEST_F(ClientCasesTest, AnAbortFromAnotherThreadWhileTheFifoStreams)
{
    module_.fifos().setSourceLimit(0, ~0ull);
    std::atomic<uint64_t> chunks{0};
    std::atomic<int64_t> lastCode{0};
    AsyncCall streamer([&] {
        for (uint64_t i = 1; i < 100000; ++i) {
            Acquired acquired = acquire(i * kChunk, 1000);
            if (acquired.code != 0) {
                lastCode.store(acquired.code);
                return;
            }
            int64_t released = release(kChunk);
            if (released != 0) {
                lastCode.store(released);
                return;
            }
            chunks.fetch_add(1);
            std::this_thread::yield();
        }
    });
    while (chunks.load() < 3 && !streamer.done()) {
        std::this_thread::yield();
    }
    tStatus aborted;
    AsyncCall aborter([&] {
        guarded(device(), session_, GuardKind::kGuarded, aborted,
                [&](tStatus& s) { kit().abort(s); });
    });
    aborter.join();
    streamer.join();
    EXPECT_EQ(aborted.code, 0);
    EXPECT_GE(chunks.load(), 3u);
    EXPECT_NE(lastCode.load(), 0);

    startStreaming();
    Acquired again = acquire(kChunk, kDataThere);
    EXPECT_EQ(again.code, 0);
    EXPECT_GE(again.bytes, kChunk);
}

} // namespace
