// The nested register classes: what the driver's own code calls without a virtual call.
#include <gtest/gtest.h>

#include <vector>

#include "regMapTestSupport.h"

namespace regmapTest {
namespace {

TEST_F(RegMapTest, FieldWritersSetThenFlushAndChain)
{
    // Each writer sends the whole shadow, which starts at 0x01: mode 5 in bits 4 and up gives
    // 0x51, then clearing bit 0 gives 0x50.
    map.control.writeMode(5, status, false).writeEnable(false, status, false);
    const std::vector<RecordedAccess> expected = {{true, 32, 0x00, 0x51, false},
                                                  {true, 32, 0x00, 0x50, false}};
    EXPECT_EQ(hw.log, expected);
    map.control.writeMode(5, status, false);
    EXPECT_EQ(hw.log.size(), 2u) << "unchanged and clean: nothing written";
    map.control.writeMode(5, status, true);
    EXPECT_EQ(hw.log.size(), 3u) << "forced";
    EXPECT_EQ(status.code, 0);
}

TEST_F(RegMapTest, FieldReadersRefreshThenAnswerTheField)
{
    hw.registers[0x04] = 0xBEEF0001;
    // One read fills the whole shadow, so getCount finds bits 31..16 without an access; readCount
    // then makes the second one.
    EXPECT_TRUE(map.statusWord.readReady(status));
    EXPECT_EQ(map.statusWord.getCount(), 0xBEEFu);
    EXPECT_EQ(map.statusWord.readCount(status), 0xBEEFu);
    EXPECT_EQ(hw.log.size(), 2u);
    EXPECT_EQ(status.code, 0);
}

TEST_F(RegMapTest, NestedOperationsOutsideTheWindowOrWithAnError)
{
    hw.registers[0x04] = 1;
    nZQVELDS100::tStatus failed;
    failed.code = -7;
    // The register holds 1, but a status that already carries an error stops the read, so the
    // answer is the untouched shadow.
    EXPECT_FALSE(map.statusWord.readReady(failed)) << "the shadow, without a read";
    // With an error on entry even a forced write leaves the shadow alone, hence enable stays true.
    map.control.writeEnable(false, failed, true);
    EXPECT_TRUE(map.control.getEnable());
    EXPECT_TRUE(hw.log.empty());

    closeWindow();
    // Unlike the case above, the status is good on entry, so the field is set before the window
    // check refuses the access. The record stays dirty and the new mode is still pending.
    map.control.writeMode(2, status, false);
    EXPECT_EQ(status.code, kNotAccessible);
    EXPECT_EQ(map.control.getMode(), 2u);
    EXPECT_EQ(map.control.dirty, 1);
    // A fresh status is needed because the other one now holds an error, which would stop the read
    // before the window is looked at.
    nZQVELDS100::tStatus read;
    EXPECT_FALSE(map.statusWord.readReady(read));
    EXPECT_EQ(read.code, kNotAccessible);
    EXPECT_TRUE(hw.log.empty());
}

TEST_F(RegMapTest, FieldsOfA64BitRegisterAboveBit32)
{
    map.wide.writeNibble(0xA, status, false);
    // The second write still carries the nibble in bits 35..32 from the first, since both fields
    // share one shadow; the top field fills bits 63..40.
    map.wide.writeTop(0xFFFFFF, status, false);
    const std::vector<RecordedAccess> expected = {{true, 64, 0x18, 0xA00000000ull, false},
                                                  {true, 64, 0x18, 0xFFFFFF0A00000000ull, false}};
    EXPECT_EQ(hw.log, expected);
    hw.registers[0x18] = 0x123456789ABCDEF0ull;
    // 0x123456789ABCDEF0 splits into 0x123456 for bits 63..40, 0x8 for bits 35..32 and 0x9ABCDEF0
    // for the low half.
    EXPECT_EQ(map.wide.readTop(status), 0x123456u);
    EXPECT_EQ(map.wide.getNibble(), 0x8u);
    EXPECT_EQ(map.wide.getLow(), 0x9ABCDEF0u);
    hw.registers[0x20] = ~0ull;
    EXPECT_EQ(map.wideStatus.readValue(status), ~0ull);
}

TEST_F(RegMapTest, RecordsOfOneClassKeepTheirOwnAddressAndShadow)
{
    // The two records share a class but not their reset values. The writes below turn 0x80 into
    // 0x11 and then 0x8011 in one record and must leave the other at 0x7F.
    EXPECT_EQ(map.channelGain_0x38.getGain(), 0x7Fu);
    EXPECT_EQ(map.channelGain_0x3C.getGain(), 0x80u);
    map.channelGain_0x3C.writeGain(0x11, status, false);
    map.channelGain_0x3C.writeBit15(true, status, false);
    EXPECT_EQ(hw.writtenOffsets(), (std::vector<uint32_t>{0x3C, 0x3C}));
    EXPECT_EQ(hw.registers[0x3C], 0x8011u);
    EXPECT_EQ(map.channelGain_0x38.getGain(), 0x7Fu);
}

TEST_F(RegMapTest, TwoRecordsAtOneAddressKeepSeparateShadows)
{
    hw.registers[0x28] = 0x101;
    EXPECT_TRUE(map.reg0x28Indicator.readBit8(status));
    // The write is built from the control record's own shadow, so bit 8, just read into the
    // indicator record, does not appear in the value 0x1.
    map.reg0x28Control.writeBit0(true, status, false);
    EXPECT_EQ(hw.log.back(), (RecordedAccess{true, 32, 0x28, 0x1, false}));
    EXPECT_FALSE(map.reg0x28Control.getBit0()) << "self-clearing after the write";
    EXPECT_TRUE(map.reg0x28Indicator.getBit0()) << "the read record still has its last read";
    EXPECT_EQ(status.code, 0);
}

TEST_F(RegMapTest, FieldWithAValueTypeOfItsOwn)
{
    // The setter only changes the shadow; the pattern writer then flushes both fields in one
    // access, with 0xAA in bits 15..8 and go in bit 0. Afterwards go is cleared and the pattern
    // stays.
    map.strobe.setGo(true);
    map.strobe.writePattern(tPattern::kAlternate, status, false);
    EXPECT_EQ(hw.log.back(), (RecordedAccess{true, 32, 0x08, 0xAA01, false}));
    EXPECT_EQ(map.strobe.getPattern(), tPattern::kAlternate);
    EXPECT_FALSE(map.strobe.getGo()) << "self-clearing";
}

TEST_F(RegMapTest, WriteThroughWriterWritesEachValue)
{
    // The value is cut to the field's 18 bits, giving 0x3FFFF. The second, identical and unforced
    // call is written as well, unlike a shadowed record, which would skip it.
    map.coefficientData.writeCoefficient(0xFFFFFFFF, status, false);
    map.coefficientData.writeCoefficient(0xFFFFFFFF, status, false);
    const std::vector<RecordedAccess> expected = {{true, 64, 0x30, 0x3FFFF, false},
                                                  {true, 64, 0x30, 0x3FFFF, false}};
    EXPECT_EQ(hw.log, expected);
}

TEST_F(RegMapTest, RegisterFlushAndRefreshOfTheNestedClass)
{
    map.handshake.setStart(true);
    map.handshake.setCode(0x42);
    // No force is needed because the setters made the record dirty. Code 0x42 in bits 15..8 and
    // start in bit 0 make 0x4201.
    map.handshake.flush(status, false);
    EXPECT_EQ(hw.log.back(), (RecordedAccess{true, 32, 0x0C, 0x4201, false}));
    EXPECT_EQ(map.handshake.getCode(), 0x42u);
    EXPECT_FALSE(map.handshake.getStart());
    hw.registers[0x0C] = 0x10000;
    // A refresh replaces the entire shadow: 0x10000 sets done at bit 16 and wipes the code 0x42
    // kept from the flush.
    map.handshake.refresh(status);
    EXPECT_TRUE(map.handshake.getDone());
    EXPECT_EQ(map.handshake.getCode(), 0u);
    EXPECT_EQ(status.code, 0);
}

} // namespace
} // namespace regmapTest
