// Sessions on several threads at once: waits hold the FPGA lock shared, so a reset first ends
// them; register traffic runs beside a waiter while a configure waits its turn; two releases of
// one reference drop it once.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "asyncCall.h"
#include "boardTest.h"
#include "description.h"

namespace {

using nZQVELDS100::tStatus;

constexpr uint32_t kIrqBase = 0x3000;

// The tests use two or three sessions of one board. All of them configure from the same
// description, so a second configure meets a personality that already matches.
class SessionConcurrencyTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        // The tests raise an interrupt and go straight on to join the waiter; none of them
        // delivers the interrupt by hand.
        module().interruptLine().setAutomatic(true);
        // A personality with an interrupt block, which the session downloads.
        sim::image::Personality p = personality(4, 0xC1, 0xC2, 0xC3, 0xC4);
        p.userInterrupts = kIrqBase;
        // The description copies the header and the built image into its own memory, so the local
        // personality may end with SetUp.
        description = std::make_unique<UserDescription>(
            describedHeader(p), std::vector<DescriptionFifo>{}, sim::image::build(p));
    }
    void TearDown() override
    {
        description.reset();
        BoardTest::TearDown();
    }

    void configure(zqkfp::Session& session, tStatus& status)
    {
        uint8_t downloaded = 0;
        description->configure(session, downloaded, status);
    }

    std::unique_ptr<UserDescription> description;
};

TEST_F(SessionConcurrencyTest, ResetEndsEveryInterruptWaitThenRuns)
{
    std::unique_ptr<zqkfp::Session> a = resources->openSession();
    std::unique_ptr<zqkfp::Session> b = resources->openSession();
    std::unique_ptr<zqkfp::Session> c = resources->openSession();
    tStatus status;
    configure(*a, status);
    configure(*b, status);
    ASSERT_EQ(status.code, 0);

    tStatus waitedA, waitedB;
    // Both flags start at 1, so the 0 checked below shows that an aborted wait writes its flag and
    // does not report a time-out.
    uint8_t timedOutA = 1, timedOutB = 1;
    // The masks 0x1 and 0x6 share no bit and neither is raised in this part, so the reset is what
    // ends both waits.
    AsyncCall waiterA([&] { a->waitOnIrqs(0x1, 0xFFFFFFFF, timedOutA, waitedA); });
    AsyncCall waiterB([&] { b->waitOnIrqs(0x6, 0xFFFFFFFF, timedOutB, waitedB); });
    // Resetting before both threads are blocked could let a wait begin after the reset, with
    // nothing left to end it, and the joins would hang.
    ASSERT_TRUE(tokstub::waitForBlockedThreads(2));
    // Register traffic of a third session goes on beside the waiters.
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    tStatus readStatus;
    AsyncCall reader([&] {
        while (!stop.load()) {
            c->write32(0x200, 0x5A5A, readStatus);
            if (c->read32(0x200, readStatus) == 0x5A5A) {
                reads.fetch_add(1);
            }
        }
    });
    // Ten write-and-read-back rounds must succeed while both waiters are still blocked, before the
    // reset starts.
    while (reads.load() < 10) {
        std::this_thread::yield();
    }
    tStatus reset;
    // Session c never configured the personality, yet its reset reaches the waits of a and b.
    c->reset(reset);
    waiterA.join();
    waiterB.join();
    // The reader stops only after the reset has returned, so its traffic also overlaps the reset.
    // Its plain status is read after the join, when no other thread writes it.
    stop.store(true);
    reader.join();
    EXPECT_EQ(reset.code, 0);
    EXPECT_EQ(waitedA.code, -50405);
    EXPECT_EQ(waitedB.code, -50405);
    EXPECT_EQ(timedOutA, 0);
    EXPECT_EQ(timedOutB, 0);
    EXPECT_EQ(readStatus.code, 0);
    EXPECT_TRUE(resources->irqHandler.isEnabled());

    // Waits work again after the reset.
    tStatus again;
    uint8_t timedOut = 1;
    uint32_t fired = 0;
    AsyncCall waiter([&] { fired = a->waitOnIrqs(0x1, 1000, timedOut, again); });
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
    module().userInterrupts().raise(0x1);
    waiter.join();
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(fired, 0x1u);
}

TEST_F(SessionConcurrencyTest, ConfigureWaitsForAWaiterToLeave)
{
    std::unique_ptr<zqkfp::Session> a = resources->openSession();
    std::unique_ptr<zqkfp::Session> b = resources->openSession();
    tStatus status;
    configure(*a, status);
    ASSERT_EQ(status.code, 0);
    tStatus waited;
    uint8_t timedOut = 1;
    uint32_t fired = 0;
    AsyncCall waiter([&] { fired = a->waitOnIrqs(0x8, 0xFFFFFFFF, timedOut, waited); });
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
    tStatus configured;
    // Atomic because it is read below while the configuring thread may still be running.
    std::atomic<bool> configureEnded{false};
    AsyncCall configurer([&] {
        configure(*b, configured);
        configureEnded.store(true);
    });
    // Both block: the waiter in its wait, the configure on the lock the waiter holds shared.
    ASSERT_TRUE(tokstub::waitForBlockedThreads(2));
    EXPECT_FALSE(configureEnded.load());
    // The interrupt lets the waiter return and give up its shared hold, which is what the blocked
    // configure needs to go on.
    module().userInterrupts().raise(0x8);
    waiter.join();
    configurer.join();
    EXPECT_EQ(waited.code, 0);
    EXPECT_EQ(fired, 0x8u);
    EXPECT_EQ(configured.code, 0);
    EXPECT_EQ(resources->openCount, 2u);
}

TEST_F(SessionConcurrencyTest, TwoReleasesOfOneReferenceDropItOnce)
{
    std::unique_ptr<zqkfp::Session> a = resources->openSession();
    // The two releases may happen to run one after the other in a single round, so the race is
    // repeated with a fresh reference each time.
    for (int round = 0; round < 20; ++round) {
        tStatus status;
        configure(*a, status);
        ASSERT_EQ(status.code, 0);
        // Exactly one reference exists here, so both threads compete for the same one. A second
        // drop would move the count past 0 and fail the equality below.
        ASSERT_EQ(resources->openCount, 1u);
        AsyncCall first([&] { a->releasePersonality(0, false); });
        AsyncCall second([&] { a->releasePersonality(0, false); });
        first.join();
        second.join();
        ASSERT_EQ(resources->openCount, 0u) << round;
        ASSERT_EQ(a->getReferences(), 0u) << round;
    }
}

} // namespace
