/*
 * Keeps one deadline as a start time and a length on the precise counter. extend replaces it only
 * when the new request would end later, and waitUntilSettled sleeps out the rest and clears it.
 */
#include "source/zqheronk/heronPrimitives/SettlingTimer.h"

#include "tok.h"
#include "zqveld/quarks/time.h"

namespace zqheronk {

namespace {

constexpr uint64_t kNsPerMs = 1000000;
constexpr uint64_t kMaxSleepUs = 0xFFFFFFFFu;

uint64_t now()
{
    return nZQVELD000::tTimebasePrecise::now();
}

} // namespace

void SettlingTimer::extend(uint64_t milliseconds)
{
    if (running_) {
        // With 300 ms set and 100 ms gone, 200 ms remain: a request for 150 changes nothing, one
        // for 250 restarts the deadline from now.
        uint64_t elapsedMs = (now() - start_) / kNsPerMs;
        uint64_t durationMs = duration_ / kNsPerMs;
        uint64_t remainingMs = durationMs > elapsedMs ? durationMs - elapsedMs : 0;
        if (milliseconds <= remainingMs) {
            return;
        }
    } else if (milliseconds == 0) {
        return;
    }
    // Saturates, so a huge request cannot wrap into a short deadline; the extra nanosecond
    // keeps the deadline from ever being short by the counter's resolution.
    uint64_t duration = nZQVELD000::convertTime(milliseconds, nZQVELD000::kTimeUnitMillisecond,
                                                nZQVELD000::kTimeUnitNanosecond);
    if (duration != UINT64_MAX) {
        duration += 1;
    }
    duration_ = duration;
    start_ = now();
    running_ = true;
}

void SettlingTimer::waitUntilSettled()
{
    if (!running_) {
        return;
    }
    for (;;) {
        uint64_t elapsed = now() - start_;
        if (duration_ <= elapsed) {
            break;
        }
        // Whole milliseconds only, so the last fraction is passed in zero-length sleeps. Capping
        // before the multiplication keeps the value within the 32-bit argument.
        uint64_t remainingMs = (duration_ - elapsed) / kNsPerMs;
        uint64_t sleepUs = remainingMs > kMaxSleepUs / 1000 ? kMaxSleepUs : remainingMs * 1000;
        nZQTOK250_sleepTimeout(static_cast<uint32_t>(sleepUs));
    }
    running_ = false;
    start_ = 0;
}

} // namespace zqheronk
