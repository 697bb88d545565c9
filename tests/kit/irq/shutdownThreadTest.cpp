// The shutdown-interrupt thread: FPGA IP interrupts from the simulated module wake the device's
// thread, which runs the board's handler at thread level, once per burst.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "atomickfpddk/kernel/irq/ShutdownInterruptThread.h"
#include "fixture.h"
#include "kitBoard.h"
#include "source/zqheronk/heronPrimitives/HeronDeviceMonitor.h"
#include "source/zqheronk/heronPrimitives/HeronFpga.h"
#include "source/zqheronk/heronPrimitives/HeronRegisterSpaces.h"

namespace {

using kittest::KitBoard;
using nZQVELDS100::tStatus;

using Thread = zqkfp::ShutdownInterruptThread<zqkfp::IBoardFpgaIpHandler>;
using Controller = zqkfp::ShutdownInterruptThreadController<Thread, zqkfp::IBoardFpgaIpHandler>;
using InterruptSide = zqkfp::ShutdownInterruptHandler<Controller, zqkfp::IBoardFpgaIpHandler>;

// The board's handler: counts its calls, sleeps as the fault path does, and can be held.
class BoardHandler : public zqkfp::IBoardFpgaIpHandler {
public:
    void handle() override
    {
        nZQTOK250_sleepTimeout(1000); // allowed at thread level only
        std::unique_lock<std::mutex> guard(lock_);
        // Counted before the wait below, so waitForCalls() can return while the call is still
        // held. Tests use this to know that the thread is inside the handler.
        ++calls_;
        changed_.notify_all();
        // The wait gives up the lock, so hold(), calls() and waitForCalls() keep working while the
        // handler is held. When it is not held, the condition is already true and the call returns
        // at once.
        changed_.wait(guard, [this] { return !held_; });
    }
    void hold(bool held)
    {
        std::lock_guard<std::mutex> guard(lock_);
        held_ = held;
        changed_.notify_all();
    }
    // Succeeds on at least this many calls and gives up after ten seconds. It can't show that no
    // further call follows, so tests wait for the thread to block again and then compare calls()
    // exactly.
    bool waitForCalls(int calls)
    {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return calls_ >= calls; });
    }
    int calls()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return calls_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int calls_ = 0;
    bool held_ = false;
};

class ShutdownThreadTest : public TokTest {
protected:
    void SetUp() override
    {
        TokTest::SetUp();
        board = std::make_unique<KitBoard>();
        ASSERT_TRUE(board->ok());
        // Only the controller is made here. Each test starts the thread itself, which lets
        // interrupts come in before the thread exists.
        controller = std::make_unique<Controller>(status);
        interruptSide = std::make_unique<InterruptSide>(*controller, &handler);
        board->interrupts().setFpgaIpInterruptHandler(interruptSide.get(), status);
        // The slot is filled first, then the enables are brought up to date, and delivery starts
        // last, so the handler is in place before the first interrupt.
        board->interrupts().updateInterruptEnables(status);
        ASSERT_EQ(status.code, 0);
        board->deliverInterrupts();
    }
    void TearDown() override
    {
        // A test that ended at a failed assertion may have left the handler held. The thread has
        // to get out of handle() before its controller is taken down.
        handler.hold(false);
        if (board) {
            // Delivery stops before the handler is detached and the slots are emptied, so the
            // interrupt thread doesn't run into a half-dismantled setup.
            board->module().interruptLine().setAutomatic(false);
            interruptSide->detachHandler();
            tStatus teardown;
            board->interrupts().setFpgaIpInterruptHandler(nullptr, teardown);
            // One test puts the same object into this slot too. KitBoard's destructor clears only
            // the FPGA IP and DMA slots, so this one is emptied here, before the interrupt side is
            // destroyed.
            board->interrupts().setBoardSpecificInterruptHandler(nullptr, teardown);
        }
        controller.reset();
        interruptSide.reset();
        board.reset();
        TokTest::TearDown();
    }

    // One FPGA interrupt, delivered before this returns.
    void shutdownInterrupt(uint32_t word = 0x200)
    {
        board->chip().raise(word);
        // A failed assertion here leaves only this helper. The test is marked as failed, but the
        // calling body goes on.
        ASSERT_TRUE(board->settle());
    }

    tStatus status;
    BoardHandler handler;
    std::unique_ptr<KitBoard> board;
    std::unique_ptr<Controller> controller;
    std::unique_ptr<InterruptSide> interruptSide;
};

TEST_F(ShutdownThreadTest, ABurstBeforeTheThreadWaitsRunsTheHandlerOnce)
{
    interruptSide->attachHandler();
    for (int i = 0; i < 3; ++i) {
        shutdownInterrupt();
    }
    controller->start(status);
    ASSERT_EQ(status.code, 0);
    ASSERT_TRUE(handler.waitForCalls(1));
    // Once the thread is blocked again, no wake-up is left over, so the count read next is final:
    // three interrupts gave one call.
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1)) << "the thread waits again";
    EXPECT_EQ(handler.calls(), 1);

    ASSERT_EQ(tokstub::createdThreads().size(), 1u);
    EXPECT_EQ(tokstub::createdThreads()[0].name, "zq7Z10k");
}

TEST_F(ShutdownThreadTest, ABurstWhileTheHandlerRunsRunsItExactlyOnceMore)
{
    interruptSide->attachHandler();
    controller->start(status);
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
    // Keeps the first call inside handle(), so that the later interrupts are sure to arrive while
    // the handler runs.
    handler.hold(true);
    shutdownInterrupt();
    ASSERT_TRUE(handler.waitForCalls(1));
    // The handler sleeps (held here); a burst of shutdown interrupts comes meanwhile.
    shutdownInterrupt();
    // Five shutdown words arrive during the held call: one before this line, three in this single
    // raise and one after it. They merge into one pending wake-up, so the total is two calls and
    // not six.
    board->chip().raise({0x200, 0x200, 0x200});
    // This succeeds although the handler is blocked, because the service routine only wakes the
    // thread and doesn't wait for it.
    ASSERT_TRUE(board->settle());
    shutdownInterrupt();
    handler.hold(false);
    ASSERT_TRUE(handler.waitForCalls(2));
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
    EXPECT_EQ(handler.calls(), 2);
}

TEST_F(ShutdownThreadTest, TheBoardSpecificSlotWakesTheThreadToo)
{
    board->interrupts().setBoardSpecificInterruptHandler(interruptSide.get(), status);
    // SetUp updated the enables before this slot was filled, so they have to be updated again for
    // word 0x800.
    board->interrupts().updateInterruptEnables(status);
    interruptSide->attachHandler();
    controller->start(status);
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
    shutdownInterrupt(0x800);
    ASSERT_TRUE(handler.waitForCalls(1));
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
    EXPECT_EQ(handler.calls(), 1);
}

TEST_F(ShutdownThreadTest, WithoutAHandlerAWakeUpCallsNothing)
{
    controller->start(status);
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
    shutdownInterrupt();
    // The thread took the wake-up and waits again.
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
    // The check above may still see the thread in its old wait, before it took the wake-up. The
    // pause gives it time to run, and the second check then finds it back in the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
    EXPECT_EQ(handler.calls(), 0);
}

TEST_F(ShutdownThreadTest, StoppingWakesTheWaitingThread)
{
    struct Case {
        const char* name;
        bool attached;
        int calls;
    };
    const Case cases[] = {
        {"a handler still attached runs once more", true, 1},
        {"a detached handler is not called", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own handler, controller and interrupt side. Its count starts at zero,
        // and the fixture's thread, never started here, doesn't add to the blocked threads.
        BoardHandler own;
        Controller stopped(status);
        InterruptSide side(stopped, &own);
        if (c.attached) {
            side.attachHandler();
        }
        stopped.start(status);
        ASSERT_EQ(status.code, 0);
        ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
        stopped.stop();
        // Read without any waiting, so stop() must not return before the thread's last pass is
        // over. With a handler attached, the wake-up that ends the thread also runs it once.
        EXPECT_EQ(own.calls(), c.calls);
        EXPECT_EQ(tokstub::blockedThreads(), 0u);
    }
}

TEST_F(ShutdownThreadTest, AThreadThatCannotStartReportsIt)
{
    // Only the next creation fails, so the second start below succeeds on the same controller.
    tokstub::failThreadCreation(1);
    controller->start(status);
    EXPECT_EQ(status.code, -52008);
    controller->stop(); // nothing to join
    // The first status still carries -52008. A fresh one shows the result of the retry alone.
    tStatus retry;
    controller->start(retry);
    EXPECT_EQ(retry.code, 0);
}

TEST_F(ShutdownThreadTest, AShutdownCauseOfTheBoardReachesTheThreadOnlyOnceArmed)
{
    interruptSide->attachHandler();
    controller->start(status);
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
    zqheronk::HeronRegisterSpaces spaces(board->bridge().getKernelAddress());
    zqheronk::HeronFpga fpga(spaces.getFpgaSpace(), nullptr, status);
    zqheronk::HeronDeviceMonitor monitor(&fpga.getRegMap());
    ASSERT_EQ(status.code, 0);
    sim::BoardFpga& boardFpga = board->module().board().fpga;

    boardFpga.setShutdownCauses(0x2); // over-power, with its source not enabled
    ASSERT_TRUE(board->settle());
    EXPECT_EQ(handler.calls(), 0);

    // Armed once the cause has gone; then a new one raises the interrupt.
    boardFpga.setShutdownCauses(0x0);
    monitor.initialize(status);
    ASSERT_EQ(status.code, 0);
    ASSERT_TRUE(board->settle());
    EXPECT_EQ(handler.calls(), 0);
    boardFpga.setShutdownCauses(0x1);
    ASSERT_TRUE(board->settle());
    // settle() covers only the delivery of the interrupt. The handler runs later on its own thread
    // and has to be waited for separately.
    ASSERT_TRUE(handler.waitForCalls(1));
    int32_t cause = 0;
    monitor.readShutdownCause(cause, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(cause, zqheronk::HeronDeviceMonitor::kCauseTemperature);

    // Disarmed by the fault path: a later cause stays latched without an interrupt.
    monitor.enableShutdownInterrupts(false, status);
    // Cause 0x1 is still set, so 0x3 adds 0x2 as a new cause while the interrupts are disarmed.
    // The count has to stay at one.
    boardFpga.setShutdownCauses(0x3);
    ASSERT_TRUE(board->settle());
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
    EXPECT_EQ(handler.calls(), 1);
}

} // namespace
