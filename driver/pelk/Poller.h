// Reads a value through a getter until a condition on it holds or a time-out passes, pausing
// between reads with a pause that doubles up to a maximum.
#ifndef PELK_POLLER_H
#define PELK_POLLER_H

#include <stdint.h>

#include "zqveld/quarks/status.h"
#include "zqveld/quarks/time.h"

namespace pelk {

enum PollCondition : uint32_t {
    kPollAny = 0,   // (value & mask) != 0
    kPollAll = 1,   // (value & mask) == mask
    kPollClear = 2, // (value & mask) == 0
    kPollEqual = 3, // (value & mask) == expected
};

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
    // Pauses in microseconds; a maximum of 0 polls without pausing.
    Poller(uint64_t sleepUs, uint64_t maximumSleepUs, int32_t timeoutCode,
           PollTimeoutHandler* handler = nullptr)
        : sleep_(sleepUs), maximumSleep_(maximumSleepUs), timeoutCode_(timeoutCode),
          handler_(handler)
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
        for (;;) {
            bool passed = useTimeout && deadline.expired();
            auto value = static_cast<tValue>((object.*getter)(status));
            if (status.isNotFatal() && holds(value & mask, expected, mask, condition, status)) {
                return;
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
};

using RegisterPoller = Poller<nZQVELD000::tPollTimeout, uint32_t>;

} // namespace pelk

#endif
