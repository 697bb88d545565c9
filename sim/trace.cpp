/*
 * One process-wide flag, on by default; relaxed ordering suffices because it guards no other data.
 */
#include "trace.h"

#include <atomic>

namespace sim {

namespace {
std::atomic<bool> enabled{true};
} // namespace

bool tracing()
{
    return enabled.load(std::memory_order_relaxed);
}

void setTracing(bool on)
{
    enabled.store(on, std::memory_order_relaxed);
}

} // namespace sim
