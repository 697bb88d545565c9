// Scheduling a device's DPC: queued once however often an interrupt asks, run later at DPC level.
#include <gtest/gtest.h>

#include "fixture.h"
#include "zqveld/quarks/dpc.h"

namespace {

using nZQVELD000::scheduleDPC;
using nZQVELD000::tDPCRecord;

class DPCTest : public TokTest {};

struct Work {
    int runs = 0;
    uint64_t lock = 0;
    static void run(void* context)
    {
        auto* work = static_cast<Work*>(context);
        // DPC level: DPC-level locks may be taken, nothing may sleep.
        nZQTOK100_acquireSpinLockDPC(work->lock);
        ++work->runs;
        nZQTOK100_releaseSpinLockDPC(work->lock);
    }
};

TEST_F(DPCTest, AnInterruptQueuesTheDPCOnceAndItRunsLater)
{
    Work work;
    work.lock = nZQTOK100_createSpinLock();
    tDPCRecord record{&work, tokstub::createDPC(&Work::run, &work)};
    {
        tokstub::detail::InterruptContext interrupt;
        EXPECT_TRUE(scheduleDPC(record));
        EXPECT_FALSE(scheduleDPC(record)) << "already queued";
    }
    EXPECT_EQ(work.runs, 0) << "nothing runs in the scheduler's call";
    EXPECT_EQ(tokstub::runDPCs(), 1u);
    EXPECT_EQ(work.runs, 1);
    EXPECT_FALSE(tokstub::dpcQueued(record.tokHandle));
    EXPECT_TRUE(scheduleDPC(record)) << "after it ran it queues again";
    EXPECT_EQ(tokstub::runDPCs(), 1u);
    EXPECT_EQ(work.runs, 2);
    tokstub::destroyDPC(record.tokHandle);
    nZQTOK100_destroySpinLock(work.lock);
}

} // namespace
