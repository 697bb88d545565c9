// The board FPGA, flash-controller, front-end CPLD and auxiliary-interface maps over the
// simulated BAR 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "boardMaps.h"

namespace {

using nZQVELDS100::tStatus;

// What one map must do in a full sweep, so that a single loop can test all four maps through their
// common base class.
struct MapCase {
    const char* name;
    bex::DynamicAccessInterfaceBase<tStatus>* map;
    // Subtracted from the BAR offsets in the log, which leaves offsets that can be compared with
    // the two lists below.
    uint64_t block;
    // Compared element by element, so the sequence counts as well as the set. It is not ascending:
    // the first map writes 0x50, 0x9C and then 0x74. Do not sort it.
    std::vector<uint32_t> flushOrder;
    // Lists the readable records. An offset found only in flushOrder, such as 0x74 of the first
    // map, is write-only.
    std::vector<uint32_t> refreshOrder;
    const char* version;
    const char* oldest;
};

// Adds the table of expected sweeps to the shared fixture. The tests below call the maps directly,
// without the dispatcher, and compare three things: the shadow a get returns, the accesses in the
// BAR log, and the state of the simulated board.
class BoardMapTest : public BoardMapsTest {
protected:
    // Builds a new table on each call. Its pointers lead to this fixture's maps. The last two
    // entries share a window, so their accesses cannot be told apart by block, and the log has to
    // be cleared between maps.
    std::vector<MapCase> maps()
    {
        return {
            {"HeronRegMap",
             &heron,
             kFpgaBlock,
             {0x50, 0x9C, 0x74, 0x78, 0x38, 0x40, 0x4C, 0xC0, 0xCC, 0x0C, 0xA0, 0xA4, 0xA8, 0xAC,
              0x80, 0x84},
             {0x54, 0x58, 0x9C, 0x70, 0x78, 0x7C, 0x30, 0x34, 0x40, 0x44, 0x48, 0xC4, 0xC8, 0xCC,
              0x00, 0x04, 0x08, 0x0C, 0xE0, 0xE4, 0xE8, 0xD0, 0xD4, 0xD8, 0xF0, 0xF4, 0xF8, 0xA0,
              0xA4, 0xA8, 0xAC, 0xB0, 0xB4, 0x80, 0x84, 0x88, 0x8C, 0x90, 0x94, 0x98},
             "1.0.0f18082112",
             "1.0.0d15051113"},
            {"S25FlashRegMap",
             &flash,
             kFlashBlock,
             {0x00, 0x04, 0x10},
             {0x00, 0x04, 0x08, 0x0C, 0x10},
             "1.0.0f18082112",
             "1.0.0d15061915"},
            {"HeronAfeCpldRegMap",
             &cpld,
             kCpldWindow,
             {0x100, 0x108, 0x204, 0x208, 0x20C, 0x300, 0x304, 0x400, 0x404, 0x408,
              0x40C, 0x410, 0x414, 0x418, 0x500, 0x504, 0x084, 0x088, 0x08C, 0x02C},
             {0x100, 0x104, 0x108, 0x200, 0x204, 0x208, 0x20C, 0x300, 0x304,
              0x400, 0x404, 0x408, 0x40C, 0x410, 0x414, 0x418, 0x500, 0x504,
              0x508, 0x50C, 0x080, 0x088, 0x090, 0x020, 0x024, 0x028, 0x02C},
             "3.0.0f18071018",
             "1.0.0d15051110"},
            {"AuxInterfaceRegMap",
             &aux,
             kCpldWindow,
             {0x0C, 0x10},
             {0x00, 0x04, 0x08, 0x0C, 0x10},
             "3.0.0f18071018",
             "1.0.0d15051110"},
        };
    }
};

// Runs each map through the same stages: clean flush, dirty flush, forced flush, refresh, and a
// flush after a refresh. Each stage depends on the dirty state left by the one before, so their
// order matters.
TEST_F(BoardMapTest, SweepsFollowTheDeclaredOrders)
{
    for (const MapCase& c : maps()) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.map->getVersion(), c.version);
        EXPECT_STREQ(c.map->getOldestCompatibleVersion(), c.oldest);

        tStatus status;
        // A new map has its reset values in the shadow but counts as clean. The log is empty here
        // because SetUp, or the end of the previous round, cleared it.
        c.map->flushRegMap(false, status);
        EXPECT_TRUE(bar.accessLog().empty()) << "clean records are not written";

        c.map->markDirtyRegMap();
        c.map->flushRegMap(false, status);
        EXPECT_EQ(accessed(true, c.block), c.flushOrder);
        EXPECT_TRUE(accessed(false, c.block).empty());
        bar.clearAccessLog();

        // The flush before has cleaned the records, so these writes come from the force flag
        // alone.
        c.map->flushRegMap(true, status);
        EXPECT_EQ(accessed(true, c.block), c.flushOrder) << "forced";
        bar.clearAccessLog();

        c.map->refreshRegMap(status);
        EXPECT_EQ(accessed(false, c.block), c.refreshOrder);
        EXPECT_TRUE(accessed(true, c.block).empty());
        bar.clearAccessLog();

        // markDirtyRegMap marks read-only records too; a refresh sweep cleans them again, so a
        // flush then writes nothing.
        c.map->markDirtyRegMap();
        c.map->refreshRegMap(status);
        bar.clearAccessLog();
        c.map->flushRegMap(false, status);
        // Works out what may still be dirty: the offsets of flushOrder that no refresh reads, kept
        // in flush order. For the CPLD map these are 0x084 and 0x08C; for the flash map there are
        // none.
        std::vector<uint32_t> writeOnly;
        for (uint32_t offset : c.flushOrder) {
            bool readable = false;
            for (uint32_t read : c.refreshOrder) {
                readable = readable || read == offset;
            }
            // The auxiliary map has two records at 0x10. The refresh cleans the read record, and
            // the write record stays dirty although its offset appears in refreshOrder.
            if (!readable || (c.map == &aux && offset == 0x10)) {
                writeOnly.push_back(offset);
            }
        }
        EXPECT_EQ(accessed(true, c.block), writeOnly) << "only write-only records stay dirty";
        bar.clearAccessLog();
        // A sweep passes over records that lack the direction without reporting an error, unlike a
        // single refresh or flush of such a record.
        EXPECT_EQ(status.code, 0);
    }
}

// Reads both whole registers and single fields from the simulated board, and so checks the shift
// and width of a field as well as its address.
TEST_F(BoardMapTest, IdentityReadsThroughTheMaps)
{
    tStatus status;
    struct Case {
        bex::DynamicAccessInterfaceBase<tStatus>* map;
        uint32_t id;
        uint64_t value;
    };
    // Fields come back shifted down to bit 0. From 0x18082112, id 0x46000004 takes the top byte,
    // 0x18; from 0x18071018, id 0x42000024 takes bits 16 to 23, 0x07.
    const Case cases[] = {
        {&heron, 0x40000000, 0xAFFEC7ED}, {&heron, 0xC0000004, 0x18082112},
        {&heron, 0x46000004, 0x18},                                   // revision year
        {&heron, 0xC0000008, 0x15051113}, {&heron, 0x06000078, 0xEA}, // PXI trigger block present
        {&cpld, 0x40000020, 0xF0015AFE},  {&cpld, 0xC0000024, 0x18071018},
        {&cpld, 0x42000024, 0x07},                                // revision month
        {&cpld, 0xC0000028, 0x15051110},  {&cpld, 0x4000050C, 1}, // front end ready
    };
    for (const Case& c : cases) {
        uint64_t value = 0;
        c.map->read(c.id, value, status, 0);
        EXPECT_EQ(value, c.value) << std::hex << c.id;
    }
    EXPECT_EQ(status.code, 0);
}

TEST_F(BoardMapTest, BoardControlResetValueAndOverloadClearStrobe)
{
    tStatus status;
    uint64_t value = 0;
    // No access has taken place yet, so this 1 comes from the map's own reset value. The register
    // is write-only and a refresh could not fetch it.
    heron.get(0x80000074, value, status, 0);
    EXPECT_EQ(value, 1u);
    heron.get(0x00000074, value, status, 0);
    EXPECT_EQ(value, 1u);

    board.fpga.setChannelOverload(0, true);
    board.fpga.setChannelOverload(1, true);
    heron.write(0x04000074, 1, false, status, 0);
    ASSERT_EQ(status.code, 0);
    // Gets stay in the shadow and the overloads are set directly in the simulation, so the write
    // is the only entry in the log.
    ASSERT_EQ(bar.accessLog().size(), 1u);
    EXPECT_EQ(bar.accessLog()[0].offset, kFpgaBlock + 0x74);
    EXPECT_EQ(bar.accessLog()[0].value, 0x101u);
    heron.get(0x04000074, value, status, 0);
    EXPECT_EQ(value, 0u) << "the strobe drops from the shadow";
    // This read goes to the module, and so shows that the strobe had its effect there and not only
    // in the shadow.
    heron.read(0x44000070, value, status, 0);
    EXPECT_EQ(value, 0u) << "the module cleared the overloads";

    // refresh of the write-only register is refused without a read.
    bar.clearAccessLog();
    tStatus refresh;
    heron.refresh(0x80000074, refresh, 0);
    EXPECT_EQ(refresh.code, -52005);
    EXPECT_TRUE(bar.accessLog().empty());
}

TEST_F(BoardMapTest, ShutdownStatusStrobesAndViews)
{
    board.fpga.setShutdownCauses(0x1);
    tStatus status;
    // The two sets collect in the shadow and one flush sends them together, as bits 28 and 29:
    // 0x30000000.
    heron.set(0x0E0000A0, 1, status, 0);
    heron.set(0x2E0000A0, 1, status, 0);
    heron.flush(0x800000A0, false, status, 0);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(bar.accessLog().back().value, 0x30000000u);
    uint64_t value = 0xFF;
    heron.get(0x800000A0, value, status, 0);
    EXPECT_EQ(value, 0u) << "bits 28 and 29 clear themselves in the shadow";

    tStatus controlOnly;
    value = 0xFF;
    // The field exists only for control, so the read is refused. The value is set to 0 on refusal;
    // starting from 0xFF makes that visible.
    heron.read(0x0E0000A0, value, controlOnly, 0);
    EXPECT_EQ(controlOnly.code, -52005);
    EXPECT_EQ(value, 0u);
    // Another field of the same register is readable. Whether a read is allowed depends on the
    // field and not just on the register.
    heron.read(0x000000A0, value, status, 0);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(value, 1u) << "the over-temperature cause, read from the module";

    uint32_t count = 8;
    bex::FieldType types[8];
    uint64_t masks[8];
    // The two views of 0xA0 list different fields: two here and four in the control view. The
    // count is set back to 8 before the second call because the first overwrote it.
    heron.getRegisterFormat(0xC00000A0, count, types, masks, status);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(masks[0], 0x1u);
    EXPECT_EQ(masks[1], 0x2u);
    count = 8;
    heron.getRegisterFormat(0x800000A0, count, types, masks, status);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(status.code, 0);
}

TEST_F(BoardMapTest, ArbiterAndReadOnlyAndWideFieldsOfTheBoardMap)
{
    tStatus status;
    uint64_t value = 5;
    tStatus unlisted;
    // A get can be refused too. The 5 in value must become 0, so that no old value passes for a
    // result.
    heron.get(0x80000060, value, unlisted, 0);
    EXPECT_EQ(unlisted.code, -52005);
    EXPECT_EQ(value, 0u);
    tStatus controlOnly;
    heron.read(0x0000009C, value, controlOnly, 0);
    EXPECT_EQ(controlOnly.code, -52005);
    EXPECT_TRUE(bar.accessLog().empty());
    // The same id that read refused is accepted by refresh, which loads the whole register into
    // the shadow and returns no field value.
    heron.refresh(0x0000009C, status, 0);
    EXPECT_EQ(accessed(false, kFpgaBlock), std::vector<uint32_t>{0x9C});

    uint32_t count = 5;
    // A view without fields is a success with count 0, and null arrays are accepted for it. A view
    // that does not exist gives -52002 instead, as the format test below shows.
    heron.getRegisterFormat(0xC000009C, count, nullptr, nullptr, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(count, 0u);

    bex::FieldType types[4];
    uint64_t masks[4];
    count = 4;
    heron.getRegisterFormat(0xC0000078, count, types, masks, status);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(types[0], bex::kFieldTypeU8);
    EXPECT_EQ(masks[0], 0xFF000000u);

    tStatus readOnly;
    heron.refresh(0xC0000070, status, 0);
    uint64_t before = 0;
    heron.get(0xC0000070, before, status, 0);
    // A refused set must leave the shadow as it was, hence the comparison with the value taken
    // before it.
    heron.set(0xC0000070, 0xFFFFFFFF, readOnly, 0);
    EXPECT_EQ(readOnly.code, -52005);
    heron.get(0xC0000070, value, status, 0);
    EXPECT_EQ(value, before);

    board.fpga.registers().setValue(0xE0, 0x01001238);
    heron.refresh(0xC00000E0, status, 0);
    heron.get(0x700000E0, value, status, 0);
    // The field is 12 bits wide and starts at bit 3: 0x1238 shifted right by 3 gives 0x247.
    EXPECT_EQ(value, (0x1238u >> 3) & 0xFFF);
    heron.get(0x460000E0, value, status, 0);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(status.code, 0);
}

TEST_F(BoardMapTest, FlashControlStatusCommandAndViews)
{
    tStatus status;
    // The word holds the count 4 in its upper half, the go bit 0x100 and the command code 4. After
    // the write only go drops from the shadow, which leaves 0x00040004.
    flash.write(0x80000010, 0x00040104, false, status, 0);
    ASSERT_EQ(status.code, 0);
    ASSERT_EQ(accessed(true, kFlashBlock), std::vector<uint32_t>{0x10});
    EXPECT_EQ(bar.accessLog().back().value, 0x00040104u);
    uint64_t value = 0;
    flash.get(0x80000010, value, status, 0);
    EXPECT_EQ(value, 0x00040004u);
    ASSERT_EQ(board.flash.commands().size(), 1u);
    EXPECT_EQ(board.flash.commands()[0].code, 4u);
    EXPECT_EQ(board.flash.commands()[0].count, 4u);

    flash.set(0xC0000010, 0x12, status, 0);
    EXPECT_EQ(status.code, 0) << "both views of 0x10 are writable";
    tStatus readOnly;
    flash.set(0xC0000008, 1, readOnly, 0);
    EXPECT_EQ(readOnly.code, -52005);

    // The low half reads back as 0xABCD and bit 16 as a field of its own with the value 1.
    board.flash.registers().setValue(0x0C, 0x0001ABCD);
    flash.refresh(0xC000000C, status, 0);
    flash.get(0x4000000C, value, status, 0);
    EXPECT_EQ(value, 0xABCDu);
    flash.get(0x4200000C, value, status, 0);
    EXPECT_EQ(value, 1u);

    bar.clearAccessLog();
    tStatus go;
    // Reading the go field is refused without touching the bus, while a refresh with the same id
    // reads all of register 0x10.
    flash.read(0x04000010, value, go, 0);
    EXPECT_EQ(go.code, -52005);
    EXPECT_TRUE(bar.accessLog().empty());
    flash.refresh(0x04000010, status, 0);
    EXPECT_EQ(accessed(false, kFlashBlock), std::vector<uint32_t>{0x10});
    EXPECT_EQ(status.code, 0);
}

TEST_F(BoardMapTest, RegisterFormatsOfTheFlashAndCpldViews)
{
    struct Case {
        bex::DynamicAccessInterfaceBase<tStatus>* map;
        uint32_t view;
        std::vector<uint64_t> masks;
        std::vector<bex::FieldType> types;
    };
    // Masks are expected in ascending bit order. The two views of flash register 0x10 differ by
    // the go bit 0x100, which appears only in the control view.
    const Case cases[] = {
        {&flash,
         0x80000010,
         {0xFF, 0x100, 0x1000, 0xFFFF0000},
         {bex::kFieldTypeU8, bex::kFieldTypeBool, bex::kFieldTypeBool, bex::kFieldTypeU16}},
        {&flash,
         0xC0000010,
         {0xFF, 0x1000, 0xFFFF0000},
         {bex::kFieldTypeU8, bex::kFieldTypeBool, bex::kFieldTypeU16}},
        {&flash, 0xC000000C, {0xFFFF, 0x10000}, {bex::kFieldTypeU16, bex::kFieldTypeBool}},
        {&flash, 0x80000000, {0xFFFFFFFF}, {bex::kFieldTypeU32}},
        {&cpld,
         0xC000020C,
         {0x1000, 0x10000, 0x0F000000, 0xF0000000},
         {bex::kFieldTypeBool, bex::kFieldTypeBool, bex::kFieldTypeU8, bex::kFieldTypeU8}},
        {&cpld, 0xC0000300, {0x1}, {bex::kFieldTypeBool}},
        {&cpld,
         0xC000040C,
         {0x1, 0x2, 0x4, 0x8, 0x10},
         std::vector<bex::FieldType>(5, bex::kFieldTypeBool)},
        {&cpld, 0x80000088, {0x1FFFF}, {bex::kFieldTypeU32}},
        {&aux,
         0x80000010,
         {0x1, 0x2, 0x10, 0x100, 0x1000},
         std::vector<bex::FieldType>(5, bex::kFieldTypeBool)},
        {&aux, 0xC0000010, {0x1, 0x100}, {bex::kFieldTypeBool, bex::kFieldTypeBool}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.view);
        bex::FieldType types[8];
        uint64_t masks[8];
        // Gives the room in the arrays on input. Eight is enough for the longest format here,
        // which has five fields, and the result then limits the comparison to the filled entries.
        uint32_t count = 8;
        tStatus status;
        c.map->getRegisterFormat(c.view, count, types, masks, status);
        ASSERT_EQ(status.code, 0);
        EXPECT_EQ(std::vector<uint64_t>(masks, masks + count), c.masks);
        EXPECT_EQ(std::vector<bex::FieldType>(types, types + count), c.types);
    }
    // These views do not exist, even where the opposite view of the same register does: 0x80000000
    // of the flash map has a format above, 0xC0000000 has none. The count must drop from 8 to 0.
    for (auto [map, view] :
         {std::pair<bex::DynamicAccessInterfaceBase<tStatus>*, uint32_t>{&flash, 0x80000008},
          {&flash, 0xC0000000},
          {&aux, 0x80000000},
          {&aux, 0xC000000C},
          {&cpld, 0x80000200},
          {&heron, 0x80000070},
          {&heron, 0xC0000074}}) {
        uint32_t count = 8;
        tStatus status;
        map->getRegisterFormat(view, count, nullptr, nullptr, status);
        EXPECT_EQ(status.code, -52002) << std::hex << view;
        EXPECT_EQ(count, 0u);
    }
}

// Covers the three ways in which a CPLD shadow can differ from what was set: reset values, bits
// that clear themselves after a write, and values cut to the field width.
TEST_F(BoardMapTest, CpldResetValueSpiStrobesAndFieldWidths)
{
    tStatus status;
    uint64_t value = 0;
    cpld.get(0x80000408, value, status, 0);
    EXPECT_EQ(value, 1u);
    cpld.get(0x00000408, value, status, 0);
    EXPECT_EQ(value, 1u);

    // 0x1111 sets four single bits. All four are written, then three drop from the shadow and the
    // field 0x0C00020C keeps its 1.
    cpld.set(0x8000020C, 0x1111, status, 0);
    cpld.flush(0x8000020C, false, status, 0);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(bar.accessLog().back().value, 0x1111u);
    for (auto [id, expected] : {std::pair<uint32_t, uint64_t>{0x0000020C, 0},
                                {0x0800020C, 0},
                                {0x0400020C, 0},
                                {0x0C00020C, 1}}) {
        cpld.get(id, value, status, 0);
        EXPECT_EQ(value, expected) << std::hex << id;
    }

    bar.clearAccessLog();
    tStatus go;
    cpld.read(0x0000020C, value, go, 0);
    EXPECT_EQ(go.code, -52005);
    EXPECT_TRUE(bar.accessLog().empty());
    // The ready field shares register 0x20C with the refused go field, and its read causes exactly
    // one access.
    cpld.read(0x0200020C, value, status, 0);
    EXPECT_EQ(value, 1u) << "the SPI master is ready";
    EXPECT_EQ(accessed(false, kCpldWindow), std::vector<uint32_t>{0x20C});

    bar.clearAccessLog();
    cpld.set(0x80000084, 0x71F, status, 0);
    cpld.flush(0x80000084, false, status, 0);
    EXPECT_EQ(accessed(true, kCpldWindow), std::vector<uint32_t>{0x84});
    cpld.get(0x80000084, value, status, 0);
    // Each bit of 0x71F clears itself once written, so the whole shadow returns to 0.
    EXPECT_EQ(value, 0u);
    tStatus writeOnly;
    cpld.refresh(0x80000084, writeOnly, 0);
    EXPECT_EQ(writeOnly.code, -52005);

    // Eighteen one bits go into a field of seventeen. The extra bit is cut off without an error.
    cpld.set(0x00000088, 0x3FFFF, status, 0);
    cpld.get(0x80000088, value, status, 0);
    EXPECT_EQ(value, 0x1FFFFu);
    EXPECT_EQ(status.code, 0);
}

// The map has two records at offset 0x10, one for writing and one for reading. Each has its own
// shadow, so neither a write nor a refresh may disturb the other.
TEST_F(BoardMapTest, AuxiliaryWriteAndReadRecordsShareAnAddressNotAShadow)
{
    tStatus status;
    board.cpld.registers().setReadSide(0x10, 0x101);
    aux.refresh(0xC0000010, status, 0);
    ASSERT_EQ(accessed(false, kCpldWindow), std::vector<uint32_t>{0x10});
    bar.clearAccessLog();

    aux.write(0x00000010, 1, false, status, 0);
    ASSERT_EQ(status.code, 0);
    ASSERT_EQ(accessed(true, kCpldWindow), std::vector<uint32_t>{0x10});
    // The write sends 0x1, not 0x101: what the refresh loaded into the read record does not get
    // into the written word.
    EXPECT_EQ(bar.accessLog().back().value, 0x1u);
    EXPECT_EQ(aux.reg0x10Control.shadow, 0u) << "bits 0 and 1 clear themselves";
    uint64_t value = 0;
    aux.get(0x40000010, value, status, 0);
    EXPECT_EQ(value, 1u) << "the read record keeps its last refreshed bit 0";
    aux.get(0x44000010, value, status, 0);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(board.cpld.auxStrobes(), 1u);

    // Two strobes in a row both write: the shadow dropped the strobe after the first.
    aux.write(0x00000010, 1, false, status, 0);
    EXPECT_EQ(board.cpld.auxStrobes(), 2u);

    // Set without a flush, so the write record holds 0x10 and is dirty. The refresh below must
    // bring the read record to 0 and leave this change waiting.
    aux.set(0x08000010, 1, status, 0); // pending change of the write record
    board.cpld.registers().setReadSide(0x10, 0x0);
    aux.refresh(0xC0000010, status, 0);
    EXPECT_EQ(aux.reg0x10Control.shadow, 0x10u);
    EXPECT_EQ(aux.reg0x10Control.dirty, 1u);
    EXPECT_EQ(aux.reg0x10Indicator.shadow, 0u);

    tStatus readWrite;
    value = 0xFF;
    aux.read(0x00000010, value, readWrite, 0);
    EXPECT_EQ(readWrite.code, -52005);
    EXPECT_EQ(value, 0u);
    tStatus setRead;
    aux.set(0x40000010, 1, setRead, 0);
    EXPECT_EQ(setRead.code, -52005);
    tStatus flushRead;
    // The force flag overrides a clean record but not a missing direction, so the read record is
    // still refused.
    aux.flush(0xC0000010, true, flushRead, 0);
    EXPECT_EQ(flushRead.code, -52005);
    tStatus refreshWrite;
    aux.refresh(0x80000010, refreshWrite, 0);
    EXPECT_EQ(refreshWrite.code, -52005);
    EXPECT_EQ(status.code, 0);
}

TEST_F(BoardMapTest, AuxiliaryStatusFields)
{
    // The upper half is one field, 0xBEEF. In the lower half only bit 13 is set, which 0x6C000000
    // returns as 1, while 0x5C000000 picks out a clear bit.
    board.cpld.registers().setValue(0x00, 0xBEEF2000);
    tStatus status;
    aux.refresh(0xC0000000, status, 0);
    uint64_t value = 0;
    aux.get(0x42000000, value, status, 0);
    EXPECT_EQ(value, 0xBEEFu);
    aux.get(0x6C000000, value, status, 0);
    EXPECT_EQ(value, 1u);
    aux.get(0x5C000000, value, status, 0);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(status.code, 0);
}

} // namespace
