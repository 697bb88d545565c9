// The device's one settle deadline. Programming steps of the analog path ask for settling time
// with extend; only the methods that need settled hardware sleep the rest out. Requests merge:
// a deadline is never shortened, so a run of commits costs its longest outstanding request.
#ifndef ZQHERONK_HERONPRIMITIVES_SETTLINGTIMER_H
#define ZQHERONK_HERONPRIMITIVES_SETTLINGTIMER_H

#include <stdint.h>

namespace zqheronk {

class SettlingTimer {
public:
    SettlingTimer() : running_(false), start_(0), duration_(0) {}
    SettlingTimer(const SettlingTimer&) = delete;
    SettlingTimer& operator=(const SettlingTimer&) = delete;

    // The deadline becomes at least the given time from now.
    void extend(uint64_t milliseconds);
    // Sleeps until the deadline has passed, then clears it; at once when there is none.
    void waitUntilSettled();
    // Called when the device goes away: a pending deadline is not waited out.
    void waitIfEnabled() {}

    bool isRunning() const { return running_; }
    // Nanoseconds of the deadline, counted from when it was set.
    uint64_t durationNs() const { return duration_; }

private:
    bool running_;
    uint64_t start_;    // monotonic nanoseconds when the deadline was set
    uint64_t duration_; // nanoseconds from start
};

} // namespace zqheronk

#endif
