#include "zqveld/quarks/interruptiblePause.h"

#include <new>

namespace nZQVELD000 {

tInterruptiblePause::tInterruptiblePause(uint32_t firstMs, uint32_t longestMs)
    : nextMs_(firstMs == 0 ? 1 : firstMs), longestMs_(longestMs < nextMs_ ? nextMs_ : longestMs),
      made_(false)
{
}

tInterruptiblePause::~tInterruptiblePause()
{
    if (made_) {
        event_.~tEvent();
    }
}

bool tInterruptiblePause::pause(uint64_t limitMs, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return false;
    }
    if (limitMs == 0) {
        return true;
    }
    if (!made_) {
        nZQVELDS100::tStatus made; // its code is the validity checked below
        new (&event_) tEvent(false, false, made);
        made_ = true;
    }
    if (!event_.isValid()) {
        ZQ_SET_CODE(status, kStatusMemoryFull);
        return false;
    }
    uint32_t waitMs = limitMs < nextMs_ ? static_cast<uint32_t>(limitMs) : nextMs_;
    nextMs_ = nextMs_ > longestMs_ / 2 ? longestMs_ : nextMs_ * 2;
    // Nobody sets the event: the wait ends by its time-out, the normal case, or by a signal.
    nZQVELDS100::tStatus waited;
    event_.wait(waitMs, true, waited);
    if (waited.code == kStatusInterrupted) {
        nZQVELDS100::tStatus::merge(status, waited);
        return false;
    }
    return true;
}

} // namespace nZQVELD000
