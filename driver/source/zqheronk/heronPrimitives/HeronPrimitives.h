// Every board-level primitive of one module, and the module's hardware bring-up, which its
// constructor runs. The device core builds one at each start (and reset), hands its members out
// to the method bodies, runs the device-wide commit and brackets an FPGA download with the two
// reload hooks. No lock of its own: its callers hold the device's per-operation guard.
#ifndef ZQHERONK_HERONPRIMITIVES_HERONPRIMITIVES_H
#define ZQHERONK_HERONPRIMITIVES_HERONPRIMITIVES_H

#include <stdint.h>

#include "atomickfpddk/kernel/ioaccessor/IoAccessorMappedLittleEndian.h"
#include "source/zqheronk/heronPrimitives/HeronRegisterSpaces.h"
#include "source/zqheronk/heronPrimitives/PipitPrimitive.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class AdcPrimitive;
class AfeAiPrimitive;
class AfeChannelPrimitive;
class ClockingPrimitive;
class DeviceStatusPrimitive;
class HeronCpld;
class HeronDeviceMonitor;
class HeronDeviceRegisters;
class HeronFpga;
class HeronNonvolatileMemory;
class HeronWQFpga;
class SettlingTimer;
struct HeronFlashRegisters;

class HeronPrimitives {
public:
    static constexpr int32_t kChannels = 2;

    // bar0: the kernel address of BAR 0. wholeBar and fpgaWindow: the board's whole-BAR and
    // FPGA windows (their first word is the kernel address); both outlive this object.
    // subsystemId picks the model (0x6C42 7Z10, 0x6C41 7Z11, 0x6CD9 7Z13). Builds every member,
    // then brings the module up; the first error ends it, and what was built stays.
    HeronPrimitives(uint64_t bar0, const zqkfp::MappedAddress* wholeBar,
                    const zqkfp::MappedAddress* fpgaWindow, uint32_t subsystemId,
                    SettlingTimer* timer, nZQVELDS100::tStatus& status);
    // Members in reverse order of construction; no register is touched.
    ~HeronPrimitives();
    HeronPrimitives(const HeronPrimitives&) = delete;
    HeronPrimitives& operator=(const HeronPrimitives&) = delete;

    // Each returns null with an error already in the status, and -52006 with null when the
    // member is absent (a construction that failed part-way keeps what it built).
    HeronDeviceRegisters* getDeviceRegisters(nZQVELDS100::tStatus& status);
    HeronNonvolatileMemory* getNonvolatileMemory(nZQVELDS100::tStatus& status);
    ClockingPrimitive* getClockingPrimitive(nZQVELDS100::tStatus& status);
    HeronCpld* getCpld(nZQVELDS100::tStatus& status);
    AdcPrimitive* getAdcPrimitive(nZQVELDS100::tStatus& status);
    // The current FPGA object's personality; -52006 when there is none.
    HeronWQFpga* getWQFpga(nZQVELDS100::tStatus& status);
    // Channel 0 or 1; any other channel -52005.
    AfeChannelPrimitive* getAfeChannelPrimitive(int32_t channel, nZQVELDS100::tStatus& status);
    AfeAiPrimitive* getAfeAiPrimitive(nZQVELDS100::tStatus& status);
    HeronDeviceMonitor* getDeviceMonitor(nZQVELDS100::tStatus& status);
    DeviceStatusPrimitive* getDeviceStatusPrimitive(nZQVELDS100::tStatus& status);

    // Clocking, ADC, both channels (with the ADC's overrides), analog input, then the
    // personality when there is one; the first failure ends it.
    void commit(bool force, SettlingTimer* timer, nZQVELDS100::tStatus& status);
    // From the ADC's committed settings (-52010 while never committed; the outputs are written
    // whatever the status holds): with the flag on, channel 0 when the mode is 1, channel 1
    // when it is 0.
    void getAfeChannelAdcOverrides(uint8_t& override0, uint8_t& override1,
                                   nZQVELDS100::tStatus& status);

    // Before a download through an FPGA session: the ADC's flag saved and committed off, the
    // personality's maps unregistered, the PXI trigger block disabled.
    void prepareForFpgaReload(nZQVELDS100::tStatus& status);
    // After it: a new FPGA object replaces the old one, and every holder of the old one's maps
    // follows, also when the new object fails its checks; then the PXI block, the personality
    // and the ADC's saved flag.
    void rebuildAfterFpgaReload(SettlingTimer* timer, nZQVELDS100::tStatus& status);

private:
    void build(const zqkfp::MappedAddress* wholeBar, uint16_t subsystemId,
               nZQVELDS100::tStatus& status);
    void bringUp(SettlingTimer& timer, nZQVELDS100::tStatus& status);
    // The personality on a status of its own (a failure leaves none), then its maps.
    void createPersonality(SettlingTimer& timer, nZQVELDS100::tStatus& status);
    // Every member built (-52006 otherwise); false with an error already in the status.
    bool isComplete(nZQVELDS100::tStatus& status);
    void repointToFpga(nZQVELDS100::tStatus& status);

    HeronRegisterSpaces spaces_;
    const zqkfp::MappedAddress* fpgaWindow_; // not owned
    PipitPrimitive pipit_;
    HeronFpga* fpga_;
    HeronFlashRegisters* flashRegisters_;
    HeronNonvolatileMemory* nonvolatileMemory_;
    HeronCpld* cpld_;
    HeronDeviceRegisters* deviceRegisters_;
    ClockingPrimitive* clocking_;
    AdcPrimitive* adc_;
    AfeAiPrimitive* analogInput_;
    AfeChannelPrimitive* channels_[kChannels];
    HeronDeviceMonitor* monitor_;
    DeviceStatusPrimitive* deviceStatus_;
    uint8_t savedAdcFlag_;
};

} // namespace zqheronk

#endif
