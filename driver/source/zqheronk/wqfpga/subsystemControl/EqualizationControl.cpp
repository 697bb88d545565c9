/*
 * Checks, stages and loads the coefficients of two channels. Deploying changes only the pending
 * coefficients and the pending enable mask; commit compares them with the committed copies and
 * pushes what differs. The channel mask register has two uses: during a load it names the channel
 * being filled, afterwards it holds the enable mask. Every load must therefore be followed by the
 * mask write at the end of commit.
 */
#include "source/zqheronk/wqfpga/subsystemControl/EqualizationControl.h"

#include "source/zqheronk/heronPrimitives/PrimitiveStatus.h"

namespace zqheronk {

using nZQVELD000::tUserBuffer;
using nZQVELDS100::tStatus;

constexpr char EqualizationControl::kRegMapName[];
constexpr char EqualizationControl::kSourceFile[];
constexpr uint8_t EqualizationControl::kLoadOrder[];

namespace {

constexpr EqualizationControl::Coefficients kNone = {};

} // namespace

EqualizationControl::EqualizationControl(zqkbo::RegisterAccessor* accessor, tStatus&)
    : PersonalityControlMap(accessor, kRegMapName),
      committedMask_(0), committed_{CommittedSettingsWrapper<Coefficients>(kNone),
                                    CommittedSettingsWrapper<Coefficients>(kNone)}
{
}

bool EqualizationControl::admits(const tUserBuffer& coefficients, tStatus& status) const
{
    if (status.isFatal()) {
        return false;
    }
    // 16 coefficients of 4 bytes: exactly 64 bytes, the length the copies in deploy and read use.
    if (coefficients.size() != kBufferSize) {
        reportAt(status, nZQVELD000::kStatusInvalidArgument, kSourceFile, kBufferSizeLine);
        return false;
    }
    return true;
}

bool EqualizationControl::admits(const tUserBuffer& coefficients, uint8_t channel,
                                 uint64_t channelLine, tStatus& status) const
{
    if (!admits(coefficients, status)) {
        return false;
    }
    // This bound protects the array indexing and the shifts by channel in the callers; the line
    // passed in tells a refused deploy from a refused read.
    if (channel >= kChannels) {
        reportAt(status, nZQVELD000::kStatusInvalidArgument, kSourceFile, channelLine);
        return false;
    }
    return true;
}

void EqualizationControl::validateSettings(const tUserBuffer& coefficients, tStatus& status) const
{
    admits(coefficients, status);
}

void EqualizationControl::deploySettings(uint8_t channel, uint8_t enable,
                                         const tUserBuffer& coefficients, tStatus& status)
{
    if (!admits(coefficients, channel, kDeployChannelLine, status)) {
        return;
    }
    // Copied aside first, so a failed copy leaves the pending coefficients as they were.
    Coefficients copied = {};
    coefficients.read(0, copied.values, kBufferSize, status);
    if (status.isFatal()) {
        return;
    }
    copied.count = kCoefficients;
    committedsettings::copy(pending_[channel], copied);
    uint8_t bit = static_cast<uint8_t>(1u << channel);
    // Any non-zero enable sets the bit. From mask 01, enabling channel 1 gives 11, and then
    // disabling channel 0 gives 10.
    pendingMask_ = enable != 0 ? pendingMask_ | bit : pendingMask_ & ~bit;
}

void EqualizationControl::readSettings(uint8_t channel, uint8_t& enable,
                                       const tUserBuffer& coefficients, tStatus& status)
{
    if (!admits(coefficients, channel, kReadChannelLine, status)) {
        return;
    }
    // The wrapper's copy carries only the counted values; the rest is zero.
    Coefficients committed = committed_[channel].get(status);
    if (status.isNotFatal()) {
        coefficients.write(0, committed.values, kBufferSize, status);
    }
    uint8_t mask = committedMask_.get(status);
    // The bit is returned in place, so an enabled channel 1 reads as 2, not 1. It is set even when
    // a copy above reported an error.
    enable = static_cast<uint8_t>((1u << channel) & mask);
}

void EqualizationControl::load(uint8_t channel, tStatus& status)
{
    map_.equalizationChannelMask.writeChannelMask(static_cast<uint8_t>(1u << channel), status,
                                                  false);
    map_.coefficientLoad.writeCoefficientLoad(true, status, false);
    const Coefficients& coefficients = pending_[channel];
    // A channel never deployed has count 0 and sends no coefficients. A count above 16 is treated
    // as 0, which keeps the loop inside the array.
    uint64_t count = coefficients.count <= kCoefficients ? coefficients.count : 0;
    // Coefficient 15 goes first, then 7, 14, 6 and so on down to 0.
    for (uint64_t i = 0; i < count; ++i) {
        // The register takes the whole value, zero-extended; the map's field would cut it.
        bex::writeThroughRecord(map_.coefficientData,
                                heronRegMaps::tEqualizationFilterRegMap::tCoefficientData::kType,
                                coefficients.values[kLoadOrder[i]], status);
    }
}

void EqualizationControl::commit(bool force, SettlingTimer& timer, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    bool loaded = false;
    for (uint8_t channel = 0; channel < kChannels && status.isNotFatal(); ++channel) {
        CommittedSettingsWrapper<Coefficients>& committed = committed_[channel];
        if (!force && committed.isValid() && pending_[channel].sameAs(committed.committed())) {
            continue;
        }
        // Invalidated before the first write, so a load that fails midway is repeated by the next
        // commit even if the coefficients have not changed.
        committed.invalidate();
        load(channel, status);
        if (status.isNotFatal()) {
            committed.commit(pending_[channel]);
            loaded = true;
        }
    }
    if (status.isNotFatal()) {
        // The mask write can be skipped only when nothing was loaded, because a load leaves load
        // mode on and a single channel's bit in the mask register.
        if (!force && !loaded && committedMask_.isValid() &&
            pendingMask_ == committedMask_.committed()) {
            return;
        }
        committedMask_.invalidate();
        // Load mode ends before the enable mask is written, as in load mode that register selects
        // the channel to fill.
        map_.coefficientLoad.writeCoefficientLoad(false, status, false);
        map_.equalizationChannelMask.writeChannelMask(pendingMask_, status, false);
    }
    // Settling time is asked for after an error too, since some writes may already have reached
    // the hardware.
    timer.extend(kSettleMs);
    if (status.isNotFatal()) {
        committedMask_.commit(pendingMask_);
    }
}

} // namespace zqheronk
