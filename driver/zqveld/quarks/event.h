// Events over TOK single-use events and an interrupt-level spin lock: auto-reset or manual,
// with waits that may time out or be interrupted by a signal. Set may be called at interrupt level.
#ifndef ZQVELD_EVENT_H
#define ZQVELD_EVENT_H

#include <stdint.h>

#include "zqveld/quarks/atomic.h"
#include "zqveld/quarks/list.h"
#include "zqveld/quarks/status.h"

namespace nZQVELD000 {

// Time-outs of waits, in milliseconds.
constexpr uint32_t kNoWait = 0;
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

class tEvent {
public:
    // Auto-reset: a wait consumes the signal and a set wakes the oldest waiter only.
    // Manual: the signal stays until reset and a set wakes every waiter. -52000 without a lock.
    tEvent(bool autoReset, bool signalled, nZQVELDS100::tStatus& status);
    ~tEvent();
    tEvent(const tEvent&) = delete;
    tEvent& operator=(const tEvent&) = delete;

    void set();
    void reset();
    // True when signalled (or handed the signal). False with -52007 when the time-out passed
    // (at once for kNoWait) and with -52025 when a signal interrupted an interruptible wait.
    bool wait(uint32_t timeoutMs, bool interruptible, nZQVELDS100::tStatus& status);

    bool isValid() const { return spinLock_ != 0; }

protected:
    // Under the lock: the oldest waiter gets the signal (false when none waits); every waiter.
    bool releaseOldestWaiter();
    void releaseAllWaiters();
    void lock();
    void unlock();
    // 0 or 1 for an event; the count of a semaphore. A consuming wait takes one.
    tAtomic<uint32_t> signalled_;

private:
    struct tWaiter;
    static void timeoutCallback(void* argument);

    uint8_t autoReset_;
    uint64_t savedState_; // written by the lock holder only
    uint64_t spinLock_;
    tList waiters_; // oldest first
};

} // namespace nZQVELD000

#endif
