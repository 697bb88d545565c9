// The DAC's command accessor: each logical register becomes one command word, seen by the
// simulated DAC itself.
#include <gtest/gtest.h>

#include "heronRegMaps/chips/Ad5686RegMap.h"
#include "primitivesFixture.h"
#include "source/zqheronk/heronPrimitives/HeronCpld.h"
#include "source/zqheronk/registers/ad5686/AD5686MemoryAccessor.h"

namespace {

using namespace primtest;
using nZQVELDS100::tStatus;
using nZQVELDS100::tStatusLong;
using zqheronk::AD5686MemoryAccessor;

const Outcome kNoCommand{-52003, "zqheronk/registers/ad5686/AD5686MemoryAccessor", 88};

class Ad5686AccessorTest : public PrimitivesTest {
protected:
    zqheronk::HeronCpld cpld{spaces.getCpldSpace()};
    AD5686MemoryAccessor dac0{&cpld, 2};
};

TEST_F(Ad5686AccessorTest, CommandWords)
{
    struct Case {
        uint32_t index;
        uint32_t value;
        std::vector<uint32_t> words; // received by the DAC
        Outcome outcome;
    } cases[] = {
        {4, 0x18000, {0x348000}, {0, "", 0}}, // write and update DAC C
        {3, 0x1234, {0x121234}, {0, "", 0}},  // input register of DAC B only
        {2, 0x1FFFF, {0x31FFFF}, {0, "", 0}},
        {5, 0xFFFF0010, {0x380010}, {0, "", 0}}, // bits above 16 do not reach the word
        {7, 0, {}, {0, "", 0}},
        {7, 1, {0x620000}, {0, "", 0}},
        {9, 3, {0x680000}, {0, "", 0}},
        {10, 0x00FF, {0x4000FF}, {0, "", 0}},
        {0, 0x00A5A5A5, {0xA5A5A5}, {0, "", 0}}, // the raw word
        {1, 0x1234, {}, kNoCommand},
        {11, 0x1234, {}, kNoCommand},
        {0xFFFFFFFF, 0, {}, kNoCommand},
    };
    for (const Case& c : cases) {
        size_t before = board.chips.dac(0).words().size();
        tStatusLong status;
        dac0.write(c.index, c.value, status);
        EXPECT_EQ(outcomeOf(status), c.outcome) << c.index << " " << std::hex << c.value;
        std::vector<uint32_t> all = board.chips.dac(0).words();
        std::vector<uint32_t> received(all.begin() + static_cast<std::ptrdiff_t>(before),
                                       all.end());
        EXPECT_EQ(received, c.words) << c.index << " " << std::hex << c.value;
    }
    // The other DAC heard nothing.
    EXPECT_TRUE(board.chips.dac(1).words().empty());
}

TEST_F(Ad5686AccessorTest, WordBuilderAndErrors)
{
    tStatus ok;
    EXPECT_EQ(AD5686MemoryAccessor::makeCommandWord(0x13, 0x12, 0x12345, ok), 0x322345u);
    tStatus failed;
    failed.code = -52018;
    EXPECT_EQ(AD5686MemoryAccessor::makeCommandWord(3, 4, 0x8000, failed), 0u);
    dac0.write(4, 0x18000, failed);
    EXPECT_TRUE(board.chips.dac(0).words().empty());

    board.chips.bus().failTransfer(1);
    tStatusLong spi;
    dac0.write(4, 0x18000, spi);
    EXPECT_EQ(spi.code, -52018);
}

TEST_F(Ad5686AccessorTest, ForcedFlushOfTheMapReportsTheRegisterWithoutACommand)
{
    heronRegMaps::tAd5686RegMap map(&dac0);
    tStatus status;
    map.flushRegMap(true, status);
    EXPECT_EQ(status.code, -52003);
    // Every other register went out: the raw word, four values, and the power-down word (the
    // reset registers hold no request).
    EXPECT_EQ(board.chips.dac(0).words(),
              (std::vector<uint32_t>{0x000000, 0x110000, 0x120000, 0x140000, 0x180000, 0x400000}));
}

} // namespace
