/*
 * Programs two settings for each of two channels through one shared register set. Each setting
 * takes three steps in fixed order: select the channel, write the setting, strobe the load. The
 * constructor does this for all four settings, commit for those that need it, both between begin
 * and finish. Values are range-checked only at this point, so a bad deployed record shows up as a
 * commit error.
 */
#include "source/zqheronk/wqfpga/subsystemControl/FiltersControl.h"

#include "source/zqheronk/heronPrimitives/PrimitiveStatus.h"

namespace zqheronk {

using nZQVELDS100::tStatus;
using zqheronktypes::FiltersSettings;

constexpr char FiltersControl::kRegMapName[];
constexpr char FiltersControl::kSourceFile[];

FiltersControl::FiltersControl(zqkbo::RegisterAccessor* accessor, SettlingTimer& timer,
                               tStatus& status)
    : PersonalityControl(accessor, kRegMapName)
{
    if (status.isFatal()) {
        return;
    }
    begin();
    program(kFirst, 0, pending_.channel0First, timer, status);
    program(kSecond, 0, pending_.channel0Second, timer, status);
    program(kFirst, 1, pending_.channel1First, timer, status);
    program(kSecond, 1, pending_.channel1Second, timer, status);
    finish(status);
}

void FiltersControl::commit(bool force, SettlingTimer& timer, bool adcFlagChanged, tStatus& status)
{
    // An unchanged record still goes through when the ADC flag changed, as all four settings must
    // then be loaded again.
    if (status.isFatal() || (isUnchanged(force) && !adcFlagChanged)) {
        return;
    }
    // Without a trusted copy every setting is programmed.
    bool all = adcFlagChanged || !committed_.isValid();
    const FiltersSettings& was = committed_.committed();
    const FiltersSettings& next = pending_;
    // Force plays no part in these choices. With a valid copy and no ADC change, going from
    // channel0Second 1 to 2 programs that one setting alone.
    bool first0 = all || next.channel0First != was.channel0First;
    bool first1 = all || next.channel1First != was.channel1First;
    bool second0 = all || next.channel0Second != was.channel0Second;
    bool second1 = all || next.channel1Second != was.channel1Second;

    begin();
    if (first0) {
        program(kFirst, 0, next.channel0First, timer, status);
    }
    if (first1) {
        program(kFirst, 1, next.channel1First, timer, status);
    }
    if (second0) {
        program(kSecond, 0, next.channel0Second, timer, status);
    }
    if (second1) {
        program(kSecond, 1, next.channel1Second, timer, status);
    }
    finish(status);
}

void FiltersControl::reloadFilters(tStatus& status)
{
    // The strobe acts on the selected channel, so each load needs its own select before it.
    selectChannel(0, status);
    load(status);
    selectChannel(1, status);
    load(status);
}

// The setting register is written even when it holds the value already: the load strobe takes
// what the register holds into the selected channel.
void FiltersControl::program(Setting setting, uint8_t channel, uint8_t value, SettlingTimer& timer,
                             tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // Selection comes before the range check, so a refused value has already moved the channel
    // select, but neither the setting register nor the load strobe is written.
    selectChannel(channel, status);
    bool first = setting == kFirst;
    // The limits are inclusive: 2 is accepted for the second setting and refused for the first.
    if (value > (first ? kFirstSettingLimit : kSecondSettingLimit)) {
        reportAt(status, nZQVELD000::kStatusInvalidArgument, kSourceFile,
                 first ? kFirstSettingLine : kSecondSettingLine);
        return;
    }
    if (first) {
        map_.filterSettingA.writeFilterSettingA(value, status, true);
    } else {
        map_.filterSettingB.writeFilterSettingB(value, status, true);
    }
    load(status);
    // Setting 0 asks for no settling time, which is why construction adds none.
    if (value != 0) {
        timer.extend(kSettleMs);
    }
}

void FiltersControl::selectChannel(uint8_t channel, tStatus& status)
{
    map_.filterChannelSelect.writeFilterChannel(channel, status, false);
}

void FiltersControl::load(tStatus& status)
{
    map_.filterLoad.writeFilterLoad(true, status, false);
}

} // namespace zqheronk
