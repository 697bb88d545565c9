// The register port's own map over the simulated block: the views' formats, the control
// register's two views and its self-clearing reset bit, what read refuses, and the shadows a
// refresh leaves.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "portFixture.h"
#include "zqregport/RegisterPortRegMap.h"

namespace {

using nZQVELDS100::tStatus;

// Drives the register map directly, without issuing port instructions, and compares its shadows
// with the accesses that reach the block. A set changes only a record's shadow and marks it dirty,
// a flush writes it out, a get answers from the shadow, and a read goes to the hardware unless the
// view forbids it. Views of one register share a single record, so a change made through one is
// visible through another.
class PortMapTest : public PortTest {
protected:
    zqregport_regmap::tRegisterPortRegMap map{&accessor};
};

TEST_F(PortMapTest, FormatsListTheViewsFieldsAndRefuseASmallCapacity)
{
    bex::FieldType types[4] = {bex::kFieldTypeU64, bex::kFieldTypeU64, bex::kFieldTypeU64,
                               bex::kFieldTypeU64};
    uint64_t masks[4] = {7, 7, 7, 7};
    // The view has two fields, so a capacity of one is too small. The sentinel 7 in masks shows
    // that a refusal leaves the arrays alone.
    uint32_t count = 1;
    tStatus small;
    map.getRegisterFormat(0x80000010, count, types, masks, small);
    EXPECT_EQ(small.code, -52019);
    EXPECT_EQ(count, 1u) << "count and arrays stay";
    EXPECT_EQ(masks[0], 7u);

    struct Case {
        uint32_t id;
        std::vector<bex::FieldType> types;
        std::vector<uint64_t> masks;
    };
    // The low part of an id is the register offset and the top bits pick the view: 0x80000028 and
    // 0xC0000028 both lead to register 0x28, but list two fields and one.
    const Case cases[] = {
        {0x80000010, {bex::kFieldTypeU8, bex::kFieldTypeU16}, {0xFF0, 0xFFFF000}},
        {0x80000028, {bex::kFieldTypeBool, bex::kFieldTypeBool}, {0x1, 0x2}},
        {0xC0000028, {bex::kFieldTypeBool}, {0x2}},
        {0x20000028, {bex::kFieldTypeBool, bex::kFieldTypeBool}, {0x1, 0x2}}, // its control view
    };
    for (const Case& c : cases) {
        // The count is capacity on entry and number of fields on return, so it must be restored
        // before each call.
        count = 4;
        tStatus status;
        map.getRegisterFormat(c.id, count, types, masks, status);
        EXPECT_EQ(status.code, 0) << std::hex << c.id;
        // Stops here on a mismatch, because the loop below indexes the expected vectors by count.
        ASSERT_EQ(count, c.types.size()) << std::hex << c.id;
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(types[i], c.types[i]) << std::hex << c.id << " field " << i;
            EXPECT_EQ(masks[i], c.masks[i]) << std::hex << c.id << " field " << i;
        }
    }
    count = 4;
    tStatus none;
    map.getRegisterFormat(0xC0000010, count, types, masks, none);
    EXPECT_EQ(none.code, -52002) << "word 0 has no indicator view";
    EXPECT_EQ(count, 0u);
}

TEST_F(PortMapTest, BothViewsOfTheControlRegisterSetAndFlushItsOneRecord)
{
    for (uint32_t view : {0x80000028u, 0xC0000028u}) {
        // Each pass must see its own single write, not the one from the previous view.
        bar.clearAccessLog();
        tStatus status;
        map.set(view, 0x1, status, 0);
        EXPECT_EQ(map.control.dirty, 1u) << std::hex << view;
        map.flush(view, false, status, 0);
        EXPECT_EQ(status.code, 0) << std::hex << view;
        EXPECT_EQ(writes(), (std::vector<PortAccess>{{true, 0x28, 0x1}})) << std::hex << view;
        EXPECT_EQ(map.control.shadow & 1u, 0u) << "the reset bit clears itself";
        EXPECT_EQ(map.control.dirty, 0u) << std::hex << view;
        uint64_t value = 5;
        // Flipping bit 30 turns 0x80000028 into 0xC0000028 and back, so each pass reads through
        // the view it did not set. The starting 5 proves that value was overwritten.
        map.get(view ^ 0x40000000u, value, status, 0);
        EXPECT_EQ(value, 0u) << "the other view reads the same record";
    }
}

TEST_F(PortMapTest, TheResetBitCannotBeReadButTheBusyBitCan)
{
    uint64_t value = 5;
    tStatus resetBit;
    // The refusal comes before any bus access and still sets value to zero.
    map.read(0x00000028, value, resetBit, 0);
    EXPECT_EQ(resetBit.code, -52005);
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(accesses().empty());
    tStatus busyBit;
    map.read(0x20000028, value, busyBit, 0);
    EXPECT_EQ(busyBit.code, 0);
    EXPECT_EQ(accesses(), (std::vector<PortAccess>{{false, 0x28, 0}}));
}

TEST_F(PortMapTest, ARefreshLeavesTheFreeSlotCountInItsShadow)
{
    block().setCapacity(3);
    port(); // its construction resets the block, which then has its slots free
    tStatus status;
    uint64_t value = 5;
    // A get does not touch the hardware, so the shadow still holds zero although the block already
    // has three free slots.
    map.get(0x40000030, value, status, 0);
    EXPECT_EQ(value, 0u) << "nothing read yet";
    map.refreshRegMap(status);
    EXPECT_EQ(status.code, 0);
    std::vector<uint32_t> read;
    for (const PortAccess& access : accesses()) {
        read.push_back(access.reg);
    }
    // The refresh runs in ascending offset order and leaves out 0x10 to 0x1C, the instruction
    // words.
    EXPECT_EQ(read, (std::vector<uint32_t>{0x00, 0x04, 0x08, 0x0C, 0x20, 0x24, 0x28, 0x2C, 0x30}));
    map.get(0x40000030, value, status, 0);
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(map.freeSlots.dirty, 0u);
}

} // namespace
