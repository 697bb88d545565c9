// The single-register operations of a generated map, through a recording accessor.
#include <gtest/gtest.h>

#include <string>

#include "regMapTestSupport.h"
#include "zqveld/quarks/memory.h"

namespace regmapTest {
namespace {

// The order is shared with kOperationNames and with the codes array of each acceptance case;
// kOperations is the count that sizes and bounds them.
enum Operation { kGet, kSet, kRead, kWrite, kFlush, kRefresh, kOperations };
const char* const kOperationNames[] = {"get", "set", "read", "write", "flush", "refresh"};

// One identifier with the code each operation must return for it. writeThrough matters only to the
// flush check, where an accepted call makes no access.
struct AcceptanceCase {
    uint32_t id;
    const char* what;
    int64_t codes[kOperations]; // get, set, read, write, flush, refresh
    bool writeThrough;
};

constexpr int64_t OK = 0;
constexpr int64_t NO = kInvalid;

// Bit 31 selects a whole register view, with bit 30 telling indicator from control. Without bit
// 31, bits 29..24 hold the field's first bit in reversed bit order: 0x08000000 has 001000 there,
// which reads backwards as 000100, so the field starts at bit 4. In the same way 0x30000000 means
// bit 3. Flush and refresh accept that identifier although no field starts there, because they act
// on the whole register.
const AcceptanceCase kAcceptance[] = {
    {0x80000000, "control view of a read-write register", {OK, OK, OK, OK, OK, OK}, false},
    {0xBF000000, "the same with bits 29..24 set", {OK, OK, OK, OK, OK, OK}, false},
    {0x08000000, "field of a read-write register", {OK, OK, OK, OK, OK, OK}, false},
    {0x30000000, "bit 3 of 0x00, where no field starts", {NO, NO, NO, NO, OK, OK}, false},
    {0xC0000000, "indicator view of a control-only register", {NO, NO, NO, NO, NO, NO}, false},
    {0xC0000004, "read-only register", {OK, NO, OK, NO, NO, OK}, false},
    {0x80000004, "control view of a read-only register", {NO, NO, NO, NO, NO, NO}, false},
    {0x40000004, "field of a read-only register", {OK, NO, OK, NO, NO, OK}, false},
    {0x00000004, "the same field without bit 30", {NO, NO, NO, NO, NO, NO}, false},
    {0x80000008, "write-only register", {OK, OK, NO, OK, OK, NO}, false},
    {0x20000008, "field of a write-only register", {OK, OK, NO, OK, OK, NO}, false},
    {0x8000000C, "control view of a two-view register", {OK, OK, OK, OK, OK, OK}, false},
    {0xC000000C, "indicator view of a two-view register", {OK, OK, OK, OK, OK, OK}, false},
    {0x0000000C, "control-only field of a two-view register", {OK, OK, NO, OK, OK, OK}, false},
    {0x0200000C, "field in both views", {OK, OK, OK, OK, OK, OK}, false},
    {0xC0000010, "indicator view without fields", {OK, OK, OK, OK, OK, OK}, false},
    {0x80000028, "write record at a shared address", {OK, OK, NO, OK, OK, NO}, false},
    {0x00000028, "field of the write record", {OK, OK, NO, OK, OK, NO}, false},
    {0xC0000028, "read record at the shared address", {OK, NO, OK, NO, NO, OK}, false},
    {0x44000028, "field of the read record", {OK, NO, OK, NO, NO, OK}, false},
    {0x80000030, "write-through register", {NO, NO, NO, OK, OK, NO}, true},
    {0x00000030, "field of the write-through register", {NO, NO, NO, OK, OK, NO}, true},
    {0x01000018, "field above bit 32 of a 64-bit register", {OK, OK, OK, OK, OK, OK}, false},
    {0x40000020, "64-bit field of a read-only register", {OK, NO, OK, NO, NO, OK}, false},
    {0x80000044, "an address the map does not list", {NO, NO, NO, NO, NO, NO}, false},
};

// Each operation on a fresh map: its code, its value for get and read, and its hardware accesses.
TEST_F(RegMapTest, EachOperationAcceptsExactlyItsIdentifiers)
{
    for (const auto& c : kAcceptance) {
        for (int op = 0; op < kOperations; ++op) {
            // A new map and accessor for each combination keep a dirty flag or a logged access of
            // one operation from affecting the next.
            RecordingAccessor fresh;
            tFixtureRegMap subject(&fresh);
            nZQVELDS100::tStatus local;
            // The filler makes it visible that a refused get or read stores 0 instead of leaving
            // the output alone.
            uint64_t value = 0xDEADBEEF;
            switch (op) {
            case kGet:
                subject.get(c.id, value, local, 0);
                break;
            case kSet:
                subject.set(c.id, 1, local, 0);
                break;
            case kRead:
                subject.read(c.id, value, local, 0);
                break;
            case kWrite:
                // Forced, because writing 1 may equal what the shadow already holds, and an
                // unforced write would then make no access. The flush below is forced for a
                // similar reason: a fresh record is clean.
                subject.write(c.id, 1, true, local, 0);
                break;
            case kFlush:
                subject.flush(c.id, true, local, 0);
                break;
            case kRefresh:
                subject.refresh(c.id, local, 0);
                break;
            }
            std::string where = std::string(kOperationNames[op]) + " of " + c.what;
            EXPECT_EQ(local.code, c.codes[op]) << where;
            // Forced writes and flushes, reads and refreshes each make one access when accepted;
            // a write-through register has nothing to flush.
            bool accesses =
                c.codes[op] == OK && op != kGet && op != kSet && !(op == kFlush && c.writeThrough);
            EXPECT_EQ(fresh.log.size(), accesses ? 1u : 0u) << where;
            if ((op == kGet || op == kRead) && c.codes[op] == NO) {
                EXPECT_EQ(value, 0u) << where << " answers 0";
            }
        }
    }
}

TEST_F(RegMapTest, SetCutsTheValueToItsFieldOrRegister)
{
    // The first rows start from the reset value 0x11. The 4-bit field covers bits 7..4, so 0x1F is
    // cut to 0xF and gives 0xF1, while 0x10 is cut to 0 and leaves 0x01. A boolean is not masked
    // like that: 2 becomes 1, where masking to one bit would give 0.
    const struct {
        uint32_t id;
        uint64_t value;
        uint64_t field;  // get of the same id afterwards
        uint32_t view;   // the register's view
        uint64_t shadow; // get of the register afterwards
    } cases[] = {
        {0x3E000000, 2, 1, 0x80000000, 0x80000011}, // boolean: any non-zero is 1
        {0x08000000, 0x10, 0, 0x80000000, 0x01},    // 4-bit field: 0x10 stores 0
        {0x08000000, 0x1F, 0xF, 0x80000000, 0xF1},
        {0x04000000, 0x3FFF, 0x1FFF, 0x80000000, 0x001FFF11},          // 13 bits
        {0x80000000, 0x123456789, 0x23456789, 0x80000000, 0x23456789}, // the register's 32 bits
        {0x00000018, 0x1FFFFFFFF, 0xFFFFFFFF, 0x80000018, 0xFFFFFFFF},
        {0x01000018, 0xFF, 0xF, 0x80000018, 0xF00000000},                     // bits 35..32
        {0x05000018, 0xFFFFFFFFFF, 0xFFFFFF, 0x80000018, 0xFFFFFF0000000000}, // up to bit 63
        {0x80000018, ~0ull, ~0ull, 0x80000018, ~0ull},
    };
    for (const auto& c : cases) {
        RecordingAccessor fresh;
        tFixtureRegMap subject(&fresh);
        nZQVELDS100::tStatus local;
        // The same status runs through the set and both gets. It is asserted in between because an
        // error would turn the gets into no-ops and leave their zeros to be compared.
        subject.set(c.id, c.value, local, 0);
        ASSERT_EQ(local.code, 0);
        uint64_t field = 0;
        uint64_t shadow = 0;
        subject.get(c.id, field, local, 0);
        subject.get(c.view, shadow, local, 0);
        EXPECT_EQ(field, c.field) << std::hex << "set of 0x" << c.id << " to 0x" << c.value;
        EXPECT_EQ(shadow, c.shadow) << std::hex << "set of 0x" << c.id << " to 0x" << c.value;
        EXPECT_TRUE(fresh.log.empty()) << "set touches no hardware";
    }
}

TEST_F(RegMapTest, DirtyOnlyOnAChangeAndWrittenWhenChangedDirtyOrForced)
{
    // The value is compared with the shadow, so storing what is already there does not mark the
    // record.
    map.set(0x00000000, 1, status, 0); // Enable is already 1 (reset 0x11)
    EXPECT_EQ(map.control.dirty, 0);
    map.write(0x00000000, 1, false, status, 0);
    EXPECT_TRUE(hw.log.empty()) << "an unchanged value is not written";
    map.write(0x00000000, 1, true, status, 0);
    EXPECT_EQ(hw.log.size(), 1u) << "force writes it";

    hw.log.clear();
    // Dirty means that a set changed the shadow, not that shadow and hardware differ. The register
    // goes 0x11, 0x31, 0x11 and stays dirty, so the unforced write below goes out although its
    // value matches the shadow.
    map.set(0x08000000, 3, status, 0);
    map.set(0x08000000, 1, status, 0); // back to the value the hardware has
    EXPECT_EQ(map.control.dirty, 1) << "an unchanged set leaves the flag as it was";
    map.write(0x08000000, 1, false, status, 0);
    ASSERT_EQ(hw.log.size(), 1u) << "a dirty record is written";
    // The access carries the whole register, 0x11, and not just the field's 1.
    EXPECT_EQ(hw.log[0], (RecordedAccess{true, 32, 0x00, 0x11, false}));
    EXPECT_EQ(map.control.dirty, 0);
    EXPECT_EQ(status.code, 0);
}

TEST_F(RegMapTest, SuccessfulFlushDropsSelfClearingBitsAndFailedOneKeepsThem)
{
    // The hardware receives all of 0x303; only afterwards does the shadow drop bits 0 and 1 and
    // keep 0x300.
    map.write(0x80000008, 0x303, false, status, 0);
    ASSERT_EQ(hw.log.size(), 1u);
    EXPECT_EQ(hw.log[0], (RecordedAccess{true, 32, 0x08, 0x303, false}));
    EXPECT_EQ(get(0x80000008), 0x300u) << "bits 0 and 1 clear themselves";
    EXPECT_EQ(map.strobe.dirty, 0);

    // If the bits were dropped on failure too, a later flush could not send the request again.
    hw.failAt(0x08, kHardware);
    map.write(0x80000008, 0x3, false, status, 0);
    EXPECT_EQ(status.code, kHardware);
    EXPECT_EQ(get(0x80000008), 0x3u) << "a failed write keeps the bits";
    EXPECT_EQ(map.strobe.dirty, 1);

    hw.clearFailures();
    hw.log.clear();
    // A second status is needed because the first now holds an error, which would make the flush
    // do nothing.
    nZQVELDS100::tStatus retry;
    // The identifier names a single field, yet the whole register is flushed, and both
    // self-clearing bits are gone from the shadow afterwards.
    map.flush(0x20000008, false, retry, 0);
    EXPECT_EQ(retry.code, 0);
    EXPECT_EQ(hw.writtenOffsets(), std::vector<uint32_t>{0x08}) << "still dirty, so written";
    EXPECT_EQ(get(0x80000008), 0u);
}

TEST_F(RegMapTest, RecordOutsideTheWindow)
{
    // From here on the record counts as not accessible. Each operation that is expected to fail
    // gets its own status, since an error left by one would silence the next.
    closeWindow();
    // A clean record without force: nothing to do, so no check either.
    map.flush(0x80000000, false, status, 0);
    EXPECT_EQ(status.code, 0);
    map.flush(0x80000000, true, status, 0);
    EXPECT_EQ(status.code, kNotAccessible);

    nZQVELDS100::tStatus write;
    map.write(0x08000000, 5, false, write, 0);
    EXPECT_EQ(write.code, kNotAccessible);
    // The shadow is updated before the access is attempted, so the change stays pending and the
    // record stays dirty.
    EXPECT_EQ(get(0x08000000), 5u) << "the new value stays in the shadow";
    EXPECT_EQ(map.control.dirty, 1);

    nZQVELDS100::tStatus read;
    uint64_t value = 0;
    map.read(0x08000000, value, read, 0);
    EXPECT_EQ(read.code, kNotAccessible);
    EXPECT_EQ(value, 5u) << "read answers the old shadow";

    nZQVELDS100::tStatus refresh;
    map.refresh(0xC0000004, refresh, 0);
    EXPECT_EQ(refresh.code, kNotAccessible);
    // The refusals come before the accessor is called, so not even a failed access is logged.
    EXPECT_TRUE(hw.log.empty());
}

TEST_F(RegMapTest, FailedReadAnswersTheOldShadowAndKeepsTheRecordAsItWas)
{
    // 7 goes into bits 7..4 of the reset value 0x11, which gives 0x71.
    map.set(0x08000000, 7, status, 0); // pending change: shadow 0x71
    hw.registers[0x00] = 0xABCD;
    hw.failAt(0x00, kHardware);
    uint64_t value = 0;
    map.read(0x80000000, value, status, 0);
    // The hardware's 0xABCD must not reach the shadow or the caller, and the pending change must
    // stay marked so that it can still be flushed.
    EXPECT_EQ(status.code, kHardware);
    EXPECT_EQ(value, 0x71u);
    EXPECT_EQ(map.control.dirty, 1);

    hw.clearFailures();
    nZQVELDS100::tStatus refresh;
    // This needs a status without an error. Unlike the failed read, a successful refresh
    // overwrites the shadow and clears dirty, so the 7 set above is lost without being written.
    map.refresh(0x08000000, refresh, 0); // by field: refreshes the register
    EXPECT_EQ(refresh.code, 0);
    EXPECT_EQ(get(0x80000000), 0xABCDu) << "refresh discards the pending change";
    EXPECT_EQ(map.control.dirty, 0);
}

TEST_F(RegMapTest, ControlOnlyFieldIsNotReadButItsRegisterIsRefreshed)
{
    // Bits 15..8 of 0x12301 are 0x23, which is what the field at bit 8 answers once the register
    // has been refreshed.
    hw.registers[0x0C] = 0x12301;
    uint64_t value = 0xDEADBEEF;
    map.read(0x0000000C, value, status, 0);
    EXPECT_EQ(status.code, kInvalid);
    EXPECT_EQ(value, 0u);
    // The read is refused from the identifier alone, before any access.
    EXPECT_TRUE(hw.log.empty());

    nZQVELDS100::tStatus refresh;
    map.refresh(0x0000000C, refresh, 0);
    EXPECT_EQ(refresh.code, 0);
    EXPECT_EQ(get(0xC000000C), 0x12301u) << "both views are one shadow";
    EXPECT_EQ(get(0x0400000C), 0x23u);
}

TEST_F(RegMapTest, WriteThroughRegisterWritesEveryValueAtOnce)
{
    // The three writes are unforced and the last two are equal, yet all three reach the hardware:
    // there is no comparison with an earlier value. The field write is cut from 0xFFFFFFFF to its
    // 18 bits, 0x3FFFF.
    map.write(0x80000030, ~0ull, false, status, 0);
    map.write(0x00000030, 0xFFFFFFFF, false, status, 0);
    map.write(0x00000030, 0xFFFFFFFF, false, status, 0);
    map.flush(0x80000030, true, status, 0);
    EXPECT_EQ(status.code, 0);
    const std::vector<RecordedAccess> expected = {
        {true, 64, 0x30, ~0ull, false},   // the register id: the whole value
        {true, 64, 0x30, 0x3FFFF, false}, // the field id: its 18 bits
        {true, 64, 0x30, 0x3FFFF, false}, // the same value again
    };
    EXPECT_EQ(hw.log, expected) << "and flush writes nothing";

    closeWindow();
    // Force does not get past the window check, so the log stays at three entries.
    map.write(0x00000030, 1, true, status, 0);
    EXPECT_EQ(status.code, kNotAccessible);
    EXPECT_EQ(hw.log.size(), 3u);
}

TEST_F(RegMapTest, RegisterFormatListsTheViewsFieldsInAscendingBitOrder)
{
    // Masks are given at their position in the register. In these rows the type number follows the
    // width: 0 for one bit, 1 for 4 or 8 bits, 3 for 18 to 32 bits and 4 for 64 bits.
    const struct {
        uint32_t id;
        std::vector<uint32_t> types;
        std::vector<uint64_t> masks;
    } cases[] = {
        {0x0200000C, {0, 1, 0}, {0x1, 0xFF00, 0x10000}}, // a field names its register's view
        {0xC000000C, {1, 0}, {0xFF00, 0x10000}},         // the indicator view lists fewer
        {0xC0000010, {}, {}},                            // a view without fields
        {0x80000008, {0, 0, 1}, {0x1, 0x2, 0xFF00}},
        {0x80000018, {3, 1, 3}, {0xFFFFFFFF, 0xF00000000, 0xFFFFFF0000000000}},
        {0xC0000020, {4}, {~0ull}},
        {0x00000030, {3}, {0x3FFFF}},
        {0x80000028, {0, 0}, {0x1, 0x100}},
        {0x44000028, {0, 0}, {0x1, 0x100}},
    };
    for (const auto& c : cases) {
        bex::FieldType types[4] = {};
        uint64_t masks[4] = {};
        // The count goes in as the capacity of the arrays and comes back as the number of fields.
        // Passing the exact number shows that no spare element is required, even for a view with 0
        // fields.
        uint32_t count = static_cast<uint32_t>(c.types.size()); // exactly enough
        nZQVELDS100::tStatus local;
        map.getRegisterFormat(c.id, count, types, masks, local);
        EXPECT_EQ(local.code, 0) << std::hex << c.id;
        // Asserted because the loop below indexes the arrays by the expected number.
        ASSERT_EQ(count, c.types.size()) << std::hex << c.id;
        for (size_t i = 0; i < c.types.size(); ++i) {
            EXPECT_EQ(types[i], c.types[i]) << std::hex << c.id << " field " << i;
            EXPECT_EQ(masks[i], c.masks[i]) << std::hex << c.id << " field " << i;
        }
    }
}

TEST_F(RegMapTest, RegisterFormatRefusesUnknownViewsAndShortArrays)
{
    bex::FieldType types[3] = {bex::FieldType(9), bex::FieldType(9), bex::FieldType(9)};
    uint64_t masks[3] = {7, 7, 7};
    // A short array is refused as a whole: no first two fields are stored, and the count keeps the
    // caller's 2 instead of reporting the 3 required.
    uint32_t count = 2; // the view has three fields
    map.getRegisterFormat(0x8000000C, count, types, masks, status);
    EXPECT_EQ(status.code, kBufferTooSmall);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(types[0], bex::FieldType(9));
    EXPECT_EQ(masks[0], 7u);

    // Here the count becomes 0, unlike in the short-array case. The list includes views the
    // register lacks, an unlisted address and a field identifier with the wrong view bit.
    const uint32_t unknown[] = {0x80000004, 0xC0000000, 0x80000044, 0x40000008};
    for (uint32_t id : unknown) {
        nZQVELDS100::tStatus local;
        uint32_t capacity = 3;
        map.getRegisterFormat(id, capacity, types, masks, local);
        EXPECT_EQ(local.code, kNotSupported) << std::hex << id;
        EXPECT_EQ(capacity, 0u) << std::hex << id;
    }
}

// An incoming error turns every operation into a no-op, outputs included.
TEST_F(RegMapTest, StatusHoldingAnErrorChangesNothing)
{
    // The register starts dirty with a value other than its reset value, so a write, flush or
    // refresh that slipped through would change something checked below.
    map.set(0x08000000, 3, status, 0); // shadow 0x31, dirty

    nZQVELDS100::tStatus failed;
    failed.code = -7;
    uint64_t value = 0x5A5A;
    uint32_t count = 9;
    bex::FieldType types[3] = {bex::FieldType(9), bex::FieldType(9), bex::FieldType(9)};
    uint64_t masks[3] = {7, 7, 7};
    map.get(0x80000000, value, failed, 0);
    // An unlisted address must not replace -7 either, so the incoming error is tested before the
    // identifier is judged.
    map.get(0x80000044, value, failed, 0);
    map.read(0x80000000, value, failed, 0);
    map.set(0x80000000, 0, failed, 0);
    map.write(0x80000000, 0, true, failed, 0);
    map.write(0x80000030, 0, true, failed, 0);
    map.flush(0x80000000, true, failed, 0);
    map.refresh(0x80000000, failed, 0);
    map.getRegisterFormat(0x80000000, count, types, masks, failed);
    map.getRegisterFormat(0x80000044, count, types, masks, failed);
    map.flushRegMap(true, failed);
    map.refreshRegMap(failed);
    map.control.writeMode(0, failed, true);
    // The field reader takes the status too but has no other way to answer, so it still returns
    // bits 7..4 of 0x31, which is 3.
    EXPECT_EQ(map.control.readMode(failed), 3u) << "a reader answers the shadow";

    EXPECT_EQ(failed.code, -7);
    EXPECT_EQ(value, 0x5A5Au);
    EXPECT_EQ(count, 9u);
    EXPECT_EQ(types[0], bex::FieldType(9));
    EXPECT_EQ(masks[0], 7u);
    EXPECT_EQ(get(0x80000000), 0x31u);
    EXPECT_EQ(map.control.dirty, 1);
    EXPECT_TRUE(hw.log.empty());
}

TEST_F(RegMapTest, WarningDoesNotStopAnOperationAndAnErrorReplacesIt)
{
    // A positive code is a warning. The successful write leaves it in place instead of resetting
    // it to 0.
    status.code = 240000;
    map.write(0x08000000, 2, false, status, 0);
    EXPECT_EQ(hw.writtenOffsets(), std::vector<uint32_t>{0x00});
    EXPECT_EQ(status.code, 240000);
    uint64_t value = 0;
    // The register is write-only, so the read is refused and its error takes the place of the
    // warning.
    map.read(0x80000008, value, status, 0);
    EXPECT_EQ(status.code, kInvalid);
}

TEST_F(RegMapTest, ConstructionTouchesNoHardwareAndStartsAtTheResetValues)
{
    EXPECT_TRUE(hw.log.empty());
    EXPECT_EQ(get(0x80000000), 0x11u);
    EXPECT_EQ(get(0x80000038), 0x7Fu);
    EXPECT_EQ(get(0x8000003C), 0x80u);
    EXPECT_EQ(map.control.address, 0x00u);
    EXPECT_EQ(map.channelGain_0x3C.address, 0x3Cu);
    EXPECT_EQ(map.control.accessible, 1);
    EXPECT_EQ(map.control.dirty, 0);
    // The record points into the map that contains it, so a bytewise copy of a map would have
    // records that still refer to the original's access data.
    EXPECT_EQ(map.control.parent, &map.access);
    EXPECT_EQ(map.access.accessor, &hw);
    EXPECT_EQ(map.access.base, 0u);
    // By default the window spans the 32-bit offset range from 0, which is why the record starts
    // out accessible.
    EXPECT_EQ(map.access.windowStart, 0u);
    EXPECT_EQ(map.access.windowSize, 0xFFFFFFFFu);
    EXPECT_STREQ(map.getVersion(), "1.0.0f18082112");
    EXPECT_STREQ(map.getOldestCompatibleVersion(), "1.0.0d15061915");
}

TEST_F(RegMapTest, ErrorsNameTheMapAsTheirSourceFile)
{
    // The long status has the component and file members that this test inspects. The file entry
    // is the map's name, not a path.
    nZQVELDS100::tStatusLong full;
    uint64_t value = 0;
    map.get(0x80000044, value, full, 0);
    EXPECT_EQ(full.code, kInvalid);
    EXPECT_STREQ(full.component, "zq7Z10k");
    EXPECT_STREQ(full.file, "FixtureRegMap");
}

TEST_F(RegMapTest, DeletingThroughTheInterfaceFreesTheMap)
{
    nZQVELDS100::tStatus local;
    // Deleting through the base pointer needs a virtual destructor there. A live count of exactly
    // 1 also shows that constructing the map allocates no further counted block.
    bex::DynamicAccessInterfaceBase<nZQVELDS100::tStatus>* heap =
        new (local, 1) tFixtureRegMap(&hw);
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(tokstub::allocationCounts().liveBlocks, 1u);
    delete heap;
    EXPECT_EQ(tokstub::allocationCounts().liveBlocks, 0u);
}

} // namespace
} // namespace regmapTest
