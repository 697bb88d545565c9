// Internals shared by the stand-in's translation units.
#ifndef ZQ_TOKSTUB_STANDIN_H
#define ZQ_TOKSTUB_STANDIN_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace tokstub::detail {

// Aborts the test process with a message: TOK misuse that a kernel would punish.
[[noreturn]] void misuse(const std::string& message);

// Each part of the stand-in registers what tokstub::reset() must restore in it:
//   const ResetRegistration kReset(&resetSomething);
// at namespace scope in that part's source file.
class ResetRegistration {
public:
    explicit ResetRegistration(void (*reset)());
};
void runResets();

namespace clock {
// Waits on the condition until pred() holds or the clock passes deadlineNs; true when pred held.
template <typename Pred>
bool waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
               uint64_t deadlineNs, Pred pred);
uint64_t nowNs();
// Real nanoseconds that pass before the clock moves by clockNs at the current speed.
uint64_t realNsFor(uint64_t clockNs);
} // namespace clock

} // namespace tokstub::detail

#include "clockWait.h"

#endif
