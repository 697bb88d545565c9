#ifndef ZQ_TOKSTUB_CLOCKWAIT_H
#define ZQ_TOKSTUB_CLOCKWAIT_H

#include <algorithm>
#include <chrono>

namespace tokstub::detail::clock {

template <typename Pred>
bool waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
               uint64_t deadlineNs, Pred pred)
{
    // Short slices: the clock also moves by other threads' sleeps and reads, not only by time.
    constexpr uint64_t kSliceNs = 1000000;
    for (;;) {
        if (pred()) {
            return true;
        }
        uint64_t now = nowNs();
        if (now >= deadlineNs) {
            return false;
        }
        uint64_t slice =
            std::min<uint64_t>(std::max<uint64_t>(realNsFor(deadlineNs - now), 1000), kSliceNs);
        condition.wait_for(lock, std::chrono::nanoseconds(slice));
    }
}

} // namespace tokstub::detail::clock

#endif
