// The interrupt chain from the module's interrupt line to the handler slots: enables computed
// from the installed handlers, the slot and registration rules, and the dispatch of status
// words in each of the chip's reporting modes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "kitBoard.h"
#include "recorders.h"

namespace {

using kittest::InterruptMode;
using kittest::KitBoard;
using nZQVELDS100::tStatus;

constexpr uint64_t kInterruptControl = 0x5C;

// Debug lines without their prefix and line ends, so tests can compare the text alone. The cut is
// after the first "] "; a line without one is kept whole.
std::vector<std::string> messages()
{
    std::vector<std::string> result;
    for (const std::string& line : tokstub::debugLines()) {
        auto at = line.find("] ");
        std::string text = at == std::string::npos ? line : line.substr(at + 2);
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        result.push_back(text);
    }
    return result;
}

// A manager whose enables are only recorded.
class RecordingManager : public zqkfp::InterruptManagerBase {
public:
    using InterruptManagerBase::InterruptManagerBase;
    // Left empty so that a manager under test registers nothing with its provider.
    void connect(tStatus&) override {}
    // Stands in for the step that would program the chip: the mask is computed by the base class's
    // enableMask() and kept in call order. Nothing is recorded once the status is fatal, so a
    // missing entry points to an earlier error.
    void applyInterruptEnables(bool fpga, bool dma, bool boardSpecific, bool statusRing,
                               tStatus& status) override
    {
        if (status.isNotFatal()) {
            masks.push_back(enableMask(fpga, dma, boardSpecific, statusRing));
        }
    }
    std::vector<uint32_t> masks;
};

class InterruptEnablesTest : public TokTest {};

TEST_F(InterruptEnablesTest, MaskFollowsTheInstalledHandlers)
{
    KitBoard board;
    ASSERT_TRUE(board.ok());
    kittest::CallLog log;
    kittest::IrqRecorder irq(log);
    kittest::FpgaIpRecorder fpgaIp(log);
    kittest::BoardRecorder boardSpecific(log);
    kittest::DmaRecorder dma(log);
    kittest::RingRecorder ring(log);

    struct Case {
        const char* name;
        bool irq, fpgaIp, dma, board, ring;
        uint32_t all;         // updateInterruptEnables
        uint32_t exceptBoard; // updateInterruptEnablesExceptBoardSpecific
    };
    // User interrupts and FPGA IP share bit 0x200, so either handler alone sets it and both
    // together set it once. DMA adds 0x10000000, the board 0x800 and the ring 0x100. All five give
    // 0x10000B00, and leaving out the board's 0x800 gives 0x10000300.
    const Case cases[] = {
        {"no handlers", false, false, false, false, false, 0, 0},
        {"user interrupts only", true, false, false, false, false, 0x200, 0x200},
        {"FPGA IP only", false, true, false, false, false, 0x200, 0x200},
        {"DMA and FPGA IP", false, true, true, false, false, 0x10000200, 0x10000200},
        {"board only", false, false, false, true, false, 0x800, 0},
        {"status ring only", false, false, false, false, true, 0x100, 0x100},
        {"all five", true, true, true, true, true, 0x10000B00, 0x10000300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case so that all slots start empty. The manager is declared last and
        // therefore destroyed before the provider and connector it was built on.
        zqkfp::PciDeviceToInterruptConnectorPrimary connector(board.device(), board.status);
        zqkfp::DeviceInterruptProviderPrimary provider(connector);
        RecordingManager manager(provider);
        tStatus status;
        manager.setIrqInterruptHandler(c.irq ? &irq : nullptr, status);
        manager.setFpgaIpInterruptHandler(c.fpgaIp ? &fpgaIp : nullptr, status);
        manager.setDmaInterruptHandler(c.dma ? &dma : nullptr, status);
        manager.setBoardSpecificInterruptHandler(c.board ? &boardSpecific : nullptr, status);
        manager.setStatusRingHandler(c.ring ? &ring : nullptr, status);
        EXPECT_TRUE(manager.masks.empty()) << "installing a handler does not touch the enables";
        manager.updateInterruptEnables(status);
        manager.updateInterruptEnablesExceptBoardSpecific(status);
        manager.disableInterrupts(status);
        EXPECT_EQ(status.code, 0);
        // One entry for each of the three calls, in order: disabling goes through the same hook
        // with a mask of 0.
        EXPECT_EQ(manager.masks, (std::vector<uint32_t>{c.all, c.exceptBoard, 0}));
    }
}

TEST_F(InterruptEnablesTest, TheChipGetsTheControlWordOfTheMask)
{
    KitBoard board;
    ASSERT_TRUE(board.ok());
    // The board installed the DMA channel factory: its bit has no say in the control word.
    EXPECT_EQ(board.chip().configurationWord(), 0x94000500u);
    kittest::CallLog log;
    kittest::IrqRecorder irq(log);
    tStatus status;
    board.interrupts().setIrqInterruptHandler(&irq, status);
    board.interrupts().updateInterruptEnables(status);
    // The sum is 0x94000600. Compared with the word before, 0x200 has come in and 0x100 has gone;
    // once interrupts are disabled, 0x200 is gone and 0x100 is back. Bit 0x10000000 is set in all
    // three words, whatever the mask holds for DMA.
    EXPECT_EQ(board.chip().configurationWord(), 0x90000000u | 0x200 | 0x400 | 0x4000000);
    board.interrupts().disableInterrupts(status);
    EXPECT_EQ(board.chip().configurationWord(), 0x54000500u) << "mask 0";
    // The recorder is declared after the board and dies first, so the slot must be emptied while
    // the recorder still exists.
    board.interrupts().setIrqInterruptHandler(nullptr, status);
    EXPECT_EQ(status.code, 0);
}

class InterruptSlotTest : public TokTest {};

TEST_F(InterruptSlotTest, AnOccupiedSlotKeepsItsHandler)
{
    KitBoard board;
    ASSERT_TRUE(board.ok());
    board.deliverInterrupts();
    // One log for each handler, so a call to the wrong one is visible.
    kittest::CallLog first;
    kittest::CallLog second;
    kittest::IrqRecorder firstIrq(first);
    kittest::IrqRecorder secondIrq(second);
    zqkfp::InterruptManagerVornex& manager = board.interrupts();

    tStatus status;
    manager.setIrqInterruptHandler(&firstIrq, status);
    ASSERT_EQ(status.code, 0);
    manager.setIrqInterruptHandler(&secondIrq, status);
    EXPECT_EQ(status.code, -52005);
    // A fresh status is needed because the one above already holds -52005; reusing it would prove
    // nothing about the DMA slot.
    tStatus cleared;
    manager.setDmaInterruptHandler(&board.channels(), cleared);
    EXPECT_EQ(cleared.code, -52005) << "the board's DMA slot is taken too";

    // The code alone does not show which handler the slot holds, so an interrupt is raised and the
    // logs tell.
    board.chip().raise(0x200);
    ASSERT_TRUE(board.settle());
    EXPECT_EQ(first.take(), (std::vector<std::string>{"irq"}));
    EXPECT_TRUE(second.take().empty());

    // A status that already holds an error changes no slot, not even to empty it.
    tStatus failed;
    failed.code = -1;
    manager.setIrqInterruptHandler(nullptr, failed);
    board.chip().raise(0x200);
    ASSERT_TRUE(board.settle());
    EXPECT_EQ(first.take(), (std::vector<std::string>{"irq"}));

    tStatus empty;
    // Replacing a handler takes two steps, null first and then the new one. Sharing one status is
    // enough, since an error in either step would remain in it.
    manager.setIrqInterruptHandler(nullptr, empty);
    manager.setIrqInterruptHandler(&secondIrq, empty);
    EXPECT_EQ(empty.code, 0);
    board.chip().raise(0x200);
    ASSERT_TRUE(board.settle());
    EXPECT_TRUE(first.take().empty());
    EXPECT_EQ(second.take(), (std::vector<std::string>{"irq"}));
    // Empties the slot before secondIrq goes out of scope; the board outlives it.
    manager.setIrqInterruptHandler(nullptr, empty);
}

TEST_F(InterruptSlotTest, ASecondRegistrationIsRefusedAndTheFirstKeepsWorking)
{
    KitBoard board;
    ASSERT_TRUE(board.ok());
    board.deliverInterrupts();
    kittest::CallLog log;
    kittest::IrqRecorder irq(log);
    tStatus status;
    board.interrupts().setIrqInterruptHandler(&irq, status);

    // Claims every interrupt and does nothing with it. Had it displaced the manager, the interrupt
    // raised at the end would leave the log empty.
    class Other : public zqkfp::IInterruptHandler {
    public:
        uint8_t recognizeInterrupt() override { return 1; }
        void handleInterrupt() override {}
    } other;
    tokstub::clearDebugLines();
    tStatus again;
    board.provider().registerDeviceIsr(other, again);
    EXPECT_EQ(again.code, -61499);
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "Error -61499 (StatusCode::InternalError): ISR and handler already "
                              "registered"}));
    // Drops the message of the first refusal, so that an empty list below speaks for the second
    // attempt alone.
    tokstub::clearDebugLines();
    tStatus failed;
    failed.code = -52000;
    board.provider().registerDeviceIsr(other, failed);
    EXPECT_EQ(failed.code, -52000);
    EXPECT_TRUE(messages().empty()) << "no message over an earlier error";

    // Neither refused registration made a reservation of its own; the one left is the board's.
    EXPECT_EQ(tokstub::interruptReservations().size(), 1u);
    board.chip().raise(0x200);
    ASSERT_TRUE(board.settle());
    EXPECT_EQ(log.take(), (std::vector<std::string>{"irq"}));
    board.interrupts().setIrqInterruptHandler(nullptr, status);
}

TEST_F(InterruptSlotTest, ARefusedReservationLeavesNothingRegistered)
{
    KitBoard board;
    ASSERT_TRUE(board.ok());
    // The board is already connected, so it has to be disconnected before connect() can be made to
    // go through a reservation that fails.
    board.interrupts().disconnect();
    EXPECT_TRUE(tokstub::interruptReservations().empty());
    tokstub::failInterruptReservation(1);
    tStatus status;
    board.interrupts().connect(status);
    EXPECT_EQ(status.code, -52008) << "TOK's failure, translated";
    EXPECT_TRUE(tokstub::interruptReservations().empty());
    // A new status keeps the first failure out of the retry, whose success shows that the forced
    // failure applied to one reservation only.
    tStatus retry;
    board.interrupts().connect(retry);
    EXPECT_EQ(retry.code, 0) << "the provider forgot the handler of the failed registration";
    EXPECT_EQ(tokstub::interruptReservations().size(), 1u);
}

// ---- Dispatch in every reporting mode -------------------------------------------------------

class DispatchTest : public TokTest, public ::testing::WithParamInterface<InterruptMode> {
protected:
    // The order matters. Handlers go in first, then the enables are computed, because installing a
    // handler does not update them. Delivery starts last, so no interrupt meets a half-filled set
    // of slots.
    void SetUp() override
    {
        TokTest::SetUp();
        board = std::make_unique<KitBoard>(GetParam());
        ASSERT_TRUE(board->ok());
        tStatus status;
        zqkfp::InterruptManagerVornex& manager = board->interrupts();
        // The board put its own channel factory in this slot, and an occupied slot refuses a new
        // handler, so it is emptied before the recorder is installed below.
        manager.setDmaInterruptHandler(nullptr, status);
        manager.setIrqInterruptHandler(&irq, status);
        manager.setFpgaIpInterruptHandler(&fpgaIp, status);
        manager.setBoardSpecificInterruptHandler(&boardSpecific, status);
        manager.setDmaInterruptHandler(&dma, status);
        manager.setStatusRingHandler(&ring, status);
        manager.updateInterruptEnables(status);
        ASSERT_EQ(status.code, 0);
        board->deliverInterrupts();
    }
    // Automatic delivery stops before slots are emptied, so no interrupt is dispatched while they
    // change. The board is then destroyed explicitly, while the recorders its manager was given
    // are still alive.
    void TearDown() override
    {
        if (board) {
            board->module().interruptLine().setAutomatic(false);
            tStatus status;
            zqkfp::InterruptManagerVornex& manager = board->interrupts();
            manager.setIrqInterruptHandler(nullptr, status);
            manager.setBoardSpecificInterruptHandler(nullptr, status);
            manager.setStatusRingHandler(nullptr, status);
            board.reset();
        }
        TokTest::TearDown();
    }
    // True for the two modes in which status words come through the ring. There a dispatch ends
    // with a call to the ring handler and takes at most 16 words.
    bool ringMode() const
    {
        return GetParam() == InterruptMode::StatusRing ||
               GetParam() == InterruptMode::StatusRingMsi;
    }
    // Counts only the writes that carry the acknowledge word, since the same register also
    // receives other values, such as the one that masks the chip.
    uint64_t acknowledgements()
    {
        uint64_t count = 0;
        for (uint64_t word : board->writesTo(kInterruptControl)) {
            count += word == board->acknowledgeWord() ? 1 : 0;
        }
        return count;
    }

    // Declared before the recorders, so by default it would be destroyed after them; TearDown()
    // resets it early for that reason.
    std::unique_ptr<KitBoard> board;
    kittest::CallLog log;
    kittest::IrqRecorder irq{log};
    kittest::FpgaIpRecorder fpgaIp{log};
    kittest::BoardRecorder boardSpecific{log};
    kittest::DmaRecorder dma{log};
    kittest::RingRecorder ring{log};
};

TEST_P(DispatchTest, EveryBurstIsDispatchedInOneCallWithOneAcknowledgement)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> burst;
        std::vector<std::string> calls;
    };
    // The recorder logs the channel number taken from the low bits and then the whole word. In
    // 0x12000203 the low part 0x203 is 515, so bit 0x200 both calls the FPGA handlers and counts
    // towards the channel. A chained burst is dispatched word by word, in the order raised.
    const Case cases[] = {
        {"FPGA word: user interrupts, then FPGA IP", {0x200}, {"irq", "fpga-ip"}},
        {"board word", {0x800}, {"board"}},
        {"DMA word of channel 5", {0x10000005}, {"dma 5 0x10000005"}},
        {"FPGA and DMA in one word: the FPGA handlers first",
         {0x12000203},
         {"irq", "fpga-ip", "dma 515 0x12000203"}},
        {"three words chained by bit 30",
         {0x200, 0x800, 0x10000003},
         {"irq", "fpga-ip", "board", "dma 3 0x10000003"}},
        {"a word with no known bit", {0x01000000}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Anything still pending from the previous case must be dispatched before the log and
        // counters are read, or it would be counted here.
        ASSERT_TRUE(board->settle());
        log.take();
        board->bar().clearAccessLog();
        uint64_t before = board->module().interruptLine().deliveries();
        board->chip().raise(c.burst);
        ASSERT_TRUE(board->settle());
        std::vector<std::string> calls = log.take();
        std::vector<std::string> expected = c.calls;
        // The ring handler comes last and once per burst, not once per word; it is called even
        // when the word has no known bit.
        if (ringMode()) {
            expected.push_back("ring 64");
        }
        EXPECT_EQ(calls, expected);
        // The counter runs for the board's whole life, so the difference is checked. A burst of
        // three words still costs a single delivery.
        EXPECT_EQ(board->module().interruptLine().deliveries() - before, 1u);
        EXPECT_EQ(acknowledgements(), 1u);
    }
    if (ringMode()) {
        // The cast is unchecked, so it has to stay behind ringMode().
        auto* isp = static_cast<nZQVELD000::tVornexInterruptManagerISP*>(
            board->interrupts().bridgeManager());
        EXPECT_EQ(isp->entries(), 16u);
        EXPECT_EQ(ring.lastArea, isp->ringArea()) << "the area after the ring's status words";
    }
}

TEST_P(DispatchTest, ARemovedDeviceCallsNoHandler)
{
    // Delivery by hand, so that the return value of raiseInterrupt() tells whether the interrupt
    // was claimed.
    board->module().interruptLine().setAutomatic(false);
    board->chip().setRemoved(true);
    bool claimsEverything =
        GetParam() == InterruptMode::Msi || GetParam() == InterruptMode::StatusRingMsi;
    EXPECT_EQ(board->module().raiseInterrupt(), claimsEverything ? 1u : 0u);
    std::vector<std::string> calls = log.take();
    // With the ring and MSI together, the interrupt is claimed and the ring handler still runs,
    // but no status word reaches the other handlers. Plain MSI claims it and calls nobody.
    if (claimsEverything && ringMode()) {
        EXPECT_EQ(calls, (std::vector<std::string>{"ring 64"}));
    } else {
        EXPECT_TRUE(calls.empty());
    }
    // Brings the device back before TearDown() works on the board.
    board->chip().setRemoved(false);
}

TEST_P(DispatchTest, AChipThatKeepsReportingMoreIsTakenInBoundedRounds)
{
    // More words than one call follows: the rest come with the next interrupts, none is lost.
    std::vector<uint32_t> burst(2500, 0x800);
    uint64_t before = board->module().interruptLine().deliveries();
    board->chip().raise(burst);
    ASSERT_TRUE(board->settle());
    // Counts the board calls alone, because the ring modes mix ring calls into the log.
    size_t boardCalls = 0;
    for (const std::string& call : log.take()) {
        boardCalls += call == "board" ? 1 : 0;
    }
    // Equality rules out both a lost word and one dispatched twice.
    EXPECT_EQ(boardCalls, burst.size());
    uint64_t deliveries = board->module().interruptLine().deliveries() - before;
    // The ring takes 16 words at a time; the queue is followed for at most 1024 a call.
    EXPECT_EQ(deliveries, ringMode() ? (2500u + 15) / 16 : 3u);
}

INSTANTIATE_TEST_SUITE_P(Modes, DispatchTest,
                         ::testing::Values(InterruptMode::StatusRing, InterruptMode::StatusRingMsi,
                                           InterruptMode::StatusQueue, InterruptMode::Msi),
                         [](const ::testing::TestParamInfo<InterruptMode>& info) {
                             std::string name = kittest::name(info.param);
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter's name, so other characters are replaced. The cast to
                             // unsigned char matters because std::isalnum is undefined for
                             // negative values.
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

} // namespace
