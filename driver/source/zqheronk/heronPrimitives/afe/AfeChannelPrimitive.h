// One analog input channel's front end: the Kestrel control word, the gain code and the offset
// DAC, programmed in a fixed order (input off first and on last, a gain decrease before and an
// increase after the rest) with fixed pauses and settle-time requests.
#ifndef ZQHERONK_HERONPRIMITIVES_AFE_AFECHANNELPRIMITIVE_H
#define ZQHERONK_HERONPRIMITIVES_AFE_AFECHANNELPRIMITIVE_H

#include <stdint.h>

#include "heronRegMaps/chips/KestrelRegMap.h"
#include "source/zqheronk/heronPrimitives/CommittedSettingsWrapper.h"
#include "source/zqheronk/heronPrimitives/SettlingTimer.h"
#include "source/zqheronk/heronPrimitives/afe/AfeAiPrimitive.h"
#include "source/zqheronk/heronPrimitives/afe/AfeChannelControlRegister.h"
#include "source/zqheronk/heronPrimitives/afe/AfeSettings.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class AfeChannelPrimitive {
public:
    static constexpr uint32_t kSwitchSleepUs = 20000;
    static constexpr uint32_t kGainDownSleepUs = 30000;

    // Takes ownership of the channel control register object.
    AfeChannelPrimitive(AfeAiPrimitive* analogInput, AfeChannelControlRegister* control,
                        heronRegMaps::tKestrelRegMap* kestrel);
    ~AfeChannelPrimitive();
    AfeChannelPrimitive(const AfeChannelPrimitive&) = delete;
    AfeChannelPrimitive& operator=(const AfeChannelPrimitive&) = delete;

    void checkSettings(const zqheronktypes::AfeChannelSettings& settings,
                       nZQVELDS100::tStatus& status) const;
    // A refused record leaves the pending settings as they were.
    void deploySettings(const zqheronktypes::AfeChannelSettings& settings,
                        nZQVELDS100::tStatus& status);
    zqheronktypes::AfeChannelSettings readSettings(nZQVELDS100::tStatus& status) const;
    void commit(bool force, SettlingTimer& timer, bool adcOverride, nZQVELDS100::tStatus& status);
    void initialize(SettlingTimer& timer, nZQVELDS100::tStatus& status);
    // A pulse of the input switch when the committed input is off; the pause runs on an error too.
    void clearChannelOverload(nZQVELDS100::tStatus& status);

private:
    void flushWord(nZQVELDS100::tStatus& status);

    AfeAiPrimitive* analogInput_;           // not owned
    AfeChannelControlRegister* control_;    // owned
    heronRegMaps::tKestrelRegMap* kestrel_; // not owned
    zqheronktypes::AfeChannelSettings pending_;
    CommittedSettingsWrapper<zqheronktypes::AfeChannelSettings> committed_;
    uint8_t lastAdcOverride_;
};

} // namespace zqheronk

#endif
