// The register blocks of the personality's components as the hardware has them: width, access
// and the strobe bits that clear themselves.
#include <map>
#include <vector>

#include "personality/profiles.h"
#include "personality/subsystems.h"

namespace sim {

namespace {

using Access = RegisterLayout::Access;
constexpr Access RW = Access::ReadWrite;
constexpr Access RO = Access::ReadOnly;
constexpr Access WO = Access::WriteOnly;

// The table is a function-local static, built on the first call and kept until the program ends.
// That makes it usable from other static initialisers and lets layoutOf() hand out pointers into
// it.
const std::map<uint16_t, std::vector<RegisterLayout>>& layouts()
{
    using namespace profiles;
    // A row lists register index, width in bits, access and, where needed, the mask of
    // self-clearing bits: {9, 32, WO, 0xF} is a 32-bit write-only register 9 whose low four bits
    // clear themselves. Keep one row per uid, as the map silently drops a duplicate key.
    static const std::map<uint16_t, std::vector<RegisterLayout>> table = {
        {kDatapath, {{0, 32, RW}, {1, 32, WO, 0x1}, {2, 32, RW}, {3, 64, RO}, {4, 32, RO}}},
        {kDecimation, {{0, 32, RW}}},
        {kFetchChannelSelect, {{0, 32, RW}}},
        {kFilters, {{0, 32, RW}, {1, 32, RW}, {2, 32, RW}, {3, 32, WO, 0x1}}},
        // Register 1 takes the coefficients, one write each.
        {kEqualization, {{0, 64, RO}, {1, 64, WO}, {2, 64, RW}, {3, 64, RW}}},
        {kCalFpga,
         {{0, 32, RO},
          {1, 32, RW},
          {2, 64, RO},
          {3, 64, RO},
          {4, 32, RW},
          {5, 64, RW},
          {6, 32, RW},
          {7, 32, RO},
          {8, 32, RO},
          {9, 32, RW}}},
        {kCommonTrigger,
         {{0, 32, RW},
          {1, 32, RW},
          {2, 32, RW},
          {3, 32, RW},
          {4, 64, RW},
          {5, 64, RW},
          {6, 64, RW},
          {7, 64, RW},
          {8, 32, RO},
          {9, 32, WO, 0xF},
          {10, 32, RW}}},
        {kAbSequenceTrigger, {{0, 32, RW}, {1, 64, RW}, {2, 64, RW}, {3, 32, RW}, {4, 64, RO}}},
        {kTriggerEvent, {{0, 32, RW}, {1, 32, RW}}},
        {kLevelTrigger, {{0, 32, RW}}},
        {kEdgeTrigger, {{0, 32, RW}}},
        {kPulseWidthTrigger, {{0, 32, RW}}},
        {kWindowTrigger, {{0, 32, RW}}},
        {kTimeQualifyTrigger, {{0, 32, RW}, {1, 64, RW}, {2, 64, RW}, {3, 64, RO}}},
        {kAnalogComparator, {{0, 64, RW}}},
        {kQClkGenerator,
         {{0, 64, RW}, {1, 64, WO, 0x1}, {2, 64, RW}, {3, 32, RW}, {4, 64, WO, 0x1}, {5, 64, RO}}},
        {kSyncPulseGenerator, {{0, 64, WO, 0x1}}},
        {kTriggerSynchroniser, {{0, 64, RW}}},
    };
    return table;
}

} // namespace

// Returns null for a uid without a row, such as kTimeToDigital or kPxiRoutingMatrix, so callers
// have to check. The vector belongs to the table and must not be freed.
const std::vector<RegisterLayout>* layoutOf(uint16_t uid)
{
    auto found = layouts().find(uid);
    return found == layouts().end() ? nullptr : &found->second;
}

} // namespace sim
