// The gain code (bits 2:0 of the channel's CPLD control register) and the offset DAC (the
// channel's value register of DAC #0) of one front-end channel. The DAC record is a copy of the
// map's own, taken at construction and independent of it from then on.
#ifndef ZQHERONK_HERONPRIMITIVES_AFE_AFECHANNELCONTROLREGISTER_H
#define ZQHERONK_HERONPRIMITIVES_AFE_AFECHANNELCONTROLREGISTER_H

#include <stdint.h>

#include "heronRegMaps/board/HeronAfeCpldRegMap.h"
#include "heronRegMaps/chips/Ad5686RegMap.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class AfeChannelControlRegister {
public:
    static constexpr uint32_t kGainCodes[4] = {0, 1, 2, 3};

    virtual ~AfeChannelControlRegister() {}
    AfeChannelControlRegister(const AfeChannelControlRegister&) = delete;
    AfeChannelControlRegister& operator=(const AfeChannelControlRegister&) = delete;

    // A gain above 3 gives code 3. Written when the code changed, the record is dirty or forced.
    virtual void writeAnalogInputGain(uint16_t gain, nZQVELDS100::tStatus& status, bool force);
    // Write and update of the channel's DAC; every call writes (the update bit drops after it).
    virtual void writeOffsetDacValue(uint16_t value, nZQVELDS100::tStatus& status, bool force);

protected:
    AfeChannelControlRegister(bex::tRecord32& gainRecord, const bex::tRegisterType& gainType,
                              const heronRegMaps::tAd5686RegMap::tDACValueCtrl& dacRecord)
        : gainRecord_(gainRecord), gainType_(gainType), dacRecord_(dacRecord)
    {
    }

private:
    bex::tRecord32& gainRecord_; // the CPLD map's own record
    const bex::tRegisterType& gainType_;
    heronRegMaps::tAd5686RegMap::tDACValueCtrl dacRecord_;
};

// Channel 0: CPLD 0x400 and DAC A (logical register 2).
class tAfeChannel0ControlRegister final : public AfeChannelControlRegister {
public:
    tAfeChannel0ControlRegister(heronRegMaps::tHeronAfeCpldRegMap& cpldMap,
                                heronRegMaps::tAd5686RegMap& dacMap)
        : AfeChannelControlRegister(cpldMap.afeCh0Ctrl,
                                    heronRegMaps::tHeronAfeCpldRegMap::tAfeCh0Ctrl::kType,
                                    dacMap.dACValueCtrl_0x2)
    {
    }
};

// Channel 1: CPLD 0x404 and DAC B (logical register 3).
class tAfeChannel1ControlRegister final : public AfeChannelControlRegister {
public:
    tAfeChannel1ControlRegister(heronRegMaps::tHeronAfeCpldRegMap& cpldMap,
                                heronRegMaps::tAd5686RegMap& dacMap)
        : AfeChannelControlRegister(cpldMap.afeCh1Ctrl,
                                    heronRegMaps::tHeronAfeCpldRegMap::tAfeCh1Ctrl::kType,
                                    dacMap.dACValueCtrl_0x3)
    {
    }
};

} // namespace zqheronk

#endif
