/*
 * Takes a channel's hardware from the settings last committed to the ones deployed since.
 * Deploying only validates and stores a record; the commit compares it with the committed one,
 * edits the shared control word in stages, flushes each stage, and records success at the end.
 * Short pauses are slept on the spot, while longer settling is requested from the caller's timer.
 * Initialization forces a full commit of the defaults if no valid committed record exists.
 */
#include "source/zqheronk/heronPrimitives/afe/AfeChannelPrimitive.h"

#include "source/zqheronk/heronPrimitives/PrimitiveStatus.h"
#include "tok.h"

namespace zqheronk {

namespace {

using nZQVELDS100::tStatus;
using zqheronktypes::AfeChannelSettings;

constexpr const char kSourceFile[] = "zqheronk/heronPrimitives/AfeChannelPrimitive";
constexpr uint64_t kBit5SettleMs = 300;
constexpr uint64_t kWordSettleMs = 50;
constexpr uint64_t kOffsetSettleMs = 50;
constexpr uint64_t kGainUpSettleMs = 30;
constexpr uint16_t kFirstCommitOldGain = 3;

// These values pass checkSettings, with the input on, the gain at its top value and the offset at
// 32768, the middle of a 16-bit range.
AfeChannelSettings defaultSettings()
{
    AfeChannelSettings settings{};
    settings.kestrelBit4 = 1;
    settings.kestrelBit5Clear = 0;
    settings.kestrelBits21to11 = 920;
    settings.kestrelBits10to7 = 6;
    settings.kestrelBits23to22 = 2;
    settings.kestrelBit3 = 0;
    settings.offsetDac = 32768;
    settings.gain = 3;
    return settings;
}

// Compares just the fields that share one flush and one settle request. Bits 4 and 5 live in the
// same word but have steps and delays of their own, so they are compared apart.
bool sameWord(const AfeChannelSettings& a, const AfeChannelSettings& b)
{
    return a.kestrelBits21to11 == b.kestrelBits21to11 && a.kestrelBits10to7 == b.kestrelBits10to7 &&
           a.kestrelBits23to22 == b.kestrelBits23to22 && a.kestrelBit3 == b.kestrelBit3;
}

bool sameSettings(const AfeChannelSettings& a, const AfeChannelSettings& b)
{
    return a.kestrelBit4 == b.kestrelBit4 && a.kestrelBit5Clear == b.kestrelBit5Clear &&
           sameWord(a, b) && a.offsetDac == b.offsetDac && a.gain == b.gain;
}

} // namespace

AfeChannelPrimitive::AfeChannelPrimitive(AfeAiPrimitive* analogInput,
                                         AfeChannelControlRegister* control,
                                         heronRegMaps::tKestrelRegMap* kestrel)
    : analogInput_(analogInput), control_(control), kestrel_(kestrel), pending_(defaultSettings()),
      committed_(defaultSettings()), lastAdcOverride_(0)
{
}

AfeChannelPrimitive::~AfeChannelPrimitive()
{
    delete control_;
}

void AfeChannelPrimitive::checkSettings(const AfeChannelSettings& settings, tStatus& status) const
{
    if (status.isFatal()) {
        return;
    }
    uint64_t line = 0;
    if (settings.kestrelBit4 >= 2) {
        line = 242;
    } else if (settings.kestrelBit5Clear >= 2) {
        line = 251;
    } else if (settings.kestrelBits10to7 >= 15) {
        line = 260;
    } else if (settings.kestrelBits21to11 < 1 || settings.kestrelBits21to11 > 2047) {
        line = 269;
    } else if (settings.kestrelBits23to22 >= 3) {
        line = 278;
    } else if (settings.kestrelBit3 >= 2) {
        line = 287;
    } else if (settings.gain > 3) {
        line = 296;
    }
    if (line != 0) {
        reportAt(status, nZQVELD000::kStatusInvalidArgument, kSourceFile, line);
    }
}

void AfeChannelPrimitive::deploySettings(const AfeChannelSettings& settings, tStatus& status)
{
    checkSettings(settings, status);
    if (status.isNotFatal()) {
        pending_ = settings;
    }
}

AfeChannelSettings AfeChannelPrimitive::readSettings(tStatus& status) const
{
    return committed_.get(status);
}

void AfeChannelPrimitive::flushWord(tStatus& status)
{
    kestrel_->reg0x0.flush(status, false);
}

void AfeChannelPrimitive::commit(bool force, SettlingTimer& timer, bool adcOverride,
                                 tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    const AfeChannelSettings& committed = committed_.committed();
    bool first = !committed_.isValid();
    // The override is not part of the settings record, so a change of it alone must be noticed
    // here or the early return would skip it.
    bool overrideChanged = (adcOverride ? 1 : 0) != lastAdcOverride_;
    if (!force && !first && sameSettings(pending_, committed) && !overrideChanged) {
        return;
    }
    // On a first commit these flags are all false, so nothing is taken as already present in the
    // hardware.
    bool bit4Unchanged = !first && pending_.kestrelBit4 == committed.kestrelBit4;
    bool bit5Unchanged = !first && pending_.kestrelBit5Clear == committed.kestrelBit5Clear;
    bool gainUnchanged = !first && pending_.gain == committed.gain;
    bool offsetUnchanged = !first && pending_.offsetDac == committed.offsetDac;
    bool wordUnchanged = !first && sameWord(pending_, committed);
    bool allUnchanged = wordUnchanged && offsetUnchanged;
    uint16_t oldGain = first ? kFirstCommitOldGain : committed.gain;
    // The comparisons above must come before this. If a later step fails, the record stays
    // invalid, and the next commit treats every setting as changed instead of relying on
    // half-written hardware.
    committed_.invalidate();

    // From here every step runs in order: after an error the writes do nothing, while the
    // pauses and settle requests still follow their conditions.
    auto& word = kestrel_->reg0x0;
    // The input goes off before the gain, offset or other word fields move; switching on waits
    // until they have all been written.
    if (!bit4Unchanged && pending_.kestrelBit4 == 0) {
        word.setBit4(false);
        flushWord(status);
        nZQTOK250_sleepTimeout(kSwitchSleepUs);
        analogInput_->clearChannelOverload(status);
    }
    word.setBit5(pending_.kestrelBit5Clear == 0);
    flushWord(status);
    if (!bit5Unchanged) {
        timer.extend(kBit5SettleMs);
    }
    // Going from gain 3 to 1 writes here, ahead of the word and the offset; going from 1 to 3
    // waits for the later block. The pause is slept, not put on the timer, because the next writes
    // must follow it.
    if (!first && !gainUnchanged && oldGain > pending_.gain) {
        control_->writeAnalogInputGain(pending_.gain, status, force);
        nZQTOK250_sleepTimeout(kGainDownSleepUs);
    }
    word.setBit6(true);
    word.setBits2_0(0);
    // The override puts 0 in bit 3 and 2 in bits 23:22 whatever was deployed. The deployed values
    // are still the ones committed, so readSettings does not show the override, and a commit
    // without it restores them.
    if (adcOverride) {
        word.setBit3(false);
        word.setBits23_22(2);
    } else {
        word.setBit3(pending_.kestrelBit3 != 0);
        word.setBits23_22(pending_.kestrelBits23to22);
    }
    word.setBits21_11(pending_.kestrelBits21to11);
    word.setBits10_7(pending_.kestrelBits10to7);
    flushWord(status);
    // An override change counts as a word change, as it can alter bits 3 and 23:22 while the
    // settings stay equal.
    if (!wordUnchanged || overrideChanged) {
        timer.extend(kWordSettleMs);
    }
    // Written on each pass that gets this far, but settling is requested just for a new value.
    control_->writeOffsetDacValue(pending_.offsetDac, status, force);
    if (!offsetUnchanged) {
        timer.extend(kOffsetSettleMs);
    }
    // A first commit has no known old gain to compare with, so it writes the gain here whatever
    // its value.
    if (first || (!gainUnchanged && oldGain < pending_.gain)) {
        control_->writeAnalogInputGain(pending_.gain, status, force);
        timer.extend(kGainUpSettleMs);
    }
    if (!bit4Unchanged && pending_.kestrelBit4 == 1) {
        word.setBit4(true);
        flushWord(status);
        nZQTOK250_sleepTimeout(kSwitchSleepUs);
    }
    // With bit 5 written as 0, a changed word field or offset needs the long settle too: a new
    // offset asks for 50 ms above and 300 ms here. A change of gain alone does not count.
    if (!allUnchanged && pending_.kestrelBit5Clear == 1) {
        timer.extend(kBit5SettleMs);
    }
    if (status.isNotFatal()) {
        committed_.commit(pending_);
        lastAdcOverride_ = adcOverride ? 1 : 0;
    }
}

void AfeChannelPrimitive::initialize(SettlingTimer& timer, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // Done even when a valid record exists, so that later flushes do not take the register
    // contents for granted. In that case the pending and committed settings stay as they are.
    kestrel_->markDirtyRegMap();
    if (!committed_.isValid()) {
        deploySettings(defaultSettings(), status);
        commit(true, timer, false, status);
    }
}

void AfeChannelPrimitive::clearChannelOverload(tStatus& status)
{
    AfeChannelSettings committed = committed_.get(status);
    if (committed.kestrelBit4 != 0) {
        return;
    }
    auto& word = kestrel_->reg0x0;
    // On and then off, each with its own flush: a single flush at the end would send just the
    // final state and there would be no pulse. The word ends with bit 4 off, as committed.
    word.setBit4(true);
    flushWord(status);
    word.setBit4(false);
    flushWord(status);
    nZQTOK250_sleepTimeout(kSwitchSleepUs);
}

} // namespace zqheronk
