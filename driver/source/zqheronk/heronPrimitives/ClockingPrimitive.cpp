/*
 * Brings up the clock chip and applies clock settings in two stages: deploySettings only stores
 * them, and commit writes the reference DAC, selects the reference and strobes the change in.
 * initialize probes, resets and programmes the chip, then forces a first commit. committed_ is
 * made valid only by a commit whose steps all succeeded, so after a failure the next commit runs
 * in full.
 */
#include "source/zqheronk/heronPrimitives/ClockingPrimitive.h"

#include "source/zqheronk/heronPrimitives/BoundedPoll.h"
#include "source/zqheronk/heronPrimitives/Lmk04828Programme.h"
#include "source/zqheronk/heronPrimitives/PrimitiveStatus.h"
#include "tok.h"

namespace zqheronk {

namespace {

using nZQVELDS100::tStatus;
using zqheronktypes::ClockingSettings;

constexpr const char kSourceFile[] = "zqheronk/heronPrimitives/ClockingPrimitive";
// Combined by OR with a step's record address to form the register id: address 0x10 would become
// 0x80000010.
constexpr uint32_t kControlView = 0x80000000;

// The programme's value column of each model.
bool programmeColumn(uint32_t subsystemId, uint32_t& column)
{
    switch (subsystemId) {
    case 0x6C42: // 7Z10
        column = 0;
        return true;
    case 0x6C41: // 7Z11
    case 0x6CD9: // 7Z13
        column = 1;
        return true;
    default:
        return false;
    }
}

// Each write sets the register's copy and flushes it: written when the copy changed or the record
// is dirty (every record is, after the soft reset).
void writeSteps(heronRegMaps::tLmk04828RegMap& map, const lmk04828programme::Step* steps,
                uint32_t count, uint32_t column, tStatus& status)
{
    for (uint32_t i = 0; i < count && status.isNotFatal(); ++i) {
        uint32_t id = kControlView | steps[i].recordAddress;
        map.set(id, steps[i].value[column], status, 0);
        map.flush(id, false, status, 0);
    }
}

// Decides whether an unforced commit may be skipped. A field added to the settings must be
// compared here too, or a change to it alone would not be committed.
bool sameSettings(const ClockingSettings& a, const ClockingSettings& b)
{
    return a.clockConfig == b.clockConfig && a.referenceDacCode == b.referenceDacCode &&
           a.referenceSource == b.referenceSource;
}

ClockingSettings defaultSettings()
{
    ClockingSettings settings{};
    settings.referenceDacCode = ClockingPrimitive::kDefaultReferenceDacCode;
    return settings;
}

} // namespace

ClockingPrimitive::ClockingPrimitive(heronRegMaps::tLmk04828RegMap& lmkMap,
                                     heronRegMaps::tHeronAfeCpldRegMap& cpldMap,
                                     heronRegMaps::tAd5686RegMap::tDACValueCtrl& referenceDac,
                                     heronRegMaps::tHeronRegMap::tBoardStatus& boardStatus,
                                     uint16_t subsystemId)
    : lmkMap_(lmkMap), cpldMap_(cpldMap), referenceDac_(referenceDac), boardStatus_(&boardStatus),
      subsystemId_(subsystemId), pending_(defaultSettings()), committed_(defaultSettings()),
      initialized_(false), clockChipPresent_(false)
{
}

void ClockingPrimitive::setHold(bool hold, tStatus& status)
{
    // Does nothing without a clock chip, so probeClockChip has to run before the first call.
    if (status.isNotFatal() && clockChipPresent_) {
        cpldMap_.afeClockCtrl.setBit4(hold);
        cpldMap_.afeClockCtrl.flush(status, false);
    }
}

void ClockingPrimitive::initialize(tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // Whatever was committed before no longer describes the hardware once the chip is reset, so it
    // is dropped before the first step.
    committed_.invalidate();
    probeClockChip(status);
    setHold(true, status);
    resetClockChip(status);
    programClockChip(status);
    setHold(false, status);
    // Only the DAC code and the source return to their defaults; a clockConfig deployed earlier
    // stays pending and goes into this commit.
    pending_.referenceDacCode = kDefaultReferenceDacCode;
    pending_.referenceSource = 0;
    commit(true, status);
    if (status.isNotFatal()) {
        initialized_ = true;
    }
}

void ClockingPrimitive::probeClockChip(tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    auto& control = cpldMap_.afeClockCtrl;
    control.setBit0(true);
    control.flush(status, false);
    // Bit 0 is raised only for the probe, and the board status is read after this pause and before
    // the bit drops again.
    nZQTOK250_sleepTimeout(kProbeSleepUs);
    boardStatus_->refresh(status);
    clockChipPresent_ = boardStatus_->getBit1();
    control.setBit0(false);
    control.flush(status, false);
}

void ClockingPrimitive::resetClockChip(tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    auto& settings = lmkMap_.chipSettings;
    settings.setBit4(false);
    settings.setBit7(true);
    settings.flush(status, false);
    // The first flush of every register in the programme then writes it, changed or not.
    lmkMap_.markDirtyRegMap();
}

void ClockingPrimitive::programClockChip(tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    uint32_t column = 0;
    // An ID without a column stops here, before any step of the programme is written.
    if (!programmeColumn(subsystemId_, column)) {
        reportAt(status, nZQVELD000::kStatusUnrecognised, kSourceFile, 277);
        return;
    }
    writeSteps(lmkMap_, lmk04828programme::kFirstPass, lmk04828programme::kFirstPassSteps, column,
               status);
    // The ready wait belongs between the two passes and is left out when the probe found no chip,
    // though both passes are still written.
    if (clockChipPresent_) {
        waitUntilClockChipReady(status);
    }
    writeSteps(lmkMap_, lmk04828programme::kSecondPass, lmk04828programme::kSecondPassSteps, column,
               status);
}

void ClockingPrimitive::waitUntilClockChipReady(tStatus& status)
{
    // Taken even after a failed write: the first error stays the one reported.
    nZQTOK250_sleepTimeout(kReadySleepUs);
    auto& clockStatus = cpldMap_.afeClockStatus;
    bool ready = pollFor(kHandshakeLimitMs, PollPause::Yield, status, [&] {
        clockStatus.refresh(status);
        // Tests the lower bit of the two-bit field, which is bit 16 of the register; bit 17 has no
        // influence.
        return (clockStatus.getBits17_16() & 0x1) != 0;
    });
    if (!ready) {
        reportAt(status, nZQVELD000::kStatusHardwareInconsistent, kSourceFile, 767);
    }
}

// Touches no hardware. A source above 1 is stored as it is and refused only when commit reaches
// selectReference.
void ClockingPrimitive::deploySettings(const ClockingSettings& settings, tStatus& status)
{
    if (status.isNotFatal()) {
        pending_ = settings;
    }
}

void ClockingPrimitive::readSettings(ClockingSettings& out, tStatus& status)
{
    // Answers from the committed settings, so values deployed but not yet committed do not show
    // up.
    out = committed_.get(status);
}

void ClockingPrimitive::commit(bool force, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    const ClockingSettings& committed = committed_.committed();
    bool valid = committed_.isValid();
    if (!force && valid && sameSettings(pending_, committed)) {
        return;
    }
    // Both comparisons are made before committed_ is invalidated, because they need the old values
    // and the old validity.
    bool referenceChanged = !valid || pending_.referenceSource != committed.referenceSource;
    bool dacChanged = !valid || pending_.referenceDacCode != committed.referenceDacCode;
    committed_.invalidate();

    // The update bit drops from the copy after every write, so the DAC is written every time.
    referenceDac_.setBit16(true);
    referenceDac_.setBits15_0(pending_.referenceDacCode);
    referenceDac_.flush(status, false);
    selectReference(pending_.referenceSource, status);
    // The reference wait takes precedence. After initialization, moving the source from 0 to 1
    // waits kReferenceSleepUs even if the DAC code changed as well; a new DAC code alone waits
    // kDacSleepUs; a new clockConfig alone waits for neither.
    if (referenceChanged || !initialized_) {
        nZQTOK250_sleepTimeout(kReferenceSleepUs);
    } else if (dacChanged) {
        nZQTOK250_sleepTimeout(kDacSleepUs);
    }
    applyClockSettings(status);
    if (status.isNotFatal()) {
        committed_.commit(pending_);
    }
}

void ClockingPrimitive::selectReference(uint16_t source, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (source > 1) {
        reportAt(status, nZQVELD000::kStatusInvalidArgument, kSourceFile, 925);
        return;
    }
    // Source 1: pattern 0001; source 0: pattern 1110.
    bool one = source == 1;
    auto& control = cpldMap_.afeClockCtrl;
    // All four bits are set in the copy first and sent by one flush, so no half-changed pattern
    // goes out.
    control.setBit3(!one);
    control.setBit2(!one);
    control.setBit1(!one);
    control.setBit0(one);
    control.flush(status, false);
}

void ClockingPrimitive::applyClockSettings(tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    bool applied = pollFor(kHandshakeLimitMs, PollPause::Yield, status, [&] {
        // The copy dropped the strobe after the last write, so every round writes it.
        cpldMap_.afeClockCtrl.setBit16(true);
        cpldMap_.afeClockCtrl.flush(status, false);
        cpldMap_.afeClockStatus.refresh(status);
        // Bit 0 reading clear is the sign that the settings were taken; otherwise the poll strobes
        // again until its limit.
        return !cpldMap_.afeClockStatus.getBit0();
    });
    if (!applied) {
        reportAt(status, nZQVELD000::kStatusHardwareInconsistent, kSourceFile, 960);
    }
}

void ClockingPrimitive::commitDynamicDigitalDelay(uint16_t count, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (!initialized_) {
        reportAt(status, nZQVELD000::kStatusUnrecognised, kSourceFile, 143);
        return;
    }
    if (!clockChipPresent_) {
        reportAt(status, nZQVELD000::kStatusUnrecognised, kSourceFile, 150);
        return;
    }
    auto& stepCount = lmkMap_.dynamicDigitalDelayStepCount;
    // A count of 3 sends three single steps; 0 sends none but still passes the checks above. A
    // failed write ends the sequence with the earlier steps already made.
    for (uint32_t i = 0; i < count && status.isNotFatal(); ++i) {
        // The copy drops the step bits after each write, so every repetition is sent.
        stepCount.setBits3_0(1);
        stepCount.flush(status, false);
    }
}

bool ClockingPrimitive::checkClockStatus(tStatus& status)
{
    if (status.isFatal()) {
        return false;
    }
    cpldMap_.afeClockStatus.refresh(status);
    // This is the bit applyClockSettings waits to see clear, so true means the state that method
    // still polls on.
    return cpldMap_.afeClockStatus.getBit0();
}

} // namespace zqheronk
