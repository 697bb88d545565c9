#include "zqveld/quarks/event.h"

#include "tok.h"

namespace nZQVELD000 {

// Lives on the waiting thread's stack while it is queued; the node comes first, so a queued
// node is its waiter.
struct tEvent::tWaiter {
    tListNode node;
    nZQTOK_tSingleUseEvent tokEvent;
    nZQVELDS100::tStatus status;
};

namespace {

struct tTimeoutContext {
    tEvent* event;
    void* waiter;
};

} // namespace

tEvent::tEvent(bool autoReset, bool signalled, nZQVELDS100::tStatus& status)
    : signalled_(signalled ? 1 : 0), autoReset_(autoReset ? 1 : 0), savedState_(0),
      spinLock_(nZQTOK100_createSpinLock())
{
    if (spinLock_ == 0) {
        ZQ_SET_CODE(status, kStatusMemoryFull);
    }
}

tEvent::~tEvent()
{
    if (spinLock_ != 0) {
        nZQTOK100_destroySpinLock(spinLock_);
    }
}

void tEvent::lock()
{
    uint64_t saved = nZQTOK110_acquireSpinLockInterrupt(spinLock_);
    savedState_ = saved;
}

void tEvent::unlock()
{
    nZQTOK110_releaseSpinLockInterrupt(spinLock_, savedState_);
}

void tEvent::set()
{
    lock();
    if (signalled_.loadRelaxed() == 0) {
        if (autoReset_ != 0) {
            // The signal passes to the oldest waiter; the event stays unsignalled.
            if (!releaseOldestWaiter()) {
                signalled_.store(1);
            }
        } else {
            signalled_.store(1);
            releaseAllWaiters();
        }
    }
    unlock();
}

bool tEvent::releaseOldestWaiter()
{
    if (!waiters_.isNotEmpty()) {
        return false;
    }
    auto* waiter = reinterpret_cast<tWaiter*>(waiters_.first());
    tList::unlink(&waiter->node);
    nZQTOK100_releaseSingleUseEvent(&waiter->tokEvent);
    return true;
}

void tEvent::releaseAllWaiters()
{
    while (releaseOldestWaiter()) {
    }
}

void tEvent::reset()
{
    lock();
    signalled_.store(0);
    unlock();
}

void tEvent::timeoutCallback(void* argument)
{
    auto* context = static_cast<tTimeoutContext*>(argument);
    tEvent* event = context->event;
    auto* waiter = static_cast<tWaiter*>(context->waiter);
    event->lock();
    if (waiter->node.isLinked()) {
        tList::unlink(&waiter->node);
        ZQ_SET_CODE(waiter->status, kStatusTimeout);
        nZQTOK100_releaseSingleUseEvent(&waiter->tokEvent);
    }
    event->unlock();
}

bool tEvent::wait(uint32_t timeoutMs, bool interruptible, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return false;
    }
    lock();
    uint32_t signalled = signalled_.loadRelaxed();
    if (signalled != 0) {
        if (autoReset_ != 0) {
            signalled_.store(signalled - 1);
        }
        unlock();
        return true;
    }
    if (timeoutMs == kNoWait) {
        unlock();
        ZQ_SET_CODE(status, kStatusTimeout);
        return false;
    }

    tWaiter waiter;
    tTimeoutContext context{this, &waiter};
    waiter.node.initialize();
    nZQTOK100_initializeSingleUseEvent(&waiter.tokEvent);
    waiters_.append(&waiter.node);
    unlock();

    int32_t result = 0;
    if (timeoutMs == kWaitForever) {
        if (interruptible) {
            result = nZQTOK100_waitForSingleUseEventInterruptible(&waiter.tokEvent);
        } else {
            nZQTOK100_waitForSingleUseEvent(&waiter.tokEvent);
        }
    } else {
        nZQTOK_tTimeoutRecord record{&tEvent::timeoutCallback, &context};
        if (interruptible) {
            result = nZQTOK100_waitForSingleUseEventTimeoutInterruptible(&waiter.tokEvent,
                                                                         timeoutMs, &record);
        } else {
            nZQTOK100_waitForSingleUseEventTimeout(&waiter.tokEvent, timeoutMs, &record);
        }
    }

    if (interruptible && result < 0) {
        lock();
        if (waiter.node.isLinked()) {
            // Nobody handed this waiter the signal: it leaves interrupted.
            ZQ_SET_CODE(waiter.status, kStatusInterrupted);
            tList::unlink(&waiter.node);
        }
        unlock();
    }
    // A setter or time-out that unlinked the waiter finishes with it under the lock: once the
    // lock has been taken here, nothing touches the waiter on this stack any more.
    lock();
    unlock();

    // Merged for every kind of wait, so an interrupted wait without a time-out reports -52025
    // instead of returning success to a caller that would wait again at once.
    nZQVELDS100::tStatus::merge(status, waiter.status);
    return waiter.status.isNotFatal();
}

} // namespace nZQVELD000
