// DMA FIFOs: ownership of the manager's entries, descriptions that cannot be tabled, deploy
// refusals, the state rules, the handshakes of start and stop in both directions and both modes,
// handshakes that time out, aborts and host-memory errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "fifoFixture.h"
#include "recorders.h"

namespace {

using kittest::kForever;
using kittest::kFromHostRegisters;
using kittest::kToHostRegisters;
using kittest::StreamBuffer;
using nZQVELDS100::tStatus;
using zqkfp::FpgaFifo;

// Drives DMA FIFOs through the manager and a simulated board, and checks status codes, FIFO states
// and the exact register writes they cause. A FIFO is claimed from the manager, deployed with a
// buffer, started, used through acquire and release, and stopped; tests leave this order on
// purpose to see the refusals. The handshake tests clear the board's access log before an
// operation and turn the logged writes into readable steps afterwards. Injected faults are lifted
// before a FIFO is used again, and waits that block run on a second thread that is joined before
// its results are read.
constexpr uint64_t kChannelCommand0 = 0x10000 + 0x58;
// Channel 1's registers lie 0x1000 above those of channel 0, at the same offsets within the block.
constexpr uint64_t kChannelCommand1 = 0x11000 + 0x58;

// Adds the view of the register writes to the shared module of three FIFOs, where FIFO 0 uses
// channel 0 and FIFO 1 uses channel 1.
class FpgaFifoTest : public kittest::FifoTest {
protected:
    // The writes of one FIFO's handshake as one sequence: its control and credit registers and
    // its channel's command register.
    std::vector<std::string> handshake(uint32_t fifoRegisters, uint64_t channelCommand)
    {
        std::vector<std::string> sequence;
        // The FPGA's registers start at 0x80000 on the board, so FIFO 0 with 0x3100 has its
        // control register at 0x83100 and its credit register 8 bytes on, at 0x83108.
        uint64_t control = 0x80000 + fifoRegisters;
        // One log holds the FPGA's and the channel's writes together, so their order relative to
        // each other is kept. Reads are skipped: how often a status is polled depends on timing.
        for (const sim::Access& access : board->bar().accessLog()) {
            if (!access.write) {
                continue;
            }
            if (access.offset == control) {
                sequence.push_back("control " +
                                   kittest::hexWord(static_cast<uint32_t>(access.value)));
            } else if (access.offset == control + 8) {
                // Credits are byte counts and stay decimal; the two command registers are shown in
                // hex.
                sequence.push_back("credit " + std::to_string(access.value));
            } else if (access.offset == channelCommand) {
                sequence.push_back("channel " +
                                   kittest::hexWord(static_cast<uint32_t>(access.value)));
            }
        }
        return sequence;
    }
};

TEST_F(FpgaFifoTest, EntriesBelongToTheFirstSessionThatNamesThem)
{
    constexpr uint64_t kOther = 0x07E4;
    struct Step {
        const char* name;
        int operation; // 0 acquire, 1 unreserve
        uint32_t number;
        uint64_t token;
        uint64_t session;
        int64_t code;
        bool fifo; // acquire: a FIFO comes back
    };
    // The steps run in order on one manager, and each relies on the owner left by the ones before.
    // An entry is owned by session and token together for claiming, but its owner may unreserve it
    // with token 0. Number 3 is the first beyond the three records.
    const Step steps[] = {
        {"the first session claims FIFO 0", 0, 0, kToken, kSession, 0, true},
        {"and gets it again", 0, 0, kToken, kSession, 0, true},
        {"another session is refused", 0, 0, kToken, kOther, -63082, false},
        {"so is another token of the same session", 0, 0, 0x1, kSession, -63082, false},
        {"a non-owner cannot unreserve it", 1, 0, kToken, kOther, -52010, false},
        {"the owner unreserves it with token 0", 1, 0, 0, kSession, 0, false},
        {"now the other session claims it", 0, 0, kToken, kOther, 0, true},
        {"a number beyond the table", 0, 3, kToken, kSession, -52005, false},
        {"unreserving beyond the table", 1, 3, kToken, kSession, -52005, false},
        {"a FIFO without a host side is claimed, with nothing to act on", 0, 2, kToken, kSession, 0,
         false},
        {"and belongs to its claimer", 0, 2, kToken, kOther, -63082, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        tStatus status;
        if (step.operation == 0) {
            // Goes to the manager directly, since the fixture's fifo() expects each claim to
            // succeed.
            FpgaFifo* claimed = manager->acquireFifo(step.number, step.token, step.session, status);
            // The pointer and the code are checked apart because they can differ: FIFO 2 is
            // claimed with code 0 and still gives null.
            EXPECT_EQ(claimed != nullptr, step.fifo);
        } else {
            manager->unreserveFifo(step.token, step.session, step.number, status);
        }
        EXPECT_EQ(status.code, step.code);
    }
}

TEST_F(FpgaFifoTest, ReleasingASessionsFifosStopsAndUnlocksThem)
{
    StreamBuffer buffer(8192, 0x234);
    FpgaFifo* toHost = fifo(0);
    ASSERT_EQ(deployAndStart(*toHost, buffer), 0);
    tStatus status;
    // Token 0 also works for a release of the whole session, although the FIFO was claimed with
    // kToken.
    manager->releaseSessionFifos(0, kSession, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(toHost->state(), FpgaFifo::kUnconfigured);
    EXPECT_FALSE(board->chip().running(0));
    // A new token and a new session can claim the entry only if the release dropped the old owner.
    // The same object comes back, so toHost stayed valid throughout.
    FpgaFifo* again = manager->acquireFifo(0, 0x99, 0x77, status);
    EXPECT_EQ(again, toHost) << "the entry is free again";
}

TEST_F(FpgaFifoTest, DescriptionsWhoseFifosCannotBeTabledAreRefused)
{
    struct Case {
        const char* name;
        std::vector<zqkfp::FifoInfo> records;
        int64_t code;
        // How many entries the manager must hold afterwards; it is 0 for each refused description,
        // so no partial table is left.
        uint64_t table;
    };
    // The window cases rest on a register block of 12 bytes: from 0x80000 - 8 it would end at
    // 0x80004, past the window's end at 0x80000, while from 0x80000 - 12 it ends exactly there.
    // Numbers must be below the count of records and appear once. With four channels, number 4 is
    // refused for a FIFO with a host side and accepted without one.
    const Case cases[] = {
        {"a number beyond the records",
         {kittest::fifoRecord(0, 0, 0x1000), kittest::fifoRecord(2, 1, 0x1010)},
         -52005,
         0},
        {"two records with one number",
         {kittest::fifoRecord(1, 0, 0x1000), kittest::fifoRecord(1, 1, 0x1010)},
         -52005,
         0},
        {"a register block beyond the FPGA window",
         {kittest::fifoRecord(0, 0, 0x80000 - 8)},
         -52005,
         0},
        {"a block that just fits", {kittest::fifoRecord(0, 0, 0x80000 - 12)}, 0, 1},
        {"a host FIFO whose number has no DMA channel (the chip has 4)",
         {kittest::fifoRecord(0, 2, 0x1000), kittest::fifoRecord(1, 2, 0x1000),
          kittest::fifoRecord(2, 2, 0x1000), kittest::fifoRecord(3, 2, 0x1000),
          kittest::fifoRecord(4, 0, 0x1000)},
         -52005,
         0},
        {"numbers beyond the channels are fine without a host side",
         {kittest::fifoRecord(0, 0, 0x1000), kittest::fifoRecord(1, 2, 0x1000),
          kittest::fifoRecord(2, 2, 0x1000), kittest::fifoRecord(3, 2, 0x1000),
          kittest::fifoRecord(4, 1, 0x1010, false)},
         0,
         5},
        {"a peer-to-peer record is not checked against the window",
         {kittest::fifoRecord(0, 2, 0xFFFFFFF0)},
         0,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new manager on the shared factory, so a table from the case before
        // can't affect its size.
        zqkfp::FpgaFifoManager fresh(board->fifoFactory(), board->status);
        zqkfp::FifoList records;
        tStatus status;
        for (const zqkfp::FifoInfo& record : c.records) {
            records.append(record, status);
        }
        fresh.createFifos(records, status);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(fresh.size(), c.table);
    }
}

TEST_F(FpgaFifoTest, EveryFailedAllocationOnTheWayToStreamingLeavesNothingBehind)
{
    StreamBuffer buffer(8192, 0x234);
    // Taken with the buffer already in place, so the comparison below covers what the manager and
    // its FIFOs add.
    std::map<std::string, int64_t> before = tokstub::outstanding();
    bool completed = false;
    // Fails the first allocation, then the second, and so on, until a round gets through. If the
    // way to streaming took 12 allocations, rounds 1 to 12 would each fail at another point and
    // round 13 would complete. The bound of 200 ends the loop if no round does.
    for (uint64_t nth = 1; nth < 200 && !completed; ++nth) {
        SCOPED_TRACE(nth);
        {
            zqkfp::FpgaFifoManager fresh(board->fifoFactory(), board->status);
            zqkfp::FifoList records;
            tStatus recordStatus;
            records.append(kittest::fifoRecord(0, zqkfp::kFifoKindToHost, kToHostRegisters),
                           recordStatus);
            records.append(kittest::fifoRecord(1, zqkfp::kFifoKindFromHost, kFromHostRegisters),
                           recordStatus);
            // Armed after the records are built, so their own allocations are neither counted nor
            // failed.
            tokstub::failAllocation(nth);
            tStatus status;
            // One status goes through all the steps, so the code of the first failure is still
            // there at the end.
            fresh.createFifos(records, status);
            FpgaFifo* claimed = fresh.acquireFifo(0, kToken, kSession, status);
            if (claimed != nullptr) {
                claimed->deploy(kittest::caller(), buffer.settings(), status);
                claimed->start(status);
            }
            completed =
                status.code == 0 && claimed != nullptr && claimed->state() == FpgaFifo::kRunning;
            if (!completed) {
                EXPECT_EQ(status.code, -52000);
            }
            // Disarmed before the manager is destroyed, so that an unused failure can't strike
            // later.
            tokstub::failAllocation(0);
        }
        // Compared after the inner scope has closed and the manager is gone. In the completed
        // round this also covers destroying a FIFO that is still running.
        EXPECT_EQ(tokstub::outstanding(), before);
    }
    EXPECT_TRUE(completed);
}

TEST_F(FpgaFifoTest, DeployRefusesBadModesAndBuffers)
{
    StreamBuffer buffer(8192, 0x100);
    struct Case {
        const char* name;
        uint64_t address;
        uint64_t size;
        uint32_t mode;
        int failPageList;
        int64_t code;
    };
    // The modes in use are 1 and 2, so 0 and 3 are the nearest wrong values. The fourth case wraps
    // around: ~0 - 100 plus 8192 comes out at 8091, an end below the start.
    const Case cases[] = {
        {"mode 0", buffer.address(), 8192, 0, 0, -63196},
        {"mode 3", buffer.address(), 8192, 3, 0, -63196},
        {"an empty buffer", buffer.address(), 0, 2, 0, -52005},
        {"a range past the end of the address space", ~0ull - 100, 8192, 2, 0, -52005},
        {"pages that cannot be locked", buffer.address(), 8192, 2, 1, -52000},
    };
    FpgaFifo* toHost = fifo(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.failPageList != 0) {
            // Makes the next page list fail, which is the one this deploy asks for.
            tokstub::dma::failPageListCreation(1);
        }
        zqkfp::FifoSettings settings{};
        settings.address = c.address;
        settings.size = c.size;
        settings.mode = c.mode;
        tStatus status;
        toHost->deploy(kittest::caller(), settings, status);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(toHost->state(), FpgaFifo::kUnconfigured);
        // Starting with a status of its own shows that the refusal left the FIFO unconfigured, and
        // not merely that the old error was passed on.
        tStatus start;
        toHost->start(start);
        EXPECT_EQ(start.code, -61252) << "not configured";
    }
}

TEST_F(FpgaFifoTest, ABufferBeyond4GiBNeedsModeOne)
{
    // Large pages keep the stand-in's page list of the 4 GiB range small.
    tokstub::setPageSize(1 << 20);
    uint64_t size = (4ull << 30) + 4096;
    // Two spare pages: rounding the start up skips less than 1 MiB, and the last 4096 bytes occupy
    // one further page, so all pages of the range stay inside the memory.
    uint64_t bytes = size + (2 << 20);
    tokstub::UserMemory memory(bytes); // never touched
    // Rounds up to the next 1 MiB boundary; an address of 0x100001, for example, becomes 0x200000.
    uint64_t address = (memory.address() + (1 << 20) - 1) / (1 << 20) * (1 << 20);
    zqkfp::FifoSettings settings{};
    settings.address = address;
    settings.size = size;
    settings.mode = 2;
    tStatus status;
    fifo(0)->deploy(kittest::caller(), settings, status);
    EXPECT_EQ(status.code, -61072);
    // The same token and session get the same FIFO again, so this looks at the one that refused
    // the deploy.
    EXPECT_EQ(fifo(0)->state(), FpgaFifo::kUnconfigured);
}

TEST_F(FpgaFifoTest, OperationsFollowTheFifosState)
{
    StreamBuffer buffer(8192, 0);
    FpgaFifo* toHost = fifo(0);
    // Asks for one byte with a time-out of 0. The flag starts at 1, so the check shows that a
    // refused acquire sets it to 0 and isn't mistaken for a time-out.
    auto acquireCode = [&] {
        tStatus status;
        uint8_t timedOut = 1;
        toHost->acquire(1, 0, timedOut, status);
        EXPECT_EQ(timedOut, 0);
        return status.code;
    };
    auto releaseCode = [&] {
        tStatus status;
        toHost->release(1, status);
        return status.code;
    };
    EXPECT_EQ(acquireCode(), -52010) << "unconfigured";
    EXPECT_EQ(releaseCode(), -52010);
    tStatus status;
    toHost->deploy(kittest::caller(), buffer.settings(), status);
    EXPECT_EQ(toHost->state(), FpgaFifo::kConfigured);
    EXPECT_EQ(acquireCode(), -52010) << "configured, not running";
    // Uses the status of the deploy, so the check after it covers both calls.
    toHost->stop(status);
    EXPECT_EQ(status.code, 0) << "stopping a FIFO that does not run does nothing";
    toHost->start(status);
    EXPECT_EQ(toHost->state(), FpgaFifo::kRunning);

    // Deploying on a running FIFO: the mode command goes first, then the refusal.
    board->bar().clearAccessLog();
    toHost->deploy(kittest::caller(), buffer.settings(), status);
    EXPECT_EQ(status.code, -61499);
    EXPECT_EQ(handshake(kToHostRegisters, kChannelCommand0),
              (std::vector<std::string>{"control 0x200"}));
    EXPECT_EQ(toHost->state(), FpgaFifo::kRunning);
    // The refusal must leave the transfer alone: the buffer already deployed is still in use by
    // the channel.
    EXPECT_TRUE(board->chip().running(0));
}

TEST_F(FpgaFifoTest, StartAndStopRunTheHandshakeOfEachDirectionAndMode)
{
    struct Case {
        const char* name;
        uint32_t number;
        uint32_t mode;
        std::vector<std::string> deployAndStart;
        std::vector<std::string> stop;
    };
    // The directions differ in who goes first: toward the host the channel gets 0x1 before the
    // FPGA gets 0x2, from the host it is the reverse. Mode 2 begins with control 0x200 and, toward
    // the host, ends with a credit for the whole buffer; mode 1 ends with control 0x400 instead.
    // From the host, start grants no credit, since the host must first release data. The stop
    // writes the channel's command just in that direction.
    const Case cases[] = {
        {"toward the host, credits",
         0,
         2,
         {"control 0x200", "control 0x4", "control 0x10", "channel 0x2", "channel 0x4",
          "channel 0x1", "control 0x2", "credit 8192"},
         {"control 0x4", "control 0x1"}},
        {"toward the host, mode 1",
         0,
         1,
         {"control 0x4", "control 0x10", "channel 0x2", "channel 0x4", "channel 0x1", "control 0x2",
          "control 0x400"},
         {"control 0x4", "control 0x1"}},
        {"from the host, credits",
         1,
         2,
         {"control 0x200", "control 0x4", "control 0x10", "channel 0x2", "channel 0x4",
          "control 0x2", "channel 0x1"},
         {"control 0x4", "control 0x1", "channel 0x2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamBuffer buffer(8192, 0x40);
        FpgaFifo* claimed = fifo(c.number);
        uint32_t registers = c.number == 0 ? kToHostRegisters : kFromHostRegisters;
        uint64_t command = c.number == 0 ? kChannelCommand0 : kChannelCommand1;
        // Cleared before the deploy, because in mode 2 the deploy already writes the first step of
        // the sequence.
        board->bar().clearAccessLog();
        ASSERT_EQ(deployAndStart(*claimed, buffer, c.mode), 0);
        EXPECT_EQ(handshake(registers, command), c.deployAndStart);
        EXPECT_TRUE(board->chip().running(c.number));
        // Separates the stop's writes from those of the start, which also contain control 0x4 and
        // channel 0x2.
        board->bar().clearAccessLog();
        tStatus status;
        claimed->stop(status);
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(handshake(registers, command), c.stop);
        EXPECT_FALSE(board->chip().running(c.number)) << "the channel stopped";
        // A stop keeps the buffer deployed, so the second case deploys again on a FIFO that is
        // configured already.
        EXPECT_EQ(claimed->state(), FpgaFifo::kConfigured);
    }
}

TEST_F(FpgaFifoTest, ModeOneGrantsTheWholeBufferOnceThenCreditsAgain)
{
    StreamBuffer buffer(4096, 0);
    FpgaFifo* fromHost = fifo(1);
    ASSERT_EQ(deployAndStart(*fromHost, buffer, 1), 0);
    board->bar().clearAccessLog();
    tStatus status;
    // 3000 bytes go out as a credit. The next 1096 bring the total to 4096, the size of the
    // buffer, and are replaced by control 0x400. Later releases are plain credits again, even one
    // of 4096 bytes.
    for (uint64_t bytes : {3000u, 1096u, 100u, 4096u}) {
        fromHost->release(bytes, status);
    }
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(
        handshake(kFromHostRegisters, kChannelCommand1),
        (std::vector<std::string>{"credit 3000", "control 0x400", "credit 100", "credit 4096"}));
    EXPECT_TRUE(fpga().state(1).unlimited);

    // A restart starts the count of released bytes again.
    fromHost->stop(status);
    fromHost->start(status);
    board->bar().clearAccessLog();
    // The full buffer in one release gives control 0x400 at once; with the old total of 8292 still
    // counted, it would have been a credit.
    fromHost->release(4096, status);
    EXPECT_EQ(handshake(kFromHostRegisters, kChannelCommand1),
              (std::vector<std::string>{"control 0x400"}));
}

TEST_F(FpgaFifoTest, ReleasesLargerThanACreditAreRefused)
{
    StreamBuffer buffer(4096, 0);
    FpgaFifo* toHost = fifo(0);
    ASSERT_EQ(deployAndStart(*toHost, buffer), 0);
    board->bar().clearAccessLog();
    tStatus status;
    // 2^32 is one more than 32 bits can hold and would become 0 if it were cut down. The refusal
    // comes before any register write.
    toHost->release(0x100000000ull, status);
    EXPECT_EQ(status.code, -52005);
    EXPECT_TRUE(handshake(kToHostRegisters, kChannelCommand0).empty());
}

TEST_F(FpgaFifoTest, FromTheHostAcquireCountsOneBufferAheadOfTheChannel)
{
    StreamBuffer buffer(4096, 0);
    FpgaFifo* fromHost = fifo(1);
    ASSERT_EQ(deployAndStart(*fromHost, buffer), 0);
    tStatus status;
    uint8_t timedOut = 1;
    // The channel has read nothing yet, so the whole buffer of 4096 bytes is free and a request
    // for 1000 has no need to wait.
    EXPECT_EQ(fromHost->acquire(1000, kForever, timedOut, status), 4096u) << "at once";
    EXPECT_EQ(timedOut, 0);

    // The FIFO is held for the whole wait, so the bytes are released before it.
    fromHost->release(904, status);
    uint64_t space = 0;
    // The target is the request less one buffer: 5000 - 4096 = 904 bytes that the channel must
    // have read. The result is again the count plus the buffer, 904 + 4096 = 5000; the 904
    // released bytes are not subtracted.
    std::thread waiter([&] { space = fromHost->acquire(5000, kForever, timedOut, status); });
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1)) << "it waits for the channel to read 904";
    EXPECT_EQ(board->bar().peek(0x11000 + 0x90, 8), 904u);
    // One byte below the threshold, so the waiter must still be blocked after everything has
    // settled.
    EXPECT_EQ(fpga().pump(1, 903), 903u);
    ASSERT_TRUE(board->settle());
    EXPECT_EQ(tokstub::blockedThreads(), 1u);
    EXPECT_EQ(fpga().pump(1), 1u);
    // The waiter writes space, timedOut and status, so none of them is read before this join.
    waiter.join();
    EXPECT_EQ(space, 5000u);
    EXPECT_EQ(timedOut, 0);
    EXPECT_EQ(status.code, 0);
}

TEST_F(FpgaFifoTest, HandshakesThatTimeOut)
{
    struct Case {
        const char* name;
        int fault;    // 0 disable never acknowledged, 1 reset never, 2 channel never stops
        int64_t code; // of the stop
        std::vector<std::string> messages;
        bool channelStopWritten;
    };
    // When the FPGA doesn't answer, the time-out is logged, the channel is stopped by a command,
    // and stop still reports 0. When the channel itself doesn't report its stop, the error reaches
    // the caller.
    const Case cases[] = {
        {"the FPGA never disables: the channel is stopped all the same",
         0,
         0,
         {"Error -63150 (StatusCode::HardwareFault): Timed out waiting for the FPGA to disable DMA "
          "channel"},
         true},
        {"the FPGA never resets: the channel is stopped all the same",
         1,
         0,
         {"Error -63150 (StatusCode::HardwareFault): Timed out waiting for the FPGA to reset DMA "
          "channel"},
         true},
        {"the channel never reports its stop",
         2,
         -63150,
         {"Error -63150 (StatusCode::HardwareFault): Timed out waiting for the Vornex DMA channel "
          "to stop. 0."},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamBuffer buffer(8192, 0);
        FpgaFifo* toHost = fifo(0);
        ASSERT_EQ(deployAndStart(*toHost, buffer), 0);
        if (c.fault == 0) {
            fpga().setDisableNeverAcknowledged(0, true);
        } else if (c.fault == 1) {
            fpga().setResetNeverAcknowledged(0, true);
        } else {
            board->chip().setChannelFaults(0, {false, true});
        }
        tokstub::clearDebugLines();
        // Needed for the search below: the start writes channel 0x2 as well and would be taken for
        // the stop.
        board->bar().clearAccessLog();
        tStatus status;
        toHost->stop(status);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(kittest::messages(), c.messages);
        std::vector<std::string> writes = handshake(kToHostRegisters, kChannelCommand0);
        bool stopWritten = std::find(writes.begin(), writes.end(), "channel 0x2") != writes.end();
        EXPECT_EQ(stopWritten, c.channelStopWritten);
        // Whole entries are compared, so control 0x10 is not mistaken for control 0x1.
        bool resetWritten = std::find(writes.begin(), writes.end(), "control 0x1") != writes.end();
        EXPECT_EQ(resetWritten, c.fault != 0) << "no reset after a failed disable";
        EXPECT_FALSE(board->chip().running(0));
        // Even a stop that reports an error leaves the FIFO configured, so the next case can
        // deploy and start it again.
        EXPECT_EQ(toHost->state(), FpgaFifo::kConfigured);
        // All the faults are lifted, whichever was set, so the next case's start can finish its
        // handshake.
        fpga().setDisableNeverAcknowledged(0, false);
        fpga().setResetNeverAcknowledged(0, false);
        board->chip().setChannelFaults(0, {});
    }
}

TEST_F(FpgaFifoTest, AStartWhoseHandshakeTimesOutLeavesTheFifoStopped)
{
    struct Case {
        const char* name;
        bool neverDisables;
        std::string message;
    };
    const Case cases[] = {
        {"the FPGA never disables", true,
         "Error -63150 (StatusCode::HardwareFault): Timed out waiting for the FPGA to disable DMA "
         "channel"},
        {"the link never becomes ready", false,
         "Error -63150 (StatusCode::HardwareFault): Timed out waiting for the Vornex link ready. "
         "0."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamBuffer buffer(8192, 0);
        FpgaFifo* toHost = fifo(0);
        tStatus status;
        toHost->deploy(kittest::caller(), buffer.settings(), status);
        fpga().setDisableNeverAcknowledged(0, c.neverDisables);
        // Each case sets one fault: the first flag keeps the link from becoming ready and is used
        // when the FPGA does disable.
        board->chip().setChannelFaults(0, {!c.neverDisables, false});
        tokstub::clearDebugLines();
        toHost->start(status);
        EXPECT_EQ(status.code, -63150);
        ASSERT_FALSE(kittest::messages().empty());
        // Just the first message is compared, since it names the step that timed out; undoing the
        // start may log more.
        EXPECT_EQ(kittest::messages()[0], c.message);
        EXPECT_EQ(toHost->state(), FpgaFifo::kConfigured);
        EXPECT_FALSE(fpga().state(0).enabled);
        fpga().setDisableNeverAcknowledged(0, false);
        board->chip().setChannelFaults(0, {});
        // A new status, because the old one still holds -63150.
        tStatus again;
        toHost->start(again);
        EXPECT_EQ(again.code, 0) << "a later start works";
        // Stopped for the next case, as a deploy on a running FIFO is refused.
        toHost->stop(again);
    }
}

TEST_F(FpgaFifoTest, UnlockingARunningFifoStopsItBeforeItsPagesGo)
{
    // From here on the FPGA side moves data without being pumped, so the unlock meets a channel
    // that may be in the middle of a transfer.
    fpga().setAutomatic(true);
    StreamBuffer buffer(8192, 0x80);
    FpgaFifo* toHost = fifo(0);
    ASSERT_EQ(deployAndStart(*toHost, buffer), 0);
    tStatus status;
    uint8_t timedOut = 0;
    // At least 4096 and not exactly that many, because more can arrive before the count is read.
    EXPECT_GE(toHost->acquire(4096, kForever, timedOut, status), 4096u);
    toHost->unlockBuffer(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(toHost->state(), FpgaFifo::kUnconfigured);
    EXPECT_FALSE(board->chip().running(0));
    fpga().setAutomatic(false);
    // A transfer to pages already unlocked would show up in this log.
    EXPECT_TRUE(tokstub::bus::violations().empty());
}

TEST_F(FpgaFifoTest, AnAbortEndsAnAcquireAndStopsTheFifo)
{
    fpga().setAutomatic(true);
    StreamBuffer buffer(8192, 0);
    FpgaFifo* toHost = fifo(0);
    ASSERT_EQ(deployAndStart(*toHost, buffer), 0);
    tStatus waited;
    uint8_t timedOut = 0;
    // The FPGA has credit for 8192 bytes and nothing is released, so a request for 8193 can't be
    // met and waits until the abort.
    std::thread waiter([&] { toHost->acquire(8193, kForever, timedOut, waited); });
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1)) << "more than the credit never arrives";
    tStatus status;
    // The abort has its own status: the waiter gets the abort code as its result, while the call
    // that aborts succeeds.
    manager->abortAll(-50405, status);
    waiter.join();
    EXPECT_EQ(waited.code, -50405);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(toHost->state(), FpgaFifo::kConfigured) << "stopped by the abort";

    // Started again, it stays aborted until the abort is cleared.
    toHost->start(status);
    tStatus aborted;
    // 100 bytes would arrive by themselves, so it is the abort still in force that makes this
    // acquire fail.
    toHost->acquire(100, kForever, timedOut, aborted);
    EXPECT_EQ(aborted.code, -50405);
    manager->clearAbortAll(status);
    tStatus cleared;
    EXPECT_GE(toHost->acquire(100, kForever, timedOut, cleared), 100u);
    EXPECT_EQ(cleared.code, 0);
}

TEST_F(FpgaFifoTest, AHostMemoryErrorIsReportedWhenTheAcquireTimesOut)
{
    fpga().setAutomatic(true);
    // Before the start: the FPGA side moves data as soon as it may.
    fpga().failHostMemoryAt(0, 3000);
    StreamBuffer buffer(8192, 0);
    FpgaFifo* toHost = fifo(0);
    ASSERT_EQ(deployAndStart(*toHost, buffer), 0);
    // Waits until the error is in the channel's status. Without this, the 100 ms below could run
    // out before the simulator reaches byte 3000, and the time-out would come without the error.
    ASSERT_TRUE(waitForHostMemoryError(0));
    tokstub::clearDebugLines();
    tStatus status;
    uint8_t timedOut = 0;
    // The transfer breaks off after 3000 of the 4000 bytes asked for. The acquire still returns
    // those 3000, and sets both the time-out flag and the error code.
    EXPECT_EQ(toHost->acquire(4000, 100, timedOut, status), 3000u);
    EXPECT_EQ(timedOut, 1);
    EXPECT_EQ(status.code, -63150);
    EXPECT_EQ(kittest::messages(),
              (std::vector<std::string>{"Error -63150 (StatusCode::HardwareFault): The FIFO "
                                        "reported an error accessing host memory"}));
}

} // namespace
