/*
 * Drives the analog front end through a CPLD control register and the board's control and status
 * registers. Three control bits follow a deploy and commit scheme: values are checked on deploy,
 * written on commit and recorded only on success. The other methods act on the hardware at once,
 * and the ones that return a value read the status register afresh first, except for the plain
 * mode check. Methods given a fatal status touch no register.
 */
#include "source/zqheronk/heronPrimitives/afe/AfeAiPrimitive.h"

#include "source/zqheronk/heronPrimitives/BoundedPoll.h"
#include "source/zqheronk/heronPrimitives/PrimitiveStatus.h"

namespace zqheronk {

namespace {

using nZQVELDS100::tStatus;
using zqheronktypes::AfeAiSettings;

constexpr const char kSourceFile[] = "zqheronk/heronPrimitives/AfeAiPrimitive";

void refuse(tStatus& status, uint64_t line)
{
    reportAt(status, nZQVELD000::kStatusInvalidArgument, kSourceFile, line);
}

bool sameSettings(const AfeAiSettings& a, const AfeAiSettings& b)
{
    return a.aiCtrlBit2 == b.aiCtrlBit2 && a.aiCtrlBit1 == b.aiCtrlBit1 &&
           a.aiCtrlBit0 == b.aiCtrlBit0;
}

} // namespace

AfeAiPrimitive::AfeAiPrimitive(heronRegMaps::tHeronAfeCpldRegMap* cpldMap,
                               heronRegMaps::tHeronRegMap* boardMap)
    : cpldMap_(cpldMap), boardControl_(&boardMap->boardControl),
      boardStatus_(&boardMap->boardStatus), pending_{}, committed_(AfeAiSettings{})
{
}

void AfeAiPrimitive::setBoardRegMap(heronRegMaps::tHeronRegMap* boardMap, tStatus& status)
{
    if (status.isNotFatal()) {
        // Two register pointers are held instead of the map, so both must move together or control
        // and status would belong to different maps.
        boardControl_ = &boardMap->boardControl;
        boardStatus_ = &boardMap->boardStatus;
    }
}

void AfeAiPrimitive::checkSettings(const AfeAiSettings& settings, tStatus& status) const
{
    if (status.isFatal()) {
        return;
    }
    // The third field is checked first.
    if (settings.aiCtrlBit0 >= 2) {
        refuse(status, 157);
    } else if (settings.aiCtrlBit1 >= 2) {
        refuse(status, 166);
    } else if (settings.aiCtrlBit2 > 1) {
        refuse(status, 175);
    }
}

void AfeAiPrimitive::deploySettings(const AfeAiSettings& settings, tStatus& status)
{
    checkSettings(settings, status);
    // Refused settings leave the earlier pending ones in place, and commit can rely on every field
    // being 0 or 1.
    if (status.isNotFatal()) {
        pending_ = settings;
    }
}

AfeAiSettings AfeAiPrimitive::readSettings(tStatus& status) const
{
    return committed_.get(status);
}

void AfeAiPrimitive::commit(bool force, SettlingTimer& timer, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    bool wasCommitted = committed_.isValid();
    if (!force && wasCommitted && sameSettings(pending_, committed_.committed())) {
        return;
    }
    // Taken before the record is invalidated; it counts only when the record was valid, since
    // otherwise settling is requested anyway.
    uint16_t oldBit0 = committed_.committed().aiCtrlBit0;
    // Invalid until the write succeeds, so a failed commit is repeated by the next call even with
    // unchanged settings.
    committed_.invalidate();
    auto& control = cpldMap_->afeAiCtrl;
    control.setBit0(pending_.aiCtrlBit0 == 1);
    control.setBit1(pending_.aiCtrlBit1 == 1);
    control.setBit2(pending_.aiCtrlBit2 == 1);
    control.flush(status, false);
    // Asked for even when the write failed.
    if (!wasCommitted || pending_.aiCtrlBit0 != oldBit0) {
        // Only bit 0 needs settling after the first commit: changing it from 0 to 1 asks for 300
        // ms, changing bit 1 or 2 alone asks for nothing.
        timer.extend(kSettleMs);
    }
    if (status.isNotFatal()) {
        committed_.commit(pending_);
    }
}

void AfeAiPrimitive::initialize(SettlingTimer& timer, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    cpldMap_->markDirtyRegMap();
    // Settings already committed are left as they are; otherwise all three bits start at 0,
    // replacing anything deployed but not yet committed.
    if (!committed_.isValid()) {
        AfeAiSettings defaults{};
        deploySettings(defaults, status);
        commit(true, timer, status);
    }
}

uint8_t AfeAiPrimitive::checkChannelOverload(tStatus& status)
{
    if (status.isFatal()) {
        return 0;
    }
    // One read supplies both flags, so they belong to the same moment; bits 8 and 9 both set give
    // 3.
    boardStatus_->refresh(status);
    return static_cast<uint8_t>((boardStatus_->getBit8() ? 1 : 0) |
                                (boardStatus_->getBit9() ? 2 : 0));
}

void AfeAiPrimitive::clearChannelOverload(tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // The copy dropped the strobe after the last write, so every call writes.
    boardControl_->setBit8(true);
    boardControl_->flush(status, false);
}

void AfeAiPrimitive::enableProbeCompensation(bool enable, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // The same control register also holds the overload clear and the health pulse fields, so only
    // this bit is changed in the cached copy before it is written.
    boardControl_->setBit0(enable);
    boardControl_->flush(status, false);
}

uint32_t AfeAiPrimitive::healthPulseModeCode(uint8_t mode, tStatus& status)
{
    if (status.isFatal()) {
        return 0;
    }
    if (mode > 2) {
        refuse(status, 278);
        // 0 is also the code of mode 0, so a caller can tell a refusal only by the status.
        return 0;
    }
    return mode;
}

void AfeAiPrimitive::configureSystemLevelHealthPulse(uint32_t selector, uint8_t mode,
                                                     tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (selector > 1) {
        refuse(status, 219);
        return;
    }
    // Selector and mode are both checked before the cached register changes, so a refused call
    // leaves nothing behind for a later flush.
    uint32_t code = healthPulseModeCode(mode, status);
    if (status.isFatal()) {
        return;
    }
    if (selector == 0) {
        boardControl_->setBits19_16(static_cast<uint8_t>(code));
    } else {
        // Selector 1 with mode 2 puts 2 in bits 23:20, which is 0x200000 in the register; selector
        // 0 uses the four bits below.
        boardControl_->setBits23_20(static_cast<uint8_t>(code));
    }
    boardControl_->flush(status, false);
}

void AfeAiPrimitive::waitUntilSettled(tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // Polls the hardware's own settled flag and does not consult the SettlingTimer deadline.
    bool settled = pollFor(kSettledLimitMs, PollPause::Yield, status, [&] {
        boardStatus_->refresh(status);
        return boardStatus_->getBit16();
    });
    if (!settled) {
        reportAt(status, kStatusNotSettled, kSourceFile, 254);
    }
}

bool AfeAiPrimitive::readBoardStatusBit0(tStatus& status)
{
    if (status.isFatal()) {
        return false;
    }
    boardStatus_->refresh(status);
    // The ADC's isChipInitialized tests this same bit and answers no while it is set.
    return boardStatus_->getBit0();
}

bool AfeAiPrimitive::readAfeStatus(tStatus& status)
{
    // False can also mean that no read took place, so the status has to be checked with the
    // result.
    if (status.isFatal()) {
        return false;
    }
    cpldMap_->reg0x50C.refresh(status);
    return cpldMap_->reg0x50C.getBit0();
}

} // namespace zqheronk
