// Two sessions share the simulated module's FPGA: the first downloads a personality and streams
// through its FIFOs, the second opens it without a download and is refused another one until the
// first lets go; a reset ends a waiter's wait, and the last release resets the FPGA.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "asyncCall.h"
#include "boardTest.h"
#include "description.h"

namespace {

using nZQVELDS100::tStatus;

constexpr uint32_t kIrqBase = 0x3000;
constexpr uint32_t kHmbBase = 0x4000;
constexpr uint32_t kToHostRegisters = 0x3100;
constexpr uint32_t kFromHostRegisters = 0x3200;
constexpr uint64_t kTokenA = 0xA0;
constexpr uint64_t kTokenB = 0xB0;
constexpr uint64_t kBufferSize = 16 * 1024;
constexpr int32_t kRefusal = -61500;

class ScenarioTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        module().fifos().setAutomatic(true);
        module().interruptLine().setAutomatic(true);
    }

    // Every personality here has the same streaming blocks, where its description says they are.
    static sim::image::Personality personality(uint32_t id, uint32_t s0, uint32_t s1, uint32_t s2,
                                               uint32_t s3)
    {
        sim::image::Personality p = BoardTest::personality(id, s0, s1, s2, s3);
        p.fifos = {{0, kToHostRegisters, sim::image::FifoDirection::ToHost},
                   {1, kFromHostRegisters, sim::image::FifoDirection::FromHost}};
        p.userInterrupts = kIrqBase;
        return p;
    }

    static sim::image::Personality withHostMemoryBuffer(sim::image::Personality p)
    {
        p.hostMemoryBuffer = sim::image::HostMemoryBuffer{kHmbBase, 0xDEBBB0FF, 0x00140C03, 0};
        return p;
    }

    static DescriptionHeader header(const sim::image::Personality& p, int32_t refusal)
    {
        DescriptionHeader h;
        h.irqBase = kIrqBase;
        h.hmbBase = p.hostMemoryBuffer ? kHmbBase : 0xFFFFFFFF;
        h.refusalCode = refusal;
        for (int i = 0; i < 4; ++i) {
            h.signature[i] = p.signature[i];
        }
        return h;
    }

    const std::vector<DescriptionFifo> fifos = {{0, 0, kToHostRegisters},
                                                {1, 1, kFromHostRegisters}};
};

TEST_F(ScenarioTest, TwoSessionsShareOnePersonality)
{
    sim::image::Personality first = withHostMemoryBuffer(personality(1, 0xA1, 0xA2, 0xA3, 0xA4));
    sim::image::Personality other = personality(2, 0xB1, 0xB2, 0xB3, 0xB4);
    std::vector<uint8_t> firstImage = sim::image::build(first, 3000, 1);
    UserDescription descriptionA(header(first, -61141), fifos, firstImage);
    UserDescription descriptionB(header(first, kRefusal), fifos, firstImage);
    UserDescription descriptionOther(header(other, -61141), fifos, sim::image::build(other));
    std::unique_ptr<zqkfp::Session> a = resources->openSession();
    std::unique_ptr<zqkfp::Session> b = resources->openSession();
    zqkfp::IrqHandler& irqs = resources->irqHandler;
    sim::FpgaUserInterrupts& userInterrupts = module().userInterrupts();

    // A configures an empty FPGA: the image is downloaded from A's pages and its signature read
    // back; interrupts come on, the FIFOs and the host-memory-buffer manager are built.
    uint8_t downloaded = 0;
    tStatus status;
    descriptionA.configure(*a, downloaded, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(downloaded, 1);
    EXPECT_EQ(engine().configurationCycles(), 1u);
    EXPECT_EQ(engine().lastImage(), firstImage);
    EXPECT_EQ(fabric().personality()->id, 1u);
    EXPECT_EQ(windowAccesses(0x20).size(), 4u) << "the signature is read back once, word by word";
    EXPECT_TRUE(irqs.isEnabled());
    EXPECT_EQ(userInterrupts.enable(), 1u);
    EXPECT_EQ(fpga().fifoManager().size(), 2u);
    ASSERT_NE(fpga().getHMBManager(), nullptr);
    EXPECT_EQ(resources->openCount, 1u);
    EXPECT_EQ(a->getReferences(), 1u);

    // A streams toward the host and from it through its session.
    {
        kittest::StreamBuffer toHost(kBufferSize, 0x321);
        kittest::StreamBuffer fromHost(kBufferSize, 0x654);
        nZQVELD000::tEventDescriptor caller{nullptr};
        a->deployFifoSettings(caller, kTokenA, 0, {toHost.address(), kBufferSize, {}, 2}, status);
        a->deployFifoSettings(caller, kTokenA, 1, {fromHost.address(), kBufferSize, {}, 2}, status);
        a->startFifo(kTokenA, 0, status);
        a->startFifo(kTokenA, 1, status);
        ASSERT_EQ(status.code, 0);
        uint64_t consumed = 0;
        uint64_t produced = 0;
        std::vector<uint8_t> sent;
        for (int round = 0; round < 40; ++round) {
            uint64_t chunk = 1000 + (737 * round) % 3000;
            uint8_t timedOut = 1;
            uint64_t count =
                a->acquireFifoBytes(kTokenA, 0, consumed + chunk, 1000, timedOut, status);
            ASSERT_EQ(status.code, 0) << round;
            ASSERT_EQ(timedOut, 0) << round;
            ASSERT_GE(count, consumed + chunk);
            for (uint64_t p = consumed; p < consumed + chunk; ++p) {
                ASSERT_EQ(toHost.data()[p % kBufferSize], sim::FpgaFifos::patternByte(0, p)) << p;
            }
            a->releaseFifoBytes(kTokenA, 0, chunk, status);
            consumed += chunk;

            uint64_t room =
                a->acquireFifoBytes(kTokenA, 1, produced + chunk, 1000, timedOut, status);
            ASSERT_GE(room, produced + chunk);
            for (uint64_t p = produced; p < produced + chunk; ++p) {
                uint8_t byte = static_cast<uint8_t>(p * 7 + round);
                fromHost.data()[p % kBufferSize] = byte;
                sent.push_back(byte);
            }
            a->releaseFifoBytes(kTokenA, 1, chunk, status);
            produced += chunk;
        }
        EXPECT_GT(consumed, 4 * kBufferSize) << "the ring wraps";
        // Once the FPGA has taken everything, the whole buffer is free again.
        uint8_t timedOut = 1;
        a->acquireFifoBytes(kTokenA, 1, produced + kBufferSize, 1000, timedOut, status);
        EXPECT_EQ(timedOut, 0);
        EXPECT_EQ(module().fifos().received(1), sent);
        a->stopFifo(kTokenA, 0, status);
        a->stopFifo(kTokenA, 1, status);
        a->unlockFifoBuffer(kTokenA, 0, status);
        a->unlockFifoBuffer(kTokenA, 1, status);
        EXPECT_EQ(status.code, 0);
    }

    // B describes the same signature: the FPGA is used as it is.
    descriptionB.configure(*b, downloaded, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(downloaded, 0);
    EXPECT_EQ(engine().configurationCycles(), 1u);
    EXPECT_EQ(resources->openCount, 2u);

    // B describes another personality while A holds this one: refused with the refusal code of
    // the last description that opened it (B's own).
    tStatus refused;
    descriptionOther.configure(*b, downloaded, refused);
    EXPECT_EQ(refused.code, kRefusal);
    EXPECT_EQ(downloaded, 0);
    EXPECT_EQ(engine().configurationCycles(), 1u);
    EXPECT_EQ(resources->openCount, 2u);
    EXPECT_EQ(b->getReferences(), 1u);
    // Nor may B download while two sessions hold the personality.
    UserDescription again(
        header(first, kRefusal), fifos,
        sim::image::build(withHostMemoryBuffer(personality(3, 0xA1, 0xA2, 0xA3, 0xA4))));
    nZQVELD000::tEventDescriptor caller{nullptr};
    zqkfp::ConfigurePersonalityCommonDeserializer pages(caller, again.address(0), 48, 0, 0,
                                                        again.address(UserDescription::kBitfileAt),
                                                        again.bitfileSize(), status, true);
    ASSERT_EQ(status.code, 0);
    tStatus twoHolders;
    b->downloadToFpga(pages.getBitfile(), twoHolders);
    EXPECT_EQ(twoHolders.code, kRefusal);
    EXPECT_EQ(engine().configurationCycles(), 1u);

    // A lets go; B, the only holder now, downloads (an image with the signature B expects).
    a->releasePersonality(kTokenA, false);
    EXPECT_EQ(resources->openCount, 1u);
    EXPECT_EQ(a->getReferences(), 0u);
    b->downloadToFpga(pages.getBitfile(), status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(engine().configurationCycles(), 2u);
    EXPECT_EQ(fabric().personality()->id, 3u);
    EXPECT_TRUE(irqs.isEnabled());

    // A waiter in B's interrupt wait is ended by a reset through A.
    {
        tStatus waited;
        uint8_t timedOut = 1;
        uint32_t fired = 0;
        AsyncCall waiter([&] { fired = b->waitOnIrqs(0x1, 0xFFFFFFFF, timedOut, waited); });
        ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
        tStatus reset;
        a->reset(reset);
        waiter.join();
        EXPECT_EQ(waited.code, -50405);
        EXPECT_EQ(timedOut, 0);
        EXPECT_EQ(fired, 0xFFFFFFFFu);
        EXPECT_EQ(reset.code, 0);
        EXPECT_TRUE(irqs.isEnabled());
    }
    // The abort is cleared: the next wait sees the interrupt it waits for.
    {
        tStatus waited;
        uint8_t timedOut = 1;
        uint32_t fired = 0;
        AsyncCall waiter([&] { fired = b->waitOnIrqs(0x2, 1000, timedOut, waited); });
        ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
        userInterrupts.raise(0x2);
        waiter.join();
        EXPECT_EQ(waited.code, 0);
        EXPECT_EQ(fired, 0x2u);
        EXPECT_EQ(timedOut, 0);
    }

    // The last holder's release with reset: interrupts off, the FPGA held in reset.
    bar().clearAccessLog();
    b->releasePersonality(kTokenB, true);
    EXPECT_EQ(resources->openCount, 0u);
    EXPECT_FALSE(irqs.isEnabled());
    EXPECT_EQ(userInterrupts.enable(), 0u);
    std::vector<WindowAccess> resetWrites;
    for (const WindowAccess& access : windowAccesses(0x14)) {
        if (access.write) {
            resetWrites.push_back(access);
        }
    }
    EXPECT_EQ(resetWrites, (std::vector<WindowAccess>{{true, 0x14, 1}}));
}

TEST_F(ScenarioTest, ReleaseWithoutResetLeavesTheFpgaRunning)
{
    sim::image::Personality p = personality(1, 0xA1, 0xA2, 0xA3, 0xA4);
    UserDescription description(header(p, -61141), fifos, sim::image::build(p));
    std::unique_ptr<zqkfp::Session> a = resources->openSession();
    uint8_t downloaded = 0;
    tStatus status;
    description.configure(*a, downloaded, status);
    ASSERT_EQ(status.code, 0);
    bar().clearAccessLog();
    a->releasePersonality(kTokenA, false);
    EXPECT_EQ(resources->openCount, 0u);
    EXPECT_TRUE(resources->irqHandler.isEnabled());
    EXPECT_TRUE(windowAccesses(0x14).empty());
    // Releasing again, or from a session that never opened the personality, changes nothing.
    std::unique_ptr<zqkfp::Session> stranger = resources->openSession();
    a->releasePersonality(kTokenA, true);
    stranger->releasePersonality(0, true);
    EXPECT_EQ(resources->openCount, 0u);
    EXPECT_TRUE(resources->irqHandler.isEnabled());
    EXPECT_TRUE(windowAccesses(0x14).empty());
}

TEST_F(ScenarioTest, AReleaseWithResetByOneOfTwoHoldersLeavesTheFpgaRunning)
{
    sim::image::Personality p = personality(1, 0xA1, 0xA2, 0xA3, 0xA4);
    UserDescription description(header(p, -61141), fifos, sim::image::build(p));
    std::unique_ptr<zqkfp::Session> a = resources->openSession();
    std::unique_ptr<zqkfp::Session> b = resources->openSession();
    uint8_t downloaded = 0;
    tStatus status;
    description.configure(*a, downloaded, status);
    description.configure(*b, downloaded, status);
    ASSERT_EQ(status.code, 0);
    ASSERT_EQ(resources->openCount, 2u);
    bar().clearAccessLog();
    a->releasePersonality(kTokenA, true);
    EXPECT_EQ(resources->openCount, 1u);
    EXPECT_TRUE(resources->irqHandler.isEnabled()) << "B still holds the personality";
    EXPECT_TRUE(windowAccesses(0x14).empty()) << "no reset while B holds it";
    EXPECT_FALSE(fabric().inReset());
}

TEST_F(ScenarioTest, AFifoWaiterIsEndedByAnotherSessionsReset)
{
    sim::image::Personality p = personality(1, 0xA1, 0xA2, 0xA3, 0xA4);
    UserDescription description(header(p, -61141), fifos, sim::image::build(p));
    std::unique_ptr<zqkfp::Session> a = resources->openSession();
    std::unique_ptr<zqkfp::Session> b = resources->openSession();
    uint8_t downloaded = 0;
    tStatus status;
    description.configure(*a, downloaded, status);
    ASSERT_EQ(status.code, 0);
    // The FPGA has nothing more to send after 100 bytes.
    module().fifos().setSourceLimit(0, 100);
    kittest::StreamBuffer buffer(kBufferSize, 0);
    nZQVELD000::tEventDescriptor caller{nullptr};
    a->deployFifoSettings(caller, kTokenA, 0, {buffer.address(), kBufferSize, {}, 2}, status);
    a->startFifo(kTokenA, 0, status);
    ASSERT_EQ(status.code, 0);

    tStatus waited;
    uint8_t timedOut = 1;
    uint64_t count = 0;
    AsyncCall waiter(
        [&] { count = a->acquireFifoBytes(kTokenA, 0, 4096, 0xFFFFFFFF, timedOut, waited); });
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
    tStatus reset;
    b->reset(reset);
    waiter.join();
    EXPECT_EQ(waited.code, -50405);
    EXPECT_EQ(count, ~0ull);
    EXPECT_EQ(timedOut, 0);
    EXPECT_EQ(reset.code, 0);
    EXPECT_FALSE(fabric().inReset());
}

// The scenario's steps with the N-th TOK mutex creation refused, for every N it makes: whichever
// object's mutex is refused, a step reports -52000 (or the board is never built) and every
// object tears down without touching the missing mutex; nothing is left behind.
class MutexFailureSweepTest : public ScenarioTest {
protected:
    // What a step of the scenario reported, in order; stops after the first failure.
    std::vector<int64_t> runScenario()
    {
        std::vector<int64_t> codes;
        tStatus built;
        resources = std::make_unique<TestBoardResources>(*kit, built);
        codes.push_back(built.code);
        if (built.isFatal()) {
            return codes;
        }
        sim::image::Personality p = personality(1, 0xA1, 0xA2, 0xA3, 0xA4);
        UserDescription description(header(p, -61141), fifos, sim::image::build(p));
        std::unique_ptr<zqkfp::Session> a = resources->openSession();
        std::unique_ptr<zqkfp::Session> b = resources->openSession();
        uint8_t downloaded = 0;
        tStatus step;
        description.configure(*a, downloaded, step);
        codes.push_back(step.code);
        if (step.isNotFatal()) {
            kittest::StreamBuffer buffer(kBufferSize, 0);
            nZQVELD000::tEventDescriptor caller{nullptr};
            a->deployFifoSettings(caller, kTokenA, 0, {buffer.address(), kBufferSize, {}, 2}, step);
            a->startFifo(kTokenA, 0, step);
            a->stopFifo(kTokenA, 0, step);
            a->unlockFifoBuffer(kTokenA, 0, step);
            codes.push_back(step.code);
        }
        if (step.isNotFatal()) {
            description.configure(*b, downloaded, step);
            codes.push_back(step.code);
        }
        a->releasePersonality(kTokenA, false);
        b->releasePersonality(kTokenB, true);
        a.reset();
        b.reset();
        resources.reset();
        return codes;
    }
};

TEST_F(MutexFailureSweepTest, EveryRefusedMutexIsReportedAndNeverUsed)
{
    resources.reset();
    uint64_t before = tokstub::mutexCreations();
    std::vector<int64_t> clean = runScenario();
    uint64_t made = tokstub::mutexCreations() - before;
    ASSERT_EQ(clean, (std::vector<int64_t>{0, 0, 0, 0}));
    ASSERT_GT(made, 0u);
    for (uint64_t n = 1; n <= made; ++n) {
        SCOPED_TRACE("mutex creation " + std::to_string(n) + " of " + std::to_string(made));
        kit.reset();
        kit = std::make_unique<kittest::KitBoard>();
        ASSERT_TRUE(kit->ok());
        std::map<std::string, int64_t> kitOnly = tokstub::outstanding();
        tokstub::failMutexCreation(n);
        std::vector<int64_t> codes = runScenario();
        resources.reset();
        tokstub::failMutexCreation(0);
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes.back(), -52000) << "the refused mutex reaches the caller";
        EXPECT_EQ(tokstub::outstanding(), kitOnly) << "the scenario leaves nothing behind";
    }
}

} // namespace
