/*
 * Drives the clock generator's registers through a map it does not own. Enable and reset are
 * single field writes, while the two divisors share one register whose shadow also answers
 * getDivisors, so a caller can compare them without a hardware read. The coarse adjustment is the
 * one operation that waits: value, start strobe, then a poll of the done register.
 */
#include "source/zqheronk/wqfpga/syncPrimitives/QClkGenerator.h"

#include "pelk/Poller.h"
#include "source/zqheronk/wqfpga/syncPrimitives/SyncStatus.h"

namespace zqheronk {

using nZQVELDS100::tStatus;

constexpr char QClkGenerator::kSourceFile[];

void QClkGenerator::setEnable(bool enable, tStatus& status)
{
    map_->qClkEnable.writeQClkEnable(enable, status, false);
}

void QClkGenerator::reset(tStatus& status)
{
    map_->qClkReset.writeQClkReset(true, status, false);
}

void QClkGenerator::setDivisors(uint32_t first, uint32_t second, tStatus& status)
{
    // The two setters take no status, so an earlier error must stop here, or the shadow would hold
    // divisors that were never sent.
    if (status.isFatal()) {
        return;
    }
    map_->qClkDivisors.setQClkDivisorHigh(first);
    map_->qClkDivisors.setQClkDivisorLow(second);
    map_->qClkDivisors.flush(status, false);
}

void QClkGenerator::getDivisors(uint32_t& first, uint32_t& second, tStatus& status) const
{
    if (status.isFatal()) {
        return;
    }
    first = map_->qClkDivisors.getQClkDivisorHigh();
    second = map_->qClkDivisors.getQClkDivisorLow();
}

void QClkGenerator::adjustDivisors(int32_t adjustment, int32_t timeoutSeconds, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (timeoutSeconds < 0) {
        reportSync(status, nZQVELD000::kStatusInvalidArgument, kSourceFile, kNegativeTimeoutLine);
        return;
    }
    if (adjustment == 0) {
        return;
    }
    // A negative adjustment goes out as its two's complement, -1 as 0xFFFFFFFF. The value must be
    // in place before the start strobe.
    map_->coarseQClkAdjust.writeCoarseQClkAdjust(static_cast<uint32_t>(adjustment), status, false);
    map_->coarseQClkAdjustStart.writeCoarseQClkAdjustStart(true, status, false);
    using Done = basicqclkgenregmap::tBasicQClkGenRegMap::tCoarseQClkAdjustDone;
    // The client chooses the time-out, and the device's other methods wait behind this poll:
    // its pauses are waits a signal ends (-52025).
    const pelk::RegisterPoller poller(
        nZQVELD000::kClientPollFirstPauseMs * 1000u, nZQVELD000::kClientPollLongestPauseMs * 1000u,
        nZQVELD000::kStatusTimeout, nullptr, pelk::PollPause::kInterruptible);
    // Widened before the multiplication: the clamped maximum of 2147483 s is 2147483000 ms, and
    // its 2147483000000 us do not fit 32 bits.
    uint64_t timeoutUs =
        uint64_t(timeoutSecondsToMs(static_cast<uint32_t>(timeoutSeconds))) * 1000u;
    poller.poll(map_->coarseQClkAdjustDone, &Done::readCoarseQClkAdjustDone, 1u, 0xFFFFFFFFu,
                timeoutUs, true, pelk::kPollEqual, status);
}

} // namespace zqheronk
