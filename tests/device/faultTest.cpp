// The hardware-fault shutdown: the cause the FPGA latched becomes the device's sticky status, a
// spurious interrupt changes nothing, and a request waiting for ever for an FPGA interrupt ends
// with the cause when the fault arrives through the shutdown interrupt.
#include <gtest/gtest.h>

#include <chrono>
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
constexpr uint64_t kSourceBytes = 4096;
constexpr int32_t kOverTemperature = -63170;
constexpr int32_t kOverPower = -63171;

class FaultTest : public ModuleDeviceTest {
protected:
    // The session takes the personality the device downloaded, as it is (the bitfile is never
    // read), with its interrupt block and, when asked, the FIFOs its image names.
    void configure(zqkfp::Session& kit, bool withFifos)
    {
        sim::image::Personality running = *module_.fpga().personality();
        UserDescription description(describedHeader(running),
                                    withFifos ? describedFifos(running)
                                              : std::vector<DescriptionFifo>{},
                                    std::vector<uint8_t>(64, 0));
        tStatus status;
        uint8_t downloaded = 1;
        description.configure(kit, downloaded, status);
        kit.irqNodeReserve(status);
        ASSERT_EQ(status.code, 0);
        EXPECT_EQ(downloaded, 0);
    }

    // A guarded body that does nothing: what the guard alone reports.
    int64_t guardedCall(nZQVELD000::tSession* session)
    {
        tStatus status;
        guarded(device(), session, GuardKind::kGuarded, status, [](tStatus&) {});
        return status.code;
    }
    int64_t resetCall(nZQVELD000::tSession* session)
    {
        tStatus status;
        guarded(device(), session, GuardKind::kGuarded, status,
                [&](tStatus& s) { device().reset(nZQVELD000::tEventDescriptor{session}, s); });
        return status.code;
    }
    // The sticky cause, once the shutdown thread has made it so (bounded).
    int64_t stickyAfterShutdown()
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (device().stickyCode() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        return device().stickyCode();
    }
};

struct CauseCase {
    const char* name;
    uint32_t latched; // bits of the FPGA's shutdown-status register
    int64_t handlerStatus;
    int64_t sticky;
};

class ShutdownCauseTest : public FaultTest, public ::testing::WithParamInterface<CauseCase> {};

TEST_P(ShutdownCauseTest, TheLatchedCauseBecomesTheStickyStatus)
{
    const CauseCase& c = GetParam();
    ASSERT_EQ(addDevice(), 0);
    nZQVELD000::tSession* before = open();
    // The interrupt line is not delivered: the handler runs once, here.
    module_.board().fpga.setShutdownCauses(c.latched);
    tStatus status;
    device().handleShutdown(0, status);
    EXPECT_EQ(status.code, c.handlerStatus);
    EXPECT_EQ(device().stickyCode(), c.sticky);
    if (c.sticky == 0) {
        EXPECT_NE(device().primitives(), nullptr);
        EXPECT_EQ(guardedCall(before), 0);
        return;
    }
    EXPECT_EQ(device().primitives(), nullptr);
    EXPECT_EQ(guardedCall(before), c.sticky);
    EXPECT_EQ(resetCall(before), c.sticky);
    // Later opens get a bare session, whose every guarded method reports the cause.
    nZQVELD000::tSession* after = open();
    EXPECT_EQ(guardedCall(after), c.sticky);
    EXPECT_EQ(resetCall(after), c.sticky);
}

const CauseCase kCauses[] = {
    {"overTemperature", 1, 0, kOverTemperature},
    {"overPower", 2, 0, kOverPower},
    {"bothReportedAsTemperature", 3, 0, kOverTemperature},
    {"spurious", 0, nZQVELD000::kStatusUnrecognised, 0},
};
INSTANTIATE_TEST_SUITE_P(Causes, ShutdownCauseTest, ::testing::ValuesIn(kCauses),
                         [](const auto& info) { return std::string(info.param.name); });

// Every user interrupt wakes the fault handler as well; finding no cause, it gives the gate back
// as it found it: a stopped or suspended device is not opened behind the back of whoever shut it.
TEST_F(FaultTest, ASpuriousInterruptLeavesTheGateAsItFoundIt)
{
    ASSERT_EQ(addDevice(), 0);
    nZQVELD000::tSession* session = open();
    const nZQVELD000::tEventDescriptor descriptor{session};
    struct GateCase {
        uint32_t suspendLevel; // 0: stays open
        uint32_t gate;
    };
    for (GateCase c : {GateCase{0, nZQVELD000::kIOGateOpen}, GateCase{1, nZQVELD000::kIOGateClosed},
                       GateCase{2, nZQVELD000::kIOGateSuspended}}) {
        SCOPED_TRACE(c.suspendLevel);
        if (c.suspendLevel != 0) {
            ASSERT_TRUE(device().suspendIO(descriptor, c.suspendLevel, false));
        }
        ASSERT_EQ(device().ioGate(), c.gate);
        tStatus status;
        device().handleShutdown(0, status);
        EXPECT_EQ(status.code, nZQVELD000::kStatusUnrecognised);
        EXPECT_EQ(device().ioGate(), c.gate);
        device().resumeIO(descriptor);
    }
    EXPECT_EQ(guardedCall(session), 0);
}

// The fault handler reopens the gate it shut for a fault it handled, but not one that a removal
// shut meanwhile: a removal always wins.
TEST_F(FaultTest, AHandledFaultDoesNotReopenAGateARemovalShut)
{
    ASSERT_EQ(addDevice(), 0);
    nZQVELD000::tSession* session = open();
    ASSERT_TRUE(device().suspendIO(nZQVELD000::tEventDescriptor{nullptr}, 1, false));
    module_.board().fpga.setShutdownCauses(2);
    tStatus status;
    device().handleShutdown(0, status);
    EXPECT_EQ(device().stickyCode(), kOverPower);
    EXPECT_EQ(device().ioGate(), nZQVELD000::kIOGateClosed);
    // The sticky cause comes first, but no body runs.
    bool ran = false;
    tStatus guardedStatus;
    guarded(device(), session, GuardKind::kGuarded, guardedStatus, [&](tStatus&) { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(guardedStatus.code, kOverPower);
    // A resume, the removal undone, gives back what the removal took: the fault left none.
    device().resumeIO(nZQVELD000::tEventDescriptor{nullptr});
    EXPECT_EQ(device().ioGate(), nZQVELD000::kIOGateOpen);
}

TEST_F(FaultTest, AnOverPowerFaultEndsAnInfiniteInterruptWaitWithTheCause)
{
    module_.interruptLine().setAutomatic(true);
    ASSERT_EQ(addDevice(), 0);
    nZQVELD000::tSession* session = open();
    zqkfp::Session& kit = heron(session).kitSession();
    configure(kit, false);

    size_t blocked = tokstub::blockedThreads();
    tStatus waited;
    AsyncCall waiter([&] {
        guarded(device(), session, GuardKind::kGuarded, waited, [&](tStatus& s) {
            uint8_t timedOut = 1;
            kit.waitOnIrqs(0x1, 0xFFFFFFFF, timedOut, s);
        });
    });
    ASSERT_TRUE(tokstub::waitForBlockedThreads(blocked + 1));

    module_.board().fpga.setShutdownCauses(2);
    waiter.join();
    EXPECT_EQ(waited.code, kOverPower);
    EXPECT_EQ(stickyAfterShutdown(), kOverPower);
    EXPECT_FALSE(module_.configuration().programmed());
    EXPECT_EQ(guardedCall(session), kOverPower);
    EXPECT_EQ(resetCall(open()), kOverPower);
}

// One session streams toward the host and waits for bytes the module never sends, another
// waits for an interrupt beside it; the fault ends both and leaves no page locked.
TEST_F(FaultTest, AFaultWhileSessionsStreamEndsEveryWaitAndReleasesEveryPage)
{
    module_.fifos().setSourceLimit(0, kSourceBytes);
    module_.fifos().setAutomatic(true);
    module_.interruptLine().setAutomatic(true);
    ASSERT_EQ(addDevice(), 0);
    // The board's own page lists (the interrupt status ring) stay until the removal.
    auto pageLists = [] { return tokstub::outstanding()["page list"]; };
    int64_t boardPageLists = pageLists();
    nZQVELD000::tSession* streaming = open();
    nZQVELD000::tSession* waiting = open();
    zqkfp::Session& streamer = heron(streaming).kitSession();
    zqkfp::Session& waiter = heron(waiting).kitSession();
    configure(streamer, true);
    configure(waiter, true);

    kittest::StreamBuffer toHost(kBufferSize, 0x321);
    tStatus status;
    streamer.deployFifoSettings(kittest::caller(), kToken, 0, toHost.settings(), status);
    streamer.startFifo(kToken, 0, status);
    uint8_t timedOut = 1;
    EXPECT_EQ(streamer.acquireFifoBytes(kToken, 0, kSourceBytes, 1000, timedOut, status),
              kSourceBytes);
    streamer.releaseFifoBytes(kToken, 0, kSourceBytes, status);
    ASSERT_EQ(status.code, 0);
    ASSERT_GT(pageLists(), boardPageLists);

    size_t blocked = tokstub::blockedThreads();
    tStatus streamed;
    AsyncCall streamerCall([&] {
        guarded(device(), streaming, GuardKind::kGuarded, streamed, [&](tStatus& s) {
            uint8_t never = 1;
            streamer.acquireFifoBytes(kToken, 0, kSourceBytes + 1, 0xFFFFFFFF, never, s);
        });
    });
    tStatus waited;
    AsyncCall waiterCall([&] {
        guarded(device(), waiting, GuardKind::kIoReference, waited, [&](tStatus& s) {
            uint8_t never = 1;
            waiter.waitOnIrqs(0x1, 0xFFFFFFFF, never, s);
        });
    });
    ASSERT_TRUE(tokstub::waitForBlockedThreads(blocked + 2));

    module_.board().fpga.setShutdownCauses(1);
    streamerCall.join();
    waiterCall.join();
    EXPECT_EQ(streamed.code, kOverTemperature);
    EXPECT_EQ(waited.code, kOverTemperature);
    EXPECT_EQ(stickyAfterShutdown(), kOverTemperature);
    EXPECT_EQ(pageLists(), boardPageLists);
}

// Programming the FPGA restarts its shutdown monitor with both sources off: a session's download
// must leave the module protected as the bring-up left it.
TEST_F(FaultTest, AnOverPowerFaultAfterASessionDownloadStillShutsTheDeviceDown)
{
    module_.interruptLine().setAutomatic(true);
    ASSERT_EQ(addDevice(), 0);
    nZQVELD000::tSession* session = open();
    zqkfp::Session& kit = heron(session).kitSession();

    sim::image::Personality own = *module_.fpga().personality();
    own.id = 0x52;
    for (uint32_t i = 0; i < 4; ++i) {
        own.signature[i] = 0x5EED0001 + i;
    }
    UserDescription description(describedHeader(own), describedFifos(own),
                                sim::image::build(own, 4096));
    tStatus status;
    uint8_t downloaded = 0;
    description.configure(kit, downloaded, status);
    ASSERT_EQ(status.code, 0);
    ASSERT_EQ(downloaded, 1);
    ASSERT_EQ(module_.fpga().personality()->id, 0x52u);
    ASSERT_EQ(module_.board().fpga.registers().value(sim::BoardFpga::kShutdownInterruptControl),
              0x3u)
        << "both shutdown sources armed again";

    module_.board().fpga.setShutdownCauses(2);
    EXPECT_EQ(stickyAfterShutdown(), kOverPower);
    EXPECT_EQ(guardedCall(session), kOverPower);
    EXPECT_FALSE(module_.configuration().programmed());
}

} // namespace
