/*
 * Holds ADC settings as pending until commit writes them through the chip-specific virtual methods
 * and then records them as committed. A fatal status turns the later steps into no-ops, so callers
 * can chain them and check once. Initialization rewrites the chip, resets the FPGA interface,
 * forces a commit and then sets a marker bit in the CPLD, which isChipInitialized reads back.
 * Calibration and initialization both end their hardware work on the interface through the same
 * reset, ready wait and error clear.
 */
#include "source/zqheronk/heronPrimitives/adc/AdcPrimitive.h"

#include "source/zqheronk/heronPrimitives/BoundedPoll.h"
#include "source/zqheronk/heronPrimitives/PrimitiveStatus.h"
#include "tok.h"
#include "zqveld/quarks/time.h"

namespace zqheronk {

namespace {

using nZQVELDS100::tStatus;
using zqheronktypes::AdcCoreSettings;
using zqheronktypes::AdcSettings;

constexpr const char kSourceFile[] = "zqheronk/heronPrimitives/adc/AdcPrimitive";
constexpr uint64_t kNsPerMs = 1000000;

// Value-initialization zeroes mode, flag and offsets; only the full scales differ from zero, at
// 421 of at most 511.
AdcSettings defaultSettings()
{
    AdcSettings settings{};
    settings.core0.fullScale = 421;
    settings.core1.fullScale = 421;
    return settings;
}

// Compares raw values, so flags 1 and 2 count as different although both switch the flag on.
bool sameSettings(const AdcSettings& a, const AdcSettings& b)
{
    auto core = [](const AdcCoreSettings& x, const AdcCoreSettings& y) {
        return x.offset == y.offset && x.offsetNegative == y.offsetNegative &&
               x.fullScale == y.fullScale;
    };
    return a.mode == b.mode && a.flag == b.flag && core(a.core0, b.core0) && core(a.core1, b.core1);
}

// At least 1 ms on the monotonic counter, without yielding.
void spinOneMillisecond()
{
    uint64_t start = nZQVELD000::tTimebasePrecise::now();
    while (nZQVELD000::tTimebasePrecise::now() - start < kNsPerMs) {
    }
}

} // namespace

AdcPrimitive::AdcPrimitive(heronRegMaps::tHeronRegMap* boardMap,
                           heronRegMaps::tHeronAfeCpldRegMap* cpldMap,
                           heronRegMaps::tAuxInterfaceRegMap* auxMap)
    : boardMap_(boardMap), cpldMap_(cpldMap), auxMap_(auxMap), pending_(defaultSettings()),
      committed_(defaultSettings())
{
}

void AdcPrimitive::deploySettings(const AdcSettings& settings, tStatus& status)
{
    if (status.isNotFatal()) {
        pending_ = settings;
    }
}

AdcSettings AdcPrimitive::readSettings(tStatus& status) const
{
    return committed_.get(status);
}

AdcSettings AdcPrimitive::restartFromResetValue()
{
    pending_ = defaultSettings();
    return pending_;
}

void AdcPrimitive::commit(bool force, bool& flagChanged, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (!force && committed_.isValid() && sameSettings(pending_, committed_.committed())) {
        return;
    }
    // Without a valid record the old flag counts as 0: a pending 1 is then reported as a change, a
    // pending 0 is not.
    uint16_t oldFlag = committed_.isValid() ? committed_.committed().flag : 0;
    // Dropped before the first write, so a commit that fails halfway cannot make the next one skip
    // as unchanged.
    committed_.invalidate();
    programMode(pending_.mode, pending_.flag != 0, status);
    programCores(pending_.core0, pending_.core1, status);
    flagChanged = pending_.flag != oldFlag;
    if (status.isNotFatal()) {
        committed_.commit(pending_);
    }
}

void AdcPrimitive::programMode(uint16_t mode, bool flag, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // deploySettings accepts any mode, so this is where 2 and above are refused, before a register
    // is touched.
    if (mode > 1) {
        reportAt(status, nZQVELD000::kStatusInvalidArgument, kSourceFile, 232);
        return;
    }
    // The chip goes first; if its write fails, the FPGA interface keeps its former mode and flag.
    setMode(mode == 1, flag ? 1 : 0, status);
    if (status.isFatal()) {
        return;
    }
    auto& control = boardMap_->adcInterfaceCtrl;
    control.setBit2(mode == 1);
    control.setBit1(flag);
    control.flush(status, false);
}

void AdcPrimitive::checkCoreSettings(const AdcCoreSettings& core, tStatus& status)
{
    if (status.isNotFatal() && core.fullScale > kMaxFullScale) {
        reportAt(status, nZQVELD000::kStatusInvalidArgument, kSourceFile, 300);
    }
}

void AdcPrimitive::programCores(const AdcCoreSettings& core0, const AdcCoreSettings& core1,
                                tStatus& status)
{
    // Both cores are checked before either is written, so a full scale of 512 in core 1 also
    // leaves core 0's registers alone. The mode has already been programmed by then when commit is
    // the caller.
    checkCoreSettings(core0, status);
    checkCoreSettings(core1, status);
    programCoreSettings(core0, core1, status);
}

void AdcPrimitive::initialize(SettlingTimer& timer, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    auto& marker = cpldMap_->adcStatus;
    marker.refresh(status);
    // Read before the marker is cleared, because the settling decision at the end depends on the
    // state found on entry.
    bool wasInitialized = marker.getBit8();
    // Cleared first and set again only after everything succeeded, so an initialization that stops
    // midway does not leave the chip marked as done.
    marker.setBit8(false);
    marker.flush(status, false);
    if (status.isNotFatal()) {
        committed_.invalidate();
        initializeChipAndInterface(status);
    }
    // A flag deployed earlier is dropped here, while the pending mode and core settings are kept
    // and written by the forced commit.
    pending_.flag = 0;
    bool flagChanged = false;
    commit(true, flagChanged, status);
    if (status.isFatal()) {
        return;
    }
    marker.setBit8(true);
    marker.flush(status, false);
    if (!wasInitialized) {
        // Asks for 20 s only when the marker was clear on entry; a repeated initialization of a
        // marked chip adds no delay. The wait itself happens later, in whoever calls
        // waitUntilSettled on the timer.
        timer.extend(kColdBoardSettleMs);
    }
}

void AdcPrimitive::initializeChipAndInterface(tStatus& status)
{
    initializeChip(status);
    resetInterface(status);
}

void AdcPrimitive::resetInterface(tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    boardMap_->adcInterfaceCtrl.setBit0(true);
    boardMap_->adcInterfaceCtrl.flush(status, false);
    waitForInterfaceReady(status);
}

void AdcPrimitive::waitForInterfaceReady(tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    auto& interfaceStatus = boardMap_->commonAdcInterfaceStatus;
    // Each pass reads the register again, for up to 500 ms; the cached copy alone would never show
    // the change.
    bool ready = pollFor(kInterfaceReadyLimitMs, PollPause::Yield, status, [&] {
        interfaceStatus.refresh(status);
        return interfaceStatus.getBit16();
    });
    if (ready) {
        clearInterfaceError(status);
    } else {
        reportAt(status, nZQVELD000::kStatusHardwareInconsistent, kSourceFile, 267);
    }
}

void AdcPrimitive::clearInterfaceError(tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    boardMap_->adcInterfaceCtrl.setBit16(true);
    boardMap_->adcInterfaceCtrl.flush(status, false);
    // The status is read back after the clear, so an error bit that is still set, or set again, is
    // reported as a hardware fault.
    boardMap_->commonAdcInterfaceStatus.refresh(status);
    if (status.isNotFatal() && boardMap_->commonAdcInterfaceStatus.getBit0()) {
        reportAt(status, nZQVELD000::kStatusHardwareInconsistent, kSourceFile, 318);
    }
}

void AdcPrimitive::calibrate(tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    auto& control = boardMap_->adcInterfaceCtrl;
    control.setBit3(true);
    control.flush(status, false);
    if (status.isFatal()) {
        return;
    }
    cpldMap_->adcCtrl.setBit1(true);
    cpldMap_->adcCtrl.flush(status, false);
    if (status.isFatal()) {
        return;
    }
    // The poll takes a clear busy bit as finished, so the first look waits 1 ms after the start
    // request to give the bit time to rise.
    spinOneMillisecond();
    auto& busy = cpldMap_->adcStatus;
    bool done = pollFor(kCalibrationLimitMs, PollPause::Yield, status, [&] {
        busy.refresh(status);
        return !busy.getBit0();
    });
    if (!done) {
        // Bit 3 of the interface control stays set until a calibration gets past here.
        reportAt(status, nZQVELD000::kStatusHardwareInconsistent, kSourceFile, 147);
        return;
    }
    spinOneMillisecond();
    clearInterfaceError(status);
    if (status.isFatal()) {
        return;
    }
    control.setBit3(false);
    control.flush(status, false);
    // Reached only after a finished calibration with no interface error; the reset waits for ready
    // and clears the error once more.
    resetInterface(status);
}

bool AdcPrimitive::isChipInitialized(tStatus& status)
{
    if (status.isFatal()) {
        return false;
    }
    boardMap_->boardStatus.refresh(status);
    // A set bit 0 in the board status answers no without asking the CPLD.
    if (status.isFatal() || boardMap_->boardStatus.getBit0()) {
        return false;
    }
    // The strobe makes the CPLD present its current marker.
    auxMap_->reg0x10Control.setBit0(true);
    auxMap_->reg0x10Control.flush(status, false);
    if (status.isFatal()) {
        // When the strobe cannot be written, the answer is the cached marker, so the caller has to
        // look at the status as well.
        return cpldMap_->adcStatus.getBit8();
    }
    cpldMap_->adcStatus.refresh(status);
    return cpldMap_->adcStatus.getBit8();
}

bool AdcPrimitive::readInterfaceStatus(tStatus& status)
{
    if (status.isFatal()) {
        return false;
    }
    boardMap_->commonAdcInterfaceStatus.refresh(status);
    return boardMap_->commonAdcInterfaceStatus.getBit0();
}

void AdcPrimitive::setBoardRegMap(heronRegMaps::tHeronRegMap* boardMap, tStatus& status)
{
    // Only the pointer changes: nothing is written and the committed record stays, so an unforced
    // commit with the same settings still returns early.
    if (status.isNotFatal()) {
        boardMap_ = boardMap;
    }
}

} // namespace zqheronk
