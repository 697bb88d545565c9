#include <gtest/gtest.h>

#include "heronRegMaps/mechanism/dynamicAccessInterface.h"
#include "heronRegMaps/mechanism/regMapId.h"

namespace {

TEST(RegMapIdTest, LowestBitIsStoredWithItsSixBitsReversed)
{
    const struct {
        uint32_t position;
        uint32_t reversed;
    } cases[] = {{0, 0x00},  {1, 0x20},  {4, 0x08},  {8, 0x04},  {16, 0x02},
                 {20, 0x0A}, {24, 0x06}, {28, 0x0E}, {32, 0x01}, {63, 0x3F}};
    for (const auto& c : cases) {
        EXPECT_EQ(bex::reverseSixBits(c.position), c.reversed) << "bit " << c.position;
    }
}

TEST(RegMapIdTest, IdentifiersOfRegistersAndFields)
{
    EXPECT_EQ(bex::controlViewId(0x78), 0x80000078u);
    EXPECT_EQ(bex::indicatorViewId(0x78), 0xC0000078u);
    // Bits 31..24 of the writable 0x78, bits 15..0 of the read-only 0x0C.
    EXPECT_EQ(bex::fieldId(0x78, 24, true), 0x06000078u);
    EXPECT_EQ(bex::fieldId(0x0C, 0, false), 0x4000000Cu);
    // Chip registers stored at four times their number: bit 5 of 0x100, bit 1 of 0x183, bits 0
    // and 7..6 of the read-only 0x184.
    EXPECT_EQ(bex::fieldId(0x400, 5, true), 0x28000400u);
    EXPECT_EQ(bex::fieldId(0x60C, 1, true), 0x2000060Cu);
    EXPECT_EQ(bex::fieldId(0x610, 0, false), 0x40000610u);
    EXPECT_EQ(bex::fieldId(0x610, 6, false), 0x58000610u);
}

TEST(RegMapIdTest, KeysForExactAndRegisterLookups)
{
    const struct {
        uint32_t id;
        uint32_t exact;
        uint32_t registerKey;
    } cases[] = {
        {0x80000078, 0x80000078, 0x80000078},
        {0xBF000078, 0x80000078, 0x80000078}, // bits 29..24 of a register id are ignored
        {0xC0000078, 0xC0000078, 0xC0000078},
        {0xFF000078, 0xC0000078, 0xC0000078},
        {0x06000078, 0x06000078, 0x80000078}, // a field names the control view...
        {0x4000000C, 0x4000000C, 0xC000000C}, // ...or, with bit 30, the indicator view
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bex::exactKey(c.id), c.exact) << std::hex << c.id;
        EXPECT_EQ(bex::registerKey(c.id), c.registerKey) << std::hex << c.id;
    }
}

TEST(RegMapIdTest, FieldTypeFollowsTheWidth)
{
    const struct {
        uint32_t width;
        bex::FieldType type;
    } cases[] = {{1, bex::FieldType(0)},  {2, bex::FieldType(1)},  {8, bex::FieldType(1)},
                 {9, bex::FieldType(2)},  {16, bex::FieldType(2)}, {17, bex::FieldType(3)},
                 {32, bex::FieldType(3)}, {33, bex::FieldType(4)}, {64, bex::FieldType(4)}};
    for (const auto& c : cases) {
        EXPECT_EQ(bex::fieldTypeForWidth(c.width), c.type) << c.width << " bits";
    }
}

} // namespace
