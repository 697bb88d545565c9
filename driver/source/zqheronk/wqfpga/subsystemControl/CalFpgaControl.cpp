/*
 * Programs the calibration block from the pending record and runs its averager. A commit hands the
 * register writes to commitWith, while a run works from the registers alone: it takes its target
 * from the length register, pulses the reset, enables the averager and polls the word count. A
 * length that was deployed but not committed therefore has no effect on a run. Fetching attributes
 * is a run followed by reads of its results.
 */
#include "source/zqheronk/wqfpga/subsystemControl/CalFpgaControl.h"

#include "zqveld/quarks/interruptiblePause.h"
#include "zqveld/quarks/time.h"

namespace zqheronk {

using nZQVELDS100::tStatus;

constexpr char CalFpgaControl::kRegMapName[];
constexpr char CalFpgaControl::kSourceFile[];

CalFpgaControl::CalFpgaControl(zqkbo::RegisterAccessor* accessor, tStatus& status)
    : PersonalityControl(accessor, kRegMapName)
{
    commit(false, status);
}

void CalFpgaControl::commit(bool force, tStatus& status)
{
    commitWith(
        force,
        [this](tStatus& s) {
            // The cast keeps bits 7:0, so a selection of 0x102 is written as 0x02.
            map_.calFpgaConfig.writeCalFpgaConfig(static_cast<uint8_t>(pending_.selection), s,
                                                  false);
            map_.averagerLength.writeAveragerLength(pending_.averagingLength, s, false);
            map_.calFpgaFlag.writeCalFpgaFlag(pending_.flag != 0, s, false);
        },
        status);
}

void CalFpgaControl::readNumSamplesPerWord(uint32_t& samplesPerWord, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    samplesPerWord = map_.samplesPerWord.readSamplesPerWord(status);
}

void CalFpgaControl::runAverager(uint32_t timeoutMs, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    uint64_t target = map_.averagerLength.readAveragerLength(status);
    // The reset is raised and lowered before the enable; a word count left by an earlier run could
    // otherwise meet the target on the first read.
    map_.averagerReset.writeAveragerReset(true, status, false);
    map_.averagerReset.writeAveragerReset(false, status, false);
    map_.averagerEnable.writeAveragerEnable(true, status, false);
    if (status.isFatal()) {
        return;
    }
    // The client chooses the time-out, and every other method of the device waits behind this
    // one: the reads are paused by waits that a signal ends (-52025), leaving the run as a
    // time-out would.
    nZQVELD000::tPollTimeout deadline(timeoutMs, nZQVELD000::kTimeUnitMillisecond);
    deadline.start();
    nZQVELD000::tInterruptiblePause pause;
    uint64_t count = 0;
    for (;;) {
        // Expiry is sampled before the count is read, so one read always follows the deadline.
        // Words that arrived during the last pause still count.
        bool passed = deadline.expired();
        count = map_.averagerWordCount.readAveragerWordCount(status);
        if (status.isFatal()) {
            return;
        }
        if (passed || count >= target) {
            break;
        }
        if (!pause.pause(deadline.remainingMilliseconds(), status)) {
            return;
        }
    }
    // The count decides, not the clock: a last read that meets the target is a success even after
    // the deadline.
    if (count < target) {
        status.setCode(nZQVELD000::kStatusTimeout, nZQVELD000::kComponentName, kSourceFile,
                       kAveragerTimeoutLine);
    }
}

void CalFpgaControl::fetchAveragerAttributes(uint32_t timeoutMs, uint64_t& sum,
                                             uint64_t& sampleCount, uint16_t& low, uint16_t& high,
                                             tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // Once an error is set, every read below gives the cached register.
    uint32_t samplesPerWord = map_.samplesPerWord.readSamplesPerWord(status);
    runAverager(timeoutMs, status);
    sum = map_.averagerSum.readAveragerSum(status);
    // 100 words at 4 samples per word give 400 samples.
    sampleCount = map_.averagerWordCount.readAveragerWordCount(status) * samplesPerWord;
    // One refresh serves both getters, so low and high come from the same register read.
    map_.averagerAttributes.refresh(status);
    low = map_.averagerAttributes.getAveragerAttributeLow();
    high = map_.averagerAttributes.getAveragerAttributeHigh();
}

} // namespace zqheronk
