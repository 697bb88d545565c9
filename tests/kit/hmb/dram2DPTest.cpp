// The host-memory-buffer block's register map: no shadows, every access at once, three arrays of
// 32 elements selected by the index, over a recording register file.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "atomickfpddk/kernel/hmb/Dram2DP.h"
#include "fixture.h"
#include "recordingAccessor.h"

namespace {

using regmapTest::RecordedAccess;
using regmapTest::RecordingAccessor;

constexpr int64_t kInvalid = -52005;
constexpr int64_t kNotPresent = -52006;
constexpr int64_t kNotSupported = -52002;
constexpr int64_t kBufferTooSmall = -52019;

class Dram2DPTest : public TokTest {
protected:
    RecordingAccessor hw;
    nDram2DP::tDram2DP map{&hw};
};

TEST_F(Dram2DPTest, ReadsGoToTheBlockAtOnceAndCutFields)
{
    hw.registers = {{0x00, 0xDEBBB0FF}, {0x14, 0x44},        {0x18, 0x00170C05}, {0x1C, 0xF1234567},
                    {0x08, 0xABCD0012}, {0x134, 0x11112222}, {0x2F8, 0x5},       {0x100, 0x1000}};
    struct Case {
        uint32_t id;
        uint32_t index;
        uint32_t offset;
        uint64_t expected;
    };
    const Case cases[] = {
        {0xC0000000, 0, 0x00, 0xDEBBB0FF},  // identity register
        {0x40000000, 0, 0x00, 0xDEBBB0FF},  // identity field
        {0x80000104, 3, 0x134, 0x11112222}, // element 3 of the high address halves
        {0xBF000104, 3, 0x134, 0x11112222}, // bits 29..24 of a register identifier are ignored
        {0x80000100, 0, 0x100, 0x1000},
        {0x00000108, 31, 0x2F8, 0x5},      // last attribute element through its field
        {0x40000018, 0, 0x18, 0x5},        // log2 of the entry count, bits 3..0
        {0x44000018, 0, 0x18, 12},         // log2 of the largest shared buffer, bits 12..8
        {0x42000018, 0, 0x18, 0x17},       // log2 of the largest exclusive buffer, bits 20..16
        {0x4000001C, 0, 0x1C, 0x01234567}, // register page offset, bits 27..0
        {0x00000008, 0, 0x08, 0x0012},     // entry count, bits 15..0
        {0x80000014, 0, 0x14, 0x44},       // both views of the control register read it whole
        {0xC0000014, 0, 0x14, 0x44},
        {0x50000014, 0, 0x14, 1}, // read view, bit 2
        {0x58000014, 0, 0x14, 1}, // read view, bit 6
    };
    for (const Case& c : cases) {
        hw.log.clear();
        nZQVELDS100::tStatus status;
        uint64_t value = 0xDEAD;
        map.read(c.id, value, status, c.index);
        EXPECT_EQ(status.code, 0) << std::hex << c.id;
        EXPECT_EQ(value, c.expected) << std::hex << c.id;
        ASSERT_EQ(hw.log.size(), 1u) << std::hex << c.id;
        EXPECT_EQ(hw.log[0], (RecordedAccess{false, 32, c.offset, hw.registers[c.offset], false}));
    }
}

TEST_F(Dram2DPTest, WritesGoToTheBlockAtOnceWithOnlyTheFieldsBits)
{
    struct Case {
        uint32_t id;
        uint32_t index;
        uint64_t value;
        uint32_t offset;
        uint32_t written;
    };
    const Case cases[] = {
        {0x08000014, 0, 1, 0x14, 16}, // enable the exclusive buffer: that command only
        {0x08000014, 0, 0, 0x14, 0},
        {0x00000014, 0, 1, 0x14, 1},       // enable the shared buffer
        {0x20000014, 0, 5, 0x14, 2},       // disable the shared buffer: any non-zero value
        {0x28000014, 0, 1, 0x14, 32},      // disable the exclusive buffer
        {0x80000014, 0, 0x33, 0x14, 0x33}, // the whole register through either view
        {0xC0000014, 0, 0x11, 0x14, 0x11},
        {0x00000004, 0, 7, 0x04, 1},            // version-1 enable: 1 for any non-zero value
        {0x00000008, 0, 0x12345, 0x08, 0x2345}, // entry count: value & 0xFFFF
        {0x8000000C, 0, 0x1122334455ull, 0x0C, 0x22334455}, // cut to the register
        {0x80000108, 5, 0xFF, 0x158, 0xFF},
        {0x00000108, 31, 3, 0x2F8, 3},
        {0x80000100, 7, 0xCAFE0000, 0x170, 0xCAFE0000},
        {0x80000104, 7, 0x1, 0x174, 0x1},
        {0x80000020, 0, 0x1000, 0x20, 0x1000},
        {0x80000028, 0, 9, 0x28, 9},
    };
    for (const Case& c : cases) {
        hw.log.clear();
        hw.registers[c.offset] = 0xFFFFFFFF; // nothing of the old value survives
        nZQVELDS100::tStatus status;
        map.write(c.id, c.value, false, status, c.index);
        EXPECT_EQ(status.code, 0) << std::hex << c.id;
        ASSERT_EQ(hw.log.size(), 1u) << std::hex << c.id;
        EXPECT_EQ(hw.log[0], (RecordedAccess{true, 32, c.offset, c.written, false}))
            << std::hex << c.id;
    }
}

TEST_F(Dram2DPTest, RefusalsTouchNoRegister)
{
    enum Op { kRead, kWrite, kFlush, kGet, kSet, kRefresh };
    struct Case {
        Op op;
        uint32_t id;
        uint32_t index;
        int64_t code;
        uint64_t valueAfter; // for read and get; the value starts as 0xDEAD
    };
    const Case cases[] = {
        {kRead, 0x80000104, 32, kNotPresent, 0xDEAD}, // beyond the array: value unchanged
        {kRead, 0x00000108, 40, kNotPresent, 0xDEAD},
        {kRead, 0x00000014, 0, kInvalid, 0}, // a command bit has no read view
        {kRead, 0x80000000, 0, kInvalid, 0}, // the identity has no control view
        {kRead, 0x12345678, 0, kInvalid, 0},
        {kWrite, 0x80000100, 32, kNotPresent, 0},
        {kWrite, 0xC0000000, 0, kInvalid, 0}, // read only
        {kWrite, 0x40000018, 0, kInvalid, 0},
        {kWrite, 0x50000014, 0, kInvalid, 0}, // a read-view bit cannot be written
        {kWrite, 0x80000200, 0, kInvalid, 0},
        {kFlush, 0x80000108, 32, kNotPresent, 0},
        {kFlush, 0xC0000000, 0, kInvalid, 0},
        {kFlush, 0x42000018, 0, kInvalid, 0},
        {kFlush, 0x12345678, 0, kInvalid, 0},
        {kGet, 0x80000004, 0, kInvalid, 0}, // no shadow to get, set or refresh
        {kGet, 0xC0000000, 0, kInvalid, 0},
        {kSet, 0x80000004, 0, kInvalid, 0},
        {kRefresh, 0xC0000000, 0, kInvalid, 0},
        {kRefresh, 0x80000100, 1, kInvalid, 0},
    };
    for (const Case& c : cases) {
        nZQVELDS100::tStatus status;
        uint64_t value = 0xDEAD;
        switch (c.op) {
        case kRead:
            map.read(c.id, value, status, c.index);
            break;
        case kWrite:
            map.write(c.id, 1, true, status, c.index);
            break;
        case kFlush:
            map.flush(c.id, true, status, c.index);
            break;
        case kGet:
            map.get(c.id, value, status, c.index);
            break;
        case kSet:
            map.set(c.id, 1, status, c.index);
            break;
        case kRefresh:
            map.refresh(c.id, status, c.index);
            break;
        }
        EXPECT_EQ(status.code, c.code) << c.op << " 0x" << std::hex << c.id;
        if (c.op == kRead || c.op == kGet) {
            EXPECT_EQ(value, c.valueAfter) << c.op << " 0x" << std::hex << c.id;
        }
    }
    EXPECT_TRUE(hw.log.empty());
}

TEST_F(Dram2DPTest, FlushChecksTheIdentifierAndWritesNothing)
{
    for (uint32_t id :
         {0x80000014u, 0xC0000014u, 0x00000014u, 0x50000014u, 0x00000008u, 0x80000028u}) {
        nZQVELDS100::tStatus status;
        map.flush(id, true, status, 0);
        EXPECT_EQ(status.code, 0) << std::hex << id;
    }
    nZQVELDS100::tStatus status;
    map.flush(0x80000104, false, status, 31);
    map.flushRegMap(true, status);
    map.refreshRegMap(status);
    map.markDirtyRegMap();
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(hw.log.empty());
    EXPECT_STREQ(map.getVersion(), "");
    EXPECT_STREQ(map.getOldestCompatibleVersion(), "");
}

TEST_F(Dram2DPTest, RecordsOutsideTheWindowAnswerAllOnesOfTheirWidth)
{
    // Only the scalar registers below 0x20 stay inside the window.
    map.access.windowSize = 0x20;
    map.reinitialize();
    struct Case {
        uint32_t id;
        uint32_t index;
        uint64_t expected;
    };
    const Case cases[] = {
        {0x80000100, 0, 0xFFFFFFFF},
        {0x00000108, 4, 0xFFFFFFFF},
        {0x80000020, 0, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        nZQVELDS100::tStatus status;
        uint64_t value = 0;
        map.read(c.id, value, status, c.index);
        EXPECT_EQ(status.code, kNotPresent) << std::hex << c.id;
        EXPECT_EQ(value, c.expected) << std::hex << c.id;
        nZQVELDS100::tStatus writeStatus;
        map.write(c.id, 1, false, writeStatus, c.index);
        EXPECT_EQ(writeStatus.code, kNotPresent) << std::hex << c.id;
    }
    EXPECT_TRUE(hw.log.empty());

    // A field outside the window: all ones of the field's width.
    map.access.windowStart = 0x1C;
    map.access.windowSize = 4;
    map.reinitialize();
    nZQVELDS100::tStatus status;
    uint64_t value = 0;
    map.read(0x44000018, value, status, 0);
    EXPECT_EQ(status.code, kNotPresent);
    EXPECT_EQ(value, 0x1Fu);
    EXPECT_TRUE(hw.log.empty());
    // The one record inside is reached at base + nominal - window start.
    map.access.base = 0x4000;
    map.reinitialize();
    nZQVELDS100::tStatus inside;
    map.read(0xC000001C, value, inside, 0);
    EXPECT_EQ(inside.code, 0);
    ASSERT_EQ(hw.log.size(), 1u);
    EXPECT_EQ(hw.log[0].offset, 0x4000u);
}

TEST_F(Dram2DPTest, BlockAtABaseOffset)
{
    map.access.base = 0x7000;
    map.reinitialize();
    nZQVELDS100::tStatus status;
    uint64_t value = 0;
    map.read(0xC0000000, value, status, 0);
    map.write(0x80000104, 2, false, status, 31);
    map.entryAddressLow[31].write(3, status);
    map.control.writeEnableExclusive(true, status, false);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(hw.log, (std::vector<RecordedAccess>{{false, 32, 0x7000, 0, false},
                                                   {true, 32, 0x72F4, 2, false},
                                                   {true, 32, 0x72F0, 3, false},
                                                   {true, 32, 0x7014, 16, false}}));
}

TEST_F(Dram2DPTest, FailedStatusChangesNothing)
{
    nZQVELDS100::tStatus status;
    status.code = -1;
    uint64_t value = 0xDEAD;
    map.read(0xC0000000, value, status, 0);
    map.get(0xC0000000, value, status, 0);
    map.read(0x80000104, value, status, 99);
    map.write(0x80000004, 1, true, status, 0);
    map.flush(0x12345678, true, status, 0);
    map.set(0x80000004, 1, status, 0);
    map.refresh(0x80000004, status, 0);
    uint32_t count = 8;
    map.getRegisterFormat(0x99999999, count, nullptr, nullptr, status);
    EXPECT_EQ(value, 0xDEADu);
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(status.code, -1);
    EXPECT_TRUE(hw.log.empty());
}

TEST_F(Dram2DPTest, RegisterFormats)
{
    struct Case {
        uint32_t id;
        int64_t code;
        std::vector<uint64_t> masks;
        std::vector<uint32_t> types;
    };
    const Case cases[] = {
        {0x80000014, 0, {0x1, 0x2, 0x10, 0x20}, {0, 0, 0, 0}}, // the commands
        {0xC0000014, 0, {0x4, 0x40}, {0, 0}},                  // the read view
        {0x50000014, 0, {0x4, 0x40}, {0, 0}},                  // a read-view field names it
        {0x20000014, 0, {0x1, 0x2, 0x10, 0x20}, {0, 0, 0, 0}},
        {0xC0000018, 0, {0xF, 0x1F00, 0x1F0000}, {1, 1, 1}},
        {0xC0000000, 0, {0xFFFFFFFF}, {3}},
        {0x80000008, 0, {0xFFFF}, {2}},
        {0x80000004, 0, {0x1}, {0}},
        {0xC000001C, 0, {0x0FFFFFFF}, {3}},
        {0x80000100, 0, {}, {}}, // address halves: no fields
        {0x80000104, 0, {}, {}},
        {0x80000108, 0, {0xFFFFFFFF}, {3}},
        {0x80000000, kNotSupported, {}, {}}, // no such view
        {0xC0000004, kNotSupported, {}, {}},
        {0x80000300, kNotSupported, {}, {}},
    };
    for (const Case& c : cases) {
        nZQVELDS100::tStatus status;
        uint32_t count = 8;
        bex::FieldType types[8] = {};
        uint64_t masks[8] = {};
        map.getRegisterFormat(c.id, count, types, masks, status);
        EXPECT_EQ(status.code, c.code) << std::hex << c.id;
        ASSERT_EQ(count, c.masks.size()) << std::hex << c.id;
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(masks[i], c.masks[i]) << std::hex << c.id << " field " << i;
            EXPECT_EQ(static_cast<uint32_t>(types[i]), c.types[i]) << std::hex << c.id;
        }
    }
    // Capacity below the field count: nothing written, the count left as given.
    nZQVELDS100::tStatus status;
    uint32_t count = 3;
    bex::FieldType types[3] = {};
    uint64_t masks[3] = {};
    map.getRegisterFormat(0x80000014, count, types, masks, status);
    EXPECT_EQ(status.code, kBufferTooSmall);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(masks[0], 0u);
}

} // namespace
