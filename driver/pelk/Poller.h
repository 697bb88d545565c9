// Reads a value through a getter until a condition on it holds or a time-out passes, pausing
// between reads with a pause that doubles up to a maximum: a TOK sleep, or, for a poll whose
// time-out a client chooses, a wait that a signal to the calling process ends (-52025).
#ifndef PELK_POLLER_H
#define PELK_POLLER_H

#include <stdint.h>

#include "zqveld/quarks/interruptiblePause.h"
#include "zqveld/quarks/status.h"
#include "zqveld/quarks/time.h"

namespace pelk {

enum PollCondition : uint32_t {
    kPollAny = 0,   // (value & mask) != 0
    kPollAll = 1,   // (value & mask) == mask
    kPollClear = 2, // (value & mask) == 0
    kPollEqual = 3, // (value & mask) == expected
};

enum class PollPause : uint32_t { kSleep, kInterruptible };

// Where the poller records its codes.
constexpr char kPollerSource[] = "pelk/poller/Poller";
constexpr nZQVELDS100::tSourcePlace kPollTimedOut{kPollerSource, 585};
constexpr nZQVELDS100::tSourcePlace kPollConditionUnknown{kPollerSource, 611};

// Called instead of recording the poller's code when a poll times out.
class PollTimeoutHandler {
public:
    virtual void handleTimeout(nZQVELDS100::tStatus& status) = 0;

protected:
    ~PollTimeoutHandler() = default;
};

template <typename tTimeoutType, typename tValue> class Poller {
public:
    // Pauses in microseconds; a maximum of 0 polls without pausing. Interruptible pauses are
    // whole milliseconds (rounded up) and never outlast the time-out.
    Poller(uint64_t sleepUs, uint64_t maximumSleepUs, int32_t timeoutCode,
           PollTimeoutHandler* handler = nullptr, PollPause pauseKind = PollPause::kSleep)
        : sleep_(sleepUs), maximumSleep_(maximumSleepUs), timeoutCode_(timeoutCode),
          handler_(handler), pauseKind_(pauseKind)
    {
    }

    // The getter is a member of the object that takes the status and returns the value.
    template <typename tObject, typename tGetter>
    void poll(tObject& object, tGetter getter, tValue expected, tValue mask, uint64_t timeoutUs,
              bool useTimeout, uint32_t condition, nZQVELDS100::tStatus& status) const
    {
        if (status.isFatal()) {
            return;
        }
        tTimeoutType deadline(timeoutUs, nZQVELD000::kTimeUnitMicrosecond);
        if (useTimeout) {
            deadline.start();
        }
        uint64_t pause = sleep_;
        nZQVELD000::tInterruptiblePause interruptible(millisecondsOf(sleep_),
                                                      millisecondsOf(maximumSleep_));
        for (;;) {
            bool passed = useTimeout && deadline.expired();
            auto value = static_cast<tValue>((object.*getter)(status));
            if (status.isNotFatal() && holds(value & mask, expected, mask, condition, status)) {
                return;
            }
            if (pauseKind_ == PollPause::kInterruptible) {
                if (passed || status.isFatal()) {
                    break;
                }
                // A signal ends the poll with -52025, leaving the hardware as a time-out would.
                if (!interruptible.pause(useTimeout ? deadline.remainingMilliseconds() : UINT64_MAX,
                                         status)) {
                    return;
                }
                continue;
            }
            if (maximumSleep_ != 0) {
                nZQVELD000::tTimeWasterSleep::sleepMicroseconds(
                    pause > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(pause));
                pause = pause > maximumSleep_ / 2 ? maximumSleep_ : pause * 2;
            }
            if (passed || status.isFatal()) {
                break;
            }
        }
        if (handler_ != nullptr) {
            handler_->handleTimeout(status);
        } else {
            ZQ_SET_CODE_AT(status, timeoutCode_, kPollTimedOut);
        }
    }

private:
    static uint32_t millisecondsOf(uint64_t microseconds)
    {
        uint64_t ms = microseconds / 1000u + (microseconds % 1000u != 0 ? 1 : 0);
        return ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
    }

    static bool holds(tValue masked, tValue expected, tValue mask, uint32_t condition,
                      nZQVELDS100::tStatus& status)
    {
        switch (condition) {
        case kPollAny:
            return masked != 0;
        case kPollAll:
            return masked == mask;
        case kPollClear:
            return masked == 0;
        case kPollEqual:
            return masked == expected;
        default:
            ZQ_SET_CODE_AT(status, nZQVELD000::kStatusInvalidArgument, kPollConditionUnknown);
            return false;
        }
    }

    uint64_t sleep_;
    uint64_t maximumSleep_;
    int32_t timeoutCode_;
    PollTimeoutHandler* handler_;
    PollPause pauseKind_;
};

using RegisterPoller = Poller<nZQVELD000::tPollTimeout, uint32_t>;

} // namespace pelk

#endif
