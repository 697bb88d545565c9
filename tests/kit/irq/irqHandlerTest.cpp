// FPGA user interrupts over the simulated personality's interrupt block: waits woken through the
// status ring, the mask register's union of waiters, polls, time-outs, aborts and the node pool.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "atomickfpddk/kernel/irq/IrqHandler.h"
#include "fixture.h"
#include "kitBoard.h"

namespace {

using kittest::KitBoard;
using nZQVELDS100::tStatus;
using zqkfp::IrqHandler;

// Offset of the interrupt block in the FPGA window. The simulated personality and the handler must
// both be given this value, or the handler would program registers where no block answers.
constexpr uint32_t kIrqBase = 0x100;
constexpr uint32_t kForever = 0xFFFFFFFF;
constexpr uint64_t kInterruptControl = 0x5C;

// Outcome of one wait. A time-out is not an error: it sets timedOut and leaves code at 0, while an
// aborted or refused wait carries its reason in code.
struct WaitResult {
    uint32_t fired = 0;
    uint8_t timedOut = 0;
    int64_t code = 0;
};

class IrqHandlerTest : public TokTest {
protected:
    // The personality has to be running before enableIrqs(), which programs its interrupt block.
    // That call also takes the user interrupt slot, so a test that wants another handler must
    // first release this one.
    void SetUp() override
    {
        TokTest::SetUp();
        board = std::make_unique<KitBoard>();
        ASSERT_TRUE(board->ok());
        // The FPGA runs a personality whose interrupt block is at the IRQ base.
        sim::image::Personality personality;
        personality.userInterrupts = kIrqBase;
        board->module().configuration().powerUpProgrammed(personality);
        handler = std::make_unique<IrqHandler>(board->fpgaWindow(), board->interrupts());
        handler->setRegisterBase(kIrqBase);
        tStatus status;
        handler->enableIrqs(status);
        ASSERT_EQ(status.code, 0);
        board->deliverInterrupts();
    }
    // Waiters are joined first because their threads use the handler, and the handler goes before
    // the board whose window and interrupt manager it was given. A thread that was already joined
    // must not be left in the vector, since joining it again throws. A test that leaves an endless
    // waiter asleep would hang here.
    void TearDown() override
    {
        for (std::thread& waiter : waiters) {
            waiter.join();
        }
        handler.reset();
        board.reset();
        TokTest::TearDown();
    }

    sim::FpgaUserInterrupts& block() { return board->module().userInterrupts(); }

    // Every call starts with a clean status, so the error of one wait cannot carry over into the
    // next.
    WaitResult wait(uint32_t mask, uint32_t timeoutMs)
    {
        WaitResult result;
        tStatus status;
        result.fired = handler->waitOnIrqs(mask, timeoutMs, result.timedOut, status);
        result.code = status.code;
        return result;
    }

    // A waiter on its own thread; the result is there once the thread is joined.
    void startWaiter(uint32_t mask, uint32_t timeoutMs, WaitResult& result)
    {
        // Taken before the thread starts, so that waiting for one more blocked thread means this
        // waiter is asleep. Without it, a test could raise its interrupt before the wait had
        // begun.
        size_t blocked = tokstub::blockedThreads();
        // The result is captured by reference and written by the thread, so it must outlive the
        // join and must not be read before it.
        waiters.emplace_back([this, mask, timeoutMs, &result] { result = wait(mask, timeoutMs); });
        ASSERT_TRUE(tokstub::waitForBlockedThreads(blocked + 1));
    }
    void joinWaiters()
    {
        for (std::thread& waiter : waiters) {
            waiter.join();
        }
        // Emptied so that TearDown() does not join the same threads a second time.
        waiters.clear();
    }

    // Writing a one to the status register clears that bit.
    void clearStatusBits(uint32_t bits)
    {
        tStatus status;
        board->fpgaWindow().write32(kIrqBase + IrqHandler::kStatusRegister, bits, status);
    }

    std::unique_ptr<KitBoard> board;
    std::unique_ptr<IrqHandler> handler;
    std::vector<std::thread> waiters;
};

TEST_F(IrqHandlerTest, AWaiterIsWokenThroughTheStatusRingWithOneCallAndOneAcknowledgement)
{
    EXPECT_EQ(block().enable(), 1u);
    WaitResult result;
    startWaiter(0x1, kForever, result);
    // The waiter is known to be asleep here, so it has unmasked its bit already.
    EXPECT_EQ(block().mask(), 0x1u);
    ASSERT_TRUE(board->settle());
    // Cleared after the set-up, so that the control writes found below belong to this one
    // interrupt.
    board->bar().clearAccessLog();
    uint64_t before = board->module().interruptLine().deliveries();

    block().raise(0x1);
    joinWaiters();
    EXPECT_EQ(result.fired, 0x1u);
    EXPECT_EQ(result.timedOut, 0);
    EXPECT_EQ(result.code, 0);
    // The waiter may return before the interrupt has been fully handled, so the board must settle
    // before deliveries and acknowledgements are counted.
    ASSERT_TRUE(board->settle());
    EXPECT_EQ(board->module().interruptLine().deliveries() - before, 1u);
    // The routine masks the chip when it claims the interrupt and acknowledges once.
    EXPECT_EQ(board->writesTo(kInterruptControl), (std::vector<uint64_t>{0x40000000, 0x80000001}));
    EXPECT_EQ(block().mask(), 0u) << "nobody waits any more";
    EXPECT_EQ(block().status(), 0x1u) << "the kernel leaves the status bit to user space";
}

TEST_F(IrqHandlerTest, TwoWaitersShareTheMaskRegisterAndEachWakesOnItsOwnBits)
{
    WaitResult first;
    WaitResult second;
    startWaiter(0x1, kForever, first);
    startWaiter(0x2, kForever, second);
    EXPECT_EQ(block().mask(), 0x3u);

    block().raise(0x1);
    // Only this thread is joined: the second still sleeps without a time limit, and joinWaiters()
    // would hang on it.
    waiters[0].join();
    EXPECT_EQ(first.fired, 0x1u);
    EXPECT_EQ(first.code, 0);
    ASSERT_TRUE(board->settle());
    EXPECT_EQ(block().mask(), 0x2u) << "the second waiter's bits stay unmasked";
    EXPECT_EQ(tokstub::blockedThreads(), 1u) << "the second waiter sleeps on";

    // Nobody acknowledged bit 0x1, so the status register now holds 0x3. The second waiter must
    // still report only 0x2.
    block().raise(0x2);
    waiters[1].join();
    waiters.clear();
    EXPECT_EQ(second.fired, 0x2u) << "only the bits of its mask";
    EXPECT_EQ(second.code, 0);
}

TEST_F(IrqHandlerTest, APollReadsTheStatusRegisterWithoutWaiting)
{
    struct Case {
        uint32_t pending;
        uint32_t mask;
        uint32_t fired;
        uint8_t timedOut;
    };
    // A poll reports pending & mask: 0x7 & 0x5 is 0x5, while 0x4 & 0x3 is 0 and counts as a
    // time-out.
    const Case cases[] = {
        {0x2, 0x3, 0x2, 0},
        {0x4, 0x3, 0, 1},
        {0x7, 0x5, 0x5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pending);
        // Status bits stay set until written. Without this, the 0x2 of the first case would match
        // the mask 0x3 of the second and turn its time-out into a hit.
        clearStatusBits(0xFFFFFFFF);
        block().raise(c.pending);
        uint64_t allocations = tokstub::allocationCounts().allocations;
        WaitResult result = wait(c.mask, 0);
        EXPECT_EQ(result.fired, c.fired);
        EXPECT_EQ(result.timedOut, c.timedOut);
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(tokstub::allocationCounts().allocations, allocations) << "no node for a poll";
    }
    EXPECT_EQ(block().wordsRaised(), 0u) << "no waiter unmasked anything";
}

TEST_F(IrqHandlerTest, ATimedOutWaitReportsOnlyTheTimeOutAndTakesItsBitsOffTheMask)
{
    WaitResult result = wait(0x1, 50);
    EXPECT_EQ(result.fired, 0u);
    EXPECT_EQ(result.timedOut, 1);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(block().mask(), 0u);
    // Raised after the wait has given up: the bit is no longer unmasked, so no status word may
    // follow.
    block().raise(0x1);
    ASSERT_TRUE(board->settle());
    EXPECT_EQ(block().wordsRaised(), 0u) << "a masked bit raises nothing";
}

TEST_F(IrqHandlerTest, AnAbortWakesAWaiterAndLaterWaitsFailUntilItIsCleared)
{
    WaitResult result;
    startWaiter(0x1, kForever, result);
    // The waiter is known to be blocked by now, so this tests waking a sleeper and not the refusal
    // of a new wait.
    handler->abortWaits(-50405);
    joinWaiters();
    EXPECT_EQ(result.fired, 0u);
    EXPECT_EQ(result.code, -50405);
    EXPECT_EQ(block().mask(), 0u);

    // The abort must win for endless and limited waits alike; timedOut staying 0 tells it apart
    // from a wait that ran out.
    for (uint32_t timeout : {kForever, 50u}) {
        SCOPED_TRACE(timeout);
        WaitResult later = wait(0x1, timeout);
        EXPECT_EQ(later.fired, 0u);
        EXPECT_EQ(later.timedOut, 0);
        EXPECT_EQ(later.code, -50405) << "at once, not after the time-out";
    }

    handler->clearAbort();
    WaitResult again;
    startWaiter(0x1, kForever, again);
    block().raise(0x1);
    joinWaiters();
    EXPECT_EQ(again.fired, 0x1u);
    EXPECT_EQ(again.code, 0);
}

TEST_F(IrqHandlerTest, AWaitForNoInterruptIsRefused)
{
    // A poll, a limited wait and an endless one. An empty mask could never be satisfied, so the
    // endless wait would sleep for good if it were accepted.
    for (uint32_t timeout : {0u, 50u, kForever}) {
        SCOPED_TRACE(timeout);
        uint64_t allocations = tokstub::allocationCounts().allocations;
        WaitResult result = wait(0, timeout);
        EXPECT_EQ(result.fired, IrqHandler::kFailed);
        EXPECT_EQ(result.code, -52005);
        EXPECT_EQ(tokstub::allocationCounts().allocations, allocations);
    }
}

TEST_F(IrqHandlerTest, AWaitReservesANodeWhenNoneIsFreeAndKeepsIt)
{
    tStatus status;
    handler->irqNodeUnreserve(status);
    EXPECT_EQ(status.code, 0) << "nothing to unreserve is no error";
    // Baseline with an empty pool; the counts below are relative to it.
    uint64_t live = tokstub::allocationCounts().liveBlocks;

    EXPECT_EQ(wait(0x1, 20).timedOut, 1);
    EXPECT_EQ(tokstub::allocationCounts().liveBlocks, live + 1) << "one node, kept";
    uint64_t allocations = tokstub::allocationCounts().allocations;
    EXPECT_EQ(wait(0x1, 20).timedOut, 1);
    EXPECT_EQ(tokstub::allocationCounts().allocations, allocations) << "the kept node is reused";

    // A reservation adds a node even though the one kept from the wait is free, so two are live.
    // The two calls below then release both, including the one that the wait allocated for itself.
    handler->irqNodeReserve(status);
    EXPECT_EQ(tokstub::allocationCounts().liveBlocks, live + 2);
    handler->irqNodeUnreserve(status);
    handler->irqNodeUnreserve(status);
    EXPECT_EQ(tokstub::allocationCounts().liveBlocks, live);
    EXPECT_EQ(status.code, 0);

    // A wait whose on-the-fly node cannot be allocated fails with the allocator's code.
    tokstub::failAllocation(1);
    // The pool is empty after the two releases above, so this wait has to allocate and meets the
    // forced failure.
    WaitResult failed = wait(0x1, 20);
    EXPECT_EQ(failed.code, -52000);
    EXPECT_EQ(failed.fired, IrqHandler::kFailed);
}

TEST_F(IrqHandlerTest, EnableAndDisableProgramTheBlockAndTheSlot)
{
    EXPECT_EQ(board->chip().configurationWord() & 0x200, 0x200u) << "the FPGA bit is enabled";
    board->bar().clearAccessLog();
    tStatus status;
    handler->disableIrqs(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(block().enable(), 0u);
    EXPECT_EQ(board->chip().configurationWord() & 0x200, 0u) << "the slot is empty again";
    // Looks for a read of the block's first register, 0x80000 being where the window starts in the
    // BAR. On PCI a read makes earlier posted writes reach the device before it completes.
    bool readBack = false;
    for (const sim::Access& access : board->bar().accessLog()) {
        readBack = readBack || (!access.write && access.offset == 0x80000 + kIrqBase);
    }
    EXPECT_TRUE(readBack);

    // Interrupts off: nothing is usable.
    WaitResult result = wait(0x1, kForever);
    // The wait has no time limit, so it must be refused before it sleeps or the test would hang.
    EXPECT_EQ(result.fired, IrqHandler::kFailed);
    EXPECT_EQ(result.code, -52010);
    for (int operation = 0; operation < 3; ++operation) {
        SCOPED_TRACE(operation);
        // One status for each operation, so that every refusal is the operation's own.
        tStatus refused;
        if (operation == 0) {
            handler->irqNodeReserve(refused);
        } else if (operation == 1) {
            handler->irqNodeUnreserve(refused);
        } else {
            handler->acknowledgeIrqs(0x1, refused);
        }
        EXPECT_EQ(refused.code, -52010);
    }

    handler->enableIrqs(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(block().enable(), 1u);
    // No waiter has unmasked this bit, yet it shows in the status register: the mask holds back
    // the interrupt, not the status.
    block().raise(0x4);
    handler->acknowledgeIrqs(0x4, status);
    EXPECT_EQ(block().status(), 0u) << "the mask written to the status register clears it";
}

TEST_F(IrqHandlerTest, ABaseWhoseBlockLeavesTheFpgaWindowIsRefused)
{
    struct Case {
        uint32_t base;
        int64_t code;
    };
    // The block takes 16 bytes: at 0x80000 - 16 it ends exactly at the window's end, and at
    // 0x80000 - 12 it runs 4 bytes past it. For the last base, adding 8 in 32 bits gives 0.
    const Case cases[] = {
        {IrqHandler::kNoBase, -52010},
        {0x80000 - 16, 0},
        {0x80000 - 12, -52005},
        {0xFFFFFFF8, -52005}, // its mask and status offsets would wrap to the window's start
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        IrqHandler other(board->fpgaWindow(), board->interrupts());
        other.setRegisterBase(c.base);
        tStatus status;
        // The board's handler holds the slot; a valid block then fails there, after the check.
        handler.reset();
        other.enableIrqs(status);
        EXPECT_EQ(status.code, c.code);
        // A refused enable must also leave the handler disabled, not just report the error.
        EXPECT_EQ(other.isEnabled(), c.code == 0);
    }
}

TEST_F(IrqHandlerTest, ManyWaitersAndRandomInterruptsLoseNoWakeUp)
{
    // Must match the 0xFF used for raising below: eight bits, one for each waiter.
    constexpr int kWaiters = 8;
    constexpr int kRounds = 150;
    std::atomic<int> done{0};
    // Each thread touches only its own element and the vector is compared after the join, so no
    // lock is needed.
    std::vector<int64_t> failures(kWaiters, 0);
    for (int i = 0; i < kWaiters; ++i) {
        // The index is captured by value because the loop changes it while the threads run.
        waiters.emplace_back([this, i, &done, &failures] {
            uint32_t bit = 1u << i;
            for (int round = 0; round < kRounds; ++round) {
                // The bit may be raised before, during or after the wait. If it is already
                // pending, the wait can return at once; if a raise is swallowed by the
                // acknowledgement below, a later one makes up for it, because raising goes on
                // until every waiter is done.
                WaitResult result = wait(bit, kForever);
                if (result.fired != bit || result.code != 0) {
                    ++failures[i];
                }
                tStatus status;
                handler->acknowledgeIrqs(bit, status);
            }
            ++done;
        });
    }
    // The fixed seed gives the same sequence of words in every run; only the thread timing varies.
    std::mt19937 random(7);
    while (done.load() < kWaiters) {
        block().raise(random() & 0xFF);
        // Gives the waiters a chance to run between two raises.
        std::this_thread::yield();
    }
    joinWaiters();
    EXPECT_EQ(failures, std::vector<int64_t>(kWaiters, 0));
}

} // namespace
