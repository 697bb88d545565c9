/*
 * Turns a flat list of BAR 0 accesses into a short list of named phases with read and write
 * counts. bringUpSteps names each access through blockOf, gathers neighbours in the same block
 * into runs, then folds the short runs away. No access is dropped, so the counts of the result add
 * up to the length of the log, and an empty log gives an empty list.
 */
#include "bringUpSteps.h"

#include "board/boardFpga.h"
#include "board/cpld.h"
#include "board/flashController.h"
#include "fpga/configurationEngine.h"
#include "personality/registerPortBlock.h"

namespace zqhost {

namespace {

struct Block {
    uint64_t begin;
    uint64_t end;
    const char* name;
};

// Where the module's blocks sit in BAR 0; the first match wins.
const Block kBlocks[] = {
    {0xC0, 0xE4, "firmware capabilities (window)"},
    {0x1000, 0x2000, "firmware capabilities"},
    {sim::ConfigurationEngine::kRegProgramControl, 0x700, "configuration engine"},
    {sim::FlashController::kBase, sim::FlashController::kBase + 0x100, "flash controller"},
    {sim::BoardFpga::kBase, sim::BoardFpga::kBase + sim::BoardFpga::kSize, "board FPGA registers"},
    {sim::Cpld::kBase, sim::Cpld::kBase + sim::Cpld::kSize, "front-end CPLD and its chips"},
    {sim::RegisterPortBlock::kOffset,
     sim::RegisterPortBlock::kOffset + sim::RegisterPortBlock::kSize, "personality register port"},
    {sim::BoardFpga::kBase + sim::BoardFpga::kPipitBase,
     sim::BoardFpga::kBase + sim::BoardFpga::kPipitBase + 0x1000, "Pipit"},
    {0x80000, 0x100000, "FPGA window"},
    {0, 0x1000, "bus-interface chip"},
};

// An entry covers begin up to but not including end. Order decides where ranges overlap: 0xC4 lies
// in both the first entry and the last one (0 to 0x1000) and gets the first one's name.
const char* blockOf(uint64_t offset)
{
    for (const Block& block : kBlocks) {
        if (offset >= block.begin && offset < block.end) {
            return block.name;
        }
    }
    return "BAR 0";
}

} // namespace

std::vector<BringUpStep> bringUpSteps(const std::vector<sim::Access>& log, uint64_t minimumRun)
{
    std::vector<BringUpStep> runs;
    for (const sim::Access& access : log) {
        const char* block = blockOf(access.offset);
        if (runs.empty() || runs.back().block != block) {
            runs.push_back({block, 0, 0});
        }
        (access.write ? runs.back().writes : runs.back().reads) += 1;
    }
    std::vector<BringUpStep> steps;
    // With a minimumRun of 4, runs of A 10, B 2, A 5, C 6 become A 17, C 6: B's two accesses count
    // under A, and the second A run joins because the last step is still A. The first run is kept
    // however short, having no step before it.
    for (const BringUpStep& run : runs) {
        bool shortRun = run.reads + run.writes < minimumRun;
        if (!steps.empty() && (shortRun || steps.back().block == run.block)) {
            steps.back().reads += run.reads;
            steps.back().writes += run.writes;
            continue;
        }
        steps.push_back(run);
    }
    return steps;
}

} // namespace zqhost
