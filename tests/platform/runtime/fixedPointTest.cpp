/*
 * Checks the interface version comparison and the fixed-point format and value operators.
 * checkInterfaceVersion() fills a result with two flags and one code chosen from the four passed
 * in; that code can then be recorded in a tStatus. A fixed-point value pairs raw 64-bit data with
 * a format: both count for equality, while order takes the raw bits as a signed number.
 */
#include <gtest/gtest.h>

#include "zqveld/quarks/fixedPoint.h"
#include "zqveld/quarks/status.h"

using nZQVELD000::checkInterfaceVersion;
using nZQVELD000::FixedPointFormat;
using nZQVELD000::FixedPointValue;
using nZQVELD000::tVersionCheckResult;

namespace {

// As a signed 32-bit number kA is -1074101877 and kB is one more; the codes go in unsigned and
// come back negative.
constexpr uint32_t kA = 0xBFFA818Bu;
constexpr uint32_t kB = 0xBFFA818Cu;
constexpr uint32_t kC = static_cast<uint32_t>(-52003);
constexpr uint32_t kD = static_cast<uint32_t>(-52018);

struct VersionCase {
    uint32_t own, ownOldest, peer, peerOldest;
    bool tooOld, tooNew;
    int64_t code;
};

TEST(InterfaceVersion, CheckTable)
{
    // The peer is too old when its version is below ownOldest (0 < 1) and too new when its oldest
    // is above own (2 > 1). The flags don't depend on the code: in the last row tooOld holds
    // although C is reported.
    const VersionCase cases[] = {
        {1, 1, 1, 1, false, false, 0},
        {1, 1, 0, 0, true, false, static_cast<int32_t>(kA)},
        {1, 1, 3, 2, false, true, static_cast<int32_t>(kB)},
        {1, 1, 1, 2, false, true, -52018},  // the peer contradicts itself: D wins over B
        {1, 2, 2, 1, false, false, -52003}, // own data contradict themselves: C
        {1, 2, 0, 0, true, false, -52003},  // C wins over A
    };
    for (const VersionCase& c : cases) {
        tVersionCheckResult result;
        checkInterfaceVersion(result, c.own, c.ownOldest, c.peer, c.peerOldest, kA, kB, kC, kD);
        EXPECT_EQ(result.isTooOld(), c.tooOld) << c.own << c.ownOldest << c.peer << c.peerOldest;
        EXPECT_EQ(result.isTooNew(), c.tooNew) << c.own << c.ownOldest << c.peer << c.peerOldest;
        EXPECT_EQ(result.getStatus(), c.code) << c.own << c.ownOldest << c.peer << c.peerOldest;
    }
}

TEST(InterfaceVersion, ZeroCodesLeaveOnlyTheFlags)
{
    tVersionCheckResult result;
    checkInterfaceVersion(result, 1, 1, 0, 0, 0, 0, kC, kD);
    EXPECT_TRUE(result.isTooOld());
    EXPECT_EQ(result.getStatus(), 0);
}

TEST(InterfaceVersion, NegativeCodesReachTheStatusAsErrors)
{
    tVersionCheckResult result;
    checkInterfaceVersion(result, 1, 1, 1, 2, kA, kB, kC, kD);
    nZQVELDS100::tStatus status;
    ZQ_SET_CODE(status, result.getStatus());
    EXPECT_EQ(status.code, -52018);
    EXPECT_TRUE(status.isFatal());

    // The same result is used again, so this check must replace the earlier code. The second
    // status is fresh because the first would keep -52018.
    checkInterfaceVersion(result, 1, 1, 0, 0, kA, kB, kC, kD);
    nZQVELDS100::tStatus second;
    ZQ_SET_CODE(second, result.getStatus());
    EXPECT_EQ(second.code, -1074101877);
}

TEST(FixedPoint, EqualityAndOrder)
{
    FixedPointFormat byDefault;
    EXPECT_EQ(byDefault, FixedPointFormat(0, 1, 1));
    FixedPointFormat measurement;
    measurement.set(0, 36, 7);
    EXPECT_NE(measurement, byDefault);
    EXPECT_NE(FixedPointFormat(1, 36, 7), measurement);
    EXPECT_NE(FixedPointFormat(0, 36, 8), measurement);

    FixedPointValue allOnes;
    // ~0ull is -1 as a signed number, hence below 0.
    allOnes.set(~0ull, measurement);
    FixedPointValue zero;
    zero.set(0, byDefault);
    EXPECT_TRUE(allOnes < zero) << "raw bits compare as signed numbers";
    EXPECT_FALSE(zero < allOnes);
    FixedPointValue same;
    same.set(~0ull, measurement);
    EXPECT_EQ(allOnes, same);
    same.set(~0ull, byDefault);
    EXPECT_NE(allOnes, same) << "equal bits in another format differ";
}

} // namespace
