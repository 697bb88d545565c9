// The clock chip's map: 130 registers at chip address x 4, read back through chip select 1, with
// read-only identity registers, two registers with both views and two write-only fields.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "chipMapTest.h"
#include "chips/spiChips.h"
#include "heronRegMaps/chips/Lmk04828RegMap.h"

namespace chiptest {
namespace {

using heronRegMaps::tLmk04828RegMap;
namespace lmk = heronRegMaps::nLmk04828RegMap;

// Turns an address from the chip into the one used in identifiers and seen by the recorder: 0x100
// becomes 0x400.
constexpr uint32_t record(uint32_t chipAddress)
{
    return chipAddress * 4;
}

// Works on the recorder alone, so a register answers 0 to a read unless the test sets a value for
// it.
class Lmk04828MapTest : public ChipMapTest {
protected:
    RecordingChipAccessor chip;
    tLmk04828RegMap map{&chip};
};

// ---- Identifiers -------------------------------------------------------------------------------

enum Op { kGet, kSet, kRead, kWrite, kFlush, kRefresh, kOps };

// One identifier with the result expected from each operation. The columns follow the order of Op,
// whose values index them, so a new operation has to be inserted at the same place in both.
struct Acceptance {
    uint32_t id;
    const char* what;
    int64_t expected[kOps]; // get, set, read, write, flush, refresh
};

// Short name that keeps the columns of the table below aligned; 0 in a column means success.
constexpr int64_t I = kInvalid;

// Bit 31 selects the whole register, bit 30 the indicator view, and bits 29..24 hold a field's
// lowest bit in reversed bit order: 0x18 is 011000, backwards 000110, so bit 6. Read-only
// registers need bit 30 even for their fields. Write-only fields refuse read alone, since get is
// answered from the cache. Flush and refresh work on whole registers, so they accept an identifier
// whose bit starts no field.
const Acceptance kAcceptance[] = {
    {0x80000400, "control view of 0x100", {0, 0, 0, 0, 0, 0}},
    {0xBF000400, "control view of 0x100, bits 29..24 set", {0, 0, 0, 0, 0, 0}},
    {0xC0000400, "indicator view 0x100 has not", {I, I, I, I, I, I}},
    {0x00000400, "bits 4:0 of 0x100", {0, 0, 0, 0, 0, 0}},
    {0x20000400, "bit 1 of 0x100 starts no field", {I, I, I, I, 0, 0}},
    {0xC000000C, "indicator view of read-only 0x003", {0, I, 0, I, I, 0}},
    {0x8000000C, "control view read-only 0x003 has not", {I, I, I, I, I, I}},
    {0x4000000C, "bits 7:0 of read-only 0x003", {0, I, 0, I, I, 0}},
    {0x0000000C, "bits 7:0 of 0x003 without bit 30", {I, I, I, I, I, I}},
    {0x40000610, "bit 0 of read-only 0x184", {0, I, 0, I, I, 0}},
    {0x58000610, "bits 7:6 of read-only 0x184", {0, I, 0, I, I, 0}},
    {0x80000000, "control view of 0x000", {0, 0, 0, 0, 0, 0}},
    {0xC0000000, "indicator view of 0x000", {0, 0, 0, 0, 0, 0}},
    {0x08000000, "bit 4 of 0x000, in both views", {0, 0, 0, 0, 0, 0}},
    {0x38000000, "write-only bit 7 of 0x000", {0, 0, I, 0, 0, 0}},
    {0xC0000508, "indicator view of 0x142", {0, 0, 0, 0, 0, 0}},
    {0x00000508, "write-only bits 3:0 of 0x142", {0, 0, I, 0, 0, 0}},
    {0x2000060C, "bit 1 of 0x183", {0, 0, 0, 0, 0, 0}},
    {0x000005F0, "bits 31:0 of 0x17C", {0, 0, 0, 0, 0, 0}},
    {0x80000004, "0x001 is not a register", {I, I, I, I, I, I}},
    {0x80000620, "control view of 0x188, the last register", {0, 0, 0, 0, 0, 0}},
    {0x80000624, "0x189 is not a register", {I, I, I, I, I, I}},
    {0x80000FFC, "beyond the chip", {I, I, I, I, I, I}},
};

class Lmk04828Acceptance : public ChipMapTest, public ::testing::WithParamInterface<Acceptance> {};

// Runs the six operations on one identifier and compares the codes with the table row.
TEST_P(Lmk04828Acceptance, EachOperationTakesOnlyItsIdentifiers)
{
    const Acceptance& c = GetParam();
    for (int op = 0; op < kOps; ++op) {
        // A new recorder and map for each operation keep a value or dirty flag left by one from
        // affecting the next.
        RecordingChipAccessor chip;
        tLmk04828RegMap map(&chip);
        int64_t code = 0;
        uint64_t value = 0;
        switch (op) {
        case kGet: {
            Result got = get(map, c.id);
            code = got.code;
            value = got.value;
            break;
        }
        case kSet:
            code = set(map, c.id, 1);
            break;
        case kRead: {
            Result got = read(map, c.id);
            code = got.code;
            value = got.value;
            break;
        }
        case kWrite:
            // With force, an accepted write always reaches the accessor, and a refusal cannot be
            // mistaken for an unchanged value that needed no transfer.
            code = write(map, c.id, 1, true);
            break;
        case kFlush:
            code = flush(map, c.id, true);
            break;
        case kRefresh:
            code = refresh(map, c.id);
            break;
        }
        EXPECT_EQ(code, c.expected[op]) << c.what << ", operation " << op;
        // A refusal has to come before any transfer. For get and read it also has to deliver 0;
        // the other operations have no value to check.
        if (code != 0) {
            EXPECT_TRUE(chip.calls().empty()) << c.what << ", operation " << op;
            if (op == kGet || op == kRead) {
                EXPECT_EQ(value, 0u) << c.what << ", operation " << op;
            }
        }
    }
}

// The prefix and eight digits take 10 characters, so the buffer has room for them and the
// terminator.
std::string hexName(uint32_t id)
{
    char name[16];
    std::snprintf(name, sizeof(name), "Id%08X", id);
    return name;
}

void PrintTo(const Acceptance& c, std::ostream* out)
{
    *out << hexName(c.id) << " (" << c.what << ")";
}

// The name is built from the identifier alone, so an identifier may appear only once in the table.
std::string acceptanceName(const ::testing::TestParamInfo<Acceptance>& info)
{
    return hexName(info.param.id);
}

INSTANTIATE_TEST_SUITE_P(Identifiers, Lmk04828Acceptance, ::testing::ValuesIn(kAcceptance),
                         acceptanceName);

// ---- Formats -----------------------------------------------------------------------------------

struct FormatCase {
    uint32_t id;
    int64_t code;
    // Parallel to masks: entry i of both describes the same field, and their common length is the
    // expected field count.
    std::vector<uint32_t> types;
    std::vector<uint64_t> masks;
};

// Bit 30 chooses the view and the field bits are ignored, so 0x38000000 is answered like
// 0x80000000. A write-only field is missing from the indicator view: register 0x000 shows only
// 0x10 there, and 0x142, whose single field is write-only, gives success with no fields. That
// differs from a view the register does not have, which is kNotSupported.
const FormatCase kFormats[] = {
    {0x80000400, kOk, {1, 0, 0}, {0x1F, 0x20, 0x40}},
    {0x18000400, kOk, {1, 0, 0}, {0x1F, 0x20, 0x40}},
    {0xC0000000, kOk, {0}, {0x10}},
    {0x80000000, kOk, {0, 0}, {0x10, 0x80}},
    {0x38000000, kOk, {0, 0}, {0x10, 0x80}},
    {0xC0000508, kOk, {}, {}},
    {0x800005F0, kOk, {3}, {0xFFFFFFFF}},
    {0x40000610, kOk, {0, 0, 0, 0, 0, 1}, {0x1, 0x2, 0x8, 0x10, 0x20, 0xC0}},
    {0x8000000C, kNotSupported, {}, {}},
    {0x0000000C, kNotSupported, {}, {}},
    {0xC0000400, kNotSupported, {}, {}},
    {0xC0000008, kNotSupported, {}, {}},
};

// Uses the plain base fixture and builds the map in the test, since the parameter is a format row.
class Lmk04828Format : public ChipMapTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(Lmk04828Format, AnswersTheViewsFieldsInBitOrder)
{
    const FormatCase& c = GetParam();
    RecordingChipAccessor chip;
    tLmk04828RegMap map(&chip);
    Format format = registerFormat(map, c.id);
    EXPECT_EQ(format.code, c.code);
    EXPECT_EQ(format.count, c.types.size());
    EXPECT_EQ(format.types, c.types);
    EXPECT_EQ(format.masks, c.masks);
}

void PrintTo(const FormatCase& c, std::ostream* out)
{
    *out << hexName(c.id) << ": code " << c.code << ", " << c.types.size() << " fields";
}

std::string formatName(const ::testing::TestParamInfo<FormatCase>& info)
{
    return hexName(info.param.id);
}

INSTANTIATE_TEST_SUITE_P(Views, Lmk04828Format, ::testing::ValuesIn(kFormats), formatName);

// Register 0x100 has three fields. With room for two the call fails and count stays 2, so the
// required size cannot be learned from it; a capacity equal to the field count is enough.
TEST_F(Lmk04828MapTest, FormatCapacityBelowFieldCountIsRefused)
{
    Format small = registerFormat(map, 0x80000400, 2);
    EXPECT_EQ(small.code, kBufferTooSmall);
    EXPECT_EQ(small.count, 2u);
    Format exact = registerFormat(map, 0x80000400, 3);
    EXPECT_EQ(exact.code, kOk);
    EXPECT_EQ(exact.count, 3u);
}

// ---- Reset values ------------------------------------------------------------------------------

TEST_F(Lmk04828MapTest, OutputPairsStartAtTheirResetValues)
{
    // One row per output pair and one column per register in it. Pairs 2 to 5 share their values;
    // the others differ in the first column, the seventh or the last.
    const uint32_t resets[7][8] = {
        {0x02, 0x55, 0x55, 0x00, 0x00, 0x00, 0x79, 0x00},
        {0x04, 0x55, 0x55, 0x00, 0x00, 0x00, 0x79, 0x00},
        {0x08, 0x55, 0x55, 0x00, 0x00, 0x00, 0x71, 0x01},
        {0x08, 0x55, 0x55, 0x00, 0x00, 0x00, 0x71, 0x01},
        {0x08, 0x55, 0x55, 0x00, 0x00, 0x00, 0x71, 0x01},
        {0x08, 0x55, 0x55, 0x00, 0x00, 0x00, 0x71, 0x01},
        {0x02, 0x55, 0x55, 0x00, 0x00, 0x00, 0x79, 0x00},
    };
    for (uint32_t k = 0; k < 7; ++k) {
        for (uint32_t j = 0; j < 8; ++j) {
            // Pairs lie eight chip addresses apart: row 3, column 6 is 0x100 + 24 + 6 = 0x11E,
            // with the reset value 0x71.
            uint32_t address = 0x100 + 8 * k + j;
            EXPECT_EQ(get(map, 0x80000000 | record(address)).value, resets[k][j])
                << std::hex << address;
        }
    }
}

TEST_F(Lmk04828MapTest, OtherRegistersStartAtTheirResetValues)
{
    // Identifiers with 0xC0 are read-only registers, which have no control view. The low part is
    // four times the chip address: 0x5F0 is 0x17C.
    struct Reset {
        uint32_t id;
        uint32_t value;
    };
    const Reset resets[] = {
        {0xC000000C, 0x06}, {0xC0000010, 0xD0}, {0xC0000014, 0x5B}, {0xC0000018, 0x20},
        {0xC0000030, 0x51}, {0xC0000034, 0x04}, {0x800004E0, 0x04}, {0x800004E8, 0x0C},
        {0x800004F4, 0x08}, {0x800004F8, 0x03}, {0x80000500, 0x07}, {0x8000050C, 0x91},
        {0x80000518, 0x18}, {0x8000051C, 0x3A}, {0x80000524, 0x42}, {0x8000052C, 0x16},
        {0x8000053C, 0x7F}, {0x80000540, 0x03}, {0x80000550, 0x78}, {0x80000558, 0x96},
        {0x8000056C, 0x94}, {0x80000570, 0x20}, {0x8000057C, 0x0E}, {0x80000588, 0x41},
        {0x80000594, 0x0C}, {0x800005A0, 0x0C}, {0x800005A4, 0x59}, {0x800005A8, 0x20},
        {0x800005B8, 0x0E}, {0x800005C4, 0x0A}, {0x800005F0, 0x15}, {0x800005F4, 0x33},
        {0xC0000610, 0x80}, {0x80000000, 0x00}, {0x80000620, 0x00},
    };
    for (const Reset& reset : resets) {
        EXPECT_EQ(get(map, reset.id).value, reset.value) << std::hex << reset.id;
    }
    // The values came from the map's construction alone, not from the chip.
    EXPECT_TRUE(chip.calls().empty());
}

// ---- Sweeps ------------------------------------------------------------------------------------

// The writable registers: every one but 0x003 to 0x006, 0x00C, 0x00D and 0x184.
std::vector<uint32_t> writableChipAddresses()
{
    // Built in ascending order, because the sweep test compares position by position: 2 addresses,
    // then 111 from 0x100 to 0x16E, then 10 more give 123. Together with the seven read-only
    // registers that makes 130.
    std::vector<uint32_t> addresses = {0x000, 0x002};
    for (uint32_t a = 0x100; a <= 0x16E; ++a) {
        addresses.push_back(a);
    }
    for (uint32_t a : {0x171, 0x172, 0x173, 0x174, 0x17C, 0x17D, 0x182, 0x183, 0x185, 0x188}) {
        addresses.push_back(a);
    }
    return addresses;
}

// A fresh map counts as clean even though its values were never sent, so bringing the chip to the
// map's values takes markDirtyRegMap first.
TEST_F(Lmk04828MapTest, MarkedDirtyFlushWritesTheWritableRegistersInAscendingOrder)
{
    EXPECT_EQ(flushRegMap(map), kOk);
    EXPECT_TRUE(chip.calls().empty()) << "a clean map writes nothing";
    map.markDirtyRegMap();
    EXPECT_EQ(flushRegMap(map), kOk);
    std::vector<uint32_t> expected = writableChipAddresses();
    ASSERT_EQ(expected.size(), 123u);
    ASSERT_EQ(chip.calls().size(), 123u);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_FALSE(chip.calls()[i].read);
        EXPECT_EQ(chip.calls()[i].address, record(expected[i])) << i;
    }
    // A few of the values, as the register table gives them.
    auto valueAt = [&](uint32_t chipAddress) {
        // Searches the recorded calls for the address. If it was not written, the result is
        // 0xFFFFFFFF, which matches none of the expected values and so fails the comparison.
        for (const ChipCall& call : chip.calls()) {
            if (call.address == record(chipAddress)) {
                return call.value;
            }
        }
        return 0xFFFFFFFFu;
    };
    EXPECT_EQ(valueAt(0x116), 0x71u);
    EXPECT_EQ(valueAt(0x117), 0x01u);
    EXPECT_EQ(valueAt(0x147), 0x3Au);
    EXPECT_EQ(valueAt(0x17D), 0x33u);
    // Successful writes have cleared the flags, so a second sweep must stay silent.
    chip.clear();
    EXPECT_EQ(flushRegMap(map), kOk);
    EXPECT_TRUE(chip.calls().empty());
}

// The sweep runs on after a failure, so 123 writes are attempted. The first error replaces the
// warning and is kept when 0x150 fails later with another code.
TEST_F(Lmk04828MapTest, FailingRegistersKeepTheFirstErrorAndTheirDirtyFlags)
{
    map.markDirtyRegMap();
    chip.failAddress(record(0x101), kBusFault);
    chip.failAddress(record(0x150), kUnrecognised);
    nZQVELDS100::tStatus status;
    status.code = 5; // a warning does not stop the sweep
    map.flushRegMap(false, status);
    EXPECT_EQ(status.code, kBusFault);
    EXPECT_EQ(chip.calls().size(), 123u);
    size_t failed = 0;
    for (const ChipCall& call : chip.calls()) {
        // Adds 1 for a call with a non-zero code and 0 otherwise.
        failed += call.code != 0;
    }
    EXPECT_EQ(failed, 2u);
    chip.clearFaults();
    chip.clear();
    EXPECT_EQ(flushRegMap(map), kOk);
    // Only the two failed registers are still dirty, and their retry carries the unchanged copies.
    EXPECT_EQ(chip.calls(), (std::vector<ChipCall>{writeCall(record(0x101), 0x55),
                                                   writeCall(record(0x150), 0x03)}));
}

// Read-only registers take part here, hence 130 calls against the 123 of a flush. The failure at
// 0x004 does not end the sweep, although its error is returned.
TEST_F(Lmk04828MapTest, RefreshSweepReadsEveryRegisterInAscendingOrder)
{
    chip.failAddress(record(0x004));
    chip.setReadValue(record(0x003), 0x99);
    EXPECT_EQ(refreshRegMap(map), kBusFault);
    ASSERT_EQ(chip.calls().size(), 130u);
    uint32_t previous = 0;
    for (size_t i = 0; i < chip.calls().size(); ++i) {
        EXPECT_TRUE(chip.calls()[i].read);
        if (i > 0) {
            // Strictly greater, so this also rules out a register being read twice.
            EXPECT_GT(chip.calls()[i].address, previous);
        }
        previous = chip.calls()[i].address;
    }
    EXPECT_EQ(get(map, 0xC000000C).value, 0x99u);
    EXPECT_EQ(get(map, 0xC0000010).value, 0xD0u) << "the failed read keeps the old copy";
    EXPECT_EQ(get(map, 0x80000400).value, 0u) << "the chip's answer replaced the reset value";
}

// ---- Single registers --------------------------------------------------------------------------

TEST_F(Lmk04828MapTest, FieldSetsTakeTheFieldsWidth)
{
    // 0x28 names the one-bit field at bit 5: any non-zero value counts as 1, so the reset value
    // 0x02 becomes 0x22.
    EXPECT_EQ(set(map, 0x28000400, 2), kOk);
    EXPECT_EQ(get(map, 0x80000400).value, 0x22u);
    // The field is five bits wide, so 0x21 is cut to 0x01. The 0x21 read back from the register is
    // that 0x01 plus bit 5, which the previous step set and this one must leave alone.
    EXPECT_EQ(set(map, 0x00000400, 0x21), kOk);
    EXPECT_EQ(get(map, 0x80000400).value, 0x21u);
    EXPECT_EQ(get(map, 0x00000400).value, 1u);
    // A whole-register set is cut to 32 bits but not to the seven bits that have fields.
    EXPECT_EQ(set(map, 0x80000400, 0x1234567890), kOk);
    EXPECT_EQ(get(map, 0x80000400).value, 0x34567890u);
}

// 0x02 is already the reset value, so neither the set nor the write makes the record dirty, and
// only force causes a transfer.
TEST_F(Lmk04828MapTest, UnchangedSetLeavesTheRecordClean)
{
    EXPECT_EQ(set(map, 0x00000400, 0x02), kOk);
    EXPECT_EQ(write(map, 0x00000400, 0x02), kOk);
    EXPECT_TRUE(chip.calls().empty());
    EXPECT_EQ(write(map, 0x00000400, 0x02, true), kOk);
    EXPECT_EQ(chip.calls(), std::vector<ChipCall>{writeCall(record(0x100), 0x02)});
}

// Bit 4 is set and flushed first, to show that sending bit 7 keeps its neighbour: 0x90 goes out
// and 0x10 stays cached. If bit 7 stayed in the copy, each later write of this register would
// repeat the reset.
TEST_F(Lmk04828MapTest, ResetBitGoesOutOnceAndIsNeverReadBack)
{
    ASSERT_EQ(set(map, 0x08000000, 1), kOk);
    ASSERT_EQ(flush(map, 0x80000000), kOk);
    chip.clear();
    EXPECT_EQ(write(map, 0x38000000, 1), kOk);
    EXPECT_EQ(chip.calls(), std::vector<ChipCall>{writeCall(record(0x000), 0x90)});
    EXPECT_EQ(get(map, 0x80000000).value, 0x10u);
    EXPECT_EQ(get(map, 0x38000000).value, 0u);
    EXPECT_EQ(read(map, 0x38000000).code, kInvalid);
    // The indicator identifier names the same record.
    EXPECT_EQ(write(map, 0xC0000000, 0x80), kOk);
    EXPECT_EQ(chip.calls().back(), writeCall(record(0x000), 0x80));
    EXPECT_EQ(get(map, 0xC0000000).value, 0u);
}

// The count returns to 0 in the cache after sending. The second 5 is therefore a change again and
// goes out without force; otherwise the same step could not be requested twice in a row.
TEST_F(Lmk04828MapTest, DelayStepCountIsSentEveryTime)
{
    EXPECT_EQ(write(map, 0x00000508, 5), kOk);
    EXPECT_EQ(get(map, 0x80000508).value, 0u);
    EXPECT_EQ(write(map, 0x00000508, 5), kOk);
    EXPECT_EQ(chip.calls(), (std::vector<ChipCall>{writeCall(record(0x142), 0x05),
                                                   writeCall(record(0x142), 0x05)}));
    EXPECT_EQ(read(map, 0x00000508).code, kInvalid);
}

// 0x1FF needs nine bits, so it would show a field cut to a single byte.
TEST_F(Lmk04828MapTest, ThirtyTwoBitFieldPassesTheWholeValue)
{
    EXPECT_EQ(set(map, 0x000005F0, 0x1FF), kOk);
    EXPECT_EQ(get(map, 0x800005F0).value, 0x1FFu);
    EXPECT_EQ(flush(map, 0x000005F0), kOk);
    EXPECT_EQ(chip.calls(), std::vector<ChipCall>{writeCall(record(0x17C), 0x1FF)});
}

// Force does not override the read-only rule. A refresh works through the indicator identifier,
// and the field is then read with bit 30 set and bit 31 clear.
TEST_F(Lmk04828MapTest, ReadOnlyRegisterIsRefreshedButNeverFlushed)
{
    EXPECT_EQ(flush(map, 0xC000000C, true), kInvalid);
    EXPECT_TRUE(chip.calls().empty());
    chip.setReadValue(record(0x003), 0x07);
    EXPECT_EQ(refresh(map, 0xC000000C), kOk);
    EXPECT_EQ(chip.calls(), std::vector<ChipCall>{readCall(record(0x003), 0x07)});
    EXPECT_EQ(get(map, 0x4000000C).value, 0x07u);
}

// Bit 4 of 0x000 and bit 6 of 0x100 serve only to find their registers: the whole word is written
// or read.
TEST_F(Lmk04828MapTest, FlushAndRefreshOfAFieldActOnItsRegister)
{
    EXPECT_EQ(flush(map, 0x08000000, true), kOk);
    EXPECT_EQ(refresh(map, 0x18000400), kOk);
    EXPECT_EQ(chip.calls(),
              (std::vector<ChipCall>{writeCall(record(0x000), 0x00), readCall(record(0x100), 0)}));
}

// The chip's 0x06 is binary 110, so bit 1 reads as 1. Reading one field replaces the whole copy,
// and the 0x01 set before it is lost without being sent; a pending change has to be flushed before
// a read.
TEST_F(Lmk04828MapTest, ReadOfAFieldRefreshesItsRegister)
{
    chip.setReadValue(record(0x183), 0x06);
    ASSERT_EQ(set(map, 0x80000000 | record(0x183), 0x01), kOk);
    Result got = read(map, 0x2000060C);
    EXPECT_EQ(got.code, kOk);
    EXPECT_EQ(got.value, 1u);
    EXPECT_EQ(chip.calls(), std::vector<ChipCall>{readCall(record(0x183), 0x06)});
    EXPECT_EQ(get(map, 0x8000060C).value, 0x06u);
    // The pending change was replaced by the chip's value: the record is clean.
    EXPECT_EQ(flushRegMap(map), kOk);
    EXPECT_EQ(chip.calls().size(), 1u);
}

// A failed read leaves both the copy and its dirty flag alone, so the pending 0x1B still goes out
// with the next unforced sweep.
TEST_F(Lmk04828MapTest, FailedReadReturnsTheOldCopyWithTheError)
{
    ASSERT_EQ(set(map, 0x80000400, 0x1B), kOk);
    chip.failAll();
    Result got = read(map, 0x80000400);
    EXPECT_EQ(got.code, kBusFault);
    EXPECT_EQ(got.value, 0x1Bu);
    chip.clearFaults();
    chip.clear();
    EXPECT_EQ(flushRegMap(map), kOk);
    EXPECT_EQ(chip.calls(), std::vector<ChipCall>{writeCall(record(0x100), 0x1B)});
}

// get does not touch the chip, so 0xD0 is only the map's built-in value and proves nothing about
// the chip; read is needed for that.
TEST_F(Lmk04828MapTest, IdentityIsAnsweredFromTheCacheUntilRead)
{
    Result cached = get(map, 0xC0000010);
    EXPECT_EQ(cached.value, 0xD0u);
    EXPECT_TRUE(chip.calls().empty());
    chip.setReadValue(record(0x004), 0x42);
    EXPECT_EQ(read(map, 0xC0000010).value, 0x42u);
    EXPECT_EQ(chip.calls().size(), 1u);
}

// ---- Nested register classes -------------------------------------------------------------------

TEST_F(Lmk04828MapTest, OutputPairWritersChainAndReachTheirOwnRecord)
{
    nZQVELDS100::tStatus status;
    // Each writer sends at once, so the chain gives two writes of the same register: the divider
    // replaces the reset value 0x04 with 0x10, and the drive level then adds 0x40.
    map.clkOutControl0_0x420.writeDClkoutDivider(0x10, status, false)
        .writeOutputDriveLevel(true, status, false);
    map.clkOutControl6_0x47C.writeDCLKoutOutputFormat(lmk::kMainClkOutOutputFormat5, status, false);
    map.clkOutControl2_0x42C.writeDClkoutMUX(lmk::kMuxType2, status, false);
    // Only bits 2:1 change, taking the reset value 0x79 to 0x7F.
    map.clkOutControl5_0x4D8.writeSDCLKoutDisableMode(lmk::kDisableMode3, status, false);
    EXPECT_EQ(status.code, kOk);
    // Records are named by record address: pair 1's 0x108 is 0x420, pair 3's 0x11F is 0x47C,
    // pair 1's 0x10B is 0x42C, pair 6's 0x136 is 0x4D8.
    EXPECT_EQ(chip.calls(),
              (std::vector<ChipCall>{writeCall(record(0x108), 0x10), writeCall(record(0x108), 0x50),
                                     writeCall(record(0x11F), 0x05), writeCall(record(0x10B), 0x02),
                                     writeCall(record(0x136), 0x7F)}));
}

TEST_F(Lmk04828MapTest, NestedWritersFlushWithTheGivenForce)
{
    nZQVELDS100::tStatus status;
    // The reset value 0x55 becomes 0x56. The repeat on the next line changes nothing and sends
    // nothing, whereas the high count of 0x102 is already 5 and goes out only because force is
    // true.
    map.clkOutControl1_0x404.writeDigitalDelayLowCount(6, status, false);
    map.clkOutControl1_0x404.writeDigitalDelayLowCount(6, status, false);
    map.clkOutControl1_0x408.writeDigitalDelayHighCount(5, status, true);
    EXPECT_EQ(status.code, kOk);
    EXPECT_EQ(chip.calls(), (std::vector<ChipCall>{writeCall(record(0x101), 0x56),
                                                   writeCall(record(0x102), 0x55)}));
}

// ---- Through the simulated chip -----------------------------------------------------------------

TEST_F(ChipMapTest, Lmk04828MapOverTheSimulatedChip)
{
    // Uses the plain fixture, since this map needs an accessor on the simulated bus. The address
    // shift of 2 undoes the factor of four: record 0x60C arrives at the chip as 0x183.
    sim::ModuleChips chips(sim::AdcType::Adc08D500);
    RecordingChipAccessor chip(chips.bus(), sim::ModuleChips::kClockChipSelect, 2);
    tLmk04828RegMap map(&chip);
    chips.clockChip().setStatus(0x183, 0x02);
    Result got = read(map, 0x2000060C);
    EXPECT_EQ(got.code, kOk);
    EXPECT_EQ(got.value, 1u);
    auto log = chips.bus().log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].chipSelect, 1u);
    EXPECT_TRUE(log[0].read);
    EXPECT_EQ(log[0].address, 0x183u);

    // Soft reset, then the whole image: the chip ends up holding the map's copies.
    EXPECT_EQ(write(map, 0x38000000, 1), kOk);
    // The reset also clears the status value 0x02 set above.
    EXPECT_EQ(chips.clockChip().softResets(), 1u);
    EXPECT_EQ(chips.clockChip().value(0x183), 0x00u);
    ASSERT_EQ(set(map, 0x00000400, 0x1A), kOk);
    // The reset bit has already left the cache, so the sweep sends 0x00 to register 0x000. If it
    // were still there, the sweep would reset the chip a second time.
    map.markDirtyRegMap();
    EXPECT_EQ(flushRegMap(map), kOk);
    EXPECT_EQ(chips.clockChip().value(0x100), 0x1Au);
    EXPECT_EQ(chips.clockChip().value(0x17C), 0x15u);
    EXPECT_EQ(chips.clockChip().ignoredWrites(), 0u);
    // Reads the chip back over the map's copies, so the two values below now come from the
    // simulated chip and not from the earlier sets.
    EXPECT_EQ(refreshRegMap(map), kOk);
    EXPECT_EQ(get(map, 0xC0000010).value, 0xD0u);
    EXPECT_EQ(get(map, 0x80000400).value, 0x1Au);
}

} // namespace
} // namespace chiptest
