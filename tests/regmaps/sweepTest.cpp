// Whole-map operations: the flush and refresh sweeps, markDirtyRegMap and reinitialize.
#include <gtest/gtest.h>

#include <vector>

#include "regMapTestSupport.h"
#include "regmaps/InitiallyDirtyRegMap.h"

namespace regmapTest {
namespace {

// The table's sweep orders: declaration order, not address order.
const std::vector<uint32_t> kFlushOrder = {0x08, 0x00, 0x0C, 0x10, 0x18, 0x28, 0x38, 0x3C};
// 0x04, 0x20 and 0x14 appear here but not in the flush order, and 0x08 the other way round. 0x30
// is in neither, so no sweep touches the write-through record.
const std::vector<uint32_t> kRefreshOrder = {0x00, 0x04, 0x0C, 0x10, 0x18,
                                             0x20, 0x28, 0x38, 0x3C, 0x14};

// Picks the writes or the reads of a log in access order. Failed accesses are included, unlike in
// writtenOffsets, so a test can see that a sweep attempted a record.
std::vector<uint32_t> offsets(const std::vector<RecordedAccess>& log, bool writes)
{
    std::vector<uint32_t> result;
    for (const auto& access : log) {
        if (access.write == writes) {
            result.push_back(access.offset);
        }
    }
    return result;
}

TEST_F(RegMapTest, ForcedFlushWritesEveryShadowedControlRecordInDeclarationOrder)
{
    map.flushRegMap(true, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(offsets(hw.log, true), kFlushOrder);
    EXPECT_EQ(offsets(hw.log, false), std::vector<uint32_t>{});
    // Index 4 is 0x18 in the flush order and index 6 is 0x38, whose reset value 0x7F is written
    // unchanged.
    EXPECT_EQ(hw.log[4], (RecordedAccess{true, 64, 0x18, 0, false})) << "64-bit record";
    EXPECT_EQ(hw.log[6], (RecordedAccess{true, 32, 0x38, 0x7F, false}));
}

TEST_F(RegMapTest, UnforcedFlushOfACleanMapAccessesNothing)
{
    map.flushRegMap(false, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(hw.log.empty());
}

TEST_F(RegMapTest, MarkDirtyMakesTheNextUnforcedFlushWriteEverything)
{
    // Marks read-only records too. A flush clears the flag of the records it writes, so statusWord
    // needs the refresh to become clean.
    map.markDirtyRegMap();
    map.flushRegMap(false, status);
    EXPECT_EQ(offsets(hw.log, true), kFlushOrder);
    EXPECT_EQ(map.control.dirty, 0);
    EXPECT_EQ(map.statusWord.dirty, 1) << "read-only records stay dirty until refreshed";
    map.refreshRegMap(status);
    EXPECT_EQ(map.statusWord.dirty, 0);
    EXPECT_EQ(status.code, 0);
}

TEST_F(RegMapTest, FlushSweepGoesOnPastFailuresAndKeepsTheFirstError)
{
    hw.failAt(0x00, kHardware);
    hw.failAt(0x38, -52007);
    // The window covers nominal addresses 0x00 to 0x3B.
    map.access.windowSize = 0x3C; // 0x3C falls outside
    map.reinitialize();
    // Must follow reinitialize, which puts the dirty flags back to their reset state and would
    // leave the unforced flush nothing to write.
    map.markDirtyRegMap();
    map.flushRegMap(false, status);
    // The sweep meets 0x00 before 0x38 and 0x3C, so the later -52007 and -52006 do not replace its
    // code.
    EXPECT_EQ(status.code, kHardware);
    EXPECT_EQ(hw.writtenOffsets(), (std::vector<uint32_t>{0x08, 0x0C, 0x10, 0x18, 0x28}));
    EXPECT_EQ(map.control.dirty, 1);
    EXPECT_EQ(map.channelGain_0x38.dirty, 1);
    EXPECT_EQ(map.channelGain_0x3C.dirty, 1);
    EXPECT_EQ(map.strobe.dirty, 0);

    // Alone, the record outside the window reports -52006 and the others are written.
    hw.clearFailures();
    // Emptied so that the list below shows the second flush alone. Only 0x00, 0x38 and 0x3C are
    // still dirty, and 0x3C is refused again.
    hw.log.clear();
    nZQVELDS100::tStatus second;
    map.flushRegMap(false, second);
    EXPECT_EQ(second.code, kNotAccessible);
    EXPECT_EQ(hw.writtenOffsets(), (std::vector<uint32_t>{0x00, 0x38}));
}

TEST_F(RegMapTest, SweepRunsUnderAWarningAndAnErrorReplacesIt)
{
    // A positive code is a warning, which does not stop accesses. All records but 0x3C are
    // written, and the refusal of that one then overrides the warning.
    status.code = 240000;
    map.access.windowSize = 0x3C;
    map.reinitialize();
    map.flushRegMap(true, status);
    EXPECT_EQ(status.code, kNotAccessible);
    EXPECT_EQ(hw.writtenOffsets().size(), kFlushOrder.size() - 1);
}

TEST_F(RegMapTest, RefreshSweepReadsEveryReadableRecordAndKeepsFailedShadows)
{
    // Each register gets a value that tells its offset, such as 0x128 at 0x28, so a shadow filled
    // from the wrong register would show.
    for (uint32_t offset : kRefreshOrder) {
        hw.registers[offset] = 0x100 + offset;
    }
    hw.registers[0x20] = ~0ull;
    hw.failAt(0x04, kHardware);
    // Changes only the shadow, leaving a pending 0x5 that the refresh must overwrite with 0x100.
    map.set(0x80000000, 0x5, status, 0);
    map.refreshRegMap(status);
    EXPECT_EQ(status.code, kHardware);
    // The reads go on after the failure at 0x04, and the failed read itself is in the list.
    EXPECT_EQ(offsets(hw.log, false), kRefreshOrder);
    EXPECT_EQ(get(0x80000000), 0x100u) << "pending change discarded";
    EXPECT_EQ(get(0xC0000004), 0u) << "failed read keeps the shadow";
    EXPECT_EQ(get(0xC0000028), 0x128u);
    EXPECT_EQ(get(0x80000028), 0u) << "the write record at 0x28 is not read";
    EXPECT_EQ(get(0x40000020), ~0ull);
    EXPECT_EQ(map.control.dirty, 0);
}

// Holds pointers into a map rather than copies, so the values seen are the current ones; an entry
// must not outlive its map.
struct RecordPlace {
    const char* name;
    uint32_t nominal;
    const uint32_t* address;
    const uint8_t* accessible;
};

// Lists every record the test checks, including both at 0x28 and the one at 0x30 that sweeps leave
// out, because reinitialize has to place those too.
std::vector<RecordPlace> places(tFixtureRegMap& map)
{
    return {
        {"strobe", 0x08, &map.strobe.address, &map.strobe.accessible},
        {"control", 0x00, &map.control.address, &map.control.accessible},
        {"statusWord", 0x04, &map.statusWord.address, &map.statusWord.accessible},
        {"handshake", 0x0C, &map.handshake.address, &map.handshake.accessible},
        {"arbiter", 0x10, &map.arbiter.address, &map.arbiter.accessible},
        {"wide", 0x18, &map.wide.address, &map.wide.accessible},
        {"wideStatus", 0x20, &map.wideStatus.address, &map.wideStatus.accessible},
        {"reg0x28Control", 0x28, &map.reg0x28Control.address, &map.reg0x28Control.accessible},
        {"reg0x28Indicator", 0x28, &map.reg0x28Indicator.address, &map.reg0x28Indicator.accessible},
        {"coefficientData", 0x30, &map.coefficientData.address, &map.coefficientData.accessible},
        {"channelGain_0x38", 0x38, &map.channelGain_0x38.address, &map.channelGain_0x38.accessible},
        {"channelGain_0x3C", 0x3C, &map.channelGain_0x3C.address, &map.channelGain_0x3C.accessible},
        {"reg0x14", 0x14, &map.reg0x14.address, &map.reg0x14.accessible},
    };
}

TEST_F(RegMapTest, ReinitializeComputesAddressesAndTheWindowAndRestoresTheResetState)
{
    // Gives the shadow a value other than its reset value, so the later 0x7F proves that
    // reinitialize restored it.
    map.set(0x80000038, 0x12, status, 0);
    map.access.base = 0x1000;
    map.access.windowStart = 0x10;
    map.access.windowSize = 0x10;
    map.reinitialize();
    for (const auto& place : places(map)) {
        // Start 0x10 and size 0x10 make 0x1F the last address inside; 0x20 is already out.
        bool inside = place.nominal >= 0x10 && place.nominal <= 0x1F;
        EXPECT_EQ(*place.accessible, inside ? 1 : 0) << place.name;
        // The address is computed for inaccessible records as well: 0x38 gives 0x1028, and 0x00,
        // below the window, gives 0xFF0.
        EXPECT_EQ(*place.address, 0x1000 + place.nominal - 0x10) << place.name;
    }
    EXPECT_EQ(get(0x80000038), 0x7Fu);
    EXPECT_EQ(map.channelGain_0x38.dirty, 0);

    map.flushRegMap(true, status);
    EXPECT_EQ(status.code, kNotAccessible);
    EXPECT_EQ(hw.writtenOffsets(), (std::vector<uint32_t>{0x1000, 0x1008}))
        << "0x10 and 0x18 at base + nominal - windowStart";

    map.access.base = 0;
    // 0x00 lies below the start, so its distance wraps to 0xFFFFFFE0. That is less than the size,
    // yet the record must be inaccessible: a check of the wrapped distance alone would let it in.
    map.access.windowStart = 0x20;
    map.access.windowSize = 0xFFFFFFFF;
    map.reinitialize();
    EXPECT_EQ(map.control.address, 0xFFFFFFE0u) << "modulo 2^32";
    EXPECT_EQ(map.control.accessible, 0);

    map.access.windowStart = 0;
    // With size 0 even the record at 0x00, equal to the window start, is outside.
    map.access.windowSize = 0;
    map.reinitialize();
    for (const auto& place : places(map)) {
        EXPECT_EQ(*place.accessible, 0) << place.name << " with an empty window";
    }
}

// The same set-up over a map whose records start out dirty; hw comes before map because the map
// takes its address.
class InitiallyDirtyTest : public TokTest {
protected:
    RecordingAccessor hw;
    tInitiallyDirtyRegMap map{&hw};
    nZQVELDS100::tStatus status;
};

TEST_F(InitiallyDirtyTest, FirstFlushWritesEverythingAndTheSecondNothing)
{
    // Unforced, so only the initial dirty flags cause the two writes. The record at 0x2 is not
    // written.
    map.flushRegMap(false, status);
    const std::vector<RecordedAccess> first = {{true, 64, 0x0, 0, false},
                                               {true, 64, 0x1, 0, false}};
    EXPECT_EQ(hw.log, first);
    hw.log.clear();
    map.flushRegMap(false, status);
    EXPECT_TRUE(hw.log.empty());
    EXPECT_EQ(status.code, 0);
}

TEST_F(InitiallyDirtyTest, UnchangedWriteOfAFreshRecordIsStillWrittenAndReinitializeDirtiesAgain)
{
    // The value equals the shadow, so a clean record would skip this unforced write; the dirty
    // flag is what sends it.
    map.write(0x00000000, 0, false, status, 0);
    EXPECT_EQ(hw.log.size(), 1u);
    map.reinitialize();
    EXPECT_EQ(map.enable.dirty, 1);
    EXPECT_EQ(map.pulse.dirty, 1);
    EXPECT_EQ(map.done.dirty, 1);
    // Reads 0x0 and 0x2 but not 0x1, and the successful read clears the flag of done, which no
    // flush would do.
    map.refreshRegMap(status);
    EXPECT_EQ(offsets(hw.log, false), (std::vector<uint32_t>{0x0, 0x2}));
    EXPECT_EQ(map.done.dirty, 0);
}

} // namespace
} // namespace regmapTest
