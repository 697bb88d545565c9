// Time units and their conversions, the two time bases, deadlines over them, and the time of day
// as a 1904-epoch timestamp.
#ifndef ZQVELD_TIME_H
#define ZQVELD_TIME_H

#include <stdint.h>

namespace nZQVELD000 {

enum tTimeUnit : uint32_t {
    kTimeUnitNanosecond = 1,
    kTimeUnitMicrosecond = 2,
    kTimeUnitMillisecond = 3,
    kTimeUnitSecond = 4,
    kTimeUnitMinute = 5,
    kTimeUnitHour = 6,
};

// One unit step at a time: multiplied towards finer units, divided (truncating at every step)
// towards coarser ones. A product too large for 64 bits saturates, so that a long time-out never
// turns into a short one. A unit outside 1 to 6 leaves the value unchanged.
uint64_t convertTime(uint64_t value, uint32_t fromUnit, uint32_t toUnit);

// Fills the time-base globals; every time base runs it first while they are not filled.
void initializeTimebase();

// TOK's timer ticks times the tick length: cheap, in microseconds, as coarse as one tick.
struct tTimebaseEfficient {
    static constexpr uint32_t kUnit = kTimeUnitMicrosecond;
    static uint64_t getTimerCount();
    static uint64_t now();
};

// TOK's monotonic counter, in nanoseconds.
struct tTimebasePrecise {
    static constexpr uint32_t kUnit = kTimeUnitNanosecond;
    static uint64_t now();
};

// How a poll loop passes the time: sleeps (microseconds) or gives up the processor.
struct tTimeWasterSleep {
    static void sleepMicroseconds(uint32_t microseconds);
    static void yield();
};

// A deadline measured on one time base; belongs to one thread.
template <typename tWaster, typename tTimebase> class tTimeout {
public:
    tTimeout(uint64_t timeout, uint32_t timeoutUnit)
        : start_(0), accumulated_(0), running_(false), timeout_(timeout), timeoutUnit_(timeoutUnit)
    {
    }

    void start()
    {
        start_ = tTimebase::now();
        running_ = true;
    }

    // In the time base's unit.
    uint64_t elapsed() const
    {
        uint64_t total = accumulated_;
        if (running_) {
            total += tTimebase::now() - start_;
        }
        return total;
    }

    bool expired() const
    {
        return convertTime(elapsed(), tTimebase::kUnit, timeoutUnit_) >= timeout_;
    }

    // Sleeps in whole milliseconds until the time-out has passed; never returns before that.
    void waitForTimeout()
    {
        for (;;) {
            uint64_t elapsedNs = convertTime(elapsed(), tTimebase::kUnit, kTimeUnitNanosecond);
            if (timeout_ <= convertTime(elapsedNs, kTimeUnitNanosecond, timeoutUnit_)) {
                return;
            }
            uint64_t timeoutNs = convertTime(timeout_, timeoutUnit_, kTimeUnitNanosecond);
            uint64_t remainingMs = timeoutNs > elapsedNs ? (timeoutNs - elapsedNs) / 1000000u : 0;
            // Below one millisecond this sleeps 0 and tests again.
            uint64_t sleepUs =
                remainingMs > 0xFFFFFFFFu / 1000u ? 0xFFFFFFFFu : remainingMs * 1000u;
            tWaster::sleepMicroseconds(static_cast<uint32_t>(sleepUs));
        }
    }

    // What is left of the time-out in whole milliseconds, rounded up; 0 once it has passed.
    uint64_t remainingMilliseconds() const
    {
        uint64_t timeoutNs = convertTime(timeout_, timeoutUnit_, kTimeUnitNanosecond);
        uint64_t elapsedNs = convertTime(elapsed(), tTimebase::kUnit, kTimeUnitNanosecond);
        if (elapsedNs >= timeoutNs) {
            return 0;
        }
        uint64_t left = timeoutNs - elapsedNs;
        return left / 1000000u + (left % 1000000u != 0 ? 1 : 0);
    }

    uint64_t timeout() const { return timeout_; }
    uint32_t timeoutUnit() const { return timeoutUnit_; }

private:
    uint64_t start_;
    uint64_t accumulated_;
    bool running_;
    uint64_t timeout_;
    uint32_t timeoutUnit_;
};

// The bounded hardware polls: microseconds from timer ticks against a time-out in milliseconds.
using tPollTimeout = tTimeout<tTimeWasterSleep, tTimebaseEfficient>;
using tPreciseTimeout = tTimeout<tTimeWasterSleep, tTimebasePrecise>;

// Seconds since 1904-01-01 00:00:00 and the fraction of a second in units of 2^-64 s.
struct tTime1904 {
    uint64_t fraction;
    int64_t seconds;
};
static_assert(sizeof(tTime1904) == 16, "1904 timestamp");

tTime1904 getTimeOfDay1904();

} // namespace nZQVELD000

#endif
