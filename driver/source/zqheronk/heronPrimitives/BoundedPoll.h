// The primitives' bounded hardware polls: one register read per round, measured on the platform
// timer count, optionally yielding the processor between rounds (never sleeping).
#ifndef ZQHERONK_HERONPRIMITIVES_BOUNDEDPOLL_H
#define ZQHERONK_HERONPRIMITIVES_BOUNDEDPOLL_H

#include <stdint.h>

#include "tok.h"
#include "zqveld/quarks/status.h"
#include "zqveld/quarks/time.h"

namespace zqheronk {

enum class PollPause { None, Yield };

// Runs round (which reads and answers whether the condition holds) until it holds, the status
// holds an error or limitMs have passed (taken before the round's read). True when it held.
template <typename tRound>
bool pollFor(uint32_t limitMs, PollPause pause, nZQVELDS100::tStatus& status, tRound round)
{
    nZQVELD000::tPollTimeout wait(limitMs, nZQVELD000::kTimeUnitMillisecond);
    wait.start();
    for (;;) {
        bool expired = wait.expired();
        bool held = round();
        if (status.isNotFatal() && held) {
            return true;
        }
        if (status.isFatal() || expired) {
            return false;
        }
        if (pause == PollPause::Yield) {
            nZQTOK200_yield();
        }
    }
}

} // namespace zqheronk

#endif
