// The pauses of a poll whose time-out a client chooses: timed waits on an event that nobody sets,
// so a signal to the calling process ends them (TOK's sleep cannot be interrupted). Each pause
// doubles the last, from the first to the longest.
#ifndef ZQVELD_INTERRUPTIBLEPAUSE_H
#define ZQVELD_INTERRUPTIBLEPAUSE_H

#include <stdint.h>

#include "zqveld/quarks/event.h"
#include "zqveld/quarks/status.h"

namespace nZQVELD000 {

// The pauses of every client-bounded poll, in milliseconds.
constexpr uint32_t kClientPollFirstPauseMs = 1;
constexpr uint32_t kClientPollLongestPauseMs = 4;

class tInterruptiblePause {
public:
    tInterruptiblePause(uint32_t firstMs = kClientPollFirstPauseMs,
                        uint32_t longestMs = kClientPollLongestPauseMs);
    ~tInterruptiblePause();
    tInterruptiblePause(const tInterruptiblePause&) = delete;
    tInterruptiblePause& operator=(const tInterruptiblePause&) = delete;

    // Waits the next pause, never longer than limitMs (no wait for 0). False when it could not
    // wait: -52025 when a signal ended it, -52000 when its event could not be made (on the first
    // pause only: a poll that never pauses makes none).
    bool pause(uint64_t limitMs, nZQVELDS100::tStatus& status);

private:
    uint32_t nextMs_;
    uint32_t longestMs_;
    bool made_;
    union {
        tEvent event_;
    };
};

} // namespace nZQVELD000

#endif
