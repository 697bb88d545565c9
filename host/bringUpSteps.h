// The steps a module went through, read back from the simulated module's BAR 0 access log: each
// access is put in the block of the module it reached, and runs of accesses to one block become
// one step.
#ifndef ZQHOST_BRING_UP_STEPS_H
#define ZQHOST_BRING_UP_STEPS_H

#include <cstdint>
#include <string>
#include <vector>

#include "bar/bar0.h"

namespace zqhost {

struct BringUpStep {
    std::string block;
    uint64_t reads = 0;
    uint64_t writes = 0;
};

// Runs shorter than minimumRun accesses are folded into the step before them, so the list
// shows the phases rather than every interleaved status read.
std::vector<BringUpStep> bringUpSteps(const std::vector<sim::Access>& log, uint64_t minimumRun);

} // namespace zqhost

#endif
