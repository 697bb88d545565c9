// The reset method: every other session becomes invalid for good and the instrument is built
// again, with no request of another session inside it meanwhile.
#include "pelk/Poller.h"
#include "source/zqheronk/HeronDevice.h"
#include "source/zqheronk/HeronSession.h"

namespace zqheronk {

using nZQVELD000::tAutoLock;
using nZQVELD000::tMutex;
using nZQVELDS100::tStatus;

namespace {

constexpr uint64_t kFirstPauseUs = 1000;
constexpr uint64_t kLongestPauseUs = 10000;

// The device's I/O references, as the poller reads them.
struct ReferenceCount {
    explicit ReferenceCount(const HeronDevice& device) : device_(device) {}
    uint32_t read(tStatus&) { return device_.ioReferenceCount(); }
    const HeronDevice& device_;
};

} // namespace

// Only the resetting request's own reference is left.
void HeronDevice::waitForResetDrain(tStatus& status)
{
    ReferenceCount count(*this);
    pelk::Poller<nZQVELD000::tPollTimeout, uint32_t> poller(kFirstPauseUs, kLongestPauseUs,
                                                            nZQVELD000::kStatusTimeout);
    poller.poll(count, &ReferenceCount::read, 1u, 0xFFFFFFFFu, 0, false, pelk::kPollEqual, status);
}

void HeronDevice::reset(const nZQVELD000::tEventDescriptor& descriptor, tStatus& status)
{
    if (status.isFatal() || descriptor.session == nullptr) {
        return;
    }
    tAutoLock<tMutex> resetting(resetMutex_);
    holdIOGate(kResetHold);
    cancelAllAsyncIO();
    waitForResetDrain(status);
    if (status.isFatal()) {
        releaseIOGateHold(kResetHold);
        return;
    }
    __atomic_fetch_add(&resetCounter_, 1, __ATOMIC_ACQ_REL);
    clearSessionReservations();
    {
        // A fault being handled owns the gate and the primitives until it is done.
        tAutoLock<tMutex> fault(faultMutex_);
        if (faultPending_ == 0) {
            recreatePrimitives(status);
            bindRoutingResources();
        }
    }
    static_cast<HeronSession*>(descriptor.session)->validity().revalidate();
    // Given back also when the rebuild failed: the methods that need the primitives report it.
    // Only the reset's own hold goes: a removal or a fault that shut the gate meanwhile keeps it.
    releaseIOGateHold(kResetHold);
}

} // namespace zqheronk
