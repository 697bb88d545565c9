// The dispatcher's decode of a code to its method: every code of every family byte, under each
// direction and header size the table's codes use and under others, reaches the method of the
// table with exactly that code, and any other code reaches none.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "objects/codegen/zqheronk/heronInterface.h"
#include "objects/codegen/zqheronk/heronMethodsTable.h"

namespace {

using zqheronk::tInterfaceTemplate_heron;
using zqheronk::methods::kMethodCount;
using zqheronk::methods::kMethodTable;

TEST(MethodDecodeTest, EveryCodeOfEveryFamilyReachesTheTablesMethodOrNone)
{
    std::map<uint32_t, int32_t> listed;
    std::set<uint32_t> upperHalves = {0x00000000u, 0xC0280000u, 0xFFFF0000u};
    for (uint32_t i = 0; i < kMethodCount; ++i) {
        listed[kMethodTable[i].code] = static_cast<int32_t>(i);
        uint32_t upper = kMethodTable[i].code & 0xFFFF0000u;
        upperHalves.insert(upper);
        upperHalves.insert(upper ^ 0x40000000u);
        upperHalves.insert(upper ^ 0x80000000u);
        upperHalves.insert(upper ^ 0x00010000u);
    }
    uint32_t found = 0;
    for (uint32_t upper : upperHalves) {
        for (uint32_t low = 0; low <= 0xFFFF; ++low) {
            uint32_t code = upper | low;
            auto method = listed.find(code);
            int32_t expected = method == listed.end() ? -1 : method->second;
            ASSERT_EQ(tInterfaceTemplate_heron::find(code), expected) << std::hex << code;
            found += expected >= 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(found, kMethodCount) << "every method was reached once";
}

} // namespace
