// The BAR 0 blocks of the board-level maps, from the BAR's kernel address.
#include <gtest/gtest.h>

#include "source/zqheronk/heronPrimitives/HeronRegisterSpaces.h"

namespace {

TEST(HeronRegisterSpacesTest, EntriesLieAtTheirBlocksOfBar0)
{
    constexpr uint64_t kBar0 = 0xFFFFC90012340000ull;
    zqheronk::HeronRegisterSpaces spaces(kBar0);
    struct Case {
        const char* entry;
        zqheronk::RegisterSpace actual;
        uint64_t address;
        uint64_t size;
    } cases[] = {
        {"FPGA board registers", spaces.getFpgaSpace().boardRegisters, kBar0 + 0x80000, 256},
        {"flash controller", spaces.getFpgaSpace().flashController, kBar0 + 0x80300, 256},
        {"auxiliary interface", spaces.getCpldSpace().auxInterface, kBar0 + 0x81000, 4096},
        {"AFE CPLD", spaces.getCpldSpace().afeCpld, kBar0 + 0x81000, 4096},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual.address, c.address) << c.entry;
        EXPECT_EQ(c.actual.size, c.size) << c.entry;
    }
    EXPECT_EQ(spaces.getRegisterPortAddress(), kBar0 + 0x82000);
    // The FPGA object takes the flash entry as the one that follows the board registers.
    EXPECT_EQ(&spaces.getFpgaSpace().boardRegisters + 1, &spaces.getFpgaSpace().flashController);
    EXPECT_EQ(&spaces.getCpldSpace().auxInterface + 1, &spaces.getCpldSpace().afeCpld);
}

} // namespace
