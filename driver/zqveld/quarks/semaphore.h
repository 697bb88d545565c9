// A counting semaphore over the event's spin lock and waiter queue: post may be called at
// interrupt level, acquire waits with a time-out and may be interrupted by a signal.
#ifndef ZQVELD_SEMAPHORE_H
#define ZQVELD_SEMAPHORE_H

#include <stdint.h>

#include "zqveld/quarks/event.h"

namespace nZQVELD000 {

class tSemaphore : private tEvent {
public:
    // -52000 without a lock.
    tSemaphore(uint32_t count, nZQVELDS100::tStatus& status);
    ~tSemaphore();

    // One unit more: to the oldest waiter when there is one, else to the count (which stops at
    // 2^32 - 1).
    void post();
    // True with a unit taken (from the count, or handed over by a post). False with -52007 when
    // the time-out passed (at once for kNoWait) and with -52025 when a signal interrupted an
    // interruptible acquire.
    bool acquire(uint32_t timeoutMs, bool interruptible, nZQVELDS100::tStatus& status)
    {
        return wait(timeoutMs, interruptible, status);
    }
    // A semaphore has no signal to clear: -52002.
    void reset(nZQVELDS100::tStatus& status);

    uint32_t count() const { return signalled_.load(); }
    using tEvent::isValid;
};

} // namespace nZQVELD000

#endif
