/*
 * Converts values between time units, reads two time bases and the time of day, and passes sleeps
 * and yields to TOK. Both now methods set up the shared unit and factor cells on first use, then
 * scale a raw TOK counter by their factor.
 */
#include "zqveld/quarks/time.h"

#include "tok.h"
#include "zqveld/quarks/atomic.h"

namespace nZQVELD000 {

namespace {

// Filled with the same values by whichever thread reads a time base first.
tAtomic<uint32_t> gEfficientUnit{0};
tAtomic<uint32_t> gPreciseUnit{0};
tAtomic<uint32_t> gEfficientFactor{0};
tAtomic<uint32_t> gPreciseFactor{0};
tAtomic<bool> gTimebaseInitialized{false};

// Factor from a unit to the next coarser one (index: the finer unit).
constexpr uint64_t kStepToCoarser[7] = {0, 1000, 1000, 1000, 60, 60, 0};

bool isUnit(uint32_t unit)
{
    return unit >= kTimeUnitNanosecond && unit <= kTimeUnitHour;
}

void ensureTimebase()
{
    if (!gTimebaseInitialized.load()) {
        initializeTimebase();
    }
}

// 1904-01-01 to 1970-01-01, and 2^64 / 10^6 truncated: one microsecond as a 2^-64 s fraction.
constexpr int64_t kSeconds1904To1970 = 2082844800;
constexpr uint64_t kFractionPerMicrosecond = 18446744073709ull;

} // namespace

uint64_t convertTime(uint64_t value, uint32_t fromUnit, uint32_t toUnit)
{
    if (!isUnit(fromUnit) || !isUnit(toUnit)) {
        return value;
    }
    // Towards a coarser unit each step truncates: 7384 seconds become 123 minutes, then 2 hours.
    // At most one of the two loops runs.
    for (uint32_t unit = fromUnit; unit < toUnit; ++unit) {
        value /= kStepToCoarser[unit];
    }
    for (uint32_t unit = fromUnit; unit > toUnit; --unit) {
        uint64_t factor = kStepToCoarser[unit - 1];
        // Tested before multiplying, so a result too large for 64 bits saturates instead of
        // wrapping.
        if (value > UINT64_MAX / factor) {
            return UINT64_MAX;
        }
        value *= factor;
    }
    return value;
}

void initializeTimebase()
{
    gEfficientUnit.store(kTimeUnitMicrosecond);
    gPreciseUnit.store(kTimeUnitNanosecond);
    gEfficientFactor.store(nZQTOK100_getTimerInterval());
    gPreciseFactor.store(1);
    // Stored last: the release store pairs with the acquire load in ensureTimebase, so a thread
    // that sees true also sees the factors.
    gTimebaseInitialized.store(true);
}

uint64_t tTimebaseEfficient::getTimerCount()
{
    return nZQTOK110_getTimerCount();
}

uint64_t tTimebaseEfficient::now()
{
    ensureTimebase();
    return nZQTOK110_getTimerCount() * gEfficientFactor.load();
}

uint64_t tTimebasePrecise::now()
{
    ensureTimebase();
    return nZQTOK1_getMonotonicCounter() * gPreciseFactor.load();
}

void tTimeWasterSleep::sleepMicroseconds(uint32_t microseconds)
{
    nZQTOK250_sleepTimeout(microseconds);
}

void tTimeWasterSleep::yield()
{
    nZQTOK200_yield();
}

tTime1904 getTimeOfDay1904()
{
    uint32_t seconds = 0;
    uint32_t microseconds = 0;
    nZQTOK100_getTimeOfDay(&seconds, &microseconds);
    tTime1904 time;
    // Cannot overflow, as long as microseconds stays below 1000000; 500000 gives
    // 9223372036854500000, just under half of 2^64.
    time.fraction = static_cast<uint64_t>(microseconds) * kFractionPerMicrosecond;
    // Widened first, because the sum can exceed 32 bits.
    time.seconds = static_cast<int64_t>(seconds) + kSeconds1904To1970;
    return time;
}

} // namespace nZQVELD000
