// The kit's DMA channels on a running FIFO's channel: transfer-count waits woken by the count
// interrupt, their time-outs and host-memory errors, aborts (also at the exact point between the
// abort test and the wait), stop waits, the factory, and the polling variant.
#include <chrono>
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "atomickfpddk/kernel/dma/VornexDmaChannel.h"
#include "fifoFixture.h"

namespace {

using kittest::kForever;
using kittest::StreamBuffer;
using nZQVELDS100::tStatus;
using zqkfp::VornexDmaChannel;

// Runs waits for a byte count or for a stop on a DMA channel while a simulated FPGA and chip move
// the data, and checks what each wait returns and which interrupt enables it leaves behind. The
// first fixture borrows the channel of a started FIFO, whose waits sleep until an interrupt; the
// second takes a channel from the polling factory. Data moved by the FPGA side or the chip raises
// the channel's count, which a wait compares with its target. Where a wait runs on a helper
// thread, its result is read after the join.
constexpr uint64_t kBufferBytes = 64 * 1024;
constexpr uint64_t kChannelBlock = 0x10000; // channel 0 of the default chip
// The access log records offsets that include the channel's block, so these two do as well. The
// write hook gets the channel index separately and sees the same registers as plain 0x54 and 0x58.
constexpr uint64_t kChannelControl = kChannelBlock + 0x54;
constexpr uint64_t kChannelCommand = kChannelBlock + 0x58;

// One wait's outputs together, so a helper thread can hand them over in one assignment. A plain
// time-out is timedOut 1 with code 0; a failure or an abort shows in code.
struct CountResult {
    uint64_t count = 0;
    uint8_t timedOut = 0;
    int64_t code = 0;
};

// toHost and channel are borrowed from the manager and the board, so they dangle as soon as
// build() or TearDown() drops those two.
class DmaChannelTest : public kittest::FifoTest {
protected:
    void SetUp() override
    {
        FifoTest::SetUp();
        toHost = fifo(0);
        ASSERT_NE(toHost, nullptr);
        ASSERT_EQ(deployAndStart(*toHost, buffer), 0);
        channel = toHost->boardFifo()->channel();
        // Deploy and start write channel registers too; without this, channelWrites() would report
        // them as the test's own.
        board->bar().clearAccessLog();
    }
    void TearDown() override
    {
        // Waiters left over from a test that ended early still use the channel, so they are joined
        // before the base class destroys the board.
        for (std::thread& waiter : waiters) {
            waiter.join();
        }
        // A hook holds references to locals of the test body, which are gone by now.
        board->chip().setChannelWriteHook(nullptr);
        FifoTest::TearDown();
    }

    // Waits on the fixture's channel unless another one is given. The status is new for each call,
    // so an error of an earlier wait can't show up in this result.
    CountResult waitFor(uint64_t target, uint32_t timeoutMs, VornexDmaChannel* on = nullptr)
    {
        CountResult result;
        tStatus status;
        result.count = (on != nullptr ? on : channel)
                           ->waitForTransferCount(target, timeoutMs, result.timedOut, status);
        result.code = status.code;
        return result;
    }
    // Returns once the new thread is blocked, so what the test does next meets a wait in progress.
    // The result is written through the reference when the wait ends: it must outlive the thread
    // and may be read after joinWaiters().
    void startWaiter(uint64_t target, uint32_t timeoutMs, CountResult& result)
    {
        // Counted before the thread starts; counted later, the number could already include the
        // new waiter and the check below would wait for one thread too many.
        size_t blocked = tokstub::blockedThreads();
        waiters.emplace_back(
            [this, target, timeoutMs, &result] { result = waitFor(target, timeoutMs); });
        ASSERT_TRUE(tokstub::waitForBlockedThreads(blocked + 1));
    }
    void joinWaiters()
    {
        for (std::thread& waiter : waiters) {
            waiter.join();
        }
        // TearDown() joins whatever is still in the list, and joining a thread twice throws.
        waiters.clear();
    }
    // The channel's interrupt enables, read through the chip's register.
    uint32_t controlEnables()
    {
        tStatus status;
        return board->bridge().read32(static_cast<uint32_t>(kChannelControl), status) & 0x0F00B000;
    }
    // Each write is packed as offset in the upper and value in the lower 32 bits, in log order.
    // Other registers are left out, so an empty result means that neither the control nor the
    // command register was written.
    std::vector<uint64_t> channelWrites()
    {
        std::vector<uint64_t> writes;
        for (const sim::Access& access : board->bar().accessLog()) {
            if (access.write &&
                (access.offset == kChannelControl || access.offset == kChannelCommand)) {
                writes.push_back(access.offset << 32 | access.value);
            }
        }
        return writes;
    }

    StreamBuffer buffer{kBufferBytes, 0};
    zqkfp::FpgaFifo* toHost = nullptr;
    VornexDmaChannel* channel = nullptr;
    std::vector<std::thread> waiters;
};

TEST_F(DmaChannelTest, AReachedTargetReturnsAtOnceWithoutTouchingTheEnables)
{
    EXPECT_EQ(fpga().pump(0, 1000), 1000u);
    // The log starts after the pump, so it covers the wait alone.
    board->bar().clearAccessLog();
    CountResult result = waitFor(1000, kForever);
    EXPECT_EQ(result.count, 1000u);
    EXPECT_EQ(result.timedOut, 0);
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(channelWrites().empty());
}

TEST_F(DmaChannelTest, TheCountInterruptWakesTheWaitWhenTheTargetIsReached)
{
    CountResult result;
    startWaiter(5000, kForever, result);
    // Armed: the count interrupt enabled and the threshold programmed.
    EXPECT_EQ(controlEnables(), 0x2000000u);
    EXPECT_EQ(board->bar().peek(kChannelBlock + 0x90, 8), 5000u);
    // 4999 of 5000 bytes: the threshold must hold the interrupt back until the very last byte.
    // Settling first gives a premature wake-up the time to show in the blocked count.
    fpga().pump(0, 4999);
    ASSERT_TRUE(board->settle());
    EXPECT_EQ(tokstub::blockedThreads(), 1u) << "one byte short";
    fpga().pump(0, 1);
    joinWaiters();
    EXPECT_EQ(result.count, 5000u);
    EXPECT_EQ(result.timedOut, 0);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(controlEnables(), 0u) << "disarmed after the wait";
}

TEST_F(DmaChannelTest, AnExpiredWaitReportsOnlyTheTimeOutUnlessHostMemoryFailed)
{
    struct Case {
        const char* name;
        bool hostMemoryError;
        int64_t code;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"nothing failed", false, 0, {}},
        {"the channel could not reach host memory",
         true,
         -63150,
         {"Error -63150 (StatusCode::HardwareFault): The FIFO reported an error accessing host "
          "memory"}},
    };
    uint64_t moved = 0;
    // The cases share one running channel, so the count adds up: 300 bytes and a target of 1300
    // first, then 600 and 1600. The failing case comes last because its host-memory error is not
    // undone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        moved += fpga().pump(0, 300);
        if (c.hostMemoryError) {
            board->chip().failHostMemory(0);
        }
        tokstub::clearDebugLines();
        CountResult result = waitFor(moved + 1000, 50);
        EXPECT_EQ(result.count, moved) << "the count reached so far";
        EXPECT_EQ(result.timedOut, 1);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(kittest::messages(), c.messages);
    }
}

TEST_F(DmaChannelTest, ATargetReachedJustAsTheTimeOutPassesIsNoTimeOut)
{
    // The count interrupt stays undelivered: only the reread at the time-out sees the count.
    // The clock moves only when the test says, so the count is there before the time-out.
    board->module().interruptLine().setAutomatic(false);
    tokstub::clock::setFrozen(true);
    CountResult result;
    // The time-out is 200 ms and each advance below is 300 ms, so a single advance after the
    // deadline was taken is enough to pass it.
    startWaiter(1000, 200, result);
    fpga().pump(0, 1000);
    // The waiter may be blocked on its way to the timed wait, so its deadline can still be taken
    // after an advance: keep passing the time-out until it has returned (a bounded number of
    // times).
    const size_t blocked = tokstub::blockedThreads();
    // The blocked count falls below its starting value when the waiter returns, which ends the
    // loop. The sleep is real time and lets the waiter run while the test's clock stands still.
    for (int round = 0; round < 200 && tokstub::blockedThreads() >= blocked; ++round) {
        tokstub::clock::advanceNs(300ull * 1000000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    joinWaiters();
    EXPECT_EQ(result.count, 1000u);
    EXPECT_EQ(result.timedOut, 0);
    EXPECT_EQ(result.code, 0);
    // The interrupt held back since the pump is delivered now, when no wait is left to receive it.
    board->deliverInterrupts();
    ASSERT_TRUE(board->settle());
}

TEST_F(DmaChannelTest, AnAbortEndsTheWaitAndEveryLaterOneUntilCleared)
{
    CountResult result;
    // Nothing is pumped, so a target of the whole buffer is out of reach and the abort alone can
    // end this wait.
    startWaiter(kBufferBytes, kForever, result);
    channel->abort(-50405);
    joinWaiters();
    EXPECT_EQ(result.code, -50405);
    EXPECT_EQ(result.timedOut, 0);

    uint64_t before = tokstub::clock::nowNs();
    // The abort code is kept in the channel, so a new wait fails with it too. The 60 s limit is
    // there to tell an immediate return from an expired wait.
    CountResult later = waitFor(kBufferBytes, 60000);
    EXPECT_EQ(later.code, -50405);
    EXPECT_LT(tokstub::clock::nowNs() - before, 60000ull * 1000000) << "at once";

    channel->clearAbort();
    fpga().pump(0, 10);
    CountResult cleared = waitFor(10, kForever);
    EXPECT_EQ(cleared.code, 0);
    EXPECT_EQ(cleared.count, 10u);
}

// An abort that lands after the wait tested the abort flag and before it sleeps still ends it.
TEST_F(DmaChannelTest, AnAbortBetweenTheTestAndTheWaitStillEndsTheWait)
{
    struct Case {
        const char* name;
        uint64_t offset;
        uint32_t value;
    };
    const Case cases[] = {
        {"while the count interrupt is enabled", 0x54, 0},
        {"while the count interrupt is armed", 0x58, 0x2000000},
    };
    // The wait runs on the test's own thread; the hook supplies the timing by aborting at the
    // register write that belongs to the case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> fired{false};
        board->chip().setChannelWriteHook([&](unsigned index, uint64_t offset, uint32_t value) {
            // The control register is matched by the one bit 0x2000000, since a write may carry
            // other enables along, and a write that clears the bit doesn't count. The command
            // register is matched by its whole value.
            bool arming = offset == c.offset &&
                          (c.offset == 0x54 ? (value & 0x2000000) != 0 : value == c.value);
            // The exchange lets the abort happen once per case, even if the same register is
            // written again.
            if (index == 0 && arming && !fired.exchange(true)) {
                channel->abort(-50405);
            }
        });
        uint64_t before = tokstub::clock::nowNs();
        CountResult result = waitFor(kBufferBytes, 60000);
        // The hook refers to this round's case and flag, so it goes before they leave scope.
        board->chip().setChannelWriteHook(nullptr);
        EXPECT_TRUE(fired.load());
        EXPECT_EQ(result.code, -50405);
        EXPECT_EQ(result.timedOut, 0);
        EXPECT_LT(tokstub::clock::nowNs() - before, 60000ull * 1000000) << "not at the time-out";
        channel->clearAbort();
    }
}

// A count that passes the target after the wait read it and before the interrupt is armed.
TEST_F(DmaChannelTest, ACountThatPassesTheTargetBeforeTheArmingStillWakesTheWait)
{
    std::atomic<bool> moved{false};
    board->chip().setChannelWriteHook([&](unsigned index, uint64_t offset, uint32_t value) {
        if (index == 0 && offset == 0x54 && (value & 0x2000000) != 0 && !moved.exchange(true)) {
            // Moves 2000 bytes against a target of 1000 during the enabling write. The wait read a
            // count of 0 before that, so it has to notice the passed target without any further
            // data. It returns the full 2000, not the target.
            board->chip().run(0, 2000);
        }
    });
    uint64_t before = tokstub::clock::nowNs();
    CountResult result = waitFor(1000, 60000);
    board->chip().setChannelWriteHook(nullptr);
    EXPECT_TRUE(moved.load());
    EXPECT_EQ(result.count, 2000u);
    EXPECT_EQ(result.timedOut, 0);
    EXPECT_EQ(result.code, 0);
    EXPECT_LT(tokstub::clock::nowNs() - before, 60000ull * 1000000);
}

// Aborts at random points of waits that nothing else would end: none may be lost.
TEST_F(DmaChannelTest, AbortsAtRandomPointsAreNeverLost)
{
    constexpr int kRounds = 300;
    // A lockstep between two threads: round opens a round, aborted says that its abort() has
    // returned, and done lets the aborter go on. All start at -1, which matches no round.
    std::atomic<int> round{-1};
    std::atomic<int> done{-1};
    std::atomic<int> aborted{-1};
    std::thread aborter([&] {
        // A fixed seed repeats the same delays in each run; where the abort lands still depends on
        // the scheduling of the threads.
        std::mt19937 random(11);
        for (int r = 0; r < kRounds; ++r) {
            while (round.load() != r) {
                std::this_thread::yield();
            }
            for (uint32_t spin = random() % 2000; spin != 0; --spin) {
                // The empty assembly statement keeps the compiler from removing the delay loop.
                __asm__ volatile("" ::: "memory");
            }
            channel->abort(-50405);
            aborted.store(r);
            while (done.load() != r) {
                std::this_thread::yield();
            }
        }
    });
    int lost = 0;
    int wrong = 0;
    for (int r = 0; r < kRounds; ++r) {
        // Cleared before the round opens; the other way round, this call could wipe out the new
        // abort and leave the wait to its time-out.
        channel->clearAbort();
        round.store(r);
        // Nothing moves data here, so a lost abort ends as a time-out after 60 s and is counted
        // instead of hanging the test.
        CountResult result = waitFor(kBufferBytes, 60000);
        lost += result.timedOut != 0 ? 1 : 0;
        wrong += result.code != -50405 ? 1 : 0;
        // The abort of this round must be over (its event set included) before the next round
        // clears it, or that set would end the next round's wait.
        while (aborted.load() != r) {
            std::this_thread::yield();
        }
        done.store(r);
    }
    aborter.join();
    channel->clearAbort();
    EXPECT_EQ(lost, 0) << "waits that slept through their abort";
    EXPECT_EQ(wrong, 0);
}

TEST_F(DmaChannelTest, AStopWaitEndsWithTheStopOrItsTimeOut)
{
    tStatus expired;
    channel->waitForStop(20, expired);
    EXPECT_EQ(expired.code, -52007);

    tStatus stopped;
    std::thread waiter([&] { channel->waitForStop(kForever, stopped); });
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
    // A stop wait enables other bits than a count wait, which uses 0x2000000.
    EXPECT_EQ(controlEnables(), 0x4008000u);
    board->chip().endTransfer(0);
    waiter.join();
    EXPECT_EQ(stopped.code, 0);
    EXPECT_EQ(controlEnables(), 0u);
}

TEST_F(DmaChannelTest, TheFactorySharesChannelsByIndexWithinTheChipsCount)
{
    zqkfp::VornexDmaChannelFactoryInterrupt& factory = board->channels();
    EXPECT_EQ(factory.channelCount(), 4u) << "2^c of the chip parameters";
    tStatus status;
    EXPECT_EQ(factory.getChannel(0, status), channel) << "shared with the FIFO";
    // Gives back the use taken by the comparison above. The FIFO still holds its own, so channel
    // stays valid.
    factory.releaseChannel(channel);
    VornexDmaChannel* third = factory.getChannel(3, status);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(factory.getChannel(3, status), third);
    EXPECT_EQ(status.code, 0);

    tStatus beyond;
    EXPECT_EQ(factory.getChannel(4, beyond), nullptr);
    EXPECT_EQ(beyond.code, -52005);

    // A shared channel stays until its last user releases it.
    factory.releaseChannel(third);
    // Read between the two releases, so the drop by one block belongs to the last release alone.
    uint64_t live = tokstub::allocationCounts().liveBlocks;
    factory.releaseChannel(third);
    EXPECT_EQ(tokstub::allocationCounts().liveBlocks, live - 1);
    // The FIFO's channel survived the release above: it still counts.
    fpga().pump(0, 64);
    EXPECT_EQ(waitFor(64, kForever).count, 64u);

    // Status words of channels nobody uses are ignored.
    factory.handleDmaInterrupt(3, 0x12000003);
    factory.handleDmaInterrupt(4, 0x12000004);
    factory.handleDmaInterrupt(0x3FFF, 0x12003FFF);
    VornexDmaChannel* stranger = nullptr;
    factory.releaseChannel(stranger);

    // The lock fails once, in the middle of creating channel 2. The second request must build the
    // channel anew.
    tokstub::failSpinLockCreation(1);
    tStatus noLock;
    EXPECT_EQ(factory.getChannel(2, noLock), nullptr);
    EXPECT_EQ(noLock.code, -52000);
    tStatus again;
    VornexDmaChannel* second = factory.getChannel(2, again);
    EXPECT_NE(second, nullptr) << "the failed one left no entry";
    factory.releaseChannel(second);
}

TEST_F(DmaChannelTest, TheChannelCountComesFromTheChip)
{
    sim::ChipParameters chip;
    chip.channelsLog2 = 5;
    // Replaces the board and the manager that SetUp() made, so toHost and channel are dangling
    // from here on and are set to null at the end.
    build(chip);
    EXPECT_EQ(board->channels().channelCount(), 32u);
    tStatus status;
    // With 2^5 = 32 channels the indexes run from 0 to 31, so 32 is the first one refused.
    EXPECT_EQ(board->channels().getChannel(32, status), nullptr);
    EXPECT_EQ(status.code, -52005);
    toHost = nullptr;
    channel = nullptr;
}

// ---- The polling variant --------------------------------------------------------------------

class PollingChannelTest : public kittest::FifoTest {
protected:
    void SetUp() override
    {
        FifoTest::SetUp();
        tStatus status;
        factory = std::make_unique<zqkfp::VornexDmaChannelFactoryPolling>(
            *board->bridge().getMappedAddress());
        // Built before the FIFO starts: a channel object resets the hardware channel.
        polling = factory->getChannel(0, status);
        ASSERT_NE(polling, nullptr);
        toHost = fifo(0);
        ASSERT_EQ(deployAndStart(*toHost, buffer), 0);
    }
    void TearDown() override
    {
        // The polling channel works on the board's mapped registers, so it is released before the
        // base class destroys the board.
        factory->releaseChannel(polling);
        FifoTest::TearDown();
    }

    StreamBuffer buffer{kBufferBytes, 0};
    std::unique_ptr<zqkfp::VornexDmaChannelFactoryPolling> factory;
    VornexDmaChannel* polling = nullptr;
    zqkfp::FpgaFifo* toHost = nullptr;
};

TEST_F(PollingChannelTest, CountWaitsReadTheCount)
{
    fpga().pump(0, 500);
    // Starts at 1 to show that a reached target sets it to 0.
    uint8_t timedOut = 1;
    tStatus status;
    EXPECT_EQ(polling->waitForTransferCount(500, 1000, timedOut, status), 500u);
    EXPECT_EQ(timedOut, 0);
    EXPECT_EQ(status.code, 0);

    tokstub::clearDebugLines();
    // 100 bytes short with nothing moving: the wait gives the count it has, 500, and flags the
    // time-out without an error.
    EXPECT_EQ(polling->waitForTransferCount(600, 20, timedOut, status), 500u);
    EXPECT_EQ(timedOut, 1);
    EXPECT_EQ(status.code, 0);

    board->chip().failHostMemory(0);
    EXPECT_EQ(polling->waitForTransferCount(600, 20, timedOut, status), 500u);
    EXPECT_EQ(timedOut, 1);
    EXPECT_EQ(status.code, -63150);
    EXPECT_EQ(kittest::messages(),
              (std::vector<std::string>{"Error -63150 (StatusCode::HardwareFault): The FIFO "
                                        "reported an error accessing host memory"}));

    polling->abort(-50405);
    // A separate status, because the one above still holds -63150 from the failed wait.
    tStatus aborted;
    polling->waitForTransferCount(600, kForever, timedOut, aborted);
    EXPECT_EQ(aborted.code, -50405);
    polling->clearAbort();
}

TEST_F(PollingChannelTest, StopWaitsReadTheChannelStatus)
{
    struct Case {
        const char* name;
        int how; // 0 still running, 1 stopped, 2 stopped on a host-memory error
        int64_t code;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"still running", 0, -52007, {}},
        {"stopped", 1, 0, {}},
        {"stopped on a host-memory error",
         2,
         -63150,
         {"Error -63150 (StatusCode::HardwareFault): DMA completed with CHSR Error bit set. CHSR: "
          "800C000"}},
    };
    // The cases build on each other: the first finds the channel running, the second ends its
    // transfer, and the third needs a restart before it can fail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.how == 1) {
            board->chip().endTransfer(0);
        } else if (c.how == 2) {
            tStatus status;
            toHost->stop(status);
            toHost->start(status);
            ASSERT_EQ(status.code, 0);
            // The expected CHSR value 800C000 includes 0x08000000, the bit by which the fixture's
            // waitForHostMemoryError() recognises the same failure.
            board->chip().failHostMemory(0);
        }
        tokstub::clearDebugLines();
        tStatus status;
        polling->waitForStop(50, status);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(kittest::messages(), c.messages);
    }
}

} // namespace
