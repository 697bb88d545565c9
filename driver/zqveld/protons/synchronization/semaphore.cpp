/*
 * A counting semaphore over tEvent with its count in signalled_: a post raises a non-zero count,
 * and at 0 first tries to release one waiter.
 */
#include "zqveld/quarks/semaphore.h"

namespace nZQVELD000 {

tSemaphore::tSemaphore(uint32_t count, nZQVELDS100::tStatus& status) : tEvent(true, false, status)
{
    signalled_.store(count);
}

tSemaphore::~tSemaphore() {}

void tSemaphore::post()
{
    lock();
    uint32_t count = signalled_.loadRelaxed();
    if (count != 0) {
        // The count saturates at UINT32_MAX, since one more would wrap it to 0.
        if (count != UINT32_MAX) {
            signalled_.store(count + 1);
        }
        releaseAllWaiters();
    } else if (!releaseOldestWaiter()) {
        signalled_.store(1);
    }
    unlock();
}

void tSemaphore::reset(nZQVELDS100::tStatus& status)
{
    ZQ_SET_CODE(status, kStatusNotSupported);
}

} // namespace nZQVELD000
